/*
 * Turns the game's 16-bit stereo samples into float audio at the device's rate and queues it with
 * SDL. The two rates, the converter built from them and the carried-over history are shared state,
 * so a change to either rate goes through rebuild_converter. open_audio_device must come before
 * queue_samples, which needs both the device and a built converter. When the queue grows too long,
 * frames are thinned out so that playback catches up, and the game can ask how much is still
 * waiting.
 */
#include "zorvek/game/audio_output.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/game/game_options.hpp"

#include <SDL.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zorvek {
namespace {

// Four stereo frames, the tail of the previous block, are put in front of the next one so that
// resampling has real neighbours at the seam.
constexpr size_t history_floats = 8;
constexpr size_t bytes_per_frame = 2 * sizeof(float);
constexpr int device_buffer_frames = 256;

SDL_AudioDeviceID device = 0;
uint32_t input_rate = default_audio_rate;
uint32_t output_rate = default_audio_rate;
SDL_AudioCVT converter{};
float history[history_floats]{};
std::vector<float> work_buffer;
// Half the output floats that the history becomes after conversion.
uint32_t history_output_floats = 4;
// Remembers that the cap was already reached, so the warning appears once per episode and not once
// per block.
bool backlog_capped = false;

// Audio cannot go on without its converter: the program ends through the fatal path.
[[noreturn]] void end_for_converter(const char* what, const char* why) {
    const std::string text = std::string{what} + ": " + why;
    kavrin::error_handling::message_box(text.c_str());
    KAVRIN_QUICK_EXIT(1);
}

// Builds the converter for the rates; fatal when SDL cannot.
void rebuild_converter(uint32_t from_rate, uint32_t to_rate) {
    SDL_AudioCVT built{};
    // SDL takes the rates as int, and the history calculation below divides by from_rate, so zero
    // and larger values stop here.
    if (from_rate == 0 || from_rate > INT32_MAX ||
        SDL_BuildAudioCVT(&built, AUDIO_F32, 2, static_cast<int>(from_rate), AUDIO_F32, 2,
                          static_cast<int>(to_rate)) < 0) {
        end_for_converter("Error creating SDL audio converter",
                          from_rate == 0 || from_rate > INT32_MAX ? "invalid rate" : SDL_GetError());
    }
    // The shared state changes only after SDL has accepted the rates, and all four values change
    // together.
    converter = built;
    input_rate = from_rate;
    output_rate = to_rate;
    // The history is 8 floats and half of it is 4: from 32000 to 48000 Hz this gives 48000 * 4 /
    // 32000 = 6.
    history_output_floats = static_cast<uint32_t>(uint64_t{to_rate} * 4 / from_rate);
}

} // namespace

