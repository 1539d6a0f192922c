// A submitted frame as the renderer's display-list interpreter walks it: the harness's guest memory
// copied into the renderer's test harness (lumarc/hle/tests/support) under a test microcode build
// detected as F3DEX, the task's preamble walked into a workload of its own, with no GPU behind it.
#pragma once

#include "harness.hpp"
#include "support/hle_harness.hpp"
#include "walker.hpp"

#include <memory>
#include <vector>

namespace zorvek::patches::testing {

struct RendererWalk {
    std::unique_ptr<Lumarc::testing::Harness> renderer;
    std::unique_ptr<Lumarc::Workload> workload;

    // The groups the renderer recorded for the frame's transforms, in the order it met them (its
    // default group left out).
    std::vector<Lumarc::TransformGroup> groups() const;
};

RendererWalk walk_in_renderer(const Harness& harness, uint32_t task);

// The renderer's test harness over a copy of the harness's guest memory, its microcode placed and
// loaded, ready to walk lists from there (the benchmarks walk a frame again and again).
std::unique_ptr<Lumarc::testing::Harness> renderer_over(const Harness& harness);

// The renderer's record of a group as the walker saw it opened.
Lumarc::TransformGroup renderer_group(const OpenedGroup& group);

} // namespace zorvek::patches::testing
