// Names and priorities read back from the system, each on a fresh thread.
#include "lumarc/thread_names.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace Lumarc {
namespace {

// Applies each setting inside a short-lived thread and reads it back there, so the test runner's
// own thread keeps its name and nice value. The lambdas write to the caller's locals, which are
// read only after join().
struct Priority {
    // Matches no real policy, so a failed read cannot pass for SCHED_OTHER, which is 0 on Linux.
    int policy = -1;
    int nice = 0;
};

Priority priorityAfter(uint32_t level) {
    Priority result;
    std::thread([&] {
        setCurrentThreadPriority(level);
        sched_param param{};
        pthread_getschedparam(pthread_self(), &result.policy, &param);
        errno = 0;
        // Linux keeps nice per thread, hence the thread's id; the process id would read the main
        // thread's value.
        result.nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    }).join();
    return result;
}

TEST(ThreadNames, TheThreadCarriesItsName) {
    std::string name;
    std::thread([&] {
        // Linux allows 15 characters plus the terminator; this name has 13.
        setCurrentThreadName("Lumarc Buffer");
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
        name = buffer;
    }).join();
    EXPECT_EQ(name, "Lumarc Buffer");
}

TEST(ThreadNames, EveryLevelSetsItsPriority) {
    // New threads inherit this value and keep it when a lower one is refused: started at 7, level
    // 1 must read 10, but level 2 may read 5 or 7.
    int baseNice = getpriority(PRIO_PROCESS, id_t(gettid()));
    EXPECT_EQ(priorityAfter(0).policy, SCHED_IDLE);
    const std::pair<uint32_t, int> raised[] = {{1, 10}, {2, 5}, {3, 0}, {6, 0}, {100, 0}};
    for (auto [level, nice] : raised) {
        Priority priority = priorityAfter(level);
        EXPECT_EQ(priority.policy, SCHED_OTHER) << level;
        // Raising a thread's nice value is always allowed; lowering it below the start needs a right
        // (which a suite run by root under nice has).
        if (nice >= baseNice)
            EXPECT_EQ(priority.nice, nice) << level;
        else
            EXPECT_TRUE(priority.nice == nice || priority.nice == baseNice) << level << " " << priority.nice;
    }
    for (auto [level, nice] : {std::pair<uint32_t, int>{4, -5}, {5, -10}}) {
        Priority priority = priorityAfter(level);
        EXPECT_EQ(priority.policy, SCHED_OTHER);
        EXPECT_TRUE(priority.nice == nice || priority.nice == baseNice) << level << " " << priority.nice;
    }
}

// The mapping alone, without threads, so levels 4 and 5 are checked exactly whatever the run's
// rights.
TEST(ThreadNames, NiceValues) {
    EXPECT_EQ(niceValueForPriority(1), 10);
    EXPECT_EQ(niceValueForPriority(2), 5);
    EXPECT_EQ(niceValueForPriority(3), 0);
    EXPECT_EQ(niceValueForPriority(4), -5);
    EXPECT_EQ(niceValueForPriority(5), -10);
    EXPECT_EQ(niceValueForPriority(6), 0);
}

} // namespace
} // namespace Lumarc
