// Descriptor-set layouts, pipeline layouts and descriptor sets. A flat descriptor index reaches its
// binding through two vector lookups (the binding plan); each set owns the pool it was allocated from.
#include "vulkan_objects.hpp"

#include <cstdio>

namespace quarn::vulkan {

// Turns the planned bindings into a Vulkan set layout. usedByOtherSets goes straight into the
// planning step, so the same description can yield a different plan depending on its neighbours.
// The plan stays in the returned object because pool sizing, set allocation and descriptor writes
// all read it later. Returns null after reporting when Vulkan refuses the layout, so callers must
// check before using vk.
std::unique_ptr<VulkanDescriptorSetLayout>
createDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc,
                          const DescriptorLimitCounts& usedByOtherSets) {
    auto layout = std::make_unique<VulkanDescriptorSetLayout>();
    layout->device = device;
    layout->plan = planDescriptorBindings(desc, device->capabilities.descriptorIndexing, device->capabilities,
                                          usedByOtherSets);

    // The scratch list keeps its capacity between calls on a thread, so it has to be cleared
    // before each use.
    thread_local std::vector<VkSampler> immutableSamplers;
    immutableSamplers.clear();
    // Gather every sampler handle before any pointer is taken. Growing the vector can move its
    // storage, so pointers stored during this pass could dangle by the time the layout is created.
    for (uint32_t i = 0; i < layout->plan.bindings.size(); i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            for (uint32_t j = 0; j < range.count; j++) {
                immutableSamplers.push_back(static_cast<const VulkanSampler*>(range.immutableSampler[j])->vk);
            }
        }
    }
    // The second pass visits the ranges in the same order as the first, so a running cursor finds
    // each range's slice. With immutable ranges of 2 and 3 samplers, the first points at element
    // 0, the second at element 2, and the cursor ends at 5.
    size_t samplerCursor = 0;
    for (uint32_t i = 0; i < layout->plan.bindings.size(); i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            layout->plan.bindings[i].pImmutableSamplers = immutableSamplers.data() + samplerCursor;
            samplerCursor += range.count;
        }
    }

    VkDescriptorSetLayoutCreateInfo createInfo =
        vulkanStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    createInfo.bindingCount = uint32_t(layout->plan.bindings.size());
    createInfo.pBindings = layout->plan.bindings.data();
    // The flags list and its struct are declared outside the branch because createInfo.pNext may
    // still point at them when the layout is created below.
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlags;
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo =
        vulkanStruct<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
    if (layout->plan.updateAfterBind) {
        // Vulkan expects one flags entry per binding, so the fixed bindings get zero. Only the
        // last binding may have a variable count, hence back(). With three bindings the entries
        // are 0, 0 and the combined flags.
        bindingFlags.assign(layout->plan.bindings.size(), 0);
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                              VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.bindingCount = uint32_t(bindingFlags.size());
        flagsInfo.pBindingFlags = bindingFlags.data();
        // A layout holding an update-after-bind binding must carry this flag, and its sets must
        // come from a pool created with the matching flag; createDescriptorSet passes the same
        // plan.updateAfterBind to the pool.
        createInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
        createInfo.pNext = &flagsInfo;
    }
    const VkResult result = vkCreateDescriptorSetLayout(device->vk, &createInfo, nullptr, &layout->vk);
    // The sampler pointers belong to this thread's scratch list; the layout keeps only the handle.
    for (VkDescriptorSetLayoutBinding& binding : layout->plan.bindings) {
        binding.pImmutableSamplers = nullptr;
    }
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateDescriptorSetLayout", result);
        // A null handle makes the destructor skip the destroy call when the unique_ptr releases
        // this half-built object.
        layout->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return layout;
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
    }
}

