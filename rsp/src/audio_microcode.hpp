// The audio microcode: a loop over the task's 8-byte commands, each dispatched through the
// handler table in the task's data segment to one of the microcode's entry points.
//
// Everything the game can vary comes from data memory as the data segment loaded it: the handler
// table (which index means which handler), the constant vector K at 0x000, the ADPCM masks and
// multipliers, the resampler's lane constants and tap table, the envelope sign words. Handlers
// do their arithmetic through a vector unit (the SSE4.1 one in the program, the scalar reference
// in tests) so that rounding and saturation are those of the hardware. Vector registers live for
// the whole task, and some carry values from one command to the next: v1 holds the envelope gains
// (and whatever the handlers that use v1 as scratch leave there), v31 the constant vector K after
// the mix, ADPCM and pole-filter commands; the add-mix command reads v31 as it finds it.
//
// With the SSE4.1 unit the hot loops (ADPCM frames, resampler groups, pole-filter blocks,
// envelope-mixer iterations) keep their vectors, accumulators and flags in host registers and
// compose the unit's operations as values; they leave v1, v31 and the flags exactly as the
// operation-by-operation loops do (those are all a later command can read) and the other
// registers as they please (every command writes them before it reads them). The reference
// build runs every loop operation by operation, and the tests hold the two against each other.
#pragma once

#include "dmem.hpp"
#include "prediction_simd.hpp"
#include "vector_state.hpp"
#include "vector_unit_simd.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace rsp {

// Data-memory layout shared by the handlers.
namespace audio_layout {
inline constexpr uint32_t constants = 0x000;
inline constexpr uint32_t handler_table = 0x010;
inline constexpr uint32_t adpcm_masks = 0x050;
inline constexpr uint32_t adpcm_multipliers = 0x058;
inline constexpr uint32_t resampler_constants = 0x060;
inline constexpr uint32_t envelope_signs = 0x0E0;
inline constexpr uint32_t buffer_in = 0x320;
inline constexpr uint32_t buffer_out = 0x322;
inline constexpr uint32_t buffer_count = 0x324;
inline constexpr uint32_t loop_state = 0x330;
inline constexpr uint32_t command_buffer = 0x340;
inline constexpr uint32_t command_chunk = 128;
inline constexpr uint32_t codebook = 0x3C0;
inline constexpr uint32_t codebook_second_row = 0x3D0;
inline constexpr uint32_t voice_state = 0xF90;
inline constexpr uint32_t resampler_fraction = 0xF98;
inline constexpr uint32_t resampler_input_addresses = 0xFB0;
inline constexpr uint32_t resampler_tap_addresses = 0xFC0;
inline constexpr uint32_t resampler_state_address = 0xFD0;
inline constexpr uint32_t task_data_ptr = 0xFF0;
inline constexpr uint32_t task_data_size = 0xFF4;
} // namespace audio_layout

// Instruction-memory addresses the dispatch knows.
inline constexpr uint32_t imem_command_loop = 0x1104;
inline constexpr uint32_t imem_past_end = 0x1F64;

enum class AudioHandler : uint8_t {
    None, // the command loop itself: the index is a no-op
    Clear,
    SetBuffers,
    Interleave,
    Move,
    SetLoop,
    AdpcmDecode,
    Resample,
    CopyBlocks,
    Duplicate,
    TakeEveryOther,
    EnvelopeMixer,
    EnvelopeSetup1,
    EnvelopeSetup2,
    LoadBuffer,
    SaveBuffer,
    LoadCodebook,
    Mix,
    Pcm8Expand,
    Gain44,
    TableMultiply,
    PoleFilter,
    AddMix,
    ZeroOrderHoldResample,
};

struct AudioHandlerEntry {
    uint16_t imem_address;
    AudioHandler handler;
    const char* name;
};

// The microcode's handler entry points, written once; dispatch, names and the tests' generators
// come from here.
inline constexpr AudioHandlerEntry audio_handler_entries[] = {
    {0x1104, AudioHandler::None, "none"},
    {0x11C8, AudioHandler::Clear, "clear"},
    {0x11F8, AudioHandler::SetBuffers, "set buffers"},
    {0x120C, AudioHandler::Interleave, "interleave"},
    {0x1284, AudioHandler::Move, "move"},
    {0x12BC, AudioHandler::SetLoop, "set loop"},
    {0x12CC, AudioHandler::AdpcmDecode, "ADPCM decode"},
    {0x1554, AudioHandler::Resample, "resample"},
    {0x1804, AudioHandler::CopyBlocks, "copy blocks"},
    {0x184C, AudioHandler::Duplicate, "duplicate"},
    {0x18B0, AudioHandler::TakeEveryOther, "take every other sample"},
    {0x1904, AudioHandler::EnvelopeMixer, "envelope mixer"},
    {0x1A70, AudioHandler::EnvelopeSetup1, "envelope set-up 1"},
    {0x1A98, AudioHandler::EnvelopeSetup2, "envelope set-up 2"},
    {0x1AD4, AudioHandler::LoadBuffer, "load buffer"},
    {0x1AF8, AudioHandler::SaveBuffer, "save buffer"},
    {0x1B10, AudioHandler::LoadCodebook, "load codebook"},
    {0x1B2C, AudioHandler::Mix, "mix"},
    {0x1B98, AudioHandler::Pcm8Expand, "8-bit PCM expand"},
    {0x1C48, AudioHandler::Gain44, "4.4 gain"},
    {0x1C9C, AudioHandler::TableMultiply, "table multiply"},
    {0x1D1C, AudioHandler::PoleFilter, "pole filter"},
    {0x1E78, AudioHandler::AddMix, "add-mix"},
    {0x1EE8, AudioHandler::ZeroOrderHoldResample, "zero-order-hold resample"},
};

