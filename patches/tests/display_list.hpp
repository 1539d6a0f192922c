// Reading what the patch set wrote at the game's display-list cursors in the harness: the commands
// between a start and the cursor, each as its words (an extended command with all its slots), and
// the alignment commands the HUD patches write, by name.
#pragma once

#include "harness/harness.hpp"

#include <bit>
#include <cstdint>
#include <vector>

namespace zorvek::patches::testing {

using Words = std::vector<uint32_t>;

inline constexpr uint32_t main_cursor = 0x80137E64;
inline constexpr uint32_t viewport_cursor = 0x80137E58;
inline constexpr uint32_t list_start = 0x80500000;
inline constexpr uint32_t second_list_start = 0x80510000;
inline constexpr uint32_t viewport_slot = 0x80520000;

// The slots of extended command `id`, by the renderer's table.
inline uint32_t extended_slots(uint32_t id) {
    static const uint32_t slots[] = {
#define LUMARC_EXTENDED_FIELD(name, word, high, low)
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields) slots,
#include "lumarc/extended_commands.inc"
    };
    return id < std::size(slots) ? slots[id] : 1;
}

// Empty lists at both cursors and a viewport slot.
inline void start_lists(Harness& h, uint32_t second_cursor = 0) {
    h.store_u32(main_cursor, list_start);
    if (second_cursor != 0) {
        h.store_u32(second_cursor, second_list_start);
    }
    h.store_u32(viewport_cursor, viewport_slot);
}

inline std::vector<Words> commands(const Harness& h, uint32_t begin = list_start,
                                   uint32_t cursor = main_cursor) {
    std::vector<Words> found;
    const uint32_t end = h.load_u32(cursor);
    for (uint32_t at = begin; at < end;) {
        const uint32_t word0 = h.load_u32(at);
        const uint32_t slots = word0 >> 24 == 0x64 ? extended_slots(word0 & 0xFFFFFF) : 1;
        Words command;
        for (uint32_t i = 0; i < 2 * slots; i++) {
            command.push_back(h.load_u32(at + 4 * i));
        }
        found.push_back(command);
        at += 8 * slots;
    }
    return found;
}

// Only the extended commands and viewport loads: the alignment brackets of a HUD element.
inline std::vector<Words> alignment_commands(const Harness& h, uint32_t begin = list_start) {
    std::vector<Words> found;
    for (const Words& command : commands(h, begin)) {
        if (command[0] >> 24 == 0x64 || command[0] == 0x03800010) {
            found.push_back(command);
        }
    }
    return found;
}

inline const Words rect_left = {0x64000006, 0, 0, 0};
inline const Words rect_right = {0x64000006, 0x00400400, 0xFB000000, 0xFB000000};
inline const Words rect_reset = {0x64000006, 0x00800800, 0, 0};
inline const Words viewport_left = {0x64000007, 0, 0, 0};
inline const Words viewport_right = {0x64000007, 0x400, 0xFB000000, 0};
inline const Words viewport_reset = {0x64000007, 0x800, 0, 0};
inline Words viewport_reload(uint32_t slot = viewport_slot) {
    return {0x03800010, slot};
}
inline Words primitive_color(uint32_t rgba) {
    return {0xFA000000, rgba};
}
// The call the fake game's 0x800B8DD0 appends for render set-up n.
inline Words render_setup(uint32_t n) {
    return {0x06000000, 0x800D31B0 + 72 * n};
}

inline float bits_f32(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
inline uint32_t f32_bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

} // namespace zorvek::patches::testing
