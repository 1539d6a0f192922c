// What every part of the UI shares: the recursive UI mutex, under which the engine context "main"
// and every document in it are used, and that context while a UI exists.
#pragma once

#include <mutex>

namespace uidoc {
class Context;
}

namespace zorvekui {

// Recursive: engine listeners run inside the frame, which holds it, and show or hide contexts.
std::recursive_mutex& ui_mutex();
// The engine context "main"; null while no UI exists. Read and set under the UI mutex.
uidoc::Context* main_context();
// The UI state publishes its context at its start and withdraws it at its end.
void set_main_context(uidoc::Context* context);

} // namespace zorvekui
