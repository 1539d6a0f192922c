// A validated lavapipe device with a render worker and the shader library for a chosen sample count,
// and the read-back and upload of single-sample textures on that worker.
#pragma once

#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Lumarc {
struct SharedResources;
}

namespace Lumarc::testing {

// Settings under which the workload pass draws each image 1:1 into a swap chain of that size, with
// no idle work in between.
void drawOneToOne(SharedResources& shared, uint32_t width, uint32_t height);

// An RGBA5551 word as the 8-bit channels a colour target holds for it.
std::array<uint8_t, 4> expand5551(uint16_t word);

class WorkerGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The library for targets of that many samples, with hardware or shader resolves.
    void makeLibrary(uint32_t sampleCount, bool hardwareResolve = false);
    // Ends the worker's list, submits it and waits; the list is begun again.
    void flush();
    // The bytes of a single-sample texture, row after row without padding.
    std::vector<uint8_t> readTexture(quarn::RenderTexture* texture, quarn::RenderFormat format,
                                     uint32_t width, uint32_t height);
    std::vector<float> readDepth(quarn::RenderTexture* texture, uint32_t width, uint32_t height);
    // Copies the bytes into a single-sample texture.
    void writeTexture(quarn::RenderTexture* texture, quarn::RenderFormat format, uint32_t width,
                      uint32_t height, const std::vector<uint8_t>& bytes);

    quarn::RenderMultisampling multisampling;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;

private:
    std::vector<std::unique_ptr<quarn::RenderBuffer>> uploads;
};

} // namespace Lumarc::testing
