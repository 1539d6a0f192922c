// The render interface against the same work done directly on Vulkan: recording draws with state
// changes, uploading through a mapped buffer and a copy, and creating and destroying buffers through the
// backend's allocator. Runs on whatever device the loader offers (lavapipe on CI machines).
//
// The recording benchmarks run twice: on the device, and on a null device whose command entry points are
// empty functions, so that only the recording code is timed. Both report the minimum of their
// repetitions. For figures that do not move from run to run, count_recording_instructions.sh counts with
// callgrind the instructions of one steady-state recording of each.
#include "position_pipeline.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <quarn/render_interface.hpp>
#include <quarn/vulkan.hpp>
#include <quarn/vulkan_native.hpp>
#include <quarn_test_shaders/triangle_frag.hpp>
#include <quarn_test_shaders/triangle_vert.hpp>
#include <valgrind/callgrind.h>
#include <vector>
#include <volk.h>

namespace {

// A zeroed Vulkan structure of its type.
template <typename T>
T vulkanStruct(VkStructureType type) {
    // Empty braces zero each field, pNext included. Vulkan follows pNext as a chain of further
    // structures, so a stray value there would be read as a pointer.
    T value = {};
    value.sType = type;
    return value;
}

using namespace quarn;

// Both recordings loop this many times and runRecordings multiplies its item count by it, so the
// items rate they report is draws per second.
constexpr uint32_t drawCount = 100000;

// One device with two pipelines and two descriptor sets to switch between.
struct Scene {
    // Members are destroyed in reverse order of declaration: the framebuffer goes before its
    // texture, the sets before their buffer, and the device and the interface go last. Keep new
    // members below whatever they depend on.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderShader> vertexShader, pixelShader;
    testing::PositionInput input;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipelines[2];
    std::unique_ptr<RenderBuffer> constants;
    std::unique_ptr<RenderDescriptorSet> sets[2];
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    // Stays false on the early returns of the constructor, when there is no interface or no
    // device; readyScene then skips the benchmark.
    bool ready = false;

