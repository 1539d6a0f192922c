/*
 * Checks that preloading the running executable either covers the whole file silently or leaves a
 * size of zero and a message on stderr, first under the limits the process has and then with its
 * memory lock limit at zero.
 */
#include "zorvek/main/preload.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace zorvek {
namespace {

TEST(Preload, LocksTheWholeExecutableOrReportsWhy) {
    ::testing::internal::CaptureStderr();
    bool loaded;
    size_t size;
    {
        PreloadedExecutable preloaded;
        loaded = preloaded.loaded();
        size = preloaded.size();
    }
    std::string errors = ::testing::internal::GetCapturedStderr();
    if (loaded) {
        EXPECT_EQ(size, std::filesystem::file_size("/proc/self/exe"));
        EXPECT_EQ(errors, "");
    } else {
        EXPECT_EQ(size, 0u);
        EXPECT_NE(errors.find("Failed to"), std::string::npos);
    }
}

TEST(Preload, FailedLockLeavesNothingMapped) {
    rlimit none{0, 0};
    // This lowers the hard limit too, which an unprivileged process cannot raise again, so it
    // stays for later tests in the same process.
    ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &none), 0);
    ::testing::internal::CaptureStderr();
    PreloadedExecutable preloaded;
    std::string errors = ::testing::internal::GetCapturedStderr();
    if (preloaded.loaded()) {
        GTEST_SKIP() << "this process may lock memory without limit";
    }
    EXPECT_EQ(preloaded.size(), 0u);
    EXPECT_NE(errors.find("Failed to lock view of executable!"), std::string::npos);
}

} // namespace
} // namespace zorvek
