// The Vulkan backend on lavapipe under the validation layers: clears, copies, a triangle, a compute
// dispatch, timestamps, pools, and the refusals of what lavapipe lacks.
#include "position_pipeline.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <cstring>
#include <quarn_test_shaders/fill_comp.hpp>
#include <quarn_test_shaders/sampled_texture_frag.hpp>
#include <quarn_test_shaders/triangle_frag.hpp>
#include <quarn_test_shaders/triangle_vert.hpp>
#include <quarn_test_shaders/two_targets_frag.hpp>
#include <span>
#include <thread>

namespace quarn::testing {
namespace {

// Records command lists on the fixture's device and checks the pixels, bytes, return values and
// error lines that come of them. A test that checks rendered output makes its resources, begins
// the list, moves each resource to the access it needs with barriers, records the work, copies the
// result into a readback buffer, waits, and maps that buffer. VulkanDeviceTest holds the helpers
// for this path, and SampledTextureTest adds a loop that draws and compares one case after
// another. All share one list and one fence, so a list is begun again only after submitAndWait.
// Tests without a pixel check still depend on validation, whose messages fail them in TearDown.
constexpr uint32_t targetSize = 64;

// Makes the device before each test. The helpers below report a null object as a non-fatal failure
// and hand it back, so stopping the test is left to an ASSERT in the test itself.
class VulkanDeviceTest : public VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
    }

    std::unique_ptr<RenderTexture> makeTarget(RenderFormat format = RenderFormat::R8G8B8A8_UNORM,
                                              uint32_t mipLevels = 1,
                                              RenderTextureFlags flags = RenderTextureFlag::RENDER_TARGET,
                                              uint32_t sampleCount = 1) {
        // The array size is not set here, so it keeps the description's default. Depth and
        // multisampled targets come from here too, through the flags and the sample count.
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = targetSize;
        desc.height = targetSize;
        desc.mipLevels = mipLevels;
        desc.format = format;
        desc.flags = flags;
        desc.multisampling.sampleCount = sampleCount;
        auto texture = device->createTexture(desc);
        EXPECT_NE(texture, nullptr);
        return texture;
    }

    // A pipeline of the test shaders' position input drawing into one R8G8B8A8 target.
    std::unique_ptr<RenderPipeline> makeOneTargetPipeline(const RenderPipelineLayout* layout,
                                                          const RenderShader* vertexShader,
                                                          const RenderShader* pixelShader,
                                                          const PositionInput& input) {
        RenderGraphicsPipelineDesc pipelineDesc =
            positionPipelineDesc(layout, vertexShader, pixelShader, input);
        // The format has to be that of the framebuffer drawn into, which is why it equals
        // makeTarget's default. A pipeline whose formats differ from its framebuffer's is a
        // validation error.
        pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        pipelineDesc.renderTargetCount = 1;
        auto pipeline = device->createGraphicsPipeline(pipelineDesc);
        EXPECT_NE(pipeline, nullptr);
        return pipeline;
    }

    // A layout with 16 bytes of pixel-stage push constants and, when given, one descriptor set.
    std::unique_ptr<RenderPipelineLayout>
    makePixelConstantsLayout(const RenderDescriptorSetDesc* set = nullptr) {
        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin(false, true);
        // 16 bytes hold either one colour of four floats or the four 4-byte fields that
        // drawAndCompare passes. A larger struct would not fit the range.
        layoutBuilder.addPushConstant(0, 0, 16, RenderShaderStageFlag::PIXEL);
        // The set is added only when given, and it becomes set 0, the number that the sampling
        // test binds it to.
        if (set != nullptr) {
            layoutBuilder.addDescriptorSet(*set);
        }
        layoutBuilder.end();
        auto layout = device->createPipelineLayout(layoutBuilder.pipelineLayoutDesc);
        EXPECT_NE(layout, nullptr);
        return layout;
    }

    // Records a viewport and a scissor over the whole target.
    void coverTheTarget() {
        // Viewport and scissor are part of the list's state, which does not outlast the list, so
        // this is recorded again in every list that draws. Depth keeps its full range from 0 to 1.
        const RenderViewport viewport = {0.0f, 0.0f, float(targetSize), float(targetSize), 0.0f, 1.0f};
        list->setViewports(&viewport, 1);
        const RenderRect scissor = {0, 0, int32_t(targetSize), int32_t(targetSize)};
        list->setScissors(&scissor, 1);
    }

    std::unique_ptr<RenderTexture> makeDepthTarget(RenderFormat format) {
        // The flag replaces makeTarget's default rather than adding to it, so the texture is a
        // depth target and not a colour target as well.
        return makeTarget(format, 1, RenderTextureFlag::DEPTH_TARGET);
    }

    std::unique_ptr<RenderFramebuffer> makeFramebuffer(const RenderTexture* color,
                                                       const RenderTextureView* colorView = nullptr,
                                                       const RenderTexture* depth = nullptr,
                                                       bool depthReadOnly = false) {
        const RenderTexture* attachments[] = {color};
        const RenderTextureView* views[] = {colorView};
        RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentViews = views;
        // Without a colour texture the count is 0 and the null in the array is not counted, which
        // leaves a framebuffer of depth alone.
        desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
        desc.depthAttachment = depth;
        desc.depthAttachmentReadOnly = depthReadOnly;
        auto framebuffer = device->createFramebuffer(desc);
        EXPECT_NE(framebuffer, nullptr);
        return framebuffer;
    }

    // Records the copy of one level of a texture with 32-bit texels into a readback buffer, after barriers.
    void recordReadback(RenderTexture* texture, RenderBuffer* readback, uint32_t width = targetSize,
                        uint32_t height = targetSize, uint32_t mipLevel = 0,
                        RenderFormat format = RenderFormat::R8G8B8A8_UNORM) {
        // The barrier orders the copy after the clears and draws recorded before it; without it
        // the copy could read the texture before they are finished. The texture stays in the copy
        // layout afterwards, so rendering to it again needs another barrier.
        const RenderTextureBarrier textureBarrier = {texture, RenderTextureLayout::COPY_SOURCE};
        const RenderBufferBarrier bufferBarrier = {readback, RenderBufferAccess::WRITE};
        list->barriers(RenderBarrierStage::COPY, &bufferBarrier, 1, &textureBarrier, 1);
        // The last width is the row length in texels. It equals the level's width, so rows lie
        // without gaps and pixel (x, y) is found at y * width + x.
        list->copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback, format, width, height, 1, width),
            RenderTextureCopyLocation::Subresource(texture, mipLevel));
    }

    // The count is in texels of 4 bytes. The list that filled the buffer must have finished. If
    // the map fails, the result is count zeros and a recorded failure, so the comparisons that
    // follow can still index it.
    std::vector<uint32_t> readPixels(RenderBuffer* readback, size_t count) {
        std::vector<uint32_t> pixels(count);
        void* data = readback->map();
        EXPECT_NE(data, nullptr);
        if (data != nullptr) {
            memcpy(pixels.data(), data, count * 4);
            readback->unmap();
        }
        return pixels;
    }
};

// Red lies in the lowest byte, as R8G8B8A8 texels read back as 32-bit words on a little-endian
// machine: rgba(0, 0, 255, 255) is 0xFFFF0000. Each channel is widened before the shift so that
// alpha does not reach a sign bit.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// The harness itself: two copies into one buffer without a barrier between them are a write-after-write
// hazard that synchronisation validation reports.
TEST_F(VulkanDeviceTest, SynchronisationValidationSeesAMissingBarrier) {
    auto source = makeBuffer(256, RenderHeapType::UPLOAD);
    auto destination = makeBuffer(256, RenderHeapType::DEFAULT);
    list->begin();
    list->copyBuffer(destination.get(), source.get());
    list->copyBuffer(destination.get(), source.get());
    submitAndWait();
    // Taking the messages empties the fixture's list. Were they only looked at, TearDown would
    // fail this test for the very hazard it provokes.
    const std::vector<std::string> messages = takeValidationMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("WRITE_AFTER_WRITE"), std::string::npos) << messages[0];
}

TEST_F(VulkanDeviceTest, DescribesLavapipeAndReportsWhatItLacks) {
    const RenderDeviceDescription& description = device->getDescription();
    // Lavapipe renders on the processor, so the device type must be CPU. Another driver picked up
    // by mistake would be noticed here.
    EXPECT_EQ(description.type, RenderDeviceType::CPU);
    EXPECT_NE(description.name, "Unknown");
    EXPECT_FALSE(renderInterface->getDeviceNames().empty());
    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    EXPECT_FALSE(capabilities.raytracing);
    EXPECT_FALSE(capabilities.raytracingStateUpdate);
    EXPECT_GT(capabilities.maxTextureSize, 0u);
    EXPECT_GT(capabilities.boundlessRangeLimits[uint32_t(RenderDescriptorRangeType::TEXTURE)], 0u);
    // The supported counts are a set of bits, one per sample count, hence the test with & rather
    // than equality.
    EXPECT_TRUE(device->getSampleCountsSupported(RenderFormat::D16_UNORM) & RenderSampleCount::COUNT_1);
    // ResolvesAMultisampledTarget needs these four samples.
    EXPECT_TRUE(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4);

    // The same device again by its exact name.
    auto named = renderInterface->createDevice(description.name);
    // A second device of the same interface, living beside the fixture's own. It is a local, so it
    // is gone before TearDown releases the interface.
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getDescription().name, description.name);
}

