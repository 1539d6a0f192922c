// The workload and present rings and their threads, with stand-ins for the GPU work: how far the
// front may run ahead, repeats, the waits between the two threads and presents that are skipped.
#include "lumarc/frame/present_queue.hpp"
#include "lumarc/frame/workload_queue.hpp"
#include "lumarc/shared_resources.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace Lumarc {
namespace {

using namespace std::chrono_literals;

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Commits on another thread; tells whether the commit returned within a short time.
template <typename Record>
bool commitReturnsSoon(FrameRing<Record>& ring, std::future<void>& pending) {
    pending = std::async(std::launch::async, [&ring] { ring.commit(); });
    return pending.wait_for(100ms) == std::future_status::ready;
}

TEST(FrameRing, WorkloadRingLetsTwoCommittedRecordsWaitThenBlocksUntilARelease) {
    FrameRing<int> ring(3);
    ring.commit();
    ring.commit();
    EXPECT_EQ(ring.writeIndex(), 2u);
    std::future<void> third;
    EXPECT_FALSE(commitReturnsSoon(ring, third));
    ASSERT_TRUE(ring.take().has_value());
    ring.release();
    third.get();
    EXPECT_EQ(ring.writeIndex(), 3u);
}

TEST(FrameRing, PresentRingBlocksFirstAtTheFourthCommit) {
    FrameRing<int> ring(0);
    for (int i = 0; i < 3; i++) {
        ring.commit();
    }
    std::future<void> fourth;
    EXPECT_FALSE(commitReturnsSoon(ring, fourth));
    ASSERT_TRUE(ring.take().has_value());
    ring.release();
    fourth.get();
    EXPECT_EQ(ring.writeIndex(), 0u);
}

TEST(FrameRing, StopEndsABlockedCommitAndEveryTake) {
    FrameRing<int> ring(0);
    for (int i = 0; i < 3; i++) {
        ring.commit();
    }
    std::future<void> blocked;
    EXPECT_FALSE(commitReturnsSoon(ring, blocked));
    ring.stop();
    blocked.get();
    EXPECT_EQ(ring.writeIndex(), 3u);
    EXPECT_FALSE(ring.take().has_value());
}

TEST(FrameRing, TakeTellsWhetherANewerRecordWaitsAndRepeatGivesTheLastCommitAgain) {
    FrameRing<int> ring(0);
    ring.commit();
    ring.commit();
    const auto first = ring.take();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->slot, 0u);
    EXPECT_TRUE(first->newer);
    const auto second = ring.take();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->slot, 1u);
    EXPECT_FALSE(second->newer);
    ring.repeatPrevious();
    const auto repeated = ring.take();
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->slot, 1u);
}

TEST(ReachedId, WaitEndsAtTheIdOrAtStopAndIdsNeverGoBack) {
    ReachedId id;
    std::future<void> waiting = std::async(std::launch::async, [&id] { id.waitFor(2); });
    id.publish(1);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    id.publish(2);
    waiting.get();
    id.publish(1);
    EXPECT_EQ(id.current(), 2u);
    id.stop();
    id.waitFor(UINT64_MAX);
}

TEST(PresentWait, OnlyWhereTheDeviceCanAndNotOnVulkanNvidiaWithSeveralMonitors) {
    struct Case {
        bool capability;
        uint32_t api;
        uint32_t vendor;
        int monitors;
        bool expected;
    };
    const Case cases[] = {
        {true, 1, 0x10DE, 2, false}, {true, 1, 0x10DE, 1, true},   {true, 0, 0x10DE, 2, true},
        {true, 1, 0x1002, 3, true},  {false, 1, 0x1002, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(presentWaitsForPrevious(c.capability, c.api, c.vendor, c.monitors), c.expected)
            << c.api << " " << c.vendor << " " << c.monitors;
    }
}

// A workload processor that records what it was given; a gate can hold it inside a workload.
class RecordingProcessor : public WorkloadQueue::Processor {
public:
    void processWorkload(uint32_t slot, Workload& workload) override {
        std::unique_lock lock(mutex);
        threadName = currentThreadName();
        slots.push_back(slot);
        ids.push_back(workload.workloadId);
        condition.notify_all();
        condition.wait(lock, [&] { return open; });
        lock.unlock();
        queue->firstFrameRecorded(workload);
    }
    void waitForCalls(size_t count) {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return slots.size() >= count; });
    }
    void setOpen(bool value) {
        std::lock_guard lock(mutex);
        open = value;
        condition.notify_all();
    }

    WorkloadQueue* queue = nullptr;
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<uint32_t> slots;
    std::vector<uint64_t> ids;
    std::string threadName;
    bool open = true;
};

