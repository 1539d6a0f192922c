// The framebuffer renderer on lavapipe under validation. What a pass records is checked on a
// recording command list (barrier batches, depth attachment switches, scissors, push constants,
// clears, post-blend noise, vertex depth tests); the texture slots on a texture cache; and a small
// workload of flat and shaded triangles and a textured rectangle is drawn and read back against a CPU
// reference of where each primitive covers pixel centres and what colour it gives them.
#include "lumarc/frame/framebuffer_renderer.hpp"
#include "lumarc/frame/render_target_manager.hpp"
#include "lumarc/frame/rsp_processor.hpp"
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "pair_workload.hpp"
#include "recording_command_list.hpp"
#include "worker_gpu_fixture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace Lumarc {
namespace {

using quarn::RenderTextureLayout;
using namespace testing::draws;
using testing::RecordedCall;
using testing::RecordingCommandList;

// A pipeline object that is only compared, never bound on a device.
struct FakePipeline final : quarn::RenderPipeline {
    void setName(const std::string&) const override {}
    quarn::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

// Every draw gets a pipeline of its own, by its other-mode low word.
class FakePipelines final : public RenderPipelineChooser {
public:
    // The map creates an entry the first time a low word is asked for and keeps its address on
    // later inserts, so a returned pointer can be compared after the pass with &fakes[word]. Two
    // descriptions that share the low word get the same pointer, whatever else differs in them.
    const quarn::RenderPipeline* specialized(const ShaderDescription& description) override {
        return &fakes[description.otherModeL];
    }
    const quarn::RenderPipeline* uber(bool, bool, bool) override { return nullptr; }
    std::map<uint32_t, FakePipeline> fakes;
};

// Real pipelines: each description's specialised shader, built on first use.
class SpecialisedPipelines final : public RenderPipelineChooser {
public:
    // Parses each raster module once up front, so the shaders built later share one parsed set
    // instead of parsing again per description.
    SpecialisedPipelines(quarn::RenderDevice* device, const quarn::RenderPipelineLayout* layout)
        : device(device), layout(layout) {
        for (uint32_t module = 0; module < uint32_t(RasterModule::Count); ++module) {
            const auto [words, size] = rasterModuleWords(RasterModule(module));
            // The loop runs on after a failed module; a single failure leaves parsed false, and
            // tests that draw assert it before they record anything.
            parsed &= modules[module].parse(words, size);
        }
    }
    // Looks the description up by its hash and builds the shader on a miss. The hash is the whole
    // key, so descriptions with equal hashes share one shader.
    const quarn::RenderPipeline* specialized(const ShaderDescription& description) override {
        // operator[] inserts a null pointer for an unknown hash, and the reference lets the branch
        // below fill that same map entry in place.
        std::unique_ptr<RasterShader>& shader = shaders[description.hash()];
        if (shader == nullptr) {
            shader =
                std::make_unique<RasterShader>(device, description, layout, quarn::RenderShaderFormat::SPIRV,
                                               quarn::RenderMultisampling{}, &modules);
        }
        // The pipeline stays owned by the shader in the map, so this object has to outlive the GPU
        // work recorded with it.
        return shader->pipeline.get();
    }
    const quarn::RenderPipeline* uber(bool, bool, bool) override { return nullptr; }

    bool parsed = true;

private:
    quarn::RenderDevice* device;
    const quarn::RenderPipelineLayout* layout;
    // Declared before shaders because each shader is built with a pointer to it: members are
    // destroyed in reverse order, so the shaders go first.
    RasterModules modules;
    std::map<uint64_t, std::unique_ptr<RasterShader>> shaders;
};

// Holds one colour and one depth target of Side x Side pixels, the framebuffers over them and one
// renderer. A test fills a workload, calls preparePass, records with recordRenderPasses and then
// ends the frame, either through finishFrame or by its two calls with a read-back in between.
// Tests that check commands call record() first; tests that check pixels keep the real list and
// replace layout with a real one.
class FramebufferRendererGpuTest : public testing::WorkerGpuTest {
protected:
    void SetUp() override {
        WorkerGpuTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the code below would go on with a device or worker that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        makeLibrary(1);
        color = std::make_unique<RenderTarget>(0x1000, RenderTargetKind::Color, multisampling, false);
        depth = std::make_unique<RenderTarget>(0x8000, RenderTargetKind::Depth, multisampling, false);
        color->resize(worker.get(), Side, Side);
        depth->setupDepth(worker.get(), Side, Side);
        cache = std::make_unique<RenderFramebufferCache>(device.get());
        // The entry belongs to the cache and holds two framebuffers over the same targets, one of
        // them with read-only depth. It is not released here, and it must not be used once the
        // cache is gone.
        entry = cache->getFramebuffer(RenderFramebufferDescription{}, color.get(), depth.get());
        ASSERT_NE(entry, nullptr);
        renderer = std::make_unique<FramebufferRenderer>(worker.get(), library.get());
        drawUploader = std::make_unique<BufferUploader>(device.get());
        tileUploader = std::make_unique<BufferUploader>(device.get());
        // Done while the worker still has its real command list, so nothing from the setup is left
        // on it when a test swaps in the recording one.
        flush();
    }
    // Releases the objects in dependency order: the renderer before the uploaders and buffers it
    // was given, the framebuffers before their targets, and the texture cache before the copy
    // worker it was built on. The base goes last because the device and worker are its own.
    void TearDown() override {
        if (recorder != nullptr) {
            // After record() the real list sits in recorder, so this swap gives it back to the
            // worker before the base tears the worker down.
            std::swap(worker->commandList, recorder);
        }
        renderer.reset();
        drawUploader.reset();
        tileUploader.reset();
        // The buffers are a plain member, so without this assignment their GPU memory would live
        // until the fixture's destructor, which runs after the base has torn down.
        buffers = WorkloadBuffers{};
        cache.reset();
        color.reset();
        depth.reset();
        textureCache.reset();
        copyWorker.reset();
        WorkerGpuTest::TearDown();
    }

