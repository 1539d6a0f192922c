// The program's parts beyond the runtime and the shell, in place before it runs: the renderer, the
// inspector, the texture packs, the warp table, and the menus with their services. The program and
// its test builds install the same parts.
#pragma once

#include "lumarc/application.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "lumarc/lumarc_context.hpp"
#include "lumarc/texture_pack_actions.hpp"
#include "zorvek/game/debug_warp_table.hpp"
#include "zorvek/game/input_links.hpp"
#include "zorvek/game/renderer_callbacks.hpp"
#include "zorvek/game/texture_pack_content.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/main/program.hpp"
#include "zorvek/ui/config_menu.hpp"
#include "zorvek/ui/core/menu_controller.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/menus.hpp"
#include "zorvek/ui/mod_menu.hpp"
#include "zorvek/ui/ui_exports.hpp"

namespace zorvek::main {

inline void install_program_parts() {
    kavrin::RendererCallbacks renderer;
    renderer.create_render_context = merva64::renderer::create_render_context;
    zorvek::set_renderer_callbacks(renderer);
    Lumarc::setInspectorRegistration(Lumarc::registerInspector);
    zorvek::set_input_links({Lumarc::inspectorActive});
    zorvek::set_texture_pack_callbacks({merva64::renderer::enable_texture_pack,
                                        merva64::renderer::disable_texture_pack,
                                        merva64::renderer::trigger_texture_pack_update});
    // The options menu's warps index the program's warp table.
    merva64::set_warp_table(merva64::debug_warp_table);
    // The renderer draws the UI over each frame and the shell hands it input.
    zorvekui::register_renderer_hooks();
    zorvekui::set_ui_startup(zorvekui::menu_startup());
    zorvek::UiServices ui;
    zorvekui::fill_ui_services(ui);
    zorvekui::fill_mod_menu_services(ui);
    zorvekui::fill_config_menu_services(ui);
    // Mods build their own interfaces through the exports; their callbacks run on game threads.
    zorvekui::fill_ui_export_services(ui);
    zorvek::set_ui_services(ui);
}

} // namespace zorvek::main