// Builds the set layouts in order, then the pipeline layout over them. It first totals the fixed
// descriptors of every set, because a boundless range in set 0 must already allow for sets that
// are laid out after it. If any step fails, the partly filled object is dropped and its destructor
// frees the set layouts made so far.
std::unique_ptr<RenderPipelineLayout>
VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    auto layout = std::make_unique<VulkanPipelineLayout>();
    layout->device = this;
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        layout->pushConstantRanges.push_back({toVkStages(range.stageFlags), range.offset, range.size});
    }
    // The device's limits count the descriptors of every set, so each boundless range gets what the
    // other sets leave: their fixed ranges, and the boundless ranges laid out before it.
    thread_local std::vector<DescriptorLimitCounts> setCounts;
    setCounts.assign(desc.descriptorSetDescsCount, {});
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        const RenderDescriptorSetDesc& setDesc = desc.descriptorSetDescs[i];
        // A null range pointer counts as no ranges whatever the stated count is.
        const uint32_t rangeCount = setDesc.descriptorRanges == nullptr ? 0 : setDesc.descriptorRangesCount;
        // The boundless range is left out since its size isn't settled yet. Three ranges with a
        // boundless last one give 2; the rangeCount > 0 test keeps an empty set from wrapping
        // below zero.
        const uint32_t fixedCount =
            setDesc.lastRangeIsBoundless && rangeCount > 0 ? rangeCount - 1 : rangeCount;
        for (uint32_t j = 0; j < fixedCount; j++) {
            const RenderDescriptorRange& range = setDesc.descriptorRanges[j];
            setCounts[i][descriptorLimitIndex(toVk(range.type))] += range.count;
        }
    }
    thread_local std::vector<VkDescriptorSetLayout> setLayouts;
    setLayouts.clear();
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        const RenderDescriptorSetDesc& setDesc = desc.descriptorSetDescs[i];
        // Sums each limit over all sets but this one. If sets 0 and 2 hold 4 and 3 descriptors
        // under one limit, set 1 sees 7 in use there.
        DescriptorLimitCounts usedByOtherSets = {};
        for (uint32_t j = 0; j < desc.descriptorSetDescsCount; j++) {
            if (j == i) {
                continue;
            }
            for (size_t limit = 0; limit < usedByOtherSets.size(); limit++) {
                usedByOtherSets[limit] += setCounts[j][limit];
            }
        }
        auto setLayout = createDescriptorSetLayout(this, setDesc, usedByOtherSets);
        if (setLayout == nullptr) {
            return nullptr;
        }
        if (setLayout->plan.boundless) {
            // Replaces the fixed-only count with that of the full plan, boundless binding
            // included. A later boundless set therefore gets only what remains, while sets already
            // laid out saw just the fixed part of this one.
            setCounts[i] = descriptorLimitCounts(setLayout->plan.bindings);
            // createDescriptorSet receives only a set description, so the neighbour counts are
            // stored under its key for the same plan to be reached there. The mutex guards the map
            // against that lookup, and the lock ends with this block.
            std::lock_guard lock(boundlessNeighboursMutex);
            boundlessNeighbours[descriptorSetKey(setDesc)] = usedByOtherSets;
        }
        // Copy the raw handle before the move below empties setLayout. The scratch list only
        // borrows handles; the pipeline layout object owns them.
        setLayouts.push_back(setLayout->vk);
        layout->descriptorSetLayouts.push_back(std::move(setLayout));
    }
    VkPipelineLayoutCreateInfo createInfo =
        vulkanStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    createInfo.setLayoutCount = uint32_t(setLayouts.size());
    createInfo.pSetLayouts = setLayouts.data();
    createInfo.pushConstantRangeCount = uint32_t(layout->pushConstantRanges.size());
    createInfo.pPushConstantRanges = layout->pushConstantRanges.data();
    const VkResult result = vkCreatePipelineLayout(vk, &createInfo, nullptr, &layout->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreatePipelineLayout", result);
        layout->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return layout;
}

// The pipeline layout goes first, then the set layouts it was built from. Their destructors also
// call through the device, so the device must outlive this object.
VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->vk, vk, nullptr);
    }
    descriptorSetLayouts.clear();
}

// Makes a pool sized for exactly one set. It is created without the flag for freeing single sets,
// so a set's memory returns only when its pool is destroyed. Returns a null handle on failure,
// which the caller has to test.
VkDescriptorPool VulkanDescriptorSet::createDescriptorPool(VulkanDevice* device,
                                                           const std::vector<VkDescriptorPoolSize>& poolSizes,
                                                           bool updateAfterBind) {
    VkDescriptorPoolCreateInfo createInfo =
        vulkanStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    createInfo.flags = updateAfterBind ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0;
    createInfo.maxSets = 1;
    createInfo.poolSizeCount = uint32_t(poolSizes.size());
    createInfo.pPoolSizes = poolSizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult result = vkCreateDescriptorPool(device->vk, &createInfo, nullptr, &pool);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateDescriptorPool", result);
        return VK_NULL_HANDLE;
    }
    return pool;
}

// Builds a set with its own layout and its own pool, in that order, since the pool sizes come from
// the layout's plan. Each early return destroys the partial set, whose destructor releases
// whatever had been created.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    auto set = std::make_unique<VulkanDescriptorSet>();
    set->device = this;
    DescriptorLimitCounts usedByOtherSets = {};
    // Reuses the neighbour counts recorded by createPipelineLayout, so that the boundless range is
    // planned against the same usage. With no recorded entry the counts stay zero and the set is
    // planned as if it stood alone, which makes it matter that the pipeline layout is created
    // first.
    if (desc.lastRangeIsBoundless) {
        std::lock_guard lock(boundlessNeighboursMutex);
        auto laidOut = boundlessNeighbours.find(descriptorSetKey(desc));
        if (laidOut != boundlessNeighbours.end()) {
            usedByOtherSets = laidOut->second;
        }
    }
    set->setLayout = createDescriptorSetLayout(this, desc, usedByOtherSets);
    if (set->setLayout == nullptr) {
        return nullptr;
    }
    const DescriptorBindingPlan& plan = set->setLayout->plan;
    thread_local std::vector<VkDescriptorPoolSize> poolSizes;
    poolSizes = planDescriptorPoolSizes(plan);
    set->descriptorPool = VulkanDescriptorSet::createDescriptorPool(this, poolSizes, plan.updateAfterBind);
    if (set->descriptorPool == VK_NULL_HANDLE) {
        return nullptr;
    }
    VkDescriptorSetAllocateInfo allocateInfo =
        vulkanStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocateInfo.descriptorPool = set->descriptorPool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &set->setLayout->vk;
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo =
        vulkanStruct<VkDescriptorSetVariableDescriptorCountAllocateInfo>(
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO);
    // The layout's last binding has a variable count, and its real size is given here. Without
    // this struct Vulkan would allocate that binding with zero descriptors. The pointer refers to
    // the plan held by set->setLayout, so it stays valid through the call.
    if (plan.updateAfterBind) {
        countInfo.descriptorSetCount = 1;
        countInfo.pDescriptorCounts = &plan.variableDescriptorCount;
        allocateInfo.pNext = &countInfo;
    }
    const VkResult result = vkAllocateDescriptorSets(vk, &allocateInfo, &set->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkAllocateDescriptorSets", result);
        set->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return set;
}

