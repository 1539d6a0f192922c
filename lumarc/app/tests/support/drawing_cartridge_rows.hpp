// Test support: the renderer's microcode database for the drawing cartridge, whose microcode the
// renderer knows by these rows only.
#pragma once

#include "drawing.h"
#include "support/hle_harness.hpp"

namespace Lumarc::testing {

inline GBIDatabase drawingCartridgeDatabase() {
    return databaseOf({segmentRow(consoleBytes(drawing_microcode_text, 4), {"F3DEX2.fifo 2.08"})},
                      {segmentRow(consoleBytes(drawing_microcode_data, 4), {"F3DEX2.fifo 2.08"})});
}

} // namespace Lumarc::testing
