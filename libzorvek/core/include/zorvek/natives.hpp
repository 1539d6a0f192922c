// Natives that only follow the translated-code convention: the guest compiler's 64-bit
// arithmetic routines, a function that returns 0 and the game's debug text output.
#pragma once

#include "zorvek/context.hpp"

namespace zorvek::natives {

// (a0:a1) op (a2:a3), result in v0 (high word) and v1 (low word).
// A zero divisor and INT64_MIN / -1 give the console's DDIV/DDIVU results instead of a host trap:
// unsigned quotient all ones, signed quotient -1 (1 for a negative dividend), remainder the
// dividend; INT64_MIN / -1 is INT64_MIN.
void divide_u64(uint8_t* rdram, zorvek_context* ctx);
void divide_s64(uint8_t* rdram, zorvek_context* ctx);
void multiply_64(uint8_t* rdram, zorvek_context* ctx);
void remainder_u64(uint8_t* rdram, zorvek_context* ctx);

// The plain 64-bit operations behind the natives above.
uint64_t quotient_u64(uint64_t dividend, uint64_t divisor);
int64_t quotient_s64(int64_t dividend, int64_t divisor);
uint64_t remainder_of_u64(uint64_t dividend, uint64_t divisor);

// v0 = 0.
void return_zero(uint8_t* rdram, zorvek_context* ctx);
// Writes a1 bytes of text from the guest buffer at a0 to stdout; v0 = a1.
void debug_text(uint8_t* rdram, zorvek_context* ctx);

} // namespace zorvek::natives