    // From here on the worker records into a recording list.
    RecordingCommandList& record() {
        recorder = std::make_unique<RecordingCommandList>();
        // The swap leaves the worker's real list in recorder, where TearDown finds it. Call this
        // at most once per test: a second call would assign over recorder and destroy the real
        // list.
        std::swap(worker->commandList, recorder);
        return static_cast<RecordingCommandList&>(*worker->commandList);
    }
    // Optional: while textureCache is null, preparePass leaves out both texture steps. Call it
    // before the first preparePass that should see textures.
    void makeTextureCache() {
        copyWorker =
            std::make_unique<RenderWorker>(device.get(), "Texture Copy", quarn::RenderCommandListType::COPY);
        textureCache = std::make_unique<TextureCache>(worker.get(), copyWorker.get(), 0, library.get());
    }

    // The pair's commands for the renderer's workload steps before recording.
    FramebufferPairArgs pairArgs(const Workload& workload, RenderPipelineChooser& pipelines) {
        // The arguments hold addresses, not copies: the workload, the pipelines and the layout
        // have to live until the pass is recorded. The layout is read here, so a test that draws
        // for real must set it before calling preparePass.
        FramebufferPairArgs args;
        args.worker = worker.get();
        args.framebuffer = entry;
        args.buffers = &buffers;
        args.pipelineLayout = layout;
        args.postBlendNoise = {&noise[0], &noise[1], &noise[2]};
        FramebufferCommandArgs& commands = args.commands;
        commands.workload = &workload;
        commands.framebufferWidth = Side;
        commands.framebufferHeight = Side;
        commands.targetWidth = Side;
        commands.targetHeight = Side;
        commands.pipelines = &pipelines;
        commands.postBlendNoise = true;
        return args;
    }
    // The workload through every step up to the recorded pass, with the draw data uploaded.
    void preparePass(Workload& workload, RenderPipelineChooser& pipelines, RSPProcessor* rsp = nullptr) {
        // One GPU tile per draw-call tile, at the same index. The size has to be right before
        // updateTileTextures fills the entries and before their count is taken for the upload.
        workload.drawData.gpuTiles.resize(workload.drawData.drawCallTiles.size());
        if (textureCache != nullptr) {
            // Comes before the tile step further down, because a tile copy is placed in a free
            // slot of the cache or in one past its last, which depends on how many slots the cache
            // has now.
            renderer->updateTextureCache(*textureCache);
        }
        // As the front does: the draw data is on its way before the workload pass starts.
        drawUploader->submit(*worker, buffers.drawDataUploads(workload, false));
        buffers.ensureVertexOutputs(device.get(), workload, false);
        renderer->resetFramebuffers(worker.get(), false, 1.0f, multisampling);
        renderer->addFramebufferPair(pairArgs(workload, pipelines));
        if (textureCache != nullptr) {
            renderer->updateTileTextures(workload.drawData.drawCallTiles,
                                         workload.drawData.drawCallTiles.size(), workload.drawData.gpuTiles,
                                         manager, tileCopyTexture, *textureCache, workload.submissionFrame);
        }
        // The tiles have an uploader of their own and go up last: updateTileTextures has just
        // written their slots and scales on the CPU, and an earlier submit could send entries that
        // are not filled yet.
        BufferUpload tiles;
        tiles.data = workload.drawData.gpuTiles.data();
        // The end is counted in elements and the stride in bytes; with no tiles the range is
        // empty.
        tiles.end = workload.drawData.gpuTiles.size();
        tiles.stride = sizeof(GPUTile);
        tiles.bufferFlags = quarn::RenderBufferFlag::STORAGE;
        tiles.bufferPair = &buffers.draw(DrawBufferSlot::GPUTiles);
        tileUploader->submit(*worker, {tiles});
        // Tests that only look at commands pass no processor, so their vertex outputs are
        // allocated but not computed. Tests that read pixels of indexed triangles need one.
        if (rsp != nullptr) {
            rsp->setup(workload, buffers, 0.0f, 1.0f);
        }
        // Follows both submits and ensureVertexOutputs, so the renderer is given the buffers as
        // those steps left them for this workload.
        renderer->updateBuffers(worker.get(), buffers);
        renderer->upload(worker.get(), {tileUploader.get(), drawUploader.get()}, rsp, nullptr, buffers);
    }
    // Waits for the uploaders before moving on, so that the next frame does not start while they
    // still work on this one's data. Tests that read pixels back make the same two calls
    // themselves, with the read-back between them.
    void finishFrame() {
        renderer->waitForUploaders();
        renderer->nextFrame();
    }

