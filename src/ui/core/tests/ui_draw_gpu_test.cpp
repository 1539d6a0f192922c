// The UI drawn by its hooks as the renderer calls them, on lavapipe under the validation layers: a
// code-built context over the game image in both sample modes, the panel of widgets drawn both
// ways, and images registered, released and registered again under one path.
#include "support/ui_hooks_gpu.hpp"
#include "support/widget_panel.hpp"
#include "zorvek/ui/core/render_interface.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;
using UiHooksOnLavapipe = UiHooksGpuTest;

TEST_F(UiHooksOnLavapipe, AShownContextIsDrawnOverTheGameImageInBothSampleModes) {
    for (uint32_t samples : {1u, 4u}) {
        startUi(samples);
        showBox("div", 8, 4, 20, 10, [](Element& box) { box.set_background_color({0, 200, 100, 255}); });
        const ReferenceImage drawn = frame();
        const ReferenceImage game = gameImage();
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 128; ++x) {
                const bool inside = x >= 8 && x < 28 && y >= 4 && y < 14;
                const Rgba expected = inside ? Rgba{0, 200, 100, 255} : game.at(x, y);
                ASSERT_EQ(drawn.at(x, y), expected) << x << ", " << y << " with " << samples << " samples";
            }
        }
        stopUi();
    }
}

// At dp ratio 1 (a 1920 x 1080 frame). The multisampled frame smooths the edges the single-sampled
// one draws hard, along the curves of the toggle, the radio and the buttons' corners; everything
// else, text included, agrees within 1, and nothing is drawn beyond the panel.
TEST_F(UiHooksOnLavapipe, ThePanelOfWidgetsLooksTheSameSingleSampledAndMultisampled) {
    makeTarget(1920, 1080);
    ReferenceImage frames[2];
    const uint32_t sample_counts[] = {1, 4};
    for (int i = 0; i < 2; ++i) {
        startUi(sample_counts[i]);
        ContextId id = create_context();
        id.open();
        id.get_root_element()->set_flex_direction(1);
        id.get_root_element()->set_align_items(0);
        build_widget_panel(id, id.get_root_element());
        id.close();
        show_context(id);
        frame();
        frames[i] = frame(); // texts set in the first
        stopUi();
    }
    const ReferenceImage game = gameImage();
    size_t drawn = 0, differing = 0, beyond_the_panel = 0;
    for (uint32_t y = 0; y < 1080; ++y) {
        for (uint32_t x = 0; x < 1920; ++x) {
            drawn += frames[0].at(x, y) != game.at(x, y);
            beyond_the_panel +=
                x >= 600 && (frames[0].at(x, y) != game.at(x, y) || frames[1].at(x, y) != game.at(x, y));
            int largest = 0;
            for (int channel = 0; channel < 4; ++channel)
                largest =
                    std::max(largest, std::abs(frames[0].at(x, y)[channel] - frames[1].at(x, y)[channel]));
            differing += largest > 1;
        }
    }
    EXPECT_GT(drawn, 20000u);
    EXPECT_EQ(beyond_the_panel, 0u);
    EXPECT_LT(differing, 1500u) << "of " << drawn << " drawn pixels";
}

TEST_F(UiHooksOnLavapipe, AnImageReleasedByPathShowsTheImageQueuedUnderItNext) {
    startUi(1);
    const auto solid = [](Rgba colour) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 4; ++i)
            pixels.insert(pixels.end(), colour.begin(), colour.end());
        return pixels;
    };
    queue_image_from_bytes_rgba32("?/mod_api/1", solid({255, 0, 0, 255}), 2, 2);
    showBox("img", 0, 0, 8, 8, [](Element& image) { image.set_src("?/mod_api/1"); });
    EXPECT_EQ(frame().at(4, 4), (Rgba{255, 0, 0, 255}));

    // A mod that makes its texture again: the old image is released, the new one queued.
    EXPECT_TRUE(release_image("?/mod_api/1"));
    queue_image_from_bytes_rgba32("?/mod_api/1", solid({0, 0, 255, 255}), 2, 2);
    EXPECT_EQ(frame().at(4, 4), (Rgba{0, 0, 255, 255}));
    // Released with nothing queued: the placeholder draws nothing.
    EXPECT_TRUE(release_image("?/mod_api/1"));
    EXPECT_EQ(frame().at(4, 4), gameImage().at(4, 4));
}

TEST_F(UiHooksOnLavapipe, WithoutAUiImagesAreDroppedAndNothingIsReleased) {
    queue_image_from_bytes_rgba32("?/mod_api/2", std::vector<uint8_t>(4, 255), 1, 1);
    EXPECT_FALSE(release_image("?/mod_api/2"));
    startUi(1);
    showBox("img", 0, 0, 8, 8, [](Element& image) { image.set_src("?/mod_api/2"); });
    EXPECT_EQ(frame().at(4, 4), gameImage().at(4, 4));
}

} // namespace
