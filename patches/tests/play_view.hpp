// What the drawing patches' tests share: the fake game's matrix stacks and arithmetic behind the
// routines the patches call, the heading scripted, the formatted lines printed, and a routine's list
// walked from a fixed start.
#pragma once

#include "harness/harness.hpp"
#include "harness/walker.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zorvek::patches::testing {

inline constexpr uint32_t main_section = 1;
inline constexpr uint32_t cursor_word = 0x80137E64;
inline constexpr uint32_t list_start = 0x80300000;
inline constexpr uint32_t display_matrix = 0x8013B3C0, calculation_matrix = 0x8013BBC8;
inline constexpr uint32_t display_stack_base = 0x8013B3C8, calculation_stack_base = 0x8013BBD0;
inline constexpr uint32_t matrix_size = 0x40;
inline constexpr uint32_t matrix_pool_cursor = 0x80137E74, matrix_pool = 0x80387800;
inline constexpr uint32_t player_records = 0x80200000, player_record_size = 0x4E0;

// Word 0 of the fake game's matrix command; word 1 is the matrix's place in the frame's pool.
inline constexpr uint32_t matrix_command = 0x01020040;

struct PlayView {
    Harness& h;
    std::string printed;

    explicit PlayView(Harness& harness) : h(harness) {
        h.store_u32(cursor_word, list_start);
        h.store_u32(display_matrix, display_stack_base);
        h.store_u32(calculation_matrix, calculation_stack_base);
        h.store_u32(0x80178280, player_records);
        // The heading: radians in degrees within [0, 360).
        h.script(main_section, 0x8009F768, [](Harness&, zorvek_context& ctx) {
            float degrees = f12(ctx) * 57.29578f;
            while (degrees < 0) {
                degrees += 360;
            }
            return_f32(ctx, degrees);
        });
        h.script(main_section, 0x800246D0, [this](Harness& g, zorvek_context& ctx) {
            printed += format(g, static_cast<uint32_t>(ctx.r6), static_cast<uint32_t>(ctx.r7));
        });
    }

    static float f12(zorvek_context& ctx) {
        return std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 12)));
    }

    // The engine's output of %d and %f over one list of 4-byte arguments, doubles 8-byte aligned.
    static std::string format(const Harness& g, uint32_t text, uint32_t arguments) {
        std::string out;
        for (uint32_t at = text;; at++) {
            const char c = static_cast<char>(g.load_u8(at));
            if (c == 0) {
                return out;
            }
            if (c != '%') {
                out += c;
                continue;
            }
            const char kind = static_cast<char>(g.load_u8(++at));
            char number[64];
            if (kind == 'f') {
                arguments = (arguments + 7) & ~7u;
                const uint64_t bits = uint64_t{g.load_u32(arguments)} << 32 | g.load_u32(arguments + 4);
                std::snprintf(number, sizeof number, "%f", std::bit_cast<double>(bits));
                arguments += 8;
            } else {
                std::snprintf(number, sizeof number, "%d", static_cast<int32_t>(g.load_u32(arguments)));
                arguments += 4;
            }
            out += number;
        }
    }

    uint32_t player(uint32_t index) const { return player_records + player_record_size * index; }
    uint32_t display_depth() const { return (h.load_u32(display_matrix) - display_stack_base) / matrix_size; }
    uint32_t calculation_depth() const {
        return (h.load_u32(calculation_matrix) - calculation_stack_base) / matrix_size;
    }
};

// The fog position command's word for a near plane and the range it divides by.
inline uint32_t fog_position_word(int32_t near, int32_t range) {
    return static_cast<uint32_t>(128000 / range) << 16 |
           (static_cast<uint32_t>((128000 - near * 256) / range) & 0xFFFF);
}

struct Group {
    uint32_t id, flags;
    bool operator==(const Group&) const = default;
};
// The groups a walk met, the projection's re-tag among them, in list order.
inline std::vector<Group> groups(const ListWalk& walk) {
    std::vector<Group> found;
    for (const OpenedGroup& group : walk.groups) {
        found.push_back({group.id, group.flags});
    }
    return found;
}

// The ids of the groups a walk met, in list order.
inline std::vector<uint32_t> group_ids(const ListWalk& walk) {
    std::vector<uint32_t> found;
    for (const OpenedGroup& group : walk.groups) {
        found.push_back(group.id);
    }
    return found;
}

// The display lists a walk calls by segmented address, in list order: the render set-ups, calls of
// the game's fixed lists at direct addresses, are left out.
inline std::vector<uint32_t> segmented_lists_called(const ListWalk& walk) {
    std::vector<uint32_t> lists;
    for (const ListCommand& command : walk.commands) {
        if (command.extended == nullptr && command.words[0] == 0x06000000 && command.words[1] < 0x80000000) {
            lists.push_back(command.words[1]);
        }
    }
    return lists;
}

// What `draw` writes from `list_start` on, walked: its faults fail the test. Like a frame, it starts
// the matrix pool afresh.
inline ListWalk walk_from_start(Harness& h, const std::function<void()>& draw) {
    h.store_u32(cursor_word, list_start);
    h.store_u32(matrix_pool_cursor, matrix_pool);
    ListWalk walk = walk_routine(h, draw);
    EXPECT_TRUE(walk.faults.empty()) << walk.report();
    return walk;
}

} // namespace zorvek::patches::testing
