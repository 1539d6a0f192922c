/*
 * Pins down how UserConfiguration behaves when its fields hold defaults, out-of-range values or
 * unsupported choices. Each test builds its own configuration on the stack, changes fields
 * directly and reads the result back, so no state passes between tests. The range checks go
 * through validate(), which corrects the object in place, while the sample count and graphics API
 * checks call their functions on values that were never validated. Those functions therefore have
 * to cope with bad input themselves, and they do not always answer as validate() would.
 */
#include "lumarc/user_configuration.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using API = UserConfiguration::GraphicsAPI;

TEST(UserConfiguration, DefaultsKeepTheSinglePrecisionAspectTarget) {
    UserConfiguration config;
    // This is 16/9 rounded to single precision and widened to double. The comparison is exact, so
    // a default computed as 16.0 / 9.0 in double (1.77777777777...) would fail here.
    EXPECT_EQ(config.aspectTarget, 1.7777777910232544);
    EXPECT_EQ(config.extAspectTarget, 1.7777777910232544);
    EXPECT_EQ(config.graphicsAPI, API::Automatic);
    EXPECT_EQ(config.resolution, UserConfiguration::Resolution::WindowIntegerScale);
    EXPECT_EQ(config.displayBuffering, UserConfiguration::DisplayBuffering::Double);
    // The numeric defaults lie inside the ranges tested below, 2.0 within 1 to 32 and 60 within 10
    // to 1000, so validate() has no reason to move them.
    EXPECT_EQ(config.resolutionMultiplier, 2.0);
    EXPECT_EQ(config.refreshRateTarget, 60);
}

TEST(UserConfiguration, ValidateClampsEveryFieldIntoItsRange) {
    // One row damages a single field through change and checks that same field through holds. Both
    // are plain function pointers, so the lambdas in the table cannot capture anything.
    struct Case {
        const char* what;
        void (*change)(UserConfiguration&);
        bool (*holds)(const UserConfiguration&);
    };
    // Numbers move to the nearer end of their range: a refresh rate of 5 becomes 10 and 5000
    // becomes 1000. The lower aspect limit is 0.1 in single precision widened to double, hence the
    // long literal. Metal is replaced although it is a named enumerator, because being a known
    // value is not enough to be kept.
    const Case cases[] = {
        {"buffering 5",
         [](UserConfiguration& c) { c.displayBuffering = UserConfiguration::DisplayBuffering(5); },
         [](const UserConfiguration& c) {
             // Past the last value the setting stops at the highest one, whereas the negative row
             // below ends at Double.
             return c.displayBuffering == UserConfiguration::DisplayBuffering::Triple;
         }},
        {"buffering -3",
         [](UserConfiguration& c) { c.displayBuffering = UserConfiguration::DisplayBuffering(-3); },
         [](const UserConfiguration& c) {
             return c.displayBuffering == UserConfiguration::DisplayBuffering::Double;
         }},
        {"Metal", [](UserConfiguration& c) { c.graphicsAPI = API::Metal; },
         [](const UserConfiguration& c) { return c.graphicsAPI == API::Automatic; }},
        {"api 9", [](UserConfiguration& c) { c.graphicsAPI = API(9); },
         [](const UserConfiguration& c) { return c.graphicsAPI == API::Automatic; }},
        {"refresh 5", [](UserConfiguration& c) { c.refreshRateTarget = 5; },
         [](const UserConfiguration& c) { return c.refreshRateTarget == 10; }},
        {"refresh 5000", [](UserConfiguration& c) { c.refreshRateTarget = 5000; },
         [](const UserConfiguration& c) { return c.refreshRateTarget == 1000; }},
        {"aspect 0", [](UserConfiguration& c) { c.aspectTarget = 0.0; },
         [](const UserConfiguration& c) { return c.aspectTarget == 0.10000000149011612; }},
        {"ext aspect 500", [](UserConfiguration& c) { c.extAspectTarget = 500.0; },
         [](const UserConfiguration& c) { return c.extAspectTarget == 100.0; }},
        // A multiplier below one would make render targets without pixels.
        {"multiplier -1", [](UserConfiguration& c) { c.resolutionMultiplier = -1.0; },
         [](const UserConfiguration& c) { return c.resolutionMultiplier == 1.0; }},
        {"multiplier 0", [](UserConfiguration& c) { c.resolutionMultiplier = 0.0; },
         [](const UserConfiguration& c) { return c.resolutionMultiplier == 1.0; }},
        {"multiplier 40", [](UserConfiguration& c) { c.resolutionMultiplier = 40.0; },
         [](const UserConfiguration& c) { return c.resolutionMultiplier == 32.0; }},
        {"downsample 0", [](UserConfiguration& c) { c.downsampleMultiplier = 0; },
         [](const UserConfiguration& c) { return c.downsampleMultiplier == 1; }},
        {"antialiasing 7", [](UserConfiguration& c) { c.antialiasing = UserConfiguration::Antialiasing(7); },
         [](const UserConfiguration& c) {
             return c.antialiasing == UserConfiguration::Antialiasing::MSAA8X;
         }},
        {"filtering -1", [](UserConfiguration& c) { c.filtering = UserConfiguration::Filtering(-1); },
         [](const UserConfiguration& c) { return c.filtering == UserConfiguration::Filtering::Nearest; }},
        {"resolve 3", [](UserConfiguration& c) { c.hardwareResolve = UserConfiguration::HardwareResolve(3); },
         [](const UserConfiguration& c) {
             return c.hardwareResolve == UserConfiguration::HardwareResolve::Automatic;
         }},
    };
    for (const Case& test : cases) {
        // A fresh configuration for each row keeps one row's bad value from affecting the next.
        UserConfiguration config;
        test.change(config);
        config.validate();
        EXPECT_TRUE(test.holds(config)) << test.what;
    }
}