namespace audio_detail {

inline constexpr uint8_t no_handler = 0xFF;

// Instruction-memory address (0x1000..0x1FFF, word-aligned) to index into audio_handler_entries.
constexpr std::array<uint8_t, 0x400> make_handler_lookup() {
    std::array<uint8_t, 0x400> lookup{};
    for (auto& slot : lookup) {
        slot = no_handler;
    }
    for (size_t i = 0; i < std::size(audio_handler_entries); ++i) {
        const uint32_t slot = (audio_handler_entries[i].imem_address & 0xFFF) >> 2;
        if (lookup[slot] != no_handler) {
            throw "two handlers at one entry point";
        }
        lookup[slot] = static_cast<uint8_t>(i);
    }
    return lookup;
}
inline constexpr std::array<uint8_t, 0x400> handler_lookup = make_handler_lookup();

constexpr const AudioHandlerEntry* find_handler(uint32_t imem_address) {
    if ((imem_address & 3) != 0) {
        return nullptr;
    }
    const uint8_t index = handler_lookup[(imem_address & 0xFFF) >> 2];
    return index == no_handler ? nullptr : &audio_handler_entries[index];
}

// Blocks of `block` bytes a count covers, with at least one.
constexpr uint32_t blocks_at_least_one(uint32_t count, uint32_t block) {
    return std::max<uint32_t>(1, (count + block - 1) / block);
}

} // namespace audio_detail

template <class VectorUnit>
class AudioMicrocode {
public:
    explicit AudioMicrocode(uint8_t* rdram) : rdram_(rdram) {}

    RspExitReason run() {
        using namespace audio_layout;
        uint32_t list_pointer = read_u32(task_data_ptr);
        int32_t list_remaining = static_cast<int32_t>(read_u32(task_data_size));
        int32_t chunk_remaining = 0;
        uint32_t cursor = command_buffer;
        for (;;) {
            // A list whose size is not a multiple of 8 ends at its last whole command.
            if (chunk_remaining < 8) {
                if (list_remaining < 8) {
                    return RspExitReason::Finished;
                }
                const int32_t chunk = std::min<int32_t>(list_remaining, command_chunk);
                dma_to_dmem(rdram_, command_buffer, list_pointer, static_cast<uint32_t>(chunk));
                chunk_remaining = chunk;
                cursor = command_buffer;
            }
            const uint32_t w0 = read_u32(cursor);
            const uint32_t w1 = read_u32(cursor + 4);
            list_pointer += 8;
            list_remaining -= 8;
            cursor += 8;
            chunk_remaining -= 8;

            const uint32_t index = (w0 >> 24) & 0x7F;
            const uint32_t target = 0x1000 | (read_u16(handler_table + 2 * index) & 0xFFF);
            const AudioHandlerEntry* entry = audio_detail::find_handler(target);
            if (entry == nullptr) {
                if (target == imem_past_end) {
                    return RspExitReason::RanPastEnd;
                }
                report_unhandled_jump(target, __FILE__, __LINE__);
                return RspExitReason::UnhandledJumpTarget;
            }
            run_handler(entry->handler, w0, w1);
        }
    }

    // For tests: the state a task leaves behind.
    const VectorUnit& vector_unit() const { return vu_; }
    const std::array<uint32_t, 32>& scalar_registers() const { return r_; }

private:
    void run_handler(AudioHandler handler, uint32_t w0, uint32_t w1) {
        switch (handler) {
        case AudioHandler::None:
            return;
        case AudioHandler::Clear:
            return clear(w0, w1);
        case AudioHandler::SetBuffers:
            write_u16(audio_layout::buffer_in, static_cast<uint16_t>(w0));
            write_u32(audio_layout::buffer_out, w1);
            return;
        case AudioHandler::Interleave:
            return interleave(w1);
        case AudioHandler::Move:
            return move(w0, w1);
        case AudioHandler::SetLoop:
            write_u32(audio_layout::loop_state, w1 & 0xFFFFFF);
            return;
        case AudioHandler::AdpcmDecode:
            return adpcm_decode(w0, w1);
        case AudioHandler::Resample:
            return resample(w0, w1);
        case AudioHandler::CopyBlocks:
            return copy_blocks(w0, w1);
        case AudioHandler::Duplicate:
            return duplicate(w0, w1);
        case AudioHandler::TakeEveryOther:
            return take_every_other(w0, w1);
        case AudioHandler::EnvelopeMixer:
            return envelope_mixer(w0, w1);
        case AudioHandler::EnvelopeSetup1:
            return envelope_setup_1(w0, w1);
        case AudioHandler::EnvelopeSetup2:
            return envelope_setup_2(w1);
        case AudioHandler::LoadBuffer:
            return dma_to_dmem(rdram_, w0 & 0xFFFF, w1 & 0xFFFFFF, transfer_length(w0));
        case AudioHandler::SaveBuffer:
            return dma_to_guest(rdram_, w1 & 0xFFFFFF, w0 & 0xFFFF, transfer_length(w0));
        case AudioHandler::LoadCodebook:
            return dma_to_dmem(rdram_, audio_layout::codebook, w1 & 0xFFFFFF, w0 & 0xFFFF);
        case AudioHandler::Mix:
            return mix(w0, w1);
        case AudioHandler::Pcm8Expand:
            return decode_with_state(
                w0, w1, [this](uint32_t in, uint32_t out, uint32_t blocks) { pcm8_blocks(in, out, blocks); });
        case AudioHandler::Gain44:
            return gain_44(w0, w1);
        case AudioHandler::TableMultiply:
            return table_multiply(w0, w1);
        case AudioHandler::PoleFilter:
            return pole_filter(w0, w1);
        case AudioHandler::AddMix:
            return add_mix(w0, w1);
        case AudioHandler::ZeroOrderHoldResample:
            return zero_order_hold(w0, w1);
        }
    }

    // Bits 16..23 of w0 times 16.
    static uint32_t transfer_length(uint32_t w0) { return (w0 >> 12) & 0xFF0; }

    void report_unhandled_jump(uint32_t target, const char* file, int line) const {
        std::fprintf(stderr, "Unhandled jump target 0x%04X in microcode aspMain, coming from [%s:%d]\n",
                     target, file, line);
        std::fprintf(stderr, "Register dump: ");
        for (int row = 0; row < 4; ++row) {
            if (row > 0) {
                std::fprintf(stderr, "               ");
            }
            for (int column = 0; column < 8; ++column) {
                const int n = row * 8 + column;
                std::fprintf(stderr, n < 10 ? "r%d  = %08X%s" : "r%d = %08X%s", n, r_[n],
                             column < 7 ? " " : "\n");
            }
        }
    }

    uint32_t buffer_in() const { return read_u16(audio_layout::buffer_in); }
    uint32_t buffer_out() const { return read_u16(audio_layout::buffer_out); }
    uint32_t buffer_count() const { return read_u16(audio_layout::buffer_count); }

    void load_constants() { vu_.load_quad(k_register, audio_layout::constants); }

