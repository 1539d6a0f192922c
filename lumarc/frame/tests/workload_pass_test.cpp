// The workload thread's output scaling: results published for the present thread, and the drop of
// every render target after a discard request, which waits for the present thread without holding
// the configuration mutex the present thread needs.
#include "lumarc/frame/present_queue.hpp"
#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/shared_resources.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace Lumarc {
namespace {

using namespace std::chrono_literals;

// The test plays the present thread itself by editing the handshake, so it decides when the
// workload thread may go on.
TEST(WorkloadPass, DiscardWaitsForThePresentThreadWithoutTheConfigurationMutexThenDropsTheTargets) {
    SharedResources shared;
    shared.setSwapChainSize(1920, 1080);
    shared.userConfig.resolution = UserConfiguration::Resolution::WindowIntegerScale;
    shared.userConfig.idleWorkActive = false;
    shared.discardFramebuffersOnChange = true;
    // Frame 1 is marked ready while presented is left alone, which is the state the discard has to
    // wait on.
    shared.currentHandshake().ready = 1;
    shared.renderTargetManager.get(RenderTargetKey(0x100, 320, 2, RenderTargetKind::Color));
    // With one entry in each list, finding both empty at the end proves a drop.
    shared.interpolatedTargets.push_back(
        std::make_unique<RenderTarget>(0x100, RenderTargetKind::Color, quarn::RenderMultisampling{}, false));

    PresentQueue presentQueue;
    WorkloadQueue queue;
    WorkloadPass pass({nullptr, &queue, &shared});
    queue.start({nullptr, nullptr, &presentQueue, &shared, nullptr, &pass});
    Workload& workload = queue.writeSlot();
    workload.workloadId = 1;
    workload.viWidth = 320;
    workload.viHeight = 240;
    // The slot's fields are filled before this call, since it hands the slot to the workload
    // thread.
    queue.commit();

    // The thread waits for frame 1 to be shown; meanwhile the configuration mutex is free.
    std::this_thread::sleep_for(50ms);
    // Locking on a second thread turns a held mutex into a failed two-second wait below, where
    // locking here would simply block.
    std::future<void> configurationReader =
        std::async(std::launch::async, [&] { std::lock_guard lock(shared.configurationMutex); });
    EXPECT_EQ(configurationReader.wait_for(2s), std::future_status::ready);
    {
        std::lock_guard lock(shared.framebufferMutex);
        EXPECT_EQ(shared.renderTargetManager.targets.size(), 1u);
    }
    // Still 0, so workload 1 is held up in its wait and has not finished early.
    EXPECT_EQ(queue.lastProcessedWorkloadId(), 0u);
    {
        // Changing presented under the mutex keeps a waiter that tests it under the same mutex
        // from missing the notification.
        std::lock_guard lock(shared.handshakeMutex);
        shared.currentHandshake().presented = 1;
        shared.handshakeCondition.notify_all();
    }
    queue.waitForWorkloadId(1);
    std::lock_guard framebufferLock(shared.framebufferMutex);
    EXPECT_TRUE(shared.renderTargetManager.targets.empty());
    {
        std::lock_guard targetListLock(shared.targetListMutex);
        EXPECT_TRUE(shared.interpolatedTargets.empty());
    }
    std::lock_guard lock(shared.configurationMutex);
    EXPECT_FALSE(shared.discardFramebuffersOnChange);
    EXPECT_FALSE(shared.swapChainSizeChanged);
    // 1080 lines over 240 rounded up: 5.
    EXPECT_EQ(shared.resolutionScale[0], 5.0f);
    // Both axes take the factor from the height; the width alone would give 1920 / 320 = 6.
    EXPECT_EQ(shared.resolutionScale[1], 5.0f);
}

// Nothing here sets presented, so only the stop can end the wait. There are no expectations: the
// test passes by returning, and a wait that ignored the stop would hang it.
TEST(WorkloadPass, AWaitForThePresentThreadEndsWhenTheQueueStops) {
    SharedResources shared;
    shared.userConfig.idleWorkActive = false;
    shared.discardFramebuffersOnChange = true;
    shared.currentHandshake().ready = 1;
    PresentQueue presentQueue;
    WorkloadQueue queue;
    WorkloadPass pass({nullptr, &queue, &shared});
    queue.start({nullptr, nullptr, &presentQueue, &shared, nullptr, &pass});
    queue.writeSlot().workloadId = 1;
    queue.commit();
    // Gives the thread time to enter the wait before the stop arrives.
    std::this_thread::sleep_for(50ms);
    queue.stop();
    queue.waitUntilIdle();
}

} // namespace
} // namespace Lumarc
