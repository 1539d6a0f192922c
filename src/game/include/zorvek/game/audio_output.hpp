// Audio output: the game's 16-bit stereo buffers, resampled from the game's rate to the device's
// rate, scaled by the main volume and queued on one SDL audio device (32-bit float stereo, queue
// mode).
//
// Each buffer is converted together with the last 4 frames of the one before, and the block that
// is queued starts and ends half that history into the converted data, so that consecutive blocks
// join without gap or overlap and every conversion sees context on both sides. When more than
// 100 ms are already queued, each further 100 ms halves the next block by keeping every second
// frame, so latency cannot grow without bound.
//
// open_audio_device runs on the main thread before the game starts; the three callbacks run on
// game threads, one at a time, and share unlocked state: call them from nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvek {

inline constexpr uint32_t default_audio_rate = 48000;

// Opens the default playback device at the rate and starts it. Fatal when the device cannot be
// opened.
void open_audio_device(uint32_t output_rate);

// Converts, scales and queues `count` 16-bit values (pairs of channels) as the OS layer delivers
// them from guest memory. Fatal ("Error using SDL audio converter: <why>") when SDL cannot
// convert.
void queue_samples(int16_t* samples, size_t count);
// The game-rate stereo frames queued beyond one sixtieth of a second.
uint32_t get_frames_remaining();
// The game's sample rate. Fatal ("Error creating SDL audio converter: <why>") for a rate of 0 or
// one SDL cannot convert from; audio cannot go on without its converter.
void set_frequency(uint32_t rate);

// How many times the next block is halved with `queued_bytes` of device audio already queued: one
// per whole 100 ms, at most max_backlog_halvings.
inline constexpr unsigned max_backlog_halvings = 16;
unsigned backlog_halvings(uint64_t queued_bytes, uint32_t output_rate);
// get_frames_remaining for `queued_bytes` of device audio.
size_t frames_beyond_a_sixtieth(uint64_t queued_bytes, uint32_t game_rate, uint32_t device_rate);
// Keeps frame j * 2^halvings as frame j, in place; returns the number of frames kept.
size_t keep_every_nth_frame(std::span<float> stereo_frames, unsigned halvings);

} // namespace zorvek