    Scene() {
        renderInterface = createVulkanInterface();
        if (renderInterface == nullptr) {
            return;
        }
        device = renderInterface->createDevice();
        if (device == nullptr) {
            return;
        }
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        vertexShader = device->createShader(quarn_test_shaders::triangle_vert_spirv,
                                            quarn_test_shaders::triangle_vert_spirv_size, "main",
                                            RenderShaderFormat::SPIRV);
        pixelShader = device->createShader(quarn_test_shaders::triangle_frag_spirv,
                                           quarn_test_shaders::triangle_frag_spirv_size, "main",
                                           RenderShaderFormat::SPIRV);
        RenderDescriptorSetBuilder setBuilder;
        setBuilder.begin();
        setBuilder.addConstantBuffer(0);
        setBuilder.end();
        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        // 16 bytes hold the four floats of the colour that the recordings push for each draw. The
        // direct recording pushes the same range to the fragment stage, so the size and the stage
        // have to change in both places.
        layoutBuilder.addPushConstant(0, 0, 16, RenderShaderStageFlag::PIXEL);
        layoutBuilder.addDescriptorSet(setBuilder.descriptorSetDesc);
        layoutBuilder.end();
        layout = device->createPipelineLayout(layoutBuilder.pipelineLayoutDesc);
        RenderGraphicsPipelineDesc pipelineDesc =
            testing::positionPipelineDesc(layout.get(), vertexShader.get(), pixelShader.get(), input);
        // Has to stay the same format as the target texture below, since the pipelines draw into a
        // framebuffer made from it.
        pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        pipelineDesc.renderTargetCount = 1;
        pipelines[0] = device->createGraphicsPipeline(pipelineDesc);
        // The description is reused with only the cull mode changed, which gives a second pipeline
        // that differs from the first and still fits the same layout and framebuffer.
        pipelineDesc.cullMode = RenderCullMode::BACK;
        pipelines[1] = device->createGraphicsPipeline(pipelineDesc);
        RenderBufferDesc constantsDesc;
        constantsDesc.size = 256;
        constantsDesc.heapType = RenderHeapType::UPLOAD;
        constantsDesc.flags = RenderBufferFlag::CONSTANT;
        constants = device->createBuffer(constantsDesc);
        // Both sets point at the same buffer, so switching between them changes the bound set but
        // not the data behind it.
        for (auto& set : sets) {
            set = device->createDescriptorSet(setBuilder.descriptorSetDesc);
            set->setBuffer(0, constants.get());
        }
        RenderTextureDesc targetDesc;
        targetDesc.dimension = RenderTextureDimension::TEXTURE_2D;
        targetDesc.width = 64;
        targetDesc.height = 64;
        targetDesc.format = RenderFormat::R8G8B8A8_UNORM;
        targetDesc.flags = RenderTextureFlag::RENDER_TARGET;
        target = device->createTexture(targetDesc);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = attachments;
        framebufferDesc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(framebufferDesc);
        ready = pipelines[0] != nullptr && pipelines[1] != nullptr && framebuffer != nullptr;
    }
};

// The shared scene, or null (with the benchmark marked skipped) when there is no device.
Scene* readyScene(benchmark::State& state) {
    // Built on the first call and kept until the process exits. Google Benchmark calls a benchmark
    // function several times to settle its iteration count, and the setup is not repeated for
    // those calls. A failed setup is not tried again either: later callers are skipped as well.
    static Scene instance;
    if (!instance.ready) {
        state.SkipWithError("no Vulkan device");
        return nullptr;
    }
    return &instance;
}

// The command-buffer entry points both recordings call, swapped for empty functions while the object
// lives, and put back after.
class NullCommands {
public:
    // Volk keeps the Vulkan entry points in global function pointers, so assigning to them
    // redirects calls in the whole process. The old values are saved first, because the destructor
    // has nothing else to restore from. The lambdas capture nothing, which lets them convert to
    // plain function pointers, and those with a result report success.
    NullCommands() {
        for (size_t i = 0; i < std::size(entryPoints); i++) {
            saved[i] = *entryPoints[i];
        }
        vkResetCommandBuffer = [](VkCommandBuffer, VkCommandBufferResetFlags) { return VK_SUCCESS; };
        vkBeginCommandBuffer = [](VkCommandBuffer, const VkCommandBufferBeginInfo*) { return VK_SUCCESS; };
        vkEndCommandBuffer = [](VkCommandBuffer) { return VK_SUCCESS; };
        vkCmdPipelineBarrier = [](VkCommandBuffer, VkPipelineStageFlags, VkPipelineStageFlags,
                                  VkDependencyFlags, uint32_t, const VkMemoryBarrier*, uint32_t,
                                  const VkBufferMemoryBarrier*, uint32_t, const VkImageMemoryBarrier*) {};
        vkCmdSetViewport = [](VkCommandBuffer, uint32_t, uint32_t, const VkViewport*) {};
        vkCmdSetScissor = [](VkCommandBuffer, uint32_t, uint32_t, const VkRect2D*) {};
        vkCmdBeginRenderPass = [](VkCommandBuffer, const VkRenderPassBeginInfo*, VkSubpassContents) {};
        vkCmdEndRenderPass = [](VkCommandBuffer) {};
        vkCmdBindPipeline = [](VkCommandBuffer, VkPipelineBindPoint, VkPipeline) {};
        vkCmdBindDescriptorSets = [](VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, uint32_t,
                                     uint32_t, const VkDescriptorSet*, uint32_t, const uint32_t*) {};
        vkCmdPushConstants = [](VkCommandBuffer, VkPipelineLayout, VkShaderStageFlags, uint32_t, uint32_t,
                                const void*) {};
        vkCmdDraw = [](VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) {};
    }
    ~NullCommands() {
        for (size_t i = 0; i < std::size(entryPoints); i++) {
            *entryPoints[i] = saved[i];
        }
    }

private:
    template <typename Pointer>
    static PFN_vkVoidFunction* slot(Pointer* pointer) {
        // The entry points have different function types; viewing their addresses as pointers to
        // one common type lets a single array and a plain loop save and restore them.
        return reinterpret_cast<PFN_vkVoidFunction*>(pointer);
    }
    // Must name each pointer the constructor replaces: one left out would stay an empty function
    // after the object is gone, and later benchmarks would record nothing through it. The size of
    // the saved array follows from this list.
    static inline PFN_vkVoidFunction* const entryPoints[] = {
        slot(&vkResetCommandBuffer),    slot(&vkBeginCommandBuffer), slot(&vkEndCommandBuffer),
        slot(&vkCmdPipelineBarrier),    slot(&vkCmdSetViewport),     slot(&vkCmdSetScissor),
        slot(&vkCmdBeginRenderPass),    slot(&vkCmdEndRenderPass),   slot(&vkCmdBindPipeline),
        slot(&vkCmdBindDescriptorSets), slot(&vkCmdPushConstants),   slot(&vkCmdDraw)};
    PFN_vkVoidFunction saved[std::size(entryPoints)] = {};
};

// Runs one recording per iteration after an untimed one that brings the command buffer to its steady
// size. Under callgrind (started with --collect-atstart=no) the first timed recording of the process
// alone is counted, whatever the repetitions.
template <typename Record>
void runRecordings(benchmark::State& state, Record record) {
    // Lives until this function returns, so the real entry points are back before the next
    // benchmark runs. The argument tested below is the null_device value that recordingArguments
    // sets.
    std::unique_ptr<NullCommands> nullCommands;
    if (state.range(0) != 0) {
        nullCommands = std::make_unique<NullCommands>();
    }
    // Comes after the swap, so that with the null device this recording doesn't reach the driver
    // either.
    record();
    // A static in a function template exists once for each Record type. Each benchmark's lambda
    // therefore has its own flag, shared by its repetitions, its calibration calls and both
    // null_device values; the first of these to run is the one counted.
    static bool counted = false;
    for (auto _ : state) {
        // The macro flips collection, so it has to run in pairs: on before the recording and off
        // after it. The flag is set only after the second flip, so both tests see the same value.
        // Outside valgrind the macro has no effect.
        if (!counted) {
            CALLGRIND_TOGGLE_COLLECT;
        }
        record();
        if (!counted) {
            CALLGRIND_TOGGLE_COLLECT;
            counted = true;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * drawCount);
}

// Records one list of 100,000 draws that each set pipeline, descriptor set and push constants. The
// list is never submitted, so the time is that of recording alone.
void BM_RecordDrawsThroughInterface(benchmark::State& state) {
    Scene* s = readyScene(state);
    if (s == nullptr) {
        return;
    }
    const float color[4] = {1, 0, 0, 1};
    const RenderViewport viewport = {0, 0, 64, 64, 0, 1};
    const RenderRect scissor = {0, 0, 64, 64};
    RenderCommandList& list = *s->list;
    runRecordings(state, [&] {
        list.begin();
        RenderTextureBarrier barrier = {s->target.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list.setFramebuffer(s->framebuffer.get());
        // The calls in the loop that bind a set and push constants name no layout, so it is set
        // once before them.
        list.setGraphicsPipelineLayout(s->layout.get());
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        for (uint32_t i = 0; i < drawCount; i++) {
            // The pipeline changes with each draw and the set with every second one: draws 0, 1,
            // 2, 3 use pipelines 0, 1, 0, 1 and sets 0, 0, 1, 1. All four pairs occur, and then
            // the pattern repeats.
            list.setPipeline(s->pipelines[i & 1].get());
            list.setGraphicsDescriptorSet(s->sets[(i >> 1) & 1].get(), 0);
            list.setGraphicsPushConstants(0, color);
            list.drawInstanced(3, 1, 0, 0);
        }
        list.end();
    });
}

double minimum(const std::vector<double>& values) {
    // Dereferences the result without a check, so values must not be empty; it holds one entry for
    // each of the 12 repetitions.
    return *std::min_element(values.begin(), values.end());
}

// The null-device argument: 0 records on the device, 1 on the null device.
void recordingArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("null_device")->Arg(0)->Arg(1);
    benchmark->Unit(benchmark::kMillisecond)->Repetitions(12)->ComputeStatistics("min", minimum);
    // The console shows only the aggregates, such as the minimum, and leaves out the 12 single
    // repetitions.
    benchmark->DisplayAggregatesOnly(true);
}
BENCHMARK(BM_RecordDrawsThroughInterface)->Apply(recordingArguments);

// Issues by hand the sequence that the interface's benchmark asks for: barrier, viewport, scissor,
// one render pass, then the same draws with the same switching pattern. A change to either loop
// has to be made in the other, or the two times no longer compare equal work.
void BM_RecordDrawsDirectlyOnVulkan(benchmark::State& state) {
    Scene* s = readyScene(state);
    if (s == nullptr) {
        return;
    }
    namespace native = quarn::vulkan_native;
    // The interface's own command buffer, so that the driver does the same work for both recordings: its
    // allocations depend on what the buffer held before.
    const VkCommandBuffer commandBuffer = native::commandBuffer(*s->list);
    // The native handles are looked up once, outside the recording, so the timed code below holds
    // nothing but Vulkan calls and the filling of their structures.
    const VkPipeline pipelines[2] = {native::pipeline(*s->pipelines[0]), native::pipeline(*s->pipelines[1])};
    const VkDescriptorSet sets[2] = {native::descriptorSet(*s->sets[0]), native::descriptorSet(*s->sets[1])};
    const VkPipelineLayout layout = native::pipelineLayout(*s->layout);
    const VkImage image = native::image(*s->target);
    const float color[4] = {1, 0, 0, 1};
    const VkViewport viewport = {0, 0, 64, 64, 0, 1};
    const VkRect2D scissor = {{0, 0}, {64, 64}};
    runRecordings(state, [&] {
        // A recorded buffer has to be reset before it can begin again. Without the release flag it
        // may keep its memory, which the next recording can then reuse.
        vkResetCommandBuffer(commandBuffer, 0);
        VkCommandBufferBeginInfo beginInfo =
            vulkanStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commandBuffer, &beginInfo);
        VkImageMemoryBarrier barrier =
            vulkanStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcAccessMask = barrier.dstAccessMask =
            VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        // An undefined old layout is valid whatever state the image is in, at the price of its
        // contents, which nothing here reads.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // Both indices are set to ignored, so the barrier changes the layout without passing the
        // image from one queue family to another.
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
        vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
        vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
        VkRenderPassBeginInfo passInfo =
            vulkanStruct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
        passInfo.renderPass = native::renderPass(*s->framebuffer);
        passInfo.framebuffer = native::framebuffer(*s->framebuffer);
        // Covers the whole 64 by 64 target. No clear values are given, so the render pass must not
        // have an attachment that is cleared on load.
        passInfo.renderArea = {{0, 0}, {64, 64}};
        vkCmdBeginRenderPass(commandBuffer, &passInfo, VK_SUBPASS_CONTENTS_INLINE);
        for (uint32_t i = 0; i < drawCount; i++) {
            vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[i & 1]);
            vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                    &sets[(i >> 1) & 1], 0, nullptr);
            vkCmdPushConstants(commandBuffer, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, color);
            vkCmdDraw(commandBuffer, 3, 1, 0, 0);
        }
        vkCmdEndRenderPass(commandBuffer);
        vkEndCommandBuffer(commandBuffer);
    });
}
BENCHMARK(BM_RecordDrawsDirectlyOnVulkan)->Apply(recordingArguments);