    void clear(uint32_t w0, uint32_t w1) {
        const uint32_t n = w1 & 0xFFFF;
        clear_bytes(w0 & 0xFFFF, (n + 15) / 16 * 16);
    }

    void move(uint32_t w0, uint32_t w1) {
        const uint32_t n = w1 & 0xFFFF;
        const uint32_t source = w0 & 0xFFFF;
        const uint32_t destination = w1 >> 16;
        for (uint32_t offset = 0; offset < n; offset += 16) {
            vu_.load_double(1, 0, source + offset);
            vu_.load_double(2, 0, source + offset + 8);
            vu_.store_double(1, 0, destination + offset);
            vu_.store_double(2, 0, destination + offset + 8);
        }
    }

    void interleave(uint32_t w1) {
        const uint32_t left = w1 >> 16;
        const uint32_t right = w1 & 0xFFFF;
        const uint32_t out = buffer_out();
        const uint32_t n = buffer_count();
        for (uint32_t block = 0; block * 16 < n; ++block) {
            vu_.load_quad(1, left + 16 * block);
            vu_.load_quad(2, right + 16 * block);
            vu_.interleave_low(3, 1, 2);
            vu_.interleave_high(4, 1, 2);
            vu_.store_quad(3, out + 32 * block);
            vu_.store_quad(4, out + 32 * block + 16);
        }
    }

    void mix(uint32_t w0, uint32_t w1) {
        const uint32_t n = transfer_length(w0);
        const uint32_t in = w1 >> 16;
        const uint32_t out = w1 & 0xFFFF;
        load_constants();
        vu_.mtc2(30, 0, w0 & 0xFFFF);
        const uint32_t blocks = audio_detail::blocks_at_least_one(n, 32);
        for (uint32_t offset = 0; offset < blocks * 32; offset += 16) {
            vu_.load_quad(2, out + offset);
            vu_.load_quad(3, in + offset);
            vu_.vmulf(4, 2, k_register, 8 + 6);
            vu_.vmacf(4, 3, 30, 8 + 0);
            vu_.store_quad(4, out + offset);
        }
    }

    void add_mix(uint32_t w0, uint32_t w1) {
        const uint32_t n = transfer_length(w0);
        const uint32_t in = w1 >> 16;
        const uint32_t out = w1 & 0xFFFF;
        vu_.vaddc(k_register, k_register, k_register, 0);
        const uint32_t blocks = audio_detail::blocks_at_least_one(n, 64);
        for (uint32_t offset = 0; offset < blocks * 64; offset += 16) {
            vu_.load_quad(2, out + offset);
            vu_.load_quad(3, in + offset);
            vu_.vadd(2, 2, 3, 0);
            vu_.store_quad(2, out + offset);
        }
    }

    void gain_44(uint32_t w0, uint32_t w1) {
        const uint32_t gain = (w0 >> 16) & 0xFF;
        const uint32_t n = w0 & 0xFFFF;
        const uint32_t buffer = w1 >> 16;
        vu_.mtc2(30, 0, gain >> 4);
        vu_.mtc2(30, 1, (gain & 0xF) << 12);
        const uint32_t blocks = audio_detail::blocks_at_least_one(n, 32);
        for (uint32_t offset = 0; offset < blocks * 32; offset += 32) {
            vu_.load_quad(1, buffer + offset);
            vu_.load_quad(2, buffer + offset + 16);
            for (int half = 0; half < 2; ++half) {
                vu_.vmudm(3 + half, 1 + half, 30, 8 + 1);
                vu_.vmadh(3 + half, 1 + half, 30, 8 + 0);
            }
            vu_.store_quad(3, buffer + offset);
            vu_.store_quad(4, buffer + offset + 16);
        }
    }

    void table_multiply(uint32_t w0, uint32_t w1) {
        const uint32_t buffer = w1 >> 16;
        const uint32_t n = w0 & 0xFFFF;
        const uint32_t table = (w1 & 0xFFFF) + ((w0 >> 16) & 0xFF);
        for (int q = 0; q < 4; ++q) {
            vu_.load_quad(20 + q, table + 16 * q);
        }
        const uint32_t blocks = audio_detail::blocks_at_least_one(n, 64);
        for (uint32_t offset = 0; offset < blocks * 64; offset += 16) {
            const int factors = 20 + static_cast<int>((offset / 16) % 4);
            vu_.load_quad(2, buffer + offset);
            vu_.vmudh(2, 2, factors, 0);
            vu_.store_quad(2, buffer + offset);
        }
    }

    void take_every_other(uint32_t w0, uint32_t w1) {
        const uint32_t n = w0 & 0xFFFF;
        const uint32_t source = w1 >> 16;
        const uint32_t destination = w1 & 0xFFFF;
        const uint32_t blocks = audio_detail::blocks_at_least_one(n, 8);
        for (uint32_t block = 0; block < blocks; ++block) {
            vu_.load_quad(2, source + 32 * block);
            vu_.load_quad(3, source + 32 * block + 16);
            vu_.even_elements(4, 2, 3);
            vu_.store_quad(4, destination + 16 * block);
        }
    }

    void copy_blocks(uint32_t w0, uint32_t w1) {
        const uint32_t repeats = std::max<uint32_t>(1, (w0 >> 16) & 0xFF);
        uint32_t source = w0 & 0xFFFF;
        uint32_t destination = w1 >> 16;
        const uint32_t pieces = audio_detail::blocks_at_least_one(w1 & 0xFFFF, 32);
        for (uint32_t piece = 0; piece < repeats * pieces; ++piece) {
            vu_.load_quad(2, source);
            vu_.load_quad(3, source + 16);
            vu_.store_quad(2, destination);
            vu_.store_quad(3, destination + 16);
            source += 32;
            destination += 32;
        }
    }

    void duplicate(uint32_t w0, uint32_t w1) {
        const uint32_t repeats = std::max<uint32_t>(1, (w0 >> 16) & 0xFF);
        const uint32_t source = w0 & 0xFFFF;
        const uint32_t destination = w1 >> 16;
        for (int q = 0; q < 8; ++q) {
            vu_.load_quad(2 + q, source + 16 * q);
        }
        for (uint32_t copy = 0; copy < repeats; ++copy) {
            for (int q = 0; q < 8; ++q) {
                vu_.store_quad(2 + q, destination + 128 * copy + 16 * q);
            }
        }
    }

