// The test cartridge as the game that mod code runs beside, for the tests of the live handles.
#pragma once

#include <cstdint>

namespace zorvek::mods::testing {

// Binds the cartridge's imports, registers its one section (position 0 of the game table),
// initialises the overlays and loads its image into guest memory, again for each test that loads it;
// fails the test when an import is missing.
void load_cartridge_as_game(uint8_t* rdram);

} // namespace zorvek::mods::testing