    std::unique_ptr<RenderTarget> color;
    std::unique_ptr<RenderTarget> depth;
    std::unique_ptr<RenderFramebufferCache> cache;
    // Borrowed from cache.
    const RenderFramebufferEntry* entry = nullptr;
    std::unique_ptr<FramebufferRenderer> renderer;
    // Holds whichever command list the worker is not using: null at first, then the real list once
    // record() has been called.
    std::unique_ptr<quarn::RenderCommandList> recorder;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> textureCache;
    WorkloadBuffers buffers;
    std::unique_ptr<BufferUploader> drawUploader;
    std::unique_ptr<BufferUploader> tileUploader;
    FramebufferManager manager;
    // By default a tile copy has no texture. The tests with tile copies replace this with a lambda
    // that returns one.
    FramebufferRenderer::TileCopyTexture tileCopyTexture = [](const TileCopy&) { return nullptr; };
    quarn::RenderPipelineLayout fakeLayout;
    // Points at an empty layout that is enough for recorded commands; tests that build real
    // pipelines point it at the layout those pipelines were created with.
    const quarn::RenderPipelineLayout* layout = &fakeLayout;
    FakePipeline noise[3];
};

std::vector<const RecordedCall*> after(const RecordingCommandList& list, size_t first,
                                       const std::string& name) {
    // Collects the calls of that name from index first on, in recording order. With the list's
    // size taken just before recordRenderPasses as first, this separates the pass from the upload
    // calls ahead of it. The results point into list.calls.
    std::vector<const RecordedCall*> found;
    for (size_t i = first; i < list.calls.size(); i++) {
        if (list.calls[i].name == name) {
            found.push_back(&list.calls[i]);
        }
    }
    return found;
}

// Seven draws go through one pass, each chosen to change one piece of state or deliberately none.
// The counts below therefore check what is left out as much as what is recorded.
TEST_F(FramebufferRendererGpuTest, APassSwitchesDepthOnceScissorsOnChangeAndPushesEachDrawsParameters) {
    PairWorkload scene;
    DrawCall fill = drawWith({0, 0, 0, FillMode, 0});
    fill.rect = Whole;
    fill.fillColor = 0xF801F801u;
    scene.add(ProjectionKind::Rectangle, fill); // 0: the whole target
    // Rectangles are in quarter pixels: 8 / 4 = 2 and 40 / 4 = 10, the left and right edges
    // expected of the second clear.
    fill.rect = {8, 8, 40, 40};
    scene.add(ProjectionKind::Rectangle, fill); // 1: part of it
    DrawCall rect = drawWith({0, 0, DecalZ, 0, RenderFlag::ClipSpacePosition});
    // In pixels this runs from 16 / 4 = 4 to 64 / 4 = 16, so it is 12 wide with its centre at 10;
    // the push constant checks further down use both numbers.
    rect.rect = {16, 16, 64, 64};
    rect.triangleCount = 2;
    scene.add(ProjectionKind::Rectangle, rect); // 2: decal: depth becomes read-only
    // The start counts vertices, so this draw begins after the six of the first rectangle. The
    // later draws copy the same object and keep the value.
    rect.rawTriangleStart = 6;
    scene.add(ProjectionKind::Rectangle, rect); // 3: decal again: no switch, same scissor
    // Element 2 is the other-mode low word, the same word FakePipelines uses as its key, so
    // changing it also changes the expected pipeline.
    rect.shaderDescription[2] = ZUpdate;
    rect.scissorRect = {0, 0, 64, 64};
    scene.add(ProjectionKind::Rectangle, rect); // 4: depth update: writable again
    rect.shaderDescription[2] = ColorOnCoverage;
    scene.add(ProjectionKind::Rectangle, rect); // 5: post-blend noise
    // Horizontally 200 / 4 = 50 to 300 / 4 = 75 pixels, wholly to the right of the 32-pixel
    // target.
    rect.scissorRect = {200, 0, 300, 64};
    scene.add(ProjectionKind::Rectangle, rect); // 6: scissor outside the target: not drawn
    // Room for five rectangles of six vertices, with four floats per position and colour and two
    // per texture coordinate. Zeros will do, since nothing is rasterised and only the commands are
    // examined.
    scene.workload.drawData.rectPositions.assign(4 * 6 * 5, 0.0f);
    scene.workload.drawData.rectTexcoords.assign(2 * 6 * 5, 0.0f);
    scene.workload.drawData.rectColors.assign(4 * 6 * 5, 0.0f);

    RecordingCommandList& list = record();
    FakePipelines pipelines;
    preparePass(scene.workload, pipelines);
    // The placeholders reach their sampling layouts once, in one call, after the texture ones got
    // their black texel.
    const std::vector<const RecordedCall*> placeholderBarriers = list.named("barriers");
    ASSERT_GE(placeholderBarriers.size(), 2u);
    // The first batch prepares the two texture placeholders for the two copies that fill them; the
    // second moves those two together with the other two placeholders.
    EXPECT_EQ(placeholderBarriers[0]->textureBarriers.size(), 2u);
    EXPECT_EQ(list.named("copyTextureRegion").size(), 2u);
    EXPECT_EQ(placeholderBarriers[1]->textureBarriers.size(), 4u);
    // What was recorded up to here belongs to the uploads; the pass is judged from this index on.
    const size_t passStart = list.calls.size();
    renderer->recordRenderPasses(worker.get(), 0);
    finishFrame();

    const std::vector<const RecordedCall*> barriers = after(list, passStart, "barriers");
    // One barrier call opens the pass, one makes the depth read-only for draw 2 and one makes it
    // writable for draw 4. Draws 3 and 5 need the state they find, so they add none.
    ASSERT_EQ(barriers.size(), 3u);
    ASSERT_EQ(barriers[0]->textureBarriers.size(), 2u); // colour and depth in one batch
    EXPECT_EQ(barriers[0]->textureBarriers[0].texture, color->texture.get());
    EXPECT_EQ(barriers[0]->textureBarriers[0].layout, RenderTextureLayout::COLOR_WRITE);
    EXPECT_EQ(barriers[0]->textureBarriers[1].texture, depth->texture.get());
    EXPECT_EQ(barriers[0]->textureBarriers[1].layout, RenderTextureLayout::DEPTH_WRITE);
    EXPECT_EQ(barriers[1]->textureBarriers[0].layout, RenderTextureLayout::DEPTH_READ);
    EXPECT_EQ(barriers[2]->textureBarriers[0].layout, RenderTextureLayout::DEPTH_WRITE);
    const std::vector<const RecordedCall*> framebuffers = after(list, passStart, "setFramebuffer");
    // The framebuffer follows the depth state: changing the layout alone is not enough, because
    // read-only depth needs the framebuffer created for it.
    ASSERT_EQ(framebuffers.size(), 3u);
    EXPECT_EQ(framebuffers[0]->object, entry->framebuffer.get());
    EXPECT_EQ(framebuffers[1]->object, entry->framebufferReadOnlyDepth.get());
    EXPECT_EQ(framebuffers[2]->object, entry->framebuffer.get());

    // A clear of exactly the target takes no rectangle; the other is cut to its rectangle.
    const std::vector<const RecordedCall*> clears = after(list, passStart, "clearColor");
    ASSERT_EQ(clears.size(), 2u);
    // The count is the number of clear rectangles, so 0 clears the whole attachment.
    EXPECT_EQ(clears[0]->counts, std::vector<uint32_t>{0});
    EXPECT_EQ(clears[1]->counts, std::vector<uint32_t>{1});
    EXPECT_EQ(clears[1]->rect.left, 2);
    EXPECT_EQ(clears[1]->rect.right, 10);
    // The top five bits of 0xF801 are all ones, 31 of 31, which gives a red of 1.0.
    EXPECT_NEAR(clears[0]->color.r, 1.0f, 1e-6f);

    // Draws 2 to 5 (5 three times, with both noise pipelines); 6 is outside the target.
    const std::vector<const RecordedCall*> draws = after(list, passStart, "drawInstanced");
    // Draws 2, 3 and 4 give one call each and draw 5 gives three, its own and one per noise
    // pipeline: 3 + 3 = 6.
    ASSERT_EQ(draws.size(), 6u);
    EXPECT_EQ(draws[0]->counts, (std::vector<uint32_t>{6, 1, 0, 0}));
    EXPECT_EQ(draws[1]->counts, (std::vector<uint32_t>{6, 1, 6, 0}));
    const std::vector<const RecordedCall*> scissors = after(list, passStart, "setScissors");
    // The full-target scissor is set once for draws 2 and 3, and the 64 / 4 = 16 pixel one once
    // for draws 4 and 5. Draw 6 is dropped without setting its own.
    ASSERT_EQ(scissors.size(), 2u);
    EXPECT_EQ(scissors[0]->rect.right, 32);
    EXPECT_EQ(scissors[1]->rect.right, 16);
    const std::vector<const RecordedCall*> pipelinesSet = after(list, passStart, "setPipeline");
    // In order: decal for draws 2 and 3, depth update for 4, draw 5's own, then the two noise
    // pipelines.
    ASSERT_EQ(pipelinesSet.size(), 5u);
    EXPECT_EQ(pipelinesSet[0]->object, &pipelines.fakes[DecalZ]);
    EXPECT_EQ(pipelinesSet[1]->object, &pipelines.fakes[ZUpdate]);
    EXPECT_EQ(pipelinesSet[3]->object, &noise[0]);
    EXPECT_EQ(pipelinesSet[4]->object, &noise[1]);

    const std::vector<const RecordedCall*> pushes = after(list, passStart, "setGraphicsPushConstants");
    // Draws 2 to 5 push once each; the two noise repeats of draw 5 reuse what it pushed.
    ASSERT_EQ(pushes.size(), 4u);
    const std::vector<RenderCommand>& commands = renderer->renderCommands();
    for (size_t i = 0; i < pushes.size(); i++) {
        const RasterParams pushed = pushes[i]->pushed<RasterParams>();
        // The two fills become clears and push nothing, yet they still count as render commands,
        // so the first push carries index 2.
        const uint32_t index = uint32_t(i + 2);
        EXPECT_EQ(pushed.renderIndex, index);
        EXPECT_EQ(pushed.screenScale[0], commands[index].screenScale[0]);
        EXPECT_EQ(pushed.screenScale[1], commands[index].screenScale[1]);
        EXPECT_EQ(pushed.screenOffset[0], commands[index].screenOffset[0]);
        EXPECT_EQ(pushed.screenOffset[1], commands[index].screenOffset[1]);
    }
    // A rectangle of half the target, centred at (10, 10) of 32 x 32.
    EXPECT_FLOAT_EQ(commands[2].screenScale[0], 12.0f / 32.0f);
    // In numbers the scale is 0.375 and the offset -0.375 + 0.03125 = -0.34375. The 1/32 is half a
    // pixel in clip space, where 32 pixels span two units.
    EXPECT_FLOAT_EQ(commands[2].screenOffset[0], (10.0f - 16.0f) / 16.0f + 1.0f / 32.0f);
    // Set 3 follows the depth: the pair's depth while it is read-only, the placeholder otherwise.
    const std::vector<const RecordedCall*> sets = after(list, passStart, "setGraphicsDescriptorSet");
    std::vector<const void*> framebufferSets;
    for (const RecordedCall* call : sets) {
        if (call->index == 3) {
            framebufferSets.push_back(call->object);
        }
    }
    // Draw 2 binds the real depth and draw 4 goes back to the placeholder, because a depth texture
    // that is being written cannot be sampled at the same time.
    ASSERT_EQ(framebufferSets.size(), 3u);
    EXPECT_EQ(framebufferSets[0], renderer->pass(0).setWithDummyDepth->set.get());
    EXPECT_EQ(framebufferSets[1], renderer->pass(0).setWithDepth->set.get());
    EXPECT_EQ(framebufferSets[2], renderer->pass(0).setWithDummyDepth->set.get());
    // Without vertex tests no buffer barrier is recorded in the pass.
    for (const RecordedCall* call : barriers) {
        EXPECT_TRUE(call->bufferBarriers.empty());
    }

    // The next frame's upload moves no placeholder again.
    const size_t second = list.calls.size();
    preparePass(scene.workload, pipelines);
    for (const RecordedCall* call : after(list, second, "barriers")) {
        for (const quarn::RenderTextureBarrier& barrier : call->textureBarriers) {
            EXPECT_NE(barrier.texture, color->texture.get());
        }
    }
    finishFrame();
}

// A vertex depth test on the scene's vertex `testedIndex` around the draw of its second triangle: the
// opening marker, the tested draw, the closing marker.
void addVertexDepthTest(PairWorkload& scene, uint32_t testedIndex) {
    // Space for the three indices of the one tested triangle. The scene must already hold two
    // triangles, since the tested draw starts at index 3.
    scene.workload.testZIndexCount = 3;
    DrawCall marker = drawWith(ShadeOnly);
    marker.vertexTestZMode = 1;
    marker.vertexTestZIndex = testedIndex;
    scene.add(ProjectionKind::Perspective, marker);
    DrawCall tested = drawWith(ShadeOnly);
    tested.triangleCount = 1;
    tested.faceIndicesStart = 3;
    scene.add(ProjectionKind::Perspective, tested);
    // Same marker as before with mode 2, which closes the test; it still carries the tested vertex
    // index.
    marker.vertexTestZMode = 2;
    scene.add(ProjectionKind::Perspective, marker);
}

TEST_F(FramebufferRendererGpuTest,
       AVertexDepthTestRunsTheSingleSampleProgramAndItsDrawsReadTheTestedIndices) {
    // The two triangles are identical because only the indices matter here: the tested vertex is
    // in the first and the tested draw uses the second.
    PairWorkload scene;
    scene.addTriangle({{{2, 3}, {2, 27}, {14, 3}}}, {{{255, 255, 255}, {255, 255, 255}, {255, 255, 255}}});
    scene.addTriangle({{{2, 3}, {2, 27}, {14, 3}}}, {{{255, 255, 255}, {255, 255, 255}, {255, 255, 255}}});
    addVertexDepthTest(scene, 2);

    RecordingCommandList& list = record();
    FakePipelines pipelines;
    preparePass(scene.workload, pipelines);
    const size_t passStart = list.calls.size();
    renderer->recordRenderPasses(worker.get(), 0);
    finishFrame();

    const std::vector<const RecordedCall*> dispatches = after(list, passStart, "dispatch");
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0]->counts, (std::vector<uint32_t>{1, 1, 1}));
    const std::vector<const RecordedCall*> pipelinesSet = after(list, passStart, "setPipeline");
    // One compute pipeline for the test and one graphics pipeline for the tested draw; the markers
    // themselves set none and draw nothing.
    ASSERT_EQ(pipelinesSet.size(), 2u);
    EXPECT_EQ(pipelinesSet[0]->object, library->rspVertexTestZ.pipeline.get());
    const RSPVertexTestZCB test =
        after(list, passStart, "setComputePushConstants")[0]->pushed<RSPVertexTestZCB>();
    EXPECT_EQ(test.vertexIndex, 2u);
    // The source start is the tested draw's faceIndicesStart and the count is 3 x 1 triangle. The
    // destination starts at 0 because this is the first test of the workload.
    EXPECT_EQ(test.srcIndexStart, 3u);
    EXPECT_EQ(test.dstIndexStart, 0u);
    EXPECT_EQ(test.indexCount, 3u);
    std::vector<const RecordedCall*> bufferBarriers;
    for (const RecordedCall* call : after(list, passStart, "barriers")) {
        // Skips the calls that only move the colour and depth targets between layouts.
        if (!call->bufferBarriers.empty()) {
            bufferBarriers.push_back(call);
        }
    }
    ASSERT_EQ(bufferBarriers.size(), 2u);
    const quarn::RenderBuffer* tested_indices = buffers.output(VertexOutput::TestZFaceIndices).buffer.get();
    EXPECT_EQ(bufferBarriers[0]->bufferBarriers[0].buffer, tested_indices);
    EXPECT_EQ(bufferBarriers[0]->bufferBarriers[0].access, quarn::RenderBufferAccess::WRITE);
    ASSERT_EQ(bufferBarriers[0]->bufferBarriers.size(), 2u); // and the vertex pass's screen positions
    EXPECT_EQ(bufferBarriers[0]->bufferBarriers[1].buffer,
              buffers.output(VertexOutput::ScreenPositions).buffer.get());
    EXPECT_EQ(bufferBarriers[0]->bufferBarriers[1].access, quarn::RenderBufferAccess::READ);
    EXPECT_EQ(bufferBarriers[0]->stages, quarn::RenderBarrierStage::COMPUTE);
    // The indices go from written by compute to read by graphics. Without this second barrier the
    // draw could fetch them before the test has written them.
    EXPECT_EQ(bufferBarriers[1]->bufferBarriers[0].access, quarn::RenderBufferAccess::READ);
    EXPECT_EQ(bufferBarriers[1]->stages, quarn::RenderBarrierStage::GRAPHICS);
    // The tested draw reads the destination indices from the test's first one.
    const std::vector<const RecordedCall*> draws = after(list, passStart, "drawIndexedInstanced");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->counts[0], 3u);
    // The first index is 0, the test's destination start, and not the 3 the draw was given: that 3
    // applies to the original index buffer.
    EXPECT_EQ(draws[0]->counts[2], 0u);
    const std::vector<const RecordedCall*> indexBuffers = after(list, passStart, "setIndexBuffer");
    ASSERT_EQ(indexBuffers.size(), 1u);
    const auto* view = static_cast<const quarn::RenderIndexBufferView*>(indexBuffers[0]->object);
    EXPECT_EQ(view->buffer.ref, tested_indices);
}

