// Scripted guest-thread scenarios: every guest function records what it does, and the test compares
// the trace with the order the scheduler must produce.
#include "kavrin/callbacks.hpp"
#include "kavrin/message_queue.hpp"
#include "kavrin/posted_messages.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/testing/thread_hooks.hpp"
#include "kavrin/thread_name.hpp"
#include "kavrin/thread_queue.hpp"
#include "kavrin/threads.hpp"
#include "support/scenario.hpp"
#include "support/task_names.hpp"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <semaphore>
#include <thread>

namespace {

using kavrin::test::Scenario;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

constexpr uint32_t block = 1;

Scenario& scenario() {
    return Scenario::current();
}
uint32_t call(zorvek_func* native, zorvek_context* ctx, std::initializer_list<uint32_t> arguments) {
    return scenario().call(native, *ctx, arguments);
}
void trace(std::string event) {
    scenario().trace(std::move(event));
}
uint32_t load(uint32_t address) {
    return zorvek::load_u32(scenario().rdram(), zorvek::sign_extend_address(address));
}
kavrin::ThreadRecord record(uint32_t thread) {
    return kavrin::ThreadRecord{scenario().rdram(), thread};
}

// Records and queues the scenario functions of one test share; set before the first thread starts.
struct Shared {
    uint32_t a, b, c, d, h, m, l, idle;
    uint32_t queue, second_queue;
    uint32_t slot, second_slot;
};
Shared shared;

struct ThreadSpec {
    uint32_t* record;
    int32_t id;
    zorvek_func* function;
    int32_t priority;
};
void create_threads(Scenario& s, std::initializer_list<ThreadSpec> threads) {
    for (const ThreadSpec& thread : threads) {
        *thread.record = s.create_thread(thread.id, thread.function, thread.priority);
    }
}
// Starts the first thread from the boot and waits until the scenario has finished.
bool start_and_finish(Scenario& s, uint32_t first) {
    s.call(kavrin::osStartThread_zorvek, {first});
    return s.run_until_finished();
}

// Ping-pong through two queues with blocking sends and receives, at equal priority.
void ping(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.b});
    for (uint32_t round = 0; round < 3; round++) {
        trace("ping sends " + std::to_string(round));
        call(kavrin::osSendMesg_zorvek, ctx, {shared.queue, round, block});
        call(kavrin::osRecvMesg_zorvek, ctx, {shared.second_queue, shared.slot, block});
        trace("ping got " + std::to_string(load(shared.slot)));
    }
    scenario().finish(*ctx);
}
void pong(uint8_t*, zorvek_context* ctx) {
    for (;;) {
        call(kavrin::osRecvMesg_zorvek, ctx, {shared.queue, shared.second_slot, block});
        uint32_t message = load(shared.second_slot);
        trace("pong got " + std::to_string(message));
        call(kavrin::osSendMesg_zorvek, ctx, {shared.second_queue, message + 100, block});
    }
}

const std::vector<std::string> ping_pong_trace = {"ping sends 0", "pong got 0", "ping got 100",
                                                  "ping sends 1", "pong got 1", "ping got 101",
                                                  "ping sends 2", "pong got 2", "ping got 102"};

