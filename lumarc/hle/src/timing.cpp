/*
 * Measures durations into a ring of recent samples and sleeps precisely until a deadline. A
 * ProfilingTimer adds up start/end pairs until log stores the sum, or logAndRestart stores the
 * time since its last call; average reads the ring. The sleep learns how long short sleeps really
 * take on each thread.
 */
#include "lumarc/timing.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace Lumarc {

ProfilingTimer::ProfilingTimer(uint32_t sampleCount)
    : history(std::make_unique<std::atomic<double>[]>(sampleCount)), count(sampleCount) {
    for (uint32_t i = 0; i < count; i++) {
        history[i].store(0.0, std::memory_order_relaxed);
    }
}

void ProfilingTimer::clear() {
    accumulatedMs = 0.0;
}

void ProfilingTimer::start() {
    startTime = steadyNanoseconds();
}

int64_t ProfilingTimer::end() {
    int64_t microseconds = microsecondsBetween(startTime, steadyNanoseconds());
    accumulatedMs += double(microseconds) / 1000.0;
    startTime = 0;
    return microseconds;
}

void ProfilingTimer::log() {
    // The sum is kept, so call clear() before the next round or it carries over.
    store(accumulatedMs);
}

void ProfilingTimer::logValue(double milliseconds) {
    store(milliseconds);
}

void ProfilingTimer::logAndRestart() {
    if (startTime == 0) {
        accumulatedMs = 0.0;
        startTime = steadyNanoseconds();
    }
    int64_t now = steadyNanoseconds();
    store(double(microsecondsBetween(startTime, now)) / 1000.0 + accumulatedMs);
    accumulatedMs = 0.0;
    // Reusing the same reading leaves no gap between intervals.
    startTime = now;
}

double ProfilingTimer::average() const {
    if (count == 0) {
        return 0.0;
    }
    double sum = 0.0;
    for (uint32_t i = 0; i < count; i++) {
        sum += sample(i);
    }
    // Unfilled slots count as 0: one sample of 8 ms in four slots averages 2 ms.
    return sum / double(count);
}

void ProfilingTimer::store(double milliseconds) {
    if (count == 0) {
        return;
    }
    // Load and store are separate steps, so only one thread may log at a time.
    uint32_t index = historyIndex.load(std::memory_order_relaxed);
    history[index].store(milliseconds, std::memory_order_relaxed);
    historyIndex.store((index + 1) % count, std::memory_order_relaxed);
}

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepEstimate::addSample(double observedSeconds) {
    // Long stalls are left out so that they do not inflate the estimate.
    if (observedSeconds >= 0.002) {
        return;
    }
    count++;
    double delta = observedSeconds - mean;
    mean += delta / double(count);
    m2 += delta * (observedSeconds - mean);
    estimate = mean + 2.0 * std::sqrt(m2 / double(count - 1));
}

namespace {
thread_local SleepEstimate threadSleepEstimate;
}

const SleepEstimate& currentSleepEstimate() {
    return threadSleepEstimate;
}

void preciseSleepUntil(int64_t deadlineNs) {
    int64_t left = deadlineNs - steadyNanoseconds();
    if (left < 0) {
        return;
    }
    double remaining = double(left) / 1e9;
    SleepEstimate& sleep = threadSleepEstimate;
    // Sleeps while the time left exceeds mean plus two deviations, then spins on the clock for the
    // rest.
    while (remaining > sleep.estimate) {
        int64_t before = steadyNanoseconds();
        std::this_thread::sleep_for(std::chrono::nanoseconds(100000));
        double observed = double(steadyNanoseconds() - before) / 1e9;
        remaining -= observed;
        sleep.addSample(observed);
    }
    while (steadyNanoseconds() < deadlineNs) {
    }
}

} // namespace Lumarc
