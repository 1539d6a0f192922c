// Shader modules and the compute, graphics and ray-tracing pipelines. A graphics pipeline is built
// against a render pass made from its target formats; framebuffers make compatible passes of their own.
#include "vulkan_objects.hpp"

#include <cstring>

namespace quarn::vulkan {

// Size is tested before any byte is read, so a null or short buffer is rejected without touching
// it. SPIR-V is a stream of 32-bit words with a five-word header, hence the minimum of 20 bytes
// and the multiple of 4: 22 bytes pass the first limit but fail on the remainder.
bool isSpirvModule(const void* data, uint64_t size) {
    constexpr uint32_t spirvMagic = 0x07230203;
    if (data == nullptr || size < 20 || size % 4 != 0) {
        return false;
    }
    uint32_t magic;
    // Copying the word out avoids reading through a cast pointer, so this check puts no alignment
    // demand on the data. The comparison uses the host's byte order, so a module stored in the
    // opposite order is refused.
    memcpy(&magic, data, sizeof(magic));
    return magic == spirvMagic;
}

// Gives null on refused input or a failed Vulkan call, after reporting which of the two it was. A
// null entry point name is stored as an empty one, which stageInfo later turns into "main".
std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size,
                                                         const char* entryPointName,
                                                         RenderShaderFormat format) {
    if (format != RenderShaderFormat::SPIRV || !isSpirvModule(data, size)) {
        reportMisuse("createShader: the bytes are not a SPIR-V module (size a multiple of 4, SPIR-V magic).");
        return nullptr;
    }
    auto shader = std::make_unique<VulkanShader>();
    shader->device = this;
    shader->format = format;
    shader->entryPointName = entryPointName != nullptr ? entryPointName : "";
    VkShaderModuleCreateInfo createInfo =
        vulkanStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the code size in bytes here, even though pCode points at 32-bit words.
    createInfo.codeSize = size;
    createInfo.pCode = static_cast<const uint32_t*>(data);
    const VkResult result = vkCreateShaderModule(vk, &createInfo, nullptr, &shader->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateShaderModule", result);
        // Returning null destroys the half-built shader, and its destructor skips the Vulkan call
        // only for a null handle, so whatever the failed call left there is cleared first.
        shader->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return shader;
}

// Reads the Vulkan handle through the device pointer, so the device has to outlive the shader.
// Vulkan lets a module go once the pipelines built from it have been created.
VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->vk, vk, nullptr);
    }
}

// Also runs for pipelines abandoned halfway through creation, where the handle is still null and
// there is nothing to destroy. The device must still be alive at this point.
VulkanPipeline::~VulkanPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

// Releases just the render pass. This also covers a failed vkCreateGraphicsPipelines, when the
// render pass already exists but the pipeline does not.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

// Searches the name map that createRaytracingPipeline moved out of its plan. A lookup with find
// leaves the map unchanged, which this const method needs.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    auto it = programIndices.find(name);
    // An unknown name gives the invalid index, which no shader binding table accepts.
    return {it != programIndices.end() ? it->second : UINT32_MAX};
}

namespace {

// Specialisation data of one stage; the map entries point into the values.
struct Specialization {
    // The info below holds raw pointers into these two vectors, and callers hold a pointer to the
    // info itself. The object must therefore stay where it is, with its contents unchanged, until
    // the pipeline has been created.
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> values;
    VkSpecializationInfo info = {};

