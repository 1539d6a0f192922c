// Render targets on lavapipe under the validation layers: the colour/depth conversions at the
// console's edge depth values, clears over a covered rectangle, resolves of four-sample targets and
// the box-filtered downsample against a mean computed here.
#include "lumarc/frame/render_target.hpp"
#include "worker_gpu_fixture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using quarn::RenderFormat;
using RGBA = std::array<uint8_t, 4>;

RGBA pixelAt(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y) {
    const size_t offset = (size_t{y} * width + x) * 4;
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

class RenderTargetGpuTest : public testing::WorkerGpuTest {};

TEST_F(RenderTargetGpuTest, DepthBecomesTheConsoleDepthWordAsAColourAndComesBack) {
    makeLibrary(1);
    struct Case {
        float depth;
        RGBA color;
        float depthBack;
    };
    // A depth comes back as its word's 18-bit depth over 262143, the scale it went in by, so that a
    // second trip to colour gives the same word.
    const Case cases[] = {
        {1.0f, {255, 255, 247, 0}, 1.0f},
        {0.5f, {33, 0, 0, 0}, 131072.0f / 262143.0f},
        {0.0f, {0, 0, 0, 0}, 0.0f},
    };
    constexpr uint32_t size = 8;
    // The copy covers columns 2-5 and rows 1-5; the rest keeps the clear values.
    constexpr uint32_t left = 2, top = 1, copyWidth = 4, copyHeight = 5;
    for (const Case& c : cases) {
        RenderTarget depth(0x100, RenderTargetKind::Depth, multisampling, false);
        RenderTarget color(0x100, RenderTargetKind::Color, multisampling, false);
        RenderTarget depthBack(0x200, RenderTargetKind::Depth, multisampling, false);
        RenderTarget colorBack(0x200, RenderTargetKind::Color, multisampling, false);
        for (RenderTarget* target : {&depth, &color, &depthBack, &colorBack}) {
            ASSERT_TRUE(target->resize(worker.get(), size, size));
        }
        depth.clearDepth(worker.get());
        worker->commandList->clearDepth(true, false, c.depth);
        color.clearColor(worker.get());
        depthBack.clearDepth(worker.get());
        colorBack.clearColor(worker.get());
        color.copyFromTarget(worker.get(), &depth, left, top, copyWidth, copyHeight, library.get());
        depthBack.copyFromTarget(worker.get(), &color, left, top, copyWidth, copyHeight, library.get());
        colorBack.copyFromTarget(worker.get(), &depthBack, left, top, copyWidth, copyHeight, library.get());
        EXPECT_TRUE(color.needsResolve);
        const std::vector<uint8_t> colors =
            readTexture(color.texture.get(), RenderFormat::R8G8B8A8_UNORM, size, size);
        const std::vector<float> depths = readDepth(depthBack.texture.get(), size, size);
        const std::vector<uint8_t> colorsBack =
            readTexture(colorBack.texture.get(), RenderFormat::R8G8B8A8_UNORM, size, size);
        for (uint32_t y = 0; y < size; y++) {
            for (uint32_t x = 0; x < size; x++) {
                const bool covered = x >= left && x < left + copyWidth && y >= top && y < top + copyHeight;
                const RGBA expectedColor = covered ? c.color : RGBA{0, 0, 0, 255};
                EXPECT_EQ(pixelAt(colors, size, x, y), expectedColor) << c.depth << " at " << x << "," << y;
                EXPECT_EQ(pixelAt(colorsBack, size, x, y), expectedColor)
                    << c.depth << " back at " << x << "," << y;
                // The GPU's division may be a few units in the last place off.
                EXPECT_FLOAT_EQ(depths[y * size + x], covered ? c.depthBack : 1.0f)
                    << c.depth << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(RenderTargetGpuTest, ACopyBetweenTargetsOfOneKindRecordsNothing) {
    makeLibrary(1);
    RenderTarget first(0x100, RenderTargetKind::Color, multisampling, false);
    RenderTarget second(0x200, RenderTargetKind::Color, multisampling, false);
    first.resize(worker.get(), 4, 4);
    second.resize(worker.get(), 4, 4);
    second.copyFromTarget(worker.get(), &first, 0, 0, 4, 4, library.get());
    EXPECT_FALSE(second.needsResolve);
    EXPECT_EQ(second.framebuffer, nullptr);
}

TEST_F(RenderTargetGpuTest, ResizeGrowsToTheLargerOfEachSideAndNeverShrinks) {
    makeLibrary(1);
    RenderTarget target(0x100000, RenderTargetKind::Color, multisampling, false);
    EXPECT_TRUE(target.isEmpty());
    ASSERT_TRUE(target.resize(worker.get(), 64, 32));
    const quarn::RenderTexture* first = target.texture.get();
    EXPECT_FALSE(target.resize(worker.get(), 64, 32));
    EXPECT_FALSE(target.resize(worker.get(), 10, 10));
    EXPECT_EQ(target.texture.get(), first);
    EXPECT_TRUE(target.resize(worker.get(), 16, 48));
    EXPECT_EQ(target.width, 64u);
    EXPECT_EQ(target.height, 48u);
    // Without multisampling there is no resolved copy: readers take the texture, and a resolve has
    // nothing to write, so the target still needs one.
    target.clearColor(worker.get());
    target.resolveTarget(worker.get(), library.get());
    EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
    EXPECT_TRUE(target.needsResolve);
    flush();
}

// A four-sample target cleared in two halves resolves, by shader and by the device, to those colours.
TEST_F(RenderTargetGpuTest, FourSampleTargetsResolveIntoTheirCopyAndIntoAnotherTarget) {
    for (bool hardwareResolve : {false, true}) {
        makeLibrary(4, hardwareResolve);
        constexpr uint32_t width = 16, height = 8;
        RenderTarget target(0x100, RenderTargetKind::Color, multisampling, false);
        ASSERT_TRUE(target.resize(worker.get(), width, height));
        ASSERT_NE(target.resolvedTexture, nullptr);
        target.clearColor(worker.get());
        const quarn::RenderRect right = {width / 2, 0, width, height};
        worker->commandList->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f}, &right, 1);
        target.resolutionScale[0] = 3.0f;
        target.downsampleMultiplier = 2;
        target.resolveTarget(worker.get(), library.get());
        EXPECT_FALSE(target.needsResolve);
        RenderTarget single(0x100, RenderTargetKind::Color, {}, false);
        ASSERT_TRUE(single.resize(worker.get(), width, height));
        single.resolveFromTarget(worker.get(), &target, library.get());
        EXPECT_EQ(single.resolutionScale[0], 3.0f);
        EXPECT_EQ(single.downsampleMultiplier, 2u);
        for (quarn::RenderTexture* texture : {target.resolvedTexture.get(), single.texture.get()}) {
            const std::vector<uint8_t> pixels =
                readTexture(texture, RenderFormat::R8G8B8A8_UNORM, width, height);
            for (uint32_t y = 0; y < height; y++) {
                for (uint32_t x = 0; x < width; x++) {
                    const RGBA expected = x < width / 2 ? RGBA{0, 0, 0, 255} : RGBA{0, 0, 255, 255};
                    ASSERT_EQ(pixelAt(pixels, width, x, y), expected)
                        << hardwareResolve << " " << x << "," << y;
                }
            }
        }
        flush();
    }
}

// With four samples a conversion keeps the nearest depth of a pixel's samples. The copy's draw is
// repeated over a viewport starting half a pixel into column 2, so that column holds the new depth in
// its two right-hand samples (standard positions 1 and 3) and the old one in samples 0 and 2.
TEST_F(RenderTargetGpuTest, FourSampleConversionsKeepTheNearestSampleDepth) {
    makeLibrary(4);
    constexpr uint32_t width = 8, height = 4;
    // 1.0 reads (255, 255, 247, 0), and reads so again after a trip through a depth-from-colour copy.
    constexpr RGBA halfColor = {33, 0, 0, 0};
    const auto redrawFromHalfPixel = [&](float x) {
        quarn::RenderCommandList* list = worker->commandList.get();
        const quarn::RenderViewport viewport = {
            x, 0.0f, static_cast<float>(width) - x, static_cast<float>(height), 0.0f, 1.0f};
        const quarn::RenderRect scissor = {static_cast<int32_t>(x), 0, width, height};
        list->setViewports(&viewport);
        list->setScissors(&scissor);
        list->drawInstanced(3, 1, 0, 0);
    };
    for (bool depthFirst : {true, false}) {
        RenderTarget depth(0x100, RenderTargetKind::Depth, multisampling, false);
        RenderTarget color(0x100, RenderTargetKind::Color, multisampling, false);
        RenderTarget output(0x200, RenderTargetKind::Color, multisampling, false);
        RenderTarget depthOut(0x200, RenderTargetKind::Depth, multisampling, false);
        for (RenderTarget* target : {&depth, &color, &output, &depthOut}) {
            ASSERT_TRUE(target->resize(worker.get(), width, height));
        }
        depth.clearDepth(worker.get());
        if (depthFirst) {
            // Depth samples: 1.0, with 0.5 from column 2.5 on; converted straight into the output.
            color.clearColor(worker.get());
            worker->commandList->clearColor(0, {33.0f / 255.0f, 0.0f, 0.0f, 0.0f});
            depth.copyFromTarget(worker.get(), &color, width - 1, 0, 1, 1, library.get());
            redrawFromHalfPixel(2.5f);
            output.copyFromTarget(worker.get(), &depth, 0, 0, width, height, library.get());
        } else {
            // Colour samples: the colour of 1.0, with that of 0.5 from column 2.5 on; converted to
            // depth and back to colour for reading.
            color.copyFromTarget(worker.get(), &depth, 0, 0, width, height, library.get());
            depth.clearDepth(worker.get());
            worker->commandList->clearDepth(true, false, 0.5f);
            color.copyFromTarget(worker.get(), &depth, width - 1, 0, 1, 1, library.get());
            redrawFromHalfPixel(2.5f);
            depthOut.clearDepth(worker.get());
            depthOut.copyFromTarget(worker.get(), &color, 0, 0, width, height, library.get());
            output.copyFromTarget(worker.get(), &depthOut, 0, 0, width, height, library.get());
        }
        constexpr RGBA farColor = {255, 255, 247, 0};
        output.resolveTarget(worker.get(), library.get());
        const std::vector<uint8_t> pixels =
            readTexture(output.resolvedTexture.get(), RenderFormat::R8G8B8A8_UNORM, width, height);
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                EXPECT_EQ(pixelAt(pixels, width, x, y), x < 2 ? farColor : halfColor)
                    << (depthFirst ? "colour from depth" : "depth from colour") << " at " << x << "," << y;
            }
        }
    }
}

// Each output texel is the mean of an m x m block shifted by the misalignment and clamped to the image.
TEST_F(RenderTargetGpuTest, DownsampleIsTheBoxMeanOfTheShiftedClampedBlock) {
    makeLibrary(1);
    constexpr uint32_t width = 20, height = 12;
    std::vector<uint8_t> pattern(width * height * 4);
    for (uint32_t i = 0; i < width * height; i++) {
        pattern[i * 4 + 0] = static_cast<uint8_t>(i * 37 % 256);
        pattern[i * 4 + 1] = static_cast<uint8_t>(i * 11 % 256);
        pattern[i * 4 + 2] = static_cast<uint8_t>(255 - i % 256);
        pattern[i * 4 + 3] = 255;
    }
    struct Case {
        uint32_t multiplier;
        int32_t misalignment;
    };
    RenderTarget target(0x100, RenderTargetKind::Color, multisampling, false);
    ASSERT_TRUE(target.resize(worker.get(), width, height));
    writeTexture(target.texture.get(), RenderFormat::R8G8B8A8_UNORM, width, height, pattern);
    for (const Case c : {Case{3, 1}, Case{4, 0}, Case{32, 0}}) {
        target.downsampleMultiplier = c.multiplier;
        target.downsampleMisalignment = c.misalignment;
        target.downsample(worker.get(), library.get());
        EXPECT_EQ(target.downsampledMultiplier, c.multiplier);
        const uint32_t outWidth = std::max(1u, width / c.multiplier);
        const uint32_t outHeight = std::max(1u, height / c.multiplier);
        const std::vector<uint8_t> output =
            readTexture(target.downsampledTexture.get(), RenderFormat::R8G8B8A8_UNORM, outWidth, outHeight);
        const int32_t m = static_cast<int32_t>(c.multiplier);
        for (uint32_t y = 0; y < outHeight; y++) {
            for (uint32_t x = 0; x < outWidth; x++) {
                for (uint32_t channel = 0; channel < 4; channel++) {
                    double sum = 0.0;
                    for (int32_t j = 0; j < m; j++) {
                        for (int32_t i = 0; i < m; i++) {
                            const int32_t sx = std::clamp<int32_t>(x * m + i + c.misalignment, 0, width - 1);
                            const int32_t sy = std::clamp<int32_t>(y * m + j, 0, height - 1);
                            sum += pattern[(sy * width + sx) * 4 + channel];
                        }
                    }
                    const double mean = sum / (m * m);
                    EXPECT_NEAR(output[(y * outWidth + x) * 4 + channel], mean, 1.0)
                        << "m " << m << " at " << x << "," << y << " channel " << channel;
                }
            }
        }
    }
}

} // namespace
} // namespace Lumarc
