// The game's main thread and task intake, translated, against the harness: the start-up order, the
// scheduler's message loop and the task lists of each retrace.
#include "harness/harness.hpp"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <map>

namespace zorvek::patches::testing {
namespace {

// Runs the translated scheduler loop, task intake and reset to an end inside a test by scripting
// the receive native. Queues hands out the messages a test has posted and throws Stop once the
// scheduler's own queue is empty, which is how the loop at 0x80004ABC is left. Tests of the loop
// judge it by the order of the recorded calls; tests of the intake at 0x80004824 judge it by the
// slots and current tasks left in memory. Messages must be posted before the call that receives
// them, and successive intake calls on one harness act as successive passes.
constexpr uint32_t main_section = 1;
constexpr uint32_t recv = 0x8F000010, send = 0x8F000014, create_thread = 0x8F0000DC,
                   start_thread = 0x8F0000E0;
constexpr uint32_t scheduler_queue = 0x800E2148, task_queue = 0x800E21E0;
// The graphics slots are two consecutive words, the second at +4. In the slots and in the current
// and next words, 0 means no task.
constexpr uint32_t graphics_slots = 0x800E1FC8, current_audio = 0x800E1FB4, current_graphics = 0x800E1FB8,
                   next_graphics = 0x800E1FBC;

// A type of its own, so that EXPECT_THROW accepts this planned exit and fails on any other
// exception.
struct Stop {};

// Queues the receive native serves without blocking: each queue's messages in order; an empty
// queue answers -1, or, for the scheduler's queue (received blocking), ends the test's run.
class Queues {
public:
    // The scripted lambda keeps `this`, so the object must stay alive and in place for as long as
    // the harness makes calls.
    explicit Queues(Harness& harness) {
        harness.script(native_section, recv, [this](Harness& h, zorvek_context& ctx) {
            const auto queue = static_cast<uint32_t>(ctx.r4);
            // Indexing the map creates an empty deque for a queue nobody posted to, so an unknown
            // queue reads as an empty one.
            std::deque<uint32_t>& messages = queues_[queue];
            if (messages.empty()) {
                if (queue == scheduler_queue) {
                    // The throw unwinds out of the translated loop. The receive that hits it is
                    // already recorded by then, so it is the last entry in the call list.
                    throw Stop{};
                }
                ctx.r2 = sign_extend(0xFFFFFFFF);
                return;
            }
            // A receive may pass 0 as the place for the message: the message is still taken off
            // the queue, but nothing is stored.
            if (static_cast<uint32_t>(ctx.r5) != 0) {
                h.store_u32(static_cast<uint32_t>(ctx.r5), messages.front());
            }
            messages.pop_front();
            ctx.r2 = 0;
        });
    }
    void post(uint32_t queue, uint32_t message) { queues_[queue].push_back(message); }
    size_t waiting(uint32_t queue) { return queues_[queue].size(); }

private:
    std::map<uint32_t, std::deque<uint32_t>> queues_;
};

// Needs a Queues attached to the harness, since nothing else here throws Stop. The recorded calls
// can still be read afterwards.
void run_until_stopped(Harness& harness, uint32_t address, std::initializer_list<uint32_t> words = {}) {
    EXPECT_THROW(harness.call(address, words), Stop);
}

TEST(Scheduler, TheMainThreadAnnouncesTheStartThenStartsTheWorkersThenServesTheQueue) {
    Harness harness;
    Queues queues(harness);
    // 0x1234 is an arbitrary argument; it has to come back as the fourth argument of every thread
    // creation below.
    run_until_stopped(harness, 0x80004ABC, {0x1234});
    const std::vector<Call>& calls = harness.calls();
    // One event call, four create and start pairs, the call to 0x80004560 and the first receive
    // make 11. The assertion stops the test before the fixed indexes below could run past the end.
    ASSERT_GE(calls.size(), 11u);
    EXPECT_EQ(calls[0].section, event_section); // before any thread or queue exists
    struct Thread {
        uint32_t record, id, entry, stack_top, priority;
    };
    // Each stack top is the address of the next thread's record: thread 5's stack ends at
    // 0x800DEAA0, where thread 6's record begins. Moving one record therefore changes two rows.
    const Thread threads[] = {
        {0x8013B1F0, 5, 0x80003B48, 0x800DEAA0, 80},
        {0x800DEAA0, 6, harness.address_of("patch_frame_loop_80004144"), 0x800DFC50, 40},
        {0x800DFC50, 7, 0x800040D4, 0x800E0E00, 60},
        {0x800E0E00, 8, 0x80003FEC, 0x800E1FB0, 20}};
    for (size_t i = 0; i < 4; i++) {
        // Pairs follow the event call at index 0, so i = 2 reads the creation at calls[5] and the
        // start at calls[6].
        const Call& created = calls[1 + 2 * i];
        const Call& started = calls[2 + 2 * i];
        EXPECT_EQ(created.address, create_thread) << i;
        EXPECT_EQ(std::vector<uint32_t>(created.a, created.a + 4),
                  (std::vector<uint32_t>{threads[i].record, threads[i].id, threads[i].entry, 0x1234}));
        // The first four arguments travel in registers; the fifth and sixth, stack top and
        // priority, are on the stack.
        EXPECT_EQ(created.stack[0], threads[i].stack_top);
        EXPECT_EQ(created.stack[1], threads[i].priority);
        EXPECT_EQ(started.address, start_thread);
        EXPECT_EQ(started.a[0], threads[i].record);
    }
    EXPECT_EQ(calls[9].address, 0x80004560u);
    EXPECT_EQ(calls[10].address, recv);
    EXPECT_EQ(calls[10].a[0], scheduler_queue);
    EXPECT_EQ(calls[10].a[2], 1u); // blocking
}

// Each message kind's work, then the pass routine unless it is switched off.
TEST(Scheduler, EachMessageKindRunsItsWork) {
    struct Case {
        uint32_t message;
        std::vector<uint32_t> work;
    };
    // The kind is chosen by the low byte, so 0x103 runs the work of kind 3. Kind 7 has no work,
    // yet the pass routine still follows it.
    const Case cases[] = {
        {1, {0x80004798}}, {2, {0x80004714}}, {0x103, {send, send, recv}}, {4, {}}, {7, {}},
    };
    for (bool skip_pass : {false, true}) {
        for (const Case& c : cases) {
            // A fresh harness for each case keeps the byte set by message 4 from showing up in the
            // next one.
            Harness harness;
            Queues queues(harness);
            harness.store_u8(0x80137E81, skip_pass ? 1 : 0);
            queues.post(scheduler_queue, c.message);
            run_until_stopped(harness, 0x80004ABC);
            std::vector<uint32_t> work;
            const std::vector<Call>& calls = harness.calls();
            // Calls 0 to 10 are the start-up and the receive that delivers the message; the last
            // call is the receive that threw Stop. What lies between is the message's work and the
            // pass.
            for (size_t i = 11; i + 1 < calls.size(); i++) { // after the message's receive, before the next
                work.push_back(calls[i].address);
            }
            std::vector<uint32_t> expected = c.work;
            if (!skip_pass) {
                expected.push_back(0x800049D4);
            }
            EXPECT_EQ(work, expected) << c.message << (skip_pass ? " without the pass" : "");
            EXPECT_EQ(harness.load_u8(0x80137E80), c.message == 4 ? 1u : 0u);
            if ((c.message & 0xFF) == 3) {
                // Both other queues are sent a plain 3, without the 0x100 of the message that
                // arrived.
                const std::vector<Call> sends = harness.calls_of(native_section, send);
                ASSERT_EQ(sends.size(), 2u);
                EXPECT_EQ(std::vector<uint32_t>(sends[0].a, sends[0].a + 3),
                          (std::vector<uint32_t>{0x800E2238, 3, 0}));
                EXPECT_EQ(std::vector<uint32_t>(sends[1].a, sends[1].a + 3),
                          (std::vector<uint32_t>{0x800E2278, 3, 0}));
            }
        }
    }
}

// What a pass leaves: the pass's graphics slots and the current tasks.
struct Pass {
    uint32_t graphics[2];
    uint32_t current_graphics, next_graphics, current_audio;
};

Pass pass_of(const Harness& harness) {
    return {{harness.load_u32(graphics_slots), harness.load_u32(graphics_slots + 4)},
            harness.load_u32(current_graphics),
            harness.load_u32(next_graphics),
            harness.load_u32(current_audio)};
}

TEST(Scheduler, TasksGoToTheirListsAndTheCurrentTasksAsTheSlotsAllow) {
    constexpr uint32_t g1 = 0x80400000, g2 = 0x80400100, g3 = 0x80400200, a1 = 0x80400300, other = 0x80400400;
    struct Case {
        const char* what;
        // What the current graphics, next graphics and current audio words hold before the pass; 0
        // leaves that place free.
        uint32_t busy_graphics, busy_next, busy_audio;
        std::vector<std::pair<uint32_t, uint32_t>> tasks;
        Pass expected;
    };
    // The slots list what arrived in this pass, whether or not it could become current: with g3
    // and g2 busy, g1 appears in slot 0 while current and next stay as they were. A task of type 5
    // enters neither list.
    const Case cases[] = {
        {"an empty queue leaves the current tasks", g1, 0, a1, {}, {{0, 0}, g1, 0, a1}},
        {"none current: the first two become current and next",
         0,
         0,
         0,
         {{g1, 1}, {g2, 1}},
         {{g1, g2}, g1, g2, 0}},
        {"the current busy, the next free: it goes next", g3, 0, 0, {{g1, 1}}, {{g1, 0}, g3, g1, 0}},
        {"both busy: it stays in the pass's slot", g3, g2, 0, {{g1, 1}}, {{g1, 0}, g3, g2, 0}},
        {"audio and graphics keep to their lists",
         0,
         0,
         0,
         {{a1, 2}, {g1, 1}, {other, 5}},
         {{g1, 0}, g1, 0, a1}},
    };
    for (const Case& c : cases) {
        Harness harness;
        Queues queues(harness);
        harness.store_u32(current_graphics, c.busy_graphics);
        harness.store_u32(next_graphics, c.busy_next);
        harness.store_u32(current_audio, c.busy_audio);
        std::vector<std::pair<uint32_t, uint32_t>> tasks = c.tasks;
        for (const auto& [address, type] : tasks) {
            harness.store_u32(address, type);
            // Filled with ones so that the check for 0 at the end proves the intake cleared this
            // word, even for the task of type 5.
            harness.store_u32(address + 0x48, 0xFFFFFFFF);
            queues.post(task_queue, address);
        }
        harness.call(0x80004824);
        const Pass pass = pass_of(harness);
        EXPECT_EQ(pass.graphics[0], c.expected.graphics[0]) << c.what;
        EXPECT_EQ(pass.graphics[1], c.expected.graphics[1]) << c.what;
        EXPECT_EQ(pass.current_graphics, c.expected.current_graphics) << c.what;
        EXPECT_EQ(pass.next_graphics, c.expected.next_graphics) << c.what;
        EXPECT_EQ(pass.current_audio, c.expected.current_audio) << c.what;
        for (const auto& [address, type] : tasks) {
            EXPECT_EQ(harness.load_u32(address + 0x48), 0u) << c.what;
        }
    }
}

// A third task of one type in a pass has no slot: it waits for the next pass, with the rest of the
// queue, instead of being lost with the message its completion would send.
TEST(Scheduler, AThirdTaskOfATypeWaitsForTheNextPass) {
    Harness harness;
    Queues queues(harness);
    constexpr uint32_t g1 = 0x80400000, g2 = 0x80400100, g3 = 0x80400200, a1 = 0x80400300;
    // With current and next both taken, the arriving graphics tasks can show up only in the pass's
    // slots.
    harness.store_u32(current_graphics, 0x80500000);
    harness.store_u32(next_graphics, 0x80500100);
    for (const auto& [address, type] : {std::pair{g1, 1u}, {g2, 1u}, {g3, 1u}, {a1, 2u}}) {
        harness.store_u32(address, type);
        queues.post(task_queue, address);
    }
    harness.call(0x80004824);
    EXPECT_EQ(harness.load_u32(graphics_slots), g1);
    EXPECT_EQ(harness.load_u32(graphics_slots + 4), g2);
    // Four were posted and three received: g3 had to be taken off the queue before its type was
    // known, and the intake stopped there.
    EXPECT_EQ(queues.waiting(task_queue), 1u); // the audio task behind it waits too
    harness.call(0x80004824);
    EXPECT_EQ(harness.load_u32(graphics_slots), g3);
    EXPECT_EQ(harness.load_u32(graphics_slots + 4), 0u);
    EXPECT_EQ(harness.load_u32(current_audio), a1);
    // A further pass with nothing waiting empties the slots, so g3 is delivered once and not
    // repeated.
    harness.call(0x80004824);
    EXPECT_EQ(harness.load_u32(graphics_slots), 0u);
}

// The patch set's image and data, word by word, leaving out the scheduler's own pending tasks: a
// pass writes no other patch data.
std::vector<uint32_t> patch_data_outside_the_scheduler(const Harness& harness) {
    // Each of the two symbols covers 8 bytes, that is two words. If either grows, the 8 in the
    // range check must grow with it, or the comparison will report the scheduler's own writes.
    const uint32_t own[] = {harness.data_address_of("audio_slots"), harness.data_address_of("carried_over")};
    std::vector<uint32_t> words;
    for (uint32_t address = 0x80801000; address < 0x81000000; address += 4) {
        const bool scheduler_own = std::any_of(std::begin(own), std::end(own), [address](uint32_t start) {
            return address >= start && address < start + 8;
        });
        // A masked word is stored as 0 rather than skipped, so both snapshots keep the same length
        // and the same address at each index.
        words.push_back(scheduler_own ? 0 : harness.load_u32(address));
    }
    return words;
}

// The game only ever starts the current audio task: one that arrives while another is current, or
// second in a pass, stays pending across passes until it becomes current, in arrival order.
TEST(Scheduler, AnAudioTaskThatCannotBeCurrentYetWaitsItsTurn) {
    constexpr uint32_t a1 = 0x80400300, a2 = 0x80400400, a3 = 0x80400500, running = 0x80500300;
    struct Case {
        const char* what;
        uint32_t busy_audio;
        size_t busy_passes; // passes the first current task takes to finish
        std::vector<uint32_t> arriving;
        std::vector<uint32_t> current_after_each_pass;
    };
    // The closing 0 in each row shows that the pending tasks run out and none is started twice.
    const Case cases[] = {
        {"two in one pass", 0, 1, {a1, a2}, {a1, a2, 0}},
        {"one while another runs", running, 1, {a1}, {running, a1, 0}},
        {"two while another runs", running, 1, {a1, a2}, {running, a1, a2, 0}},
        {"three in one pass", 0, 1, {a1, a2, a3}, {a1, a2, a3, 0}},
        {"three while another runs, unfinished for two passes",
         running,
         2,
         {a1, a2, a3},
         {running, running, a1, a2, a3, 0}},
    };
    for (const Case& c : cases) {
        Harness harness;
        Queues queues(harness);
        harness.store_u32(current_audio, c.busy_audio);
        for (uint32_t task : c.arriving) {
            harness.store_u32(task, 2);
            queues.post(task_queue, task);
        }
        // Taken after the tasks are set up and before the first pass, so any difference later
        // comes from the passes.
        const std::vector<uint32_t> untouched = patch_data_outside_the_scheduler(harness);
        for (size_t pass = 0; pass < c.current_after_each_pass.size(); pass++) {
            harness.call(0x80004824);
            EXPECT_EQ(harness.load_u32(current_audio), c.current_after_each_pass[pass])
                << c.what << ", pass " << pass;
            EXPECT_EQ(harness.load_u32(graphics_slots), 0u) << c.what << ", pass " << pass;
            EXPECT_EQ(harness.load_u32(current_graphics), 0u) << c.what << ", pass " << pass;
            EXPECT_TRUE(patch_data_outside_the_scheduler(harness) == untouched)
                << c.what << ", pass " << pass;
            // With busy_passes 2, the check is 1 >= 2 after pass 0, so `running` stays current;
            // after pass 1 it holds and the word is cleared, letting a1 in on pass 2. From then on
            // each task finishes within its pass.
            if (pass + 1 >= c.busy_passes) {
                harness.store_u32(current_audio, 0); // the game finishes it
            }
        }
    }
}

TEST(Scheduler, TheResetClearsTheSchedulersStateAndAWaitingTask) {
    Harness harness;
    Queues queues(harness);
    // Busy current and next words plus three graphics tasks leave the third one held back by the
    // pass, which is the state the reset has to drop.
    harness.store_u32(current_graphics, 0x80500000);
    harness.store_u32(next_graphics, 0x80500100);
    for (uint32_t address : {0x80400000u, 0x80400100u, 0x80400200u}) {
        harness.store_u32(address, 1);
        queues.post(task_queue, address);
    }
    harness.call(0x80004824);
    const uint32_t bytes[] = {0x80137E78, 0x80137E80, 0x80137E81};
    const uint32_t words[] = {0x80137E7C,    0x800E1FB0,     current_audio,      current_graphics,
                              next_graphics, graphics_slots, graphics_slots + 4, 0x80137E88};
    // Nonzero filler makes each cleared location visible, including those that would already have
    // been 0.
    for (uint32_t address : bytes) {
        harness.store_u8(address, 0x77);
    }
    for (uint32_t address : words) {
        harness.store_u32(address, 0x77777777);
    }
    harness.call(0x80003A50);
    for (uint32_t address : bytes) {
        EXPECT_EQ(harness.load_u8(address), 0u) << std::hex << address;
    }
    for (uint32_t address : words) {
        EXPECT_EQ(harness.load_u32(address), 0u) << std::hex << address;
    }
    // The queue is empty by now, so a task in slot 0 could only be the held-back third one having
    // survived the reset.
    harness.call(0x80004824);
    EXPECT_EQ(harness.load_u32(graphics_slots), 0u);
}

} // namespace
} // namespace zorvek::patches::testing
