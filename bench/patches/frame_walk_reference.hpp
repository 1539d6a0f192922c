// What the patch-frame benchmarks share: a frame's start and end, its drawing timed, and the
// reference they time it against, the renderer's interpreter walking, again and again, the lists one
// frame of the patches left in guest memory from its preamble on.
#pragma once

#include "harness/renderer_walk.hpp"

#include <benchmark/benchmark.h>
#include <iterator>
#include <memory>

namespace zorvek::patches::testing {

// A frame's list starts at frame_list, from the game's matrix stacks' bases and the frame's matrix
// pool.
inline void start_frame(Harness& h, uint32_t cursor, uint32_t frame_list) {
    h.store_u32(cursor, frame_list);
    h.store_u32(0x8013B3C0, 0x8013B3C8);
    h.store_u32(0x8013BBC8, 0x8013BBD0);
    h.store_u32(0x80137E74, 0x80387800); // where the game writes the frame's matrices
}

// The frame itself, again and again: Frame::run draws it and answers the bytes of its list.
template <typename Frame>
void draw_frames(benchmark::State& loop) {
    Frame frame;
    uint32_t bytes = 0;
    for (auto _ : loop) {
        bytes = frame.run();
        benchmark::ClobberMemory();
    }
    loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) * bytes);
    loop.counters["list_bytes"] = bytes;
}

// Ends the frame's list at the cursor and writes its preamble: extended commands and extended
// addressing on, a call of the frame's list, the end.
inline void close_frame(Harness& h, uint32_t cursor, uint32_t frame_list, uint32_t preamble) {
    const uint32_t end = h.load_u32(cursor);
    h.store_u32(end, 0xB8000000);
    h.store_u32(end + 4, 0);
    const uint32_t words[] = {0x004C4D64, 0x10000064, 0x6400002C, 1, 0x06000000, frame_list, 0xB8000000, 0};
    for (uint32_t i = 0; i < std::size(words); i++) {
        h.store_u32(preamble + 4 * i, words[i]);
    }
}

template <typename Frame>
void walk_frame_in_renderer(benchmark::State& loop, uint32_t preamble) {
    std::unique_ptr<Lumarc::testing::Harness> renderer;
    {
        Frame frame;
        frame.run();
        frame.close();
        renderer = renderer_over(frame.h);
    }
    const uint32_t start = preamble & 0x1FFFFFFF;
    for (auto _ : loop) {
        renderer->state.rsp->reset();
        renderer->interpreter.processDisplayLists(start, renderer->state.fromRDRAM(start));
        benchmark::ClobberMemory();
    }
}

} // namespace zorvek::patches::testing
