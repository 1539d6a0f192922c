// Test fixtures for the audio microcode: a generator of data segments (handler table, constant
// vectors, ADPCM masks and multipliers, resampler lane constants, a tap table), a builder of
// command lists, and a guest memory image small enough for tests.
#pragma once

#include "asp_main.hpp"
#include "rsp/rsp.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace rsp::testing {

// The constants a data segment carries. Two sets exist so that no test passes against values
// the engine might have hard-wired.
struct ConstantSet {
    std::string name;
    // Command index of each handler; every other index of the 128 points at `unused_target`.
    std::map<AudioHandler, uint8_t> index_of;
    uint16_t unused_target = 0x1104;
    std::array<int16_t, 8> k{};
    std::array<uint16_t, 4> adpcm_masks{};
    std::array<int16_t, 4> adpcm_multipliers{};
    std::array<std::array<int16_t, 8>, 8> resampler{}; // Q60..QD0
    std::array<uint16_t, 2> envelope_signs{};
    std::array<std::array<int16_t, 4>, 64> taps{};
};

// Test output names a set by its name.
inline void PrintTo(const ConstantSet& set, std::ostream* out) {
    *out << set.name;
}

ConstantSet standard_constants();
ConstantSet alternative_constants();
std::vector<ConstantSet> constant_sets();

// The 64-entry four-tap interpolation table (Catmull-Rom taps in Q15, 1.0 as 0x7FFF) placed at
// data memory 0x100.
std::array<std::array<int16_t, 4>, 64> generated_tap_table();

// 3968 bytes in the console's byte order, as the game's data segment would be.
std::vector<uint8_t> data_segment(const ConstantSet& constants);

inline constexpr uint32_t handler_address(AudioHandler handler) {
    for (const auto& entry : audio_handler_entries) {
        if (entry.handler == handler) {
            return entry.imem_address;
        }
    }
    return 0;
}

// A 16 MiB guest image addressed physically (rdram byte P ^ 3), enough for every transfer.
class GuestImage {
public:
    // Beyond 16 MiB by the longest transfer, as the real 512 MiB block is.
    static constexpr uint32_t size = 0x1010000;
    explicit GuestImage(uint32_t bytes = size) : words_(bytes / 4) {}
    uint8_t* rdram() { return reinterpret_cast<uint8_t*>(words_.data()); }
    void write_bytes(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> read_bytes(uint32_t address, uint32_t length);
    void write_u16(uint32_t address, uint16_t value);
    uint16_t read_u16(uint32_t address);
    void write_u32(uint32_t address, uint32_t value);
    void write_samples(uint32_t address, const std::vector<int16_t>& samples);
    std::vector<int16_t> read_samples(uint32_t address, uint32_t count);

private:
    std::vector<uint32_t> words_;
};

// Command words by handler name, with the command index of a constant set.
class CommandList {
public:
    explicit CommandList(const ConstantSet& constants) : constants_(constants) {}

    CommandList& raw(uint32_t w0, uint32_t w1);
    CommandList& command(AudioHandler handler, uint32_t w0_low24, uint32_t w1);

