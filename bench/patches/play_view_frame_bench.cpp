// One play-view frame of the drawing patches, translated and run against the harness's fake game:
// the frame routine with 3000 stars on screen, the sky with its 900 points, stage 13's ground,
// 100 particles and an effect record, then a section-3 boss with its parts shown; against the
// renderer's interpreter walking the list that frame emitted, and memcpy of the same bytes, in one
// run. Goal: the frame within 3x of the walk. The bytes counters give bytes emitted a second.
#include "frame_walk_reference.hpp"
#include "play_frame.hpp"
#include "zorvek/overlays.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace zorvek::patches::testing;

constexpr uint32_t cursor = 0x80137E64, frame_list = 0x80440000, preamble = 0x80438000;
constexpr uint32_t boss = 0x80500000;

struct Frame {
    Harness h;

    Frame() {
        zorvek::overlays::load_overlays(0x00E08400, 0x80187520, 0xE850); // section 3, the boss's
        h.store_u32(0x80178280, 0x80200000);
        set_up_play_view(h);
        make_largest_play_view(h);
        h.script(native_section, 0x8F0000B8, [](Harness&, zorvek_context& ctx) {
            return_f32(ctx, std::sqrt(std::bit_cast<float>(static_cast<uint32_t>(zorvek::fpr_u32(ctx, 12)))));
        });
        h.store_u32(boss + 0x4C, 9 << 16);
        for (uint32_t offset = 0xE4; offset <= 0x134; offset += 4) {
            h.store_f32(boss + offset, 2.0f);
        }
        h.store_f32(boss + 0x104, 0.0f); // the lights, not the beams
        h.store_f32(boss + 0x114, 4.0f);
        for (uint32_t panel = 0; panel < 7; panel++) {
            h.store_u32(boss + 0x8C + 2 * panel, 0x00010001);
        }
    }

    // The frame's list from frame_list; its size in bytes.
    uint32_t run() {
        start_frame(h, cursor, frame_list);
        h.store_u32(0x80178288, star_xs);
        h.call(0x80057D00);
        h.call(0x8018BACC, {boss});
        h.forget_calls();
        return h.load_u32(cursor) - frame_list;
    }

    // Extended commands on, the frame's list, the end.
    void close() { close_frame(h, cursor, frame_list, preamble); }
};

void BM_PlayViewFrame(benchmark::State& loop) {
    draw_frames<Frame>(loop);
}
BENCHMARK(BM_PlayViewFrame)->Unit(benchmark::kMicrosecond);

void BM_RendererWalksThePlayViewFrame(benchmark::State& loop) {
    walk_frame_in_renderer<Frame>(loop, preamble);
}
BENCHMARK(BM_RendererWalksThePlayViewFrame)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfThePlayViewFrame(benchmark::State& loop) {
    uint32_t bytes = 0;
    std::vector<uint8_t> list, copy;
    {
        Frame frame;
        bytes = frame.run();
        list.assign(frame.h.rdram() + (frame_list & 0x1FFFFFFF),
                    frame.h.rdram() + (frame_list & 0x1FFFFFFF) + bytes);
    }
    copy.resize(bytes);
    for (auto _ : loop) {
        std::memcpy(copy.data(), list.data(), bytes);
        benchmark::ClobberMemory();
    }
    loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) * bytes);
}
BENCHMARK(BM_MemcpyOfThePlayViewFrame)->Unit(benchmark::kMicrosecond);

} // namespace