// Grows the texture set over two ordinary frames, then records a third in which cached textures, a
// TMEM texture and two tile copies compete for slots.
TEST_F(FramebufferRendererGpuTest, TheTextureSetGrowsByHalfAndTileCopiesTakeFreeOrNewSlots) {
    makeTextureCache();
    const auto addTextures = [&](uint32_t count) {
        std::lock_guard lock(textureCache->textureMapMutex);
        // Starts from the present slot count, so the second call adds just six textures, for slots
        // 10 to 15. Slot i gets hash 0x100 + i, which is why hash 0x105 is later expected in slot
        // 5.
        for (uint32_t i = textureCache->textureMap.slotCount(); i < count; i++) {
            auto texture = std::make_unique<Texture>();
            texture->width = texture->height = 4;
            textureCache->textureMap.add(0x100 + i, 1, std::move(texture));
        }
    };
    PairWorkload scene;
    FakePipelines pipelines;
    for (const auto& [slots, capacity] : {std::pair{10u, 16u}, std::pair{16u, 25u}}) {
        addTextures(slots);
        preparePass(scene.workload, pipelines);
        finishFrame();
        // Both capacities equal the slots plus half of them plus one: 10 + 5 + 1 = 16 and 16 + 8 +
        // 1 = 25. Sixteen slots in a set of 16 already make it grow.
        EXPECT_EQ(renderer->textureSetCapacity(), capacity) << slots << " slots";
        flush();
    }

    // Slot 16: a texture kept as TMEM bytes, which the draws decode from the TMEM set.
    {
        auto tmemOnly = std::make_unique<Texture>();
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_1D;
        // One byte per texel, so the row of 4096 holds the raw bytes. The texture member stays
        // unset, which is what sets this entry apart from a decoded one.
        desc.width = 4096;
        desc.height = 1;
        desc.format = quarn::RenderFormat::R8_UINT;
        tmemOnly->tmem = device->createTexture(desc);
        std::lock_guard lock(textureCache->textureMapMutex);
        textureCache->textureMap.add(0x200, 1, std::move(tmemOnly));
    }
    // Two draw-call tiles from tile copies: the first takes the free slot 3, the second slot 17 (past
    // the cache's); the tiles from the cache keep their slots.
    {
        std::lock_guard lock(textureCache->textureMapMutex);
        textureCache->textureMap.freeSlots.push_back(3);
    }
    // Any existing texture will do for the copies, as this frame is recorded and not drawn.
    quarn::RenderTexture* copyTexture = color->texture.get();
    tileCopyTexture = [&](const TileCopy&) { return copyTexture; };
    for (uint64_t id : {7u, 8u}) {
        TileCopy& copy = manager.tileCopies[id];
        copy.id = id;
        // The copy fills 32 x 16 of a 32 x 32 texture, so its used size and its texture size
        // differ in height. Only copy 7 has the reinterpret flag.
        copy.width = 32;
        copy.height = 16;
        copy.textureWidth = 32;
        copy.textureHeight = 32;
        copy.reinterpretFlag = id == 7 ? 1 : 0;
    }
    DrawData& data = scene.workload.drawData;
    data.drawCallTiles.assign(4, DrawCallTile{});
    for (size_t i = 0; i < 4; i++) {
        data.drawCallTiles[i].valid = 1;
        data.drawCallTiles[i].sampleWidth = 16;
        data.drawCallTiles[i].sampleHeight = 16;
    }
    data.drawCallTiles[0].fromFramebuffer = 1;
    // For a framebuffer tile the hash is the tile copy's id; for the other tiles it is the
    // texture's hash in the cache.
    data.drawCallTiles[0].hash = 7;
    data.drawCallTiles[1].fromFramebuffer = 1;
    data.drawCallTiles[1].hash = 8;
    data.drawCallTiles[2].hash = 0x105;
    data.drawCallTiles[3].hash = 0x200;
    RecordingCommandList& list = record();
    preparePass(scene.workload, pipelines);
    finishFrame();
    const std::vector<GPUTile>& tiles = data.gpuTiles;
    EXPECT_EQ(tiles[0].textureIndex, 3u);
    // Slot 16 is held by the TMEM texture and the free slot 3 has gone to the first copy, so the
    // second takes the next one up.
    EXPECT_EQ(tiles[1].textureIndex, 17u);
    EXPECT_EQ(tiles[3].textureIndex, 16u);
    EXPECT_EQ(tiles[3].flags & 0x8, 0x8u);
    EXPECT_EQ(tiles[2].flags & 0x8, 0u);
    EXPECT_EQ(tiles[2].textureIndex, 5u);
    // Copy size over sample size: 32 / 16 = 2 across and 16 / 16 = 1 down.
    EXPECT_FLOAT_EQ(tiles[0].tcScale[0], 2.0f);
    EXPECT_FLOAT_EQ(tiles[0].tcScale[1], 1.0f);
    EXPECT_FLOAT_EQ(tiles[0].ulScale[0], 2.0f);
    EXPECT_FLOAT_EQ(tiles[1].ulScale[0], 1.0f); // a copy without the flag keeps its corner
    EXPECT_EQ(tiles[0].flags & 0x1F, 7u);
    EXPECT_EQ(tiles[0].textureDimensions[0], 32.0f);
    // A cached tile reports its own texture's size, here the 4 x 4 given in addTextures.
    EXPECT_EQ(tiles[2].textureDimensions[0], 4.0f);
    EXPECT_EQ(tiles[2].texelMask[0], UINT32_MAX);
    // Both copies' textures reach the shader-read layout in one batch before the passes.
    bool copiesMoved = false;
    // Looks for the batch anywhere in the list, so the test does not depend on how many upload
    // barriers surround it.
    for (const RecordedCall* call : list.named("barriers")) {
        copiesMoved |=
            call->textureBarriers.size() == 2 && call->textureBarriers[0].texture == copyTexture &&
            call->textureBarriers[0].layout == RenderTextureLayout::SHADER_READ &&
            call->stages == (quarn::RenderBarrierStage::GRAPHICS | quarn::RenderBarrierStage::COMPUTE);
    }
    EXPECT_TRUE(copiesMoved);
    // Slot 17 still fits in 25, so the copies cause no further growth.
    EXPECT_EQ(renderer->textureSetCapacity(), 25u);
}