    CommandList& clear(uint32_t address, uint32_t count) {
        return command(AudioHandler::Clear, address, count);
    }
    CommandList& set_buffers(uint32_t in, uint32_t out, uint32_t count) {
        return command(AudioHandler::SetBuffers, in, (out << 16) | count);
    }
    CommandList& move(uint32_t from, uint32_t to, uint32_t count) {
        return command(AudioHandler::Move, from, (to << 16) | count);
    }
    CommandList& set_loop(uint32_t state) { return command(AudioHandler::SetLoop, 0, state); }
    CommandList& load_buffer(uint32_t dmem, uint32_t length, uint32_t guest) {
        return command(AudioHandler::LoadBuffer, ((length >> 4) << 16) | dmem, guest);
    }
    CommandList& save_buffer(uint32_t dmem, uint32_t length, uint32_t guest) {
        return command(AudioHandler::SaveBuffer, ((length >> 4) << 16) | dmem, guest);
    }
    CommandList& load_codebook(uint32_t length, uint32_t guest) {
        return command(AudioHandler::LoadCodebook, length, guest);
    }
    CommandList& adpcm(uint32_t flags, uint32_t state) {
        return command(AudioHandler::AdpcmDecode, flags << 16, state);
    }
    CommandList& pcm8(uint32_t flags, uint32_t state) {
        return command(AudioHandler::Pcm8Expand, flags << 16, state);
    }
    CommandList& resample(uint32_t flags, uint32_t pitch, uint32_t state) {
        return command(AudioHandler::Resample, (flags << 16) | pitch, state);
    }
    CommandList& zero_order_hold(uint32_t pitch, uint32_t fraction) {
        return command(AudioHandler::ZeroOrderHoldResample, pitch, fraction);
    }
    CommandList& mix(int16_t gain, uint32_t length, uint32_t in, uint32_t out) {
        return command(AudioHandler::Mix, ((length >> 4) << 16) | static_cast<uint16_t>(gain),
                       (in << 16) | out);
    }
    CommandList& add_mix(uint32_t length, uint32_t in, uint32_t out) {
        return command(AudioHandler::AddMix, (length >> 4) << 16, (in << 16) | out);
    }
    CommandList& gain_44(uint32_t gain, uint32_t count, uint32_t buffer) {
        return command(AudioHandler::Gain44, (gain << 16) | count, buffer << 16);
    }
    CommandList& table_multiply(uint32_t count, uint32_t buffer, uint32_t table) {
        return command(AudioHandler::TableMultiply, count, (buffer << 16) | table);
    }
    CommandList& interleave(uint32_t left, uint32_t right) {
        return command(AudioHandler::Interleave, 0, (left << 16) | right);
    }
    CommandList& take_every_other(uint32_t count, uint32_t from, uint32_t to) {
        return command(AudioHandler::TakeEveryOther, count, (from << 16) | to);
    }
    CommandList& copy_blocks(uint32_t repeats, uint32_t from, uint32_t to, uint32_t length) {
        return command(AudioHandler::CopyBlocks, (repeats << 16) | from, (to << 16) | length);
    }
    CommandList& duplicate(uint32_t repeats, uint32_t from, uint32_t to) {
        return command(AudioHandler::Duplicate, (repeats << 16) | from, to << 16);
    }
    CommandList& envelope_setup_1(uint32_t wet, uint32_t wet_step, uint32_t left_step, uint32_t right_step) {
        return command(AudioHandler::EnvelopeSetup1, (wet << 16) | wet_step, (left_step << 16) | right_step);
    }
    CommandList& envelope_setup_2(uint32_t left, uint32_t right) {
        return command(AudioHandler::EnvelopeSetup2, 0, (left << 16) | right);
    }
    // Outputs are data-memory addresses, multiples of 16 below 4096.
    CommandList& envelope_mixer(uint32_t in, uint32_t count, uint32_t flags, uint32_t dry_left,
                                uint32_t dry_right, uint32_t wet_left, uint32_t wet_right) {
        return command(AudioHandler::EnvelopeMixer, ((in >> 4) << 16) | (count << 8) | flags,
                       ((dry_left >> 4) << 24) | ((dry_right >> 4) << 16) | ((wet_left >> 4) << 8) |
                           (wet_right >> 4));
    }
    CommandList& pole_filter(uint32_t flags, int16_t gain, uint32_t state) {
        return command(AudioHandler::PoleFilter, (flags << 16) | static_cast<uint16_t>(gain), state);
    }

    const std::vector<uint32_t>& words() const { return words_; }
    uint32_t size_bytes() const { return static_cast<uint32_t>(words_.size() * 4); }

private:
    const ConstantSet& constants_;
    std::vector<uint32_t> words_;
};

// Guest addresses the tests place a task's pieces at.
inline constexpr uint32_t segment_address = 0x100000;
inline constexpr uint32_t list_address = 0x200000;
inline constexpr uint32_t task_address = 0x0F0000;

// Writes the data segment, the command list and a task record into the image and returns the
// task record (in the image).
OSTask* place_task(GuestImage& image, const ConstantSet& constants, const CommandList& list);

// The audio microcode on the scalar reference vector unit.
RspExitReason reference_asp_main(uint8_t* rdram, uint32_t ucode_addr);

// Runs the list as one task through the glue (rsp_run_task), served by `microcode`.
bool run_audio_task(GuestImage& image, const ConstantSet& constants, const CommandList& list,
                    RspUcodeFunc* microcode = &aspMain);

// One task under construction: staged inputs, a command list, and the data memory it leaves.
class AudioHarness {
public:
    explicit AudioHarness(ConstantSet set);
    // Puts data in guest memory and adds a load-buffer command that brings it to data memory
    // (padded to whole 16-byte blocks).
    void load_samples(uint32_t dmem_address, const std::vector<int16_t>& samples);
    void load_bytes(uint32_t dmem_address, std::vector<uint8_t> bytes);
    // Guest bytes for a state block or codebook; returns the guest address.
    uint32_t stage_guest(const std::vector<int16_t>& samples);
    bool run(RspUcodeFunc* microcode = &aspMain);
    static std::vector<int16_t> dmem_samples(uint32_t dmem_address, uint32_t count);

    GuestImage image;
    ConstantSet constants;
    CommandList list;

private:
    uint32_t next_stage_ = 0x400000;
};

} // namespace rsp::testing
