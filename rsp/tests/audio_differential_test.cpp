// The microcode on the SSE4.1 vector unit against the same microcode on the scalar reference
// unit, over random command lists: every handler with random fields, random data memory and
// random guest data, for both constant sets.
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>
#include <random>

namespace {

using namespace rsp;
using namespace rsp::testing;

constexpr uint32_t window_start = 0x300000;
constexpr uint32_t window_size = 0x90000;

bool uses_guest_address(AudioHandler handler) {
    switch (handler) {
    case AudioHandler::LoadBuffer:
    case AudioHandler::SaveBuffer:
    case AudioHandler::LoadCodebook:
    case AudioHandler::SetLoop:
    case AudioHandler::AdpcmDecode:
    case AudioHandler::Pcm8Expand:
    case AudioHandler::Resample:
    case AudioHandler::PoleFilter:
        return true;
    default:
        return false;
    }
}

// Tame lists keep data-memory addresses above the segment's tables so that long lists run to
// their end; wild ones take any field.
CommandList random_list(const ConstantSet& set, std::mt19937& rng, bool tame) {
    std::vector<AudioHandler> handlers;
    for (const auto& entry : set.index_of) {
        handlers.push_back(entry.first);
    }
    CommandList list(set);
    const int commands = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int c = 0; c < commands; ++c) {
        const AudioHandler handler = handlers[rng() % handlers.size()];
        uint32_t w0 = rng() & 0xFFFFFF;
        uint32_t w1 = rng();
        const auto dmem_field = [&] { return 0x400 + rng() % 0xB00; };
        if (tame) { // addresses away from the tables the segment brought, modest counts
            w0 = (w0 & 0xFF0000) | dmem_field();
            w1 = (dmem_field() << 16) | dmem_field();
            if (handler == AudioHandler::EnvelopeMixer) {
                w0 = (w0 & 0xFFFF) | ((0x40 + rng() % 0xB0) << 16);
                w1 = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    w1 |= (0x40 + rng() % 0xB0) << shift;
                }
            }
        }
        if (uses_guest_address(handler)) {
            w1 = (w1 & 0xFF000000) | (window_start + (rng() % (window_size - 0x11000)));
        }
        list.command(handler, w0, w1);
    }
    return list;
}

TEST(AudioDifferential, SimdMicrocodeMatchesTheReferenceOnRandomTasks) {
    std::mt19937 rng(2024);
    GuestImage simd_image, reference_image;
    std::vector<uint8_t> start_dmem(dmem_size);
    for (const auto& set : constant_sets()) {
        for (int task = 0; task < 40; ++task) {
            const CommandList list = random_list(set, rng, task % 4 != 0);
            std::vector<uint8_t> window(window_size);
            for (auto& b : window) {
                b = static_cast<uint8_t>(rng());
            }
            for (auto& b : start_dmem) {
                b = static_cast<uint8_t>(rng());
            }
            std::vector<uint8_t> outputs[2];
            bool finished[2];
            std::string messages[2];
            GuestImage* images[2] = {&simd_image, &reference_image};
            RspUcodeFunc* microcodes[2] = {&aspMain, &reference_asp_main};
            for (int run = 0; run < 2; ++run) {
                images[run]->write_bytes(window_start, window);
                for (uint32_t a = 0; a < dmem_size; ++a) {
                    dmem_write_u8(a, start_dmem[a]);
                }
                ::testing::internal::CaptureStderr();
                finished[run] = run_audio_task(*images[run], set, list, microcodes[run]);
                messages[run] = ::testing::internal::GetCapturedStderr();
                outputs[run] = images[run]->read_bytes(window_start, window_size);
                for (uint32_t a = 0; a < dmem_size; ++a) {
                    outputs[run].push_back(dmem_read_u8(a));
                }
            }
            ASSERT_EQ(finished[0], finished[1]) << set.name << " task " << task;
            ASSERT_EQ(messages[0], messages[1]) << set.name << " task " << task << "\n"
                                                << messages[0] << "\n"
                                                << messages[1];
            ASSERT_TRUE(outputs[0] == outputs[1]) << set.name << " task " << task;
        }
    }
}

} // namespace
