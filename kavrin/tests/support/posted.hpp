// Reading what host threads post: on the scenario's constructing thread (a game thread without a
// guest thread), applies posted messages into a guest queue and takes them out in arrival order.
#pragma once

#include "scenario.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

namespace kavrin::test {

// Waits until `count` messages arrived in the queue or the time-out passed; returns those that came.
std::vector<uint32_t> collect_messages(Scenario& scenario, uint32_t queue, size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace kavrin::test
