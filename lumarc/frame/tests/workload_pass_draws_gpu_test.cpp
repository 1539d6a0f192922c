// The draws of a committed workload through the workload pass on lavapipe under validation: its draw
// data goes into the ring slot's buffers, the vertex pass runs, and the framebuffer renderer draws the
// pair's fill, triangles and a rectangle textured from the texture cache with the ubershader into
// the pair's colour target.
#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"
#include "lumarc/shared_resources.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "pair_workload.hpp"
#include "worker_gpu_fixture.hpp"

#include <array>
#include <gtest/gtest.h>
#include <optional>

namespace Lumarc {
namespace {

using namespace testing::draws;

// Every draw takes the ubershader; the draws that asked for a specialised shader first are counted.
class UberPipelines final : public RenderPipelineChooser {
public:
    explicit UberPipelines(const RasterShaderUber& ubershader) : ubershader(ubershader) {}
    const quarn::RenderPipeline* specialized(const ShaderDescription&) override {
        specializedAsked++;
        return nullptr;
    }
    const quarn::RenderPipeline* uber(bool depthTest, bool depthWrite, bool coverageWrap) override {
        return ubershader.getPipeline(depthTest, depthWrite, coverageWrap);
    }
    uint32_t specializedAsked = 0;

private:
    const RasterShaderUber& ubershader;
};

using RGB = std::array<int, 3>;
constexpr RGB Green = {0, 255, 0}, Blue = {0, 0, 255}, Black = {0, 0, 0}, TriangleColor = {200, 40, 10};
constexpr uint32_t FirstAddress = 0x10000, SecondAddress = 0x20000;

DrawCall fillWith(uint32_t color) {
    DrawCall fill = drawWith({0, 0, 0, FillMode, 0});
    fill.rect = Whole;
    fill.fillColor = color;
    return fill;
}

// Two pairs: the first fills green (draw call 0), then draws a triangle over (5, 8) (draw call 1);
// the second clears its colour first, then fills blue (draw call 2).
PairWorkload twoPairs() {
    PairWorkload scene(FirstAddress, 0);
    scene.add(ProjectionKind::Rectangle, fillWith(0x07C1));
    scene.addTriangle({{{2, 3}, {2, 27}, {14, 3}}}, {{{200, 40, 10}, {0, 0, 255}, {0, 0, 255}}});
    DrawCall flat = drawWith(ShadeOnly);
    flat.triangleCount = 1;
    scene.add(ProjectionKind::Perspective, flat);
    Workload& workload = scene.workload;
    workload.addFramebufferPair(SecondAddress, 0, 2, Side, 0);
    FramebufferPair& second = workload.fbPairs[1];
    second.scissorRect = Whole;
    second.drawColorRect = Whole;
    second.clearColorFirst = 1;
    scene.add(ProjectionKind::Rectangle, fillWith(0x003F), 1);
    return scene;
}

class WorkloadPassDrawsGpuTest : public testing::WorkerGpuTest {
protected:
    void SetUp() override {
        WorkerGpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        makeLibrary(1);
        // The pass records and submits its own list.
        worker->commandList->end();
        testing::drawOneToOne(shared, Side, Side);
        ubershader = std::make_unique<RasterShaderUber>(device.get(), quarn::RenderShaderFormat::SPIRV,
                                                        multisampling, library.get(), 4);
        ASSERT_TRUE(ubershader->complete());
        pipelines = std::make_unique<UberPipelines>(*ubershader);
        copyWorker =
            std::make_unique<RenderWorker>(device.get(), "Texture Copy", quarn::RenderCommandListType::COPY);
        textureCache = std::make_unique<TextureCache>(worker.get(), copyWorker.get(), 0, library.get());
        WorkloadPass::Setup passSetup{device.get(), &queue, &shared, worker.get(), pipelines.get()};
        passSetup.library = library.get();
        passSetup.ubershader = ubershader.get();
        passSetup.textureCache = textureCache.get();
        pass = std::make_unique<WorkloadPass>(passSetup);
    }
    void TearDown() override {
        pass.reset();
        queue.releaseBuffers();
        shared.renderTargetManager.destroyAll();
        shared.framebufferManager.framebuffers.clear();
        textureCache.reset();
        copyWorker.reset();
        pipelines.reset();
        ubershader.reset();
        worker->commandList->begin();
        WorkerGpuTest::TearDown();
    }

