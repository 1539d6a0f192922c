#include "lumarc/lumarc_context.hpp"
#include "lumarc/texture_pack_actions.hpp"
#include "zorvek/game/renderer_callbacks.hpp"
#include "zorvek/game/texture_pack_content.hpp"
#include "zorvek/main/program.hpp"

int main(int argc, char** argv) {
    kavrin::RendererCallbacks renderer;
    renderer.create_render_context = merva64::renderer::create_render_context;
    zorvek::set_renderer_callbacks(renderer);
    zorvek::set_texture_pack_callbacks({merva64::renderer::enable_texture_pack,
                                        merva64::renderer::disable_texture_pack,
                                        merva64::renderer::trigger_texture_pack_update});
    return zorvek::run_program(argc, argv);
}