// With the layer out of the loader's sight, an interface that requires validation is not made, so the
// GPU tests cannot pass unvalidated; one that does not require it goes on after the same line.
TEST_F(VulkanDeviceTest, AMissingValidationLayerFailsTheInterfaceWhenRequired) {
    const char* previous = getenv("VK_LAYER_PATH");
    // The value is copied because the pointer from getenv may no longer hold once setenv has
    // changed the variable.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("VK_LAYER_PATH", "/nonexistent/quarn-no-layers", 1);
    VulkanDebugOptions options;
    options.validation = true;
    options.validationRequired = true;
    ::testing::internal::CaptureStderr();
    // The interface is a temporary that is destroyed at the end of this statement, still inside
    // the capture; just whether it was made is kept.
    const bool madeWhenRequired = createVulkanInterface(options) != nullptr;
    const std::string requiredOutput = ::testing::internal::GetCapturedStderr();
    options.validationRequired = false;
    ::testing::internal::CaptureStderr();
    const bool madeWhenOptional = createVulkanInterface(options) != nullptr;
    const std::string optionalOutput = ::testing::internal::GetCapturedStderr();
    // The variable is restored before the first check, and nothing above returns early, so later
    // tests in the process find the layer again. An unset variable is unset again and not left
    // empty.
    if (previous != nullptr) {
        setenv("VK_LAYER_PATH", saved.c_str(), 1);
    } else {
        unsetenv("VK_LAYER_PATH");
    }
    const char* line = "Validation layer VK_LAYER_KHRONOS_validation is not available.\n";
    // Both interfaces print the same line; they differ in the result alone, null where validation
    // is required and an interface where it is not.
    EXPECT_FALSE(madeWhenRequired);
    EXPECT_EQ(requiredOutput, line);
    EXPECT_TRUE(madeWhenOptional);
    EXPECT_EQ(optionalOutput.substr(0, strlen(line)), line); // the driver may add lines of its own
}

TEST_F(VulkanDeviceTest, RaytracingIsRefusedCleanlyWithoutTheCapability) {
    ASSERT_FALSE(device->getCapabilities().raytracing);
    // The storage is valid and has the right flag, so the missing capability is the one reason
    // left for the refusal.
    auto storage = makeBuffer(4096, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE);
    RenderAccelerationStructureDesc desc;
    desc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
    desc.buffer = RenderBufferReference(storage.get());
    desc.size = 4096;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(device->createAccelerationStructure(desc), nullptr);

    RenderBottomLevelASBuildInfo bottom;
    // 7 is a marker. The call has to return without touching the structure, and a marker other
    // than zero tells an untouched field from a cleared one.
    bottom.scratchSize = 7;
    RenderBottomLevelASMesh mesh;
    mesh.vertexCount = 3;
    device->setBottomLevelASBuildInfo(bottom, &mesh, 1, true, false);
    EXPECT_EQ(bottom.scratchSize, 7u);
    EXPECT_TRUE(bottom.buildData.empty());
    RenderTopLevelASBuildInfo top;
    device->setTopLevelASBuildInfo(top, nullptr, 0, true, false);
    EXPECT_EQ(top.instanceCount, 0u);

    RenderRaytracingPipelineDesc pipelineDesc;
    // The description is left at its defaults: the capability is checked before anything in it
    // matters, as the single line printed for it shows.
    EXPECT_EQ(device->createRaytracingPipeline(pipelineDesc), nullptr);

    list->begin();
    list->traceRays(1, 1, 1, RenderBufferReference(), RenderShaderBindingGroupsInfo());
    list->buildTopLevelAS(nullptr, RenderBufferReference(), RenderBufferReference(), top);
    // One capture spans all six refused calls, so the expected lines stand in the order of the
    // calls. A call moved or added above has to be matched here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "createAccelerationStructure: the device has no ray tracing.\n"
              "setBottomLevelASBuildInfo: the device has no ray tracing.\n"
              "setTopLevelASBuildInfo: the device has no ray tracing.\n"
              "createRaytracingPipeline: the device has no ray tracing.\n"
              "traceRays: the device has no ray tracing.\n"
              "buildTopLevelAS: the device has no ray tracing.\n");
    // The list must still end and run after the two refused commands, which therefore may not
    // leave it half recorded.
    submitAndWait();
}

TEST_F(VulkanDeviceTest, ClearsWholeTargetAndRectangles) {
    auto target = makeTarget();
    auto framebuffer = makeFramebuffer(target.get());
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->getWidth(), targetSize);
    // One level of 64 x 64 texels at 4 bytes each: 16384 bytes.
    auto readback = makeBuffer(targetSize * targetSize * 4, RenderHeapType::READBACK);

    list->begin();
    const RenderTextureBarrier toTarget = {target.get(), RenderTextureLayout::COLOR_WRITE};
    // A new texture has no usable layout yet, so the barrier comes before the framebuffer is bound
    // and cleared.
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    // The whole target first, the rectangle second: in the other order the full clear would wipe
    // out the blue.
    list->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f});
    // Left, top, right, bottom. Blue covers columns 10 to 29 and rows 20 to 59.
    const RenderRect rect = {10, 20, 30, 60};
    list->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f}, &rect, 1);
    recordReadback(target.get(), readback.get());
    submitAndWait();

    const std::vector<uint32_t> pixels = readPixels(readback.get(), targetSize * targetSize);
    const uint32_t red = rgba(255, 0, 0, 255);
    const uint32_t blue = rgba(0, 0, 255, 255);
    EXPECT_EQ(pixels[0], red);
    // The first blue pixel, at 20 * 64 + 10 = 1290; the next line takes the last one, at 59 * 64 +
    // 29 = 3805. The two after them step just outside, one row down and one column right.
    EXPECT_EQ(pixels[20 * targetSize + 10], blue);
    EXPECT_EQ(pixels[59 * targetSize + 29], blue);
    EXPECT_EQ(pixels[60 * targetSize + 29], red); // bottom and right are exclusive
    EXPECT_EQ(pixels[59 * targetSize + 30], red);
}

