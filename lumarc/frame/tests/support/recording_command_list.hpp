// A command list that records what is recorded into it, for tests of recording code without a
// device. Each call becomes one entry: its name and what the tests compare (objects by address,
// viewports, scissors, push-constant bytes, draw and dispatch counts, barriers).
#pragma once

#include <cstdint>
#include <cstring>
#include <quarn/render_interface.hpp>
#include <string>
#include <vector>

namespace Lumarc::testing {

// One flat record serves every kind of call, so a field that a call does not fill keeps its
// default: an index of 0 can mean slot 0 or simply that this call has no index. Read a field only
// after checking in RecordingCommandList that the named call sets it.
struct RecordedCall {
    std::string name;
    // Kept as an untyped address for comparison; nothing here reads through it.
    const void* object = nullptr; // pipeline, layout, descriptor set, framebuffer, texture
    uint32_t index = 0;           // set index, push-constant range, attachment
    std::vector<uint8_t> bytes;   // push constants
    // The meaning goes by position and differs by call: a draw stores its arguments in parameter
    // order, setVertexBuffers stores the start slot and then the view count, and the push-constant
    // calls store their byte offset here.
    std::vector<uint32_t> counts; // draw, dispatch and copy arguments
    quarn::RenderViewport viewport;
    quarn::RenderRect rect;
    quarn::RenderColor color;
    float depth = 0.0f;
    std::vector<quarn::RenderTextureBarrier> textureBarriers;
    std::vector<quarn::RenderBufferBarrier> bufferBarriers;
    quarn::RenderBarrierStages stages{};

    // Rebuilds a push-constant struct from the recorded bytes. The smaller of the two sizes is
    // copied, so with 16 recorded bytes and a 32-byte T the last 16 bytes stay zero from the value
    // initialisation. T must be trivially copyable, and the recorded offset is not applied: the
    // first byte pushed lands at the start of T.
    template <typename T>
    T pushed() const {
        T value{};
        std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
        return value;
    }
};

// Stands in for a real command list: each override appends one entry to calls and does nothing
// else. It does not check the order of calls or that begin and end match, so a test has to compare
// the recorded sequence itself.
class RecordingCommandList final : public quarn::RenderCommandList {
public:
    // Public so that a test can clear it between passes. Clearing or recording further calls can
    // invalidate the pointers returned by named().
    std::vector<RecordedCall> calls;

