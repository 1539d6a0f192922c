// Whole signals through the microcode, judged by what they should sound like: ADPCM round trips
// (with the encoder's own exact model of the decoder and a signal-to-noise floor), zero-order
// hold, the filtered resampler's frequency ratio and the envelope mixer's linear ramps.
#include "support/adpcm_encoder.hpp"
#include "support/audio_fixtures.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <unistd.h>

namespace {

using namespace rsp;
using namespace rsp::testing;
using Samples = std::vector<int16_t>;

// Sample n is the sine at phase 2π × cycles × n, so the signal starts at zero and rises. The
// amplitude must stay within the 16-bit range, because the rounded value is narrowed by a plain
// cast without clamping.
Samples sine(size_t count, double cycles_per_sample, double amplitude) {
    Samples s(count);
    for (size_t n = 0; n < count; ++n) {
        s[n] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * cycles_per_sample * n)));
    }
    return s;
}

// Ratio of the summed squares of the reference to those of the error, in decibels. The loop runs
// over the reference's length, so `decoded` must hold at least as many samples.
double snr_db(const Samples& reference, const Samples& decoded) {
    double signal = 0, noise = 0;
    for (size_t n = 0; n < reference.size(); ++n) {
        signal += double(reference[n]) * reference[n];
        const double d = double(reference[n]) - decoded[n];
        noise += d * d;
    }
    // An exact match would divide by zero, so it gets a fixed 200 dB. The silence case relies on
    // this: its floor is 200, and any error against an all-zero reference gives log10(0), minus
    // infinity.
    if (noise == 0) {
        return 200;
    }
    return 10 * std::log10(signal / noise);
}

// Speech from espeak-ng, brought to 32 kHz mono 16-bit by sox; empty when the tools are missing.
Samples speech() {
    // The process id in the directory name keeps test processes running side by side from
    // overwriting each other's files.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("rsp_speech_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "speech.wav").string(), raw = (dir / "speech.raw").string();
    const std::string command =
        "espeak-ng -w '" + wav + "' 'Seven audio voices mix in one frame.' >/dev/null 2>&1" + " && sox '" +
        wav + "' -r 32000 -c 1 -b 16 -e signed-integer -L -t raw '" + raw + "' >/dev/null 2>&1";
    Samples samples;
    // The && in the command makes one exit status cover both tools; if either fails, `samples`
    // stays empty.
    if (std::system(command.c_str()) == 0) {
        std::ifstream file(raw, std::ios::binary);
        uint8_t bytes[2];
        while (file.read(reinterpret_cast<char*>(bytes), 2)) {
            // Low byte first, matching the -L given to sox whatever the host's byte order.
            samples.push_back(static_cast<int16_t>(bytes[0] | (bytes[1] << 8)));
        }
    }
    // With an error code argument a failed cleanup is not thrown, so it cannot break the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return samples;
}

// Decodes a voice through the microcode: tasks of several ADPCM commands of 4 frames each, the
// voice's state carried in guest memory from command to command and task to task.
Samples decode_through_microcode(const EncodedVoice& voice, const ConstantSet& set) {
    GuestImage image;
    const uint32_t frames_address = 0x500000, book_address = 0x4F0000, state_address = 0x4E0000;
    image.write_bytes(frames_address, voice.frames);
    image.write_samples(book_address, flatten_book(voice.book));
    // A frame takes 9 bytes coded and 32 bytes (16 samples) decoded; the sizes and addresses below
    // follow from these two numbers.
    const size_t frame_count = voice.frames.size() / 9;
    Samples decoded;
    constexpr size_t frames_per_command = 4, commands_per_task = 3;
    for (size_t first = 0; first < frame_count; first += frames_per_command * commands_per_task) {
        CommandList list(set);
        // Each task loads the codebook again, so no task depends on data memory left by the one
        // before.
        list.load_codebook(32 * static_cast<uint32_t>(voice.book.size()), book_address);
        const size_t end = std::min(frame_count, first + frames_per_command * commands_per_task);
        for (size_t f = first; f < end; f += frames_per_command) {
            const uint32_t frames = static_cast<uint32_t>(std::min(frames_per_command, end - f));
            // Frames above the codebook of four predictor sets (0x3C0..0x43F).
            // Transfers start at 8-byte boundaries: the frames begin a few bytes into the buffer.
            const uint32_t frame_address = frames_address + 9 * static_cast<uint32_t>(f);
            // For example, frame 4 lies at 0x500024: the transfer starts at 0x500020 and the
            // decoder reads from 0x604.
            list.load_buffer(0x600, 48, frame_address & ~7u); // up to 7 + 36 bytes in 3 blocks
            // Only the voice's very first command passes 1; the later ones pass 0 with the same
            // state address, so they continue from the stored state, also across tasks.
            list.set_buffers(0x600 + (frame_address & 7), 0x700, 32 * frames)
                .adpcm(f == 0 ? 1 : 0, state_address);
            // Saving starts 32 bytes into the output buffer, leaving out the frame-sized block
            // ahead of the newly decoded samples. The guest address grows by 32 per frame, so the
            // commands' outputs join without gaps.
            list.save_buffer(0x720, 32 * frames, 0x600000 + 32 * static_cast<uint32_t>(f));
        }
        if (!run_audio_task(image, set, list)) {
            return {};
        }
    }
    return image.read_samples(0x600000, static_cast<uint32_t>(16 * frame_count));
}

