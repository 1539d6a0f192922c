// Frame-time statistics and the precise sleep of frame pacing. Every time value comes from the
// steady clock in nanoseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Lumarc {

// A ring of samples in milliseconds, written by one thread. The slots are atomic so that the
// inspector may read another thread's ring while it is written.
class ProfilingTimer {
public:
    explicit ProfilingTimer(uint32_t sampleCount);

    void clear();
    void start();
    // Microseconds since start; adds them to the accumulated time and stops.
    int64_t end();
    // Stores the accumulated time as a sample.
    void log();
    void logValue(double milliseconds);
    // Stores the time since the previous call (plus what was accumulated) and restarts; the first
    // call stores about 0.
    void logAndRestart();

    uint32_t sampleCount() const { return count; }
    double sample(uint32_t index) const { return history[index].load(std::memory_order_relaxed); }
    uint32_t nextIndex() const { return historyIndex.load(std::memory_order_relaxed); }
    double average() const;

private:
    void store(double milliseconds);

    std::unique_ptr<std::atomic<double>[]> history;
    uint32_t count;
    std::atomic<uint32_t> historyIndex{0};
    double accumulatedMs = 0.0;
    int64_t startTime = 0;
};

int64_t steadyNanoseconds();
constexpr int64_t microsecondsBetween(int64_t startNs, int64_t endNs) {
    return (endNs - startNs) / 1000;
}

// A running estimate of how long a 0.1 ms sleep really takes: two standard deviations above the
// mean of the observed slices. Slices of 2 ms or more are outliers and leave it alone.
struct SleepEstimate {
    double estimate = 0.0001;
    double mean = 0.0001;
    double m2 = 0.0;
    uint64_t count = 1;

    void addSample(double observedSeconds);
};

// Sleeps in 0.1 ms slices while the calling thread's estimate says a slice cannot overshoot, then
// spins on the clock until the deadline (steady-clock nanoseconds).
void preciseSleepUntil(int64_t deadlineNs);
// The calling thread's estimate.
const SleepEstimate& currentSleepEstimate();

} // namespace Lumarc
