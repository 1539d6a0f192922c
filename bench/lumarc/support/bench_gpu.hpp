// What the renderer's GPU benchmarks stand on: a device, the common shader library and one direct
// render worker. A benchmark's fixture derives from it, so its own GPU objects end before these.
#pragma once

#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"

#include <memory>
#include <quarn/vulkan.hpp>

namespace Lumarc::bench {

struct BenchGpu {
    std::unique_ptr<quarn::RenderInterface> renderInterface = quarn::createVulkanInterface();
    std::unique_ptr<quarn::RenderDevice> device;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker;

    // False when there is no device or the shaders or the worker cannot be made.
    bool startGpu() {
        if (renderInterface == nullptr || (device = renderInterface->createDevice()) == nullptr) {
            return false;
        }
        library = std::make_unique<ShaderLibrary>(false, false);
        if (!library->setupCommonShaders(renderInterface.get(), device.get())) {
            return false;
        }
        worker = std::make_unique<RenderWorker>(device.get(), "Bench", quarn::RenderCommandListType::DIRECT);
        return true;
    }
};

} // namespace Lumarc::bench
