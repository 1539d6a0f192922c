// The vector unit's arithmetic, lane by lane, as plainly as it can be said. Used by tests only,
// as the reference the SSE4.1 unit (vector_unit_simd.hpp) and the microcode built on it are held
// against.
#pragma once

#include "vector_state.hpp"

#include <algorithm>

namespace rsp {

// Every multiply goes through multiply(), which takes an accumulator update and a rule for the
// result. The results are read back from the accumulator slices inherited from VectorState, so a
// VMUD or VMULF starts a sum and the VMA forms continue whatever the previous operation left
// there.
class ReferenceVectorUnit : public VectorTransfers {
public:
    // The 0x8000 rounds the result taken from bit 16 up. For -32768 × -32768 the accumulator is
    // 0x80008000, whose upper part 32768 clamps to 32767.
    void vmulf(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e, [&](int i, int32_t s, int32_t t) { set_acc(i, 2 * int64_t{s} * t + 0x8000); },
            &ReferenceVectorUnit::clamp_high);
    }
    // Adds no rounding term of its own; the one from a leading VMULF is still in the accumulator.
    void vmacf(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e, [&](int i, int32_t s, int32_t t) { set_acc(i, acc(i) + 2 * int64_t{s} * t); },
            &ReferenceVectorUnit::clamp_high);
    }
    // The product lands above the low slice, so the result is the clamped integer product: 300 ×
    // 200 = 60000 gives 32767.
    void vmudh(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e, [&](int i, int32_t s, int32_t t) { set_acc(i, (int64_t{s} * t) * 65536); },
            &ReferenceVectorUnit::clamp_high);
    }
    void vmadh(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e,
            [&](int i, int32_t s, int32_t t) { set_acc(i, acc(i) + (int64_t{s} * t) * 65536); },
            &ReferenceVectorUnit::clamp_high);
    }
    // Here t is unsigned and s signed: t = 0xFFFF counts as 65535, not -1. VMUDN has the roles
    // reversed.
    void vmudm(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e,
            [&](int i, int32_t s, int32_t t) { set_acc(i, int64_t{s} * static_cast<uint16_t>(t)); },
            &ReferenceVectorUnit::clamp_high);
    }
    void vmadm(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e,
            [&](int i, int32_t s, int32_t t) { set_acc(i, acc(i) + int64_t{s} * static_cast<uint16_t>(t)); },
            &ReferenceVectorUnit::clamp_high);
    }
    // Writes the low slice, the fraction half of a 32-bit product whose upper half VSAR can fetch
    // from the middle slice.
    void vmudn(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e,
            [&](int i, int32_t s, int32_t t) { set_acc(i, int64_t{static_cast<uint16_t>(s)} * t); },
            &ReferenceVectorUnit::saturated_low);
    }
    void vmadn(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e,
            [&](int i, int32_t s, int32_t t) { set_acc(i, acc(i) + int64_t{static_cast<uint16_t>(s)} * t); },
            &ReferenceVectorUnit::saturated_low);
    }
    void vmudl(int vd, int vs, int vt, int e) {
        multiply(
            vd, vs, vt, e,
            [&](int i, int32_t s, int32_t t) {
                // Only the upper half of the unsigned product is kept, at most 0xFFFE, so the
                // higher slices become zero and the result never saturates.
                set_acc(i, (uint32_t{static_cast<uint16_t>(s)} * static_cast<uint16_t>(t)) >> 16);
            },
            &ReferenceVectorUnit::saturated_low);
    }

    // VMUDH of the first term, then VMADH of each further one. No term may read vd.
    void vmudh_chain(int vd, const ProductTerm* terms, int count) {
        // The first term is read unconditionally, so count must be at least 1. Each step writes
        // vd, which is why a later term reading it would see a partial result.
        vmudh(vd, terms[0].vs, terms[0].vt, terms[0].e);
        for (int k = 1; k < count; ++k) {
            vmadh(vd, terms[k].vs, terms[k].vt, terms[k].e);
        }
    }

    void vadd(int vd, int vs, int vt, int e) { add_with_carry(vd, vs, vt, e, +1); }
    void vsub(int vd, int vs, int vt, int e) { add_with_carry(vd, vs, vt, e, -1); }
    // Adds as unsigned and records the carry for a following VADD or VSUB, which handles the upper
    // halves. 0xFFFF + 1 writes 0 and sets the lane's carry to 0xFFFF.
    void vaddc(int vd, int vs, int vt, int e) {
        int16_t t[vector_lanes];
        selected(vt, e, t);
        for (int i = 0; i < vector_lanes; ++i) {
            const uint32_t sum = uint32_t{static_cast<uint16_t>(v[vs][i])} + static_cast<uint16_t>(t[i]);
            v[vd][i] = static_cast<int16_t>(sum);
            acc_low[i] = static_cast<uint16_t>(sum);
            vco_carry[i] = (sum >> 16) ? 0xFFFF : 0;
            vco_not_equal[i] = 0;
        }
    }
    void vand(int vd, int vs, int vt, int e) {
        bitwise(vd, vs, vt, e, [](int16_t s, int16_t t) { return static_cast<int16_t>(s & t); });
    }
    void vxor(int vd, int vs, int vt, int e) {
        bitwise(vd, vs, vt, e, [](int16_t s, int16_t t) { return static_cast<int16_t>(s ^ t); });
    }
    void vsar(int vd, AccumulatorSlice slice) {
        const uint16_t* source = slice == AccumulatorSlice::High     ? acc_high
                                 : slice == AccumulatorSlice::Middle ? acc_middle
                                                                     : acc_low;
        for (int i = 0; i < vector_lanes; ++i) {
            v[vd][i] = static_cast<int16_t>(source[i]);
        }
    }

    // Data movement the microcode does with stores of single elements.
    void interleave_low(int vd, int vs, int vt) { interleave(vd, vs, vt, 0); }
    void interleave_high(int vd, int vs, int vt) { interleave(vd, vs, vt, 4); }
    void even_elements(int vd, int vs, int vt) {
        // Built aside because vd may be vs or vt, whose elements are still needed; interleave does
        // the same.
        int16_t result[vector_lanes];
        for (int i = 0; i < 4; ++i) {
            result[i] = v[vs][2 * i];
            result[4 + i] = v[vt][2 * i];
        }
        set_vector(vd, result);
    }

