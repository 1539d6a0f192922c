// The lavapipe device, except that chosen pipelines or pipeline layouts are refused (null), as a
// failing backend would.
#pragma once

#include "forwarding_device.hpp"

#include <functional>

namespace Lumarc {

// Each create call checks its own switch first and either returns null without reaching the real
// device or forwards the descriptor. With the switches at their defaults, these three calls refuse
// nothing.
struct RefusingDevice : quarn::testing::ForwardingDevice {
    using ForwardingDevice::ForwardingDevice;

    std::unique_ptr<quarn::RenderPipeline>
    createGraphicsPipeline(const quarn::RenderGraphicsPipelineDesc& desc) override {
        return refuseGraphics && refuseGraphics(desc) ? nullptr : real.createGraphicsPipeline(desc);
    }
    std::unique_ptr<quarn::RenderPipeline>
    createComputePipeline(const quarn::RenderComputePipelineDesc& desc) override {
        return refuseCompute ? nullptr : real.createComputePipeline(desc);
    }
    std::unique_ptr<quarn::RenderPipelineLayout>
    createPipelineLayout(const quarn::RenderPipelineLayoutDesc& desc) override {
        return refuseLayouts ? nullptr : real.createPipelineLayout(desc);
    }

    // An empty function refuses nothing, as its bool test comes before the call. A set one is
    // asked about each descriptor, so a single graphics pipeline can fail while others succeed.
    std::function<bool(const quarn::RenderGraphicsPipelineDesc&)> refuseGraphics;
    bool refuseCompute = false;
    bool refuseLayouts = false;
};

} // namespace Lumarc