// Pixel coverage and colour of the reference, for pixel centres: vertices are at framebuffer
// positions, which the raster programs put on pixel centres.
struct ReferenceImage {
    std::vector<std::array<int, 3>> pixels = std::vector<std::array<int, 3>>(Side * Side, {0, 0, 0});
    // Marks pixels too close to a triangle edge for the reference to say whether the rasteriser
    // covers them; the comparison skips these.
    std::vector<bool> uncertain = std::vector<bool>(Side * Side, false);

    // A triangle of vertices (x, y) with colours; flat takes the first vertex's colour.
    void triangle(const std::array<std::array<float, 2>, 3>& v,
                  const std::array<std::array<int, 3>, 3>& colors, bool flat) {
        // The cross product of b - a and (x, y) - a: twice the signed area of the triangle they
        // form, with a sign that tells the side of the edge.
        const auto edge = [](const std::array<float, 2>& a, const std::array<float, 2>& b, float x, float y) {
            return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
        };
        // Dividing by the signed area makes the weights positive inside for either winding. For
        // (2, 3), (2, 27), (14, 3) it is -288, and the pixel (5, 9) gets the weights 0.5, 0.25 and
        // 0.25. The triangle must not be degenerate, or this divides by zero.
        const float area = edge(v[0], v[1], v[2][0], v[2][1]);
        for (uint32_t y = 0; y < Side; y++) {
            for (uint32_t x = 0; x < Side; x++) {
                const float px = float(x), py = float(y);
                const float w0 = edge(v[1], v[2], px, py) / area;
                const float w1 = edge(v[2], v[0], px, py) / area;
                const float w2 = edge(v[0], v[1], px, py) / area;
                const float nearest = std::min({w0, w1, w2});
                // The margin is a share of the weight, not a distance in pixels. On the left edge
                // of the flat triangle the weight grows by 1/12 per pixel, so column 2 is
                // uncertain and column 3, at 0.083, is compared.
                if (std::fabs(nearest) < 0.05f) {
                    uncertain[y * Side + x] = true;
                }
                if (nearest < 0.0f) {
                    continue;
                }
                for (int c = 0; c < 3; c++) {
                    // Later triangles simply overwrite earlier ones, so call this in draw order.
                    pixels[y * Side + x][c] =
                        flat ? colors[0][c]
                             : int(std::lround(w0 * float(colors[0][c]) + w1 * float(colors[1][c]) +
                                               w2 * float(colors[2][c])));
                }
            }
        }
    }
};

