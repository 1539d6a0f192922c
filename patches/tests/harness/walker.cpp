/*
 * Reads display lists out of guest memory command by command and collects what breaks the rules as
 * fault lines instead of stopping the test. Walker holds the state of one walk: read() decodes a
 * command, check() updates the open-group count and the alignment flags, and finish() reports what
 * is still open. walk_run drives it over a range with a known end, while walk_frame follows calls
 * and branches until the outermost list ends. walk_routine measures the cursor around a draw and
 * hands that range to walk_list.
 */
#include "walker.hpp"

#include "lumarc/display_list.hpp"
#include "lumarc/state.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace zorvek::patches::testing {
namespace {

using Lumarc::ExtendedCommand;
namespace Fields = Lumarc::ExtendedOperands;

constexpr uint32_t display_list_opcode = 0x06;
constexpr uint32_t end_list_opcode = 0xB8;
constexpr uint32_t branch_bit = 0x00010000;
// The fault text in check() spells this number out, so the two must change together.
constexpr uint32_t renderer_group_levels = 256;
// A walk that long has lost its way: a frame of the patch set is far shorter.
constexpr size_t longest_walk = 1 << 20;

// The group settings the patch set writes, from its header's table.
constexpr uint32_t patch_group_flags[] = {
#define PATCH_GROUP_FLAGS(name, word) word,
#include "group_flags.h"
};

// The alignments' resting states: nothing anchored, no offsets.
constexpr uint32_t no_origin = 0x800;

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Folds commands into a walk, checking them as it goes; finish() adds what is left open.
class Walker {
public:
    // Keeps a reference, so the harness must outlive the walker.
    explicit Walker(const Harness& harness) : harness_(harness) {}

    // Reads the command at `at`, which must end by `end`; returns its size in bytes (0: the walk stops).
    uint32_t read(uint32_t at, std::optional<uint32_t> end) {
        // Ends a frame whose branches loop back on themselves, which would otherwise be followed
        // forever.
        if (walk_.commands.size() >= longest_walk) {
            fault(at, "the walk passes " + std::to_string(longest_walk) + " commands");
            return 0;
        }
        ListCommand command{at, {harness_.load_u32(at), harness_.load_u32(at + 4)}};
        if (command.opcode() == Lumarc::patches_extended_opcode) {
            const uint32_t id = command.words[0] & 0x00FFFFFF;
            const auto rows = Lumarc::extendedCommands();
            // Must precede the row lookup, as the id comes from guest memory and indexes the table
            // directly.
            if (id >= rows.size()) {
                fault(at, "extended command id " + std::to_string(id) + " is none of the renderer's");
                return 0;
            }
            command.extended = &rows[id];
            // A slot is 8 bytes, or two words. A two-slot command takes 16 bytes, and the loop
            // below adds words 2 and 3 from at + 8 and at + 12.
            const uint32_t size = 8 * command.extended->slots;
            // Only a straight run has a known end; walk_frame passes none. An ordinary command is
            // not checked here, as walk_run notices an overshoot itself.
            if (end && at + size > *end) {
                fault(at, std::string(command.extended->name) + " runs past the list's end at " + hex(*end));
                return 0;
            }
            for (uint32_t word = 2; word < 2 * command.extended->slots; word++) {
                command.words.push_back(harness_.load_u32(at + 4 * word));
            }
        }
        // Runs before the push, while commands.size() is still the index this command is about to
        // get; check() stores it in OpenedGroup.
        check(command);
        walk_.commands.push_back(std::move(command));
        return static_cast<uint32_t>(walk_.commands.back().words.size() * 4);
    }

    void fault(uint32_t at, const std::string& what) { walk_.faults.push_back(hex(at) + ": " + what); }
    void fault(const std::string& what) { walk_.faults.push_back(what); }

    // Moves the walk out, so it is called once, as the last use of the walker.
    ListWalk finish() {
        if (open_ != 0) {
            fault(std::to_string(open_) + " matrix group(s) left open");
        }
        if (rect_align_moved_) {
            fault("the rectangle alignment is left set");
        }
        if (viewport_align_moved_) {
            fault("the viewport alignment is left set");
        }
        return std::move(walk_);
    }

private:
    void check(const ListCommand& command) {
        if (command.is(ExtendedCommand::MatrixGroup)) {
            const auto group = command.operands<Fields::MatrixGroup>();
            const uint32_t flags = command.words[2];
            if (group.groupId == 0 || group.groupId == 0xFFFFFFFF) {
                fault(command.address, "group id " + hex(group.groupId) + " is reserved");
            }
            // Compares the whole word: a mix of valid settings that is not in the table is a fault
            // too.
            if (std::find(std::begin(patch_group_flags), std::end(patch_group_flags), flags) ==
                std::end(patch_group_flags)) {
                fault(command.address, "group flags " + hex(flags) + " are none of the patch set's");
            }
            if (group.push != 0 && group.projection != 0) {
                fault(command.address, "a projection group is pushed");
            }
            // Only a pushed model-view group adds a level. Projection groups and groups without
            // the push bit are recorded at the current depth. The 257th open level is the first to
            // fault.
            if (group.push != 0 && group.projection == 0) {
                if (++open_ > renderer_group_levels) {
                    fault(command.address, "groups nest deeper than the renderer's 256 levels");
                }
                walk_.deepest = std::max(walk_.deepest, open_);
            }
            walk_.groups.push_back({group.groupId, flags, open_, walk_.commands.size()});
        } else if (command.is(ExtendedCommand::PopMatrixGroup)) {
            const uint32_t count = command.operands<Fields::PopMatrixGroup>().count;
            if (count != 1 || open_ == 0) {
                fault(command.address, "a pop of " + std::to_string(count) + " with " +
                                           std::to_string(open_) + " group(s) open");
            }
            // The min keeps the unsigned count from wrapping: a pop of 3 with one group open is a
            // fault and leaves 0, so later depths still make sense.
            open_ -= std::min(open_, count);
        } else if (command.is(ExtendedCommand::SetRectAlign)) {
            const auto align = command.operands<Fields::SetRectAlign>();
            // Recomputed by each such command, so the last one decides: a later reset clears the
            // flag, and only the state at the end of the list can fault.
            rect_align_moved_ = align.leftOrigin != no_origin || align.rightOrigin != no_origin ||
                                align.offsetLeft != 0 || align.offsetTop != 0 || align.offsetRight != 0 ||
                                align.offsetBottom != 0;
        } else if (command.is(ExtendedCommand::SetViewportAlign)) {
            const auto align = command.operands<Fields::SetViewportAlign>();
            viewport_align_moved_ = align.origin != no_origin || align.offsetX != 0 || align.offsetY != 0;
        }
    }

