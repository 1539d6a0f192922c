// One synthetic audio frame of 24 voices per task (load, ADPCM decode, filtered resample, pole
// filter, envelope mixer, then interleave and save), run by the audio microcode and by the
// Debian package's RSP plugin in the same run. Counters: audio_x_realtime is the seconds of audio
// produced per second of running (its inverse is the share of real time the task costs).
#include "support/adpcm_encoder.hpp"
#include "support/audio_fixtures.hpp"
#include "support/peer_plugin.hpp"

#include <benchmark/benchmark.h>
#include <cmath>

namespace {

using namespace rsp;
using namespace rsp::testing;

constexpr int voices = 24;
constexpr uint32_t frame_samples = 176; // 5.5 ms at 32 kHz
constexpr double sample_rate = 32000;

// The plugin knows the commands by fixed numbers (the comparison test finds them); the same
// numbers in the data segment serve the microcode.
ConstantSet frame_constants() {
    ConstantSet set = standard_constants();
    set.index_of = {{AudioHandler::None, 0},           {AudioHandler::AdpcmDecode, 1},
                    {AudioHandler::Clear, 2},          {AudioHandler::AddMix, 4},
                    {AudioHandler::Resample, 5},       {AudioHandler::ZeroOrderHoldResample, 6},
                    {AudioHandler::SetBuffers, 8},     {AudioHandler::Move, 10},
                    {AudioHandler::LoadCodebook, 11},  {AudioHandler::Mix, 12},
                    {AudioHandler::Interleave, 13},    {AudioHandler::PoleFilter, 14},
                    {AudioHandler::SetLoop, 15},       {AudioHandler::EnvelopeSetup1, 18},
                    {AudioHandler::EnvelopeMixer, 19}, {AudioHandler::LoadBuffer, 20},
                    {AudioHandler::SaveBuffer, 21},    {AudioHandler::EnvelopeSetup2, 22}};
    return set;
}

struct AudioFrame {
    ConstantSet set = frame_constants();
    GuestImage image;
    CommandList list{set};
    OSTask* task = nullptr;

    AudioFrame() {
        const uint32_t book = 0x500000, filter = 0x500400, out = 0x600000;
        CommandList& l = list;
        l.clear(0x880, 0x580);
        for (int v = 0; v < voices; ++v) {
            std::vector<int16_t> tone(272);
            for (size_t n = 0; n < tone.size(); ++n) {
                tone[n] = static_cast<int16_t>(std::lround(9000 * std::sin(0.02 * (v + 1) * double(n))));
            }
            const EncodedVoice voice = encode_adpcm(tone, set);
            const uint32_t frames = 0x510000 + 0x200 * v, state = 0x520000 + 0x100 * v;
            image.write_bytes(frames, voice.frames);
            if (v == 0) {
                image.write_samples(book, flatten_book(voice.book));
                std::vector<int16_t> coefficients(16);
                for (int i = 0; i < 16; ++i) {
                    coefficients[i] = static_cast<int16_t>(300 * i - 2000);
                }
                image.write_samples(filter, coefficients);
            }
            const uint32_t pitch = 0x6000 + 0x400 * v; // 0.75 to 1.47 input samples per output
            l.load_codebook(32 * static_cast<uint32_t>(voice.book.size()), book);
            l.load_buffer(0x400, 160, frames).set_buffers(0x400, 0x4B0, 544).adpcm(0, state);
            l.set_buffers(0x4D0, 0x710, 2 * frame_samples).resample(0, pitch, state + 0x20);
            l.load_codebook(32, filter)
                .set_buffers(0x710, 0x710, 2 * frame_samples)
                .pole_filter(0, 0x3000, state + 0x40);
            l.envelope_setup_1(0x30, 0x10, 0x40, 0xFFC0)
                .envelope_setup_2(0x3000 + 0x100 * v, 0x5000 - 0x100 * v);
            l.envelope_mixer(0x710, frame_samples, v & 3, 0x880, 0x9E0, 0xB40, 0xCA0);
        }
        l.set_buffers(0, 0x400, 2 * frame_samples).interleave(0x880, 0x9E0);
        l.save_buffer(0x400, 4 * frame_samples, out);
        task = place_task(image, set, l);
    }
};

void set_counters(benchmark::State& state) {
    state.counters["audio_x_realtime"] =
        benchmark::Counter(frame_samples / sample_rate, benchmark::Counter::kIsIterationInvariantRate);
}

RspUcodeFunc* audio_microcode(const OSTask*) {
    return &aspMain;
}

void BM_AudioFrame_Microcode(benchmark::State& state) {
    AudioFrame frame;
    zorvek::set_rsp_callbacks(RspCallbacks{&audio_microcode});
    for (auto _ : state) {
        if (!rsp_run_task(frame.image.rdram(), frame.task)) {
            state.SkipWithError("the task failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_AudioFrame_Microcode)->Unit(benchmark::kMicrosecond);

void BM_AudioFrame_PeerPlugin(benchmark::State& state) {
    PeerPlugin* peer = PeerPlugin::instance();
    if (peer == nullptr) {
        state.SkipWithError(PeerPlugin::unavailable_reason().c_str());
        return;
    }
    AudioFrame frame;
    for (auto _ : state) {
        peer->run_task(frame.image.rdram(), *frame.task);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_AudioFrame_PeerPlugin)->Unit(benchmark::kMicrosecond);

} // namespace
