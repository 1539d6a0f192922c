/*
 * Holds the data memory array and gives it out-of-line accessors, a reset, a zero fill and the two
 * DMA copies. The accessors forward to the inline ones in the header, so byte order and wrapping
 * are decided there. The bulk operations mask the data-memory address first, then use one memset
 * or memcpy for whole words that stay inside the array, and otherwise go byte by byte through the
 * wrapping accessors.
 */
#include "dmem.hpp"

namespace rsp {

alignas(64) uint32_t dmem[dmem_size / 4];

uint32_t* dmem_words() {
    return dmem;
}
void reset_dmem() {
    std::memset(dmem, 0, sizeof(dmem));
}
uint8_t dmem_read_u8(uint32_t address) {
    return read_u8(address);
}
void dmem_write_u8(uint32_t address, uint8_t value) {
    write_u8(address, value);
}
uint16_t dmem_read_u16(uint32_t address) {
    return read_u16(address);
}
void dmem_write_u16(uint32_t address, uint16_t value) {
    write_u16(address, value);
}
uint32_t dmem_read_u32(uint32_t address) {
    return read_u32(address);
}
void dmem_write_u32(uint32_t address, uint32_t value) {
    write_u32(address, value);
}

namespace {

// Whether a run of `length` bytes from `address` is word-aligned at both ends and does not wrap.
bool whole_words_inside(uint32_t address, uint32_t length) {
    return (address & 3) == 0 && (length & 3) == 0 && address + length <= dmem_size;
}

} // namespace

void clear_bytes(uint32_t address, uint32_t length) {
    address &= dmem_mask;
    // A run is contiguous in host memory only in whole words: clearing 2 bytes at address 0 must
    // touch host bytes 3 and 2, where a memset would hit 0 and 1.
    if (whole_words_inside(address, length)) {
        std::memset(dmem_bytes() + address, 0, length);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        write_u8(address + i, 0);
    }
}

void dma_to_dmem(const uint8_t* rdram, uint32_t dmem_address, uint32_t guest_address, uint32_t length) {
    const uint32_t physical = guest_address & guest_physical_mask;
    dmem_address &= dmem_mask;
    // Only the data-memory side needs the test, since the mask has already cleared the low three
    // bits of the guest address.
    if (whole_words_inside(dmem_address, length)) {
        std::memcpy(dmem_bytes() + dmem_address, rdram + physical, length);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        // The ^ 3 applies to the summed address, not to the start: with physical 0x100, i = 1
        // reads rdram[0x102].
        write_u8(dmem_address + i, rdram[(physical + i) ^ 3]);
    }
}

void dma_to_guest(uint8_t* rdram, uint32_t guest_address, uint32_t dmem_address, uint32_t length) {
    const uint32_t physical = guest_address & guest_physical_mask;
    dmem_address &= dmem_mask;
    if (whole_words_inside(dmem_address, length)) {
        std::memcpy(rdram + physical, dmem_bytes() + dmem_address, length);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        rdram[(physical + i) ^ 3] = read_u8(dmem_address + i);
    }
}

} // namespace rsp
