// The microcode on the SSE4.1 vector unit against the same microcode on the scalar reference
// unit, over random command lists: every handler with random fields, random data memory and
// random guest data, for both constant sets and for random constant vectors and tap tables (the
// SSE4.1 build's hot loops must hold for any data the segment brings). The SSE4.1 prediction of
// the ADPCM and pole-filter loops is also held against its formula.
#include "prediction_simd.hpp"
#include "support/audio_fixtures.hpp"
#include "vector_unit_reference.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>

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

// The registers that outlive a command, as a task leaves them: v1 (the envelope gains), v31
// (the constant vector the add-mix reads) and the carries.
struct CarriedRegisters {
    int16_t v1[vector_lanes], v31[vector_lanes];
    uint16_t carry[vector_lanes];
    bool operator==(const CarriedRegisters&) const = default;
};
CarriedRegisters carried_after_task;

template <class Unit>
RspExitReason recording_microcode(uint8_t* rdram, uint32_t) {
    AudioMicrocode<Unit> microcode(rdram);
    const RspExitReason reason = microcode.run();
    const VectorState& state = microcode.vector_unit();
    std::copy(std::begin(state.v[1]), std::end(state.v[1]), carried_after_task.v1);
    std::copy(std::begin(state.v[31]), std::end(state.v[31]), carried_after_task.v31);
    std::copy(std::begin(state.vco_carry), std::end(state.vco_carry), carried_after_task.carry);
    return reason;
}

// Runs random tasks through both microcodes from the same guest window and data memory and
// compares how they end, what they print, the window, data memory and the carried registers.
void expect_same_tasks(const ConstantSet& set, std::mt19937& rng, int tasks) {
    GuestImage simd_image, reference_image;
    std::vector<uint8_t> start_dmem(dmem_size);
    for (int task = 0; task < tasks; ++task) {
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
        CarriedRegisters carried[2];
        GuestImage* images[2] = {&simd_image, &reference_image};
        RspUcodeFunc* microcodes[2] = {&recording_microcode<SimdVectorUnit>,
                                       &recording_microcode<ReferenceVectorUnit>};
        for (int run = 0; run < 2; ++run) {
            images[run]->write_bytes(window_start, window);
            for (uint32_t a = 0; a < dmem_size; ++a) {
                dmem_write_u8(a, start_dmem[a]);
            }
            ::testing::internal::CaptureStderr();
            finished[run] = run_audio_task(*images[run], set, list, microcodes[run]);
            messages[run] = ::testing::internal::GetCapturedStderr();
            carried[run] = carried_after_task;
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
        ASSERT_TRUE(carried[0] == carried[1]) << set.name << " task " << task;
    }
}

TEST(AudioDifferential, SimdMicrocodeMatchesTheReferenceOnRandomTasks) {
    std::mt19937 rng(2024);
    for (const auto& set : constant_sets()) {
        expect_same_tasks(set, rng, 40);
    }
    // The served microcode itself, once per set.
    for (const auto& set : constant_sets()) {
        GuestImage images[2];
        std::vector<uint8_t> dmem_after[2];
        const CommandList list = random_list(set, rng, true);
        RspUcodeFunc* microcodes[2] = {&aspMain, &reference_asp_main};
        for (int run = 0; run < 2; ++run) {
            reset_dmem();
            ::testing::internal::CaptureStderr();
            run_audio_task(images[run], set, list, microcodes[run]);
            ::testing::internal::GetCapturedStderr();
            for (uint32_t a = 0; a < dmem_size; ++a) {
                dmem_after[run].push_back(dmem_read_u8(a));
            }
        }
        EXPECT_TRUE(dmem_after[0] == dmem_after[1]) << set.name;
    }
}

// Any 16-bit value, with a bias towards the ones where products saturate or change sign.
int16_t random_constant(std::mt19937& rng) {
    static const int16_t edges[] = {0, 1, -1, 2, 0x7FFF, -32768, 0x4000, -0x4000, 0x0100, 0x0040};
    if (rng() % 3 == 0) {
        return edges[rng() % std::size(edges)];
    }
    return static_cast<int16_t>(rng());
}

TEST(AudioDifferential, SimdMicrocodeMatchesTheReferenceWithRandomConstants) {
    std::mt19937 rng(77);
    for (int round = 0; round < 12; ++round) {
        ConstantSet set = round % 2 ? standard_constants() : alternative_constants();
        set.name = "random " + std::to_string(round);
        for (auto& k : set.k) {
            k = random_constant(rng);
        }
        for (int i = 0; i < 4; ++i) {
            set.adpcm_masks[i] = static_cast<uint16_t>(random_constant(rng));
            set.adpcm_multipliers[i] = random_constant(rng);
        }
        // A third of the rounds keep the usual resampler lane constants, a third of them with
        // output masks of random 0s and 1s (several products per output, whose sum wraps), and
        // the rest take every lane at random.
        for (size_t q = 0; q < set.resampler.size() && round % 3 != 0; ++q) {
            const bool mask = q >= 3 && q < 7;
            if (round % 3 == 1 && !mask) {
                continue;
            }
            for (auto& lane : set.resampler[q]) {
                lane = round % 3 == 1 ? static_cast<int16_t>(rng() & 1) : random_constant(rng);
            }
        }
        for (auto& sign : set.envelope_signs) {
            sign = static_cast<uint16_t>(random_constant(rng));
        }
        for (auto& entry : set.taps) {
            for (auto& tap : entry) {
                tap = random_constant(rng);
            }
        }
        expect_same_tasks(set, rng, 16);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// The prediction against its formula: column j of the weights holds the taps below the
// diagonal and `diagonal` on it, S is summed modulo 2^32, and the result is
// clamp16(floor(S × scale / 2^16)).
TEST(AudioDifferential, SimdPredictionMatchesItsFormula) {
    std::mt19937 rng(31);
    const auto vector_of = [](const int16_t(&lanes)[8]) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    };
    for (int round = 0; round < 20000; ++round) {
        int16_t first[8], second[8], taps[8], previous[8], inputs[8];
        for (int i = 0; i < 8; ++i) {
            first[i] = random_constant(rng);
            second[i] = random_constant(rng);
            taps[i] = random_constant(rng);
            previous[i] = random_constant(rng);
            inputs[i] = random_constant(rng);
        }
        const int16_t diagonal = random_constant(rng), scale = random_constant(rng);
        const bool middle = round % 2 != 0; // P1, P2 from elements 2 and 3, else 6 and 7
        alignas(16) int16_t result[8];
        _mm_store_si128(
            reinterpret_cast<__m128i*>(result),
            simd::predict(
                simd::pair_prediction(vector_of(first), vector_of(second), vector_of(taps), diagonal),
                middle ? simd::middle_pair(vector_of(previous)) : simd::last_pair(vector_of(previous)),
                vector_of(inputs), _mm_set1_epi32(scale)));
        const int p1 = previous[middle ? 2 : 6], p2 = previous[middle ? 3 : 7];
        for (int i = 0; i < 8; ++i) {
            uint32_t sum = static_cast<uint32_t>(first[i] * p1) + static_cast<uint32_t>(second[i] * p2);
            for (int j = 0; j < 8; ++j) {
                const int weight = i > j ? taps[i - 1 - j] : i == j ? diagonal : 0;
                sum += static_cast<uint32_t>(weight * inputs[j]);
            }
            const int64_t scaled = (int64_t{static_cast<int32_t>(sum)} * scale) >> 16;
            ASSERT_EQ(result[i], std::clamp<int64_t>(scaled, -32768, 32767))
                << "round " << round << " lane " << i;
        }
    }
}

} // namespace
