// The panel of every widget drawn by the hook driver on lavapipe over the test pattern, in 1x and
// with 4 samples forced, against its reviewed picture (tests/pictures/widget_panel.png, looked at
// and kept when the widgets' looks change on purpose) and against each other.
#include "screenshots.hpp"
#include "support/picture_files.hpp"
#include "support/ui_hooks_gpu.hpp"
#include "support/widget_panel.hpp"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;
namespace fs = std::filesystem;

// A multiple of 64 wide; half the reference height, so dp ratio 0.5.
constexpr uint32_t frameWidth = 960, frameHeight = 540;

// Pixels that may differ by more than the fuzz. The reference is a 1x frame reviewed once: 1x must
// match it exactly. Four samples cover the pixels on the edges of the rounded corners, the handle,
// the knob and the button's 0.55 px border by quarters, so those differ (259 at 8% on lavapipe, a
// few more allowed), while every fill, text and edge on whole pixels stays.
constexpr long allowedAt1x = 0;
constexpr long allowedAt4x = 300;
constexpr double fuzzPercent = 8;

class WidgetPanelPicture : public UiHooksGpuTest {
protected:
    ReferenceImage drawPanel(uint32_t samples) {
        makeTarget(frameWidth, frameHeight);
        startUi(samples);
        showBox("div", 24, 16, 900, 500,
                [](ContextId context, Element& box) { build_widget_panel(context, &box); });
        ReferenceImage drawn;
        // The first frames lay the panel out and load the font's atlas pages.
        for (int frame = 0; frame < 3; ++frame)
            drawn = this->frame();
        stopUi();
        return drawn;
    }
};

TEST_F(WidgetPanelPicture, OneAndFourSamplesMatchTheReviewedPicture) {
    if (!zorvek::testing::has_tool("compare"))
        GTEST_SKIP() << "needs ImageMagick";
    const fs::path reference = fs::path(ZORVEK_UI_TEST_PICTURES) / "widget_panel.png";
    ASSERT_TRUE(fs::exists(reference)) << reference;
    const fs::path folder = fs::temp_directory_path() / ("widget-panel-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    write_ppm(folder / "1x.ppm", drawPanel(1));
    write_ppm(folder / "4x.ppm", drawPanel(4));

    EXPECT_EQ(zorvek::testing::differing_pixels(reference, folder / "1x.ppm", fuzzPercent), allowedAt1x)
        << "in " << folder;
    const long at4x = zorvek::testing::differing_pixels(reference, folder / "4x.ppm", fuzzPercent);
    EXPECT_GE(at4x, 0);
    EXPECT_LE(at4x, allowedAt4x) << "in " << folder;
    const long between = zorvek::testing::differing_pixels(folder / "1x.ppm", folder / "4x.ppm", fuzzPercent);
    EXPECT_GE(between, 0);
    EXPECT_LE(between, allowedAt4x) << "in " << folder;
    if (!HasFailure())
        fs::remove_all(folder);
}

} // namespace