TEST(UserConfiguration, ValidateLeavesTheSwitchesAndInRangeValuesAlone) {
    UserConfiguration config;
    config.threePointFiltering = false;
    config.idleWorkActive = false;
    config.developerMode = true;
    config.resolutionMultiplier = 3.5;
    // Copied before validate() runs, so it holds the values as they were set.
    UserConfiguration expected = config;
    config.validate();
    EXPECT_EQ(config.threePointFiltering, expected.threePointFiltering);
    EXPECT_EQ(config.idleWorkActive, expected.idleWorkActive);
    EXPECT_EQ(config.developerMode, expected.developerMode);
    // A fractional multiplier inside the range must survive unrounded.
    EXPECT_EQ(config.resolutionMultiplier, 3.5);
}

TEST(UserConfiguration, SampleCounts) {
    // Levels 0 to 3 give 1 << level samples, so level 3 gives 8. Levels outside that range fall
    // back to one sample instead of the nearest level: 7 gives 1 here, while validate() would
    // first have turned it into MSAA8X.
    const std::pair<int32_t, uint32_t> cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {-1, 1}, {7, 1}};
    for (auto [level, samples] : cases) {
        UserConfiguration config;
        config.antialiasing = UserConfiguration::Antialiasing(level);
        EXPECT_EQ(config.msaaSampleCount(), samples) << level;
        EXPECT_EQ(UserConfiguration::sampleCountForAntialiasing(config.antialiasing), samples) << level;
    }
}

TEST(UserConfiguration, OnlyVulkanIsCreatedAndMetalIsUnsupported) {
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Automatic), API::Vulkan);
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::D3D12), API::Vulkan);
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Vulkan), API::Vulkan);
    // Metal passes through unchanged instead of becoming Vulkan, so resolving alone does not yield
    // a usable API; isGraphicsAPISupported is what rejects it.
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Metal), API::Metal);
    EXPECT_FALSE(UserConfiguration::isGraphicsAPISupported(API::Metal));
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::Vulkan));
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::Automatic));
}

} // namespace
} // namespace Lumarc