    void envelope_setup_1(uint32_t w0, uint32_t w1) {
        const uint32_t wet = ((w0 >> 16) & 0xFF) << 8;
        vu_.clear_vector(1);
        vu_.mtc2(1, 4, wet);
        vu_.mtc2(1, 5, wet + (w0 & 0xFFFF));
        envelope_steps_ = {w0 & 0xFFFF, w1 >> 16, w1 & 0xFFFF};
    }

    void envelope_setup_2(uint32_t w1) {
        vu_.mtc2(1, 0, w1 >> 16);
        vu_.mtc2(1, 1, (w1 >> 16) + envelope_steps_[1]);
        vu_.mtc2(1, 2, w1 & 0xFFFF);
        vu_.mtc2(1, 3, (w1 & 0xFFFF) + envelope_steps_[2]);
    }

    void envelope_mixer(uint32_t w0, uint32_t w1) {
        const uint32_t in = (w0 >> 12) & 0xFF0;
        const uint32_t n = (w0 >> 8) & 0xFF;
        const bool swap_wet = (w0 & 4) != 0;
        const uint32_t dry_left = (w1 >> 20) & 0xFF0;
        const uint32_t dry_right = (w1 >> 12) & 0xFF0;
        const uint32_t wet_left = (w1 >> 4) & 0xFF0;
        const uint32_t wet_right = (w1 & 0xFF) << 4;
        const uint32_t steps[vector_lanes] = {envelope_steps_[1],
                                              envelope_steps_[1],
                                              envelope_steps_[2],
                                              envelope_steps_[2],
                                              envelope_steps_[0],
                                              envelope_steps_[0],
                                              0,
                                              0};
        for (int i = 0; i < vector_lanes; ++i) {
            vu_.mtc2(4, i, 2 * steps[i]);
        }
        vu_.mtc2(5, 0, read_u16(audio_layout::envelope_signs + (w0 & 2)));
        vu_.mtc2(5, 1, read_u16(audio_layout::envelope_signs + 2 * (w0 & 1)));
        vu_.clear_vector(0);

        // Lane broadcasts of v1 (gains) and v5 (sign words).
        constexpr int dry_left_a = 8 + 0, dry_left_b = 8 + 1, dry_right_a = 8 + 2, dry_right_b = 8 + 3;
        constexpr int wet_a = 8 + 4, wet_b = 8 + 5, sign_left = 8 + 0, sign_right = 8 + 1;
        const uint32_t iterations = audio_detail::blocks_at_least_one(n, 16);
        // The loop on host registers starts from clear carries, as every command leaves them (the
        // add-mix's VADD clears what its VADDC set); were one left, the first addition would
        // have to add it, as the loop below does.
        if constexpr (register_loops) {
            if (vu_.no_carry()) {
                const EnvelopeOutputs outputs{dry_left, dry_right, wet_left, wet_right, swap_wet};
                return envelope_iterations_in_registers(in, outputs, iterations);
            }
        }
        for (uint32_t k = 0; k < iterations; ++k) {
            const uint32_t offset = 32 * k;
            vu_.load_quad(6, in + offset);
            vu_.load_quad(7, in + offset + 16);
            vu_.vmudm(8, 6, 1, dry_left_a);
            vu_.vmudm(9, 6, 1, dry_right_a);
            vu_.vmudm(10, 7, 1, dry_left_b);
            vu_.vmudm(11, 7, 1, dry_right_b);
            vu_.vxor(8, 8, 5, sign_left);
            vu_.vxor(10, 10, 5, sign_left);
            vu_.vxor(9, 9, 5, sign_right);
            vu_.vxor(11, 11, 5, sign_right);
            accumulate_into(dry_left + offset, 8);
            accumulate_into(dry_left + offset + 16, 10);
            accumulate_into(dry_right + offset, 9);
            accumulate_into(dry_right + offset + 16, 11);
            vu_.vmudm(13, 8, 1, wet_a);
            vu_.vmudm(14, 9, 1, wet_a);
            vu_.vmudm(15, 10, 1, wet_b);
            vu_.vmudm(16, 11, 1, wet_b);
            accumulate_into(wet_left + offset, swap_wet ? 14 : 13);
            accumulate_into(wet_left + offset + 16, swap_wet ? 16 : 15);
            accumulate_into(wet_right + offset, swap_wet ? 13 : 14);
            accumulate_into(wet_right + offset + 16, swap_wet ? 15 : 16);
            vu_.vaddc(1, 1, 4, 0);
            vu_.vadd(0, 0, 0, 0);
        }
    }

    struct EnvelopeOutputs {
        uint32_t dry_left, dry_right, wet_left, wet_right;
        bool swap_wet;
    };
    // The mixer's iterations with every vector in a host register; v1 (the gains) and v0 are
    // left as the loop leaves them, and the carries clear, as after its last VADD.
    void envelope_iterations_in_registers(uint32_t in, const EnvelopeOutputs& to, uint32_t iterations) {
        using namespace simd;
        __m128i gains = vu_.reg(1), carries = vu_.reg(0);
        const __m128i steps = vu_.reg(4), signs = vu_.reg(5);
        const __m128i sign_left = select(signs, 8 + 0), sign_right = select(signs, 8 + 1);
        // Every buffer address of the mixer is a multiple of 16.
        const auto accumulate = [](uint32_t address, __m128i x) {
            store_eight_at_block(address, add_saturated(load_eight_at_block(address), x));
        };
        for (uint32_t k = 0; k < iterations; ++k) {
            const uint32_t offset = 32 * k;
            const __m128i a = load_eight_at_block(in + offset), b = load_eight_at_block(in + offset + 16);
            const __m128i left_a = _mm_xor_si128(vmudm_result(a, select(gains, 8 + 0)), sign_left);
            const __m128i right_a = _mm_xor_si128(vmudm_result(a, select(gains, 8 + 2)), sign_right);
            const __m128i left_b = _mm_xor_si128(vmudm_result(b, select(gains, 8 + 1)), sign_left);
            const __m128i right_b = _mm_xor_si128(vmudm_result(b, select(gains, 8 + 3)), sign_right);
            accumulate(to.dry_left + offset, left_a);
            accumulate(to.dry_left + offset + 16, left_b);
            accumulate(to.dry_right + offset, right_a);
            accumulate(to.dry_right + offset + 16, right_b);
            const __m128i wet_a = select(gains, 8 + 4), wet_b = select(gains, 8 + 5);
            __m128i wet[2][2] = {{vmudm_result(left_a, wet_a), vmudm_result(left_b, wet_b)},
                                 {vmudm_result(right_a, wet_a), vmudm_result(right_b, wet_b)}};
            if (to.swap_wet) {
                std::swap(wet[0], wet[1]);
            }
            // In the order the outputs are written, which matters where they overlap.
            accumulate(to.wet_left + offset, wet[0][0]);
            accumulate(to.wet_left + offset + 16, wet[0][1]);
            accumulate(to.wet_right + offset, wet[1][0]);
            accumulate(to.wet_right + offset + 16, wet[1][1]);
            // VADDC of the steps, then VADD of v0 with itself and the carries: v0 never goes
            // below 0, so saturating twice is saturating once.
            const __m128i advanced = _mm_add_epi16(gains, steps);
            const __m128i carry = _mm_srli_epi16(detail::carry_mask(gains, steps, advanced), 15);
            carries = add_saturated(add_saturated(carries, carries), carry);
            gains = advanced;
        }
        vu_.set_reg(1, gains);
        vu_.set_reg(0, carries);
    }

