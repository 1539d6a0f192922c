// Display lists the patch set wrote, read back as the renderer reads them: ordinary 8-byte commands
// and the extended commands of the patches' opcode, each taking its row's slots
// (Lumarc::extendedCommands()). A walk checks what every drawing routine owes the renderer: the
// list advances by whole commands to the cursor, every matrix group it opens it closes, at most
// 256 deep, with an id and a flags word the patch set uses, every alignment it sets it resets, and
// the game's matrix stacks are as deep after it as before.
#pragma once

#include "harness.hpp"
#include "lumarc/extended_commands.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvek::patches::testing {

struct ListCommand {
    uint32_t address;
    std::vector<uint32_t> words;                           // two a slot
    const Lumarc::ExtendedCommandInfo* extended = nullptr; // null for an ordinary command

    uint32_t opcode() const { return words[0] >> 24; }
    bool is(Lumarc::ExtendedCommand id) const { return extended != nullptr && extended->id == id; }
    // The fields of an extended command of the operand record's kind.
    template <class Operands>
    Operands operands() const {
        Operands fields;
        if (is(Operands::command)) {
            fields.decode(words.data());
        }
        return fields;
    }
    // The listing line of the command, as the renderer's printer writes it (F3DEX numbering).
    std::string text() const;
};

// A matrix group as the list opens it (or, with the push bit clear, re-tags the top level).
struct OpenedGroup {
    uint32_t id, flags;
    uint32_t depth; // open model-view levels with it, 1 the outermost
    size_t command; // its index in the walk's commands
};

struct ListWalk {
    std::vector<ListCommand> commands;
    std::vector<OpenedGroup> groups;
    uint32_t deepest = 0; // the most model-view groups open at once
    // What the list owes the renderer and does not give it, one line each; empty when balanced.
    std::vector<std::string> faults;

    // The faults, then the listing: what a failed expectation prints.
    std::string report() const;
    // The commands of one kind, in list order.
    std::vector<const ListCommand*> all(Lumarc::ExtendedCommand id) const;
};

// The commands from `begin` to `end` in list order, in one straight run.
ListWalk walk_list(const Harness& harness, uint32_t begin, uint32_t end);

// What `draw` appends at the game's display-list cursor. The game's display and calculation matrix
// stacks must be as deep after it as before.
ListWalk walk_routine(Harness& harness, const std::function<void()>& draw);

// A submitted frame: the task record at `task` (the pool the frame loop sends) from its preamble on,
// into every display-list call and branch to a guest address and back, to the end of the preamble's
// list. Calls by segmented address are listed, not followed.
ListWalk walk_frame(const Harness& harness, uint32_t task);

// The game's matrix stack-top pointer words (64-byte levels).
inline constexpr uint32_t display_matrix_top = 0x8013B3C0;
inline constexpr uint32_t calculation_matrix_top = 0x8013BBC8;
inline constexpr uint32_t display_list_cursor = 0x80137E64;

} // namespace zorvek::patches::testing
