// Game threads register and release images while the UI thread draws frames with them (also run
// under ThreadSanitizer): releases reach the frame as posted tasks, images through the lock-free
// queue, and the last image each thread registers after its last release is the one shown.
#include "support/ui_hooks_gpu.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;

constexpr int thread_count = 4;

std::string path_of(int thread) {
    return "?/mod_api/" + std::to_string(thread + 1);
}

std::vector<uint8_t> solid(Rgba colour) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 4; ++i)
        pixels.insert(pixels.end(), colour.begin(), colour.end());
    return pixels;
}

TEST_F(UiHooksGpuTest, ThreadsQueueAndReleaseImagesWhileFramesDraw) {
    startUi(1);
    for (int thread = 0; thread < thread_count; ++thread) {
        showBox("img", float(thread * 16), 0, 16, 16,
                [&](Element& image) { image.set_src(path_of(thread)); });
    }
    // Frames go on until every thread has done its rounds.
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < thread_count; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 200; ++round) {
                queue_image_from_bytes_rgba32(path_of(thread),
                                              solid({uint8_t(round), uint8_t(thread), 0, 255}), 2, 2);
                EXPECT_TRUE(release_image(path_of(thread)));
                std::this_thread::yield();
            }
            // Images keep their order per thread, not across threads: the last one comes from here.
            release_image(path_of(thread));
            queue_image_from_bytes_rgba32(path_of(thread), solid({10, 20, uint8_t(30 * thread), 255}), 2, 2);
            ++finished;
        });
    }
    int frames = 0;
    for (; finished.load() < thread_count || frames < 5; ++frames)
        frame();
    for (std::thread& thread : threads)
        thread.join();
    const ReferenceImage drawn = frame();
    for (int thread = 0; thread < thread_count; ++thread)
        EXPECT_EQ(drawn.at(uint32_t(thread * 16 + 8), 8), (Rgba{10, 20, uint8_t(30 * thread), 255}))
            << thread;
}

} // namespace