TEST_F(FramebufferRendererGpuTest, FlatAndShadedTrianglesAndATexturedRectangleDrawWhatTheReferenceSays) {
    makeTextureCache();
    // An 8 x 8 texture of distinct texels in the cache.
    constexpr uint32_t TextureSide = 8;
    constexpr uint64_t TextureHash = 0xABCDEF;
    std::vector<uint8_t> texels(TextureSide * TextureSide * 4);
    for (uint32_t i = 0; i < TextureSide * TextureSide; i++) {
        // With i up to 63 the red value reaches 252 without wrapping and differs for each texel,
        // so a wrong texel shows up as a wrong colour.
        texels[4 * i + 0] = uint8_t(i * 4);
        texels[4 * i + 1] = uint8_t(255 - i * 3);
        texels[4 * i + 2] = uint8_t((i * 37) & 0xFF);
        texels[4 * i + 3] = 255;
    }
    // Declared outside the call so that it is still alive at the flush() that follows the recorded
    // texture upload.
    std::unique_ptr<quarn::RenderBuffer> texelUpload;
    auto texture = std::make_unique<Texture>();
    ASSERT_TRUE(texture->setRGBA32(device.get(), worker->commandList.get(), texels.data(), TextureSide,
                                   TextureSide, TextureSide * 4, texelUpload));
    // Built while the test still owns the texture; further down it is moved into the cache.
    const quarn::RenderTextureBarrier toRead = {texture->texture.get(), RenderTextureLayout::SHADER_READ};
    worker->commandList->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    flush();
    {
        std::lock_guard lock(textureCache->textureMapMutex);
        // Puts the texture under test in slot 1, so a tile that wrongly kept index 0 could not
        // pass.
        textureCache->textureMap.add(0x1, 1, std::make_unique<Texture>()); // slot 0 holds another texture
        textureCache->textureMap.add(TextureHash, 1, std::move(texture));
    }

    PairWorkload scene;
    const std::array<std::array<float, 2>, 3> flatVertices = {{{2, 3}, {2, 27}, {14, 3}}};
    const std::array<std::array<float, 2>, 3> shadedVertices = {{{17, 1}, {17, 30}, {31, 15}}};
    // The three colours differ so that flat shading is seen to take the first vertex: the whole
    // triangle must be (200, 40, 10).
    const std::array<std::array<int, 3>, 3> flatColors = {{{200, 40, 10}, {0, 255, 0}, {0, 0, 255}}};
    const std::array<std::array<int, 3>, 3> shadedColors = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}};
    scene.addTriangle(flatVertices, flatColors);
    scene.addTriangle(shadedVertices, shadedColors);
    DrawCall flat = drawWith(ShadeOnly);
    flat.triangleCount = 1;
    scene.add(ProjectionKind::Perspective, flat);
    RenderParams smooth = ShadeOnly;
    smooth.flags = RenderFlag::SmoothShading;
    DrawCall shaded = drawWith(smooth);
    shaded.triangleCount = 1;
    shaded.faceIndicesStart = 3;
    scene.add(ProjectionKind::Perspective, shaded);

    // The textured rectangle covers pixels [20, 28) x [20, 28) and samples texel (x - 20, y - 20).
    constexpr int RectLeft = 20, RectTop = 20;
    // Multiplied by 4 for quarter pixels. The rectangle overlaps the shaded triangle and is added
    // last, so its texels must win.
    scene.addTexturedRectangle({RectLeft * 4, RectTop * 4, (RectLeft + 8) * 4, (RectTop + 8) * 4},
                               TextureSide, TextureHash);

    const quarn::RenderColor background = {0.0f, 0.0f, 0.0f, 1.0f};
    const quarn::RenderTextureBarrier toDraw[] = {{color->texture.get(), RenderTextureLayout::COLOR_WRITE},
                                                  {depth->texture.get(), RenderTextureLayout::DEPTH_WRITE}};
    worker->commandList->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 2);
    worker->commandList->setFramebuffer(entry->framebuffer.get());
    // Black matches the zeros ReferenceImage starts with, so uncovered pixels are compared too.
    worker->commandList->clearColor(0, background);

    std::unique_ptr<quarn::RenderPipelineLayout> rasterLayout =
        createRasterPipelineLayout(device.get(), library.get());
    ASSERT_NE(rasterLayout, nullptr);
    layout = rasterLayout.get();
    SpecialisedPipelines pipelines(device.get(), layout);
    ASSERT_TRUE(pipelines.parsed);
    RSPProcessor rsp(device.get());
    preparePass(scene.workload, pipelines, &rsp);
    renderer->recordRenderPasses(worker.get(), 0);
    renderer->waitForUploaders();
    // Read before nextFrame, while the frame's resources are still in place.
    const std::vector<uint8_t> image =
        readTexture(color->texture.get(), quarn::RenderFormat::R8G8B8A8_UNORM, Side, Side);
    renderer->nextFrame();

    ReferenceImage reference;
    reference.triangle(flatVertices, flatColors, true);
    reference.triangle(shadedVertices, shadedColors, false);
    for (int y = RectTop; y < RectTop + 8; y++) {
        for (int x = RectLeft; x < RectLeft + 8; x++) {
            const uint8_t* texel = &texels[4 * ((y - RectTop) * TextureSide + (x - RectLeft))];
            reference.pixels[y * Side + x] = {texel[0], texel[1], texel[2]};
            // The rectangle's edges are exact, so pixels the triangle beneath had marked uncertain
            // can be checked again.
            reference.uncertain[y * Side + x] = false;
        }
    }
    int mismatches = 0;
    // Stops after eight bad pixels, so a completely wrong image does not flood the log.
    for (uint32_t i = 0; i < Side * Side && mismatches < 8; i++) {
        if (reference.uncertain[i]) {
            continue;
        }
        for (int c = 0; c < 3; c++) {
            // Allows a difference of 2 out of 255 per channel for rounding in interpolation and
            // storage.
            if (std::abs(int(image[4 * i + c]) - reference.pixels[i][c]) > 2) {
                ADD_FAILURE() << "pixel (" << i % Side << ", " << i / Side << ") channel " << c << ": "
                              << int(image[4 * i + c]) << ", the reference says " << reference.pixels[i][c];
                mismatches++;
                break;
            }
        }
    }
}

