/*
 * Builds the memory an audio task starts from and runs the task. A constant set becomes a
 * big-endian data segment, a command list becomes words, and place_task puts both into the guest
 * image with the task record; run_audio_task then registers the wanted microcode and hands the
 * record to the glue. AudioHarness sits on top and stages inputs in guest memory while adding the
 * commands that load them. Data memory and the registered callbacks are shared, so a task can see
 * what an earlier one left.
 */
#include "audio_fixtures.hpp"

#include "vector_unit_reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace rsp::testing {

namespace {

void put_u16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
}

// Clamping turns 1.0, which would be 32768, into 0x7FFF.
int16_t q15(double value) {
    return static_cast<int16_t>(std::clamp<long>(std::lround(value * 32768.0), -32768, 32767));
}

std::array<std::array<int16_t, 8>, 8> resampler_lane_constants() {
    std::array<std::array<int16_t, 8>, 8> q{};
    for (int i = 0; i < 8; ++i) {
        q[0][i] = static_cast<int16_t>(2 * (i + 1)); // Q60
        q[1][i] = 1;                                 // Q70
    }
    q[2][0] = 0; // Q80: fraction offset, input stride, tap stride
    q[2][2] = 2;
    q[2][4] = 8;
    for (int m = 0; m < 4; ++m) { // Q90..QC0: output m takes P_m lane 0, output m + 4 lane 4
        q[3 + m][m] = 1;
        q[3 + m][m + 4] = 1;
    }
    return q;
}

std::array<std::array<int16_t, 4>, 64> linear_tap_table() {
    std::array<std::array<int16_t, 4>, 64> taps{};
    for (int e = 0; e < 64; ++e) {
        const double f = e / 64.0;
        taps[e] = {0, q15(1.0 - f), q15(f), 0};
    }
    return taps;
}

} // namespace

std::array<std::array<int16_t, 4>, 64> generated_tap_table() {
    std::array<std::array<int16_t, 4>, 64> taps{};
    for (int e = 0; e < 64; ++e) {
        const double f = e / 64.0;
        const double f2 = f * f;
        const double f3 = f2 * f;
        // At e = 32, f is 0.5 and the taps are -2048, 18432, 18432 and -2048, which add up to
        // 32768, or 1.0 in Q15.
        taps[e] = {q15((-f3 + 2 * f2 - f) / 2), q15((3 * f3 - 5 * f2 + 2) / 2),
                   q15((-3 * f3 + 4 * f2 + f) / 2), q15((f3 - f2) / 2)};
    }
    return taps;
}

ConstantSet standard_constants() {
    ConstantSet set;
    set.name = "standard";
    const AudioHandler order[] = {
        AudioHandler::None,
        AudioHandler::AdpcmDecode,
        AudioHandler::Clear,
        AudioHandler::None,
        AudioHandler::AddMix,
        AudioHandler::Resample,
        AudioHandler::ZeroOrderHoldResample,
        AudioHandler::PoleFilter,
        AudioHandler::SetBuffers,
        AudioHandler::Duplicate,
        AudioHandler::Move,
        AudioHandler::LoadCodebook,
        AudioHandler::Mix,
        AudioHandler::Interleave,
        AudioHandler::Gain44,
        AudioHandler::SetLoop,
        AudioHandler::CopyBlocks,
        AudioHandler::TakeEveryOther,
        AudioHandler::EnvelopeSetup1,
        AudioHandler::EnvelopeMixer,
        AudioHandler::LoadBuffer,
        AudioHandler::SaveBuffer,
        AudioHandler::EnvelopeSetup2,
        AudioHandler::Pcm8Expand,
        AudioHandler::TableMultiply,
    };
    for (size_t i = 0; i < std::size(order); ++i) {
        // None goes into the map at index 0; the one at index 3 is left out, so data_segment
        // points that slot at unused_target.
        if (order[i] != AudioHandler::None || i == 0) {
            set.index_of.emplace(order[i], static_cast<uint8_t>(i));
        }
    }
    set.k = {0, 1, 2, 4, 0x0020, 0x0800, 0x7FFF, 0x4000};
    set.adpcm_masks = {0xF000, 0x0F00, 0x00F0, 0x000F};
    // Each multiplier lifts the nibble under its mask to the top four bits, as in 0x00F0 * 256 =
    // 0xF000, so masks and multipliers have to be changed in pairs.
    set.adpcm_multipliers = {1, 16, 256, 4096};
    set.resampler = resampler_lane_constants();
    set.envelope_signs = {0x0000, 0xFFFF};
    set.taps = generated_tap_table();
    return set;
}

