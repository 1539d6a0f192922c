// The graphics pipeline the test shaders share: one float2 position per vertex from slot 0, triangle
// lists, no culling. Tests and benchmarks change what they need from there.
#pragma once

#include <quarn/render_interface.hpp>

namespace quarn::testing {

struct PositionInput {
    RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
    RenderInputElement element;

    PositionInput() {
        element.semanticName = "POSITION";
        element.location = 0;
        element.format = RenderFormat::R32G32_FLOAT;
    }
};

// The description points at the input, which must outlive it.
inline RenderGraphicsPipelineDesc positionPipelineDesc(const RenderPipelineLayout* layout,
                                                       const RenderShader* vertexShader,
                                                       const RenderShader* pixelShader,
                                                       const PositionInput& input) {
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = vertexShader;
    desc.pixelShader = pixelShader;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.depthClipEnabled = true;
    desc.inputSlots = &input.slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = &input.element;
    desc.inputElementsCount = 1;
    return desc;
}

} // namespace quarn::testing