// Draws the same scene over two depth backgrounds, on either side of the tested vertex's 0.5. At
// 1.0 the vertex is in front and the green triangle appears; at 0.25 it is behind and the pixel
// stays black.
TEST_F(FramebufferRendererGpuTest, AVertexBehindTheDepthHidesTheTestedTrianglesAndOneInFrontKeepsThem) {
    std::unique_ptr<quarn::RenderPipelineLayout> rasterLayout =
        createRasterPipelineLayout(device.get(), library.get());
    ASSERT_NE(rasterLayout, nullptr);
    layout = rasterLayout.get();
    SpecialisedPipelines pipelines(device.get(), layout);
    ASSERT_TRUE(pipelines.parsed);
    RSPProcessor rsp(device.get());
    // The marker's triangle holds the tested vertex (index 0, depth 0.5); the tested triangle follows.
    PairWorkload scene;
    const std::array<std::array<float, 2>, 3> vertices = {{{4, 4}, {4, 28}, {28, 4}}};
    // This white triangle is not drawn; it only supplies the vertex that is tested.
    scene.addTriangle(vertices, {{{255, 255, 255}, {255, 255, 255}, {255, 255, 255}}});
    scene.addTriangle(vertices, {{{0, 200, 0}, {0, 200, 0}, {0, 200, 0}}});
    addVertexDepthTest(scene, 0);

    for (const float background : {1.0f, 0.25f}) {
        const quarn::RenderTextureBarrier toDraw[] = {
            {color->texture.get(), RenderTextureLayout::COLOR_WRITE},
            {depth->texture.get(), RenderTextureLayout::DEPTH_WRITE}};
        // Repeated for each background, since the read-back of the previous round may have left
        // the colour target in another layout, and the clears need both targets writable.
        worker->commandList->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 2);
        worker->commandList->setFramebuffer(entry->framebuffer.get());
        worker->commandList->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        worker->commandList->clearDepth(true, false, background);
        preparePass(scene.workload, pipelines, &rsp);
        renderer->recordRenderPasses(worker.get(), 0);
        renderer->waitForUploaders();
        const std::vector<uint8_t> image =
            readTexture(color->texture.get(), quarn::RenderFormat::R8G8B8A8_UNORM, Side, Side);
        renderer->nextFrame();
        // Pixel (6, 8) lies well inside the triangle.
        const uint8_t* pixel = &image[4 * (8 * Side + 6)];
        EXPECT_EQ(int(pixel[1]), background > 0.5f ? 200 : 0) << "background depth " << background;
        // The next frame processes its vertices again.
        buffers.output(VertexOutput::ScreenPositions).used = 0;
        buffers.output(VertexOutput::ScreenTexcoords).used = 0;
        buffers.output(VertexOutput::ScreenColors).used = 0;
    }
}

