#include "kavrin/audio.hpp"
#include "kavrin/callbacks.hpp"
#include "kavrin/events.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/posted_messages.hpp"
#include "kavrin/testing/graphics_hooks.hpp"
#include "kavrin/time.hpp"
#include "kavrin/video.hpp"
#include "support/posted.hpp"
#include "support/scenario.hpp"
#include "zorvek/runtime_state.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kavrin::test::collect_messages;
using kavrin::test::Scenario;

// The registers the next interrupt presents: each interrupt presents what the one before computed.
kavrin::ViRegisters interrupt_and_take_presented() {
    kavrin::vi_interrupt();
    std::optional<kavrin::GraphicsAction> action = kavrin::pop_graphics_action(0us);
    EXPECT_TRUE(action.has_value());
    EXPECT_TRUE(action && std::holds_alternative<kavrin::ScreenUpdateAction>(*action));
    return action ? std::get<kavrin::ScreenUpdateAction>(*action).registers : kavrin::ViRegisters{};
}

// Registers as the built-in mode gives them for a framebuffer, with the given control word.
kavrin::ViRegisters default_mode_registers(uint32_t framebuffer, uint32_t control) {
    return kavrin::ViRegisters{
        control, framebuffer + 0x280, 0x140,      0x2,      0,       0x03E52239, 0x20D,
        0xC15,   0x0C150C15,          0x006C02EC, 0x2501FF, 0xE0204, 0x200,      0x400};
}

struct VideoTest : ::testing::Test {
    Scenario scenario{};
    zorvek::gpr mode_record = zorvek::sign_extend_address(0x80040000);
    void SetUp() override {
        kavrin::reset_video_state();
        while (kavrin::pop_graphics_action(0us)) {
        }
        kavrin::set_callbacks({}, {}, {}, {}, {}, {}, {}, {});
        // Nothing left from an earlier test in the same process: no registrations, no messages.
        for (uint32_t event : {4u, 5u, 6u, 9u}) {
            call(kavrin::osSetEventMesg_zorvek, {event, 0, 0});
        }
        kavrin::apply_posted_messages(scenario.rdram());
    }
    void call(zorvek_func* native, std::initializer_list<uint32_t> arguments) {
        scenario.call(native, arguments);
    }
    // A mode record in guest memory: the built-in words with another width and control word.
    uint32_t write_mode(uint32_t width, uint32_t control) {
        for (size_t i = 0; i < kavrin::default_vi_mode.size(); i++) {
            zorvek::store_u32(scenario.rdram(), mode_record + 4 * i, kavrin::default_vi_mode[i]);
        }
        zorvek::store_u32(scenario.rdram(), mode_record + 0x08, width);
        zorvek::store_u32(scenario.rdram(), mode_record + 0x04, control);
        return static_cast<uint32_t>(mode_record);
    }
};

TEST_F(VideoTest, BeforeTheGameStartsTheBuiltInModeAlternatesTwoFramebuffers) {
    zorvek::game_status().store(static_cast<uint32_t>(zorvek::GameStatus::idle));
    uint32_t vi_queue = scenario.new_message_queue(8);
    call(kavrin::osSetEventMesg_zorvek, {6, vi_queue, 1});
    EXPECT_EQ(interrupt_and_take_presented(), kavrin::ViRegisters{}) << "nothing computed before the first";
    const uint32_t origins[] = {0x700280, 0x725A80, 0x700280, 0x725A80};
    for (uint32_t origin : origins) {
        kavrin::ViRegisters registers = interrupt_and_take_presented();
        EXPECT_EQ(registers.origin, origin);
        EXPECT_EQ(registers.width, 0x140u);
    }
    EXPECT_EQ(collect_messages(scenario, vi_queue, 1, 20ms), std::vector<uint32_t>{}) << "no messages yet";
}

// A game that never set a mode shows the built-in one (with its own, still zero, control word).
TEST_F(VideoTest, NoModeBeforeTheFirstRoundIsTheBuiltInMode) {
    call(kavrin::osViSwapBuffer_zorvek, {0x80100000});
    interrupt_and_take_presented();
    EXPECT_EQ(interrupt_and_take_presented(), default_mode_registers(0x100000, 0));
}