    // Eight samples at `address` += vector register `vt`, saturating.
    void accumulate_into(uint32_t address, int vt) {
        vu_.load_quad(12, address);
        vu_.vadd(12, 12, vt, 0);
        vu_.store_quad(12, address);
    }

    // The state-carrying decoders (ADPCM, 8-bit PCM): the 32 bytes before the output hold the
    // voice's last 16 samples, from its state block, its loop state or zeros; the last 32 bytes
    // written go back to the state block.
    template <class DecodeBlocks>
    void decode_with_state(uint32_t w0, uint32_t w1, DecodeBlocks decode_blocks) {
        const uint32_t flags = (w0 >> 16) & 0xFF;
        const uint32_t state = w1 & 0xFFFFFF;
        uint32_t in = buffer_in();
        const uint32_t out = buffer_out();
        int32_t count = static_cast<int32_t>(buffer_count());
        if (flags & 1) {
            clear_bytes(out, 32);
        } else {
            dma_to_dmem(rdram_, out, (flags & 2) ? read_u32(audio_layout::loop_state) : state, 32);
        }
        // Blocks of 32 output bytes from out + 32, while the count stays above 0.
        const uint32_t blocks = count > 0 ? (static_cast<uint32_t>(count) + 31) / 32 : 0;
        decode_blocks(in, out + 32, blocks);
        dma_to_guest(rdram_, state, out + 32 * blocks, 32);
    }

    void pcm8_blocks(uint32_t in, uint32_t out, uint32_t blocks) {
        for (uint32_t block = 0; block < blocks; ++block, in += 16, out += 32) {
            vu_.load_packed(2, in);
            vu_.load_packed(3, in + 8);
            vu_.store_quad(2, out);
            vu_.store_quad(3, out + 16);
        }
    }

    // The prediction of eight samples as one matrix product: the weights of P1 and P2 (rows 0
    // and 1) and of each residual or input j (row 2 + j, a column of the matrix: the taps below
    // the diagonal, `diagonal` on it).
    struct PredictionMatrix {
        int16_t weights[2 + vector_lanes][vector_lanes];
    };
    static PredictionMatrix prediction_matrix(const int16_t (&first)[vector_lanes],
                                              const int16_t (&second)[vector_lanes],
                                              const int16_t (&taps)[vector_lanes], int16_t diagonal) {
        PredictionMatrix matrix{};
        for (int i = 0; i < vector_lanes; ++i) {
            matrix.weights[0][i] = first[i];
            matrix.weights[1][i] = second[i];
            for (int j = 0; j < vector_lanes; ++j) {
                matrix.weights[2 + j][i] = i > j ? taps[i - 1 - j] : i == j ? diagonal : 0;
            }
        }
        return matrix;
    }
    void load_prediction_matrix(const PredictionMatrix& matrix) {
        for (int row = 0; row < 2 + vector_lanes; ++row) {
            vu_.set_vector(matrix_register + row, matrix.weights[row]);
        }
    }
    // vd = clamp16((S × scale) >> 16) with S = P1 row × previous[p1] + P2 row × previous[p2]
    // + the columns × inputs, S read back as 32 bits (the high and middle accumulator slices).
    void predict(int vd, int previous, int p1_selector, int p2_selector, int inputs, int scale_register,
                 int scale_selector) {
        ProductTerm terms[2 + vector_lanes];
        terms[0] = {matrix_register, previous, p1_selector};
        terms[1] = {matrix_register + 1, previous, p2_selector};
        for (int j = 0; j < vector_lanes; ++j) {
            terms[2 + j] = {matrix_register + 2 + j, inputs, 8 + j};
        }
        vu_.vmudh_chain(vd, terms, 2 + vector_lanes);
        vu_.vsar(28, AccumulatorSlice::High);
        vu_.vsar(29, AccumulatorSlice::Middle);
        vu_.vmudn(vd, 29, scale_register, scale_selector);
        vu_.vmadh(vd, 28, scale_register, scale_selector);
    }

    // The ADPCM frame header: the predictor set and the multiplier that scales the residuals.
    struct FrameHeader {
        uint32_t predictor;
        uint32_t multiplier;
    };
    static FrameHeader frame_header(uint32_t frame) {
        const uint32_t header = read_u8(frame);
        const uint32_t k = (11 - (header >> 4)) & 31;
        return FrameHeader{header & 0xF, ((0x80u >> k) << 8) | ((0x8000u >> k) & 0xFF)};
    }
    // The prediction matrix of a predictor set, from the codebook as it is when first used.
    PredictionMatrix adpcm_matrix(uint32_t predictor) const {
        int16_t rows[2][vector_lanes];
        for (int i = 0; i < 2 * vector_lanes; ++i) {
            rows[i / 8][i % 8] =
                static_cast<int16_t>(read_u16(audio_layout::codebook + 32 * predictor + 2 * i));
        }
        return prediction_matrix(rows[0], rows[1], rows[1], static_cast<int16_t>(vu_.mfc2(k_register, 5)));
    }

