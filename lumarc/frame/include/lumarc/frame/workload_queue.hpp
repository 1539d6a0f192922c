// The workload queue: four workloads from the renderer front to the "Lumarc Workload" thread, which
// turns each into display frames, and the "Lumarc Idle" thread, which keeps the GPU busy with empty
// compute work while the user asks for it.
//
// A workload waits until the present the front sent before it has been handled; the workload id of
// the last workload whose first display frame was recorded is published for the present thread.
// Lock order: processingMutex (held by the workload thread for a whole workload), then the
// SharedResources mutexes, then gpuWorkMutex; the ring's mutex is never held while waiting for
// anything else.
#pragma once

#include "lumarc/frame/frame_ring.hpp"
#include "lumarc/frame/framebuffer_storage_pool.hpp"
#include "lumarc/frame/workload_buffers.hpp"
#include "lumarc/frame_records.hpp"
#include "lumarc/timing.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quarn {
struct RenderDevice;
}

namespace Lumarc {

class PresentQueue;
class RenderWorker;
class ShaderLibrary;
struct SharedResources;

class WorkloadQueue {
public:
    // What the workload thread does with one workload it took: the output scaling and the display
    // frames. It calls firstFrameRecorded once the first display frame is recorded.
    class Processor {
    public:
        virtual ~Processor() = default;
        virtual void processWorkload(uint32_t slot, Workload& workload) = 0;
    };

    struct Setup {
        quarn::RenderDevice* device = nullptr;
        // Records the idle work and, in the processor, the display frames.
        RenderWorker* worker = nullptr;
        PresentQueue* presentQueue = nullptr;
        SharedResources* sharedResources = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        Processor* processor = nullptr;
    };

    static constexpr uint32_t timerSampleCount = 120;

    WorkloadQueue();
    // Stops and joins both threads; never call it from one of them.
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    // Starts the workload thread, then the idle thread.
    void start(const Setup& setup);
    // Ends every wait of the queue and lets both threads end; join (or the destructor) waits for them.
    void stop();
    void join();
    bool isRunning() const { return running.load(); }

    // Front thread: the slot it fills, the one it committed last, and the hand-over.
    Workload& writeSlot() { return ring[ring.writeIndex()]; }
    Workload& slot(uint32_t index) { return ring[index]; }
    // The GPU buffers of a slot's draw data: filled by whoever uploads the slot's workload before it
    // is committed, read by the workload thread while it processes the slot.
    WorkloadBuffers& buffers(uint32_t index) { return slotBuffers[index]; }
    // The storage of what the CPU changed in framebuffers while a slot's workload was built (its
    // WriteChanges name these entries): filled before the slot is committed, read while it is
    // processed (and repeated), given back once the slot is written again.
    FramebufferStoragePool& changesStorage(uint32_t index) { return slotChanges[index]; }
    // Drops every slot's GPU buffers and storage, while no workload is processed (before the device
    // goes).
    void releaseBuffers() {
        for (WorkloadBuffers& slotBuffer : slotBuffers) {
            slotBuffer = WorkloadBuffers{};
        }
        for (FramebufferStoragePool& changes : slotChanges) {
            changes = FramebufferStoragePool{};
        }
    }
    uint32_t writeIndex() const { return ring.writeIndex(); }
    uint32_t previousWriteIndex() const { return ring.previousWriteIndex(); }
    // Waits while the thread still holds the slot after the next one. That slot is then written
    // anew: the CPU changes its earlier workload named are given back.
    void commit() {
        ring.commit();
        slotChanges[ring.writeIndex()].releaseAll();
    }
    void repeatPrevious() { ring.repeatPrevious(); }

    // Returns when no workload is being processed.
    void waitUntilIdle();
    // Returns when a workload with at least this id recorded its first display frame, or once the
    // queue stopped.
    void waitForWorkloadId(uint64_t id) { processedWorkloadId.waitFor(id); }
    uint64_t lastProcessedWorkloadId() { return processedWorkloadId.current(); }

    // Workload thread: publishes the workload's id once its first display frame is recorded.
    void firstFrameRecorded(const Workload& workload) { processedWorkloadId.publish(workload.workloadId); }
    // Workload thread: another committed workload waits behind the one being processed.
    bool hasWaitingWorkload() { return ring.hasWaiting(); }
    // Switches the idle thread's empty GPU work on or off.
    void setIdleWorkActive(bool active);

    // Held while a display frame is recorded and submitted on the workload worker.
    std::mutex gpuWorkMutex;
    // The inspector's toggles (the developer key F2 flips the first), read by the workload thread
    // without a lock: draw with the ubershader only, and mark the draws made with it.
    std::atomic<uint8_t> ubershadersOnly{0};
    std::atomic<uint8_t> ubershadersVisible{0};
    ProfilingTimer workloadTime{timerSampleCount};

private:
    void workloadThreadLoop();
    void idleThreadLoop();
    void recordIdleWork();

    Setup setup;
    FrameRing<Workload> ring{3};
    std::array<WorkloadBuffers, FrameRing<Workload>::slotCount> slotBuffers;
    std::array<FramebufferStoragePool, FrameRing<Workload>::slotCount> slotChanges;
    ReachedId processedWorkloadId;
    std::mutex processingMutex;
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    bool idleWorkActive = false;
    std::atomic<bool> running{false};
    std::thread workloadThread;
    std::thread idleThread;
};

// Stops both queues, then joins their threads: each thread may wait on the other queue (a workload
// for the present sent before it, a present for its workload) until that queue stops, so neither
// queue may go before both threads have ended. Either queue may be null.
void stopFrameQueues(WorkloadQueue* workloadQueue, PresentQueue* presentQueue);

} // namespace Lumarc