TEST_F(VideoTest, SwappedFramebufferIsPresentedTwoInterruptsLater) {
    call(kavrin::osViSetMode_zorvek, {write_mode(0x280, 0x311E)});
    call(kavrin::osViSwapBuffer_zorvek, {0x80200000});
    interrupt_and_take_presented(); // computes the registers with the new framebuffer
    EXPECT_EQ(kavrin::renderer::get_vi_regs()->origin, 0u) << "only the graphics thread writes this block";
    kavrin::ViRegisters registers = interrupt_and_take_presented();
    EXPECT_EQ(registers.origin, 0x200280u);
    EXPECT_EQ(registers.width, 0x280u);
    EXPECT_EQ(registers.status, 0x311Eu);

    zorvek_context& ctx = scenario.boot_context();
    kavrin::osViGetCurrentFramebuffer_zorvek(scenario.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, zorvek::sign_extend_address(0x80200000));
}

TEST_F(VideoTest, BlackAndRepeatLineChangeTheirRegisters) {
    call(kavrin::osViSwapBuffer_zorvek, {0x80100000});
    call(kavrin::osViBlack_zorvek, {0x101}); // only the low byte counts
    interrupt_and_take_presented();
    kavrin::ViRegisters black = interrupt_and_take_presented();
    EXPECT_EQ(black.h_start, 0u);
    EXPECT_EQ(black.origin, 0x100280u);
    call(kavrin::osViBlack_zorvek, {0x100});
    call(kavrin::osViRepeatLine_zorvek, {1});
    interrupt_and_take_presented();
    kavrin::ViRegisters repeated = interrupt_and_take_presented();
    EXPECT_EQ(repeated.h_start, 0x006C02ECu);
    EXPECT_EQ(repeated.origin, 0x100000u);
    EXPECT_EQ(repeated.y_scale, 0u);
}

TEST_F(VideoTest, SpecialFeaturesChangeTheControlWordInOrder) {
    struct Case {
        uint32_t control;
        uint32_t features;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x311E, 0x41, 0x1301E}, {0x0000, 0x01, 0x08},   {0x0008, 0x02, 0x00},
        {0x0000, 0x05, 0x0C},    {0x000C, 0x08, 0x08},   {0x0000, 0x10, 0x10},
        {0x0010, 0x20, 0x00},    {0x10000, 0x80, 0x100}, {0x0000, 0x03, 0x00},
    };
    for (const Case& c : cases) {
        call(kavrin::osViSetMode_zorvek, {write_mode(0x140, c.control)});
        zorvek::store_u32(scenario.rdram(), mode_record + 0x04,
                          0x311E); // the mode's own bits 0x300 are 0x100
        call(kavrin::osViSetSpecialFeatures_zorvek, {c.features});
        interrupt_and_take_presented();
        EXPECT_EQ(interrupt_and_take_presented().status, c.expected)
            << std::hex << c.control << " " << c.features;
    }
}

TEST_F(VideoTest, RetraceCountPacesTheNthInterruptMessage) {
    uint32_t retrace_queue = scenario.new_message_queue(16);
    uint32_t vi_queue = scenario.new_message_queue(16);
    call(kavrin::osSetEventMesg_zorvek, {6, vi_queue, 6});
    call(kavrin::osViSetEvent_zorvek, {retrace_queue, 0x20, 2});
    // The countdown starts at 1: the first interrupt after the registration sends, then every second.
    for (int i = 0; i < 7; i++) {
        kavrin::vi_interrupt();
    }
    EXPECT_EQ(collect_messages(scenario, retrace_queue, 16, 30ms), std::vector<uint32_t>(4, 0x20));
    EXPECT_EQ(collect_messages(scenario, vi_queue, 16, 30ms), std::vector<uint32_t>(7, 6));

    call(kavrin::osViSetEvent_zorvek, {retrace_queue, 0x30, 0});
    for (int i = 0; i < 8; i++) {
        kavrin::vi_interrupt();
    }
    EXPECT_EQ(collect_messages(scenario, retrace_queue, 16, 30ms), (std::vector<uint32_t>{0x30}))
        << "a count of 0 gives one message and then no more";
}

