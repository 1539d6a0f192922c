#include "lumarc/lumarc_context.hpp"
#include "zorvek/game/renderer_callbacks.hpp"
#include "zorvek/main/program.hpp"

int main(int argc, char** argv) {
    kavrin::RendererCallbacks renderer;
    renderer.create_render_context = merva64::renderer::create_render_context;
    zorvek::set_renderer_callbacks(renderer);
    return zorvek::run_program(argc, argv);
}