TEST_F(VulkanDeviceTest, CopiesBuffersAndTexturesThroughEveryLevelAndLayer) {
    // Buffer to buffer, at offsets.
    auto upload = makeBuffer(1024, RenderHeapType::UPLOAD);
    auto middle = makeBuffer(1024, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
    auto readback = makeBuffer(1024, RenderHeapType::READBACK);
    auto* bytes = static_cast<uint8_t*>(upload->map());
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 1024; i++) {
        // The pattern wraps at 256, so byte 37 holds 259 - 256 = 3. As 7 is odd, it runs through
        // all 256 values before it repeats, and a copy that is off by a few bytes shows.
        bytes[i] = uint8_t(i * 7);
    }
    upload->unmap();

    // Texture: two layers with two levels each; the upload writes level 0 and 1 of layer 1.
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 8;
    desc.height = 4;
    desc.mipLevels = 2;
    desc.arraySize = 2;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    // Both textures share one description, since a copy of a whole texture needs the same size,
    // levels and layers on both sides.
    auto source = device->createTexture(desc);
    auto copy = device->createTexture(desc);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(copy, nullptr);
    // Level 0 takes 8 * 4 * 4 = 128 bytes and level 1 takes 4 * 2 * 4 = 32. They are stored one
    // after the other, so level 1 begins at byte 128.
    auto textureReadback = makeBuffer(8 * 4 * 4 + 4 * 2 * 4, RenderHeapType::READBACK);

    list->begin();
    RenderBufferBarrier bufferBarriers[] = {{upload.get(), RenderBufferAccess::READ},
                                            {middle.get(), RenderBufferAccess::WRITE}};
    RenderTextureBarrier textureBarriers[] = {{source.get(), RenderTextureLayout::COPY_DEST},
                                              {copy.get(), RenderTextureLayout::COPY_DEST}};
    // One call covers everything the first three copies touch: the upload buffer is read, the
    // middle buffer and both textures are written.
    list->barriers(RenderBarrierStage::COPY, bufferBarriers, 2, textureBarriers, 2);
    // Bytes 0 to 511 of the upload go to bytes 256 to 767 of the middle buffer. The differing
    // offsets would show source and destination being swapped.
    list->copyBufferRegion(RenderBufferReference(middle.get(), 256), RenderBufferReference(upload.get(), 0),
                           512);
    // The arguments after the texture are the level and then the layer, so this is level 0 of
    // layer 1. Layer 0 is not uploaded to and not checked.
    list->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(source.get(), 0, 1),
        RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, 8, 4, 1, 8));
    // Level 1 is half as large each way, 4 x 2, and its texels come from byte 512 of the upload,
    // the last argument.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(source.get(), 1, 1),
                            RenderTextureCopyLocation::PlacedFootprint(
                                upload.get(), RenderFormat::R8G8B8A8_UNORM, 4, 2, 1, 4, 512));
    RenderBufferBarrier readBarriers[] = {{middle.get(), RenderBufferAccess::READ},
                                          {readback.get(), RenderBufferAccess::WRITE}};
    RenderTextureBarrier sourceBarrier = {source.get(), RenderTextureLayout::COPY_SOURCE};
    // The buffer and the texture just written are now read, so this barrier has to stand between.
    // Without it the copies below would be read-after-write hazards.
    list->barriers(RenderBarrierStage::COPY, readBarriers, 2, &sourceBarrier, 1);
    // The whole buffer is copied at once, so the data keeps its offset of 256. The bytes outside
    // 256 to 767 were never written and are not looked at.
    list->copyBuffer(readback.get(), middle.get());
    // The copy names no level or layer, and both levels of layer 1 have to arrive with it.
    list->copyTexture(copy.get(), source.get());
    RenderTextureBarrier copyBarrier = {copy.get(), RenderTextureLayout::COPY_SOURCE};
    RenderBufferBarrier textureReadbackBarrier = {textureReadback.get(), RenderBufferAccess::WRITE};
    // Second turn of the same kind: the copy, written a moment ago, becomes the source for the
    // readback.
    list->barriers(RenderBarrierStage::COPY, &textureReadbackBarrier, 1, &copyBarrier, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(
                                textureReadback.get(), RenderFormat::R8G8B8A8_UNORM, 8, 4, 1, 8),
                            RenderTextureCopyLocation::Subresource(copy.get(), 0, 1));
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(
                                textureReadback.get(), RenderFormat::R8G8B8A8_UNORM, 4, 2, 1, 4, 128),
                            RenderTextureCopyLocation::Subresource(copy.get(), 1, 1));
    submitAndWait();

    const auto* result = static_cast<const uint8_t*>(readback->map());
    ASSERT_NE(result, nullptr);
    for (int i = 0; i < 512; i++) {
        // 256 is the offset at which the region landed in the middle buffer. The loop ends at 512,
        // the length of the region.
        ASSERT_EQ(result[256 + i], uint8_t(i * 7)) << i;
    }
    readback->unmap();
    const auto* texels = static_cast<const uint8_t*>(textureReadback->map());
    ASSERT_NE(texels, nullptr);
    for (int i = 0; i < 128; i++) {
        ASSERT_EQ(texels[i], uint8_t(i * 7)) << "level 0 byte " << i;
    }
    for (int i = 0; i < 32; i++) {
        // Level 1 came from byte 512 of the upload, so its pattern goes on from there: its first
        // byte is 512 * 7 = 3584, which is 0 modulo 256.
        ASSERT_EQ(texels[128 + i], uint8_t((512 + i) * 7)) << "level 1 byte " << i;
    }
    textureReadback->unmap();
}

