// Times a measured operation against its reference in one run, by turns, and reports the fastest
// run of each and their ratio: on a shared machine the fastest runs are the least disturbed.
#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

namespace zorvek::bench {

// False from either stops the run.
template <typename Measured, typename Reference>
void compare(benchmark::State& state, Measured&& measured, Reference&& reference) {
    using clock = std::chrono::steady_clock;
    double fastest_measured = 1e30, fastest_reference = 1e30;
    auto time = [](auto&& run, double& fastest) {
        const auto start = clock::now();
        const bool ran = run();
        fastest = std::min(fastest, std::chrono::duration<double, std::micro>(clock::now() - start).count());
        return ran;
    };
    for (auto _ : state) {
        if (!time(reference, fastest_reference) || !time(measured, fastest_measured)) {
            state.SkipWithError("a run failed");
            return;
        }
    }
    state.counters["measured_us"] = fastest_measured;
    state.counters["reference_us"] = fastest_reference;
    state.counters["ratio"] = fastest_measured / fastest_reference;
}

} // namespace zorvek::bench