    void adpcm_decode(uint32_t w0, uint32_t w1) {
        load_constants();
        for (int half = 0; half < 2; ++half) {
            vu_.load_double(22, 4 * half, audio_layout::adpcm_masks);
            vu_.load_double(23, 4 * half, audio_layout::adpcm_multipliers);
        }
        decode_with_state(w0, w1, [this](uint32_t in, uint32_t out, uint32_t blocks) {
            if constexpr (register_loops) {
                adpcm_frames_in_registers(in, out, blocks);
            } else {
                adpcm_frames(in, out, blocks);
            }
        });
    }

    void adpcm_frames(uint32_t frame, uint32_t block_out, uint32_t blocks) {
        // Each predictor set's matrix is built once per command: the codebook cannot change
        // while the command runs.
        std::array<PredictionMatrix, 16> matrices;
        uint32_t built = 0;
        int loaded_predictor = -1;
        int previous = 26, next = 27;
        // The two samples before the first frame: elements 6 and 7 of the state's second vector.
        if (blocks > 0) {
            vu_.load_quad(previous, block_out - 16);
        }
        for (uint32_t block = 0; block < blocks; ++block, frame += 9, block_out += 32) {
            const FrameHeader header = frame_header(frame);
            if ((built & (1u << header.predictor)) == 0) {
                matrices[header.predictor] = adpcm_matrix(header.predictor);
                built |= 1u << header.predictor;
            }
            if (static_cast<int>(header.predictor) != loaded_predictor) {
                load_prediction_matrix(matrices[header.predictor]);
                loaded_predictor = static_cast<int>(header.predictor);
            }
            vu_.load_double(1, 0, frame + 1);
            vu_.mtc2(24, 0, header.multiplier);
            for (int half = 0; half < 2; ++half) {
                const int residuals = 21 + 4 * half;
                vu_.load_short(20, 0, frame + 1 + 4 * half);
                vu_.load_short(20, 4, frame + 3 + 4 * half);
                vu_.vand(residuals, 22, 20, 4);
                vu_.vmudn(residuals, residuals, 23, 0);
                vu_.vmudm(residuals, residuals, 24, 8);
            }
            for (int half = 0; half < 2; ++half) {
                predict(next, previous, 8 + 6, 8 + 7, 21 + 4 * half, k_register, 8 + 4);
                vu_.store_quad(next, block_out + 16 * half);
                std::swap(previous, next);
            }
        }
    }

