/*
 * Implements guest-callable functions in host code: each takes its arguments from the context and
 * leaves its result there. The 64-bit division helpers give defined results where C++ division
 * would be undefined, so guest input cannot trap the host.
 */
#include "zorvek/natives.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace zorvek::natives {

uint64_t quotient_u64(uint64_t dividend, uint64_t divisor) {
    if (divisor == 0) {
        return ~uint64_t{0};
    }
    return dividend / divisor;
}

int64_t quotient_s64(int64_t dividend, int64_t divisor) {
    // Division by zero yields -1 for a dividend of zero or more and 1 for a negative one.
    if (divisor == 0) {
        return dividend < 0 ? 1 : -1;
    }
    // The true quotient, 2^63, does not fit in int64_t, so the dividend itself is returned.
    if (dividend == std::numeric_limits<int64_t>::min() && divisor == -1) {
        return dividend;
    }
    return dividend / divisor;
}

uint64_t remainder_of_u64(uint64_t dividend, uint64_t divisor) {
    if (divisor == 0) {
        return dividend;
    }
    return dividend % divisor;
}

void divide_u64(uint8_t*, zorvek_context* ctx) {
    return_u64(*ctx, quotient_u64(arg_u64_pair(*ctx, 0), arg_u64_pair(*ctx, 1)));
}

void divide_s64(uint8_t*, zorvek_context* ctx) {
    auto dividend = static_cast<int64_t>(arg_u64_pair(*ctx, 0));
    auto divisor = static_cast<int64_t>(arg_u64_pair(*ctx, 1));
    return_u64(*ctx, static_cast<uint64_t>(quotient_s64(dividend, divisor)));
}

void multiply_64(uint8_t*, zorvek_context* ctx) {
    // Unsigned arithmetic wraps, and the low 64 bits of a product are the same for signed and
    // unsigned operands.
    return_u64(*ctx, arg_u64_pair(*ctx, 0) * arg_u64_pair(*ctx, 1));
}

void remainder_u64(uint8_t*, zorvek_context* ctx) {
    return_u64(*ctx, remainder_of_u64(arg_u64_pair(*ctx, 0), arg_u64_pair(*ctx, 1)));
}

void return_zero(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = 0;
}

void debug_text(uint8_t* rdram, zorvek_context* ctx) {
    gpr address = sign_extend(arg_u32(rdram, *ctx, 0));
    uint32_t length = arg_u32(rdram, *ctx, 1);
    // Through a small buffer: a length from the guest may span the whole of guest memory.
    std::array<uint8_t, 4096> chunk;
    // The length is capped at what rdram_bytes_from reports for the address. A capped length of
    // 10000 is written as 4096, 4096 and 1808 bytes.
    for (size_t left = std::min<size_t>(length, rdram_bytes_from(address)); left > 0;) {
        size_t size = std::min(left, chunk.size());
        copy_from_guest(rdram, address, chunk.data(), size);
        std::fwrite(chunk.data(), 1, size, stdout);
        address += size;
        left -= size;
    }
    // Reports the length asked for, even when the cap made the output shorter.
    return_u32(*ctx, length);
}

} // namespace zorvek::natives
