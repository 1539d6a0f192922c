// The vector unit's state and its transfers to and from data memory.
//
// Both implementations of the vector arithmetic (the SSE4.1 one the microcode runs on and the
// scalar reference the tests hold it against) share this state layout, so tests compare whole
// states. Vector element 0 is the one at the lowest data-memory address. The 48-bit accumulator
// of each lane is kept as three 16-bit slices; flag registers hold one 16-bit lane mask per flag
// (0 or 0xFFFF).
#pragma once

#include "dmem.hpp"

#include <cstdint>

namespace rsp {

inline constexpr int vector_lanes = 8;
inline constexpr int vector_registers = 32;

// The element selector of the second operand: the element of t that lane i reads.
constexpr int selected_element(int selector, int lane) {
    if (selector < 2) {
        return lane;
    }
    if (selector == 2) {
        return lane & ~1;
    }
    if (selector == 3) {
        return lane | 1;
    }
    if (selector < 8) {
        return (lane & ~3) + (selector - 4);
    }
    return selector - 8;
}

enum class AccumulatorSlice { High, Middle, Low };

// One product s x t' of a multiply-accumulate chain.
struct ProductTerm {
    int vs, vt, e;
};

struct VectorState {
    alignas(16) int16_t v[vector_registers][vector_lanes];
    alignas(16) uint16_t acc_high[vector_lanes];
    alignas(16) uint16_t acc_middle[vector_lanes];
    alignas(16) uint16_t acc_low[vector_lanes];
    alignas(16) uint16_t vco_carry[vector_lanes];
    alignas(16) uint16_t vco_not_equal[vector_lanes];
    alignas(16) uint16_t vcc_compare[vector_lanes];
    alignas(16) uint16_t vcc_clip[vector_lanes];
    alignas(16) uint16_t vce[vector_lanes];
};

// Moves between data memory and vector registers; the arithmetic units inherit them.
// Addresses may have any alignment and wrap at 4096.
class VectorTransfers : public VectorState {
public:
    // The unaligned 16-byte pair (quad load at A with the rest load at A + 16): 8 elements at A.
    void load_quad(int vt, uint32_t address) {
        for (int i = 0; i < vector_lanes; ++i) {
            v[vt][i] = static_cast<int16_t>(read_u16(address + 2 * i));
        }
    }
    void store_quad(int vt, uint32_t address) const {
        for (int i = 0; i < vector_lanes; ++i) {
            write_u16(address + 2 * i, static_cast<uint16_t>(v[vt][i]));
        }
    }
    // 8 bytes as 4 elements, into elements element..element + 3.
    void load_double(int vt, int element, uint32_t address) {
        for (int i = 0; i < 4; ++i) {
            v[vt][element + i] = static_cast<int16_t>(read_u16(address + 2 * i));
        }
    }
    void store_double(int vt, int element, uint32_t address) const {
        for (int i = 0; i < 4; ++i) {
            write_u16(address + 2 * i, static_cast<uint16_t>(v[vt][element + i]));
        }
    }
    void load_short(int vt, int element, uint32_t address) {
        v[vt][element] = static_cast<int16_t>(read_u16(address));
    }
    void store_short(int vt, int element, uint32_t address) const {
        write_u16(address, static_cast<uint16_t>(v[vt][element]));
    }
    // Packed load: element i = byte (A + i) << 8.
    void load_packed(int vt, uint32_t address) {
        for (int i = 0; i < vector_lanes; ++i) {
            v[vt][i] = static_cast<int16_t>(read_u8(address + i) << 8);
        }
    }
    void mtc2(int vt, int element, uint32_t value) { v[vt][element] = static_cast<int16_t>(value); }
    int32_t mfc2(int vt, int element) const { return v[vt][element]; }

    // Host-side access for values the microcode builds in registers from scalar data.
    void set_vector(int vd, const int16_t (&values)[vector_lanes]) {
        for (int i = 0; i < vector_lanes; ++i) {
            v[vd][i] = values[i];
        }
    }
    void clear_vector(int vd) {
        for (int i = 0; i < vector_lanes; ++i) {
            v[vd][i] = 0;
        }
    }
};

} // namespace rsp
