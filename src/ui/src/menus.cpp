/*
 * Gathers what the UI needs at startup into one value: the launcher's creator, the custom
 * elements, and a callback that sets up the prompt context before showing the launcher; the config
 * menu adds its part last.
 */
#include "zorvek/ui/menus.hpp"

#include "zorvek/ui/config_menu.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/launcher.hpp"
#include "zorvek/ui/mod_menu.hpp"
#include "zorvek/ui/prompts.hpp"

namespace zorvekui {

UiStartup menu_startup() {
    UiStartup startup;
    startup.menus = {create_launcher_menu};
    startup.elements = menu_custom_elements();
    startup.after_documents = [] {
        init_prompt_context();
        show_context(get_launcher_context_id());
    };
    startup.get_launcher_context_id = get_launcher_context_id;
    fill_config_menu_startup(startup);
    return startup;
}

} // namespace zorvekui
