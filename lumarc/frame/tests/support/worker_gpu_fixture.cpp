/*
 * Runs GPU tests on one render worker whose command list stays open between calls. SetUp begins
 * the list, tests and helpers record into it, and flush submits it, waits and begins it again.
 * writeTexture only records its copy and parks the upload buffer in uploads until the next flush
 * or TearDown, whereas readTexture flushes itself and so also runs everything recorded before it.
 * makeLibrary is a separate step, to be called before a test uses library. Two free helpers fix
 * the drawing settings and expand 16-bit colours for comparison.
 */
#include "worker_gpu_fixture.hpp"

#include "lumarc/frame/color_conversions.hpp"
#include "lumarc/shared_resources.hpp"

#include <cmath>
#include <cstring>

namespace Lumarc::testing {

void drawOneToOne(SharedResources& shared, uint32_t width, uint32_t height) {
    shared.setSwapChainSize(width, height);
    shared.userConfig.resolution = UserConfiguration::Resolution::Manual;
    shared.userConfig.resolutionMultiplier = 1;
    shared.userConfig.aspectRatio = UserConfiguration::AspectRatio::Original;
    shared.userConfig.extAspectRatio = UserConfiguration::AspectRatio::Original;
    shared.userConfig.idleWorkActive = false;
}

std::array<uint8_t, 4> expand5551(uint16_t word) {
    const Float4 color = rgba16ToFloat4(word);
    std::array<uint8_t, 4> channels;
    const float values[] = {color.x, color.y, color.z, color.w};
    for (size_t i = 0; i < 4; i++) {
        // Rounds to nearest: a channel of 16/31 scales to 131.61 and becomes 132, where a plain
        // cast would cut it to 131.
        channels[i] = static_cast<uint8_t>(std::lround(values[i] * 255.0f));
    }
    return channels;
}

void WorkerGpuTest::SetUp() {
    VulkanGpuTest::SetUp();
    createDevice();
    worker = std::make_unique<RenderWorker>(device.get(), "Frame Test", quarn::RenderCommandListType::DIRECT);
    ASSERT_TRUE(worker->valid());
    worker->commandList->begin();
}

void WorkerGpuTest::TearDown() {
    if (worker != nullptr) {
        // The pending work has to finish before the upload buffers it may read are released. The
        // library and the worker, both made with the device, then go before the base class tears
        // down.
        worker->commandList->end();
        worker->execute();
        worker->wait();
    }
    uploads.clear();
    library.reset();
    worker.reset();
    VulkanGpuTest::TearDown();
}

void WorkerGpuTest::makeLibrary(uint32_t sampleCount, bool hardwareResolve) {
    // Standard sample positions: lavapipe cannot place them.
    multisampling = {};
    multisampling.sampleCount = sampleCount;
    library = std::make_unique<ShaderLibrary>(false, hardwareResolve);
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(library->setupCommonShaders(renderInterface.get(), device.get()));
    ASSERT_TRUE(library->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling));
}

void WorkerGpuTest::flush() {
    worker->commandList->end();
    worker->execute();
    worker->wait();
    // Only after the wait is the GPU done with the buffers of the recorded copies.
    uploads.clear();
    worker->commandList->begin();
}

std::vector<uint8_t> WorkerGpuTest::readTexture(quarn::RenderTexture* texture, quarn::RenderFormat format,
                                                uint32_t width, uint32_t height) {
    const uint32_t pixelSize = quarn::RenderFormatSize(format);
    // Widening the first factor makes the whole product 64-bit.
    const uint64_t size = uint64_t{width} * height * pixelSize;
    std::unique_ptr<quarn::RenderBuffer> buffer = makeBuffer(size, quarn::RenderHeapType::READBACK);
    // The texture stays in COPY_SOURCE afterwards, so a test that draws to it again needs its own
    // barrier.
    const quarn::RenderTextureBarrier barrier = {texture, quarn::RenderTextureLayout::COPY_SOURCE};
    worker->commandList->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    worker->commandList->copyTextureRegion(
        quarn::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), format, width, height, 1, width),
        quarn::RenderTextureCopyLocation::Subresource(texture));
    flush();
    std::vector<uint8_t> bytes(size);
    const void* mapped = buffer->map();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // If mapping fails, the result is all zeros.
    EXPECT_NE(mapped, nullptr);
    if (mapped != nullptr) {
        std::memcpy(bytes.data(), mapped, size);
        buffer->unmap();
    }
    return bytes;
}

std::vector<float> WorkerGpuTest::readDepth(quarn::RenderTexture* texture, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bytes = readTexture(texture, quarn::RenderFormat::D32_FLOAT, width, height);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

void WorkerGpuTest::writeTexture(quarn::RenderTexture* texture, quarn::RenderFormat format, uint32_t width,
                                 uint32_t height, const std::vector<uint8_t>& bytes) {
    // The copy reads this buffer only when the list executes, so a local buffer would be gone too
    // early. The bytes must be tightly packed rows of width pixels.
    uploads.push_back(uploadBuffer(bytes.data(), bytes.size(), 0));
    const quarn::RenderTextureBarrier barrier = {texture, quarn::RenderTextureLayout::COPY_DEST};
    worker->commandList->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    worker->commandList->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(texture),
                                           quarn::RenderTextureCopyLocation::PlacedFootprint(
                                               uploads.back().get(), format, width, height, 1, width));
}

} // namespace Lumarc::testing
