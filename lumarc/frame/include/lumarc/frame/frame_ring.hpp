// The ring of four records between the renderer front and one queue thread.
//
// The front writes only the slot at the write cursor and commits it; the thread takes the slot at
// the process cursor and releases it when done. A commit that would reach the release cursor waits
// until the thread releases a slot, so the front never writes a slot the thread still reads. The
// initial release cursor sets how many committed records may wait: with 3 two may wait while a
// third is written, and the record released last stays untouched (the previous frame); with 0
// three may wait.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace Lumarc {

template <typename Record>
class FrameRing {
public:
    static constexpr uint32_t slotCount = 4;

    struct Taken {
        uint32_t slot;
        // Another committed record already waits behind this one.
        bool newer;
    };

    explicit FrameRing(uint32_t initialReleaseCursor) : releaseCursor(initialReleaseCursor) {}

    Record& operator[](uint32_t slot) { return records[slot]; }
    const Record& operator[](uint32_t slot) const { return records[slot]; }

    // Front thread only: the slot it writes, and the slot it committed last.
    uint32_t writeIndex() const { return writeCursor; }
    uint32_t previousWriteIndex() const { return (writeCursor + slotCount - 1) % slotCount; }

    // Front thread: hands the slot at the write cursor to the thread. Waits while the next slot is
    // the release cursor; returns without committing when the ring stopped meanwhile.
    void commit() {
        std::unique_lock lock(mutex);
        const uint32_t next = (writeCursor + 1) % slotCount;
        condition.wait(lock, [&] { return next != releaseCursor || !running; });
        if (!running) {
            return;
        }
        writeCursor = next;
        condition.notify_all();
    }

    // Front thread: makes the thread take the slot committed last once more.
    void repeatPrevious() {
        std::lock_guard lock(mutex);
        processCursor = (writeCursor + slotCount - 1) % slotCount;
        condition.notify_all();
    }

    // Queue thread: waits for a committed slot; none once the ring stopped.
    std::optional<Taken> take() {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return processCursor != writeCursor || !running; });
        if (!running) {
            return std::nullopt;
        }
        const uint32_t slot = processCursor;
        processCursor = (slot + 1) % slotCount;
        return Taken{slot, writeCursor != processCursor};
    }

    // Queue thread: whether a committed slot waits to be taken.
    bool hasWaiting() {
        std::lock_guard lock(mutex);
        return processCursor != writeCursor;
    }

    // Queue thread: gives the oldest taken slot back to the front.
    void release() {
        std::lock_guard lock(mutex);
        releaseCursor = (releaseCursor + 1) % slotCount;
        condition.notify_all();
    }

    // Ends every wait of both sides; later takes find nothing and commits do nothing.
    void stop() {
        std::lock_guard lock(mutex);
        running = false;
        condition.notify_all();
    }

private:
    std::array<Record, slotCount> records{};
    std::mutex mutex;
    std::condition_variable condition;
    uint32_t processCursor = 0;
    uint32_t writeCursor = 0;
    uint32_t releaseCursor;
    bool running = true;
};

// An id that one thread raises and others wait for; every wait also ends once it is stopped.
class ReachedId {
public:
    // Ids only grow: publishing an older one again changes nothing.
    void publish(uint64_t id) {
        std::lock_guard lock(mutex);
        value = std::max(value, id);
        condition.notify_all();
    }
    // Returns when the published id is at least `id`, or at once after stop.
    void waitFor(uint64_t id) {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return value >= id || stopped; });
    }
    uint64_t current() {
        std::lock_guard lock(mutex);
        return value;
    }
    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        condition.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    uint64_t value = 0;
    bool stopped = false;
};

} // namespace Lumarc
