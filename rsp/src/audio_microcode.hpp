// The audio microcode: a loop over the task's 8-byte commands, each dispatched through the
// handler table in the task's data segment to one of the microcode's entry points.
//
// This file holds the data layout, the handler table and the class; the commands are defined in
// one file per family (command loop, buffers, mix, envelope mixer, ADPCM, filters, resampling),
// which asp_main.hpp brings together.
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

    RspExitReason run();

    // For tests: the state a task leaves behind.
    const VectorUnit& vector_unit() const { return vu_; }
    const std::array<uint32_t, 32>& scalar_registers() const { return r_; }

private:
    void run_handler(AudioHandler handler, uint32_t w0, uint32_t w1);

    // Bits 16..23 of w0 times 16.
    static uint32_t transfer_length(uint32_t w0) { return (w0 >> 12) & 0xFF0; }

    void report_unhandled_jump(uint32_t target, const char* file, int line) const;

    uint32_t buffer_in() const { return read_u16(audio_layout::buffer_in); }
    uint32_t buffer_out() const { return read_u16(audio_layout::buffer_out); }
    uint32_t buffer_count() const { return read_u16(audio_layout::buffer_count); }

    void load_constants() { vu_.load_quad(k_register, audio_layout::constants); }

    void clear(uint32_t w0, uint32_t w1);
    void move(uint32_t w0, uint32_t w1);
    void interleave(uint32_t w1);
    void mix(uint32_t w0, uint32_t w1);
    void add_mix(uint32_t w0, uint32_t w1);
    void gain_44(uint32_t w0, uint32_t w1);
    void table_multiply(uint32_t w0, uint32_t w1);
    void take_every_other(uint32_t w0, uint32_t w1);
    void copy_blocks(uint32_t w0, uint32_t w1);
    void duplicate(uint32_t w0, uint32_t w1);
    void envelope_setup_1(uint32_t w0, uint32_t w1);
    void envelope_setup_2(uint32_t w1);
    void envelope_mixer(uint32_t w0, uint32_t w1);

    struct EnvelopeOutputs {
        uint32_t dry_left, dry_right, wet_left, wet_right;
        bool swap_wet;
    };
    // The mixer's iterations with every vector in a host register; v1 (the gains) and v0 are
    // left as the loop leaves them, and the carries clear, as after its last VADD.
    void envelope_iterations_in_registers(uint32_t in, const EnvelopeOutputs& to, uint32_t iterations);

    // Eight samples at `address` += vector register `vt`, saturating.
    void accumulate_into(uint32_t address, int vt);

    // The state-carrying decoders (ADPCM, 8-bit PCM): the 32 bytes before the output hold the
    // voice's last 16 samples, from its state block, its loop state or zeros; the last 32 bytes
    // written go back to the state block.
    template <class DecodeBlocks>
    void decode_with_state(uint32_t w0, uint32_t w1, DecodeBlocks decode_blocks);
    void pcm8_blocks(uint32_t in, uint32_t out, uint32_t blocks);

    // The prediction of eight samples as one matrix product: the weights of P1 and P2 (rows 0
    // and 1) and of each residual or input j (row 2 + j, a column of the matrix: the taps below
    // the diagonal, `diagonal` on it).
    struct PredictionMatrix {
        int16_t weights[2 + vector_lanes][vector_lanes];
    };
    static PredictionMatrix prediction_matrix(const int16_t (&first)[vector_lanes],
                                              const int16_t (&second)[vector_lanes],
                                              const int16_t (&taps)[vector_lanes], int16_t diagonal);
    void load_prediction_matrix(const PredictionMatrix& matrix);
    // vd = clamp16((S × scale) >> 16) with S = P1 row × previous[p1] + P2 row × previous[p2]
    // + the columns × inputs, S read back as 32 bits (the high and middle accumulator slices).
    void predict(int vd, int previous, int p1_selector, int p2_selector, int inputs, int scale_register,
                 int scale_selector);

    // The ADPCM frame header: the predictor set and the multiplier that scales the residuals.
    struct FrameHeader {
        uint32_t predictor;
        uint32_t multiplier;
    };
    static FrameHeader frame_header(uint32_t frame);
    // The prediction matrix of a predictor set, from the codebook as it is when first used.
    PredictionMatrix adpcm_matrix(uint32_t predictor) const;
    void adpcm_decode(uint32_t w0, uint32_t w1);
    void adpcm_frames(uint32_t frame, uint32_t block_out, uint32_t blocks);

    // The same frames with every vector in a host register. Of the registers the frames use only
    // v1 is read by a later command (the envelope mixer): it is left as the last frame's load
    // made it.
    void adpcm_frames_in_registers(uint32_t frame, uint32_t block_out, uint32_t blocks);
    void pole_filter(uint32_t w0, uint32_t w1);

    // The resampler's positions of eight outputs: v27 the integer parts I, v28 the fractions Fr,
    // then their input addresses (v29, to 0xFB0) and tap-table addresses (v30, to 0xFC0).
    void resampler_addresses();
    void resample(uint32_t w0, uint32_t w1);

    // Groups of eight outputs from `out` while the count, decreased by 16 after each, stays above
    // 0; returns the output pointer after the last group.
    uint32_t resample_groups(uint32_t out, int32_t count);

    // The output vector of a group: the VMUDN and three VMADN of the masks by the products.
    static __m128i weighted_sum(const __m128i (&masks)[4], const __m128i (&products)[4]);
    // The same where every mask lane is 0 or 1: the sum of at most four 16-bit products stays
    // within 18 bits, so the accumulator always fits and the result is the sum's low 16 bits.
    static __m128i masked_sum(const __m128i (&masks)[4], const __m128i (&products)[4]);
    static int lanes_are_zero_or_one(__m128i x);

    // The same groups with every vector in a host register, and the products that do not change
    // from group to group formed once (the accumulator wraps at 48 bits, so the order of its
    // additions does not matter). The carries are clear: the set-up's VSUB cleared them. The
    // addresses go through 0xFB0 and 0xFC0 as in the microcode; of the registers only the
    // fractions (v28) are read after the loop.
    uint32_t resample_groups_in_registers(uint32_t out, int32_t count);
    void zero_order_hold(uint32_t w0, uint32_t w1);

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
