/*
 * Tests guest time and timers against the host's steady clock. In the Scenario tests set_timer()
 * arms a timer through the native, the timer thread posts a message when it expires, and
 * collect_messages() applies and reads those messages on the test's own thread. The timer thread
 * therefore has to be started before messages are expected. Asking for more messages than should
 * come makes a test wait out its whole time-out, so that a stray one is noticed.
 */
#include "kavrin/time.hpp"
#include "support/posted.hpp"
#include "support/scenario.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"

#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kavrin::test::collect_messages;
using kavrin::test::Scenario;

// This is 46875 ticks, in line with the conversion case below where 46875 ticks make 1,000,000 ns.
constexpr uint64_t ticks_per_ms = kavrin::counter_ticks_per_second / 1000;

uint32_t high(uint64_t value) {
    return static_cast<uint32_t>(value >> 32);
}
uint32_t low(uint64_t value) {
    return static_cast<uint32_t>(value);
}

void set_timer(Scenario& scenario, uint32_t record, uint64_t countdown, uint64_t interval, uint32_t queue,
               uint32_t message) {
    // The 0 fills the second register so that the 64-bit countdown starts at an even argument
    // slot, in r6 and r7, high word first. The interval, queue and message then go on the stack at
    // offsets 16 to 28.
    scenario.call(kavrin::osSetTimer_zorvek, {record, 0, high(countdown), low(countdown), high(interval),
                                              low(interval), queue, message});
}

uint64_t stored_u64(Scenario& scenario, uint32_t address) {
    return *reinterpret_cast<zorvek::guest_u64*>(
        zorvek::host_pointer(scenario.rdram(), zorvek::sign_extend_address(address)));
}

TEST(GuestTime, CounterFollowsTheSteadyClockAtTheConsoleRate) {
    uint64_t before = kavrin::time_since_start();
    uint64_t count = kavrin::get_count();
    uint64_t after = kavrin::time_since_start();
    // The counter is read between two clock readings, so it must lie between their tick values.
    // The conversion uses whole microseconds: 2,000,000 ns are 2000 us, and 2000 * 46875 / 1000 is
    // 93750 ticks.
    EXPECT_GE(count, before / 1000 * 46875 / 1000);
    EXPECT_LE(count, after / 1000 * 46875 / 1000);
    auto now = std::chrono::steady_clock::now();
    auto since_base =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - kavrin::get_time_base()).count();
    // The two sides read the clock at different moments, so they may differ by up to 5 ms.
    EXPECT_NEAR(static_cast<double>(since_base), static_cast<double>(kavrin::time_since_start()), 5e6);
}

