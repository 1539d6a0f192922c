// The descriptor-set and pipeline-layout builders. Pointers into the builders' vectors are fixed up in
// end(), not while adding, because the vectors move their elements as they grow; the immutable-sampler
// arrays live in a list whose elements never move once a range points at them.
#include <quarn/render_interface_types.hpp>

namespace quarn {

// Restarting the builder also ends the life of what it handed out: an earlier descriptorSetDesc
// points into these two containers, so any copy of it must not be read after this call.
void RenderDescriptorSetBuilder::begin() {
    samplerPointerArrays.clear();
    descriptorRanges.clear();
    descriptorSetDesc = RenderDescriptorSetDesc();
    open = true;
    rangeIndex = 0;
}

// Returns the flat index of the range's first descriptor, counted over descriptors rather than
// ranges and independent of the binding number. After ranges of 1, 1 and 12 descriptors the next
// call returns 14.
uint32_t RenderDescriptorSetBuilder::addRange(RenderDescriptorRangeType type, uint32_t binding,
                                              uint32_t count, const RenderSampler* const* immutableSamplers) {
    RenderDescriptorRange range;
    range.type = type;
    range.count = count;
    range.binding = binding;
    if (immutableSamplers != nullptr) {
        // Copies count pointers, so the caller's array must hold that many but may go away after
        // the call.
        samplerPointerArrays.emplace_back(immutableSamplers, immutableSamplers + count);
        range.immutableSampler = samplerPointerArrays.back().data();
    }
    descriptorRanges.push_back(range);
    // The count is kept current here, while the matching pointer waits for end().
    descriptorSetDesc.descriptorRangesCount++;
    const uint32_t firstIndex = rangeIndex;
    rangeIndex += count;
    return firstIndex;
}

// Each entry of the included list becomes the definition of one add method without immutable
// samplers, so a new entry also needs a matching declaration in the class.
#define QUARN_DESCRIPTOR_RANGE(operation, type)                                                              \
    uint32_t RenderDescriptorSetBuilder::operation(uint32_t binding, uint32_t count) {                       \
        return addRange(RenderDescriptorRangeType::type, binding, count, nullptr);                           \
    }
#include <quarn/render_descriptor_ranges.inc>
#undef QUARN_DESCRIPTOR_RANGE

uint32_t RenderDescriptorSetBuilder::addImmutableSampler(uint32_t binding,
                                                         const RenderSampler* const* samplers,
                                                         uint32_t count) {
    return addRange(RenderDescriptorRangeType::SAMPLER, binding, count, samplers);
}

// Call this after the last add: another push_back could reallocate descriptorRanges and leave the
// pointer stored here dangling.
void RenderDescriptorSetBuilder::end(bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    descriptorSetDesc.lastRangeIsBoundless = lastRangeIsBoundless;
    descriptorSetDesc.boundlessRangeSize = boundlessRangeSize;
    // data() on an empty vector need not be null, so the empty case is spelled out.
    descriptorSetDesc.descriptorRanges = descriptorRanges.empty() ? nullptr : descriptorRanges.data();
    open = false;
}

void RenderPipelineLayoutBuilder::begin(bool isLocal, bool allowInputLayout) {
    pushConstantRanges.clear();
    samplerPointerArrays.clear();
    descriptorRanges.clear();
    descriptorSetDescs.clear();
    descriptorRangeIndexPerSet.clear();
    rootDescriptorDescs.clear();
    pipelineLayoutDesc = RenderPipelineLayoutDesc();
    // Both flags are set after the record is replaced, which would otherwise wipe them.
    pipelineLayoutDesc.isLocal = isLocal;
    pipelineLayoutDesc.allowInputLayout = allowInputLayout;
    open = true;
}

void RenderPipelineLayoutBuilder::addPushConstant(uint32_t binding, uint32_t set, uint32_t size,
                                                  RenderShaderStageFlags stageFlags) {
    // The literal 0 is the offset: each push constant range starts at offset 0 and spans size.
    pushConstantRanges.push_back({binding, set, 0, size, stageFlags});
    pipelineLayoutDesc.pushConstantRangesCount++;
}

// Copies the set deeply, ranges and sampler arrays included, so the source builder can be reset
// straight afterwards. Returns the set's position in order of adding.
uint32_t RenderPipelineLayoutBuilder::addDescriptorSet(const RenderDescriptorSetDesc& descriptorSetDesc) {
    // Stores a start index, not a pointer, and does so before the loop appends. Sets of 2 and 40
    // ranges start at 0 and 2.
    descriptorRangeIndexPerSet.push_back(uint32_t(descriptorRanges.size()));
    // This copy still holds the source's range pointer until end() replaces it.
    descriptorSetDescs.push_back(descriptorSetDesc);
    for (uint32_t i = 0; i < descriptorSetDesc.descriptorRangesCount; i++) {
        // Taken by value so that repointing the samplers below leaves the source description
        // unchanged.
        RenderDescriptorRange range = descriptorSetDesc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            samplerPointerArrays.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
            range.immutableSampler = samplerPointerArrays.back().data();
        }
        descriptorRanges.push_back(range);
    }
    return pipelineLayoutDesc.descriptorSetDescsCount++;
}

void RenderPipelineLayoutBuilder::addRootDescriptor(uint32_t shaderRegister, uint32_t registerSpace,
                                                    RenderRootDescriptorType type) {
    rootDescriptorDescs.push_back({shaderRegister, registerSpace, type});
    pipelineLayoutDesc.rootDescriptorDescsCount++;
}

void RenderPipelineLayoutBuilder::end() {
    pipelineLayoutDesc.pushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    // Relies on descriptorSetDescs and descriptorRangeIndexPerSet having one entry per set in the
    // same order.
    for (size_t i = 0; i < descriptorSetDescs.size(); i++) {
        RenderDescriptorSetDesc& setDesc = descriptorSetDescs[i];
        setDesc.descriptorRanges = setDesc.descriptorRangesCount == 0
                                       ? nullptr
                                       : descriptorRanges.data() + descriptorRangeIndexPerSet[i];
    }
    pipelineLayoutDesc.descriptorSetDescs = descriptorSetDescs.empty() ? nullptr : descriptorSetDescs.data();
    pipelineLayoutDesc.rootDescriptorDescs =
        rootDescriptorDescs.empty() ? nullptr : rootDescriptorDescs.data();
    open = false;
}

} // namespace quarn
