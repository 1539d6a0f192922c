// Runs the mods' UI callbacks: the guest functions registered on elements, for the events those
// elements handled since the last run (zorvek/ui/core/callback_queue.hpp).
#pragma once

#include "zorvek/context.hpp"

namespace zorvekui {

// Takes every queued callback record in queue order and calls its guest function as
// callback(element, event, userdata) (zorvekui_event.h) with the record's context open; records
// whose context or element is gone are skipped. The caller's open context is closed meanwhile
// and its registers are its own again afterwards. A game thread, where guest code may be called.
void run_ui_callbacks(uint8_t* rdram, zorvek_context* ctx);

} // namespace zorvekui