class AdpcmRoundTrip : public ::testing::TestWithParam<ConstantSet> {};
INSTANTIATE_TEST_SUITE_P(ConstantSets, AdpcmRoundTrip, ::testing::ValuesIn(constant_sets()),
                         [](const auto& info) { return info.param.name; });

TEST_P(AdpcmRoundTrip, DecodesExactlyWhatTheEncoderModelledAndKeepsTheSignal) {
    const ConstantSet& set = GetParam();
    std::mt19937 rng(31);
    Samples noise(1024);
    for (auto& s : noise) {
        s = static_cast<int16_t>(std::uniform_int_distribution<int>(-8000, 8000)(rng));
    }
    Samples impulse(512, 0);
    impulse[100] = 30000;
    struct Signal {
        const char* name;
        Samples samples;
        double min_snr_db;
    };
    std::vector<Signal> signals = {{"sine", sine(2048, 440.0 / 32000, 20000), 50},
                                   {"noise", noise, 20},
                                   // One 4-bit residual reaches at most 7 << 11: the impulse's
                                   // first sample alone bounds the ratio near 5.6 dB.
                                   {"impulse", impulse, 5},
                                   {"silence", Samples(512, 0), 200}};
    Samples spoken = speech();
    if (!spoken.empty()) {
        // At most half a second of speech at 32 kHz.
        spoken.resize(std::min<size_t>(spoken.size(), 16000));
        signals.push_back({"speech", spoken, 30});
    } else {
        // A non-fatal failure: without the tools the test fails, yet the other signals are still
        // checked.
        ADD_FAILURE() << "espeak-ng and sox are needed for the speech sample (scripts/packages/rsp.txt)";
    }
    for (const auto& signal : signals) {
        const EncodedVoice voice = encode_adpcm(signal.samples, set);
        const Samples decoded = decode_through_microcode(voice, set);
        ASSERT_EQ(decoded, voice.decoded) << signal.name;
        Samples original = signal.samples;
        // Decoding yields whole frames of 16 samples, so a clip of another length is padded with
        // zeros to match before the two are compared.
        original.resize(decoded.size(), 0);
        const double snr = snr_db(original, decoded);
        EXPECT_GE(snr, signal.min_snr_db) << signal.name << " " << set.name;
        RecordProperty(std::string(signal.name) + "_snr_db", std::to_string(snr));
    }
}

TEST(ZeroOrderHold, PicksTheSampleAtTheIntegerPositionForAnyPitch) {
    Samples data(1024);
    for (size_t n = 0; n < data.size(); ++n) {
        // The largest value is 1023 × 31 = 31713, so nothing wraps and every sample differs; a
        // wrong position always shows.
        data[n] = static_cast<int16_t>(n * 31);
    }
    for (uint32_t pitch : {0x8000u, 0x4000u, 0x6000u, 0x1234u, 0xFFFFu, 0x8001u, 0x0001u}) {
        AudioHarness h(standard_constants());
        h.load_samples(0x400, Samples(data.begin(), data.begin() + 1024));
        h.list.set_buffers(0x400, 0xC00, 512).zero_order_hold(pitch, 0);
        ASSERT_TRUE(h.run());
        const Samples out = AudioHarness::dmem_samples(0xC00, 256);
        for (uint32_t k = 0; k < 256; ++k) {
            // The position is rounded down: at pitch 0x6000, output 3 sits at 2.25 and takes
            // sample 2. The furthest position read is 509, at pitch 0xFFFF.
            ASSERT_EQ(out[k], data[uint64_t{k} * pitch / 0x8000]) << std::hex << pitch << " " << k;
        }
    }
}