    const Harness& harness_;
    ListWalk walk_;
    uint32_t open_ = 0;
    bool rect_align_moved_ = false;
    bool viewport_align_moved_ = false;
};

// Walks the straight run, faulting unless it ends exactly at `end`.
void walk_run(Walker& walker, uint32_t begin, uint32_t end) {
    uint32_t at = begin;
    while (at < end) {
        const uint32_t size = walker.read(at, end);
        if (size == 0) {
            return;
        }
        at += size;
    }
    // Reached when the last command overshoots, for example an 8-byte one starting 4 bytes before
    // the end. A begin above the end skips the loop and faults here too.
    if (at != end) {
        walker.fault(at, "the list passes its end at " + hex(end));
    }
}

} // namespace

std::string ListCommand::text() const {
    return extended != nullptr ? Lumarc::formatExtendedCommand(address, words.data())
                               : Lumarc::formatCommand(Lumarc::GBIFamily::F3DEX, address, words[0], words[1]);
}

std::string ListWalk::report() const {
    std::string text;
    for (const std::string& fault : faults) {
        text += fault + "\n";
    }
    for (const ListCommand& command : commands) {
        text += "  " + command.text() + "\n";
    }
    return text;
}

std::vector<const ListCommand*> ListWalk::all(Lumarc::ExtendedCommand id) const {
    std::vector<const ListCommand*> found;
    for (const ListCommand& command : commands) {
        if (command.is(id)) {
            found.push_back(&command);
        }
    }
    return found;
}

ListWalk walk_list(const Harness& harness, uint32_t begin, uint32_t end) {
    Walker walker(harness);
    // Recorded as a fault only; the walk still goes on, so the report keeps its listing.
    if (begin % 8 != 0) {
        walker.fault(begin, "the list is not 8-byte aligned");
    }
    walk_run(walker, begin, end);
    return walker.finish();
}

ListWalk walk_routine(Harness& harness, const std::function<void()>& draw) {
    // The cursor and both stack tops must be read before draw() moves them.
    const uint32_t begin = harness.load_u32(display_list_cursor);
    const uint32_t display = harness.load_u32(display_matrix_top);
    const uint32_t calculation = harness.load_u32(calculation_matrix_top);
    draw();
    ListWalk walk = walk_list(harness, begin, harness.load_u32(display_list_cursor));
    // The unsigned difference is read as signed, so a top 64 bytes higher gives 1 and one 64 bytes
    // lower gives -1. A move of under 64 bytes prints 0 but is still a fault, as the words
    // themselves are compared.
    const auto levels = [](uint32_t before, uint32_t after) {
        return std::to_string((static_cast<int32_t>(after - before)) / 64);
    };
    if (harness.load_u32(display_matrix_top) != display) {
        walk.faults.push_back("the display matrix stack moved by " +
                              levels(display, harness.load_u32(display_matrix_top)) + " level(s)");
    }
    if (harness.load_u32(calculation_matrix_top) != calculation) {
        walk.faults.push_back("the calculation matrix stack moved by " +
                              levels(calculation, harness.load_u32(calculation_matrix_top)) + " level(s)");
    }
    return walk;
}

ListWalk walk_frame(const Harness& harness, uint32_t task) {
    Walker walker(harness);
    constexpr uint32_t task_data = 0x30; // OSTask's data_ptr: the preamble
    std::vector<uint32_t> returns;
    uint32_t at = harness.load_u32(task + task_data);
    for (;;) {
        const uint32_t size = walker.read(at, std::nullopt);
        if (size == 0) {
            break;
        }
        const uint32_t w0 = harness.load_u32(at), w1 = harness.load_u32(at + 4);
        // Advances before the opcode is looked at, so a call pushes the address of the command
        // after it.
        at += size;
        // Returns to the latest caller; with no caller left, this is the end of the preamble's
        // list and of the frame.
        if (w0 >> 24 == end_list_opcode) {
            if (returns.empty()) {
                break;
            }
            at = returns.back();
            // Bit 31 tells a guest address such as 0x80123450 from a segmented one such as
            // 0x06000010, which falls through to the next command.
            returns.pop_back();
        } else if (w0 >> 24 == display_list_opcode && (w1 & 0x80000000) != 0) {
            // A branch saves no return address, so the end of its target goes back to whoever
            // called the branching list.
            if ((w0 & branch_bit) == 0) {
                if (returns.size() >= Lumarc::max_display_list_depth) {
                    // at already points past the call, so its own address is at - size.
                    walker.fault(at - size, "calls nest deeper than the renderer follows");
                    break;
                }
                returns.push_back(at);
            }
            at = w1;
        }
    }
    return walker.finish();
}

} // namespace zorvek::patches::testing