// Ticks to nanoseconds through whole microseconds, against 128-bit arithmetic.
TEST(GuestTime, TicksToNanosecondsMatchesWideArithmeticAndSaturates) {
    struct Case {
        uint64_t ticks;
        uint64_t nanoseconds;
    };
    // 46 ticks are 0.98 us and round down to 0, while 47 are just over 1 us and give 1000 ns. 2^60
    // ticks would be about 2.5e19 ns, more than 64 bits hold, so the result is the maximum.
    const Case cases[] = {
        {0, 0},
        {46, 0},
        {47, 1000},
        {46875, 1'000'000},
        {46'875'000, 1'000'000'000},
        {~uint64_t{0}, ~uint64_t{0}},
        {uint64_t{1} << 60, ~uint64_t{0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kavrin::ticks_to_nanoseconds(c.ticks), c.nanoseconds) << c.ticks;
    }
    std::mt19937_64 random{7};
    for (int i = 0; i < 10000; i++) {
        // The random shift of 0 to 63 bits spreads the values over all magnitudes, so small counts
        // are tried as well as saturating ones. The fixed seed makes a failure repeatable.
        uint64_t ticks = random() >> (random() % 64);
        // Widened before the multiplication, because ticks * 1000 would already overflow 64 bits
        // for large counts.
        unsigned __int128 reference = static_cast<unsigned __int128>(ticks) * 1000 / 46875 * 1000;
        uint64_t expected = reference > ~uint64_t{0} ? ~uint64_t{0} : static_cast<uint64_t>(reference);
        ASSERT_EQ(kavrin::ticks_to_nanoseconds(ticks), expected) << ticks;
    }
}

TEST(GuestTime, SetTimeMovesTheGameTimeButNotTheCounter) {
    Scenario scenario{};
    zorvek_context& ctx = scenario.boot_context();
    scenario.call(kavrin::osSetTime_zorvek, {0, 0});
    kavrin::osGetTime_zorvek(scenario.rdram(), &ctx);
    // The time comes back as a high word in r2 and a low word in r3. r3 is cut to 32 bits first,
    // since its sign extension would otherwise overwrite the high half with ones.
    uint64_t time = (static_cast<uint64_t>(ctx.r2) << 32) | static_cast<uint32_t>(ctx.r3);
    EXPECT_LT(time, 50 * ticks_per_ms);
    std::this_thread::sleep_for(20ms);
    kavrin::osGetTime_zorvek(scenario.rdram(), &ctx);
    uint64_t later = (static_cast<uint64_t>(ctx.r2) << 32) | static_cast<uint32_t>(ctx.r3);
    EXPECT_GE(later - time, 20 * ticks_per_ms);

    // Readings before and after the native call bracket its result, which is compared by its low
    // 32 bits.
    uint64_t count_before = kavrin::get_count();
    kavrin::osGetCount_zorvek(scenario.rdram(), &ctx);
    uint64_t count_after = kavrin::get_count();
    EXPECT_EQ(ctx.r2 >> 32, 0u) << "zero-extended";
    EXPECT_GE(ctx.r2, static_cast<uint32_t>(count_before));
    EXPECT_LE(ctx.r2, static_cast<uint32_t>(count_after));
    EXPECT_GT(count_before, later) << "the counter kept counting from the time base";

    // A time far ahead of the counter: the game's time continues from it.
    scenario.call(kavrin::osSetTime_zorvek, {0x12345678, 0x9ABCDEF0});
    kavrin::osGetTime_zorvek(scenario.rdram(), &ctx);
    EXPECT_EQ(static_cast<uint32_t>(ctx.r2), 0x12345678u);
    // The low word 0x9ABCDEF0 has its top bit set, so the upper half of r3 must be all ones. It
    // would take about 36 seconds of ticks for that word to wrap and change this.
    EXPECT_EQ(ctx.r3 >> 32, 0xFFFFFFFFu) << "each word sign-extended";
}

TEST(Timers, ExpireInDeadlineOrderWhateverTheArmingOrder) {
    Scenario scenario{};
    kavrin::start_timer_thread();
    uint32_t queue = scenario.new_message_queue(16);
    set_timer(scenario, 0x80020000, 60 * ticks_per_ms, 0, queue, 3);
    set_timer(scenario, 0x80020040, 20 * ticks_per_ms, 0, queue, 1);
    set_timer(scenario, 0x80020080, 40 * ticks_per_ms, 0, queue, 2);
    EXPECT_EQ(collect_messages(scenario, queue, 3), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(stored_u64(scenario, 0x80020040 + kavrin::os_timer::interval), 0u);
    // The record holds an absolute deadline, not the countdown: the counter at arming plus 20 ms
    // of ticks, hence more than 20 ms alone.
    EXPECT_EQ(stored_u64(scenario, 0x80020040 + kavrin::os_timer::value) > 20 * ticks_per_ms, true);
    EXPECT_EQ(collect_messages(scenario, queue, 1, 50ms), std::vector<uint32_t>{})
        << "one-shot timers fire once";
}

TEST(Timers, ZeroCountdownAndIntervalFiresAtOnceAndNeverAgain) {
    Scenario scenario{};
    kavrin::start_timer_thread();
    uint32_t queue = scenario.new_message_queue(16);
    auto start = std::chrono::steady_clock::now();
    set_timer(scenario, 0x80020000, 0, 0, queue, 7);
    EXPECT_EQ(collect_messages(scenario, queue, 1), std::vector<uint32_t>{7});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(collect_messages(scenario, queue, 1, 50ms), std::vector<uint32_t>{});
}

TEST(Timers, EarlierTimerInterruptsTheWaitForALaterOne) {
    Scenario scenario{};
    kavrin::start_timer_thread();
    uint32_t queue = scenario.new_message_queue(16);
    set_timer(scenario, 0x80020000, 3000 * ticks_per_ms, 0, queue, 9);
    std::this_thread::sleep_for(20ms); // the thread now waits for the far deadline
    set_timer(scenario, 0x80020040, 10 * ticks_per_ms, 0, queue, 1);
    auto start = std::chrono::steady_clock::now();
    // The 2 s limit lies below the 3 s deadline of the first timer, so a thread that slept on
    // until then would deliver nothing in time.
    EXPECT_EQ(collect_messages(scenario, queue, 1, 2s), std::vector<uint32_t>{1});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Timers, PeriodicTimerRepeatsUntilStopped) {
    Scenario scenario{};
    kavrin::start_timer_thread();
    uint32_t queue = scenario.new_message_queue(64);
    constexpr uint32_t record = 0x80020000;
    // With a countdown of 0 and an interval of 5 ms, the timer still has to repeat; the next line
    // expects five copies of message 4.
    set_timer(scenario, record, 0, 5 * ticks_per_ms, queue, 4);
    EXPECT_EQ(collect_messages(scenario, queue, 5), std::vector<uint32_t>(5, 4));
    scenario.call(kavrin::osStopTimer_zorvek, {record});
    std::this_thread::sleep_for(20ms);
    // Messages posted before the stop may still be waiting, so they are taken out first. The 60 ms
    // of silence checked next would cover twelve periods of a running timer.
    collect_messages(scenario, queue, 64, 10ms); // whatever fired before the stop arrived
    EXPECT_EQ(collect_messages(scenario, queue, 1, 60ms), std::vector<uint32_t>{});
}

// The thread keeps its own copy of an armed timer: what the game writes into the record afterwards
// changes nothing, and arming a record again replaces the first arming.
TEST(Timers, ArmedTimersIgnoreLaterRecordWritesAndReArmingReplaces) {
    Scenario scenario{};
    kavrin::start_timer_thread();
    uint32_t queue = scenario.new_message_queue(16);
    uint32_t other_queue = scenario.new_message_queue(16);
    constexpr uint32_t record = 0x80020000;
    set_timer(scenario, record, 20 * ticks_per_ms, 0, queue, 1);
    // This replaces the 20 ms arming of the same record, so message 1 must not come. The other
    // record expires at 30 ms, between the old and the new deadline, which gives the order 3, 2.
    set_timer(scenario, record, 40 * ticks_per_ms, 0, queue, 2);
    set_timer(scenario, 0x80020040, 30 * ticks_per_ms, 0, queue, 3);
    // Both writes would show if the thread read the record again: the message would go to
    // `other_queue`, or the zero deadline would make it fire ahead of message 3.
    zorvek::store_u32(scenario.rdram(), zorvek::sign_extend_address(record + kavrin::os_timer::queue),
                      other_queue);
    *reinterpret_cast<zorvek::guest_u64*>(zorvek::host_pointer(
        scenario.rdram(), zorvek::sign_extend_address(record + kavrin::os_timer::value))) = 0;
    EXPECT_EQ(collect_messages(scenario, queue, 3, 300ms), (std::vector<uint32_t>{3, 2}));
    EXPECT_EQ(collect_messages(scenario, other_queue, 1, 10ms), std::vector<uint32_t>{});
}

TEST(Timers, OverflowingDeadlineSaturatesAndNeverFires) {
    Scenario scenario{};
    kavrin::start_timer_thread();
    uint32_t queue = scenario.new_message_queue(16);
    // Adding the counter to a countdown of 2^64 - 6 passes the 64-bit range. A wrapped sum would
    // be a deadline in the past and fire at once.
    set_timer(scenario, 0x80020000, ~uint64_t{0} - 5, 0, queue, 8);
    EXPECT_EQ(stored_u64(scenario, 0x80020000 + kavrin::os_timer::value), ~uint64_t{0});
    // An ordinary timer shows that the thread still serves others while the saturated one waits.
    set_timer(scenario, 0x80020040, 10 * ticks_per_ms, 0, queue, 1);
    EXPECT_EQ(collect_messages(scenario, queue, 2, 200ms), std::vector<uint32_t>{1});
}

// The shutdown releases guest memory while the detached Timer Thread still runs: it must not touch
// timer records. Periodic timers keep firing after the block is unmapped (any access would fault).
TEST(Timers, KeepFiringAfterGuestMemoryIsReleased) {
    kavrin::start_timer_thread();
    auto memory = std::make_unique<zorvek::GuestMemory>();
    uint8_t* rdram = memory->rdram();
    zorvek_context ctx;
    zorvek::init_context(ctx);
    constexpr uint32_t stack = 0x80100000;
    // There is no Scenario here, so the test sets up the stack pointer and argument registers
    // itself, in the same layout that set_timer() uses.
    ctx.r29 = zorvek::sign_extend_address(stack);
    for (uint32_t timer = 0; timer < 8; timer++) {
        ctx.r4 = zorvek::sign_extend_address(0x80200000 + 0x20 * timer);
        ctx.r6 = 0;
        ctx.r7 = ticks_per_ms;
        zorvek::store_u32(rdram, ctx.r29 + 0x10, 0);
        zorvek::store_u32(rdram, ctx.r29 + 0x14, static_cast<uint32_t>(ticks_per_ms));
        zorvek::store_u32(rdram, ctx.r29 + 0x18, 0x80300000);
        zorvek::store_u32(rdram, ctx.r29 + 0x1C, timer);
        kavrin::osSetTimer_zorvek(rdram, &ctx);
    }
    // Gives the 1 ms timers time to begin firing while the memory is still mapped.
    std::this_thread::sleep_for(10ms);
    memory.reset();
    // Long enough for about 50 periods of each timer after the release; a fault in the thread
    // would end the process before SUCCEED().
    std::this_thread::sleep_for(50ms);
    SUCCEED();
}

} // namespace
