// The section-3 boss as its update's tests and benchmark run it: the overlay loaded, segment 6 and the
// player in play, each animation's frame count answered, and a frame as the game's per-object update
// runs it (the object's timers counted down before each call).
#pragma once

#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <map>

namespace zorvek::patches::testing {

inline constexpr uint32_t boss_routine = 0x80190078;
inline constexpr uint32_t boss = 0x80163FE0 + 12 * 0x2F4;
inline constexpr uint32_t boss_segment_table = 0x800E1FD0, segment_6_base = 0x00500000;

// Each animation's frame count, so that a state ending on the wrong animation ends on the wrong frame.
inline const std::map<uint32_t, uint32_t> boss_frame_counts = {
    {0x060206DC, 50}, {0x06016E28, 60}, {0x060123BC, 70}, {0x06013798, 90}, {0x0601C690, 30},
    {0x0600F890, 40}, {0x0601AA28, 80}, {0x060158C4, 33}, {0x06009FF8, 20}, {0x0600A2D4, 20},
};

struct BossFixture {
    Harness h;
    PlayView view{h};

    BossFixture() {
        overlays::load_overlays(0x00E08400, 0x80187520, 0xE850);
        h.store_u32(boss_segment_table + 4 * 6, segment_6_base);
        h.store_u32(player_records + 0x1C8, 3);
        h.store_f32(player_records + 0x074, 100.0f);
        h.store_f32(player_records + 0x078, -50.0f);
        h.script(main_section, 0x8009ACDC, [](Harness&, zorvek_context& ctx) {
            const auto found = boss_frame_counts.find(static_cast<uint32_t>(ctx.r4));
            ctx.r2 = found != boss_frame_counts.end() ? found->second : 1000;
        });
    }

    // The per-object update's part: every timer halfword down by one while nonzero, then the boss.
    void frame() {
        for (uint32_t offset = 0x50; offset <= 0x5C; offset += 2) {
            const uint16_t t = h.load_u16(boss + offset);
            if (t != 0) {
                h.store_u16(boss + offset, static_cast<uint16_t>(t - 1));
            }
        }
        h.store_u32(cursor_word, list_start);
        h.store_u32(matrix_pool_cursor, matrix_pool);
        h.call(boss_routine, {boss});
    }
};

} // namespace zorvek::patches::testing