// Destroying the pool also frees the set allocated from it, so vk needs no call of its own.
VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }
    setLayout.reset();
}

// Fills in the part of a write shared by all setters: target set, binding, array element and type.
// The caller still has to attach the resource pointer that suits the type. On false, write is left
// untouched and must not be used.
bool VulkanDescriptorSet::prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const {
    const DescriptorBindingPlan& plan = setLayout->plan;
    if (descriptorIndex >= plan.bindingIndices.size()) {
        fprintf(stderr, "Descriptor index %u is outside the set's %zu descriptors.\n", descriptorIndex,
                plan.bindingIndices.size());
        return false;
    }
    // The first lookup gives the binding, the second the flat index at which that binding starts.
    // If index 4 maps to binding entry 1 with base 3, the write goes to array element 1.
    const VkDescriptorSetLayoutBinding& binding = plan.bindings[plan.bindingIndices[descriptorIndex]];
    write = vulkanStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = vk;
    write.dstBinding = binding.binding;
    write.dstArrayElement = descriptorIndex - plan.baseIndices[descriptorIndex];
    write.descriptorCount = 1;
    write.descriptorType = binding.descriptorType;
    return true;
}

// Writes one buffer descriptor. The type fixed by the layout, not the arguments, decides whether
// the buffer range or the formatted view is used. A null buffer or an index out of range leaves
// the descriptor as it was.
void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    VkWriteDescriptorSet write;
    if (buffer == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    const auto* formattedView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView);
    const BufferDescriptorRange range = bufferDescriptorRange(vulkanBuffer->desc.size, bufferSize,
                                                              bufferStructuredView, formattedView != nullptr);
    // Declared at function level because write may point to it until vkUpdateDescriptorSets
    // returns; that call reads the data at once, so locals are enough.
    const VkDescriptorBufferInfo bufferInfo = {vulkanBuffer->vk, range.offset, range.range};
    // Vulkan reads pTexelBufferView for these two types and pBufferInfo for the other buffer
    // types, so exactly one of them is filled in.
    const bool texelBuffer = write.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
                             write.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    if (texelBuffer) {
        if (formattedView == nullptr) {
            reportMisuse("setBuffer: a formatted-buffer descriptor needs a formatted view.");
            return;
        }
        write.pTexelBufferView = &formattedView->vk;
    } else {
        write.pBufferInfo = &bufferInfo;
    }
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

// Writes one image descriptor, using the given view or else the texture's own imageView. The
// texture must be non-null even when a view is passed, as the null check returns first.
// textureLayout is the layout the image is expected to be in when shaders access it.
void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout,
                                     const RenderTextureView* textureView) {
    VkWriteDescriptorSet write;
    if (texture == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    const VkImageView view = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                                    : static_cast<const VulkanTexture*>(texture)->imageView;
    const VkDescriptorImageInfo imageInfo = {VK_NULL_HANDLE, view, toVk(textureLayout)};
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    VkWriteDescriptorSet write;
    if (sampler == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    // A plain sampler descriptor uses only the sampler field, so the view is null and the layout
    // undefined.
    const VkDescriptorImageInfo imageInfo = {static_cast<const VulkanSampler*>(sampler)->vk, VK_NULL_HANDLE,
                                             VK_IMAGE_LAYOUT_UNDEFINED};
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

// Unlike the other setters, this one passes its resource through the pNext chain, because Vulkan
// has no acceleration structure pointer in the write itself. The structure count of 1 has to equal
// the descriptorCount set by prepareWrite.
void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    VkWriteDescriptorSet write;
    if (accelerationStructure == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    VkWriteDescriptorSetAccelerationStructureKHR structureInfo =
        vulkanStruct<VkWriteDescriptorSetAccelerationStructureKHR>(
            VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
    structureInfo.accelerationStructureCount = 1;
    structureInfo.pAccelerationStructures =
        &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    write.pNext = &structureInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

} // namespace quarn::vulkan
