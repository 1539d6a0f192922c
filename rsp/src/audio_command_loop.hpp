// The audio microcode's command loop: the task's list read in chunks, each command dispatched
// through the handler table in data memory.
#pragma once

#include "audio_microcode.hpp"

namespace rsp {

// Fetches commands of two words each until fewer than eight bytes of the list remain. The list
// sizes are signed, so a size with its top bit set ends the run at once. An unknown handler
// address ends the task early, dropping the commands after it.
template <class VectorUnit>
inline RspExitReason AudioMicrocode<VectorUnit>::run() {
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
        // The guest pointer moves with each command rather than each chunk, so a refill starts at
        // the first command not yet run.
        list_pointer += 8;
        list_remaining -= 8;
        cursor += 8;
        chunk_remaining -= 8;

        // The top bit of the command byte is ignored: 0x81 and 0x01 select the same table entry.
        const uint32_t index = (w0 >> 24) & 0x7F;
        // Only the low 12 bits of the table entry count, so 0x0234 and 0x1234 both lead to target
        // 0x1234. The table sits in data memory, so its contents decide which handler a command
        // number means.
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

// Small commands are carried out in place and the others forwarded with their raw words, which
// each handler unpacks itself. A handler value without a case here would do nothing, and the loop
// would go on.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::run_handler(AudioHandler handler, uint32_t w0, uint32_t w1) {
    switch (handler) {
    case AudioHandler::None:
        return;
    case AudioHandler::Clear:
        return clear(w0, w1);
    case AudioHandler::SetBuffers:
        write_u16(audio_layout::buffer_in, static_cast<uint16_t>(w0));
        // One word store sets two halfwords: w1 = 0x04000170 puts 0x0400 at buffer_out and 0x0170
        // just after it. Commands that use these buffers depend on this one having run earlier.
        write_u32(audio_layout::buffer_out, w1);
        return;
    case AudioHandler::Interleave:
        return interleave(w1);
    case AudioHandler::Move:
        return move(w0, w1);
    case AudioHandler::SetLoop:
        // Keeps only the guest address. The history itself is read when a later decode command has
        // flag 2 set and flag 1 clear.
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
        // The two transfer helpers both take the destination first, so the data memory and guest
        // addresses swap places between loading and saving.
        return dma_to_dmem(rdram_, w0 & 0xFFFF, w1 & 0xFFFFFF, transfer_length(w0));
    case AudioHandler::SaveBuffer:
        return dma_to_guest(rdram_, w1 & 0xFFFFFF, w0 & 0xFFFF, transfer_length(w0));
    case AudioHandler::LoadCodebook:
        // The length comes straight from w0, unlike the buffer transfers. It must cover 32 bytes
        // for each predictor that later frames name.
        return dma_to_dmem(rdram_, audio_layout::codebook, w1 & 0xFFFFFF, w0 & 0xFFFF);
    case AudioHandler::Mix:
        return mix(w0, w1);
    case AudioHandler::Pcm8Expand:
        // Shares the history handling of ADPCM but needs neither the codebook nor the constants.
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

// Prints the failing target, the caller's source position and the 32 values of r_ in four rows of
// eight. It only reports; run ends the task.
template <class VectorUnit>
inline void AudioMicrocode<VectorUnit>::report_unhandled_jump(uint32_t target, const char* file,
                                                              int line) const {
    std::fprintf(stderr, "Unhandled jump target 0x%04X in microcode aspMain, coming from [%s:%d]\n", target,
                 file, line);
    std::fprintf(stderr, "Register dump: ");
    for (int row = 0; row < 4; ++row) {
        if (row > 0) {
            // The indent is as wide as the heading, so later rows line up with the first.
            std::fprintf(stderr, "               ");
        }
        for (int column = 0; column < 8; ++column) {
            const int n = row * 8 + column;
            // One-digit register numbers get an extra space to keep the columns aligned.
            std::fprintf(stderr, n < 10 ? "r%d  = %08X%s" : "r%d = %08X%s", n, r_[n],
                         column < 7 ? " " : "\n");
        }
    }
}

} // namespace rsp
