// A workload as text: its framebuffer pairs, their projections and draw calls (triangle counts,
// tiles, load ranges, rectangles). The developer tool prints it; tests compare the workloads of
// two walks by it.
#pragma once

#include "lumarc/frame_records.hpp"

#include <string>
#include <vector>

namespace Lumarc {

std::vector<std::string> describeWorkload(const Workload& workload);

} // namespace Lumarc