TEST_F(VulkanDeviceTest, DrawsATriangle) {
    auto vertexShader =
        makeShader(quarn_test_shaders::triangle_vert_spirv, quarn_test_shaders::triangle_vert_spirv_size);
    auto pixelShader =
        makeShader(quarn_test_shaders::triangle_frag_spirv, quarn_test_shaders::triangle_frag_spirv_size);
    auto layout = makePixelConstantsLayout();
    ASSERT_NE(layout, nullptr);

    const PositionInput input;
    auto pipeline = makeOneTargetPipeline(layout.get(), vertexShader.get(), pixelShader.get(), input);
    ASSERT_NE(pipeline, nullptr);
    // A graphics pipeline is asked for a program by a name it was never given; the answer has to
    // be index 0 and not a failure.
    EXPECT_EQ(pipeline->getProgram("anything").programIndex, 0u);

    // Three (x, y) pairs in clip space. In a 64-pixel viewport -0.5 falls on 16 and 0.5 on 48, so
    // the triangle sits in the middle with a margin of 16 pixels around it.
    const float positions[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
    auto vertices = uploadBuffer(positions, sizeof(positions), RenderBufferFlag::VERTEX);
    const uint16_t indexValues[] = {0, 1, 2};
    auto indices = uploadBuffer(indexValues, sizeof(indexValues), RenderBufferFlag::INDEX);

    auto target = makeTarget();
    auto framebuffer = makeFramebuffer(target.get());
    ASSERT_NE(framebuffer, nullptr);
    auto readback = makeBuffer(targetSize * targetSize * 4, RenderHeapType::READBACK);

    list->begin();
    const RenderTextureBarrier toTarget = {target.get(), RenderTextureLayout::COLOR_WRITE};
    const RenderBufferBarrier inputs[] = {{vertices.get(), RenderBufferAccess::READ},
                                          {indices.get(), RenderBufferAccess::READ}};
    // The vertex and index buffers need read access and the target its colour layout before the
    // draw; one barrier call covers all three.
    list->barriers(RenderBarrierStage::GRAPHICS, inputs, 2, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    // Black with full alpha, so that uncovered pixels have a known value to compare with.
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    list->setPipeline(pipeline.get());
    // The layout has to be set before the push constants, which are refused with an error line
    // when no layout is set.
    list->setGraphicsPipelineLayout(layout.get());
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    list->setGraphicsPushConstants(0, green);
    coverTheTarget();
    const RenderVertexBufferView vertexView = {RenderBufferReference(vertices.get()), sizeof(positions)};
    list->setVertexBuffers(0, &vertexView, 1, &input.slot);
    // A null view must neither crash nor count as the index buffer; the real one follows.
    list->setIndexBuffer(nullptr); // ignored
    // Size in bytes: three 16-bit indices make 6. The format has to agree with the type of
    // indexValues.
    const RenderIndexBufferView indexView = {RenderBufferReference(indices.get()), sizeof(indexValues),
                                             RenderFormat::R16_UINT};
    list->setIndexBuffer(&indexView);
    list->drawIndexedInstanced(3, 1, 0, 0, 0);
    recordReadback(target.get(), readback.get());
    submitAndWait();

    const std::vector<uint32_t> pixels = readPixels(readback.get(), targetSize * targetSize);
    // The centre. Halfway up, the triangle is half as wide as its base, 16 pixels from column 24
    // to 40, so column 32 lies well inside.
    EXPECT_EQ(pixels[32 * targetSize + 32], rgba(0, 255, 0, 255));
    // Pixels (2, 2) and (61, 62) lie in opposite corners, outside the margin, and keep the clear
    // colour.
    EXPECT_EQ(pixels[2 * targetSize + 2], rgba(0, 0, 0, 255));
    EXPECT_EQ(pixels[62 * targetSize + 61], rgba(0, 0, 0, 255));
}

TEST_F(VulkanDeviceTest, DispatchesAComputeShaderAndReadsTheResultBack) {
    constexpr uint32_t count = 1000;
    auto shader = makeShader(quarn_test_shaders::fill_comp_spirv, quarn_test_shaders::fill_comp_spirv_size);
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // The builder returns the descriptor's index within the set, which is what setBuffer takes
    // further down; the argument is the binding the shader uses.
    const uint32_t inputIndex = setBuilder.addStructuredBuffer(0);
    const uint32_t outputIndex = setBuilder.addReadWriteStructuredBuffer(1);
    setBuilder.end();
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    // 12 bytes for the three 32-bit constants passed below: factor, addend and count.
    layoutBuilder.addPushConstant(0, 0, 12, RenderShaderStageFlag::COMPUTE);
    layoutBuilder.addDescriptorSet(setBuilder.descriptorSetDesc);
    layoutBuilder.end();
    auto layout = device->createPipelineLayout(layoutBuilder.pipelineLayoutDesc);
    ASSERT_NE(layout, nullptr);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    auto pipeline = device->createComputePipeline(pipelineDesc);
    ASSERT_NE(pipeline, nullptr);
    // The set comes from the same description as the layout, so the two match when the set is
    // bound.
    auto set = device->createDescriptorSet(setBuilder.descriptorSetDesc);
    ASSERT_NE(set, nullptr);

    // The input lies 64 bytes into its buffer, addressed by a structured view.
    auto input = makeBuffer(64 + count * 4, RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
    auto output = makeBuffer(count * 4, RenderHeapType::DEFAULT,
                             RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    auto readback = makeBuffer(count * 4, RenderHeapType::READBACK);
    auto* values = static_cast<uint32_t*>(input->map());
    ASSERT_NE(values, nullptr);
    // The first 16 words are filled with a value no result should come from. A shader that missed
    // the offset would read 0xDEAD for element 0 in place of 1.
    for (uint32_t i = 0; i < 16 + count; i++) {
        values[i] = i < 16 ? 0xDEADu : (i - 16) * 3 + 1;
    }
    input->unmap();
    // A stride of 4 bytes and a first element of 16, so the view starts at byte 16 * 4 = 64.
    const RenderBufferStructuredView structured = {4, 16};
    set->setBuffer(inputIndex, input.get(), 0, &structured);
    set->setBuffer(outputIndex, output.get());

    list->begin();
    const RenderBufferBarrier computeBarriers[] = {{input.get(), RenderBufferAccess::READ},
                                                   {output.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COMPUTE, computeBarriers, 2, nullptr, 0);
    list->setPipeline(pipeline.get());
    // As with graphics, the layout comes before the set and the constants, both of which are
    // refused without one.
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.get(), 0);
    const uint32_t constants[3] = {5, 7, count};
    list->setComputePushConstants(0, constants);
    // Rounded up to whole groups of 64: (1000 + 63) / 64 = 16 groups, which cover 1024 elements.
    // The count goes along as a constant because the last group reaches past 1000.
    list->dispatch((count + 63) / 64, 1, 1);
    const RenderBufferBarrier copyBarriers[] = {{output.get(), RenderBufferAccess::READ},
                                                {readback.get(), RenderBufferAccess::WRITE}};
    // Makes the shader's writes visible to the copy. Without it the copy could run before the
    // dispatch has finished.
    list->barriers(RenderBarrierStage::COPY, copyBarriers, 2, nullptr, 0);
    list->copyBuffer(readback.get(), output.get());
    submitAndWait();

    const auto* results = static_cast<const uint32_t*>(readback->map());
    ASSERT_NE(results, nullptr);
    for (uint32_t i = 0; i < count; i++) {
        // Element i holds 3i + 1 and comes back times 5 plus 7: element 0 gives 12 and element 999
        // gives 2998 * 5 + 7 = 14997.
        ASSERT_EQ(results[i], (i * 3 + 1) * 5 + 7) << i;
    }
    readback->unmap();
}

TEST_F(VulkanDeviceTest, TimestampsAndFenceReuse) {
    auto queryPool = device->createQueryPool(2);
    ASSERT_NE(queryPool, nullptr);
    EXPECT_EQ(queryPool->getCount(), 2u);
    // Waiting on a fence that no submission named returns at once.
    queue->waitForCommandFence(fence.get());

    // Three rounds with the same list, fence and queries, so each of them has to be put back to
    // its starting state between submissions.
    for (int round = 0; round < 3; round++) {
        list->begin();
        // Vulkan wants a query reset before it is written again, so this comes first in every
        // round.
        list->resetQueryPool(queryPool.get(), 0, 2);
        list->writeTimestamp(queryPool.get(), 0);
        list->writeTimestamp(queryPool.get(), 1);
        submitAndWait(); // the same fence every round
    }
    // Fetches the results of the last round, which submitAndWait has seen finish. getResults below
    // reads what this call fetched.
    queryPool->queryResults();
    // Less or equal, since nothing is recorded between the two timestamps and they may fall on the
    // same tick.
    EXPECT_LE(queryPool->getResults()[0], queryPool->getResults()[1]);
    EXPECT_GT(queryPool->getResults()[1], 0u);
}

TEST_F(VulkanDeviceTest, PoolsPlaceBuffersAndTexturesInHostVisibleOrDeviceMemory) {
    RenderPoolDesc uploadDesc;
    uploadDesc.heapType = RenderHeapType::UPLOAD;
    // With linear placement and at most one block, all four buffers have to share one piece of
    // memory, which is what makes the counted mapping below matter.
    uploadDesc.useLinearAlgorithm = true;
    uploadDesc.maxBlockCount = 1;
    auto uploadPool = device->createPool(uploadDesc);
    ASSERT_NE(uploadPool, nullptr);
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 4096;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    // Declared after the pool, so the buffers are destroyed before the pool they were placed in.
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (int i = 0; i < 4; i++) {
        buffers.push_back(uploadPool->createBuffer(bufferDesc));
        ASSERT_NE(buffers.back(), nullptr);
        auto* data = static_cast<uint8_t*>(buffers.back()->map());
        ASSERT_NE(data, nullptr);
        // Every buffer is filled with its own number and stays mapped, so an overlap with a
        // neighbour would change its contents.
        memset(data, i, 4096);
    }
    // Mapping is counted: two maps of one buffer and two unmaps leave the others mapped and intact.
    void* again = buffers[0]->map();
    EXPECT_NE(again, nullptr);
    // Buffer 0 was mapped once in the loop and once just above, so it takes both unmaps to release
    // it.
    buffers[0]->unmap();
    buffers[0]->unmap();
    // Reads the last byte of buffer 3, which the loop filled with 3. It would be lost if buffer
    // 0's unmaps had taken the shared mapping away or the buffers overlapped.
    EXPECT_EQ(static_cast<uint8_t*>(buffers[3]->map())[4095], 3);
    for (auto& buffer : buffers) {
        buffer->unmap();
    }

    RenderPoolDesc defaultDesc;
    defaultDesc.heapType = RenderHeapType::DEFAULT;
    defaultDesc.minBlockCount = 1;
    auto defaultPool = device->createPool(defaultDesc);
    ASSERT_NE(defaultPool, nullptr);
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = 16;
    textureDesc.height = 16;
    // A typeless format fixes the size of a texel but not how it is read, which leaves that choice
    // to the view.
    textureDesc.format = RenderFormat::R8G8B8A8_TYPELESS;
    auto texture = defaultPool->createTexture(textureDesc);
    ASSERT_NE(texture, nullptr);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UINT; // another format of the typeless texture's layout
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    EXPECT_NE(texture->createTextureView(viewDesc), nullptr);
}

// The capabilities say what each format can be used for, and a texture asking for more is refused with
// one line before the driver sees it.
TEST_F(VulkanDeviceTest, TexturesAreRefusedForUsagesTheirFormatLacks) {
    const auto& usages = device->getCapabilities().formatUsages;
    // UNKNOWN is an index into the table like the others and has to have an entry that allows
    // nothing.
    EXPECT_EQ(usages[uint32_t(RenderFormat::UNKNOWN)], RenderFormatUsage::NONE);
    const RenderFormatUsages color = RenderFormatUsage::SAMPLED | RenderFormatUsage::COPY |
                                     RenderFormatUsage::STORAGE | RenderFormatUsage::RENDER_TARGET;
    // The comparison is for the exact set, so a usage reported in excess fails as well as one left
    // out.
    EXPECT_EQ(usages[uint32_t(RenderFormat::R8G8B8A8_UNORM)], color);
    const RenderFormatUsages depth =
        RenderFormatUsage::SAMPLED | RenderFormatUsage::COPY | RenderFormatUsage::DEPTH_TARGET;
    EXPECT_EQ(usages[uint32_t(RenderFormat::D16_UNORM)], depth);
    // A block-compressed format can be sampled and copied here, but neither stored to nor rendered
    // into.
    EXPECT_EQ(usages[uint32_t(RenderFormat::BC1_UNORM)],
              RenderFormatUsage::SAMPLED | RenderFormatUsage::COPY);

    // One texture that has to be refused, with the exact line expected for it.
    struct Refusal {
        RenderFormat format;
        RenderTextureFlags flags;
        const char* line;
    };
    // The line names the usages that are lacking. BC1 lacks render target use alone, D16 both of
    // the flags asked for. UNKNOWN is asked for with no flag and still lacks two, since sampling
    // and copying are wanted of a texture without any flag.
    const Refusal refusals[] = {
        {RenderFormat::BC1_UNORM, RenderTextureFlag::RENDER_TARGET,
         "createTexture: this device cannot make BC1_UNORM textures for render target use.\n"},
        {RenderFormat::D16_UNORM, RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE,
         "createTexture: this device cannot make D16_UNORM textures for storage and render target use.\n"},
        {RenderFormat::UNKNOWN, RenderTextureFlag::NONE,
         "createTexture: this device cannot make UNKNOWN textures for sampled and copy use.\n"},
    };
    for (const Refusal& refusal : refusals) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = 16;
        desc.height = 16;
        desc.format = refusal.format;
        desc.flags = refusal.flags;
        ::testing::internal::CaptureStderr();
        // The capture is opened and closed within each round, so every line is matched to its own
        // refusal.
        EXPECT_EQ(device->createTexture(desc), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), refusal.line);
    }
}

TEST_F(VulkanDeviceTest, RefusesBadShaderBytesBadIndicesAndEmptyObjects) {
    // The other seven words are zero. At 32 bytes the size is a multiple of 4, so the first word,
    // which is not the SPIR-V magic, is the reason for the refusal.
    const uint32_t notSpirv[8] = {0x12345678};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(device->createShader(notSpirv, sizeof(notSpirv), "main", RenderShaderFormat::SPIRV), nullptr);
    // A real module cut by one byte: the magic is right, but the size is no longer a multiple of
    // 4.
    EXPECT_EQ(device->createShader(quarn_test_shaders::fill_comp_spirv,
                                   quarn_test_shaders::fill_comp_spirv_size - 1, "main",
                                   RenderShaderFormat::SPIRV),
              nullptr);
    // Whole and valid SPIR-V, but declared as DXIL. This backend takes SPIR-V alone and answers
    // with the same line as for the two before.
    EXPECT_EQ(device->createShader(quarn_test_shaders::fill_comp_spirv,
                                   quarn_test_shaders::fill_comp_spirv_size, "main",
                                   RenderShaderFormat::DXIL),
              nullptr);
    // Left at its defaults, so it has no compute shader.
    RenderComputePipelineDesc noShader;
    EXPECT_EQ(device->createComputePipeline(noShader), nullptr);
    const std::string notAModule =
        "createShader: the bytes are not a SPIR-V module (size a multiple of 4, SPIR-V magic).\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              notAModule + notAModule + notAModule + "createComputePipeline: the shader is missing.\n");

    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // Two constant buffers from binding 0 give the descriptor indices 0 and 1, so 2 is the first
    // index outside.
    setBuilder.addConstantBuffer(0, 2);
    setBuilder.end();
    auto set = device->createDescriptorSet(setBuilder.descriptorSetDesc);
    ASSERT_NE(set, nullptr);
    auto constants = makeBuffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    ::testing::internal::CaptureStderr();
    // The last valid index, which must print nothing. The single line expected below belongs to
    // index 2 alone.
    set->setBuffer(1, constants.get());
    set->setBuffer(2, constants.get()); // outside the set: refused with one line
    set->setBuffer(0, nullptr);         // null resource: left unchanged
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Descriptor index 2 is outside the set's 2 descriptors.\n");

    // A set with no ranges is valid and empty.
    setBuilder.begin();
    // Begun again on the same builder, which has to drop the range of the set before; otherwise
    // this one would not be empty.
    setBuilder.end();
    EXPECT_NE(device->createDescriptorSet(setBuilder.descriptorSetDesc), nullptr);

    auto indices = makeBuffer(64, RenderHeapType::DEFAULT, RenderBufferFlag::INDEX);
    list->begin();
    ::testing::internal::CaptureStderr();
    list->setPipeline(nullptr);
    list->setComputePushConstants(0, &constants); // no layout set
    list->setComputeDescriptorSet(set.get(), 0);  // no layout set
    const RenderIndexBufferView emptyView = {RenderBufferReference(), 0, RenderFormat::R16_UINT};
    list->setIndexBuffer(&emptyView);
    const RenderIndexBufferView bytes = {RenderBufferReference(indices.get()), 64, RenderFormat::R8_UINT};
    list->setIndexBuffer(&bytes); // binds where the device has 8-bit indices, refused elsewhere
    // The expected text depends on the device: with 8-bit index support the view is bound
    // silently, without it one more line follows.
    const std::string noEightBitIndices =
        device->getCapabilities().uint8Indices
            ? ""
            : "setIndexBuffer: 8-bit indices need the device's uint8 index support.\n";
    // The lines follow the order of the calls. The two compute calls fail for want of a layout,
    // although the set passed to one of them is valid.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "setPipeline: no pipeline.\n"
              "Push constants: no pipeline layout is set, or no data.\n"
              "Descriptor set: no pipeline layout is set, or no set.\n"
              "setIndexBuffer: the view has no buffer or no index format.\n" +
                  noEightBitIndices);
    // The refused calls must leave a list that can still be ended and run.
    submitAndWait();
}

TEST_F(VulkanDeviceTest, BoundlessTextureRangeIsSizedByTheDevice) {
    RenderSamplerDesc samplerDesc;
    auto sampler = device->createSampler(samplerDesc);
    ASSERT_NE(sampler, nullptr);
    const RenderSampler* samplers[] = {sampler.get()};
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // The sampler array takes the first descriptor, so the texture range begins after it. The
    // returned index is used below for that reason instead of a fixed number.
    setBuilder.addImmutableSampler(0, samplers, 1);
    const uint32_t firstTexture = setBuilder.addTexture(1, 1024);
    // The first argument marks the last range added as boundless, so the textures have to be added
    // after the sampler.
    setBuilder.end(true, 0);
    auto set = device->createDescriptorSet(setBuilder.descriptorSetDesc);
    ASSERT_NE(set, nullptr);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(setBuilder.descriptorSetDesc);
    layoutBuilder.end();
    EXPECT_NE(device->createPipelineLayout(layoutBuilder.pipelineLayoutDesc), nullptr);

    auto texture = makeTarget();
    // Only the descriptor is written and nothing is drawn, so the texture needs no barrier into
    // the layout named here.
    set->setTexture(firstTexture, texture.get(), RenderTextureLayout::SHADER_READ);
    const uint32_t limit =
        device->getCapabilities().boundlessRangeLimits[uint32_t(RenderDescriptorRangeType::TEXTURE)];
    // The last element is firstTexture plus the smaller of the limit and 1024, minus 1: with a
    // limit of 128 it is element 127, with one of 4096 it is element 1023.
    if (!device->getCapabilities().descriptorIndexing) {
        // A fixed binding: every element up to the device's limit is addressable.
        set->setTexture(firstTexture + std::min(limit, 1024u) - 1, texture.get(),
                        RenderTextureLayout::SHADER_READ);
    }
}

// A boundless range that asks for everything gets what the device's limit leaves after the pipeline
// layout's other sets, and a descriptor set of the same description is laid out alike, so that it binds
// with that layout.
TEST_F(VulkanDeviceTest, BoundlessRangeLeavesRoomForTheLayoutsOtherSets) {
    RenderDescriptorSetBuilder fixedBuilder;
    fixedBuilder.begin();
    fixedBuilder.addTexture(0, 8);
    fixedBuilder.addFormattedBuffer(1, 4); // counted against the same limit as textures
    fixedBuilder.end();
    RenderDescriptorSetBuilder boundlessBuilder;
    boundlessBuilder.begin();
    // More than a device can give, so the range has to be cut. The other set takes 8 textures and
    // 4 formatted buffers, which leaves the limit minus 12.
    boundlessBuilder.addTexture(0, UINT32_MAX);
    boundlessBuilder.end(true, 16);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(fixedBuilder.descriptorSetDesc);
    // The order of adding gives the set numbers used when binding: the fixed set is 0, the
    // boundless one 1.
    layoutBuilder.addDescriptorSet(boundlessBuilder.descriptorSetDesc);
    layoutBuilder.end();
    auto layout = device->createPipelineLayout(layoutBuilder.pipelineLayoutDesc);
    ASSERT_NE(layout, nullptr);
    auto fixedSet = device->createDescriptorSet(fixedBuilder.descriptorSetDesc);
    auto boundlessSet = device->createDescriptorSet(boundlessBuilder.descriptorSetDesc);
    ASSERT_NE(fixedSet, nullptr);
    ASSERT_NE(boundlessSet, nullptr);
    // Nothing is drawn. Binding is the whole check: a set laid out differently from the pipeline
    // layout's is reported by validation and fails the test in TearDown.
    list->begin();
    list->setGraphicsPipelineLayout(layout.get());
    list->setGraphicsDescriptorSet(fixedSet.get(), 0);
    list->setGraphicsDescriptorSet(boundlessSet.get(), 1);
    submitAndWait();
}

TEST_F(VulkanDeviceTest, FramebufferOfAMipLevelTakesThatLevelsSize) {
    // Three levels of 64, 32 and 16 pixels.
    auto target = makeTarget(RenderFormat::R8G8B8A8_UNORM, 3);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    // The view shows level 1 alone, since an attachment may cover just one level.
    viewDesc.mipSlice = 1;
    viewDesc.mipLevels = 1;
    auto view = target->createTextureView(viewDesc);
    ASSERT_NE(view, nullptr);
    auto framebuffer = makeFramebuffer(target.get(), view.get());
    ASSERT_NE(framebuffer, nullptr);
    // The size has to be taken from the viewed level, 64 / 2 = 32, and not from the texture. A
    // render area of 64 would reach outside the attachment.
    EXPECT_EQ(framebuffer->getWidth(), targetSize / 2);
    EXPECT_EQ(framebuffer->getHeight(), targetSize / 2);
    auto readback = makeBuffer((targetSize / 2) * (targetSize / 2) * 4, RenderHeapType::READBACK);

    list->begin();
    const RenderTextureBarrier toTarget = {target.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {0.0f, 1.0f, 1.0f, 1.0f});
    // Reads level 1, whose size is passed because the defaults describe level 0.
    recordReadback(target.get(), readback.get(), targetSize / 2, targetSize / 2, 1);
    submitAndWait();
    const std::vector<uint32_t> pixels = readPixels(readback.get(), (targetSize / 2) * (targetSize / 2));
    // The first and the last pixel stand for the whole level: a clear limited to a smaller area
    // would miss one of them.
    EXPECT_EQ(pixels.front(), rgba(0, 255, 255, 255));
    EXPECT_EQ(pixels.back(), rgba(0, 255, 255, 255));
}

TEST_F(VulkanDeviceTest, CombinedDepthStencilTargetClearsBothAspects) {
    auto depth = makeDepthTarget(RenderFormat::D32_FLOAT_S8_UINT);
    // No colour texture and no view, so depth is the one attachment.
    auto framebuffer = makeFramebuffer(nullptr, nullptr, depth.get());
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->getWidth(), targetSize); // from the depth texture when there is no colour
    auto readback = makeBuffer(targetSize * targetSize * 4, RenderHeapType::READBACK);

    list->begin();
    const RenderTextureBarrier toDepth = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
    list->setFramebuffer(framebuffer.get());
    // The flags choose the aspects, depth first and stencil second, and the values follow in the
    // same order.
    list->clearDepth(true, true, 0.25f, 7);
    list->clearDepth(false, true, 0.0f, 3); // stencil alone
    list->clearDepth(false, false);         // nothing to clear: records nothing
    // The depth of this combined format is copied out as 32-bit floats, still 4 bytes a texel,
    // without the stencil.
    recordReadback(depth.get(), readback.get(), targetSize, targetSize, 0, RenderFormat::R32_FLOAT);
    submitAndWait();
    const auto* values = static_cast<const float*>(readback->map());
    ASSERT_NE(values, nullptr);
    // Still 0.25, although the second clear passed a depth of 0: it asked for the stencil alone.
    // The value is exact in binary, so equality is fair.
    EXPECT_EQ(values[0], 0.25f);
    EXPECT_EQ(values[targetSize * targetSize - 1], 0.25f);
    readback->unmap();
}