    // The same frames with every vector in a host register. Of the registers the frames use only
    // v1 is read by a later command (the envelope mixer): it is left as the last frame's load
    // made it.
    void adpcm_frames_in_registers(uint32_t frame, uint32_t block_out, uint32_t blocks) {
        if (blocks == 0) {
            return;
        }
        const __m128i masks = vu_.reg(22), multipliers = vu_.reg(23);
        const __m128i scale = _mm_set1_epi32(static_cast<int16_t>(vu_.mfc2(k_register, 4)));
        const int16_t diagonal = static_cast<int16_t>(vu_.mfc2(k_register, 5));
        // Selector 4 of v20 after its two short loads: the first residual halfword of a half in
        // lanes 0..3, the second in lanes 4..7.
        const __m128i half_spread[2] = {_mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3),
                                        _mm_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7)};
        std::array<simd::PairedPrediction, 16> matrices;
        uint32_t built = 0;
        __m128i previous = simd::last_pair(simd::load_eight(block_out - 16));
        __m128i frame_words = _mm_setzero_si128();
        for (uint32_t block = 0; block < blocks; ++block, frame += 9, block_out += 32) {
            const FrameHeader header = frame_header(frame);
            if ((built & (1u << header.predictor)) == 0) {
                const uint32_t rows = audio_layout::codebook + 32 * header.predictor;
                const __m128i second = simd::load_eight(rows + 16);
                matrices[header.predictor] =
                    simd::pair_prediction(simd::load_eight(rows), second, second, diagonal);
                built |= 1u << header.predictor;
            }
            frame_words = simd::load_four(frame + 1, false);
            const __m128i multiplier = _mm_set1_epi16(static_cast<int16_t>(header.multiplier));
            __m128i residuals[2];
            for (int half = 0; half < 2; ++half) {
                const __m128i nibbles =
                    _mm_and_si128(masks, _mm_shuffle_epi8(frame_words, half_spread[half]));
                const __m128i placed = simd::saturated_low(simd::vmudn(nibbles, multipliers));
                residuals[half] = simd::vmudm_result(placed, multiplier);
            }
            for (int half = 0; half < 2; ++half) {
                const __m128i samples =
                    simd::predict(matrices[header.predictor], previous, residuals[half], scale);
                simd::store_eight(block_out + 16 * half, samples);
                previous = simd::last_pair(samples);
            }
        }
        vu_.set_reg(1, _mm_blend_epi16(vu_.reg(1), frame_words, 0x0F));
    }

    void pole_filter(uint32_t w0, uint32_t w1) {
        using namespace audio_layout;
        const uint32_t gain = w0 & 0xFFFF;
        const uint32_t state = w1 & 0xFFFFFF;
        uint32_t in = buffer_in();
        uint32_t out = buffer_out();
        int32_t count = static_cast<int32_t>(buffer_count());
        if (count == 0) {
            return;
        }
        clear_bytes(voice_state, 4);
        if ((w0 & 0x10000) == 0) {
            dma_to_dmem(rdram_, voice_state, state, 8);
        }
        load_constants();
        vu_.mtc2(k_register, 5, gain);
        vu_.load_quad(20, codebook);
        vu_.load_quad(21, codebook_second_row);
        vu_.mtc2(22, 0, 4 * gain);
        vu_.mtc2(22, 1, 4);
        vu_.vmudm(23, 21, 22, 8 + 0);
        // The scaled second row is what the filter leaves in the codebook's second row.
        vu_.store_quad(23, codebook_second_row);
        const int16_t diagonal = static_cast<int16_t>(vu_.mfc2(k_register, 5));
        // P1 and P2 start as elements 2 and 3 of the state vector, then are the last block's 6 and 7.
        if constexpr (register_loops) {
            const simd::PairedPrediction paired =
                simd::pair_prediction(vu_.reg(20), vu_.reg(21), vu_.reg(23), diagonal);
            const __m128i scale = _mm_set1_epi32(static_cast<int16_t>(vu_.mfc2(22, 1)));
            __m128i previous = simd::middle_pair(simd::load_eight(voice_state));
            do {
                const __m128i samples = simd::predict(paired, previous, simd::load_eight(in), scale);
                simd::store_eight(out, samples);
                previous = simd::last_pair(samples);
                in += 16;
                out += 16;
                count -= 16;
            } while (count > 0);
        } else {
            int16_t rows[3][vector_lanes];
            for (int i = 0; i < vector_lanes; ++i) {
                rows[0][i] = static_cast<int16_t>(vu_.mfc2(20, i));
                rows[1][i] = static_cast<int16_t>(vu_.mfc2(21, i));
                rows[2][i] = static_cast<int16_t>(vu_.mfc2(23, i));
            }
            load_prediction_matrix(prediction_matrix(rows[0], rows[1], rows[2], diagonal));
            int previous = 26, next = 27;
            vu_.load_quad(previous, voice_state);
            int p1_selector = 8 + 2, p2_selector = 8 + 3;
            do {
                vu_.load_quad(24, in);
                predict(next, previous, p1_selector, p2_selector, 24, 22, 8 + 1);
                vu_.store_quad(next, out);
                std::swap(previous, next);
                p1_selector = 8 + 6;
                p2_selector = 8 + 7;
                in += 16;
                out += 16;
                count -= 16;
            } while (count > 0);
        }
        dma_to_guest(rdram_, state, out - 8, 8);
        load_constants();
    }

    // The resampler's positions of eight outputs: v27 the integer parts I, v28 the fractions Fr,
    // then their input addresses (v29, to 0xFB0) and tap-table addresses (v30, to 0xFC0).
    void resampler_addresses() {
        using namespace audio_layout;
        vu_.vmudn(29, 17, 25, 8 + 2);
        vu_.vmadn(29, 27, 18, 8 + 2);
        vu_.vmudl(30, 28, 25, 8 + 3);
        vu_.vmudn(30, 30, 18, 8 + 4);
        vu_.vmadn(30, 17, 25, 8 + 4);
        vu_.store_quad(29, resampler_input_addresses);
        vu_.store_quad(30, resampler_tap_addresses);
    }

    void resample(uint32_t w0, uint32_t w1) {
        using namespace audio_layout;
        const uint32_t pitch = w0 & 0xFFFF;
        const uint32_t flags = (w0 >> 16) & 0xFF;
        const uint32_t state = w1 & 0xFFFFFF;
        const uint32_t in = buffer_in();
        uint32_t out = buffer_out();
        int32_t count = static_cast<int16_t>(buffer_count());
        write_u32(resampler_state_address, state);
        if (flags & 1) {
            clear_bytes(voice_state, 8);
            clear_bytes(resampler_fraction, 2);
        } else {
            dma_to_dmem(rdram_, voice_state, state, 32);
        }
        uint16_t history[4];
        for (int k = 0; k < 4; ++k) {
            history[k] = read_u16(voice_state + 2 * k);
        }
        uint32_t start;
        if (flags & 2) {
            start = in - 4;
            write_u16(start, history[0]);
            write_u16(start + 2, history[2]);
        } else if (flags & 4) {
            start = in - 16;
            for (int k = 0; k < 8; ++k) {
                write_u16(start + 2 * k, history[k / 2]);
            }
        } else {
            start = in - 8;
            for (int k = 0; k < 4; ++k) {
                write_u16(start + 2 * k, history[k]);
            }
        }

        // v16..v23: Q60..QD0; v24: D = Q60 - Q70 - Q70; v25: F, pitch, start, 0x0040, 0x0100.
        for (int q = 0; q < 8; ++q) {
            vu_.load_quad(16 + q, resampler_constants + 16 * q);
        }
        vu_.vsub(24, 16, 17, 0);
        vu_.vsub(24, 24, 17, 0);
        vu_.mtc2(25, 0, read_u16(resampler_fraction));
        vu_.mtc2(25, 1, pitch);
        vu_.mtc2(25, 2, start);
        vu_.mtc2(25, 3, tap_index_multiplier);
        vu_.mtc2(25, 4, tap_table_multiplier);
        vu_.vmudm(26, 17, 25, 8 + 0);
        vu_.vmadm(27, 24, 25, 8 + 1);
        vu_.vmadn(28, 17, 18, 8 + 0);
        resampler_addresses();
        if constexpr (register_loops) {
            out = resample_groups_in_registers(out, count);
        } else {
            out = resample_groups(out, count);
        }
        vu_.store_short(28, 0, resampler_fraction);
        vu_.load_double(2, 0, read_u16(resampler_input_addresses));
        vu_.store_double(2, 0, voice_state);
        dma_to_guest(rdram_, read_u32(resampler_state_address), voice_state, 32);
    }

    // Groups of eight outputs from `out` while the count, decreased by 16 after each, stays above
    // 0; returns the output pointer after the last group.
    uint32_t resample_groups(uint32_t out, int32_t count) {
        using namespace audio_layout;
        do {
            // P_m (v10 + m) holds the four tap products of outputs m and m + 4.
            for (int m = 0; m < 4; ++m) {
                for (int half = 0; half < 2; ++half) {
                    const int output = m + 4 * half;
                    vu_.load_double(2 + m, 4 * half, read_u16(resampler_input_addresses + 2 * output));
                    vu_.load_double(6 + m, 4 * half, read_u16(resampler_tap_addresses + 2 * output));
                }
                vu_.vmulf(10 + m, 2 + m, 6 + m, 0);
                vu_.vadd(10 + m, 10 + m, 10 + m, 3);
                vu_.vadd(10 + m, 10 + m, 10 + m, 6);
            }
            vu_.vmudn(14, 19, 10, 4);
            vu_.vmadn(14, 20, 11, 4);
            vu_.vmadn(14, 21, 12, 4);
            vu_.vmadn(14, 22, 13, 4);
            vu_.store_quad(14, out);
            out += 16;
            // The next group continues from the last lane of this one.
            vu_.vmudm(26, 17, 28, 8 + 7);
            vu_.vmadh(26, 17, 27, 8 + 7);
            vu_.vmadm(27, 16, 25, 8 + 1);
            vu_.vmadn(28, 17, 18, 8 + 0);
            resampler_addresses();
            count -= 16;
        } while (count > 0);
        return out;
    }

    // The output vector of a group: the VMUDN and three VMADN of the masks by the products.
    static __m128i weighted_sum(const __m128i (&masks)[4], const __m128i (&products)[4]) {
        using namespace simd;
        Accumulator sum = vmudn(masks[0], select(products[0], 4));
#pragma GCC unroll 3
        for (int m = 1; m < 4; ++m) {
            sum = vmadn(sum, masks[m], select(products[m], 4));
        }
        return saturated_low(sum);
    }
    // The same where every mask lane is 0 or 1: the sum of at most four 16-bit products stays
    // within 18 bits, so the accumulator always fits and the result is the sum's low 16 bits.
    static __m128i masked_sum(const __m128i (&masks)[4], const __m128i (&products)[4]) {
        using namespace simd;
        __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m) {
            const __m128i taken = _mm_sub_epi16(_mm_setzero_si128(), masks[m]);
            sum = _mm_add_epi16(sum, _mm_and_si128(select(products[m], 4), taken));
        }
        return sum;
    }
    static int lanes_are_zero_or_one(__m128i x) {
        return _mm_testz_si128(x, _mm_set1_epi16(static_cast<int16_t>(0xFFFE)));
    }

    // The same groups with every vector in a host register, and the products that do not change
    // from group to group formed once (the accumulator wraps at 48 bits, so the order of its
    // additions does not matter). The carries are clear: the set-up's VSUB cleared them. The
    // addresses go through 0xFB0 and 0xFC0 as in the microcode; of the registers only the
    // fractions (v28) are read after the loop.
    uint32_t resample_groups_in_registers(uint32_t out, int32_t count) {
        using namespace simd;
        const __m128i q60 = vu_.reg(16), q70 = vu_.reg(17), q80 = vu_.reg(18);
        const __m128i masks[4] = {vu_.reg(19), vu_.reg(20), vu_.reg(21), vu_.reg(22)};
        const __m128i set_up = vu_.reg(25); // F, pitch, start
        const Accumulator pitch_step = vmudm(q60, select(set_up, 8 + 1));
        // The fraction's accumulator adds the fraction offset to the integer part's: both are
        // formed from the previous position at once.
        const Accumulator pitch_and_offset = add(pitch_step, vmudn(q70, select(q80, 8 + 0)));
        const Accumulator input_base = vmudn(q70, select(set_up, 8 + 2));
        const __m128i input_stride = select(q80, 8 + 2), tap_stride = select(q80, 8 + 4);
        // The tap index (Fr × 0x0040) >> 16 = Fr >> 10 is below 64, so u(index) × s(Q80[4]) +
        // u(Q70) × 0x0100 stays within 25 bits: the accumulator always fits and the tap address is
        // the sum's low 16 bits.
        static_assert(tap_index_multiplier == 0x0040 && tap_table_multiplier == 0x0100);
        const __m128i tap_base = _mm_slli_epi16(q70, 8);
        const bool selecting_masks = (lanes_are_zero_or_one(masks[0]) & lanes_are_zero_or_one(masks[1]) &
                                      lanes_are_zero_or_one(masks[2]) & lanes_are_zero_or_one(masks[3])) != 0;
        __m128i integer = vu_.reg(27), fraction = vu_.reg(28);
        __m128i inputs = vu_.reg(29), taps = vu_.reg(30); // as stored at 0xFB0 and 0xFC0
        do {
            // The next group's positions first: they hang on this group's alone, so their
            // latency overlaps this group's loads.
            const Accumulator previous =
                vmadh(vmudm(q70, select(fraction, 8 + 7)), q70, select(integer, 8 + 7));
            const __m128i next_integer = clamp_high(add(previous, pitch_step));
            const __m128i next_fraction = saturated_low(add(previous, pitch_and_offset));
            const __m128i next_inputs = saturated_low(vmadn(input_base, next_integer, input_stride));
            const __m128i tap_index = _mm_srli_epi16(next_fraction, 10);
            const __m128i next_taps = _mm_add_epi16(_mm_mullo_epi16(tap_index, tap_stride), tap_base);

            // This group's loads, at the addresses data memory holds at 0xFB0 and 0xFC0.
            __m128i samples[4], tap_values[4], products[4];
            load_four_at_each(
                inputs, [](int k) { return read_u16(audio_layout::resampler_input_addresses + 2 * k); },
                samples);
            load_four_at_each(
                taps, [](int k) { return read_u16(audio_layout::resampler_tap_addresses + 2 * k); },
                tap_values);
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m) {
                const __m128i p = vmulf_result(samples[m], tap_values[m]);
                const __m128i pairs = add_saturated(p, select(p, 3));
                products[m] = add_saturated(pairs, select(pairs, 6));
            }
            store_eight(out, selecting_masks ? masked_sum(masks, products) : weighted_sum(masks, products));
            out += 16;
            store_eight(audio_layout::resampler_input_addresses, next_inputs);
            store_eight(audio_layout::resampler_tap_addresses, next_taps);
            integer = next_integer;
            fraction = next_fraction;
            inputs = next_inputs;
            taps = next_taps;
            count -= 16;
        } while (count > 0);
        vu_.set_reg(28, fraction);
        return out;
    }

    void zero_order_hold(uint32_t w0, uint32_t w1) {
        const uint32_t step = (w0 & 0xFFFF) * 4;
        uint32_t position = (buffer_in() << 16) | (w1 & 0xFFFF);
        const uint32_t out = buffer_out();
        const uint32_t blocks = audio_detail::blocks_at_least_one(buffer_count(), 8);
        for (uint32_t block = 0; block < blocks; ++block) {
            for (int k = 0; k < 4; ++k) {
                vu_.load_short(1, k, (position >> 16) & 0xFFE);
                position += step;
            }
            vu_.store_double(1, 0, out + 8 * block);
        }
        r_[31] = imem_past_end;
    }

    // The SSE4.1 build runs the hot loops on host registers; the reference build runs every
    // loop operation by operation.
    static constexpr bool register_loops = std::is_same_v<VectorUnit, SimdVectorUnit>;
    // The resampler's multipliers of the fraction (to the tap index) and of Q70 (to the tap
    // table address).
    static constexpr uint16_t tap_index_multiplier = 0x0040;
    static constexpr uint16_t tap_table_multiplier = 0x0100;
    static constexpr int k_register = 31;
    static constexpr int matrix_register = 10; // v10..v19

    uint8_t* rdram_;
    VectorUnit vu_{};
    std::array<uint32_t, 32> r_{};
    // E0, E1, E2 of the envelope set-ups.
    std::array<uint32_t, 3> envelope_steps_{};
};

} // namespace rsp
