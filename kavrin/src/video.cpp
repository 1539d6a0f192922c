/*
 * Models the guest's video interface with two states: the natives change the back one, and the
 * interrupt makes it the front. The VI Thread sleeps until a computed deadline and then runs the
 * interrupt, which sends out the registers latched last time, latches new ones from the back state
 * and swaps the two. Once the game has started, the interrupt also posts the retrace message and
 * the VI event. Natives and interrupt run on different threads and meet under the events mutex.
 */
#include "kavrin/video.hpp"

#include "kavrin/callbacks.hpp"
#include "kavrin/events.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/posted_messages.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/testing/graphics_hooks.hpp"
#include "kavrin/thread_name.hpp"
#include "kavrin/time.hpp"
#include "zorvek/runtime_state.hpp"

#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <thread>

namespace kavrin {

const std::array<uint32_t, os_vi_mode::word_count> default_vi_mode = {
    0x02000000, 0x0000311E, 0x00000140, 0x03E52239, 0x0000020D, 0x00000C15, 0x0C150C15,
    0x006C02EC, 0x00000200, 0x00000000, 0x00000280, 0x00000400, 0x002501FF, 0x000E0204,
    0x00000002, 0x00000280, 0x00000400, 0x002501FF, 0x000E0204, 0x00000002,
};

namespace {

constexpr uint32_t default_framebuffers[2] = {0x80700000, 0x80725800};

struct VideoState {
    // The game's mode record in guest memory, or the built-in mode; null (before any mode was set)
    // reads as the built-in mode.
    const zorvek::guest_u32* mode = nullptr;
    uint32_t framebuffer = 0;
    uint32_t event_queue = 0;
    uint32_t event_message = 0;
    uint32_t flags = 0;
    // Kept apart from the mode's own control word, because the special features alter it after the
    // mode is set.
    uint32_t control = 0;
    uint32_t retrace_count = 1;

    const zorvek::guest_u32* mode_words() const { return mode != nullptr ? mode : default_vi_mode.data(); }
};

// Guarded by the events mutex.
struct VideoInterface {
    VideoState states[2];
    // Index of the state latched by the last interrupt; the other one takes the natives' changes.
    int front = 0;
    VideoState& back() { return states[front ^ 1]; }
};
VideoInterface video;

// Owned by the thread that runs the interrupts.
struct InterruptState {
    // Interrupts left until the next retrace message. It starts at 1 so that the first interrupt
    // of a started game already reloads it from the front state.
    uint32_t retrace_countdown = 1;
    bool second_default_framebuffer = false;
    ViRegisters last_registers{};
};
InterruptState interrupts;

ViRegisters presented_registers{};

std::thread& vi_thread() {
    static std::thread thread;
    return thread;
}

ViRegisters registers_of(const VideoState& state) {
    const zorvek::guest_u32* mode = state.mode_words();
    bool repeat_line = (state.flags & vi_flag_repeat_line) != 0;
    ViRegisters registers{};
    registers.status = state.control;
    // Repeat line takes out the mode's origin offset here and the vertical scale further down; the
    // two go together.
    registers.origin = virtual_to_physical(state.framebuffer) + (repeat_line ? 0 : mode[os_vi_mode::origin]);
    registers.width = mode[os_vi_mode::width];
    registers.v_intr = mode[os_vi_mode::v_intr];
    registers.v_current = 0;
    registers.burst = mode[os_vi_mode::burst];
    registers.v_sync = mode[os_vi_mode::v_sync];
    registers.h_sync = mode[os_vi_mode::h_sync];
    registers.leap = mode[os_vi_mode::leap];
    // Black only empties the horizontal range. The other registers keep their values, so clearing
    // the flag brings the picture back.
    registers.h_start = (state.flags & vi_flag_black) != 0 ? 0 : mode[os_vi_mode::h_start];
    registers.v_start = mode[os_vi_mode::v_start];
    registers.v_burst = mode[os_vi_mode::v_burst];
    registers.x_scale = mode[os_vi_mode::x_scale];
    registers.y_scale = repeat_line ? 0 : mode[os_vi_mode::y_scale];
    return registers;
}

bool exit_requested() {
    return (zorvek::exit_flag().load() & zorvek::exit_requested_bit) != 0;
}

// Frame pacing is what players feel. On a busy machine a woken thread of ordinary priority waits for
// a processor, and the kernel lets an ordinary sleep end up to 50 us late to batch wake-ups: the VI
// Thread takes the lowest real-time priority where the system grants it (its rounds are short and it
// sleeps between them), and the finest timer slack where it does not.
void raise_pacing_priority() {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // Refused without the right to it: the thread keeps its ordinary priority.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void vi_thread_loop() {
    name_current_thread("VI Thread");
    raise_pacing_priority();
    uint64_t counter = 0;
    while (!exit_requested()) {
        auto now = std::chrono::steady_clock::now();
        // The difference is compared as an unsigned number: a negative one turns huge, so a single
        // test catches both a past target and one 2 seconds or more ahead.
        auto target = get_time_base() + std::chrono::nanoseconds(vi_deadline_ns(counter));
        // A target in the past, or one absurdly far ahead, is now.
        if (static_cast<uint64_t>((target - now).count()) >= 2'000'000'000u) {
            target = now;
        }
        sleep_until(target);
        // Taken from the clock and not counted up, so the schedule follows real time even after a
        // late wake-up.
        counter = vi_counter_after(time_since_start());
        vi_interrupt();
    }
}

void set_back_flag(uint32_t flag, bool on) {
    std::lock_guard lock{events_mutex()};
    uint32_t& flags = video.back().flags;
    flags = on ? flags | flag : flags & ~flag;
}

// The special-feature bits of osViSetSpecialFeatures and their effect on the control word, in order.
struct SpecialFeature {
    uint32_t bit;
    uint32_t clear;
    uint32_t set;
    bool set_mode_control_bits; // also set bits 0x300 of the mode's control word
};
constexpr SpecialFeature special_features[] = {
    {0x01, 0, 0x08, false}, {0x02, 0x08, 0, false}, {0x04, 0, 0x04, false},          {0x08, 0x04, 0, false},
    {0x10, 0, 0x10, false}, {0x20, 0x10, 0, false}, {0x40, 0x10300, 0x10000, false}, {0x80, 0x10000, 0, true},
};

} // namespace

void vi_interrupt() {
    bool game_started = zorvek::is_game_started();
    if (!game_started) {
        // Until the game starts, the two built-in framebuffers take turns, so the origin changes
        // from one interrupt to the next.
        std::lock_guard lock{events_mutex()};
        video.back().mode = default_vi_mode.data();
        video.back().framebuffer = default_framebuffers[interrupts.second_default_framebuffer];
        interrupts.second_default_framebuffer = !interrupts.second_default_framebuffer;
    }
    // Pushed before the new registers are latched: a change made by the game goes out one
    // interrupt after the one that latches it.
    push_graphics_action(ScreenUpdateAction{interrupts.last_registers});
    {
        std::lock_guard lock{events_mutex()};
        interrupts.last_registers = registers_of(video.back());
        video.front ^= 1;
        // The new back state starts as a copy of the new front. Without it the natives would build
        // on the state of the interrupt before, and a setting made once would come and go with
        // each swap.
        video.back() = video.states[video.front];
        if (game_started) {
            const VideoState& front = video.states[video.front];
            // With a retrace count of 2, the first interrupt of the game posts, the second does
            // not and the third does.
            if (--interrupts.retrace_countdown == 0) {
                if (front.event_queue != 0) {
                    post_message(front.event_queue, front.event_message, false, EventKind::video_retrace);
                }
                interrupts.retrace_countdown = front.retrace_count;
            }
        }
    }
    if (game_started) {
        post_event(OsEvent::vi, EventKind::video_interrupt);
    }
    if (auto callback = events_callbacks().vi_callback) {
        callback();
    }
}

void reset_video_state() {
    std::lock_guard lock{events_mutex()};
    video = VideoInterface{};
    interrupts = InterruptState{};
    presented_registers = ViRegisters{};
}

// An earlier thread must have been joined, since assigning to a joinable std::thread terminates
// the program.
void start_vi_thread() {
    vi_thread() = std::thread(vi_thread_loop);
}

void join_vi_thread() {
    if (vi_thread().joinable()) {
        vi_thread().join();
    }
}

namespace renderer {
ViRegisters* get_vi_regs() {
    return &presented_registers;
}
} // namespace renderer

void osViBlack_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    // Only the low byte of the argument counts, so 0x100 reads as false.
    set_back_flag(vi_flag_black, (zorvek::arg_u32(rdram, *ctx, 0) & 0xFF) != 0);
}