// A combined depth-stencil texture is sampled through its depth: its own view and its views show that
// aspect alone (the validation layer refuses a sampled view of both), barriers still cover both, and a
// framebuffer makes a depth-stencil view of its own, from the texture or from a given view.
TEST_F(VulkanDeviceTest, CombinedDepthStencilTextureIsSampledThroughItsDepth) {
    auto depth = makeDepthTarget(RenderFormat::D32_FLOAT_S8_UINT);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::D32_FLOAT_S8_UINT;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    auto view = depth->createTextureView(viewDesc);
    ASSERT_NE(view, nullptr);
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // Two descriptors, so that the texture's own view and a view made for it are both written, one
    // into each.
    const uint32_t first = setBuilder.addTexture(0, 2);
    setBuilder.end();
    auto set = device->createDescriptorSet(setBuilder.descriptorSetDesc);
    ASSERT_NE(set, nullptr);
    // The layout named here has to be the one the texture is in when it is sampled, which is why
    // the last barrier below moves it to DEPTH_READ.
    set->setTexture(first, depth.get(), RenderTextureLayout::DEPTH_READ);
    set->setTexture(first + 1, depth.get(), RenderTextureLayout::DEPTH_READ, view.get());

    RenderFramebufferDesc framebufferDesc;
    // The texture itself is left out: the framebuffer has to find it through the view.
    framebufferDesc.depthAttachmentView = view.get();
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    ASSERT_NE(framebuffer, nullptr);
    list->begin();
    const RenderTextureBarrier toDepth = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
    list->setFramebuffer(framebuffer.get());
    // Clears both aspects through the framebuffer, although the view it was made from shows depth
    // alone.
    list->clearDepth(true, true, 1.0f, 5);
    const RenderTextureBarrier toSampled = {depth.get(), RenderTextureLayout::DEPTH_READ};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toSampled, 1);
    // There is no readback; the descriptors, the view and the layouts are checked by validation.
    submitAndWait();
}

