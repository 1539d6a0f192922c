/*
 * Holds the process-wide recursive UI mutex and an unowned pointer to the engine's context, null
 * until one is set.
 */
#include "zorvek/ui/core/ui_host.hpp"

namespace zorvekui {

namespace {

uidoc::Context* main_context_pointer = nullptr;

} // namespace

std::recursive_mutex& ui_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

uidoc::Context* main_context() {
    return main_context_pointer;
}

void set_main_context(uidoc::Context* context) {
    main_context_pointer = context;
}

} // namespace zorvekui
