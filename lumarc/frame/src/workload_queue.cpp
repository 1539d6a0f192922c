/*
 * Runs committed workloads one at a time on a workload thread and small GPU submissions on a
 * second, idle thread. The workload thread takes a slot from the ring, waits for the present it
 * depends on, hands the slot to the processor and releases it unless it is paused. Stopping only
 * signals and wakes, while joining waits, so two queues that wait on each other can both be
 * stopped before either is joined.
 */
#include "lumarc/frame/workload_queue.hpp"

#include "lumarc/frame/present_queue.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/shared_resources.hpp"
#include "lumarc/thread_names.hpp"

#include <chrono>

namespace Lumarc {

WorkloadQueue::WorkloadQueue() = default;

WorkloadQueue::~WorkloadQueue() {
    stop();
    join();
}

void WorkloadQueue::join() {
    // False for a thread that never started or was already joined, so the destructor can follow
    // stopFrameQueues.
    if (workloadThread.joinable()) {
        workloadThread.join();
    }
    if (idleThread.joinable()) {
        idleThread.join();
    }
}

// The workload thread may be waiting for a present id while the present thread waits for a
// workload id, so joining either queue before both are stopped could block forever.
void stopFrameQueues(WorkloadQueue* workloadQueue, PresentQueue* presentQueue) {
    if (presentQueue != nullptr) {
        presentQueue->stop();
    }
    if (workloadQueue != nullptr) {
        workloadQueue->stop();
    }
    if (presentQueue != nullptr) {
        presentQueue->join();
    }
    if (workloadQueue != nullptr) {
        workloadQueue->join();
    }
}

void WorkloadQueue::start(const Setup& newSetup) {
    setup = newSetup;
    // Set before the threads start, because both loops test it first and would end at once.
    running = true;
    workloadThread = std::thread(&WorkloadQueue::workloadThreadLoop, this);
    idleThread = std::thread(&WorkloadQueue::idleThreadLoop, this);
}

void WorkloadQueue::stop() {
    running = false;
    ring.stop();
    {
        // The idle thread tests its condition under this mutex, so the notify cannot fall between
        // its test and its sleep.
        std::lock_guard lock(idleMutex);
        idleCondition.notify_all();
    }
    processedWorkloadId.stop();
    // A workload thread waiting for the present thread to show its frames gives up, and a present
    // thread waiting for a blended frame learns that no more come.
    if (setup.sharedResources != nullptr) {
        std::lock_guard lock(setup.sharedResources->handshakeMutex);
        setup.sharedResources->currentHandshake().done = 1;
        setup.sharedResources->handshakeCondition.notify_all();
    }
}

// The workload thread holds this mutex while it processes, so locking it waits out the current
// workload, but not one still untaken in the ring.
void WorkloadQueue::waitUntilIdle() {
    std::lock_guard lock(processingMutex);
}

void WorkloadQueue::setIdleWorkActive(bool active) {
    std::lock_guard lock(idleMutex);
    idleWorkActive = active;
    idleCondition.notify_all();
}

void WorkloadQueue::workloadThreadLoop() {
    setCurrentThreadName("Lumarc Workload");
    while (running) {
        const std::optional<FrameRing<Workload>::Taken> taken = ring.take();
        if (!taken) {
            continue;
        }
        std::lock_guard lock(processingMutex);
        Workload& workload = ring[taken->slot];
        // The present the front sent before this workload has been handled.
        setup.presentQueue->waitForPresentId(workload.presentId);
        // The wait above also ends when the present queue stops, so shutdown is tested again
        // before any processing.
        if (!running) {
            continue;
        }
        workloadTime.clear();
        workloadTime.start();
        setup.processor->processWorkload(taken->slot, workload);
        // A workload that recorded no display frame still lets its presents go on.
        firstFrameRecorded(workload);
        {
            SharedResources& shared = *setup.sharedResources;
            std::lock_guard configurationLock(shared.configurationMutex);
            if (shared.userConfigChanged) {
                shared.userConfigApplied = true;
                shared.userConfigChanged = false;
            }
        }
        // A paused workload repeats a slot that was already released; a second release would let
        // the front run one slot too far ahead.
        if (workload.paused == 0) {
            ring.release();
        }
        workloadTime.end();
        workloadTime.log();
    }
}

void WorkloadQueue::idleThreadLoop() {
    setCurrentThreadName("Lumarc Idle");
    while (running) {
        {
            std::unique_lock lock(idleMutex);
            idleCondition.wait(lock, [&] { return idleWorkActive || !running; });
        }
        if (!running) {
            break;
        }
        // Idle work gives way: if the mutex is taken, this round is skipped.
        if (std::unique_lock gpuLock(gpuWorkMutex, std::try_to_lock); gpuLock.owns_lock()) {
            recordIdleWork();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WorkloadQueue::recordIdleWork() {
    RenderWorker& worker = *setup.worker;
    const ShaderLibrary::PipelineEntry& idle = setup.shaderLibrary->idle;
    worker.commandList->begin();
    worker.commandList->setPipeline(idle.pipeline.get());
    worker.commandList->setComputePipelineLayout(idle.pipelineLayout.get());
    worker.commandList->dispatch(1, 1, 1);
    worker.commandList->end();
    worker.execute();
    worker.wait();
}

} // namespace Lumarc
