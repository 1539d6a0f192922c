// The video interface without hardware: two copies of the video state, written by the video
// natives, and the "VI Thread", which paces 60 video interrupts a second from the time base, turns
// the state into the 14 video-interface registers, asks the graphics thread to present them and
// posts the interrupt messages to the game. Before the game starts it presents a built-in mode with
// two alternating framebuffers.
//
// The natives change only the back copy, under the events mutex; each interrupt makes the back copy
// the front one, so a change shows at the next interrupt.
#pragma once

#include "zorvek/context.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavrin {

// The video interface's registers in hardware order.
struct ViRegisters {
    uint32_t status;
    uint32_t origin;
    uint32_t width;
    uint32_t v_intr;
    uint32_t v_current;
    uint32_t burst;
    uint32_t v_sync;
    uint32_t h_sync;
    uint32_t leap;
    uint32_t h_start;
    uint32_t v_start;
    uint32_t v_burst;
    uint32_t x_scale;
    uint32_t y_scale;

    bool operator==(const ViRegisters&) const = default;
};
static_assert(sizeof(ViRegisters) == 14 * 4);
static_assert(offsetof(ViRegisters, y_scale) == 13 * 4);

// Word indexes of the video-mode record (OSViMode) the registers come from; only field 0 is used.
namespace os_vi_mode {
inline constexpr size_t control = 0x04 / 4;
inline constexpr size_t width = 0x08 / 4;
inline constexpr size_t burst = 0x0C / 4;
inline constexpr size_t v_sync = 0x10 / 4;
inline constexpr size_t h_sync = 0x14 / 4;
inline constexpr size_t leap = 0x18 / 4;
inline constexpr size_t h_start = 0x1C / 4;
inline constexpr size_t x_scale = 0x20 / 4;
inline constexpr size_t v_current = 0x24 / 4;
inline constexpr size_t origin = 0x28 / 4;
inline constexpr size_t y_scale = 0x2C / 4;
inline constexpr size_t v_start = 0x30 / 4;
inline constexpr size_t v_burst = 0x34 / 4;
inline constexpr size_t v_intr = 0x38 / 4;
inline constexpr size_t word_count = 0x50 / 4;
} // namespace os_vi_mode

// The built-in 320-pixel mode shown before the game sets one.
extern const std::array<uint32_t, os_vi_mode::word_count> default_vi_mode;

// Bits of the video state's flags.
inline constexpr uint32_t vi_flag_black = 0x20;
inline constexpr uint32_t vi_flag_repeat_line = 0x40;

// KSEG0 and KSEG1 addresses to physical ones; every other address unchanged.
constexpr uint32_t virtual_to_physical(uint32_t address) {
    return address >= 0x80000000u && address <= 0xBFFFFFFFu ? address & 0x1FFFFFFFu : address;
}

// The deadline of video interrupt `counter`, in nanoseconds after the time base, and the counter of
// the next interrupt after a wake-up `elapsed` nanoseconds after the time base: interrupts that fell
// into a late sleep are skipped, not caught up.
constexpr uint64_t vi_deadline_ns(uint64_t counter) {
    return counter * 1'000'000 / 60 * 1000;
}
constexpr uint64_t vi_counter_after(uint64_t elapsed_ns) {
    return 60 * elapsed_ns / 1'000'000'000 + 1;
}

// One video interrupt after the wait: the default mode before the game started, the screen update
// carrying the registers of the previous interrupt, the registers of this one, the swap, the
// messages and the callback. The VI Thread calls it; tests drive it directly.
void vi_interrupt();

// Starts the "VI Thread" (graphics start-up); it ends after bit 0 of the exit flag and is joined.
void start_vi_thread();
void join_vi_thread();

namespace renderer {
// The register block the renderer context reads when it presents; written only by the graphics
// thread.
ViRegisters* get_vi_regs();
} // namespace renderer

// Natives (translated-code signature).
void osViBlack_zorvek(uint8_t* rdram, zorvek_context* ctx);              // a0 low byte: non-zero = black
void osViRepeatLine_zorvek(uint8_t* rdram, zorvek_context* ctx);         // a0 low byte: non-zero = repeat
void osViSetSpecialFeatures_zorvek(uint8_t* rdram, zorvek_context* ctx); // a0 feature bits
void osViSwapBuffer_zorvek(uint8_t* rdram, zorvek_context* ctx);         // a0 framebuffer
void osViSetMode_zorvek(uint8_t* rdram, zorvek_context* ctx);            // a0 video-mode record
void osViSetEvent_zorvek(uint8_t* rdram, zorvek_context* ctx); // a0 queue, a1 message, a2 retrace count
void osViGetCurrentFramebuffer_zorvek(uint8_t* rdram, zorvek_context* ctx); // v0 = front framebuffer
void osVirtualToPhysical_zorvek(uint8_t* rdram, zorvek_context* ctx);       // v0 = physical a0
void osDpSetStatus_zorvek(uint8_t* rdram, zorvek_context* ctx);             // no effect

} // namespace kavrin