ConstantSet alternative_constants() {
    ConstantSet set;
    set.name = "alternative";
    // Handlers at other indices, reached through a table that starts at index 31 and runs down.
    uint8_t index = 31;
    // The index counts down once per entry, so there must be no more than 32 entries; a 33rd would
    // wrap to index 255.
    for (const auto& entry : audio_handler_entries) {
        set.index_of.emplace(entry.handler, index--);
    }
    set.unused_target = 0x1104;
    set.k = {7, 0x1234, -5, 0x0100, 0x0040, 0x0400, 0x6000, 0x2000};
    // Low nibble first within each data byte.
    set.adpcm_masks = {0x0F00, 0xF000, 0x000F, 0x00F0};
    set.adpcm_multipliers = {16, 1, 4096, 256};
    set.resampler = resampler_lane_constants();
    set.envelope_signs = {0xFFFF, 0x0000};
    set.taps = linear_tap_table();
    return set;
}

std::vector<ConstantSet> constant_sets() {
    return {standard_constants(), alternative_constants()};
}

std::vector<uint8_t> data_segment(const ConstantSet& constants) {
    std::vector<uint8_t> bytes(0xF80, 0);
    for (int i = 0; i < 8; ++i) {
        put_u16(bytes, 2 * i, static_cast<uint16_t>(constants.k[i]));
    }
    // All 32 slots get the unused target first and the handlers then overwrite their own, so this
    // order matters. Handler index 5 lands at 0x01A. Command indices above 31 read what follows
    // the table, such as masks and taps.
    for (uint32_t n = 0; n < 32; ++n) {
        put_u16(bytes, 0x010 + 2 * n, constants.unused_target);
    }
    for (const auto& [handler, index] : constants.index_of) {
        put_u16(bytes, 0x010 + 2 * index, static_cast<uint16_t>(handler_address(handler)));
    }
    for (int i = 0; i < 4; ++i) {
        put_u16(bytes, 0x050 + 2 * i, constants.adpcm_masks[i]);
        put_u16(bytes, 0x058 + 2 * i, static_cast<uint16_t>(constants.adpcm_multipliers[i]));
    }
    for (int q = 0; q < 8; ++q) {
        for (int i = 0; i < 8; ++i) {
            put_u16(bytes, 0x060 + 16 * q + 2 * i, static_cast<uint16_t>(constants.resampler[q][i]));
        }
    }
    put_u16(bytes, 0x0E0, constants.envelope_signs[0]);
    put_u16(bytes, 0x0E2, constants.envelope_signs[1]);
    for (int e = 0; e < 64; ++e) {
        for (int t = 0; t < 4; ++t) {
            put_u16(bytes, 0x100 + 8 * e + 2 * t, static_cast<uint16_t>(constants.taps[e][t]));
        }
    }
    return bytes;
}