// A tile copy's texture may be released after its frame: the slot it took must not keep it.
TEST_F(FramebufferRendererGpuTest, ASlotThatHeldATileCopyLetsGoOfItsTextureInTheNextFrame) {
    // The cache is empty, so the tile copy gets slot 0. After the first frame the texture is
    // released and the tile no longer refers to the copy, then the same rectangle is drawn again
    // through slot 0.
    makeTextureCache();
    std::unique_ptr<quarn::RenderPipelineLayout> rasterLayout =
        createRasterPipelineLayout(device.get(), library.get());
    ASSERT_NE(rasterLayout, nullptr);
    layout = rasterLayout.get();
    SpecialisedPipelines pipelines(device.get(), layout);
    PairWorkload scene;
    RenderParams clipSpace = ShadeOnly;
    clipSpace.flags = RenderFlag::ClipSpacePosition;
    DrawCall rect = drawWith(clipSpace);
    rect.rect = {16, 16, 64, 64};
    rect.triangleCount = 2;
    scene.add(ProjectionKind::Rectangle, rect);
    DrawData& data = scene.workload.drawData;
    data.rectPositions.assign(4 * 6, 0.0f);
    data.rectTexcoords.assign(2 * 6, 0.0f);
    data.rectColors.assign(4 * 6, 1.0f);
    DrawCallTile tile{};
    tile.valid = 1;
    tile.fromFramebuffer = 1;
    tile.hash = 7;
    tile.sampleWidth = tile.sampleHeight = 16;
    data.drawCallTiles.push_back(tile);
    quarn::RenderTextureDesc copyDesc;
    copyDesc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
    copyDesc.width = copyDesc.height = 32;
    copyDesc.format = quarn::RenderFormat::R8G8B8A8_UNORM;
    std::unique_ptr<quarn::RenderTexture> copyTexture = device->createTexture(copyDesc);
    ASSERT_NE(copyTexture, nullptr);
    TileCopy& copy = manager.tileCopies[7];
    copy.id = 7;
    copy.width = copy.height = copy.textureWidth = copy.textureHeight = 32;
    tileCopyTexture = [&](const TileCopy&) { return copyTexture.get(); };

    for (int frame = 0; frame < 2; frame++) {
        const quarn::RenderTextureBarrier toDraw[] = {
            {color->texture.get(), RenderTextureLayout::COLOR_WRITE},
            {depth->texture.get(), RenderTextureLayout::DEPTH_WRITE}};
        worker->commandList->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 2);
        preparePass(scene.workload, pipelines);
        // Index 0 in both frames, for different reasons: first it is the slot the copy took, then
        // the tile finds no texture for its hash. The second draw therefore still goes through the
        // slot the copy has left.
        EXPECT_EQ(data.gpuTiles[0].textureIndex, 0u) << "frame " << frame;
        renderer->recordRenderPasses(worker.get(), 0);
        renderer->waitForUploaders();
        // Finishes the frame's GPU work before the texture is released below.
        flush();
        renderer->nextFrame();
        // The copy goes; the next frame's draw would read a released texture through slot 0.
        copyTexture.reset();
        manager.tileCopies.clear();
        // Changes the workload's own entry, because the local tile was copied into the vector.
        data.drawCallTiles[0].fromFramebuffer = 0;
    }
}

} // namespace
} // namespace Lumarc
