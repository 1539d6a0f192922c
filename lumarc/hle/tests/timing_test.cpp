/*
 * Checks the timing helpers: a ring of samples in milliseconds, the running estimate of how long a
 * short sleep takes, and a sleep that ends at a deadline. Tests that supply their own numbers
 * compare exact results, while those that read the clock mostly check bounds, as real intervals
 * vary from run to run.
 */
#include "lumarc/timing.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

TEST(ProfilingTimer, ARingOf120WrittenOnceMoreHoldsTheLastSampleInSlotZero) {
    ProfilingTimer timer(120);
    EXPECT_EQ(timer.average(), 0.0);
    // Value i goes to slot i - 1, so the 121st wraps round and replaces the 1 in slot 0.
    for (int i = 1; i <= 121; i++) {
        timer.logValue(double(i));
    }
    EXPECT_EQ(timer.sample(0), 121.0);
    EXPECT_EQ(timer.sample(119), 120.0);
    EXPECT_EQ(timer.nextIndex(), 1u);
    EXPECT_EQ(timer.sampleCount(), 120u);
}

TEST(ProfilingTimer, StartEndAccumulatesUntilLoggedAndCleared) {
    ProfilingTimer timer(4);
    timer.start();
    int64_t first = timer.end();
    timer.start();
    int64_t second = timer.end();
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    timer.log();
    // `end` returns microseconds and samples are milliseconds, hence the division by 1000.
    EXPECT_NEAR(timer.sample(0), double(first + second) / 1000.0, 1e-9);
    timer.clear();
    timer.log();
    EXPECT_EQ(timer.sample(1), 0.0);
    timer.logValue(2.0);
    timer.logValue(6.0);
    // `clear` drops only the accumulated time, so slot 0 still counts: the four slots hold the
    // first sample, 0, 2 and 6.
    EXPECT_NEAR(timer.average(), (double(first + second) / 1000.0 + 8.0) / 4.0, 1e-9);
}

TEST(ProfilingTimer, LogAndRestartMeasuresTheIntervalBetweenCalls) {
    ProfilingTimer timer(8);
    timer.logAndRestart();
    EXPECT_LT(timer.sample(0), 1.0);
    int64_t begin = steadyNanoseconds();
    while (steadyNanoseconds() - begin < 3'000'000) {
    }
    timer.logAndRestart();
    EXPECT_GE(timer.sample(1), 3.0);
    EXPECT_EQ(timer.nextIndex(), 2u);
}

TEST(Timing, MicrosecondsBetweenDividesTowardZero) {
    EXPECT_EQ(microsecondsBetween(0, 1999), 1);
    EXPECT_EQ(microsecondsBetween(1000, 0), -1);
}

TEST(SleepEstimate, FollowsShortSlicesAndIgnoresOutliers) {
    SleepEstimate sleep;
    // The outlier is dropped: the count stays at 1 and the estimate at its starting 0.1 ms.
    sleep.addSample(0.015); // a coarse system timer
    EXPECT_EQ(sleep.count, 1u);
    EXPECT_EQ(sleep.estimate, 0.0001);
    sleep.addSample(0.0003);
    EXPECT_EQ(sleep.count, 2u);
    EXPECT_DOUBLE_EQ(sleep.mean, 0.0002);
    // Welford's update: the distance to the old mean, 0.0003 - 0.0001, times the distance to the
    // new one, 0.0003 - 0.0002.
    EXPECT_DOUBLE_EQ(sleep.m2, 0.0002 * 0.0001);
    EXPECT_DOUBLE_EQ(sleep.estimate, 0.0002 + 2.0 * std::sqrt(0.0002 * 0.0001));
}

TEST(PreciseSleep, PastDeadlinesReturnAtOnceAndShortOnesOnlySpin) {
    SleepEstimate before = currentSleepEstimate();
    preciseSleepUntil(steadyNanoseconds() - 1'000'000);
    // 50 microseconds is shorter than the 0.1 ms the estimate starts from, which leaves no room
    // for a sleep slice.
    int64_t deadline = steadyNanoseconds() + 50'000;
    preciseSleepUntil(deadline);
    EXPECT_GE(steadyNanoseconds(), deadline);
    // No slice was slept: the estimate is untouched.
    EXPECT_EQ(currentSleepEstimate().count, before.count);
    deadline = steadyNanoseconds() + 3'000'000;
    preciseSleepUntil(deadline);
    EXPECT_GE(steadyNanoseconds(), deadline);
}

} // namespace
} // namespace Lumarc
