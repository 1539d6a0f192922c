#include "kavrin/testing/process_end.hpp"
#include "zorvek/game/audio_output.hpp"
#include "zorvek/game/game_options.hpp"

#include <SDL.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <thread>
#include <unistd.h>

namespace zorvek {
namespace {

namespace fs = std::filesystem;

TEST(AudioBacklog, OneHalvingPerWholeHundredMilliseconds) {
    constexpr uint64_t frame = 8;
    EXPECT_EQ(backlog_halvings(0, 48000), 0u);
    EXPECT_EQ(backlog_halvings(4320 * frame, 48000), 0u);  // 90 ms
    EXPECT_EQ(backlog_halvings(4799 * frame, 48000), 0u);  // just under 100 ms
    EXPECT_EQ(backlog_halvings(4800 * frame, 48000), 1u);  // 100 ms
    EXPECT_EQ(backlog_halvings(7200 * frame, 48000), 1u);  // 150 ms
    EXPECT_EQ(backlog_halvings(12000 * frame, 48000), 2u); // 250 ms
    // 3.2 s and more would shift past the width of a length: capped.
    EXPECT_EQ(backlog_halvings(153600 * frame, 48000), max_backlog_halvings);
    EXPECT_EQ(backlog_halvings(uint64_t{1} << 40, 48000), max_backlog_halvings);
}

TEST(AudioBacklog, HalvingKeepsEveryNthFrameInPlace) {
    std::vector<float> frames(20);
    std::iota(frames.begin(), frames.end(), 0.0f);
    auto copy = frames;
    EXPECT_EQ(keep_every_nth_frame(copy, 0), 10u);
    EXPECT_EQ(copy, frames);
    EXPECT_EQ(keep_every_nth_frame(copy, 1), 5u);
    EXPECT_EQ(std::vector<float>(copy.begin(), copy.begin() + 10),
              (std::vector<float>{0, 1, 4, 5, 8, 9, 12, 13, 16, 17}));
    copy = frames;
    EXPECT_EQ(keep_every_nth_frame(copy, 2), 2u);
    EXPECT_EQ(std::vector<float>(copy.begin(), copy.begin() + 4), (std::vector<float>{0, 1, 8, 9}));
    EXPECT_EQ(keep_every_nth_frame(copy, max_backlog_halvings), 0u);
}

TEST(AudioBacklog, FramesRemainingBeyondOneSixtieth) {
    // 800 frames are one sixtieth at 48000 Hz.
    EXPECT_EQ(frames_beyond_a_sixtieth(0, 48000, 48000), 0u);
    EXPECT_EQ(frames_beyond_a_sixtieth(800 * 8, 48000, 48000), 0u);
    EXPECT_EQ(frames_beyond_a_sixtieth(801 * 8, 48000, 48000), 1u);
    EXPECT_EQ(frames_beyond_a_sixtieth(2000 * 8, 48000, 48000), 1200u);
    // 3000 device frames at 48000 are 2000 frames at 32000, of which 533 make one sixtieth.
    EXPECT_EQ(frames_beyond_a_sixtieth(3000 * 8, 32000, 48000), 1467u);
}

// A rate SDL cannot convert from ends the program through the fatal path with the converter's
// message, instead of an exception nothing catches.
TEST(AudioConverter, ARateThatCannotBeConvertedEndsThroughTheFatalPath) {
    kavrin::testing::CatchProcessEnd catcher;
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(set_frequency(0), kavrin::testing::ProcessEnded);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Error creating SDL audio converter: invalid rate\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Exiting with exit status '1'"), std::string::npos) << said;
}

// SDL's disk driver writes what the device plays to a file: the bytes the program queued, between
// stretches of silence. One device per process (ctest runs each case in its own process).
class DiskAudio : public ::testing::Test {
protected:
    void SetUp() override {
        static bool opened = false;
        if (opened) {
            GTEST_SKIP() << "the audio device is opened once per process";
        }
        opened = true;
        file_ = fs::temp_directory_path() / ("zorvek-audio-" + std::to_string(::getpid()) + ".raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
        open_audio_device(48000);
    }

    // Waits until the device has played everything, closes it and returns what it wrote.
    std::vector<float> played() {
        for (int i = 0; i < 400 && get_frames_remaining() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SDL_Quit();
        std::ifstream stream{file_, std::ios::binary};
        std::vector<char> bytes{std::istreambuf_iterator<char>{stream}, std::istreambuf_iterator<char>{}};
        fs::remove(file_);
        std::vector<float> floats(bytes.size() / sizeof(float));
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        return floats;
    }

    static size_t first_nonzero(const std::vector<float>& values) {
        return static_cast<size_t>(
            std::find_if(values.begin(), values.end(), [](float v) { return v != 0.0f; }) - values.begin());
    }

    fs::path file_;
};

// The game's values as the host reads them: in each pair the second value is the left channel.
std::vector<float> as_stereo_floats(const std::vector<int16_t>& values, float volume) {
    std::vector<float> floats(values.size());
    for (size_t i = 0; i < values.size(); i += 2) {
        floats[i] = values[i + 1] * (1.0f / 32768.0f) * volume;
        floats[i + 1] = values[i] * (1.0f / 32768.0f) * volume;
    }
    return floats;
}

TEST_F(DiskAudio, EqualRatesQueueTheVolumeScaledStreamExactly) {
    set_main_volume(50);
    std::mt19937 random{7};
    std::vector<int16_t> all;
    for (int block = 0; block < 3; ++block) {
        std::vector<int16_t> values(2000);
        for (auto& v : values) {
            v = static_cast<int16_t>(random());
        }
        values[1] = block == 0 ? 12345 : values[1];
        all.insert(all.end(), values.begin(), values.end());
        queue_samples(values.data(), values.size());
        queue_samples(values.data(), 0);
    }
    auto expected = as_stereo_floats(all, 0.5f);
    auto output = played();
    size_t start = first_nonzero(output);
    ASSERT_GE(start, 4u);
    ASSERT_GE(output.size(), start + expected.size() - 4);
    // The first 4 floats are the empty history; the last 4 input floats wait for the next block.
    for (size_t i = start - 4; i < start; ++i) {
        EXPECT_EQ(output[i], 0.0f);
    }
    std::vector<float> queued(output.begin() + start, output.begin() + start + expected.size() - 4);
    EXPECT_EQ(queued, std::vector<float>(expected.begin(), expected.end() - 4));
    EXPECT_EQ(output[start + expected.size() - 4], 0.0f);
}

TEST_F(DiskAudio, ResampledBlocksJoinLikeOneShotConversion) {
    set_main_volume(100);
    set_frequency(32000);
    constexpr size_t block_frames = 800;
    constexpr size_t blocks = 3;
    std::vector<int16_t> all(2 * block_frames * blocks);
    for (size_t frame = 0; frame < block_frames * blocks; ++frame) {
        double t = static_cast<double>(frame + 1) / 32000.0;
        all[2 * frame + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t));
        all[2 * frame] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t));
    }
    for (size_t block = 0; block < blocks; ++block) {
        queue_samples(all.data() + block * 2 * block_frames, 2 * block_frames);
    }

