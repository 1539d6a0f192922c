/*
 * Loads the test cartridge as the game for a test; ASSERT_TRUE leaves only this function, so the
 * caller continues after a failure.
 */
#include "cartridge_game.hpp"

#include "guest_cartridge.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek::mods::testing {

void load_cartridge_as_game(uint8_t* rdram) {
    std::string unresolved;
    ASSERT_TRUE(guest_cartridge::load_as_game(rdram, guest_cartridge_program, unresolved)) << unresolved;
}

} // namespace zorvek::mods::testing
