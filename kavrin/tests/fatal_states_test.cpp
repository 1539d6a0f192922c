// Unrecoverable scheduler states end through the fatal-error path: a message and exit status 1.
#include "kavrin/message_queue.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/testing/process_end.hpp"
#include "kavrin/threads.hpp"
#include "support/scenario.hpp"

#include <gtest/gtest.h>
#include <semaphore>
#include <stdexcept>
#include <thread>

namespace {

using kavrin::test::Scenario;
using kavrin::testing::CatchProcessEnd;
using kavrin::testing::ProcessEnded;

// Each test drives the scheduler into a state it cannot leave and checks the message and exit
// status 1. The EXPECT_EXIT tests let a child process really end, while the last test intercepts
// the end inside its own process, so it can go through a table of cases and look at guest memory
// afterwards.
class FatalStates : public testing::Test {
protected:
    // The threadsafe style runs the test binary anew for the child instead of continuing from a
    // bare fork, which matters because these scenarios start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void ends_alone(uint8_t*, zorvek_context*) {}

void run_one_thread_that_ends() {
    Scenario s{{ends_alone}};
    s.call(kavrin::osStartThread_zorvek, {s.create_thread(1, ends_alone, 10)});
    // The guest thread ends on its own host thread, so this one has to stay alive until the fatal
    // path ends the process. If that never happens, the function returns and EXPECT_EXIT fails.
    std::this_thread::sleep_for(std::chrono::seconds(20));
}

TEST_F(FatalStates, LastThreadEndingWithNothingReadyIsFatal) {
    EXPECT_EXIT(run_one_thread_that_ends(), testing::ExitedWithCode(1),
                "No threads left to run!\n.*Exiting with exit status '1'");
}

void throws_an_error(uint8_t*, zorvek_context*) {
    // Nothing in the guest function catches this, and its text must reappear in the fatal message
    // after the thread's number, 4.
    throw std::runtime_error("Error using the audio converter");
}

void run_one_thread_that_throws() {
    Scenario s{{throws_an_error}};
    s.call(kavrin::osStartThread_zorvek, {s.create_thread(4, throws_an_error, 10)});
    std::this_thread::sleep_for(std::chrono::seconds(20));
}

TEST_F(FatalStates, ErrorEscapingGuestCodeEndsThroughTheFatalPath) {
    EXPECT_EXIT(
        run_one_thread_that_throws(), testing::ExitedWithCode(1),
        "Game Thread 4 ended with an error: Error using the audio converter\n.*Exiting with exit status '1'");
}

// Both semaphores start at zero and fix the order: holds_turn is running before the second thread
// is started, and the intruder is running before holds_turn calls a native.
std::binary_semaphore first_running{0};
std::binary_semaphore intruder_running{0};
void holds_turn(uint8_t* rdram, zorvek_context* ctx) {
    first_running.release();
    intruder_running.acquire();
    // The priority is not used; the call is there because a native checks the turn.
    kavrin::osGetThreadPri_zorvek(rdram, ctx);
}
void intruder(uint8_t*, zorvek_context*) {
    intruder_running.release();
    // Keeps the intruder from ending while the first thread makes its call.
    std::this_thread::sleep_for(std::chrono::seconds(20));
}

// Starting two threads directly from the boot lets both run; the first one to call a native after the
// other took the turn is caught.
void run_two_threads_at_once() {
    Scenario s{{holds_turn, intruder}};
    uint32_t first = s.create_thread(1, holds_turn, 10);
    uint32_t second = s.create_thread(2, intruder, 10);
    s.call(kavrin::osStartThread_zorvek, {first});
    first_running.acquire();
    s.call(kavrin::osStartThread_zorvek, {second});
    std::this_thread::sleep_for(std::chrono::seconds(20));
}

TEST_F(FatalStates, NativeCalledWithoutTheTurnIsFatal) {
#ifndef KAVRIN_CHECK_TURN
    GTEST_SKIP() << "natives check the turn only in debug and sanitizer builds";
#endif
    // The thread named as the offender is 1, the one that made the call, not the intruder that
    // took the turn.
    EXPECT_EXIT(run_two_threads_at_once(), testing::ExitedWithCode(1),
                "Guest thread 0x[0-9A-F]+ \\(Game Thread 1\\) ran while thread 0x[0-9A-F]+ held the turn");
}

// The game start thread runs no guest thread: whatever would make it wait, or name it as the caller,
// has no record to work with.
TEST_F(FatalStates, WaitingOrNamingTheCallerOnTheGameStartThreadIsFatal) {
    struct Case {
        const char* name;
        zorvek_func* native;
        bool full_queue;
        std::vector<uint32_t> arguments; // 0xFFFFFFFF stands for the queue
        const char* message;
    };
    // The queue's address is known only once a case has built its Scenario, so the table holds
    // this marker and the argument loop swaps in the address.
    const uint32_t queue_marker = 0xFFFFFFFF;
    const Case cases[] = {
        {"receive", kavrin::osRecvMesg_zorvek, false, {queue_marker, 0, 1}, "osRecvMesg would block"},
        {"send", kavrin::osSendMesg_zorvek, true, {queue_marker, 5, 1}, "osSendMesg would block"},
        {"jam", kavrin::osJamMesg_zorvek, true, {queue_marker, 5, 1}, "osJamMesg would block"},
        {"stop", kavrin::osStopThread_zorvek, false, {0}, "osStopThread was called for the calling thread"},
        {"set priority", kavrin::osSetThreadPri_zorvek, false, {0, 3}, "osSetThreadPri was called"},
        {"get priority", kavrin::osGetThreadPri_zorvek, false, {0}, "osGetThreadPri was called"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s{{ends_alone}};
        uint32_t queue = s.new_message_queue(1);
        if (c.full_queue) {
            // The queue has room for one message, so this one fills it and the blocking send or
            // jam under test would have to wait.
            s.call(kavrin::osSendMesg_zorvek, {queue, 1, 0});
        }
        zorvek_context& boot = s.boot_context();
        unsigned n = 0;
        for (uint32_t argument : c.arguments) {
            // Arguments go into consecutive registers from 4: for "send", register 4 gets the
            // queue, 5 the message 5, and 6 the blocking flag 1.
            zorvek::reg(boot, 4 + n++) = zorvek::sign_extend(argument == queue_marker ? queue : argument);
        }
        CatchProcessEnd catch_end;
        testing::internal::CaptureStderr();
        // Stays 0 if the native simply returns, so a missing fatal end fails the status check.
        int status = 0;
        try {
            c.native(s.rdram(), &boot);
        } catch (const ProcessEnded& ended) {
            status = ended.status;
        }
        std::string output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        // The queue's first word must still be zero, so the fatal end has to come before the
        // caller is linked in as a waiter.
        EXPECT_EQ(zorvek::load_u32(s.rdram(), zorvek::sign_extend_address(queue)), 0u)
            << "no waiter was queued";
    }
}

} // namespace