private:
    int64_t acc(int i) const {
        const uint64_t raw = (uint64_t{acc_high[i]} << 32) | (uint64_t{acc_middle[i]} << 16) | acc_low[i];
        // Moves bit 47 up to the sign bit and shifts back arithmetically, so three slices of
        // 0xFFFF read as -1.
        return static_cast<int64_t>(raw << 16) >> 16;
    }
    // Bits above 47 are discarded, which makes accumulation wrap at 48 bits.
    void set_acc(int i, int64_t value) {
        acc_high[i] = static_cast<uint16_t>(value >> 32);
        acc_middle[i] = static_cast<uint16_t>(value >> 16);
        acc_low[i] = static_cast<uint16_t>(value);
    }
    static int16_t clamp16(int64_t value) {
        return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
    }
    int16_t clamp_high(int i) const { return clamp16(acc(i) >> 16); }
    int16_t saturated_low(int i) const {
        // The low slice is valid only if the rest fits in a signed 16-bit value. An accumulator of
        // 0x12345 gives 0x2345, while 0x80000000 has upper part 32768 and gives 0xFFFF.
        const int64_t upper = acc(i) >> 16;
        if (upper >= -32768 && upper <= 32767) {
            return static_cast<int16_t>(acc_low[i]);
        }
        return upper < 0 ? 0 : static_cast<int16_t>(0xFFFF);
    }
    // Copies the chosen elements before a lane is written, since vd may equal vt and a selector
    // can read other lanes. Selector 5 gives element 1 to lanes 0 to 3 and element 5 to lanes 4 to
    // 7; selector 8 gives element 0 to all.
    void selected(int vt, int e, int16_t (&t)[vector_lanes]) const {
        for (int i = 0; i < vector_lanes; ++i) {
            t[i] = v[vt][selected_element(e, i)];
        }
    }
    template <class Accumulate>
    void multiply(int vd, int vs, int vt, int e, Accumulate accumulate,
                  int16_t (ReferenceVectorUnit::*result)(int) const) {
        int16_t t[vector_lanes];
        selected(vt, e, t);
        for (int i = 0; i < vector_lanes; ++i) {
            // The accumulator must be updated first, because the result is computed from it.
            // Reading s in the same step lets vd equal vs.
            accumulate(i, v[vs][i], t[i]);
            v[vd][i] = (this->*result)(i);
        }
    }
    void add_with_carry(int vd, int vs, int vt, int e, int sign) {
        int16_t t[vector_lanes];
        selected(vt, e, t);
        for (int i = 0; i < vector_lanes; ++i) {
            const int32_t carry = vco_carry[i] ? 1 : 0;
            // The carry joins t before the sign is applied, so a subtraction takes it away as a
            // borrow: 5 - (3 + 1) = 1.
            const int32_t sum = v[vs][i] + sign * (t[i] + carry);
            v[vd][i] = clamp16(sum);
            // Keeps the wrapped sum while vd gets the clamped one: 32767 + 1 leaves 0x8000 here
            // and 32767 in vd. The flags are then cleared, so a carry is used once.
            acc_low[i] = static_cast<uint16_t>(sum);
            vco_carry[i] = 0;
            vco_not_equal[i] = 0;
        }
    }
    template <class Op>
    void bitwise(int vd, int vs, int vt, int e, Op op) {
        int16_t t[vector_lanes];
        selected(vt, e, t);
        for (int i = 0; i < vector_lanes; ++i) {
            v[vd][i] = op(v[vs][i], t[i]);
            // Logical operations replace the low slice only; the high and middle slices and the
            // flags keep their values.
            acc_low[i] = static_cast<uint16_t>(v[vd][i]);
        }
    }
    // Takes four elements of each source starting at first, which must be 0 or 4 to select a half;
    // vs fills the even lanes and vt the odd ones.
    void interleave(int vd, int vs, int vt, int first) {
        int16_t result[vector_lanes];
        for (int i = 0; i < 4; ++i) {
            result[2 * i] = v[vs][first + i];
            result[2 * i + 1] = v[vt][first + i];
        }
        set_vector(vd, result);
    }
};

} // namespace rsp