// Cycles per sample from the spacing of upward zero crossings, interpolated.
double measured_frequency(const Samples& s, size_t skip) {
    std::vector<double> crossings;
    for (size_t n = skip + 1; n < s.size(); ++n) {
        if (s[n - 1] < 0 && s[n] >= 0) {
            // With -100 at n - 1 and 300 at n, the crossing lies at n - 1 + 0.25. The divisor is
            // positive, as the samples differ in sign or the second is zero.
            crossings.push_back(double(n - 1) + double(-s[n - 1]) / double(s[n] - s[n - 1]));
        }
    }
    // One crossing gives no spacing; the 0 returned then fails the caller's ratio check.
    if (crossings.size() < 2) {
        return 0;
    }
    // Crossings at 10, 60 and 110 enclose two periods in 100 samples: 0.02 cycles per sample.
    return double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

TEST(FilteredResampler, ChangesTheFrequencyByThePitchRatio) {
    for (const auto& set : constant_sets()) {
        for (uint32_t pitch : {0x6000u, 0x8000u, 0xA000u, 0xC000u}) {
            const double ratio = pitch / 32768.0; // input samples per output sample
            const double f_in = 0.021;
            AudioHarness h(set);
            // 800 samples end at 0xA40, below the output at 0xA80, and cover the 768 that 512
            // outputs consume at the highest ratio, 1.5.
            h.load_samples(0x400, sine(800, f_in, 16000));
            const uint32_t state_address = h.stage_guest(Samples(16, 0));
            h.list.set_buffers(0x400, 0xA80, 0x400).resample(1, pitch, state_address); // 512 outputs
            ASSERT_TRUE(h.run());
            const Samples out = AudioHarness::dmem_samples(0xA80, 512);
            // The first 16 outputs are skipped to keep the filter's start from an all-zero state
            // out of the measurement.
            const double f_out = measured_frequency(out, 16);
            EXPECT_NEAR(f_out / f_in, ratio, 0.005 * ratio) << set.name << " " << std::hex << pitch;
        }
    }
}

TEST(EnvelopeMixer, GainsRampLinearlyAndContinueIntoTheNextCommand) {
    AudioHarness h(standard_constants());
    const Samples input(256, 0x4000);
    h.load_samples(0x400, input);
    // The right step is -0x200 modulo 2^16: 0xF000 goes to 0xEE00 after one group.
    const uint32_t left_start = 0x1000, left_step = 0x0300, right_start = 0xF000, right_step = 0xFE00; // down
    h.list.envelope_setup_1(0x20, 0x0100, left_step, right_step).envelope_setup_2(left_start, right_start);
    h.list.envelope_mixer(0x400, 128, 0, 0x600, 0x700, 0x800, 0x900);
    // No new setup comes before this command, so its gains must carry on from the first one's. Its
    // input begins 256 bytes further on, right after the 128 samples already mixed.
    h.list.envelope_mixer(0x500, 128, 0, 0xA00, 0xB00, 0xC00, 0xD00);
    ASSERT_TRUE(h.run());
    const Samples left = AudioHarness::dmem_samples(0x600, 128),
                  left_more = AudioHarness::dmem_samples(0xA00, 128);
    const Samples right = AudioHarness::dmem_samples(0x700, 128);
    for (int n = 0; n < 256; ++n) {
        const uint32_t group = n / 8; // the gain steps every 8 samples
        const uint32_t gain_left = (left_start + group * left_step) & 0xFFFF;
        const uint32_t gain_right = (right_start + group * right_step) & 0xFFFF;
        const int16_t l = n < 128 ? left[n] : left_more[n - 128];
        // Gains count as unsigned fractions of 2^16. Sample 128, the first of the second command,
        // is in group 16: gain 0x1000 + 16 × 0x300 = 0x4000, output 0x1000.
        EXPECT_EQ(l, static_cast<int16_t>((0x4000 * gain_left) >> 16)) << n;
        if (n < 128) {
            EXPECT_EQ(right[n], static_cast<int16_t>(((0x4000 * gain_right) >> 16) ^ 0)) << n;
        }
    }
}

} // namespace
