// The UI's clock: key repeat, the Toggle's knob and the pulsing highlight read it. Tests replace it
// (zorvek/ui/core/testing/clock.hpp). Any thread.
#pragma once

#include <cstdint>

namespace zorvekui {

// Nanoseconds since the runtime's start.
uint64_t ui_time_ns();

} // namespace zorvekui