void osViRepeatLine_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    set_back_flag(vi_flag_repeat_line, (zorvek::arg_u32(rdram, *ctx, 0) & 0xFF) != 0);
}

void osViSetSpecialFeatures_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t features = zorvek::arg_u32(rdram, *ctx, 0);
    std::lock_guard lock{events_mutex()};
    VideoState& back = video.back();
    for (const SpecialFeature& feature : special_features) {
        if ((features & feature.bit) != 0) {
            // Features apply in table order, clearing before setting. If both 0x01 and 0x02 are
            // given, the later one wins and 0x08 ends up off. Feature 0x40 clears 0x10300 and sets
            // 0x10000; 0x80 clears 0x10000 and takes the 0x300 bits back from the mode.
            back.control = (back.control & ~feature.clear) | feature.set;
            if (feature.set_mode_control_bits) {
                back.control |= back.mode_words()[os_vi_mode::control] & 0x300;
            }
        }
    }
}

void osViSwapBuffer_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    std::lock_guard lock{events_mutex()};
    video.back().framebuffer = zorvek::arg_u32(rdram, *ctx, 0);
}

void osViSetMode_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    auto mode = reinterpret_cast<const zorvek::guest_u32*>(
        zorvek::host_pointer(rdram, zorvek::sign_extend_address(zorvek::arg_u32(rdram, *ctx, 0))));
    std::lock_guard lock{events_mutex()};
    // The mode is kept as a pointer into guest memory, so later interrupts read its words as they
    // are then. The control word is copied now, which drops the special features set before.
    video.back().mode = mode;
    video.back().control = mode[os_vi_mode::control];
}

void osViSetEvent_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    std::lock_guard lock{events_mutex()};
    VideoState& back = video.back();
    back.event_queue = zorvek::arg_u32(rdram, *ctx, 0);
    back.event_message = zorvek::arg_u32(rdram, *ctx, 1);
    // Takes effect when the running countdown next reaches zero, not at once.
    back.retrace_count = zorvek::arg_u32(rdram, *ctx, 2);
}

void osViGetCurrentFramebuffer_zorvek(uint8_t*, zorvek_context* ctx) {
    check_turn();
    std::lock_guard lock{events_mutex()};
    // This is the buffer latched by the last interrupt; one just given to osViSwapBuffer appears
    // here after the next interrupt.
    zorvek::return_u32(*ctx, video.states[video.front].framebuffer);
}

void osVirtualToPhysical_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    ctx->r2 = virtual_to_physical(zorvek::arg_u32(rdram, *ctx, 0));
}

void osDpSetStatus_zorvek(uint8_t*, zorvek_context*) {}

} // namespace kavrin