// The hand-over must not depend on who reaches its semaphore first: these hooks make one side wait
// late, so that every signal to it arrives before it waits.
std::atomic<uint32_t> late_thread{0};
void wait_late(uint32_t thread) {
    if (thread == late_thread.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct PingPongCase {
    const char* name;
    bool ping_late;
    bool pong_late;
};
void PrintTo(const PingPongCase& c, std::ostream* out) {
    *out << c.name;
}

class PingPong : public testing::TestWithParam<PingPongCase> {};

TEST_P(PingPong, BlockingSendAndReceiveAlternateInOrder) {
    Scenario s{{ping, pong}};
    shared.queue = s.new_message_queue(1);
    shared.second_queue = s.new_message_queue(1);
    shared.slot = s.new_message_queue(1) + 0x18;
    shared.second_slot = shared.slot + 4;
    create_threads(s, {{&shared.a, 1, ping, 10}, {&shared.b, 2, pong, 10}});
    late_thread = GetParam().ping_late ? shared.a : GetParam().pong_late ? shared.b : 0;
    kavrin::testing::set_turn_wait_hook(wait_late);
    ASSERT_TRUE(start_and_finish(s, shared.a));
    EXPECT_EQ(s.trace_so_far(), ping_pong_trace);
}

INSTANTIATE_TEST_SUITE_P(HandOverOrders, PingPong,
                         testing::Values(PingPongCase{"AsItComes", false, false},
                                         PingPongCase{"PingWaitsLate", true, false},
                                         PingPongCase{"PongWaitsLate", false, true}),
                         [](const auto& info) { return std::string{info.param.name}; });

// A thread started at once by the boot, whose first wait comes well after the start's signal.
void runs_once(uint8_t*, zorvek_context* ctx) {
    trace("ran");
    scenario().finish(*ctx);
}

TEST(Threads, StartSignalSentBeforeTheThreadWaitsIsKept) {
    Scenario s{{runs_once}};
    shared.a = s.create_thread(1, runs_once, 10);
    late_thread = shared.a;
    kavrin::testing::set_turn_wait_hook([](uint32_t thread) {
        if (thread == late_thread.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // The created thread signalled its ready semaphore and now sleeps in the hook: the start's
    // signal certainly comes first.
    ASSERT_TRUE(start_and_finish(s, shared.a));
    EXPECT_THAT(s.trace_so_far(), ElementsAre("ran"));
}

// Equal priorities: making a thread ready never preempts, and the thread made ready last runs first.
void equal_main(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.a});
    call(kavrin::osStartThread_zorvek, ctx, {shared.b});
    trace("main keeps running");
    call(kavrin::osStopThread_zorvek, ctx, {0});
    trace("main restarted");
    scenario().finish(*ctx);
}
void equal_a(uint8_t*, zorvek_context* ctx) {
    trace("a");
    call(kavrin::osStartThread_zorvek, ctx, {shared.m});
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void equal_b(uint8_t*, zorvek_context* ctx) {
    trace("b");
    call(kavrin::osStopThread_zorvek, ctx, {0});
}

TEST(Scheduling, EqualPrioritiesRunLastReadyFirstWithoutPreemption) {
    Scenario s{{equal_main, equal_a, equal_b}};
    create_threads(
        s, {{&shared.m, 1, equal_main, 10}, {&shared.a, 2, equal_a, 10}, {&shared.b, 3, equal_b, 10}});
    ASSERT_TRUE(start_and_finish(s, shared.m));
    EXPECT_THAT(s.trace_so_far(), ElementsAre("main keeps running", "b", "a", "main restarted"));
}

// A higher priority preempts at once; the preempted thread goes before the ready threads of its
// own priority.
void preempt_main(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.a});
    trace("main starts high");
    call(kavrin::osStartThread_zorvek, ctx, {shared.h});
    trace("main resumes");
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void preempt_high(uint8_t*, zorvek_context* ctx) {
    trace("high");
    uint32_t first = kavrin::first_thread(scenario().rdram(), kavrin::run_queue);
    trace(first == shared.m && record(first).next() == shared.a ? "main before a" : "wrong run queue");
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void preempt_a(uint8_t*, zorvek_context* ctx) {
    trace("a");
    scenario().finish(*ctx);
}

TEST(Scheduling, StrictlyHigherPriorityPreemptsAndThePreemptedThreadLeadsItsGroup) {
    Scenario s{{preempt_main, preempt_high, preempt_a}};
    create_threads(
        s,
        {{&shared.m, 1, preempt_main, 10}, {&shared.h, 2, preempt_high, 20}, {&shared.a, 3, preempt_a, 10}});
    ASSERT_TRUE(start_and_finish(s, shared.m));
    EXPECT_THAT(s.trace_so_far(),
                ElementsAre("main starts high", "high", "main before a", "main resumes", "a"));
}

// Priority changes: the same value does nothing; raising a ready thread above the caller and
// lowering the caller below a ready thread both hand over at once.
void priority_main(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.a});
    call(kavrin::osSetThreadPri_zorvek, ctx, {0, 10});
    call(kavrin::osSetThreadPri_zorvek, ctx, {shared.a, 10});
    trace("main unchanged");
    call(kavrin::osSetThreadPri_zorvek, ctx, {shared.a, 20});
    trace("main back");
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void priority_a(uint8_t*, zorvek_context* ctx) {
    trace("a at " + std::to_string(call(kavrin::osGetThreadPri_zorvek, ctx, {0})));
    call(kavrin::osSetThreadPri_zorvek, ctx, {0, 5});
    trace("a at " + std::to_string(call(kavrin::osGetThreadPri_zorvek, ctx, {shared.a})));
    scenario().finish(*ctx);
}

TEST(Scheduling, PriorityChangesReorderAndPreemptOnlyWhenTheyChangeSomething) {
    Scenario s{{priority_main, priority_a}};
    create_threads(s, {{&shared.m, 1, priority_main, 10}, {&shared.a, 2, priority_a, 10}});
    ASSERT_TRUE(start_and_finish(s, shared.m));
    EXPECT_THAT(s.trace_so_far(), ElementsAre("main unchanged", "a at 20", "main back", "a at 5"));
}

// No priority inheritance: a high thread that waits for a low thread's message also waits for
// every ready thread in between.
void inversion_director(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.h});
    call(kavrin::osStartThread_zorvek, ctx, {shared.m});
    call(kavrin::osStartThread_zorvek, ctx, {shared.l});
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void inversion_high(uint8_t*, zorvek_context* ctx) {
    trace("high waits");
    call(kavrin::osRecvMesg_zorvek, ctx, {shared.queue, 0, block});
    trace("high got it");
    scenario().finish(*ctx);
}
void inversion_medium(uint8_t*, zorvek_context* ctx) {
    trace("medium works");
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void inversion_low(uint8_t*, zorvek_context* ctx) {
    trace("low sends");
    call(kavrin::osSendMesg_zorvek, ctx, {shared.queue, 1, block});
    trace("low after send");
}

TEST(Scheduling, HighThreadWaitingOnLowThreadWaitsForMediumToo) {
    Scenario s{{inversion_director, inversion_high, inversion_medium, inversion_low}};
    shared.queue = s.new_message_queue(2);
    create_threads(s, {{&shared.d, 1, inversion_director, 40},
                       {&shared.h, 2, inversion_high, 30},
                       {&shared.m, 3, inversion_medium, 20},
                       {&shared.l, 4, inversion_low, 5}});
    ASSERT_TRUE(start_and_finish(s, shared.d));
    EXPECT_THAT(s.trace_so_far(), ElementsAre("high waits", "medium works", "low sends", "high got it"));
}

// Destroying a thread that never had a turn: its entry never runs.
void never_runs(uint8_t*, zorvek_context*) {
    trace("destroyed thread ran");
}
void destroyer(uint8_t*, zorvek_context* ctx) {
    uint32_t created = scenario().create_thread(*ctx, 9, never_runs, 50);
    call(kavrin::osDestroyThread_zorvek, ctx, {created});
    trace(record(created).context() == nullptr ? "context cleared" : "context kept");
    // Created and destroyed before any start, by the boot.
    call(kavrin::osDestroyThread_zorvek, ctx, {shared.b});
    call(kavrin::osStartThread_zorvek, ctx, {shared.b});
    trace("destroyer continues");
    scenario().finish(*ctx);
}

TEST(Threads, DestroyedBeforeFirstTurnRunsNothingAndCannotBeStarted) {
    Scenario s{{destroyer, never_runs}};
    create_threads(s, {{&shared.a, 1, destroyer, 10}, {&shared.b, 2, never_runs, 50}});
    ASSERT_TRUE(start_and_finish(s, shared.a));
    EXPECT_THAT(s.trace_so_far(), ElementsAre("context cleared", "destroyer continues"));
}

// Destroying a thread that waits on a message queue takes it out of the waiter list wherever it
// stands; it never runs again and the others are woken in priority order.
void waiter(uint8_t*, zorvek_context* ctx) {
    uint32_t self = kavrin::current_thread();
    std::string name = self == shared.a ? "w10" : self == shared.b ? "w15" : "w12";
    trace(name + " waits");
    call(kavrin::osRecvMesg_zorvek, ctx, {shared.queue, 0, block});
    trace(name + " woke");
    if (self == shared.a) {
        scenario().finish(*ctx);
    }
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void waiters_director(uint8_t*, zorvek_context* ctx) {
    for (uint32_t thread : {shared.a, shared.b, shared.c}) {
        call(kavrin::osStartThread_zorvek, ctx, {thread});
    }
    uint8_t* rdram = scenario().rdram();
    uint32_t head = kavrin::first_thread(rdram, shared.queue);
    bool ordered = head == shared.b && record(head).next() == shared.c && record(shared.c).next() == shared.a;
    trace(ordered ? "waiters by priority" : "waiters misordered");
    call(kavrin::osDestroyThread_zorvek, ctx, {shared.c});
    head = kavrin::first_thread(rdram, shared.queue);
    trace(head == shared.b && record(head).next() == shared.a ? "middle waiter unlinked"
                                                              : "waiter list broken");
    call(kavrin::osSendMesg_zorvek, ctx, {shared.queue, 1, block});
    call(kavrin::osSendMesg_zorvek, ctx, {shared.queue, 2, block});
    call(kavrin::osSendMesg_zorvek, ctx, {shared.queue, 3, block});
    trace("director done");
    call(kavrin::osStopThread_zorvek, ctx, {0});
}

TEST(Threads, DestroyedWhileBlockedLeavesTheWaiterListAndNeverRunsAgain) {
    Scenario s{{waiters_director, waiter}};
    shared.queue = s.new_message_queue(4);
    create_threads(s, {{&shared.d, 1, waiters_director, 5},
                       {&shared.a, 2, waiter, 10},
                       {&shared.b, 3, waiter, 15},
                       {&shared.c, 4, waiter, 12}});
    ASSERT_TRUE(start_and_finish(s, shared.d));
    EXPECT_THAT(s.trace_so_far(), ElementsAre("w10 waits", "w15 waits", "w12 waits", "waiters by priority",
                                              "middle waiter unlinked", "w15 woke", "w10 woke"));
}

// A thread whose entry returns hands the turn to the first ready thread.
void returns_at_once(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.b});
    trace("first returns");
}
void runs_after_return(uint8_t*, zorvek_context* ctx) {
    trace(record(shared.a).context() == nullptr ? "ended thread cleared" : "ended thread kept");
    scenario().finish(*ctx);
}

TEST(Threads, ReturningEntryHandsTheTurnOnAndIsFreed) {
    Scenario s{{returns_at_once, runs_after_return}};
    create_threads(s, {{&shared.a, 1, returns_at_once, 10}, {&shared.b, 2, runs_after_return, 5}});
    ASSERT_TRUE(start_and_finish(s, shared.a)); // waits until the cleanup thread freed both contexts
    EXPECT_THAT(s.trace_so_far(), ElementsAre("first returns", "ended thread cleared"));
}

// Starting a thread that is already on a queue or running must not link it a second time.
void double_start_main(uint8_t*, zorvek_context* ctx) {
    uint8_t* rdram = scenario().rdram();
    call(kavrin::osStartThread_zorvek, ctx, {shared.a});
    call(kavrin::osStartThread_zorvek, ctx, {shared.a});
    call(kavrin::osStartThread_zorvek, ctx, {kavrin::current_thread()});
    call(kavrin::osStartThread_zorvek, ctx, {shared.b}); // b waits on a message queue
    call(kavrin::osStartThread_zorvek, ctx, {shared.d}); // d has ended
    bool once = kavrin::first_thread(rdram, kavrin::run_queue) == shared.a && record(shared.a).next() == 0;
    trace(once ? "a queued once" : "a queued twice");
    call(kavrin::osSendMesg_zorvek, ctx, {shared.queue, 7, block});
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void double_start_a(uint8_t*, zorvek_context* ctx) {
    trace("a");
    call(kavrin::osStopThread_zorvek, ctx, {0});
}
void double_start_b(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osRecvMesg_zorvek, ctx, {shared.queue, 0, block});
    trace("b");
    scenario().finish(*ctx);
}
void double_start_boot_b(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.b});
    call(kavrin::osStartThread_zorvek, ctx, {shared.m});
}

