// The audio interface's operations, answered by the shell's audio callbacks on the calling thread.
#pragma once

#include "zorvek/context.hpp"
#include "zorvek/memory.hpp"

#include <cstdint>

namespace kavrin {

// Tells the shell the new rate (when it listens) and keeps it.
void set_audio_frequency(uint32_t rate);
uint32_t audio_frequency();
// Hands the guest buffer to the shell as whole stereo sample pairs: a trailing part of a pair (an
// odd or unpaired byte count) is left out, and less than one pair queues nothing.
void queue_audio_buffer(uint8_t* rdram, zorvek::gpr address, uint32_t size);
// Bytes still queued beyond one sixtieth of a second (100 assumed frames without the callback).
uint32_t get_remaining_audio_bytes();

// Natives (translated-code signature). a0 rate; v0 = a0.
void osAiSetFrequency_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 buffer, a1 size in bytes; v0 = 0.
void osAiSetNextBuffer_zorvek(uint8_t* rdram, zorvek_context* ctx);
// v0 = get_remaining_audio_bytes().
void osAiGetLength_zorvek(uint8_t* rdram, zorvek_context* ctx);

} // namespace kavrin
