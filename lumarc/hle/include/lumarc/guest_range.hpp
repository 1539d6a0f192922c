// Ranges of guest memory as the renderer holds them: offsets into the guest block (the front
// resolves the game's addresses to these). Every read or write of a range the game gave goes
// through these helpers, which keep it inside the block, and places bytes by their absolute
// address: guest byte A is rdram[A ^ 3] (zorvek/memory.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <zorvek/memory.hpp>

namespace Lumarc {

// How many bytes of [address, address + length) lie inside the guest block.
constexpr uint64_t guestLengthInside(uint64_t address, uint64_t length) {
    if (address >= zorvek::rdram_size) {
        return 0;
    }
    const uint64_t available = zorvek::rdram_size - address;
    return length < available ? length : available;
}

// The host-order words of the block that hold the guest bytes of a range (inside the block).
struct GuestWords {
    uint32_t address; // a multiple of 4
    uint32_t size;    // a multiple of 4
};
constexpr GuestWords guestWordsCovering(uint64_t address, uint64_t length) {
    const uint64_t inside = guestLengthInside(address, length);
    if (inside == 0) {
        return {0, 0};
    }
    const uint64_t first = address & ~uint64_t{3};
    const uint64_t end = (address + inside + 3) & ~uint64_t{3};
    return {static_cast<uint32_t>(first), static_cast<uint32_t>(end - first)};
}

// A run of guest memory as the block keeps it, such as a copy of some GuestWords: `data` holds the
// host-order words from guest offset `address` (a multiple of 4) for `size` bytes.
struct GuestWordRun {
    const uint8_t* data;
    uint32_t address;
    uint32_t size;

    // The whole block.
    static GuestWordRun block(const uint8_t* rdram) {
        return {rdram, 0, static_cast<uint32_t>(zorvek::rdram_size)};
    }
};

// Reads guest bytes [address, address + length) in the console's order; bytes the run does not
// hold read as 0. Aligned whole words are swapped a word at a time.
void readGuestBytes(const GuestWordRun& run, uint64_t address, uint8_t* out, size_t length);
// Writes bytes in the console's order to guest [address, address + length), only inside the block;
// the other bytes of partly written words keep their values.
void writeGuestBytes(uint8_t* rdram, uint64_t address, const uint8_t* bytes, size_t length);

} // namespace Lumarc