TEST(Threads, StartingAQueuedOrRunningThreadIsIgnored) {
    Scenario s{{double_start_main, double_start_a, double_start_b, double_start_boot_b}};
    shared.queue = s.new_message_queue(1);
    create_threads(s, {{&shared.m, 1, double_start_main, 10},
                       {&shared.a, 2, double_start_a, 5},
                       {&shared.b, 3, double_start_b, 12},
                       {&shared.d, 4, double_start_boot_b, 20}});
    ASSERT_TRUE(start_and_finish(s, shared.d));
    EXPECT_THAT(s.trace_so_far(), ElementsAre("a queued once", "b"));
}

// osCreateThread returns only when the new host thread has named itself and waits.
std::atomic<bool> name_given{false};
std::string slow_name(kavrin::ThreadRecord thread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    name_given = true;
    return "[Game] worker " + std::to_string(thread.id()) + " of the audio manager";
}

class ThreadNames : public testing::Test {
protected:
    void TearDown() override { kavrin::set_callbacks({}, {}, {}, {}, {}, {}, {}, {}); }
};

TEST_F(ThreadNames, CreateReturnsAfterTheHostThreadIsNamedAndLongNamesAreShortened) {
    kavrin::set_callbacks({}, {}, {}, {}, {}, {}, {}, kavrin::ThreadsCallbacks{slow_name});
    Scenario s{{runs_once}};
    uint32_t thread = s.create_thread(12, runs_once, 10);
    EXPECT_TRUE(name_given.load());
    std::string full = "[Game] worker 12 of the audio manager";
    EXPECT_EQ(record(thread).context()->name, full);
    EXPECT_THAT(kavrin::test::task_names(), Contains(kavrin::host_thread_name(full)));
    EXPECT_EQ(kavrin::host_thread_name(full), "[Game] ~manager");
    ASSERT_TRUE(start_and_finish(s, thread));
}