TEST_F(VulkanDeviceTest, ReadOnlyDepthBesideAColourTarget) {
    auto color = makeTarget();
    auto depth = makeDepthTarget(RenderFormat::D32_FLOAT);
    // The last argument makes the depth attachment read-only. It goes together with the DEPTH_READ
    // layout in the barrier below; one without the other would put the attachment in a layout it
    // is not in.
    auto framebuffer = makeFramebuffer(color.get(), nullptr, depth.get(), true);
    ASSERT_NE(framebuffer, nullptr);
    list->begin();
    const RenderTextureBarrier barriers[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                             {depth.get(), RenderTextureLayout::DEPTH_READ}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(framebuffer.get());
    // The clear begins rendering with both attachments bound, which is the point at which a wrong
    // depth layout would be reported.
    list->clearColor(0, {0.5f, 0.5f, 0.5f, 1.0f});
    submitAndWait();
}

TEST_F(VulkanDeviceTest, ResolvesAMultisampledTarget) {
    // Checked first, so that a device without four samples fails with a plain reason and not
    // inside texture creation.
    ASSERT_TRUE(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4);
    auto multisampled = makeTarget(RenderFormat::R8G8B8A8_UNORM, 1, RenderTextureFlag::RENDER_TARGET, 4);
    ASSERT_NE(multisampled, nullptr);
    // Levels the source lacks are not resolved: a multisampled texture has one.
    auto resolved = makeTarget(RenderFormat::R8G8B8A8_UNORM, 3);
    auto framebuffer = makeFramebuffer(multisampled.get());
    auto readback = makeBuffer(targetSize * targetSize * 4, RenderHeapType::READBACK);

    list->begin();
    const RenderTextureBarrier toTarget = {multisampled.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {1.0f, 1.0f, 0.0f, 1.0f});
    // A resolve has a source and a destination layout of its own. Both textures are moved before
    // it, which also makes the clear visible.
    const RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                              {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    // Resolves belong to the copy stage, as Vulkan counts them among the transfer commands.
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
    list->resolveTexture(resolved.get(), multisampled.get());
    recordReadback(resolved.get(), readback.get());
    submitAndWait();
    const std::vector<uint32_t> pixels = readPixels(readback.get(), targetSize * targetSize);
    // All four samples of a pixel hold the same yellow, so their average is exactly the clear
    // colour and no tolerance is needed.
    EXPECT_EQ(pixels[0], rgba(255, 255, 0, 255));
    // 64 * 64 / 2 + 7 = 2055, which is row 32, column 7.
    EXPECT_EQ(pixels[targetSize * targetSize / 2 + 7], rgba(255, 255, 0, 255));
}

TEST_F(VulkanDeviceTest, CubeViewsAndFormattedBufferDescriptors) {
    RenderTextureDesc cubeDesc;
    cubeDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    cubeDesc.width = 16;
    cubeDesc.height = 16;
    // One layer for each face. Vulkan also wants the faces of a cube to be square, hence 16 by 16.
    cubeDesc.arraySize = 6;
    cubeDesc.format = RenderFormat::R8G8B8A8_UNORM;
    cubeDesc.flags = RenderTextureFlag::CUBE;
    auto cube = device->createTexture(cubeDesc);
    ASSERT_NE(cube, nullptr);
    RenderTextureViewDesc cubeView;
    cubeView.format = RenderFormat::R8G8B8A8_UNORM;
    cubeView.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    // Alpha reads as 1 whatever the texel holds; the other channels keep the default mapping.
    cubeView.componentMapping.a = RenderComponentSwizzle::ONE;
    EXPECT_NE(cube->createTextureView(cubeView), nullptr);

    auto texels =
        makeBuffer(256, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE);
    // The view gives the raw bytes a format: 256 bytes read as R32_UINT are 64 elements.
    auto formattedView = texels->createBufferFormattedView(RenderFormat::R32_UINT);
    ASSERT_NE(formattedView, nullptr);
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const uint32_t readIndex = setBuilder.addFormattedBuffer(0);
    const uint32_t writeIndex = setBuilder.addReadWriteFormattedBuffer(1);
    // The third descriptor, left for the cube, so that one set mixes buffers and textures.
    const uint32_t textureIndex = setBuilder.addTexture(2);
    setBuilder.end();
    auto set = device->createDescriptorSet(setBuilder.descriptorSetDesc);
    ASSERT_NE(set, nullptr);
    // The reading and the writing descriptor may share one buffer and one view; nothing is run
    // here, so there is no hazard between them.
    set->setBuffer(readIndex, texels.get(), 0, nullptr, formattedView.get());
    set->setBuffer(writeIndex, texels.get(), 0, nullptr, formattedView.get());
    ::testing::internal::CaptureStderr();
    // The same call as before but without the view. A formatted descriptor refers to a view and
    // not to a plain buffer, so there would be nothing to write.
    set->setBuffer(writeIndex, texels.get()); // no view: refused
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "setBuffer: a formatted-buffer descriptor needs a formatted view.\n");
    auto cubeTexture = cube->createTextureView(cubeView);
    // The cube view is passed on its own, since the texture would otherwise be described by its
    // default view.
    set->setTexture(textureIndex, cube.get(), RenderTextureLayout::SHADER_READ, cubeTexture.get());
}

TEST_F(VulkanDeviceTest, DepthOnlyPipelineWithDynamicDepthBias) {
    auto vertexShader =
        makeShader(quarn_test_shaders::triangle_vert_spirv, quarn_test_shaders::triangle_vert_spirv_size);
    RenderPipelineLayoutBuilder layoutBuilder;
    // Begun and ended with nothing in it: the vertex shader needs neither constants nor sets here.
    layoutBuilder.begin();
    layoutBuilder.end();
    auto layout = device->createPipelineLayout(layoutBuilder.pipelineLayoutDesc);
    const PositionInput input;
    RenderGraphicsPipelineDesc pipelineDesc =
        positionPipelineDesc(layout.get(), vertexShader.get(), nullptr, input);
    // In a strip the four vertices make two triangles that share an edge, which together form the
    // quad.
    pipelineDesc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    // Back faces are dropped, so the order of the positions below matters: with the wrong winding
    // nothing would be drawn and the covered pixel would keep 1.
    pipelineDesc.cullMode = RenderCullMode::BACK;
    pipelineDesc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    pipelineDesc.depthEnabled = true;
    pipelineDesc.depthWriteEnabled = true;
    pipelineDesc.zFunc = RenderComparisonFunction::LESS;
    // The bias is then not part of the pipeline and has to be set in the list before the draw,
    // even when it is zero.
    pipelineDesc.dynamicDepthBiasEnabled = true;
    pipelineDesc.depthTargetFormat = RenderFormat::D32_FLOAT;
    // No colour target, to agree with a framebuffer that has depth alone.
    pipelineDesc.renderTargetCount = 0;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);
    ASSERT_NE(pipeline, nullptr);

    // A quad over the left half, wound so that it faces the viewer.
    const float positions[] = {-1.0f, -1.0f, -1.0f, 1.0f, 0.0f, -1.0f, 0.0f, 1.0f};
    auto vertices = uploadBuffer(positions, sizeof(positions), RenderBufferFlag::VERTEX);
    auto depth = makeDepthTarget(RenderFormat::D32_FLOAT);
    auto framebuffer = makeFramebuffer(nullptr, nullptr, depth.get());
    auto readback = makeBuffer(targetSize * targetSize * 4, RenderHeapType::READBACK);

    list->begin();
    const RenderTextureBarrier toDepth = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
    const RenderBufferBarrier vertexBarrier = {vertices.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::GRAPHICS, &vertexBarrier, 1, &toDepth, 1);
    list->setFramebuffer(framebuffer.get());
    // Cleared to the far value, so that the quad's depth of 0 passes the LESS test.
    list->clearDepth(true, false, 1.0f);
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    const RenderViewport viewport = {0.0f, 0.0f, float(targetSize), float(targetSize), 0.0f, 1.0f};
    list->setViewports(&viewport);
    const RenderRect scissor = {0, 0, int32_t(targetSize), int32_t(targetSize)};
    list->setScissors(&scissor);
    // Zero in all three, so the depth read back is exactly the quad's own.
    list->setDepthBias(0.0f, 0.0f, 0.0f);
    const RenderVertexBufferView vertexViews[] = {{RenderBufferReference(vertices.get()), sizeof(positions)},
                                                  {RenderBufferReference(), 0}}; // an empty second slot
    list->setVertexBuffers(0, vertexViews, 2, &input.slot);
    list->drawInstanced(4, 1, 0, 0);
    recordReadback(depth.get(), readback.get(), targetSize, targetSize, 0, RenderFormat::R32_FLOAT);
    submitAndWait();
    const auto* values = static_cast<const float*>(readback->map());
    ASSERT_NE(values, nullptr);
    // Row 32, column 8, inside the left half. The next line takes column 56 of the same row,
    // beyond the quad's edge at 32.
    EXPECT_EQ(values[32 * targetSize + 8], 0.0f);  // covered: the quad's depth
    EXPECT_EQ(values[32 * targetSize + 56], 1.0f); // right half: the clear value
    readback->unmap();
}