    // The calls of one name, in order.
    std::vector<const RecordedCall*> named(const std::string& name) const {
        // The pointers refer to the entries inside calls, not to copies. A name that was not
        // recorded gives an empty vector, so indexing the result with [0] presumes that the call
        // was made.
        std::vector<const RecordedCall*> found;
        for (const RecordedCall& call : calls) {
            if (call.name == name) {
                found.push_back(&call);
            }
        }
        return found;
    }
    // Copies the names in recording order. Comparing the whole vector with an expected list
    // catches missing, additional and reordered calls at once.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const RecordedCall& call : calls) {
            result.push_back(call.name);
        }
        return result;
    }

    void begin() override { add("begin"); }
    void end() override { add("end"); }
    void barriers(quarn::RenderBarrierStages stages, const quarn::RenderBufferBarrier* bufferBarriers,
                  uint32_t bufferBarriersCount, const quarn::RenderTextureBarrier* textureBarriers,
                  uint32_t textureBarriersCount) override {
        // The barrier arrays are copied, because callers commonly pass the address of a local that
        // is gone when the test looks at the entry. A null array with a count of 0 gives an empty
        // vector.
        RecordedCall& call = add("barriers");
        call.stages = stages;
        call.bufferBarriers.assign(bufferBarriers, bufferBarriers + bufferBarriersCount);
        call.textureBarriers.assign(textureBarriers, textureBarriers + textureBarriersCount);
    }
    // Assigning through the result works because add() returns a reference to the stored entry,
    // not a copy.
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override { add("dispatch").counts = {x, y, z}; }
    void traceRays(uint32_t, uint32_t, uint32_t, quarn::RenderBufferReference,
                   const quarn::RenderShaderBindingGroupsInfo&) override {
        add("traceRays");
    }
    void drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex,
                       uint32_t startInstance) override {
        add("drawInstanced").counts = {vertexCount, instanceCount, startVertex, startInstance};
    }
    void drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                              int32_t baseVertex, uint32_t startInstance) override {
        // baseVertex is signed but shares the unsigned vector: -1 is stored as 4294967295, and a
        // test has to cast it back to int32_t to see the original value.
        add("drawIndexedInstanced").counts = {indexCount, instanceCount, startIndex,
                                              static_cast<uint32_t>(baseVertex), startInstance};
    }
    void setPipeline(const quarn::RenderPipeline* pipeline) override { add("setPipeline").object = pipeline; }
    void setComputePipelineLayout(const quarn::RenderPipelineLayout* layout) override {
        add("setComputePipelineLayout").object = layout;
    }
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                 uint32_t size) override {
        push("setComputePushConstants", rangeIndex, data, offset, size);
    }
    void setComputeDescriptorSet(quarn::RenderDescriptorSet* set, uint32_t setIndex) override {
        bind("setComputeDescriptorSet", set, setIndex);
    }
    void setGraphicsPipelineLayout(const quarn::RenderPipelineLayout* layout) override {
        add("setGraphicsPipelineLayout").object = layout;
    }
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                  uint32_t size) override {
        push("setGraphicsPushConstants", rangeIndex, data, offset, size);
    }
    void setGraphicsDescriptorSet(quarn::RenderDescriptorSet* set, uint32_t setIndex) override {
        bind("setGraphicsDescriptorSet", set, setIndex);
    }
    void setGraphicsRootDescriptor(quarn::RenderBufferReference, uint32_t index) override {
        // Only the index is kept; the buffer reference is dropped.
        add("setGraphicsRootDescriptor").index = index;
    }
    void setRaytracingPipelineLayout(const quarn::RenderPipelineLayout* layout) override {
        add("setRaytracingPipelineLayout").object = layout;
    }
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                    uint32_t size) override {
        push("setRaytracingPushConstants", rangeIndex, data, offset, size);
    }
    void setRaytracingDescriptorSet(quarn::RenderDescriptorSet* set, uint32_t setIndex) override {
        bind("setRaytracingDescriptorSet", set, setIndex);
    }
    void setIndexBuffer(const quarn::RenderIndexBufferView* view) override {
        // This is the address of the view structure itself, not of the buffer it describes, so it
        // matches only if the test holds the same view object.
        add("setIndexBuffer").object = view;
    }
    void setVertexBuffers(uint32_t startSlot, const quarn::RenderVertexBufferView* views, uint32_t viewCount,
                          const quarn::RenderInputSlot*) override {
        RecordedCall& call = add("setVertexBuffers");
        // The address of the first view in the caller's array. The contents of the views and the
        // input slots are not recorded.
        call.object = views;
        call.counts = {startSlot, viewCount};
    }
    void setViewports(const quarn::RenderViewport* viewports, uint32_t count) override {
        RecordedCall& call = add("setViewports");
        // Only the first viewport is stored, while counts keeps how many were passed. The check
        // for 0 avoids reading an element from an empty or null array.
        call.viewport = count != 0 ? viewports[0] : quarn::RenderViewport{};
        call.counts = {count};
    }
    void setScissors(const quarn::RenderRect* rects, uint32_t count) override {
        RecordedCall& call = add("setScissors");
        // As with the viewports, one rectangle is kept, and a count of 0 leaves a default one.
        call.rect = count != 0 ? rects[0] : quarn::RenderRect{};
        call.counts = {count};
    }
    void setFramebuffer(const quarn::RenderFramebuffer* framebuffer) override {
        add("setFramebuffer").object = framebuffer;
    }
    // The three bias values are not kept, so a test can see that the call happened but not with
    // what.
    void setDepthBias(float, float, float) override { add("setDepthBias"); }
    void clearColor(uint32_t attachment, quarn::RenderColor color, const quarn::RenderRect* rects,
                    uint32_t rectCount) override {
        RecordedCall& call = add("clearColor");
        call.index = attachment;
        call.color = color;
        // With no rectangles the entry holds a default one; counts[0] == 0 tells that case from a
        // clear that was given such a rectangle.
        call.rect = rectCount != 0 ? rects[0] : quarn::RenderRect{};
        call.counts = {rectCount};
    }
    void clearDepth(bool, bool, float depthValue, uint32_t, const quarn::RenderRect* rects,
                    uint32_t rectCount) override {
        RecordedCall& call = add("clearDepth");
        // Of the scalar arguments only the depth value is kept; the two flags and the integer
        // after the depth are ignored.
        call.depth = depthValue;
        call.rect = rectCount != 0 ? rects[0] : quarn::RenderRect{};
        call.counts = {rectCount};
    }
    void copyBufferRegion(quarn::RenderBufferReference, quarn::RenderBufferReference,
                          uint64_t size) override {
        // The 64-bit size is narrowed to fit counts, so a copy of exactly 4 GiB would be recorded
        // as 0. Both buffer references are dropped.
        add("copyBufferRegion").counts = {static_cast<uint32_t>(size)};
    }
    void copyTextureRegion(const quarn::RenderTextureCopyLocation&, const quarn::RenderTextureCopyLocation&,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const quarn::RenderBox*) override {
        // Source, destination and box are not recorded, only the offset within the destination.
        add("copyTextureRegion").counts = {dstX, dstY, dstZ};
    }
    void copyBuffer(const quarn::RenderBuffer* dst, const quarn::RenderBuffer*) override {
        // For this and the texture copies and resolves below, object is the destination; the
        // source is not recorded.
        add("copyBuffer").object = dst;
    }
    void copyTexture(const quarn::RenderTexture* dst, const quarn::RenderTexture*) override {
        add("copyTexture").object = dst;
    }
    void resolveTexture(const quarn::RenderTexture* dst, const quarn::RenderTexture*) override {
        add("resolveTexture").object = dst;
    }
    void resolveTextureRegion(const quarn::RenderTexture* dst, uint32_t dstX, uint32_t dstY,
                              const quarn::RenderTexture*, const quarn::RenderRect*,
                              quarn::RenderResolveMode) override {
        RecordedCall& call = add("resolveTextureRegion");
        call.object = dst;
        call.counts = {dstX, dstY};
    }
    void buildBottomLevelAS(const quarn::RenderAccelerationStructure*, quarn::RenderBufferReference,
                            const quarn::RenderBottomLevelASBuildInfo&) override {
        add("buildBottomLevelAS");
    }
    void buildTopLevelAS(const quarn::RenderAccelerationStructure*, quarn::RenderBufferReference,
                         quarn::RenderBufferReference, const quarn::RenderTopLevelASBuildInfo&) override {
        add("buildTopLevelAS");
    }
    void discardTexture(const quarn::RenderTexture* texture) override {
        add("discardTexture").object = texture;
    }
    void resetQueryPool(const quarn::RenderQueryPool* pool, uint32_t first, uint32_t count) override {
        RecordedCall& call = add("resetQueryPool");
        call.object = pool;
        call.counts = {first, count};
    }
    void writeTimestamp(const quarn::RenderQueryPool* pool, uint32_t index) override {
        RecordedCall& call = add("writeTimestamp");
        call.object = pool;
        call.index = index;
    }

private:
    // Appends an entry with default fields and returns it for the caller to fill. The reference
    // lasts only until the next add(), since push_back may move the vector's storage; each
    // override therefore finishes its entry before anything else is recorded.
    RecordedCall& add(const char* name) {
        calls.push_back({});
        calls.back().name = name;
        return calls.back();
    }
    // Shared by the compute, graphics and raytracing push-constant calls, which differ only in
    // name. Exactly size bytes are copied from data at once, so the caller's struct may go out of
    // scope afterwards. The offset goes into counts[0] and does not shift the stored bytes.
    void push(const char* name, uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
        RecordedCall& call = add(name);
        call.index = rangeIndex;
        const auto* bytes = static_cast<const uint8_t*>(data);
        call.bytes.assign(bytes, bytes + size);
        call.counts = {offset};
    }
    // Shared by the three descriptor-set calls. The set is stored by address, which lets a test
    // tell whether two passes bound the same set object, but not what the set contained.
    void bind(const char* name, quarn::RenderDescriptorSet* set, uint32_t setIndex) {
        RecordedCall& call = add(name);
        call.object = set;
        call.index = setIndex;
    }
};

} // namespace Lumarc::testing