void GuestImage::write_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The image holds native 32-bit words, so on a little-endian host the byte at address P
        // lies at P ^ 3: address 0x100 is the top byte of its word and is stored at 0x103. This
        // matches write_u32, which stores words whole.
        rdram()[(address + i) ^ 3] = bytes[i];
    }
}
std::vector<uint8_t> GuestImage::read_bytes(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = rdram()[(address + i) ^ 3];
    }
    return bytes;
}
void GuestImage::write_u16(uint32_t address, uint16_t value) {
    write_bytes(address, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}
uint16_t GuestImage::read_u16(uint32_t address) {
    const auto bytes = read_bytes(address, 2);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
void GuestImage::write_u32(uint32_t address, uint32_t value) {
    // The division drops the low two address bits, so the address must be a multiple of 4.
    words_[address / 4] = value;
}
void GuestImage::write_samples(uint32_t address, const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        write_u16(address + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(samples[i]));
    }
}
std::vector<int16_t> GuestImage::read_samples(uint32_t address, uint32_t count) {
    std::vector<int16_t> samples(count);
    for (uint32_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(read_u16(address + 2 * i));
    }
    return samples;
}

CommandList& CommandList::raw(uint32_t w0, uint32_t w1) {
    words_.push_back(w0);
    words_.push_back(w1);
    return *this;
}

CommandList& CommandList::command(AudioHandler handler, uint32_t w0_low24, uint32_t w1) {
    // `at` throws for a handler the set has no index for, and the mask keeps operands out of the
    // index byte. SetLoop at index 15 gives 0x0F000000.
    return raw((uint32_t{constants_.index_of.at(handler)} << 24) | (w0_low24 & 0xFFFFFF), w1);
}

OSTask* place_task(GuestImage& image, const ConstantSet& constants, const CommandList& list) {
    image.write_bytes(segment_address, data_segment(constants));
    // Words of a longer list placed earlier stay in memory behind the new one; data_size is what
    // ends the list.
    for (size_t i = 0; i < list.words().size(); ++i) {
        image.write_u32(list_address + 4 * static_cast<uint32_t>(i), list.words()[i]);
    }
    OSTask task{};
    task.type = zorvek::task_type_audio;
    task.ucode = 0x80001000;
    task.ucode_data = 0x80000000 | segment_address;
    task.ucode_data_size = 0xF80;
    task.data_ptr = 0x80000000 | list_address;
    task.data_size = list.size_bytes();
    // The record is written as native words, the layout write_u32 uses, and returned by pointer so
    // that a test can alter fields before running it.
    auto* record = reinterpret_cast<OSTask*>(image.rdram() + task_address);
    *record = task;
    return record;
}

RspExitReason reference_asp_main(uint8_t* rdram, uint32_t) {
    AudioMicrocode<ReferenceVectorUnit> microcode(rdram);
    return microcode.run();
}

namespace {
// The lookup callback is a plain function and cannot capture, so the microcode to serve reaches it
// through this variable, which run_audio_task sets before it calls the glue.
RspUcodeFunc* serving_microcode = &aspMain;
RspUcodeFunc* serve(const OSTask*) {
    return serving_microcode;
}
} // namespace

bool run_audio_task(GuestImage& image, const ConstantSet& constants, const CommandList& list,
                    RspUcodeFunc* microcode) {
    OSTask* task = place_task(image, constants, list);
    serving_microcode = microcode;
    zorvek::set_rsp_callbacks(RspCallbacks{&serve});
    return rsp_run_task(image.rdram(), task);
}

// The list keeps a reference, so it has to be built from the member `constants`, which is declared
// before it, and not from the parameter, which is moved from and gone after construction.
AudioHarness::AudioHarness(ConstantSet set) : constants(std::move(set)), list(constants) {
    reset_dmem();
}

uint32_t AudioHarness::stage_guest(const std::vector<int16_t>& samples) {
    const uint32_t address = next_stage_;
    image.write_samples(address, samples);
    // Rounds up to 16 bytes and leaves a 16-byte gap: five samples take 10 bytes and advance the
    // address by 32. A new image is zero, so the padding loads as zeros.
    next_stage_ += (static_cast<uint32_t>(samples.size()) * 2 + 15) / 16 * 16 + 16;
    return address;
}

void AudioHarness::load_samples(uint32_t dmem_address, const std::vector<int16_t>& samples) {
    const uint32_t address = stage_guest(samples);
    // The command's length field has eight bits and counts 16-byte blocks, so one load carries at
    // most 4080 bytes.
    list.load_buffer(dmem_address, (static_cast<uint32_t>(samples.size()) * 2 + 15) / 16 * 16, address);
}

void AudioHarness::load_bytes(uint32_t dmem_address, std::vector<uint8_t> bytes) {
    const uint32_t address = next_stage_;
    image.write_bytes(address, bytes);
    const uint32_t length = (static_cast<uint32_t>(bytes.size()) + 15) / 16 * 16;
    next_stage_ += length + 16;
    list.load_buffer(dmem_address, length, address);
}

bool AudioHarness::run(RspUcodeFunc* microcode) {
    // The list is not cleared, so a second run repeats all commands added so far.
    return run_audio_task(image, constants, list, microcode);
}

std::vector<int16_t> AudioHarness::dmem_samples(uint32_t dmem_address, uint32_t count) {
    std::vector<int16_t> samples(count);
    for (uint32_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(read_u16(dmem_address + 2 * i));
    }
    return samples;
}

} // namespace rsp::testing