    // Packs each constant as one 32-bit value and maps its index to a byte offset. Constants
    // {index 7, value 1} and {index 3, value 9} give the entries {7, 0, 4} and {3, 4, 4} and 8
    // bytes of data. Zero constants give null, which Vulkan takes as no specialisation. Clearing
    // first lets one object be filled again, but that invalidates the earlier result.
    const VkSpecializationInfo* fill(const RenderSpecConstant* constants, uint32_t count) {
        entries.clear();
        values.clear();
        if (count == 0) {
            return nullptr;
        }
        for (uint32_t i = 0; i < count; i++) {
            entries.push_back({constants[i].index, i * 4, 4});
            values.push_back(constants[i].value);
        }
        // The pointers are taken after the loop because push_back may reallocate the vectors and
        // leave earlier addresses dangling.
        info = {uint32_t(entries.size()), entries.data(), values.size() * 4, values.data()};
        return &info;
    }
};

// Has to come before stageInfo, which dereferences the shader unconditionally. The graphics path
// does not use it, since a null shader there means the stage is absent.
bool checkShader(const RenderShader* shader, const char* what) {
    if (shader == nullptr) {
        fprintf(stderr, "%s: the shader is missing.\n", what);
        return false;
    }
    return true;
}

// Guards the later casts that read the Vulkan handle straight from the layout.
bool checkLayout(const RenderPipelineLayout* layout, const char* what) {
    if (layout == nullptr) {
        fprintf(stderr, "%s: the pipeline layout is missing.\n", what);
        return false;
    }
    return true;
}

// The result borrows the specialisation and the entry point string, so the shader, the name and
// the specialisation must all live until the create call returns. The shader must not be null.
VkPipelineShaderStageCreateInfo stageInfo(VkShaderStageFlagBits stage, const RenderShader* shader,
                                          const VkSpecializationInfo* specialization,
                                          const char* entryPoint = nullptr) {
    const auto* vulkanShader = static_cast<const VulkanShader*>(shader);
    VkPipelineShaderStageCreateInfo info =
        vulkanStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage = stage;
    info.module = vulkanShader->vk;
    // An explicit entry point wins, then the name stored in the shader, then "main". Ray tracing
    // passes a symbol's import name here; compute and graphics leave it out and use the shader's
    // own.
    info.pName = entryPoint != nullptr                  ? entryPoint
                 : vulkanShader->entryPointName.empty() ? "main"
                                                        : vulkanShader->entryPointName.c_str();
    info.pSpecializationInfo = specialization;
    return info;
}

} // namespace

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    if (!checkShader(desc.computeShader, "createComputePipeline") ||
        !checkLayout(desc.pipelineLayout, "createComputePipeline")) {
        return nullptr;
    }
    auto pipeline = std::make_unique<VulkanComputePipeline>();
    pipeline->device = this;
    pipeline->type = RenderPipelineType::COMPUTE;
    pipeline->bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
    // Each thread keeps its own copy, so concurrent calls do not overwrite one another, and the
    // vectors reuse their capacity from call to call. fill clears the old contents.
    thread_local Specialization specialization;
    VkComputePipelineCreateInfo createInfo =
        vulkanStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    createInfo.stage = stageInfo(VK_SHADER_STAGE_COMPUTE_BIT, desc.computeShader,
                                 specialization.fill(desc.specConstants, desc.specConstantsCount));
    createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    const VkResult result =
        vkCreateComputePipelines(vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &pipeline->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateComputePipelines", result);
        pipeline->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return pipeline;
}