TEST_F(ThreadNames, WithoutACallbackThreadsAreNamedByTheirIds) {
    Scenario s{{runs_once, never_runs}};
    uint32_t seven = s.create_thread(7, runs_once, 10);
    s.create_thread(0, never_runs, 10);
    s.create_thread(-3, never_runs, 10);
    EXPECT_THAT(kavrin::test::task_names(),
                testing::IsSupersetOf({"Game Thread 7", "Game Thread 0", "Game Thread -3"}));
    ASSERT_TRUE(start_and_finish(s, seven));
    EXPECT_THAT(kavrin::test::task_names(), Not(Contains("Game Thread 7")));
}

// The idle thread sleeps on the posted messages while every other thread waits, and hands over to
// the thread a host-posted message wakes.
void idle_body(uint8_t* rdram, zorvek_context* ctx) {
    trace("idle starts");
    kavrin::idle_loop(rdram, ctx);
}
void idle_receiver(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.idle});
    trace("receiver waits");
    call(kavrin::osRecvMesg_zorvek, ctx, {shared.queue, shared.slot, block});
    trace("receiver got " + std::to_string(load(shared.slot)));
    scenario().finish(*ctx);
}

TEST(IdleLoop, HostPostedMessageWakesTheWaitingThreadThroughTheIdleThread) {
    Scenario s{{idle_body, idle_receiver}};
    shared.queue = s.new_message_queue(1);
    shared.slot = s.new_message_queue(1) + 0x18;
    create_threads(s, {{&shared.idle, 1, idle_body, 1}, {&shared.a, 2, idle_receiver, 10}});
    s.call(kavrin::osStartThread_zorvek, {shared.a});
    std::thread poster([&] {
        // Post only once the idle thread holds the turn, so that it is the idle loop that applies it.
        while (s.trace_so_far().size() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kavrin::post_message(shared.queue, 42, false, kavrin::EventKind::timer);
    });
    ASSERT_TRUE(s.run_until_finished());
    poster.join();
    EXPECT_THAT(s.trace_so_far(), ElementsAre("receiver waits", "idle starts", "receiver got 42"));
}

// The boot: the game start thread changes the run queue beside the thread it started directly (here
// by a message that makes a waiting thread ready); the turn holder's end of turn must keep that
// change, not write back the head it saw when its turn began.
std::binary_semaphore boot_holder_runs{0};
std::binary_semaphore boot_change_made{0};
void boot_idle(uint8_t* rdram, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.a});
    kavrin::idle_loop(rdram, ctx);
}
void boot_waiter(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.b});
    call(kavrin::osRecvMesg_zorvek, ctx, {shared.queue, shared.slot, block});
    trace("waiter got " + std::to_string(load(shared.slot)));
    scenario().finish(*ctx);
}
void boot_holder(uint8_t*, zorvek_context* ctx) {
    trace("holder runs");
    boot_holder_runs.release();
    boot_change_made.acquire(); // holds the turn while the boot makes the waiter ready
    call(kavrin::osRecvMesg_zorvek, ctx, {shared.second_queue, shared.second_slot, block});
    trace("holder got a message");
}

