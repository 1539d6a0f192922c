// Lateness of the VI Thread's video interrupts over 600 frames, against a bare loop of absolute
// clock_nanosleep waits at the same 60 Hz. Each reports the median and the 99th percentile of how
// long after the latest deadline a round ran, in microseconds (the same measure for both, so a
// round more than a frame late counts from the deadline it ran after).
#include "kavrin/callbacks.hpp"
#include "kavrin/time.hpp"
#include "kavrin/video.hpp"
#include "zorvek/runtime_state.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr size_t frames = 600;

// The deadline a round at `now` (ns after the time base) served: the latest one not after it.
uint64_t served_deadline(uint64_t now) {
    uint64_t counter = kavrin::vi_counter_after(now) - 1;
    while (kavrin::vi_deadline_ns(counter + 1) <= now) {
        counter++;
    }
    return kavrin::vi_deadline_ns(counter);
}

void report(benchmark::State& state, std::vector<uint64_t> lateness_ns) {
    std::sort(lateness_ns.begin(), lateness_ns.end());
    state.counters["median_us"] = static_cast<double>(lateness_ns[lateness_ns.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(lateness_ns[lateness_ns.size() * 99 / 100]) / 1000.0;
}

std::vector<uint64_t> round_times(frames);
std::atomic<size_t> rounds{0};

void record_round() {
    size_t index = rounds.fetch_add(1);
    if (index < frames) {
        round_times[index] = kavrin::time_since_start();
    }
}

void BM_ViThreadPacing(benchmark::State& state) {
    kavrin::EventsCallbacks events{record_round, nullptr};
    kavrin::set_callbacks({}, {}, {}, {}, {}, events, {}, {});
    for (auto _ : state) {
        rounds.store(0);
        zorvek::exit_flag().store(0);
        kavrin::start_vi_thread();
        while (rounds.load() < frames) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        zorvek::exit_flag().store(zorvek::exit_requested_bit);
        kavrin::join_vi_thread();
    }
    std::vector<uint64_t> lateness;
    for (uint64_t time : round_times) {
        lateness.push_back(time - served_deadline(time));
    }
    report(state, lateness);
}

void BM_BareAbsoluteSleepLoop(benchmark::State& state) {
    std::vector<uint64_t> lateness(frames);
    for (auto _ : state) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        uint64_t base = uint64_t(start.tv_sec) * 1'000'000'000 + uint64_t(start.tv_nsec);
        for (size_t frame = 0; frame < frames; frame++) {
            uint64_t deadline = base + kavrin::vi_deadline_ns(frame + 1);
            timespec target{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            uint64_t since_base = uint64_t(now.tv_sec) * 1'000'000'000 + uint64_t(now.tv_nsec) - base;
            lateness[frame] = since_base - served_deadline(since_base);
        }
    }
    report(state, lateness);
}

BENCHMARK(BM_ViThreadPacing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareAbsoluteSleepLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