// Two colour targets, one viewport and one scissor: the pipeline's viewport state does not follow the
// target count.
TEST_F(VulkanDeviceTest, DrawsIntoTwoTargetsWithOneViewport) {
    auto vertexShader =
        makeShader(quarn_test_shaders::triangle_vert_spirv, quarn_test_shaders::triangle_vert_spirv_size);
    auto pixelShader = makeShader(quarn_test_shaders::two_targets_frag_spirv,
                                  quarn_test_shaders::two_targets_frag_spirv_size);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    // One colour for the pixel stage. The shader makes two outputs from it.
    layoutBuilder.addPushConstant(0, 0, 16, RenderShaderStageFlag::PIXEL);
    layoutBuilder.end();
    auto layout = device->createPipelineLayout(layoutBuilder.pipelineLayoutDesc);
    const PositionInput input;
    RenderGraphicsPipelineDesc pipelineDesc =
        positionPipelineDesc(layout.get(), vertexShader.get(), pixelShader.get(), input);
    // A format for every target up to the count; both have to match the textures in the
    // framebuffer.
    pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    pipelineDesc.renderTargetFormat[1] = RenderFormat::R8G8B8A8_UNORM;
    pipelineDesc.renderTargetCount = 2;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);
    ASSERT_NE(pipeline, nullptr);

    const float positions[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f}; // covers the whole target
    auto vertices = uploadBuffer(positions, sizeof(positions), RenderBufferFlag::VERTEX);
    auto first = makeTarget();
    auto second = makeTarget();
    // makeFramebuffer takes one colour texture, so the description is filled in here. The order of
    // the array decides which shader output goes to which texture.
    const RenderTexture* attachments[] = {first.get(), second.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 2;
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    ASSERT_NE(framebuffer, nullptr);
    auto firstReadback = makeBuffer(targetSize * targetSize * 4, RenderHeapType::READBACK);
    auto secondReadback = makeBuffer(targetSize * targetSize * 4, RenderHeapType::READBACK);

    list->begin();
    const RenderTextureBarrier toTargets[] = {{first.get(), RenderTextureLayout::COLOR_WRITE},
                                              {second.get(), RenderTextureLayout::COLOR_WRITE}};
    const RenderBufferBarrier vertexBarrier = {vertices.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::GRAPHICS, &vertexBarrier, 1, toTargets, 2);
    // Neither target is cleared, because the triangle covers all of their pixels.
    list->setFramebuffer(framebuffer.get());
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    list->setGraphicsPushConstants(0, red);
    const RenderViewport viewport = {0.0f, 0.0f, float(targetSize), float(targetSize), 0.0f, 1.0f};
    // One viewport for two attachments. A pipeline that expected as many viewports as targets
    // would be reported by validation at the draw.
    list->setViewports(&viewport);
    const RenderRect scissor = {0, 0, int32_t(targetSize), int32_t(targetSize)};
    list->setScissors(&scissor);
    const RenderVertexBufferView vertexView = {RenderBufferReference(vertices.get()), sizeof(positions)};
    list->setVertexBuffers(0, &vertexView, 1, &input.slot);
    list->drawInstanced(3, 1, 0, 0);
    // Each target has its own readback buffer, so both copies go into the one submission.
    recordReadback(first.get(), firstReadback.get());
    recordReadback(second.get(), secondReadback.get());
    submitAndWait();
    // Pixel 100 is row 1, column 36. The first target holds the pushed red and the second its
    // inverse, cyan, so swapped or doubled outputs would be noticed.
    EXPECT_EQ(readPixels(firstReadback.get(), targetSize * targetSize)[100], rgba(255, 0, 0, 255));
    EXPECT_EQ(readPixels(secondReadback.get(), targetSize * targetSize)[100], rgba(0, 255, 255, 255));
}

// A texture is read through the sampler the program names, nearest and repeating here, so that pixel
// (x, y) of the target, over which a 4 x 4 texture is stretched, shows texel (x / 16, y / 16): with the
// sampler immutable in the layout or written into the set, and the texture at a binding of its own or
// picked from an array at run time (its other element holds another texture). A case that is not to
// sample right must show some other texel.
struct SampledTextureCase {
    bool immutableSampler;
    // Passed to the shader as it is: 0 reads the texture with a binding of its own, 1 reads the
    // array.
    uint32_t fromArray;
    // The array element, 0 or 1, that holds the texture under test. The remaining element gets the
    // other texture.
    uint32_t index;
    bool samplesRight;
};

class SampledTextureTest : public VulkanDeviceTest {
protected:
    void drawAndCompare(std::span<const SampledTextureCase> cases);
};