// Turns a plan into a render pass with a single graphics subpass. The Vulkan structures point into
// the plan and at the local subpass, which is enough because Vulkan reads them during the call.
// The caller owns the returned handle; null means the failure has already been reported.
VkRenderPass createRenderPass(VulkanDevice* device, const RenderPassPlan& plan) {
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = uint32_t(plan.colorReferences.size());
    subpass.pColorAttachments = plan.colorReferences.empty() ? nullptr : plan.colorReferences.data();
    // A null pointer is how Vulkan is told that the subpass has no depth attachment, so the plan's
    // depth reference is passed only when hasDepth says it is in use.
    subpass.pDepthStencilAttachment = plan.hasDepth ? &plan.depthReference : nullptr;
    auto createInfo = vulkanStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    createInfo.attachmentCount = uint32_t(plan.attachments.size());
    createInfo.pAttachments = plan.attachments.data();
    createInfo.subpassCount = 1;
    createInfo.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    const VkResult result = vkCreateRenderPass(device->vk, &createInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateRenderPass", result);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

VkRenderPass VulkanGraphicsPipeline::createRenderPass(VulkanDevice* device, const VkFormat* colorFormats,
                                                      uint32_t colorCount, VkFormat depthFormat,
                                                      VkSampleCountFlagBits sampleCount) {
    // The namespace qualifier is needed: inside this member the plain name finds the member itself
    // and hides the two-argument function. The temporary plan lives until the end of the full
    // expression, so it outlasts the call that points into it.
    return vulkan::createRenderPass(
        device, planRenderPass(colorFormats, colorCount, depthFormat, sampleCount, false, false));
}

// Translates the description into Vulkan state structures held in locals and per-thread vectors,
// then hands pointers to them to one create call at the end. None of them may go out of scope or
// be refilled before that call. Each early return gives null and lets the pipeline's destructors
// release what was already made.
std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    if (!checkLayout(desc.pipelineLayout, "createGraphicsPipeline")) {
        return nullptr;
    }
    auto pipeline = std::make_unique<VulkanGraphicsPipeline>();
    pipeline->device = this;
    pipeline->type = RenderPipelineType::GRAPHICS;
    pipeline->bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;

    thread_local Specialization specialization;
    // Filled once and shared: each stage present receives the same constants. A second fill before
    // the create call would change the data the earlier stages point to.
    const VkSpecializationInfo* specializationInfo =
        specialization.fill(desc.specConstants, desc.specConstantsCount);
    // This vector and the ones below persist per thread to save allocations, so each is emptied or
    // reassigned before use; otherwise state from the previous pipeline would leak into this one.
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    stages.clear();
    // Missing shaders simply add no stage, which allows, for example, a depth-only pipeline
    // without a pixel shader.
    if (desc.vertexShader != nullptr) {
        stages.push_back(stageInfo(VK_SHADER_STAGE_VERTEX_BIT, desc.vertexShader, specializationInfo));
    }
    if (desc.geometryShader != nullptr) {
        stages.push_back(stageInfo(VK_SHADER_STAGE_GEOMETRY_BIT, desc.geometryShader, specializationInfo));
    }
    if (desc.pixelShader != nullptr) {
        stages.push_back(stageInfo(VK_SHADER_STAGE_FRAGMENT_BIT, desc.pixelShader, specializationInfo));
    }

    thread_local std::vector<VkVertexInputBindingDescription> vertexBindings;
    thread_local std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    vertexBindings.clear();
    vertexAttributes.clear();
    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        // The binding number is the slot's own index, not its place in the array. A slot with
        // index 3 listed first becomes binding 3, and elements whose slotIndex is 3 read from it.
        vertexBindings.push_back({slot.index, slot.stride,
                                  slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA
                                      ? VK_VERTEX_INPUT_RATE_INSTANCE
                                      : VK_VERTEX_INPUT_RATE_VERTEX});
    }
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        vertexAttributes.push_back(
            {element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput = vulkanStruct<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vertexInput.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
    vertexInput.pVertexBindingDescriptions = vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = vertexAttributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly =
        vulkanStruct<VkPipelineInputAssemblyStateCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    inputAssembly.topology = toVk(desc.primitiveTopology);
    inputAssembly.primitiveRestartEnable = primitiveRestartFor(desc.primitiveTopology);

    // Every pipeline has exactly one viewport and one scissor; both are set while recording.
    VkPipelineViewportStateCreateInfo viewportState = vulkanStruct<VkPipelineViewportStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewportState.viewportCount = 1;
    viewportState.scissorCount = 1;

    const DepthBiasState bias = depthBiasState(desc);
    VkPipelineRasterizationStateCreateInfo rasterization =
        vulkanStruct<VkPipelineRasterizationStateCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    // Vulkan clamping is the reverse of depth clipping: turning clipping off asks for clamping.
    // Without the device feature the flag stays false, since requesting it would be invalid, and
    // depth clipping then remains in effect.
    rasterization.depthClampEnable = !desc.depthClipEnabled && coreFeatures.depthClamp;
    rasterization.rasterizerDiscardEnable = VK_FALSE;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = toVk(desc.cullMode);
    rasterization.frontFace = toVk(desc.frontFace);
    rasterization.depthBiasEnable = bias.enabled;
    rasterization.depthBiasConstantFactor = bias.constantFactor;
    rasterization.depthBiasClamp = bias.clamp;
    rasterization.depthBiasSlopeFactor = bias.slopeFactor;
    // Any other fixed width would need the wideLines feature.
    rasterization.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample = vulkanStruct<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    // The cast works because Vulkan's sample count bits equal the counts themselves: 4 samples is
    // VK_SAMPLE_COUNT_4_BIT, whose value is 4.
    multisample.rasterizationSamples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    thread_local std::vector<VkSampleLocationEXT> sampleLocations;
    // Declared outside the branch below because the multisample state may point to it until the
    // pipeline is created.
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState =
        vulkanStruct<VkPipelineSampleLocationsStateCreateInfoEXT>(
            VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT);
    if (desc.multisampling.sampleLocationsEnabled) {
        if (!capabilities.sampleLocations) {
            reportMisuse(
                "createGraphicsPipeline: custom sample locations need the sample-locations capability.");
            return nullptr;
        }
        // The device states which coordinate range it supports, and each requested position is
        // converted with these limits.
        const float rangeMin = sampleLocationProperties.sampleLocationCoordinateRange[0];
        const float rangeMax = sampleLocationProperties.sampleLocationCoordinateRange[1];
        sampleLocations.clear();
        // The second condition keeps the index inside the location array whatever sample count is
        // given. With 4 samples and a longer array, just the first 4 entries are used.
        for (uint32_t i = 0;
             i < desc.multisampling.sampleCount && i < desc.multisampling.sampleLocations.size(); i++) {
            const RenderMultisamplingLocation& location = desc.multisampling.sampleLocations[i];
            sampleLocations.push_back({sampleLocationCoordinate(location.x, rangeMin, rangeMax),
                                       sampleLocationCoordinate(location.y, rangeMin, rangeMax)});
        }
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        sampleLocationsState.sampleLocationsInfo =
            vulkanStruct<VkSampleLocationsInfoEXT>(VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT);
        sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel =
            VkSampleCountFlagBits(desc.multisampling.sampleCount);
        // A one-by-one grid repeats the same sample positions in each pixel, so Vulkan expects one
        // location per sample.
        sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = uint32_t(sampleLocations.size());
        sampleLocationsState.sampleLocationsInfo.pSampleLocations = sampleLocations.data();
        // Chained in this branch alone, so pipelines with standard locations never pass the
        // extension structure to a device that may lack the extension.
        multisample.pNext = &sampleLocationsState;
    }

    // The operations and the comparison differ by face, while the masks and the reference come
    // from the description and are the same for front and back.
    auto stencilState = [&](const RenderStencilOpDesc& face) {
        VkStencilOpState state = {};
        state.failOp = toVk(face.failOp);
        state.passOp = toVk(face.passOp);
        state.depthFailOp = toVk(face.depthFailOp);
        state.compareOp = toVk(face.stencilFunction);
        state.compareMask = desc.stencilReadMask;
        state.writeMask = desc.stencilWriteMask;
        state.reference = desc.stencilReference;
        return state;
    };
    VkPipelineDepthStencilStateCreateInfo depthStencil = vulkanStruct<VkPipelineDepthStencilStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    // With the depth test off Vulkan writes no depth either, whatever the write flag says.
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVk(desc.zFunc);
    // With the bounds test off, the minimum and maximum set below have no effect.
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    depthStencil.front = stencilState(desc.stencilFrontFace);
    depthStencil.back = stencilState(desc.stencilBackFace);
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;

    // The cap protects both the per-target arrays of the description and the fixed colorFormats
    // array; targets beyond the maximum are dropped silently. The blend states and the render pass
    // formats share this count because Vulkan requires one blend state per colour attachment of
    // the subpass.
    const uint32_t targetCount = std::min(desc.renderTargetCount, RenderMaxRenderTargets);
    thread_local std::vector<VkPipelineColorBlendAttachmentState> blendStates;
    blendStates.clear();
    for (uint32_t i = 0; i < targetCount; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state = {};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVk(blend.srcBlend);
        state.dstColorBlendFactor = toVk(blend.dstBlend);
        state.colorBlendOp = toVk(blend.blendOp);
        state.srcAlphaBlendFactor = toVk(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVk(blend.dstBlendAlpha);
        state.alphaBlendOp = toVk(blend.blendOpAlpha);
        // The mask applies even when blending is off. It is passed on without conversion, so its
        // bits must follow Vulkan's colour component layout.
        state.colorWriteMask = blend.renderTargetWriteMask;
        blendStates.push_back(state);
    }
    VkPipelineColorBlendStateCreateInfo colorBlend = vulkanStruct<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    // When a logic operation is enabled, Vulkan treats blending as disabled for the colour
    // attachments.
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVk(desc.logicOp);
    colorBlend.attachmentCount = uint32_t(blendStates.size());
    colorBlend.pAttachments = blendStates.data();

    thread_local std::vector<VkDynamicState> dynamicStates;
    dynamicStates.assign({VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR});
    // Once depth bias is dynamic, the factors stored in the rasterization state are ignored and
    // must be set while recording. Whether bias is applied at all still comes from depthBiasEnable
    // above.
    if (desc.dynamicDepthBiasEnabled) {
        dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
    VkPipelineDynamicStateCreateInfo dynamicState =
        vulkanStruct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamicState.dynamicStateCount = uint32_t(dynamicStates.size());
    dynamicState.pDynamicStates = dynamicStates.data();

    // Left uninitialised on purpose of size alone: just the first targetCount entries are written,
    // and that same count goes to createRenderPass.
    VkFormat colorFormats[RenderMaxRenderTargets];
    for (uint32_t i = 0; i < targetCount; i++) {
        colorFormats[i] = toVk(desc.renderTargetFormat[i]);
    }
    // Stored in the pipeline straight away, so the destructor frees it if the create call below
    // fails.
    pipeline->renderPass = VulkanGraphicsPipeline::createRenderPass(
        this, colorFormats, targetCount, toVk(desc.depthTargetFormat),
        VkSampleCountFlagBits(desc.multisampling.sampleCount));
    if (pipeline->renderPass == VK_NULL_HANDLE) {
        return nullptr;
    }

    VkGraphicsPipelineCreateInfo createInfo =
        vulkanStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    createInfo.stageCount = uint32_t(stages.size());
    createInfo.pStages = stages.data();
    createInfo.pVertexInputState = &vertexInput;
    createInfo.pInputAssemblyState = &inputAssembly;
    createInfo.pViewportState = &viewportState;
    createInfo.pRasterizationState = &rasterization;
    createInfo.pMultisampleState = &multisample;
    createInfo.pDepthStencilState = &depthStencil;
    createInfo.pColorBlendState = &colorBlend;
    createInfo.pDynamicState = &dynamicState;
    createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    createInfo.renderPass = pipeline->renderPass;
    // createRenderPass builds a single subpass, so zero is the one valid index.
    createInfo.subpass = 0;
    const VkResult result =
        vkCreateGraphicsPipelines(vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &pipeline->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateGraphicsPipelines", result);
        pipeline->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return pipeline;
}

// The second parameter is unnamed and ignored, so the pipeline is built in full from the
// description. Capability, layout, plan and library shaders are checked in that order before any
// Vulkan object is made.
std::unique_ptr<RenderPipeline>
VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc, const RenderPipeline*) {
    if (!capabilities.raytracing) {
        reportMisuse("createRaytracingPipeline: the device has no ray tracing.");
        return nullptr;
    }
    if (!checkLayout(desc.pipelineLayout, "createRaytracingPipeline")) {
        return nullptr;
    }
    auto pipeline = std::make_unique<VulkanRaytracingPipeline>();
    pipeline->device = this;
    pipeline->type = RenderPipelineType::RAYTRACING;
    pipeline->bindPoint = VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR;

    RaytracingPipelinePlan plan = planRaytracingPipeline(desc);
    // The plan carries its own reason for refusing a description; null means it can be used.
    if (plan.refusal != nullptr) {
        reportMisuse(plan.refusal);
        return nullptr;
    }
    // Checked for all libraries up front, since the stage loop passes each shader to stageInfo
    // without looking at it.
    for (uint32_t i = 0; i < desc.librariesCount; i++) {
        if (!checkShader(desc.libraries[i].shader, "createRaytracingPipeline")) {
            return nullptr;
        }
    }
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    // Each symbol has its own constants, so each stage needs a separate object. Holding them by
    // pointer keeps their addresses fixed while this vector grows; stored by value, a reallocation
    // would move them and break the pointers already placed in stages.
    std::vector<std::unique_ptr<Specialization>> specializations;
    // A planned stage names its source by index: library 1, symbol 0 means
    // desc.libraries[1].symbols[0]. The order must be kept, because Vulkan shader groups refer to
    // stages by their position in this array.
    for (const RaytracingStage& stage : plan.stages) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[stage.library];
        const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[stage.symbol];
        specializations.push_back(std::make_unique<Specialization>());
        const VkSpecializationInfo* specialization =
            specializations.back()->fill(symbol.specConstants, symbol.specConstantsCount);
        stages.push_back(stageInfo(stage.stage, library.shader, specialization, symbol.importName));
    }
    // Just the name map is moved out. The groups are still read through a reference into the plan,
    // so the plan has to stay alive until the create call.
    pipeline->programIndices = std::move(plan.programIndices);
    const std::vector<VkRayTracingShaderGroupCreateInfoKHR>& groups = plan.groups;
    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    VkRayTracingPipelineCreateInfoKHR createInfo = vulkanStruct<VkRayTracingPipelineCreateInfoKHR>(
        VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR);
    createInfo.stageCount = uint32_t(stages.size());
    createInfo.pStages = stages.data();
    createInfo.groupCount = uint32_t(groups.size());
    createInfo.pGroups = groups.data();
    createInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    createInfo.layout = layout->vk;
    // The first null handle means no deferred operation, so the pipeline is compiled before the
    // call returns; the second means no pipeline cache.
    const VkResult result = vkCreateRayTracingPipelinesKHR(vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &createInfo,
                                                           nullptr, &pipeline->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateRayTracingPipelinesKHR", result);
        pipeline->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    // Counts groups, not stages: a hit group with a closest-hit and an any-hit shader uses two
    // stages but adds one here. Both counts are set only once creation has succeeded.
    pipeline->groupCount = uint32_t(groups.size());
    pipeline->descriptorSetCount = uint32_t(layout->descriptorSetLayouts.size());
    return pipeline;
}

} // namespace quarn::vulkan
