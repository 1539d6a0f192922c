#include "cartridge_game.hpp"

#include "guest_cartridge.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek::mods::testing {

ModCodeHandleInputs runtime_inputs(uint32_t base_event_index) {
    ModCodeHandleInputs inputs;
    inputs.base_event_index = base_event_index;
    inputs.get_function = &get_function;
    inputs.cop0_status_write = &cop0_status_write;
    inputs.cop0_status_read = &cop0_status_read;
    inputs.switch_error = &switch_error;
    inputs.do_break = &do_break;
    inputs.do_trap = &do_trap;
    inputs.reference_section_addresses = overlays::get_section_addresses();
    return inputs;
}

void load_cartridge_as_game(uint8_t* rdram) {
    std::string unresolved;
    ASSERT_TRUE(guest_cartridge::load_as_game(rdram, guest_cartridge_program, unresolved)) << unresolved;
}

} // namespace zorvek::mods::testing
