// Test support: the sample count of the UI's render interfaces made from now on. Lavapipe offers 1
// and 4 samples, not 8, so tests force 4 to run the multisampled target, its resolve and composite.
#pragma once

#include <cstdint>

namespace zorvekui::testing {

// 0 restores the rule (8 samples where B8G8R8A8 targets support them, else 1).
void force_ui_sample_count(uint32_t count);

} // namespace zorvekui::testing