// A presenter that shows nothing and publishes each present it is given.
class RecordingPresenter : public PresentQueue::Presenter {
public:
    void threadStarted() override {}
    bool prepare() override { return surfaceMissing.load(); }
    void present(Present& present) override {
        {
            std::lock_guard lock(mutex);
            threadName = currentThreadName();
            shown.push_back(present.presentId);
        }
        queue->presentShown(present);
    }
    void releaseStorage(const FramebufferOperation& operation) override {
        std::lock_guard lock(mutex);
        releasedStorage.push_back(operation.writeChanges.storageId);
    }
    void threadEnding() override {}

    PresentQueue* queue = nullptr;
    std::atomic<bool> surfaceMissing{false};
    std::mutex mutex;
    std::vector<uint64_t> shown;
    std::vector<uint64_t> releasedStorage;
    std::string threadName;
};

// The stand-ins outlive the queues, whose destructors join the threads that call them.
struct Queues {
    Queues() {
        processor.queue = &workloadQueue;
        presenter.queue = &presentQueue;
        workloadQueue.start({nullptr, nullptr, &presentQueue, &shared, nullptr, &processor});
    }
    void startPresents() { presentQueue.start({&workloadQueue, &shared, &presenter}); }
    void commitWorkload(uint64_t workloadId, uint64_t presentId, uint8_t paused = 0) {
        Workload& workload = workloadQueue.writeSlot();
        workload.workloadId = workloadId;
        workload.presentId = presentId;
        workload.paused = paused;
        workloadQueue.commit();
    }
    void commitPresent(uint64_t presentId, uint64_t workloadId) {
        Present& present = presentQueue.writeSlot();
        present.presentId = presentId;
        present.workloadId = workloadId;
        present.repeat = 0;
        presentQueue.commit();
    }

    RecordingProcessor processor;
    RecordingPresenter presenter;
    SharedResources shared;
    PresentQueue presentQueue;
    WorkloadQueue workloadQueue;
};

// What the CPU changed while a slot's workload was built stays in the slot's storage while the
// workload may be drawn (and repeated), and is given back once the slot is written again.
TEST(FrameQueues, ASlotsChangesStorageIsGivenBackWhenTheSlotIsWrittenAgain) {
    WorkloadQueue queue;
    for (uint32_t slot = 0; slot < 2; slot++) {
        queue.changesStorage(slot).entries[1].inUse = true;
    }
    queue.commit(); // slot 0 goes to the thread, slot 1 is written next
    EXPECT_TRUE(queue.changesStorage(0).entries[1].inUse);
    EXPECT_FALSE(queue.changesStorage(1).entries[1].inUse);
}