TEST_F(VideoTest, VirtualToPhysical) {
    struct Case {
        uint32_t address;
        uint32_t physical;
    };
    const Case cases[] = {{0x80123456, 0x00123456}, {0xA0000400, 0x00000400}, {0xC0000000, 0xC0000000},
                          {0x9FFFFFFF, 0x1FFFFFFF}, {0xBFFFFFFF, 0x1FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        EXPECT_EQ(kavrin::virtual_to_physical(c.address), c.physical);
    }
    zorvek_context& ctx = scenario.boot_context();
    ctx.r4 = zorvek::sign_extend_address(0xC0000000);
    kavrin::osVirtualToPhysical_zorvek(scenario.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0xC0000000u) << "zero-extended";
}

// Natives that take a guest pointer in a0 read it as the low 32 bits of the register, sign-extended,
// as every other native does: a register whose upper half is zero or garbage still names the record.
std::atomic<size_t> queued_samples{0};

TEST_F(VideoTest, GuestPointersInRegistersAreTheirLow32Bits) {
    constexpr uint32_t task_record = 0x80050000;
    OSTask task{};
    task.type = zorvek::task_type_graphics;
    task.data_ptr = 0x77;
    std::memcpy(zorvek::host_pointer(scenario.rdram(), zorvek::sign_extend_address(task_record)), &task,
                sizeof(task));
    struct Case {
        const char* name;
        zorvek_func* native;
        uint32_t pointer;
        std::function<bool()> took_the_record;
    };
    const Case cases[] = {
        {"osViSetMode", kavrin::osViSetMode_zorvek, write_mode(0x123, 0x311E),
         [] {
             interrupt_and_take_presented();
             return interrupt_and_take_presented().width == 0x123;
         }},
        {"osSpTaskStartGo", kavrin::osSpTaskStartGo_zorvek, task_record,
         [] {
             std::optional<kavrin::GraphicsAction> action = kavrin::pop_graphics_action(0us);
             return action && std::holds_alternative<kavrin::SpTaskAction>(*action) &&
                    std::get<kavrin::SpTaskAction>(*action).task.data_ptr == 0x77;
         }},
        {"osAiSetNextBuffer", kavrin::osAiSetNextBuffer_zorvek, 0x80060000,
         [] { return queued_samples.exchange(0) == 32; }},
    };
    kavrin::AudioCallbacks audio{};
    audio.queue_samples = [](int16_t*, size_t count) { queued_samples += count; };
    kavrin::set_callbacks({}, {}, audio, {}, {}, {}, {}, {});
    for (const Case& c : cases) {
        for (const uint64_t upper : {0x00000000ull, 0x12345678ull}) {
            SCOPED_TRACE(std::string{c.name} + " upper half " + std::to_string(upper));
            zorvek_context& ctx = scenario.boot_context();
            ctx.r4 = upper << 32 | c.pointer;
            ctx.r5 = 64; // the audio buffer's size
            c.native(scenario.rdram(), &ctx);
            EXPECT_TRUE(c.took_the_record());
        }
    }
}

// Pacing is absolute: deadlines come from the interrupt counter, and the counter from the moment
// of waking, so however late the wake-ups are, no error accumulates and late rounds skip.
TEST(ViPacing, DeadlinesDoNotDriftOverSixHundredFramesOfLateWakeUps) {
    EXPECT_EQ(kavrin::vi_deadline_ns(600), 10'000'000'000u);
    std::mt19937 random{3};
    std::uniform_int_distribution<uint64_t> lateness{0, 16'000'000};
    uint64_t counter = 0;
    uint64_t rounds = 0;
    for (uint64_t frame = 1; frame <= 600; frame++) {
        uint64_t woke = kavrin::vi_deadline_ns(counter) + lateness(random) % 16'000'000;
        counter = kavrin::vi_counter_after(woke);
        rounds++;
        ASSERT_LE(kavrin::vi_deadline_ns(counter) - woke, 16'666'667u);
    }
    EXPECT_EQ(counter, 600u) << "less than a frame late never skips nor repeats";
    EXPECT_EQ(rounds, 600u);
    // A wake-up five frames late skips to the next deadline after it, without a burst.
    uint64_t late = kavrin::vi_deadline_ns(100) + 5 * 16'666'667;
    EXPECT_EQ(kavrin::vi_counter_after(late), 105u);
    EXPECT_GT(kavrin::vi_deadline_ns(105), late);
}

// The real thread: screen updates at no more than 60 a second from the time base, in order.
TEST(ViPacing, ThreadPresentsAtTheIntervalFromTheTimeBase) {
    kavrin::reset_video_state();
    while (kavrin::pop_graphics_action(0us)) {
    }
    zorvek::exit_flag().store(0);
    uint64_t started = kavrin::time_since_start();
    kavrin::start_vi_thread();
    std::this_thread::sleep_for(300ms);
    zorvek::exit_flag().store(zorvek::exit_requested_bit);
    kavrin::join_vi_thread();
    uint64_t ended = kavrin::time_since_start();
    size_t updates = 0;
    while (kavrin::pop_graphics_action(0us)) {
        updates++;
    }
    uint64_t deadlines_between = 60 * ended / 1'000'000'000 - 60 * started / 1'000'000'000;
    EXPECT_LE(updates, deadlines_between + 2);
    EXPECT_GE(updates, 3u);
    zorvek::exit_flag().store(0);
}

} // namespace
