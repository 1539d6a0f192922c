/*
 * Passes guest audio to the host's callbacks and reports how much is still queued. The natives
 * decode the guest arguments and call the host-side functions, which fetch their callback at each
 * call and also work without one. The only state kept here is the rate, written by
 * set_audio_frequency and read by the length calculation.
 */
#include "kavrin/audio.hpp"

#include "kavrin/callbacks.hpp"

#include <algorithm>
#include <atomic>

namespace kavrin {
namespace {

std::atomic<uint32_t> current_rate{0};

constexpr uint32_t bytes_per_pair = 4;
constexpr uint32_t frames_without_callback = 100;

} // namespace

void set_audio_frequency(uint32_t rate) {
    if (auto callback = audio_callbacks().set_frequency) {
        callback(rate);
    }
    current_rate.store(rate);
}

uint32_t audio_frequency() {
    return current_rate.load();
}

void queue_audio_buffer(uint8_t* rdram, zorvek::gpr address, uint32_t size) {
    auto callback = audio_callbacks().queue_samples;
    // Cut to the guest memory left from the address, then to whole 4-byte pairs: a size of 10
    // gives 2 pairs, so the callback is told 4 samples.
    size_t whole_pairs = std::min<size_t>(size, zorvek::rdram_bytes_from(address)) / bytes_per_pair;
    if (callback != nullptr && whole_pairs != 0) {
        callback(reinterpret_cast<int16_t*>(zorvek::host_pointer(rdram, address)), whole_pairs * 2);
    }
}

uint32_t get_remaining_audio_bytes() {
    auto callback = audio_callbacks().get_frames_remaining;
    uint64_t queued = uint64_t{callback != nullptr ? callback() : frames_without_callback} * 4;
    uint64_t one_frame_time = current_rate.load() / 60;
    // The subtraction is unsigned and would wrap, so it stops at 0: at rate 48000, 100 frames give
    // 400 against 800.
    uint64_t remaining = queued > one_frame_time ? queued - one_frame_time : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX));
}

void osAiSetFrequency_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    uint32_t rate = zorvek::arg_u32(rdram, *ctx, 0);
    set_audio_frequency(rate);
    ctx->r2 = rate;
}

void osAiSetNextBuffer_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    queue_audio_buffer(rdram, zorvek::sign_extend_address(zorvek::arg_u32(rdram, *ctx, 0)),
                       zorvek::arg_u32(rdram, *ctx, 1));
    zorvek::return_u32(*ctx, 0);
}

void osAiGetLength_zorvek(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = get_remaining_audio_bytes();
}

} // namespace kavrin
