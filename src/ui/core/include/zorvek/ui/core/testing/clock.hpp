// Test support: the UI's clock (nanoseconds since start) of key repeat and animations, replaced
// by a test.
#pragma once

#include <cstdint>

namespace zorvekui::testing {

using UiClock = uint64_t (*)();
// Null restores kavrin::time_since_start.
void set_ui_clock(UiClock clock);

} // namespace zorvekui::testing
