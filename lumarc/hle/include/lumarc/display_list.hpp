// The command tables as data: each family's commands with their console names and field layouts.
// The assembler writes display lists from them, the printer names commands and their fields.
#pragma once

#include "lumarc/gbi.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumarc {

// Bits [high:low] of command word `word`, holding value - bias.
struct CommandField {
    std::string_view name;
    uint8_t word;
    uint8_t high;
    uint8_t low;
    uint8_t bias;
};

struct CommandInfo {
    uint8_t opcode;
    std::string_view name;
    GBIHandler handler; // null for a command not interpreted yet
    std::string_view fields;

    std::vector<CommandField> fieldList() const;
};

// The commands of a family indexed by opcode (null where the family has none). The RDP family is
// indexed by display-list opcode as well; raw streams use opcode - 0xC0.
const std::array<const CommandInfo*, 256>& commandTable(GBIFamily family);

// "NAME field=value ..." of one command, or "unknown 0xNN".
std::string describeCommand(GBIFamily family, uint32_t w0, uint32_t w1);

// "0xAAAAAAAA W0W0W0W0 W1W1W1W1 NAME field=value ...": one command of a listing.
std::string formatCommand(GBIFamily family, uint32_t address, uint32_t w0, uint32_t w1);
// The same for an extended command, whose fields `words` holds for all its slots (two per slot).
std::string formatExtendedCommand(uint32_t address, const uint32_t* words);

using FieldValues = std::initializer_list<std::pair<std::string_view, uint32_t>>;

// Writes display lists of one family by console name and field values. Unknown names, fields or
// values that do not fit are fatal: the assembler only serves tools and tests.
class DisplayListAssembler {
public:
    explicit DisplayListAssembler(GBIFamily family) : family_(family) {}

    DisplayListAssembler& command(std::string_view name, FieldValues fields = {});
    DisplayListAssembler& raw(uint32_t w0, uint32_t w1);
    // An extended command (lumarc/extended_commands.inc) by name, in as many slots as it takes.
    DisplayListAssembler& extended(uint8_t opcode, std::string_view name, FieldValues fields = {});

    static std::pair<uint32_t, uint32_t> encode(GBIFamily family, std::string_view name, FieldValues fields);

    const std::vector<uint32_t>& words() const { return words_; }
    // The list as placed at `address`, one formatCommand (or formatExtendedCommand) line per command.
    std::vector<std::string> listing(uint32_t address) const;
    // Slots, as the list occupies them.
    size_t size() const { return words_.size() / 2; }

private:
    GBIFamily family_;
    std::vector<uint32_t> words_;
    // The slot count of each extended command, by the slot it starts at.
    std::vector<std::pair<size_t, uint32_t>> extendedCommands_;
};

} // namespace Lumarc
