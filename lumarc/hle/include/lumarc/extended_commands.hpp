// The renderer's own display-list commands (the marker and the extended commands) as the renderer
// reads them: their ids, one operand record per command decoded from its slots, and the rows the
// display-list assembler and the printer use. All of it comes from the one table,
// lumarc/extended_commands.inc, which the guest's encoders (lumarc/extended_gbi.h) read as well.
#pragma once

#include "lumarc/display_list.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace Lumarc {

// The marker in bits 23-0 of the microcode's no-op command that makes it the marker command.
inline constexpr uint32_t extended_marker = 0x4C4D64;
// The extended opcode the game's patches enable.
inline constexpr uint8_t patches_extended_opcode = 0x64;

// Sub-operations of the marker command (bits 31-28 of its second word).
enum class MarkerOperation : uint32_t { WriteDetection = 0, Enable = 1, Disable = 2, Call = 3, Branch = 4 };

enum class ExtendedCommand : uint32_t {
#define LUMARC_EXTENDED_FIELD(name, word, high, low)
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields) Name = id,
#include "lumarc/extended_commands.inc"
};
inline constexpr uint32_t extended_command_count = 48;

constexpr uint32_t extendedBits(uint32_t word, uint32_t high, uint32_t low) {
    return (word >> low) & static_cast<uint32_t>((uint64_t{2} << (high - low)) - 1);
}

// One record per command, named after it, whose members are the command's fields; decode() reads
// them from the command's words (two per slot).
namespace ExtendedOperands {
#define LUMARC_EXTENDED_FIELD(name, word, high, low) uint32_t name = 0;
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    struct Name {                                                                                            \
        static constexpr ExtendedCommand command = ExtendedCommand::Name;                                    \
        static constexpr uint32_t slotCount = slots;                                                         \
        fields void decode(const uint32_t* words);                                                           \
    };
#include "lumarc/extended_commands.inc"

#define LUMARC_EXTENDED_FIELD(name, word, high, low) name = extendedBits(words[word], high, low);
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    inline void Name::decode([[maybe_unused]] const uint32_t* words) {                                       \
        fields                                                                                               \
    }
#include "lumarc/extended_commands.inc"
} // namespace ExtendedOperands

// A command's row of the table: fields number their words 0-5 over the command's slots.
struct ExtendedCommandInfo {
    ExtendedCommand id;
    std::string_view name;
    uint32_t slots;
    std::span<const CommandField> fields;
};

// The rows in id order.
std::span<const ExtendedCommandInfo> extendedCommands();
const ExtendedCommandInfo* findExtendedCommand(std::string_view name);

// "EXTENDED name field=value ..." of the command whose slots' words are given (2 per slot).
std::string describeExtendedCommand(const uint32_t* words);

} // namespace Lumarc