    // SDL's own conversion of the whole signal in one piece, after the same 4 empty frames, less
    // the half of the converted history that each block drops at its start.
    auto input = as_stereo_floats(all, 1.0f);
    input.insert(input.begin(), 8, 0.0f);
    SDL_AudioCVT cvt;
    ASSERT_EQ(SDL_BuildAudioCVT(&cvt, AUDIO_F32, 2, 32000, AUDIO_F32, 2, 48000), 1);
    std::vector<float> buffer(input.size() * cvt.len_mult);
    std::copy(input.begin(), input.end(), buffer.begin());
    cvt.buf = reinterpret_cast<Uint8*>(buffer.data());
    cvt.len = static_cast<int>(input.size() * sizeof(float));
    ASSERT_EQ(SDL_ConvertAudio(&cvt), 0);
    constexpr size_t history_output_floats = 6; // 48000 * 4 / 32000
    std::vector<float> one_shot(buffer.begin() + history_output_floats,
                                buffer.begin() + cvt.len_cvt / sizeof(float));

    auto output = played();
    size_t start = first_nonzero(output);
    size_t reference_start = first_nonzero(one_shot);
    ASSERT_LT(start, output.size());
    const size_t compared = one_shot.size() - reference_start - 2 * history_output_floats;
    ASSERT_GE(output.size(), start + compared);
    float largest_difference = 0;
    for (size_t i = 0; i < compared; ++i) {
        largest_difference =
            std::max(largest_difference, std::abs(output[start + i] - one_shot[reference_start + i]));
    }
    // A join one frame early or late would differ by about 0.02 at these frequencies.
    EXPECT_LT(largest_difference, 0.004f);
    // Nothing more than the signal was queued: 1.5 output frames per input frame.
    size_t end = output.size();
    while (end > 0 && output[end - 1] == 0.0f) {
        --end;
    }
    EXPECT_NEAR(static_cast<double>(end - start), 1.5 * 2 * block_frames * blocks, 16);
}

} // namespace
} // namespace zorvek