TEST(FrameQueues, AWorkloadWaitsForThePresentSentBeforeItAndAPresentForItsWorkload) {
    Queues queues;
    queues.commitWorkload(1, 1);
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(queues.processor.mutex);
        EXPECT_TRUE(queues.processor.slots.empty());
    }
    // Present 1 lets workload 1 go on, whose first frame lets present 2 go on.
    queues.processor.setOpen(false);
    queues.startPresents();
    queues.commitPresent(1, 0);
    queues.processor.waitForCalls(1);
    queues.commitPresent(2, 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(queues.presentQueue.lastPresentedId(), 1u);
    queues.processor.setOpen(true);
    queues.presentQueue.waitForPresentId(2);
    std::lock_guard lock(queues.presenter.mutex);
    EXPECT_EQ(queues.presenter.shown, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(queues.processor.threadName, "Lumarc Workload");
    EXPECT_EQ(queues.presenter.threadName, "Lumarc Present");
}

TEST(FrameQueues, RepeatPreviousProcessesThePausedWorkloadAgainWithoutReleasingItTwice) {
    Queues queues;
    queues.startPresents();
    queues.commitWorkload(1, 0);
    queues.workloadQueue.waitForWorkloadId(1);
    queues.workloadQueue.waitUntilIdle();
    Workload& previous = queues.workloadQueue.slot(queues.workloadQueue.previousWriteIndex());
    previous.workloadId = 2;
    previous.paused = 1;
    queues.workloadQueue.repeatPrevious();
    queues.workloadQueue.waitForWorkloadId(2);
    queues.workloadQueue.waitUntilIdle();
    {
        std::lock_guard lock(queues.processor.mutex);
        EXPECT_EQ(queues.processor.slots, (std::vector<uint32_t>{0, 0}));
    }
    // One release so far (slot 0, the first time): with the thread held, slots 1 and 2 can be
    // committed and the commit of slot 3 waits for the thread.
    queues.processor.setOpen(false);
    queues.commitWorkload(3, 0);
    queues.commitWorkload(4, 0);
    std::future<void> blocked = std::async(std::launch::async, [&] { queues.commitWorkload(5, 0); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    queues.processor.setOpen(true);
    blocked.get();
    queues.workloadQueue.waitForWorkloadId(5);
}

TEST(FrameQueues, APresentWithANewerOneWaitingIsSkippedButCompletesItsHandshakeAndId) {
    Queues queues;
    {
        std::lock_guard lock(queues.shared.handshakeMutex);
        queues.shared.currentHandshake().frameCount = 3;
    }
    queues.commitPresent(1, 0);
    Present& withStorage = queues.presentQueue.writeSlot();
    withStorage.operations.assign(1, FramebufferOperation{});
    withStorage.operations[0].writeChanges.storageId = 7;
    queues.commitPresent(2, 0);
    queues.startPresents();
    queues.presentQueue.waitForPresentId(2);
    queues.presentQueue.waitUntilIdle();
    {
        std::lock_guard lock(queues.shared.handshakeMutex);
        EXPECT_EQ(queues.shared.currentHandshake().presented, 3u);
    }
    std::lock_guard lock(queues.presenter.mutex);
    EXPECT_EQ(queues.presenter.shown, std::vector<uint64_t>{2});
    EXPECT_EQ(queues.presenter.releasedStorage, std::vector<uint64_t>{7});
    EXPECT_TRUE(queues.presentQueue.slot(1).operations.empty());
}

TEST(FrameQueues, APresentWithoutASurfaceIsSkippedAndWaitsEndOnceTheQueuesStop) {
    Queues queues;
    queues.presenter.surfaceMissing = true;
    queues.startPresents();
    queues.commitPresent(1, 0);
    queues.presentQueue.waitForPresentId(1);
    {
        std::lock_guard lock(queues.presenter.mutex);
        EXPECT_TRUE(queues.presenter.shown.empty());
    }
    // A workload whose present never comes holds its thread until the queues stop.
    queues.commitWorkload(1, 5);
    queues.presentQueue.stop();
    queues.workloadQueue.stop();
    queues.workloadQueue.waitForWorkloadId(UINT64_MAX);
    queues.presentQueue.waitForPresentId(UINT64_MAX);
}

// The renderer's end releases the present queue before the workload queue, while the workload
// thread may still wait for a present and the present thread for a workload: once the queues are
// stopped, neither thread may still be inside the queue that goes first.
TEST(FrameQueues, StoppedQueuesGoInTheRenderersOrderWhileEachThreadWaitsOnTheOther) {
    for (int round = 0; round < 20; round++) {
        RecordingProcessor processor;
        RecordingPresenter presenter;
        SharedResources shared;
        auto presentQueue = std::make_unique<PresentQueue>();
        auto workloadQueue = std::make_unique<WorkloadQueue>();
        processor.queue = workloadQueue.get();
        presenter.queue = presentQueue.get();
        workloadQueue->start({nullptr, nullptr, presentQueue.get(), &shared, nullptr, &processor});
        presentQueue->start({workloadQueue.get(), &shared, &presenter});
        Workload& workload = workloadQueue->writeSlot();
        workload.workloadId = 1;
        workload.presentId = 2;
        workloadQueue->commit();
        Present& present = presentQueue->writeSlot();
        present.presentId = 1;
        present.workloadId = 2;
        present.repeat = 0;
        presentQueue->commit();
        std::this_thread::sleep_for(2ms);
        stopFrameQueues(workloadQueue.get(), presentQueue.get());
        presentQueue.reset();
        workloadQueue.reset();
    }
}

} // namespace
} // namespace Lumarc
