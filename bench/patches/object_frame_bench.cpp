// A frame of the drawing patches' object and skeleton draws, translated and run against the
// harness's fake game: every record of the seven object tables in the normal and the mirrored pass,
// then 60 skinned models of 20 limbs through the skeleton pairs with the fake game's limb callbacks;
// against the renderer's interpreter walking the list that frame emitted, in one run. Goal: the
// frame within 3x of the walk. The bytes counters give the bytes emitted.
#include "frame_walk_reference.hpp"
#include "full_frame.hpp"
#include "play_frame.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zorvek::patches::testing;

constexpr uint32_t cursor = 0x80137E64, frame_list = 0x80440000, preamble = 0x80438000;
constexpr uint32_t models = 60;

struct Frame {
    Harness h;

    Frame() {
        h.store_u32(0x80178280, 0x80200000);
        set_up_play_view(h);
        set_up_full_frame(h, models);
        place_model_list(h, record_draw_callback);
        h.record_calls(false);
    }

    // The frame's list from frame_list; its size in bytes.
    uint32_t run() {
        start_frame(h, cursor, frame_list);
        draw_full_frame_extras(h, models, 0, false);
        return h.load_u32(cursor) - frame_list;
    }

    void close() { close_frame(h, cursor, frame_list, preamble); }
};

void BM_ObjectAndSkeletonFrame(benchmark::State& loop) {
    draw_frames<Frame>(loop);
}
BENCHMARK(BM_ObjectAndSkeletonFrame)->Unit(benchmark::kMicrosecond);

void BM_RendererWalksTheObjectAndSkeletonFrame(benchmark::State& loop) {
    walk_frame_in_renderer<Frame>(loop, preamble);
}
BENCHMARK(BM_RendererWalksTheObjectAndSkeletonFrame)->Unit(benchmark::kMicrosecond);

} // namespace
