// The UI drawn by its hooks as the renderer calls them, on lavapipe under the validation layers: a
// code-built context over the game image in both sample modes, and images registered, released and
// registered again under one path.
#include "support/ui_hooks_gpu.hpp"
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
