// What the UI builds of the menus at each start (zorvek/ui/core/menu_controller.hpp): the
// launcher and the options menu, the custom elements of the menus' documents, the prompt context,
// and the launcher shown first; and the frames' calls into the menus.
#pragma once

#include "zorvek/ui/core/menu_controller.hpp"

namespace zorvekui {

UiStartup menu_startup();

} // namespace zorvekui