// 32 MiB, or 33,554,432 bytes. The plain memcpy and the upload both move this much per iteration,
// so their byte rates can be compared directly.
constexpr size_t uploadSize = 32u << 20;

void BM_MemcpyBandwidth(benchmark::State& state) {
    // Both vectors are filled when they are made, so their pages are already touched and the first
    // timed copy doesn't pay for page faults.
    std::vector<uint8_t> source(uploadSize, 1), destination(uploadSize);
    for (auto _ : state) {
        memcpy(destination.data(), source.data(), uploadSize);
        // Nothing reads the destination; this line and the next keep the compiler from dropping
        // the copy.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * uploadSize);
}
BENCHMARK(BM_MemcpyBandwidth)->Unit(benchmark::kMillisecond);

// Each iteration is timed from the copy into mapped memory through recording and submission until
// the fence signals, so the byte rate is that of the full trip and not of the memcpy alone.
void BM_UploadThroughMappedBufferAndCopy(benchmark::State& state) {
    Scene* s = readyScene(state);
    if (s == nullptr) {
        return;
    }
    std::vector<uint8_t> source(uploadSize, 1);
    RenderBufferDesc uploadDesc;
    uploadDesc.size = uploadSize;
    uploadDesc.heapType = RenderHeapType::UPLOAD;
    auto upload = s->device->createBuffer(uploadDesc);
    RenderBufferDesc deviceDesc;
    deviceDesc.size = uploadSize;
    deviceDesc.heapType = RenderHeapType::DEFAULT;
    auto destination = s->device->createBuffer(deviceDesc);
    // Mapped once for all iterations, which keeps mapping out of the measured time; the pointer is
    // used until the unmap after the loop.
    void* mapped = upload->map();
    for (auto _ : state) {
        memcpy(mapped, source.data(), uploadSize);
        s->list->begin();
        // The barriers come before the copy and declare the upload buffer as its source and the
        // other as its destination.
        RenderBufferBarrier barriers[] = {{upload.get(), RenderBufferAccess::READ},
                                          {destination.get(), RenderBufferAccess::WRITE}};
        s->list->barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        s->list->copyBuffer(destination.get(), upload.get());
        s->list->end();
        const RenderCommandList* lists[] = {s->list.get()};
        s->queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, s->fence.get());
        // The wait has to stay inside the loop. The next iteration overwrites the mapped memory
        // and records the same list again, and neither may happen while the device still uses
        // them; after the last iteration both buffers are destroyed.
        s->queue->waitForCommandFence(s->fence.get());
    }
    upload->unmap();
    state.SetBytesProcessed(int64_t(state.iterations()) * uploadSize);
}
BENCHMARK(BM_UploadThroughMappedBufferAndCopy)->Unit(benchmark::kMillisecond);

