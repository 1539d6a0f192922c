// A frame of the HUD, view, stage and control patches, translated and run against the harness's
// fake game (status panel, stock counter, radio box, help indicator, four views, side bars, the
// stage-7 update with its 289-vertex animation, copy and scroll loop, one control routine),
// against the renderer's interpreter walking what that frame produced (its commands and the
// surface list of the frame's parity), in one run. Goal: the frame within 3x of the walk.
#include "frame_walk_reference.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zorvek::patches::testing;

constexpr uint32_t main_cursor = 0x80137E64, viewport_cursor = 0x80137E58, list_2_cursor = 0x80137E60;
constexpr uint32_t frame_list = 0x80440000, list_2 = 0x80460000, viewport_slots = 0x80470000;
constexpr uint32_t preamble = 0x80480000, player = 0x80300000, segment_6 = 0x80600000;

uint32_t in_segment_6(uint32_t segmented) {
    return segment_6 + (segmented & 0xFFFFFF);
}

// Stage 7's surface as the game keeps it: its index list, arrays A to E and its two lists, each
// of 8 set-up commands, 203 vertex loads among 512 triangles and the end.
void stage_7(Harness& h) {
    h.store_u32(0x800E1FD0 + 4 * 6, segment_6 - 0x80000000);
    h.store_u32(0x80178234, 7);
    for (uint32_t letter = 0; letter < 5; letter++) {
        h.store_u32(0x801782CC + 8 * letter, 0x80310000 + 0x1000 * letter);
    }
    for (uint32_t i = 0; i < 289; i++) {
        h.store_u32(in_segment_6(0x06022760) + 2 * (i & ~1u), (i & ~1u) << 16 | (i | 1));
    }
    const std::pair<uint32_t, uint32_t> lists[] = {{0x060005B0, 0x06001C50}, {0x06002E60, 0x06004500}};
    for (const auto& [list, array] : lists) {
        uint32_t at = in_segment_6(list);
        const auto put = [&](uint32_t word0, uint32_t word1) {
            h.store_u32(at, word0);
            h.store_u32(at + 4, word1);
            at += 8;
        };
        const uint32_t set_up[8][2] = {
            {0xE8000000, 0}, {0xF5101000, 0x00014050}, {0xF2000000, 0x0007C07C}, {0xFD100000, 0x06011111},
            {0xE8000000, 0}, {0xF5100000, 0x07000000}, {0xE6000000, 0},          {0xF3000000, 0x073FF100}};
        for (const auto& command : set_up) {
            put(command[0], command[1]);
        }
        for (uint32_t load = 0; load < 203; load++) {
            put(0x04F00000, array + 16 * (load % 272));
            for (uint32_t t = 0; t < (load < 106 ? 3u : 2u); t++) {
                put(0xBF000000, 0x00020406);
            }
        }
        put(0xB8000000, 0);
    }
}

struct Frame {
    Harness h;
    uint32_t status, stock, radio, help, views, side_bars, stage, controls, surface_lists;

    Frame() {
        stage_7(h);
        h.store_u32(0x80178280, player);
        h.store_u32(0x8017797C, player + 0x400);
        h.store_u32(0x80177974, player + 0x410);
        h.store_u8(0x80177830, 1);
        h.store_u32(0x8017829C, 8);
        h.store_u32(0x80177834, 8);
        h.store_f32(0x80161A14, 1.5f);
        h.store_u32(0x800CA234, 0x80320000);
        h.store_u8(0x80320000, 2);
        h.store_u32(player + 0x1C8, 3);
        h.store_f32(player + 0xD0, 12.0f);
        h.store_f32(0x80177CE8, 35.0f);
        h.script(native_section, 0x8F0000EC, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
        h.script(native_section, 0x8F00001C,
                 [](Harness&, zorvek_context& ctx) { return_f32(ctx, 16.0f / 9.0f); });
        status = h.address_of("patch_draw_status_hud_80087b5c");
        stock = h.address_of("patch_draw_stock_counter_8008ea14");
        radio = h.address_of("patch_draw_radio_box_800bb5d0");
        help = h.address_of("patch_draw_hud_80051b30");
        views = h.address_of("patch_set_view_viewport_800a1fb0");
        side_bars = h.address_of("patch_hud_helper_80801ad0");
        stage = h.address_of("patch_update_stage_800b79b0");
        controls = h.address_of("patch_player_controls_80044868");
        surface_lists = h.data_address_of("patch_surface_lists");
    }

    void run() {
        h.store_u32(main_cursor, frame_list);
        h.store_u32(list_2_cursor, list_2);
        h.store_u32(viewport_cursor, viewport_slots);
        h.store_f32(0x80177CE8, h.load_f32(0x80177CE8) + 12.0f);
        h.call(stage);
        h.call(controls, {player});
        for (uint32_t view = 0; view < 4; view++) {
            h.call(views, {main_cursor, 4, view});
        }
        h.call(status);
        h.call(stock, {}, {250.0f, 20.0f});
        h.call(radio);
        h.store_u32(0x800CA238, 0);
        h.call(help);
        h.call(side_bars);
        h.forget_calls();
    }

    // The preamble of the frame's task: extended commands on, the main list, the patch set's surface
    // list of the frame's parity, the end; and the main list's end.
    void close() {
        const uint32_t end = h.load_u32(main_cursor);
        h.store_u32(end, 0xB8000000);
        h.store_u32(end + 4, 0);
        const uint32_t parity = h.load_u32(0x80177DB0) & 1;
        const uint32_t words[] = {0x004C4D64, 0x10000064, 0x6400002C, 1,
                                  0x06000000, frame_list, 0x06000000, surface_lists + 724 * 8 * parity,
                                  0xB8000000, 0};
        for (uint32_t i = 0; i < std::size(words); i++) {
            h.store_u32(preamble + 4 * i, words[i]);
        }
    }
};

void BM_PatchFrame(benchmark::State& loop) {
    Frame frame;
    for (auto _ : loop) {
        frame.run();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PatchFrame)->Unit(benchmark::kMicrosecond);

void BM_RendererWalksTheFrame(benchmark::State& loop) {
    walk_frame_in_renderer<Frame>(loop, preamble);
}
BENCHMARK(BM_RendererWalksTheFrame)->Unit(benchmark::kMicrosecond);

} // namespace
