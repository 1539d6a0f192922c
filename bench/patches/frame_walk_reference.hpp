// The reference both patch-frame benchmarks time against: the renderer's interpreter walking, again
// and again, the lists one frame of the patches left in guest memory from its preamble on.
#pragma once

#include "harness/renderer_walk.hpp"

#include <benchmark/benchmark.h>
#include <memory>

namespace zorvek::patches::testing {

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
