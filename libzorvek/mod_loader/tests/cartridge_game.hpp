// The test cartridge as the game that mod code runs beside, for the tests of the live handles.
#pragma once

#include "zorvek/mod_loader/code_handle.hpp"

#include <cstdint>

namespace zorvek::mods::testing {

// The runtime's own routines and section table, as the loader hands them to a code handle. Take
// them after load_cartridge_as_game: the table is made there.
ModCodeHandleInputs runtime_inputs(uint32_t base_event_index);

// Binds the cartridge's imports, registers its one section (position 0 of the game table),
// initialises the overlays and loads its image into guest memory. Once per process (each test case
// runs in a process of its own); fails the test when an import is missing.
void load_cartridge_as_game(uint8_t* rdram);

} // namespace zorvek::mods::testing