// Uploads both textures once, then gives every case its own set, layout, pipeline and target,
// draws, and compares each pixel with the texel it should show. The cases share the list, so each
// one is finished before the next begins.
void SampledTextureTest::drawAndCompare(std::span<const SampledTextureCase> cases) {
    RenderSamplerDesc samplerDesc;
    // Nearest filtering returns a texel unchanged, which allows exact comparison; blending between
    // neighbours would not.
    samplerDesc.minFilter = RenderFilter::NEAREST;
    samplerDesc.magFilter = RenderFilter::NEAREST;
    auto sampler = device->createSampler(samplerDesc);
    ASSERT_NE(sampler, nullptr);
    const RenderSampler* samplers[] = {sampler.get()};
    constexpr uint32_t textureSize = 4;
    // 16 texels of the test texture and one more at the end for the other texture.
    std::vector<uint32_t> texels(textureSize * textureSize + 1);
    for (uint32_t index = 0; index < textureSize * textureSize; index++) {
        // Red grows by 16 with each texel, so all 16 differ: texel 5 is (80, 175, 25) and texel 15
        // is (240, 15, 75). None is the magenta of the other texture, so a mix-up cannot go
        // unnoticed.
        texels[index] = rgba(uint8_t(index * 16), uint8_t(255 - index * 16), uint8_t(index * 5), 255);
    }
    texels.back() = rgba(255, 0, 255, 255); // the other texture's one texel
    std::vector<uint8_t> uploadBytes(1024);
    memcpy(uploadBytes.data(), texels.data(), textureSize * textureSize * 4);
    // The other texel lies at byte 512, well clear of the first texture's 16 * 4 = 64 bytes. The
    // copy below uses the same offset.
    memcpy(uploadBytes.data() + 512, &texels.back(), 4);
    auto upload = uploadBuffer(uploadBytes.data(), uploadBytes.size(), 0);
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = textureSize;
    textureDesc.height = textureSize;
    textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
    auto texture = device->createTexture(textureDesc);
    // The description is used again with just the size changed, so both textures have the same
    // format.
    textureDesc.width = textureDesc.height = 1;
    auto other = device->createTexture(textureDesc);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(other, nullptr);
    list->begin();
    const RenderBufferBarrier uploadRead = {upload.get(), RenderBufferAccess::READ};
    RenderTextureBarrier toCopy[] = {{texture.get(), RenderTextureLayout::COPY_DEST},
                                     {other.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, &uploadRead, 1, toCopy, 2);
    list->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(texture.get(), 0),
        RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, textureSize,
                                                   textureSize, 1, textureSize));
    // One texel, with a row length of one texel, from byte 512 of the upload.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(other.get(), 0),
                            RenderTextureCopyLocation::PlacedFootprint(
                                upload.get(), RenderFormat::R8G8B8A8_UNORM, 1, 1, 1, 1, 512));
    // The barriers are used a second time with a new layout: they still name the same two
    // textures, now to be read by shaders.
    for (RenderTextureBarrier& barrier : toCopy) {
        barrier.layout = RenderTextureLayout::SHADER_READ;
    }
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toCopy, 2);
    // The list has to finish here, since each case below begins it again.
    submitAndWait();

    auto vertexShader =
        makeShader(quarn_test_shaders::triangle_vert_spirv, quarn_test_shaders::triangle_vert_spirv_size);
    auto pixelShader = makeShader(quarn_test_shaders::sampled_texture_frag_spirv,
                                  quarn_test_shaders::sampled_texture_frag_spirv_size);
    const float positions[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f}; // covers the target
    auto vertices = uploadBuffer(positions, sizeof(positions), RenderBufferFlag::VERTEX);
    for (const auto& c : cases) {
        // Failures inside the loop name the case they belong to, which the line number alone would
        // not tell.
        SCOPED_TRACE(::testing::Message()
                     << "immutable sampler " << c.immutableSampler << ", from the array " << c.fromArray
                     << ", element " << c.index << ", samples right " << c.samplesRight);
        RenderDescriptorSetBuilder setBuilder;
        setBuilder.begin();
        // Either kind of sampler takes binding 0, so one shader serves both. An immutable sampler
        // is part of the layout itself.
        const uint32_t samplerIndex =
            c.immutableSampler ? setBuilder.addImmutableSampler(0, samplers, 1) : setBuilder.addSampler(0, 1);
        const uint32_t single = setBuilder.addTexture(1, 1);
        // The first number is the binding and the second the count, so this is an array of two at
        // binding 2.
        const uint32_t array = setBuilder.addTexture(2, 2);
        setBuilder.end();
        auto set = device->createDescriptorSet(setBuilder.descriptorSetDesc);
        ASSERT_NE(set, nullptr);
        // An immutable sampler is already fixed in the layout and is not written; the ordinary one
        // would be undefined until it is.
        if (!c.immutableSampler) {
            set->setSampler(samplerIndex, sampler.get());
        }
        set->setTexture(single, texture.get(), RenderTextureLayout::SHADER_READ);
        // With index 1 the test texture goes to element 1 and the other to element 0; with index 0
        // it is the reverse. Both are filled, so no element is left undefined.
        set->setTexture(array + c.index, texture.get(), RenderTextureLayout::SHADER_READ);
        set->setTexture(array + (1 - c.index), other.get(), RenderTextureLayout::SHADER_READ);
        // Built from the same description as the set, which is what makes the two compatible when
        // bound.
        auto layout = makePixelConstantsLayout(&setBuilder.descriptorSetDesc);
        ASSERT_NE(layout, nullptr);
        const PositionInput input;
        auto pipeline = makeOneTargetPipeline(layout.get(), vertexShader.get(), pixelShader.get(), input);
        ASSERT_NE(pipeline, nullptr);

        auto target = makeTarget();
        auto framebuffer = makeFramebuffer(target.get());
        auto readback = makeBuffer(targetSize * targetSize * 4, RenderHeapType::READBACK);
        list->begin();
        const RenderTextureBarrier toTarget = {target.get(), RenderTextureLayout::COLOR_WRITE};
        const RenderBufferBarrier vertexRead = {vertices.get(), RenderBufferAccess::READ};
        list->barriers(RenderBarrierStage::GRAPHICS, &vertexRead, 1, &toTarget, 1);
        list->setFramebuffer(framebuffer.get());
        list->setPipeline(pipeline.get());
        list->setGraphicsPipelineLayout(layout.get());
        list->setGraphicsDescriptorSet(set.get(), 0);
        // Four fields of 4 bytes fill the 16 bytes of the push range; the last is there to
        // complete them. The field targetSize hides the constant of that name inside the struct,
        // while the initialiser after it still uses the constant.
        const struct {
            uint32_t fromArray;
            uint32_t index;
            float targetSize;
            uint32_t padding;
        } constants = {c.fromArray, c.index, float(targetSize), 0};
        list->setGraphicsPushConstants(0, &constants);
        coverTheTarget();
        const RenderVertexBufferView vertexView = {RenderBufferReference(vertices.get()), sizeof(positions)};
        list->setVertexBuffers(0, &vertexView, 1, &input.slot);
        list->drawInstanced(3, 1, 0, 0);
        // Recorded after the draw in the same list; the helper's barrier keeps the copy from
        // overtaking it.
        recordReadback(target.get(), readback.get());
        submitAndWait();

        const std::vector<uint32_t> pixels = readPixels(readback.get(), targetSize * targetSize);
        int mismatches = 0;
        for (uint32_t y = 0; y < targetSize; y++) {
            for (uint32_t x = 0; x < targetSize; x++) {
                // Every texel covers 16 x 16 pixels. Pixel (20, 40) falls on texel (1, 2), which
                // is element 2 * 4 + 1 = 9.
                const uint32_t expected = texels[(y / 16) * textureSize + x / 16];
                if (pixels[y * targetSize + x] != expected) {
                    // At most four pixels are reported for a case, so that a wholly wrong picture
                    // does not print 4096 failures. The count goes on for the others.
                    if (c.samplesRight && mismatches < 4) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex
                                      << pixels[y * targetSize + x] << ", texel " << expected;
                    }
                    ++mismatches;
                }
            }
        }
        // The reverse check: where wrong sampling is expected, a picture without any mismatch
        // means that the capability no longer describes the device.
        if (!c.samplesRight) {
            EXPECT_GT(mismatches, 0) << "the device samples right, but its capabilities say it does not";
        }
    }
}

TEST_F(SampledTextureTest, ATextureAtABindingOfItsOwnIsReadThroughTheSamplerTheProgramNames) {
    // An immutable sampler, then one written into the set. The index is not used for reading here,
    // but it still decides which array element is filled with which texture.
    const SampledTextureCase cases[] = {{true, 0, 0, true}, {false, 0, 0, true}};
    drawAndCompare(cases);
}

// Where the device's capabilities say that such a texture goes through the sampler at its own slot
// number (lavapipe of Mesa 22.3: here an empty one, with unnormalised coordinates, nearest and
// repeating; the first element would be right only where the array is the first texture binding),
// the fault must show, so that the work-around is needed; elsewhere the texture is sampled right.
TEST_F(SampledTextureTest, ATexturePickedFromAnArrayAtRunTimeIsReadThroughTheSamplerTheProgramNames) {
    // The expectation is taken from the device, so the same test holds on drivers with and without
    // this behaviour.
    const bool right = !device->getCapabilities().arrayTexturesUseSlotSamplers;
    // Both array elements with both kinds of sampler, four cases. Element 0 is tried as well
    // because its slot number differs from that of element 1, so the two could go wrong in
    // different ways.
    const SampledTextureCase cases[] = {
        {true, 1, 1, right}, {false, 1, 1, right}, {true, 1, 0, right}, {false, 1, 0, right}};
    drawAndCompare(cases);
}

} // namespace
} // namespace quarn::testing
