// What the UI builds of the menus at each start (zorvek/ui/core/menu_controller.hpp): the
// launcher, the custom elements of the menus' documents, the prompt context, and the launcher shown
// first.
#pragma once

#include "zorvek/ui/core/menu_controller.hpp"

namespace zorvekui {

UiStartup menu_startup();

} // namespace zorvekui