TEST(Scheduling, ARunQueueChangeTheBootMakesBesideTheTurnHolderIsKept) {
    Scenario s{{boot_idle, boot_waiter, boot_holder}};
    shared.queue = s.new_message_queue(1);
    shared.second_queue = s.new_message_queue(1);
    shared.slot = s.new_message_queue(1) + 0x18;
    shared.second_slot = shared.slot + 4;
    create_threads(
        s,
        {{&shared.idle, 1, boot_idle, 1}, {&shared.a, 2, boot_waiter, 10}, {&shared.b, 3, boot_holder, 5}});
    s.call(kavrin::osStartThread_zorvek, {shared.idle});
    boot_holder_runs.acquire();
    s.call(kavrin::osSendMesg_zorvek, {shared.queue, 7, 0});
    boot_change_made.release();
    ASSERT_TRUE(s.run_until_finished());
    EXPECT_THAT(s.trace_so_far(), ElementsAre("holder runs", "waiter got 7"));
}

} // namespace

namespace {

// Many threads at shifting priorities pass tokens around a ring while a host thread posts more: the
// turn must never be held twice (the check at every native, and under the thread sanitizer every
// guest memory access), and no pass may be lost.
constexpr int ring_size = 6;
constexpr uint32_t pass_limit = 3000;
struct Ring {
    uint32_t inbox[ring_size];
    uint32_t workers[ring_size];
    uint32_t counter;           // guest word: passes so far
    uint32_t passes[ring_size]; // guest words: passes per worker
};
Ring ring;

int worker_index() {
    for (int i = 0; i < ring_size; i++) {
        if (ring.workers[i] == kavrin::current_thread()) {
            return i;
        }
    }
    return -1;
}

void ring_worker(uint8_t*, zorvek_context* ctx) {
    int self = worker_index();
    for (uint32_t round = 0;; round++) {
        call(kavrin::osRecvMesg_zorvek, ctx, {ring.inbox[self], 0, block});
        uint32_t passes = load(ring.counter) + 1;
        zorvek::store_u32(scenario().rdram(), zorvek::sign_extend_address(ring.counter), passes);
        uint32_t own = ring.passes[self];
        zorvek::store_u32(scenario().rdram(), zorvek::sign_extend_address(own), load(own) + 1);
        if (passes == pass_limit) {
            scenario().finish(*ctx);
        }
        call(kavrin::osSetThreadPri_zorvek, ctx, {0, 10 + (round * 7 + static_cast<uint32_t>(self) * 3) % 5});
        zorvek_func* send = round % 4 == 0 ? kavrin::osJamMesg_zorvek : kavrin::osSendMesg_zorvek;
        call(send, ctx, {ring.inbox[(self + 1 + static_cast<int>(round % 2)) % ring_size], 0, block});
    }
}

// Makes every worker and the idle thread ready, then ends and hands the turn on.
void ring_starter(uint8_t*, zorvek_context* ctx) {
    call(kavrin::osStartThread_zorvek, ctx, {shared.idle});
    for (uint32_t worker : ring.workers) {
        call(kavrin::osStartThread_zorvek, ctx, {worker});
    }
}

TEST(Scheduling, ManyThreadsAtShiftingPrioritiesNeverRunAtOnceAndLoseNoPass) {
    Scenario s{{ring_worker, idle_body, ring_starter}};
    for (int i = 0; i < ring_size; i++) {
        ring.inbox[i] = s.new_message_queue(16);
    }
    uint32_t words = s.new_message_queue(ring_size + 1) + 0x20;
    ring.counter = words;
    for (int i = 0; i < ring_size; i++) {
        ring.passes[i] = words + 4 * static_cast<uint32_t>(i + 1);
    }
    shared.idle = s.create_thread(100, idle_body, 1);
    for (int i = 0; i < ring_size; i++) {
        ring.workers[i] = s.create_thread(i + 1, ring_worker, 10);
    }
    // Three tokens to start with.
    s.call(kavrin::osSendMesg_zorvek, {ring.inbox[0], 0, 0});
    s.call(kavrin::osSendMesg_zorvek, {ring.inbox[2], 0, 0});
    s.call(kavrin::osSendMesg_zorvek, {ring.inbox[4], 0, 0});
    s.call(kavrin::osStartThread_zorvek, {s.create_thread(99, ring_starter, 50)});
    std::thread poster([] {
        for (int i = 0; i < 8; i++) {
            kavrin::post_message(ring.inbox[i % ring_size], 0, false, kavrin::EventKind::timer);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(s.run_until_finished());
    poster.join();
    kavrin::apply_posted_messages(s.rdram()); // nothing posted may outlive the scenario
    EXPECT_EQ(load(ring.counter), pass_limit);
    uint32_t sum = 0;
    for (uint32_t words_of_worker : ring.passes) {
        sum += load(words_of_worker);
    }
    EXPECT_EQ(sum, pass_limit);
}

} // namespace
