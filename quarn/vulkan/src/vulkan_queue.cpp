// Command queues, fences, semaphores and timestamp query pools. The device makes at most four API queues
// per family, so command queues share them: each command queue sits on the least loaded API queue of its
// family, and submissions and presentations on one API queue are serialised by that queue's lock.
#include "vulkan_objects.hpp"

namespace quarn::vulkan {

// Places the new command queue on one API queue of the family that serves its type. An API queue's
// load is the number of command queues registered in its virtualQueues, so the insert here and the
// erase in the destructor must stay paired, or later placements count queues that are gone.
// Returns null when the device made no queue of that family.
std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    auto commandQueue = std::make_unique<VulkanCommandQueue>();
    commandQueue->device = this;
    commandQueue->type = type;
    commandQueue->familyIndex = familyFor(type);
    std::vector<VulkanQueue>& queues = queueFamilies[commandQueue->familyIndex];
    if (queues.empty()) {
        reportMisuse("createCommandQueue: the device made no queue of that family.");
        return nullptr;
    }
    // The lock covers the counting and the insert together. Otherwise two threads could read the
    // same loads and both settle on the same API queue.
    std::lock_guard lock(queuePlacementMutex);
    std::vector<size_t> loads;
    for (const VulkanQueue& queue : queues) {
        loads.push_back(queue.virtualQueues.size());
    }
    // Loads are gathered in queue order, so the result also indexes queues: loads of 2, 0 and 1
    // give index 1.
    commandQueue->queueIndex = leastLoadedQueue(loads);
    VulkanQueue& queue = queues[commandQueue->queueIndex];
    // The submission lock is made when the first command queue lands on this API queue and stays
    // there afterwards, so those that share it lock the same mutex. The placement lock keeps two
    // threads from each making one.
    if (queue.mutex == nullptr) {
        queue.mutex = std::make_unique<std::mutex>();
    }
    // Points into the device's queueFamilies, so these vectors must not reallocate while a command
    // queue lives.
    commandQueue->queue = &queue;
    queue.virtualQueues.insert(commandQueue.get());
    return commandQueue;
}

VulkanCommandQueue::~VulkanCommandQueue() {
    // A command queue that found no API queue was never placed and has nothing to leave. Otherwise
    // the erase takes the placement lock, because createCommandQueue may be counting the same set
    // on another thread.
    if (queue != nullptr) {
        std::lock_guard lock(device->queuePlacementMutex);
        queue->virtualQueues.erase(this);
    }
}

// Gathers the Vulkan handles behind the interface objects and sends them as one batch. The fence
// becomes pending only if the submission succeeds, so after a failure waitForCommandFence returns
// at once instead of waiting for a signal that will not come. A fence used twice needs a
// waitForCommandFence between the submissions, because the reset happens there.
void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                             uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores,
                                             uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    // These vectors keep their capacity from call to call, one set per thread. They still hold the
    // previous call's handles, hence the clearing before use.
    thread_local std::vector<VkSemaphore> waits;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    thread_local std::vector<VkCommandBuffer> buffers;
    thread_local std::vector<VkSemaphore> signals;
    waits.clear();
    waitStages.clear();
    buffers.clear();
    signals.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        // The waiting lists may do any kind of work, so all of it waits.
        waitStages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    }
    for (uint32_t i = 0; i < commandListCount; i++) {
        buffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signals.push_back(static_cast<const VulkanCommandSemaphore*>(signalSemaphores[i])->vk);
    }
    VkSubmitInfo submitInfo = vulkanStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submitInfo.waitSemaphoreCount = uint32_t(waits.size());
    submitInfo.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
    submitInfo.pWaitDstStageMask = waits.empty() ? nullptr : waitStages.data();
    submitInfo.commandBufferCount = uint32_t(buffers.size());
    submitInfo.pCommandBuffers = buffers.empty() ? nullptr : buffers.data();
    submitInfo.signalSemaphoreCount = uint32_t(signals.size());
    submitInfo.pSignalSemaphores = signals.empty() ? nullptr : signals.data();
    auto* fence = static_cast<VulkanCommandFence*>(signalFence);
    VkResult result;
    {
        // Vulkan wants access to a VkQueue synchronised by the caller, and other command queues
        // may sit on this one. The gathering above uses per-thread vectors and stays outside the
        // lock.
        std::lock_guard lock(*queue->mutex);
        result = vkQueueSubmit(queue->vk, 1, &submitInfo, fence != nullptr ? fence->vk : VK_NULL_HANDLE);
    }
    if (result != VK_SUCCESS) {
        reportFailure("vkQueueSubmit", result);
        return;
    }
    if (fence != nullptr) {
        // The release store pairs with the acquire load in waitForCommandFence. A wait that begins
        // before this store finds nothing pending and returns without waiting.
        fence->pending.store(true, std::memory_order_release);
    }
}

