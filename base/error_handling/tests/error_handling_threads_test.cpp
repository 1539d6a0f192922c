/*
 * Exercises error reporting from threads other than the test's own. One test compares the lines on
 * stderr with the texts the callback received; the other checks that a fatal end throws on the
 * thread that caused it.
 */
#include "kavrin/error_handling.hpp"
#include "kavrin/testing/process_end.hpp"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kavrin::testing::CatchProcessEnd;
using kavrin::testing::ProcessEnded;

constexpr int num_threads = 8;
constexpr int messages_per_thread = 50;

// The callback runs on whichever thread reports, so appends to the shared vector need the lock.
std::mutex shown_mutex;
std::vector<std::string> shown;

// Several threads report at once: every text reaches the error stream as one whole line and the
// callback exactly once.
TEST(MessageBoxThreads, ReportsFromManyThreadsStayWhole) {
    shown.clear();
    kavrin::error_handling::set_callbacks({.message_box = [](const char* text) {
        std::lock_guard lock(shown_mutex);
        shown.emplace_back(text);
    }});
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < num_threads; t++) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int m = 0; m < messages_per_thread; m++) {
                std::string text = "thread " + std::to_string(t) + " reports error " + std::to_string(m);
                kavrin::error_handling::message_box(text.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string err = testing::internal::GetCapturedStderr();
    kavrin::error_handling::set_callbacks({});

    std::map<std::string, int> lines;
    std::istringstream stream(err);
    for (std::string line; std::getline(stream, line);) {
        lines[line]++;
    }
    std::map<std::string, int> boxes;
    // Read without the lock, which is fine once every writer has been joined.
    for (const std::string& text : shown) {
        boxes[text]++;
    }
    // 8 threads with 50 messages each give 400 different texts. A torn or merged line would change
    // the set of keys, and a repeated one would raise a count above 1.
    ASSERT_EQ(lines.size(), size_t{num_threads * messages_per_thread});
    EXPECT_EQ(lines, boxes);
    for (const auto& [line, count] : lines) {
        EXPECT_EQ(count, 1) << line;
    }
}

TEST(ProcessEndThreads, TheThreadThatEndsTheProcessIsTheOneThatStops) {
    CatchProcessEnd catcher;
    testing::internal::CaptureStderr();
    int status = 0;
    std::thread worker([&status] {
        // The exception has to be caught inside the worker, because one that leaves a thread's
        // function calls std::terminate.
        try {
            kavrin::error_handling::quick_exit("worker.cpp", 12, "worker", 4);
        } catch (const ProcessEnded& ended) {
            status = ended.status;
        }
    });
    worker.join();
    // Read after join, which orders the worker's write before it.
    EXPECT_EQ(status, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Exiting with exit status '4'. Function worker, at file worker.cpp:12\n");
}

} // namespace
