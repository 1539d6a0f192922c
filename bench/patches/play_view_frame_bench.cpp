// One play-view frame of the drawing patches, translated and run against the harness's fake game:
// the frame routine with 3000 stars on screen, the sky with its 900 points, stage 13's ground,
// 100 particles and an effect record, then a section-3 boss with its parts shown; against the
// renderer's interpreter walking the list that frame emitted, and memcpy of the same bytes, in one
// run. Goal: the frame within 3x of the walk. The bytes counters give bytes emitted a second.
#include "play_view_frame.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

using namespace zorvek::patches::testing;

void BM_PlayViewFrame(benchmark::State& loop) {
    draw_frames<PlayViewFrame>(loop);
}
BENCHMARK(BM_PlayViewFrame)->Unit(benchmark::kMicrosecond);

void BM_RendererWalksThePlayViewFrame(benchmark::State& loop) {
    walk_frame_in_renderer<PlayViewFrame>(loop, play_view_preamble);
}
BENCHMARK(BM_RendererWalksThePlayViewFrame)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfThePlayViewFrame(benchmark::State& loop) {
    uint32_t bytes = 0;
    std::vector<uint8_t> list, copy;
    {
        PlayViewFrame frame;
        bytes = frame.run();
        list.assign(frame.h.rdram() + (play_view_list & 0x1FFFFFFF),
                    frame.h.rdram() + (play_view_list & 0x1FFFFFFF) + bytes);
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