// Blocks with no time limit until the fence signals, then readies it for another submission. A
// null fence, or one with nothing pending, returns at once. After a failed wait the fence stays
// pending and is not reset, so a later call waits again.
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* vulkanFence = static_cast<VulkanCommandFence*>(fence);
    if (vulkanFence == nullptr || !vulkanFence->pending.load(std::memory_order_acquire)) {
        return;
    }
    VkResult result = vkWaitForFences(device->vk, 1, &vulkanFence->vk, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
        reportFailure("vkWaitForFences", result);
        return;
    }
    // The reset must precede the store: Vulkan needs an unsignalled fence at submission, and a
    // thread that sees pending false may submit it straight away.
    vkResetFences(device->vk, 1, &vulkanFence->vk);
    vulkanFence->pending.store(false, std::memory_order_release);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    auto fence = std::make_unique<VulkanCommandFence>();
    fence->device = this;
    VkFenceCreateInfo createInfo = vulkanStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    const VkResult result = vkCreateFence(vk, &createInfo, nullptr, &fence->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateFence", result);
        // Returning null destroys the half-made object, whose destructor would otherwise pass on
        // whatever the failed call left in the handle.
        fence->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return fence;
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFence(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    auto semaphore = std::make_unique<VulkanCommandSemaphore>();
    semaphore->device = this;
    VkSemaphoreCreateInfo createInfo =
        vulkanStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    const VkResult result = vkCreateSemaphore(vk, &createInfo, nullptr, &semaphore->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateSemaphore", result);
        semaphore->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return semaphore;
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    auto queryPool = std::make_unique<VulkanQueryPool>();
    queryPool->device = this;
    VkQueryPoolCreateInfo createInfo =
        vulkanStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = queryCount;
    const VkResult result = vkCreateQueryPool(vk, &createInfo, nullptr, &queryPool->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateQueryPool", result);
        queryPool->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    // One slot per query, zero until queryResults first succeeds. The vector's size is also the
    // number of queries that queryResults reads.
    queryPool->results.assign(queryCount, 0);
    return queryPool;
}

VulkanQueryPool::~VulkanQueryPool() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyQueryPool(device->vk, vk, nullptr);
    }
}

// Reads the whole pool in one call and converts it to nanoseconds. The flags do not ask Vulkan to
// wait, so a single query whose timestamp is not yet available yields VK_NOT_READY, which is
// reported like an error and leaves the earlier results in place. Call it after the work that
// writes the timestamps has finished.
void VulkanQueryPool::queryResults() {
    thread_local std::vector<uint64_t> ticks;
    ticks.resize(results.size());
    const VkResult result = vkGetQueryPoolResults(device->vk, vk, 0, uint32_t(results.size()),
                                                  ticks.size() * 8, ticks.data(), 8, VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) {
        reportFailure("vkGetQueryPoolResults", result);
        return;
    }
    // timestampPeriod is the number of nanoseconds per tick: at 2.5, a reading of 400 ticks stands
    // for 1000 ns.
    const float period = device->physicalDeviceProperties.limits.timestampPeriod;
    for (size_t i = 0; i < results.size(); i++) {
        results[i] = ticksToNanoseconds(ticks[i], period);
    }
}

} // namespace quarn::vulkan
