// The play-view frame of the drawing patches that the patch benchmarks time against: the frame
// routine with 3000 stars on screen, the sky with its 900 points, stage 13's ground, 100 particles
// and an effect record, then a section-3 boss with its parts shown.
#pragma once

#include "frame_walk_reference.hpp"
#include "play_frame.hpp"
#include "zorvek/overlays.hpp"

namespace zorvek::patches::testing {

inline constexpr uint32_t play_view_cursor = 0x80137E64, play_view_list = 0x80440000,
                          play_view_preamble = 0x80438000;
inline constexpr uint32_t play_view_boss = 0x80500000;

struct PlayViewFrame {
    Harness h;

    PlayViewFrame() {
        zorvek::overlays::load_overlays(0x00E08400, 0x80187520, 0xE850); // section 3, the boss's
        h.store_u32(0x80178280, 0x80200000);
        set_up_play_view(h);
        make_largest_play_view(h);
        h.store_u32(play_view_boss + 0x4C, 9 << 16);
        for (uint32_t offset = 0xE4; offset <= 0x134; offset += 4) {
            h.store_f32(play_view_boss + offset, 2.0f);
        }
        h.store_f32(play_view_boss + 0x104, 0.0f); // the lights, not the beams
        h.store_f32(play_view_boss + 0x114, 4.0f);
        for (uint32_t panel = 0; panel < 7; panel++) {
            h.store_u32(play_view_boss + 0x8C + 2 * panel, 0x00010001);
        }
        h.record_calls(false);
    }

    // The frame's list from play_view_list; its size in bytes.
    uint32_t run() {
        start_frame(h, play_view_cursor, play_view_list);
        h.store_u32(0x80178288, star_xs);
        h.call(0x80057D00);
        h.call(0x8018BACC, {play_view_boss});
        return h.load_u32(play_view_cursor) - play_view_list;
    }

    // Extended commands on, the frame's list, the end.
    void close() { close_frame(h, play_view_cursor, play_view_list, play_view_preamble); }
};

} // namespace zorvek::patches::testing