// One halving for each full 100 ms queued, up to the cap. At 48000 Hz, 76800 bytes are 9600 frames
// or 200 ms, which gives 2. The rate must not be zero.
unsigned backlog_halvings(uint64_t queued_bytes, uint32_t rate) {
    uint64_t queued_frames = queued_bytes / bytes_per_frame;
    uint64_t queued_microseconds = queued_frames * 1'000'000 / rate;
    return static_cast<unsigned>(std::min<uint64_t>(queued_microseconds / 100'000, max_backlog_halvings));
}

// Thins the block in place and returns frames, not floats. With 10 frames and 2 halvings it keeps
// 10 >> 2 = 2, namely frames 0 and 4. The source index is never below the target, so no frame is
// overwritten before it is read.
size_t keep_every_nth_frame(std::span<float> stereo_frames, unsigned halvings) {
    size_t frames = stereo_frames.size() / 2;
    size_t kept = frames >> halvings;
    for (size_t j = 0; j < kept; ++j) {
        size_t from = j << halvings;
        stereo_frames[2 * j] = stereo_frames[2 * from];
        stereo_frames[2 * j + 1] = stereo_frames[2 * from + 1];
    }
    return kept;
}

void open_audio_device(uint32_t rate) {
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(rate);
    wanted.format = AUDIO_F32;
    wanted.channels = 2;
    wanted.samples = device_buffer_frames;
    // Without a callback the device plays what SDL_QueueAudio hands it.
    wanted.callback = nullptr;
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        std::fprintf(stderr, "SDL error opening audio device: %s\n", SDL_GetError());
        KAVRIN_QUICK_EXIT(1);
    }
    // SDL opens devices paused.
    SDL_PauseAudioDevice(device, 0);
    // Keeps the input rate, which set_frequency may already have changed.
    rebuild_converter(input_rate, rate);
}

void set_frequency(uint32_t rate) {
    rebuild_converter(rate, output_rate);
}

void queue_samples(int16_t* samples, size_t count) {
    const size_t filled = count + history_floats;
    // SDL converts in place and needs len * len_mult bytes, so the buffer is sized for the largest
    // stage, not for the input.
    const size_t capacity = std::max(filled * static_cast<size_t>(std::max(converter.len_mult, 1)), filled);
    if (work_buffer.size() < capacity) {
        work_buffer.resize(capacity, 0.0f);
    }
    float* work = work_buffer.data();
    std::copy_n(history, history_floats, work);

    const float volume = static_cast<float>(get_main_volume() / 100.0);
    constexpr float scale = 1.0f / 32768.0f;
    // Each pair of values is one guest word whose halfwords the host sees swapped: the second value
    // is the left channel.
    for (size_t i = 0; i + 1 < count; i += 2) {
        // Full scale maps to -1.0 to just under 1.0: a sample of 16384 at volume 50 becomes 0.25.
        work[history_floats + i] = samples[i + 1] * scale * volume;
        work[history_floats + i + 1] = samples[i] * scale * volume;
    }
    // Must be saved before the conversion, which overwrites the buffer.
    std::copy_n(work + count, history_floats, history);

    converter.buf = reinterpret_cast<Uint8*>(work);
    converter.len = static_cast<int>(filled * sizeof(float));
    if (SDL_ConvertAudio(&converter) < 0) {
        end_for_converter("Error using SDL audio converter", SDL_GetError());
    }
    const size_t converted_bytes = static_cast<size_t>(converter.len_cvt);
    // The output of a whole history is held back, half at the front and half at the end. The end
    // is not lost: it comes out with the next block, whose history contains it.
    const size_t skipped_bytes = 2 * history_output_floats * sizeof(float);
    if (converted_bytes <= skipped_bytes) {
        return;
    }

    unsigned halvings = backlog_halvings(SDL_GetQueuedAudioSize(device), output_rate);
    if (halvings == max_backlog_halvings && !backlog_capped) {
        std::printf("[Warn] Audio output is more than %u ms behind; dropping audio to catch up\n",
                    max_backlog_halvings * 100);
    }
    backlog_capped = halvings == max_backlog_halvings;

    std::span<float> block{work + history_output_floats, (converted_bytes - skipped_bytes) / sizeof(float)};
    size_t frames = keep_every_nth_frame(block, halvings);
    if (frames > 0) {
        SDL_QueueAudio(device, block.data(), static_cast<Uint32>(frames * bytes_per_frame));
    }
}

size_t frames_beyond_a_sixtieth(uint64_t queued_bytes, uint32_t game_rate, uint32_t device_rate) {
    // Rescales the queued bytes to the game's rate in 64 bits. With 9600 bytes, a 32000 Hz game
    // and a 48000 Hz device this is 6400; a sixtieth is 8 * 533 = 4264, so (6400 - 4264) / 8 = 267
    // frames are reported.
    uint64_t at_game_rate = (queued_bytes * game_rate * 2 / device_rate) / 2;
    float queued = static_cast<float>(at_game_rate);
    float sixtieth = static_cast<float>(bytes_per_frame * (game_rate / 60));
    return queued > sixtieth ? static_cast<size_t>((queued - sixtieth) / bytes_per_frame) : 0;
}

uint32_t get_frames_remaining() {
    return static_cast<uint32_t>(
        frames_beyond_a_sixtieth(SDL_GetQueuedAudioSize(device), input_rate, output_rate));
}

} // namespace zorvek