void BM_CreateDestroyBufferThroughAllocator(benchmark::State& state) {
    Scene* s = readyScene(state);
    if (s == nullptr) {
        return;
    }
    RenderBufferDesc desc;
    desc.size = 64 << 10;
    desc.heapType = RenderHeapType::DEFAULT;
    desc.flags = RenderBufferFlag::VERTEX;
    for (auto _ : state) {
        // The buffer goes out of scope at the end of each iteration, so its destruction is timed
        // along with its creation. No command uses it, so there is nothing to wait for.
        auto buffer = s->device->createBuffer(desc);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CreateDestroyBufferThroughAllocator);

// Creates a buffer of the same 65,536 bytes as the benchmark above, but gives each one a memory
// allocation of its own, made and freed in every iteration.
void BM_CreateDestroyBufferWithOwnAllocation(benchmark::State& state) {
    Scene* s = readyScene(state);
    if (s == nullptr) {
        return;
    }
    const VkDevice device = vulkan_native::device(*s->device);
    // The first device-local type the buffer allows, as the backend's default heap picks.
    VkPhysicalDeviceMemoryProperties memoryProperties;
    vkGetPhysicalDeviceMemoryProperties(vulkan_native::physicalDevice(*s->device), &memoryProperties);
    // Bit i of the mask says whether the buffer may use memory type i. With a mask of binary 110
    // and only types 0 and 2 device-local, type 0 is passed over as not allowed, type 1 as not
    // device-local, and 2 is returned.
    auto deviceLocalType = [&](uint32_t allowedTypes) {
        for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; i++) {
            if ((allowedTypes >> i & 1) != 0 &&
                (memoryProperties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
                return i;
            }
        }
        // The suffix matters: the lambda's return type is deduced, and a plain 0 would be an int
        // that conflicts with the unsigned index returned above.
        return 0u;
    };
    VkBufferCreateInfo createInfo = vulkanStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    createInfo.size = 64 << 10;
    // Usage can affect which memory types and what size the driver asks for. The sharing mode
    // stays zero, which means exclusive, so no queue families need to be listed.
    createInfo.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                       VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    for (auto _ : state) {
        VkBuffer buffer;
        vkCreateBuffer(device, &createInfo, nullptr, &buffer);
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, buffer, &requirements);
        VkMemoryAllocateInfo allocateInfo =
            vulkanStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        // The required size can be larger than the 65,536 bytes asked for, so the allocation takes
        // the driver's figure rather than the buffer's own size.
        allocateInfo.allocationSize = requirements.size;
        allocateInfo.memoryTypeIndex = deviceLocalType(requirements.memoryTypeBits);
        VkDeviceMemory memory;
        vkAllocateMemory(device, &allocateInfo, nullptr, &memory);
        // Offset 0, because the allocation holds this one buffer and nothing else.
        vkBindBufferMemory(device, buffer, memory, 0);
        // The buffer goes first, so that it never outlives the memory bound to it.
        vkDestroyBuffer(device, buffer, nullptr);
        vkFreeMemory(device, memory, nullptr);
    }
    // One item is one create and destroy pair, as in the allocator benchmark, so the two rates
    // compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CreateDestroyBufferWithOwnAllocation);

} // namespace