    RGB colorAt(uint32_t address, uint32_t x, uint32_t y) {
        RenderTarget* target =
            shared.renderTargetManager.get(RenderTargetKey(address, Side, 2, RenderTargetKind::Color));
        worker->commandList->begin();
        const std::vector<uint8_t> bytes = readTexture(
            target->texture.get(), quarn::RenderFormat::R8G8B8A8_UNORM, target->width, target->height);
        worker->commandList->end();
        const size_t offset = (size_t{y} * target->width + x) * 4;
        return {bytes[offset], bytes[offset + 1], bytes[offset + 2]};
    }

    SharedResources shared;
    WorkloadQueue queue;
    std::unique_ptr<RasterShaderUber> ubershader;
    std::unique_ptr<UberPipelines> pipelines;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<WorkloadPass> pass;
};

TEST_F(WorkloadPassDrawsGpuTest, ACommittedWorkloadsFillAndTrianglesReachThePairsColourTarget) {
    constexpr uint32_t address = 0x10000;
    PairWorkload scene(address, 0);
    DrawCall fill = drawWith({0, 0, 0, FillMode, 0});
    fill.rect = Whole;
    fill.fillColor = 0x07C1; // green, opaque
    scene.add(ProjectionKind::Rectangle, fill);
    scene.addTriangle({{{2, 3}, {2, 27}, {14, 3}}}, {{{200, 40, 10}, {0, 0, 255}, {0, 0, 255}}});
    DrawCall flat = drawWith(ShadeOnly);
    flat.triangleCount = 1;
    scene.add(ProjectionKind::Perspective, flat);
    RenderParams smooth = ShadeOnly;
    smooth.flags = RenderFlag::SmoothShading;
    scene.addTriangle({{{17, 1}, {17, 30}, {31, 15}}}, {{{255, 0, 0}, {255, 0, 0}, {255, 0, 0}}});
    DrawCall shaded = drawWith(smooth);
    shaded.triangleCount = 1;
    shaded.faceIndicesStart = 3;
    scene.add(ProjectionKind::Perspective, shaded);

    // A 4 x 4 texture of one colour in the cache, drawn on pixels [24, 28) x [4, 8).
    constexpr uint64_t hash = 0x5EED;
    std::vector<uint8_t> coloured(4 * 4 * 4, 0);
    for (size_t i = 0; i < coloured.size(); i += 4) {
        coloured[i] = 30, coloured[i + 1] = 60, coloured[i + 2] = 90, coloured[i + 3] = 255;
    }
    std::unique_ptr<quarn::RenderBuffer> texelUpload;
    auto texture = std::make_unique<Texture>();
    worker->commandList->begin();
    ASSERT_TRUE(
        texture->setRGBA32(device.get(), worker->commandList.get(), coloured.data(), 4, 4, 16, texelUpload));
    const quarn::RenderTextureBarrier toRead = {texture->texture.get(),
                                                quarn::RenderTextureLayout::SHADER_READ};
    worker->commandList->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    flush();
    worker->commandList->end();
    {
        std::lock_guard lock(textureCache->textureMapMutex);
        textureCache->textureMap.add(hash, 1, std::move(texture));
    }
    scene.addTexturedRectangle({24 * 4, 4 * 4, 28 * 4, 8 * 4}, 4, hash);
    DrawData& data = scene.workload.drawData;

    // Twice: the second workload draws the same again from the slot's buffers.
    for (int frame = 0; frame < 2; frame++) {
        pass->processWorkload(0, scene.workload);
        EXPECT_EQ(colorAt(address, 5, 8), (std::array<int, 3>{200, 40, 10})) << "frame " << frame;
        EXPECT_EQ(colorAt(address, 20, 15), (std::array<int, 3>{255, 0, 0})) << "frame " << frame;
        EXPECT_EQ(colorAt(address, 30, 30), (std::array<int, 3>{0, 255, 0})) << "frame " << frame;
        EXPECT_EQ(colorAt(address, 25, 6), (std::array<int, 3>{30, 60, 90})) << "frame " << frame;
        EXPECT_EQ(data.gpuTiles[0].textureIndex, 0u);
        EXPECT_EQ(data.gpuTiles[0].textureDimensions[0], 4.0f);
    }
    // Each display frame logged its recording time and its GPU time between its first and last
    // command.
    for (const ProfilingTimer* timer : {&pass->passTime, &pass->gpuTime}) {
        EXPECT_EQ(timer->nextIndex(), 2u);
        EXPECT_GT(timer->sample(0), 0.0);
        EXPECT_GT(timer->sample(1), 0.0);
    }
}

// The inspector's view: the pairs after the viewed one are not drawn at all, nor the draw calls
// after the viewed one, counted over the workload; views past the workload's end draw all of it.
TEST_F(WorkloadPassDrawsGpuTest, TheInspectorsViewLimitsThePairsAndTheDrawCallsDrawn) {
    PairWorkload scene = twoPairs();
    struct Case {
        int32_t viewFramebuffer;
        int32_t viewDrawCall;
        RGB underTheTriangle;
        std::optional<RGB> second; // none: the second pair's image was never made
    };
    // The cases that leave the second pair out come first, while its image does not exist yet.
    const Case cases[] = {
        {0, -1, TriangleColor, std::nullopt}, {0, 0, Green, std::nullopt},  {-1, 0, Green, Black},
        {-1, 1, TriangleColor, Black},        {-1, 2, TriangleColor, Blue}, {-1, -1, TriangleColor, Blue},
        {7, INT32_MAX, TriangleColor, Blue},  {1, 1, TriangleColor, Black},
    };
    for (const Case& c : cases) {
        scene.workload.debuggerView.viewFramebuffer = c.viewFramebuffer;
        scene.workload.debuggerView.viewDrawCall = c.viewDrawCall;
        pass->processWorkload(0, scene.workload);
        const std::string view = std::to_string(c.viewFramebuffer) + ", " + std::to_string(c.viewDrawCall);
        EXPECT_EQ(colorAt(FirstAddress, 5, 8), c.underTheTriangle) << view;
        EXPECT_EQ(colorAt(FirstAddress, 30, 30), Green) << view;
        if (c.second.has_value()) {
            EXPECT_EQ(colorAt(SecondAddress, 16, 16), *c.second) << view;
        } else {
            EXPECT_EQ(shared.framebufferManager.find(SecondAddress), nullptr) << view;
        }
    }
}

// "Ubershaders Only" (the developer key F2 flips it): no draw asks for its specialised shader, and
// the ubershader draws the same.
TEST_F(WorkloadPassDrawsGpuTest, UbershadersOnlyAsksForNoSpecialisedShader) {
    PairWorkload scene = twoPairs();
    for (const uint8_t only : {1, 0}) {
        queue.ubershadersOnly = only;
        pipelines->specializedAsked = 0;
        pass->processWorkload(0, scene.workload);
        EXPECT_EQ(pipelines->specializedAsked == 0, only == 1) << int(only);
        EXPECT_EQ(colorAt(FirstAddress, 5, 8), TriangleColor) << int(only);
    }
}

// A change of the sample count: every target and cached framebuffer made for the old count is gone,
// and the next workload makes them again and draws with the pipelines it was given.
TEST_F(WorkloadPassDrawsGpuTest, AMultisamplingChangeDropsTheTargetsAndDrawsWithTheNewPipelines) {
    PairWorkload scene = twoPairs();
    pass->processWorkload(0, scene.workload);
    ASSERT_GT(pass->framebufferCache().size(), 0u);
    UberPipelines replacement(*ubershader);
    pass->updateMultisampling(&replacement, ubershader.get());
    EXPECT_TRUE(shared.renderTargetManager.targets.empty());
    EXPECT_EQ(pass->framebufferCache().size(), 0u);
    pipelines->specializedAsked = 0;
    pass->processWorkload(0, scene.workload);
    EXPECT_EQ(pipelines->specializedAsked, 0u);
    EXPECT_GT(replacement.specializedAsked, 0u);
    EXPECT_EQ(colorAt(FirstAddress, 5, 8), TriangleColor);
    EXPECT_EQ(colorAt(SecondAddress, 16, 16), Blue);
}

} // namespace
} // namespace Lumarc
