// What the tests ask of tools outside the program: the cross toolchain's view of the test
// cartridge's ELF, the host disassembler's view of host code bytes, and the test binary's own file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorvek::mods::testing {

std::string hex(uint64_t value); // lower case, no leading zeros

struct CommandOutput {
    int status;
    std::string text;
};
CommandOutput run(const std::string& command);

// The address and size of a function of the cartridge's ELF, as the cross toolchain's nm gives them.
bool nm_function(const std::string& name, uint32_t& address, uint32_t& size);
// The instruction words the cross disassembler shows from `address` to `end`.
std::vector<uint32_t> objdump_words(uint32_t address, uint32_t end);

// The instructions the host disassembler reads in `bytes`, one "mnemonic operands" per line.
std::vector<std::string> host_instructions(std::span<const uint8_t> bytes);

// The 16 bytes at `address` of this process's code as its executable file holds them.
std::array<uint8_t, 16> executable_file_bytes(const void* address);

} // namespace zorvek::mods::testing
