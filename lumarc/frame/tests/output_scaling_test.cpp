/*
 * Checks two pieces of arithmetic that need no device: turning window size, VI size and user
 * settings into scales, aspect ratios and rates, and deciding how many display frames each
 * workload gets. The scaling tests fill an input struct, change one setting at a time and read the
 * result of a single function call. The schedule tests drive an object that keeps running sums
 * between calls: plan opens a workload and gives its frame count, then nextWeights is called once
 * per planned frame. Skipping those calls would leave the consumed sum behind and change the next
 * plan.
 */
#include "lumarc/frame/display_schedule.hpp"
#include "lumarc/frame/output_scaling.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace Lumarc {
namespace {

using Config = UserConfiguration;

// Sets only the sizes and the window-derived resolution mode; every other setting keeps its
// default, so a test states just what it varies. The default VI is 320 x 240, a 4:3 picture.
OutputScalingInputs window(uint32_t width, uint32_t height, uint32_t viWidth = 320, uint32_t viHeight = 240) {
    OutputScalingInputs in;
    in.swapChainWidth = width;
    in.swapChainHeight = height;
    in.viWidth = viWidth;
    in.viHeight = viHeight;
    in.user.resolution = Config::Resolution::WindowIntegerScale;
    return in;
}

TEST(OutputScaling, WindowIntegerScaleCoversTheWindow) {
    struct Case {
        uint32_t windowHeight;
        uint32_t viWidth;
        uint32_t viHeight;
        float multiplier;
    };
    // The multiplier is window height over VI height, rounded up and at least 1: 1080 / 240 = 4.5
    // gives 5, while 960 / 240 is exactly 4. A 40-line VI counts as 60 lines, so 1080 / 60 = 18.
    // Window heights 100 and 0 both end at 1.
    const Case cases[] = {
        {1080, 320, 240, 5.0f},                     // 4.5 taken upward
        {960, 320, 240, 4.0f},  {1080, 0, 0, 5.0f}, // no VI: 240 lines
        {1080, 320, 40, 18.0f},                     // at least 60 lines
        {100, 320, 240, 1.0f},  {0, 320, 240, 1.0f},
    };
    for (const Case& c : cases) {
        const OutputScaling out = computeOutputScaling(window(1440, c.windowHeight, c.viWidth, c.viHeight));
        EXPECT_EQ(out.resolutionScale[1], c.multiplier) << c.windowHeight << " " << c.viHeight;
        // The horizontal scale is the vertical one widened by the aspect factor, so this holds
        // whichever aspect mode is the default.
        EXPECT_EQ(out.resolutionScale[0], c.multiplier * out.aspectFactor);
    }
    // Without a VI size the aspect falls back to 4:3 rather than dividing zero by zero.
    EXPECT_EQ(computeOutputScaling(window(1440, 1080, 0, 0)).viAspect, 1.3333334f);

    // A manual multiplier is used as given, with no rounding to a whole number. Original then
    // gives 1 although 2.5 is still stored in the settings.
    OutputScalingInputs manual = window(1920, 1080);
    manual.user.resolution = Config::Resolution::Manual;
    manual.user.resolutionMultiplier = 2.5;
    EXPECT_EQ(computeOutputScaling(manual).resolutionScale[1], 2.5f);
    manual.user.resolution = Config::Resolution::Original;
    EXPECT_EQ(computeOutputScaling(manual).resolutionScale[1], 1.0f);
}

TEST(OutputScaling, AspectRatios) {
    OutputScalingInputs in = window(1920, 1080);
    in.user.aspectRatio = Config::AspectRatio::Expand;
    OutputScaling out = computeOutputScaling(in);
    // 1920 / 1080 = 1.7777778 is wider than the VI's 1.3333334, so the factor is their quotient,
    // about 1.333, and the horizontal scale becomes about 6.67 against a vertical 5.
    EXPECT_EQ(out.targetAspect, 1.7777778f);
    EXPECT_EQ(out.aspectFactor, 1.7777778f / 1.3333334f);
    EXPECT_FLOAT_EQ(out.aspectFactor, 1.3333334f);
    EXPECT_EQ(out.resolutionScale[0], out.aspectFactor * 5.0f);
    // 1440 x 1080 is exactly 4:3, 1080 x 1440 would give 0.75, and a zero width would give 0; each
    // ends at the VI's own aspect.
    for (auto [width, height] : {std::pair<uint32_t, uint32_t>{1440, 1080}, {1080, 1440}, {0, 1080}}) {
        in = window(width, height);
        in.user.aspectRatio = Config::AspectRatio::Expand;
        EXPECT_EQ(computeOutputScaling(in).targetAspect, 1.3333334f)
            << width << "x" << height << " never narrows";
    }
    in = window(1920, 1080);
    in.user.aspectRatio = Config::AspectRatio::Manual;
    in.user.aspectTarget = 2.0;
    EXPECT_EQ(computeOutputScaling(in).targetAspect, 2.0f);

    // How far the extended 2D area follows the widening.
    struct Blend {
        Config::AspectRatio mode;
        double extTarget;
        float blend;
    };
    // The input still has a target aspect of 2.0 here. A manual blend is (extended - VI) / (target
    // - VI), kept within 0 to 1: 1.6667 gives 0.3333 / 0.6667 = 0.5, and 3.0 would give 2.5
    // without the clamp. Expand and Original give 1 and 0 whatever extTarget holds.
    const Blend blends[] = {
        {Config::AspectRatio::Manual, 2.0, 1.0f},                   // equal to the target
        {Config::AspectRatio::Manual, 1.0, 0.0f},                   // below the VI aspect
        {Config::AspectRatio::Manual, 1.3333334 + 0.3333333, 0.5f}, // half way
        {Config::AspectRatio::Manual, 3.0, 1.0f},                   // clamped
        {Config::AspectRatio::Expand, 1.0, 1.0f},
        {Config::AspectRatio::Original, 2.0, 0.0f},
    };
    for (const Blend& b : blends) {
        in.user.extAspectRatio = b.mode;
        in.user.extAspectTarget = b.extTarget;
        EXPECT_NEAR(computeOutputScaling(in).extAspectBlend, b.blend, 1e-6)
            << int(b.mode) << " " << b.extTarget;
    }
}

TEST(OutputScaling, RefreshRateDownsampleAndSwitches) {
    struct Case {
        Config::RefreshRate mode;
        int32_t target;
        uint32_t display;
        uint32_t rate;
    };
    // A manual target is capped by the display's rate, unless that rate is 0, which sets no cap.
    // Original yields 0, the value the schedule takes as no target rate.
    const Case cases[] = {
        {Config::RefreshRate::Manual, 144, 60, 60},  {Config::RefreshRate::Manual, 144, 0, 144},
        {Config::RefreshRate::Manual, 30, 60, 30},   {Config::RefreshRate::Display, 144, 120, 120},
        {Config::RefreshRate::Original, 144, 60, 0},
    };
    for (const Case& c : cases) {
        OutputScalingInputs in = window(1920, 1080);
        in.user.refreshRate = c.mode;
        in.user.refreshRateTarget = c.target;
        in.displayRefreshRate = c.display;
        EXPECT_EQ(computeOutputScaling(in).refreshRate, c.rate)
            << int(c.mode) << " " << c.target << " " << c.display;
    }
    // The multiplier divides sizes: an unvalidated copy of the settings stays within 1 to 32.
    for (auto [given, used] :
         {std::pair<int32_t, uint32_t>{0, 1}, {-5, 1}, {4, 4}, {33, 32}, {1 << 30, 32}}) {
        OutputScalingInputs in = window(1920, 1080);
        in.user.downsampleMultiplier = given;
        EXPECT_EQ(computeOutputScaling(in).downsampleMultiplier, used) << given;
    }
    OutputScalingInputs in = window(1920, 1080);
    in.enhancement.rectFixLRWithScissor = false;
    in.emulator.postBlendNoise = true;
    in.emulator.postBlendNoiseNegative = true;
    const OutputScaling out = computeOutputScaling(in);
    EXPECT_FALSE(out.fixLRWithScissor);
    EXPECT_TRUE(out.postBlendNoise && out.postBlendNoiseNegative);
}

// Returns the frame count of each successive workload on one schedule, so that remainders carry
// over from one to the next.
std::vector<uint32_t> frameCounts(uint32_t target, uint32_t game, int workloads) {
    DisplaySchedule schedule;
    std::vector<uint32_t> counts;
    for (int i = 0; i < workloads; i++) {
        const DisplaySchedule::Plan plan = schedule.plan(target, game, false, true);
        counts.push_back(plan.frameCount);
        // Each nextWeights call consumes one frame's share of the sum; the weights themselves are
        // not needed here.
        for (uint32_t frame = 0; frame < plan.frameCount; frame++) {
            float previous = 0;
            float weight = 0;
            schedule.nextWeights(false, 0, previous, weight);
        }
    }
    return counts;
}

TEST(DisplaySchedule, FramesPerWorkload) {
    EXPECT_EQ(frameCounts(60, 30, 4), (std::vector<uint32_t>{2, 2, 2, 2}));
    EXPECT_EQ(frameCounts(60, 20, 3), (std::vector<uint32_t>{3, 3, 3}));
    EXPECT_EQ(frameCounts(60, 25, 5), (std::vector<uint32_t>{2, 2, 3, 2, 3}));
    EXPECT_EQ(frameCounts(0, 30, 3), (std::vector<uint32_t>{1, 1, 1})) << "no target rate: no interpolation";
    EXPECT_EQ(frameCounts(60, 60, 2), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(frameCounts(30, 60, 2), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(frameCounts(60, 0, 2), (std::vector<uint32_t>{1, 1}));

    // The sums behind 25 on 60, before each workload.
    DisplaySchedule schedule;
    // Each plan adds the target rate, 60, and each frame consumes the game rate, 25. The frame
    // count is the whole number of 25s in the difference: 60 - 0 gives 2, 120 - 50 = 70 gives 2,
    // and 180 - 100 = 80 gives 3. After five workloads both sums reach 300, so nothing drifts.
    const uint64_t accumulated[] = {60, 120, 180, 240, 300};
    const uint64_t consumedBefore[] = {0, 50, 100, 175, 225};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(schedule.consumed(), consumedBefore[i]);
        const DisplaySchedule::Plan plan = schedule.plan(60, 25, false, true);
        EXPECT_EQ(schedule.accumulated(), accumulated[i]);
        for (uint32_t frame = 0; frame < plan.frameCount; frame++) {
            float previous = 0;
            float weight = 0;
            schedule.nextWeights(false, 0, previous, weight);
        }
    }
}

TEST(DisplaySchedule, WeightsAndSteps) {
    struct Case {
        uint32_t target;
        uint32_t game;
        std::vector<std::pair<float, float>> weights; // (previous, current)
    };
    // Each frame's previous weight equals the current weight of the frame before, and the last
    // frame reaches 1, the game's own state.
    const Case cases[] = {
        {60, 30, {{0.0f, 0.5f}, {0.5f, 1.0f}}},
        {60, 20, {{0.0f, 1.0f / 3}, {1.0f / 3, 2.0f / 3}, {2.0f / 3, 1.0f}}},
    };
    for (const Case& c : cases) {
        DisplaySchedule schedule;
        const DisplaySchedule::Plan plan = schedule.plan(c.target, c.game, false, true);
        EXPECT_TRUE(plan.interpolating);
        EXPECT_EQ(plan.frameStep, 1.0f / c.target);
        ASSERT_EQ(plan.frameCount, c.weights.size());
        for (const auto& [previousExpected, weightExpected] : c.weights) {
            // Starting at -1, outside the range of weights, shows that the call writes both
            // outputs.
            float previous = -1;
            float weight = -1;
            schedule.nextWeights(false, 0, previous, weight);
            EXPECT_FLOAT_EQ(previous, previousExpected);
            EXPECT_FLOAT_EQ(weight, weightExpected);
        }
    }

    DisplaySchedule schedule;
    float previous = -1;
    float weight = -1;
    DisplaySchedule::Plan plan = schedule.plan(0, 0, false, true);
    // With neither rate known the step falls back to a thirtieth of a second.
    EXPECT_EQ(plan.frameStep, 0.033333335f);
    schedule.nextWeights(false, 0.25f, previous, weight);
    EXPECT_EQ(weight, 1.0f);
    EXPECT_EQ(previous, 0.0f);
    plan = schedule.plan(60, 30, true, true);
    EXPECT_EQ(plan.frameCount, 1u) << "a paused workload is drawn once";
    EXPECT_EQ(plan.frameStep, 1.0f / 30);
    // With the first argument true, the weight is the 0.25 passed in and the previous weight is
    // 0.75; in the call above, with false, the same 0.25 did not show in the result.
    schedule.nextWeights(true, 0.25f, previous, weight);
    EXPECT_EQ(weight, 0.25f);
    EXPECT_EQ(previous, 0.75f);
    EXPECT_EQ(schedule.plan(60, 30, false, false).frameCount, 1u) << "no displayed image to blend in";
}

TEST(DisplaySchedule, FallingBehindDropsFrames) {
    DisplaySchedule schedule;
    schedule.setPresentsBehind();
    DisplaySchedule::Plan plan = schedule.plan(60, 20, false, true);
    // 60 / 20 would allow 3 frames. One is dropped, and its 20 is consumed within plan itself,
    // before any frame is drawn.
    EXPECT_EQ(plan.frameCount, 2u);
    EXPECT_EQ(schedule.consumed(), 20u);
    // The two planned frames are not drawn, yet their 2 x 20 must still be consumed, or the next
    // workload would get them as extra frames. That brings the sum from 20 to 60.
    schedule.skipFrame();
    schedule.giveUpFrames(1);
    EXPECT_EQ(schedule.consumed(), 60u);
    // Now 120 - 60 = 60 remains, which is 3 frames again.
    plan = schedule.plan(60, 20, false, true);
    EXPECT_EQ(plan.frameCount, 3u) << "behind only once";
}

} // namespace
} // namespace Lumarc
