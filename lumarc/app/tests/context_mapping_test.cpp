// The renderer context's pure rules: option mapping, device facts and the resolution scale.
#include "lumarc/lumarc_context.hpp"

#include <gtest/gtest.h>

namespace merva64::renderer {
namespace {

using kavrin::renderer::GraphicsConfig;
using Lumarc::UserConfiguration;

// Checks the renderer context's rules on plain values, without setting up a device or a window:
// how graphics options become a UserConfiguration, which MSAA level a mask of sample counts
// allows, and what scale a window height gives. Most tests walk a table of inputs and expected
// results through one free function. map_graphics_config writes into an existing record, so a test
// can fill fields beforehand to see which are kept. The helper here sets the two resolution
// options and leaves the others at their defaults.
GraphicsConfig options(kavrin::renderer::Resolution resolution, int downsample) {
    GraphicsConfig config;
    config.res_option = resolution;
    config.ds_option = downsample;
    return config;
}

TEST(ContextMapping, ResolutionOptions) {
    using kavrin::renderer::Resolution;
    struct Case {
        Resolution option;
        int downsample;
        UserConfiguration::Resolution resolution;
        double multiplier;
        int downsampleMultiplier;
    };
    // A manual multiplier is the option's base times the downsampling, where 0 counts as 1:
    // Original2x with 4 gives 2 x 4 = 8 and a downsampling of 4, with 0 it gives 2 and 1.
    const Case cases[] = {
        {Resolution::Original, 0, UserConfiguration::Resolution::Manual, 1.0, 1},
        {Resolution::Original, 3, UserConfiguration::Resolution::Manual, 3.0, 3},
        {Resolution::Original2x, 0, UserConfiguration::Resolution::Manual, 2.0, 1},
        {Resolution::Original2x, 4, UserConfiguration::Resolution::Manual, 8.0, 4},
        // Auto keeps the multiplier the record had.
        {Resolution::Auto, 4, UserConfiguration::Resolution::WindowIntegerScale, 5.5, 1},
    };
    for (const Case& test : cases) {
        UserConfiguration config;
        // Start values no manual row expects, so a field left untouched shows up. Auto must keep
        // the 5.5 but bring the 7 down to 1, although its row asks for a downsampling of 4.
        config.resolutionMultiplier = 5.5;
        config.downsampleMultiplier = 7;
        map_graphics_config(options(test.option, test.downsample), config);
        EXPECT_EQ(config.resolution, test.resolution) << int(test.option) << " " << test.downsample;
        EXPECT_EQ(config.resolutionMultiplier, test.multiplier) << int(test.option) << " " << test.downsample;
        EXPECT_EQ(config.downsampleMultiplier, test.downsampleMultiplier) << int(test.option);
    }
}

TEST(ContextMapping, HudRatioAndTheDirectlyNumberedOptions) {
    GraphicsConfig options;
    UserConfiguration config;
    options.hr_option = kavrin::renderer::HUDRatioMode::Clamp16x9;
    map_graphics_config(options, config);
    EXPECT_EQ(config.extAspectRatio, UserConfiguration::AspectRatio::Manual);
    // Double precision, not the record's single-precision default.
    EXPECT_EQ(config.extAspectTarget, 1.7777777777777777);
    // The same record is mapped again, so each call has to replace the ratio the one before it
    // left.
    options.hr_option = kavrin::renderer::HUDRatioMode::Full;
    map_graphics_config(options, config);
    EXPECT_EQ(config.extAspectRatio, UserConfiguration::AspectRatio::Expand);
    options.hr_option = kavrin::renderer::HUDRatioMode::Original;
    map_graphics_config(options, config);
    EXPECT_EQ(config.extAspectRatio, UserConfiguration::AspectRatio::Original);

    options.ar_option = kavrin::renderer::AspectRatio::Expand;
    options.msaa_option = kavrin::renderer::Antialiasing::MSAA4X;
    options.rr_option = kavrin::renderer::RefreshRate::Manual;
    // Inside the accepted range of 10 to 1000, so it comes through unchanged.
    options.rr_manual_value = 144;
    map_graphics_config(options, config);
    EXPECT_EQ(config.aspectRatio, UserConfiguration::AspectRatio::Expand);
    EXPECT_EQ(config.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
    EXPECT_EQ(config.refreshRate, UserConfiguration::RefreshRate::Manual);
    EXPECT_EQ(config.refreshRateTarget, 144);
    // No option above concerns buffering, yet the mapped record must ask for three buffers.
    EXPECT_EQ(config.displayBuffering, UserConfiguration::DisplayBuffering::Triple);
}

TEST(ContextMapping, TheManualRefreshRateStaysWhereFramePacingCanUseIt) {
    // Both limits are themselves accepted: 9 rises to 10 and 10 stays, 1000 stays and 5000 falls
    // to 1000. Zero and negative values also end at 10, so the target can never be a zero divisor.
    const std::pair<int, int> cases[] = {{0, 10},  {-5, 10},     {9, 10},     {10, 10},
                                         {60, 60}, {1000, 1000}, {5000, 1000}};
    for (auto [value, target] : cases) {
        GraphicsConfig options;
        options.rr_manual_value = value;
        UserConfiguration config;
        map_graphics_config(options, config);
        EXPECT_EQ(config.refreshRateTarget, target) << value;
    }
}

TEST(ContextMapping, HighPrecisionFramebufferOption) {
    using kavrin::renderer::HighPrecisionFramebuffer;
    const std::pair<HighPrecisionFramebuffer, UserConfiguration::InternalColorFormat> cases[] = {
        {HighPrecisionFramebuffer::Auto, UserConfiguration::InternalColorFormat::Automatic},
        {HighPrecisionFramebuffer::On, UserConfiguration::InternalColorFormat::High},
        {HighPrecisionFramebuffer::Off, UserConfiguration::InternalColorFormat::Standard},
    };
    for (auto [option, format] : cases) {
        GraphicsConfig options;
        options.hpfb_option = option;
        UserConfiguration config;
        map_graphics_config(options, config);
        EXPECT_EQ(config.internalColorFormat, format) << int(option);
    }
}

TEST(ContextFacts, MaxMsaaFromSyntheticMasks) {
    struct Case {
        quarn::RenderSampleCounts counts;
        bool sampleLocations;
        int level;
    };
    // The level counts the unbroken run of bits above the lowest, up to 3. 0xB has bits 0, 1 and
    // 3, so the gap at bit 2 ends it at level 1; 0x5 lacks bit 1 and gives 0; 0x7F is capped at 3.
    // Without sample locations every mask gives 0.
    const Case cases[] = {
        {0x1, true, 0},  {0x3, true, 1}, {0x5, true, 0},  {0x7, true, 2},  {0xF, true, 3},
        {0x7F, true, 3}, {0xB, true, 1}, {0xF, false, 0}, {0x7, false, 0},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(max_msaa_level(test.counts, test.sampleLocations), test.level)
            << test.counts << " " << test.sampleLocations;
    }
}

TEST(ContextFacts, ResolutionScale) {
    UserConfiguration config;
    config.resolution = UserConfiguration::Resolution::WindowIntegerScale;
    // Height divided by 240, rounded up and at least 1: 720 / 240 is exactly 3, one more line
    // makes it 4, and a height of 0 still gives 1.
    const std::pair<uint32_t, float> heights[] = {
        {721, 4.0f}, {720, 3.0f}, {100, 1.0f}, {0, 1.0f}, {960, 4.0f}};
    for (auto [height, scale] : heights) {
        EXPECT_EQ(resolution_scale(config, height), scale) << height;
    }
    config.resolution = UserConfiguration::Resolution::Manual;
    config.resolutionMultiplier = 2.5;
    EXPECT_EQ(resolution_scale(config, 720), 2.5f);
    // The 2.5 is still in the record; Original has to ignore it.
    config.resolution = UserConfiguration::Resolution::Original;
    EXPECT_EQ(resolution_scale(config, 720), 1.0f);
}

// These functions take no context, so their answers come from state shared by the whole process.
// The test holds only while nothing in the same process has set up a context before it.
TEST(ContextFacts, NothingIsKnownBeforeASetUp) {
    EXPECT_EQ(lumarc_max_msaa(), 0);
    EXPECT_FALSE(lumarc_sample_positions_supported());
    EXPECT_FALSE(lumarc_high_precision_fb_enabled());
}

} // namespace
} // namespace merva64::renderer
