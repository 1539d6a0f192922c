// The present queue: four presents from the renderer front to the "Lumarc Present" thread, which
// shows each on the swap chain.
//
// A present waits until the workload the front sent before it has recorded its first display frame.
// A present that finds a newer one already waiting, or no surface to show on, is not shown, but its
// handshake and its id are completed all the same, so workloads waiting for it go on. Lock order:
// presentMutex (held for one present), then the SharedResources mutexes, then the handshake mutex.
// The queue also holds the developer inspector while it is open, under inspectorMutex, which is
// taken before the inspector's own lock.
#pragma once

#include "lumarc/frame/frame_ring.hpp"
#include "lumarc/frame/framebuffer_storage_pool.hpp"
#include "lumarc/frame_records.hpp"
#include "lumarc/timing.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

union SDL_Event;

namespace quarn {
struct RenderCommandList;
}

namespace Lumarc {

class WorkloadQueue;
struct SharedResources;

// Whether to wait for the previous present before each present: where the device can, except on
// Vulkan NVIDIA devices with more than one monitor.
bool presentWaitsForPrevious(bool presentWaitCapability, uint32_t graphicsAPI, uint32_t vendorId,
                             int monitorCount);

class PresentQueue {
public:
    // What the present thread does around the ring: its swap chain, and one present.
    class Presenter {
    public:
        virtual ~Presenter() = default;
        // Once, when the thread starts.
        virtual void threadStarted() = 0;
        // Before each present: follows the swap chain's size and the display's refresh rate. True
        // when there is no surface to show on.
        virtual bool prepare() = 0;
        // Shows the present; publishes its id through PresentQueue::presentShown after its first
        // image.
        virtual void present(Present& present) = 0;
        // Gives back the storage of the present's CPU-write operation.
        virtual void releaseStorage(const FramebufferOperation& operation) = 0;
        // Once, when the thread ends.
        virtual void threadEnding() = 0;
    };

    // The developer inspector as the queue and the window see it: drawn over every presented image,
    // and offered the window's events first.
    class Inspector {
    public:
        virtual ~Inspector() = default;
        // Present thread: records the inspector's last built frame into the list, whose framebuffer
        // is the swap chain's image; nothing before the first frame was built.
        virtual void draw(quarn::RenderCommandList& list) = 0;
        // Event thread: true when the inspector consumes the event.
        virtual bool handleSdlEvent(const SDL_Event& event) = 0;
    };

    struct Setup {
        WorkloadQueue* workloadQueue = nullptr;
        SharedResources* sharedResources = nullptr;
        Presenter* presenter = nullptr;
    };

    static constexpr uint32_t timerSampleCount = 120;

    PresentQueue();
    // Stops and joins the thread; never call it from the thread.
    ~PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    void start(const Setup& setup);
    // Ends every wait of the queue and lets the thread end; join (or the destructor) waits for it.
    void stop();
    void join();
    bool isRunning() const { return running.load(); }

    // Front thread: the slot it fills, the one it committed last, and the hand-over.
    Present& writeSlot() { return ring[ring.writeIndex()]; }
    Present& slot(uint32_t index) { return ring[index]; }
    uint32_t writeIndex() const { return ring.writeIndex(); }
    uint32_t previousWriteIndex() const { return ring.previousWriteIndex(); }
    void commit() { ring.commit(); }
    void repeatPrevious() { ring.repeatPrevious(); }

    // Returns when no present is being handled.
    void waitUntilIdle();
    // Returns when a present with at least this id showed its first image, or once the queue stopped.
    void waitForPresentId(uint64_t id) { presentedId.waitFor(id); }
    uint64_t lastPresentedId() { return presentedId.current(); }
    // Present thread: the present's first image has been handled.
    void presentShown(const Present& present) { presentedId.publish(present.presentId); }

    ProfilingTimer presentTime{timerSampleCount};

    // The storage of the presents' CPU-write operations: the front uploads a displayed framebuffer's
    // changes into an entry and names it in Present::operations; the present thread draws it and
    // gives it back. Both under storagePoolMutex.
    FramebufferStoragePool sharedStoragePool;
    std::mutex storagePoolMutex;

    // The open inspector (none while closed), created and destroyed by the application, and the lock
    // over its existence: held while it is made, destroyed, handed events, drawn and while a frame of
    // it is built. Recursive, since a frame's controls may reach code that takes it again.
    std::unique_ptr<Inspector> inspector;
    std::recursive_mutex inspectorMutex;

private:
    void presentThreadLoop();
    // Completes the present's handshake and id without showing it.
    void skipPresent(const Present& present);

    Setup setup;
    FrameRing<Present> ring{0};
    ReachedId presentedId;
    std::mutex presentMutex;
    std::atomic<bool> running{false};
    std::thread presentThread;
};

} // namespace Lumarc
