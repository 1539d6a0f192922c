// The program's UI on the real renderer: the drawing cartridge booted through zorvek::start in a
// window of a private X server, on lavapipe under the validation layers, with the UI's renderer
// hooks registered as the program registers them. Paused on its last frame, the window is shot
// before and after a game thread shows a panel of every widget. The hook driver draws the same
// panel on a device of its own over a black and a white game image: where the two agree the panel
// is opaque, and where either differs from its game image lies the panel's box.
#include "drawing.h"
#include "support/cartridge_window.hpp"
#include "ui_hooks_gpu.hpp"
#include "widget_panel.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/core/ui_state.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

extern const N64Zorvek::TranslatedProgram drawing_cartridge_program;

namespace {

namespace fs = std::filesystem;
using zorvekui::testing::ReferenceImage;
using zorvekui::testing::Rgba;

// A multiple of 64 wide, as the hook driver's target needs.
constexpr int windowWidth = 960, windowHeight = 540;
constexpr float panelLeft = 40, panelTop = 30, panelWidth = 900, panelHeight = 900;

bool sameColour(const Rgba& a, const Rgba& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

ReferenceImage filled(uint8_t value) {
    return {windowWidth, windowHeight,
            std::vector<Rgba>(size_t(windowWidth) * windowHeight, {value, value, value, 255})};
}

class UiPanelWindow : public zorvekui::testing::UiHooksGpuTest {
protected:
    void showPanel() {
        showBox("div", panelLeft, panelTop, panelWidth, panelHeight,
                [](zorvekui::ContextId context, zorvekui::Element& box) {
                    zorvekui::testing::build_widget_panel(context, &box);
                });
    }
};

TEST_F(UiPanelWindow, ShowsAGameThreadsPanelOverTheCartridgesFrame) {
    // The hook driver's pictures first, on the fixture's device.
    makeTarget(windowWidth, windowHeight);
    startUi(0);
    showPanel();
    // The first frames load the font's atlas pages and the panel's textures.
    const auto settledFrame = [&](const ReferenceImage& game) {
        ReferenceImage drawn;
        for (int frame = 0; frame < 3; frame++) {
            drawn = drawFrame(game, [&] { zorvekui::draw_hook(list.get(), framebuffer.get()); });
        }
        return drawn;
    };
    const ReferenceImage overBlack = settledFrame(filled(0));
    const ReferenceImage overWhite = settledFrame(filled(255));
    stopUi();
    int left = windowWidth, top = windowHeight, right = -1, bottom = -1;
    size_t opaque = 0;
    for (int y = 0; y < windowHeight; y++) {
        for (int x = 0; x < windowWidth; x++) {
            const Rgba& black = overBlack.at(x, y);
            const Rgba& white = overWhite.at(x, y);
            if (!sameColour(black, {0, 0, 0, 0}) || !sameColour(white, {255, 255, 255, 0})) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
            opaque += sameColour(black, white);
        }
    }
    ASSERT_GT(opaque, 1000u) << "the hook driver drew no panel";

    Lumarc::testing::RendererWindow window;
    const std::string skipReason =
        window.open("UI panel", windowWidth, windowHeight, true, zorvek::testing::on_renderer_message);
    if (!skipReason.empty()) {
        GTEST_SKIP() << skipReason;
    }
    zorvekui::set_ui_renderer_factory(nullptr);
    zorvekui::register_renderer_hooks();
    const zorvek::Configuration configuration =
        zorvek::testing::cartridge_window_configuration(window.window);

    ReferenceImage before, after;
    // The game thread: once the cartridge reported, its last frame stays the renderer's last
    // workload; paused on it, the window is shot without and with the panel.
    std::thread director([&] {
        if (!zorvek::testing::cartridge_report.wait(std::chrono::seconds(120))) {
            zorvek::quit();
            return;
        }
        zorvek::testing::renderer_pause.request(true, 1.0f);
        before = zorvek::testing::read_ppm(window.screenshot("before.ppm"));
        {
            std::lock_guard lock(zorvekui::ui_mutex());
            zorvekui::main_context()->load_font_face(uidoc::testing::test_font, true);
        }
        showPanel();
        zorvek::testing::renderer_pause.settle();
        after = zorvek::testing::read_ppm(window.screenshot("after.ppm"));
        zorvek::testing::renderer_pause.request(false, 1.0f);
        zorvek::quit();
    });
    const zorvek::guest_cartridge::BootResult result =
        zorvek::guest_cartridge::boot(drawing_cartridge_program, configuration);
    director.join();
    ASSERT_TRUE(result.booted);
    ASSERT_EQ(before.width, uint32_t{windowWidth}) << "no screenshot before the panel";
    ASSERT_EQ(after.width, uint32_t{windowWidth}) << "no screenshot with the panel";

    long outsideChanged = 0, opaqueDiffering = 0;
    for (int y = 0; y < windowHeight; y++) {
        for (int x = 0; x < windowWidth; x++) {
            const bool inBox = x >= left && x <= right && y >= top && y <= bottom;
            if (!inBox) {
                outsideChanged += !sameColour(before.at(x, y), after.at(x, y));
            } else if (sameColour(overBlack.at(x, y), overWhite.at(x, y))) {
                opaqueDiffering += !sameColour(after.at(x, y), overBlack.at(x, y));
            }
        }
    }
    EXPECT_EQ(outsideChanged, 0) << "outside the box (" << left << ", " << top << ") - (" << right << ", "
                                 << bottom << ")";
    EXPECT_EQ(opaqueDiffering, 0) << "of " << opaque << " opaque pixels";
    std::lock_guard lock(zorvek::testing::renderer_messages_mutex);
    for (const std::string& message : zorvek::testing::renderer_messages) {
        ADD_FAILURE() << "Validation: " << message;
    }
}

} // namespace
