// The vector unit: the reference against the hardware's stated edge values, and the SSE4.1 unit
// against the reference on random and edge-value operands for every operation and selector.
#include "vector_unit_reference.hpp"
#include "vector_unit_simd.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

using namespace rsp;

template <class Unit>
struct Fixture {
    // Value-initialised, and the tests lean on that: the first vadd in a test expects no stored
    // carry.
    Unit unit{};
    // Writes lanes from 0 upwards. A shorter list leaves the remaining lanes as they were, and a
    // list may hold at most eight values.
    void set(int r, std::initializer_list<int> values) {
        int i = 0;
        for (int value : values) {
            unit.v[r][i++] = static_cast<int16_t>(value);
        }
    }
    void fill(int r, int value) {
        for (int i = 0; i < 8; ++i) {
            unit.v[r][i] = static_cast<int16_t>(value);
        }
    }
    // Returns the lane's bits unsigned, so that 0x8000 compares equal to the literal. A signed
    // lane would be promoted to -32768 and differ.
    uint16_t lane(int r, int i) const { return static_cast<uint16_t>(unit.v[r][i]); }
};

template <class Unit>
class VectorUnitEdges : public testing::Test {};
using Units = testing::Types<ReferenceVectorUnit, SimdVectorUnit>;
// Each typed test below runs once for each unit, so the SSE4.1 unit has to meet the same stated
// values as the reference.
TYPED_TEST_SUITE(VectorUnitEdges, Units);

TYPED_TEST(VectorUnitEdges, VmulfOfMinusOneByMinusOneSaturates) {
    Fixture<TypeParam> f;
    f.fill(1, -32768);
    f.fill(2, -32768);
    // The product 0x40000000 is doubled to 0x80000000 and rounded by adding 0x8000, which gives
    // 0x80008000. The upper part, 0x8000, is one more than a signed lane can hold, so the result
    // clamps to 0x7FFF while the accumulator keeps the true value.
    f.unit.vmulf(3, 1, 2, 0);
    EXPECT_EQ(f.lane(3, 0), 0x7FFF);
    EXPECT_EQ(f.unit.acc_high[0], 0x0000);
    EXPECT_EQ(f.unit.acc_middle[0], 0x8000);
    EXPECT_EQ(f.unit.acc_low[0], 0x8000);
}

TYPED_TEST(VectorUnitEdges, VmacfSaturatesTheResultButKeepsTheAccumulator) {
    Fixture<TypeParam> f;
    f.fill(1, 0x7FFF);
    f.unit.vmulf(3, 1, 1, 0); // about +1.0
    f.unit.vmacf(3, 1, 1, 0); // about +2.0: saturates
    EXPECT_EQ(f.lane(3, 0), 0x7FFF);
    f.fill(2, -32768);
    // The accumulator goes 0x7FFE8002, 0xFFFC8004, then 0x7FFD8004 once 0x7FFF0000 is taken off,
    // and the middle slice is 0x7FFD. Had the accumulator been clamped along with the result, this
    // step would have landed near zero.
    f.unit.vmacf(3, 1, 2, 0); // back to about +1.0: the unsaturated sum was kept
    EXPECT_EQ(f.lane(3, 0), 0x7FFD);
    f.unit.vmacf(3, 1, 2, 0); // 0x8000 - 4 * 0x7FFF, floored
    EXPECT_EQ(f.lane(3, 0), 0xFFFE);
}

TYPED_TEST(VectorUnitEdges, VmudnOfANegativeAccumulatorBeyond32BitsGivesZero) {
    Fixture<TypeParam> f;
    f.fill(1, 0x7FFF);
    f.fill(2, -32768);
    f.unit.vmudh(3, 1, 2, 0); // acc = -2^30 << 16
    f.fill(4, 0x1234);
    f.fill(5, 1);
    // Adds 0x1234 to the low slice, but the result is that slice only if the accumulator fits in
    // 32 signed bits. Here the high part is far below that range, so the result clamps to 0 and
    // the 0x1234 is not visible.
    f.unit.vmadn(6, 4, 5, 0);
    EXPECT_EQ(f.lane(6, 0), 0x0000);
    f.unit.vmudh(3, 1, 1, 0); // positive beyond range
    f.unit.vmadn(6, 4, 5, 0);
    EXPECT_EQ(f.lane(6, 0), 0xFFFF);
    // vmudn replaces the accumulator instead of adding to it, so the large value from before is
    // gone and 0x1234 comes through unclamped.
    f.unit.vmudn(6, 4, 5, 0); // fits: the low slice
    EXPECT_EQ(f.lane(6, 0), 0x1234);
}

TYPED_TEST(VectorUnitEdges, SelectorsPickTheStatedElements) {
    Fixture<TypeParam> f;
    f.set(1, {10, 11, 12, 13, 14, 15, 16, 17});
    f.fill(2, 0);
    // The selector applies to the second source, register 1. The first source is all zero, so the
    // sum shows the picked elements directly. Selector 9 spreads element 9 - 8 = 1 over all lanes.
    f.unit.vadd(3, 2, 1, 9);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.lane(3, i), 11) << i;
    }
    // Selector 2 repeats the even element of each pair.
    f.unit.vadd(3, 2, 1, 2);
    const int duplicated[] = {10, 10, 12, 12, 14, 14, 16, 16};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.lane(3, i), duplicated[i]) << i;
    }
    // Selector 7 repeats element 7 - 4 = 3 within each half, hence 13 from lane 3 and 17 from lane
    // 7.
    f.unit.vadd(3, 2, 1, 7);
    const int quarters[] = {13, 13, 13, 13, 17, 17, 17, 17};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.lane(3, i), quarters[i]) << i;
    }
}

TYPED_TEST(VectorUnitEdges, VaddAddsTheStoredCarryOnceAndClearsIt) {
    Fixture<TypeParam> f;
    f.set(1, {-32768, 0x7FFF, 1, 0, 0, 0, 0, -1});
    // Lane 0 adds 0x8000 to itself and gets 0x10000: the result is 0 and the carry is set. Lane 1
    // gives 0xFFFE without a carry. A set carry is stored as the full mask 0xFFFF, not as 1.
    f.unit.vaddc(2, 1, 1, 0); // carries where the top bit was set
    EXPECT_EQ(f.lane(2, 0), 0x0000);
    EXPECT_EQ(f.lane(2, 1), 0xFFFE);
    EXPECT_EQ(f.unit.vco_carry[0], 0xFFFF);
    EXPECT_EQ(f.unit.vco_carry[1], 0);
    EXPECT_EQ(f.unit.vco_carry[7], 0xFFFF);
    f.fill(3, 5);
    f.fill(4, 0);
    f.unit.vadd(5, 3, 4, 0);
    EXPECT_EQ(f.lane(5, 0), 6);
    EXPECT_EQ(f.lane(5, 1), 5);
    EXPECT_EQ(f.lane(5, 7), 6);
    // The same addition again gives 5 instead of 6, which shows that the first vadd used up the
    // carry.
    f.unit.vadd(5, 3, 4, 0);
    EXPECT_EQ(f.lane(5, 0), 5);
}

TYPED_TEST(VectorUnitEdges, VaddAndVsubSaturateTheSumWithTheCarry) {
    Fixture<TypeParam> f;
    f.set(1, {-32768, 0x7FFF, -32768, 100, 0, 0, 0, 0});
    f.set(2, {-1, 1, 0, -200, 0, 0, 0, 0});
    // Lane 0 would be -32769 and lane 1 would be 32768, so both clamp. The accumulator's low slice
    // keeps the unclamped low 16 bits.
    f.unit.vadd(3, 1, 2, 0);
    EXPECT_EQ(f.lane(3, 0), 0x8000);
    EXPECT_EQ(f.lane(3, 1), 0x7FFF);
    EXPECT_EQ(f.unit.acc_low[1], 0x8000); // the low slice wraps
    EXPECT_EQ(f.lane(3, 3), static_cast<uint16_t>(-100));
    // The vadd above left no carry, so these are plain differences: -32768 + 1, 32767 - 1 and 100
    // + 200.
    f.unit.vsub(3, 1, 2, 0);
    EXPECT_EQ(f.lane(3, 0), 0x8001);
    EXPECT_EQ(f.lane(3, 1), 0x7FFE);
    EXPECT_EQ(f.lane(3, 3), 300);
    // -32768 + carry - (-1): a saturating subtraction must see the carry and the operand together.
    f.set(4, {1, 0, 0, 0, 0, 0, 0, 0});
    f.unit.vaddc(5, 4, 4, 9); // no carry
    f.set(6, {-1, 0, 0, 0, 0, 0, 0, 0});
    f.set(7, {-1, 0, 0, 0, 0, 0, 0, 0});
    f.unit.vaddc(5, 6, 7, 0); // 0xFFFF + 0xFFFF carries in lane 0
    f.fill(8, -32768);
    f.fill(9, 32767);
    // The order of clamping shows in lane 0. Adding the carry to 32767 first with saturation would
    // stick at 32767 and end at -1, while the correct sum is 0. Lane 1 has no carry and does give
    // -1.
    f.unit.vadd(10, 8, 9, 0); // -32768 + 32767 + 1
    EXPECT_EQ(f.lane(10, 0), 0);
    EXPECT_EQ(f.lane(10, 1), 0xFFFF);
}

TYPED_TEST(VectorUnitEdges, MixedSignProductsTreatTheNamedOperandAsUnsigned) {
    Fixture<TypeParam> f;
    f.fill(1, 0x7FFF);
    f.fill(2, -1); // 0xFFFF: just below 1.0 as an unsigned fraction
    // The second operand is the unsigned one: 0x7FFF * 0xFFFF = 0x7FFE8001, whose upper half is
    // 0x7FFE.
    f.unit.vmudm(3, 1, 2, 0);
    EXPECT_EQ(f.lane(3, 0), 0x7FFE);
    f.fill(1, -32768);
    // The first operand stays signed: -32768 * 65535 = -0x7FFF8000, whose upper half floors to
    // 0x8000. Reading both as signed would give 32768 and an upper half of 0.
    f.unit.vmudm(3, 1, 2, 0);
    EXPECT_EQ(f.lane(3, 0), 0x8000);
    f.fill(4, 0x0040);
    f.fill(5, -1);
    // Both operands are unsigned here. The full product is 0x3FFFC0, and only its upper half,
    // 0x3F, reaches the low slice, which the vsar below reads back.
    f.unit.vmudl(6, 5, 4, 0); // (0xFFFF * 0x40) >> 16
    EXPECT_EQ(f.lane(6, 0), 0x003F);
    f.unit.vsar(7, AccumulatorSlice::Low);
    EXPECT_EQ(f.lane(7, 0), 0x003F);
}

// Random operands with a bias towards the values where rounding and saturation turn.
int16_t random_element(std::mt19937& rng) {
    static const int16_t edges[] = {0, 1, -1, 2, -2, 0x7FFF, -32768, 0x7FFE, -32767, 0x4000, -0x4000, 0x00FF};
    std::uniform_int_distribution<int> pick(0, 3);
    // One draw in four comes from the edge list. Uniform draws alone would pair -32768 with -32768
    // about once in 2^32 tries, so the saturating product would practically not occur.
    if (pick(rng) == 0) {
        return edges[std::uniform_int_distribution<size_t>(0, std::size(edges) - 1)(rng)];
    }
    return static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
}

// Fills the registers, the accumulator and the stored carries, but leaves vco_not_equal as the
// caller initialised it. The three accumulator slices are drawn independently, so accumulators
// that don't fit in 32 bits are common.
template <class Unit>
void randomise(Unit& unit, std::mt19937& rng) {
    for (auto& reg : unit.v) {
        for (auto& lane : reg) {
            lane = random_element(rng);
        }
    }
    for (int i = 0; i < 8; ++i) {
        unit.acc_high[i] = static_cast<uint16_t>(random_element(rng));
        unit.acc_middle[i] = static_cast<uint16_t>(random_element(rng));
        unit.acc_low[i] = static_cast<uint16_t>(random_element(rng));
        // Carries are drawn as whole masks, the form in which vaddc stores them.
        unit.vco_carry[i] = (rng() & 1) ? 0xFFFF : 0;
    }
}

// Both units in the same random state.
std::pair<ReferenceVectorUnit, SimdVectorUnit> random_units(std::mt19937& rng) {
    std::pair<ReferenceVectorUnit, SimdVectorUnit> units{};
    randomise(units.first, rng);
    // Assigns only the shared base part, which is all the state that expect_same_state() compares.
    static_cast<VectorState&>(units.second) = units.first;
    return units;
}

// Compares the whole state bit for bit, so a stray write to another register or slice also counts
// as a difference. A failed ASSERT leaves only this function; a caller that wants to stop has to
// check HasFatalFailure() itself.
void expect_same_state(const VectorState& a, const VectorState& b, const char* what) {
    ASSERT_EQ(std::memcmp(a.v, b.v, sizeof(a.v)), 0) << what;
    ASSERT_EQ(std::memcmp(a.acc_high, b.acc_high, sizeof(a.acc_high)), 0) << what;
    ASSERT_EQ(std::memcmp(a.acc_middle, b.acc_middle, sizeof(a.acc_middle)), 0) << what;
    ASSERT_EQ(std::memcmp(a.acc_low, b.acc_low, sizeof(a.acc_low)), 0) << what;
    ASSERT_EQ(std::memcmp(a.vco_carry, b.vco_carry, sizeof(a.vco_carry)), 0) << what;
    ASSERT_EQ(std::memcmp(a.vco_not_equal, b.vco_not_equal, sizeof(a.vco_not_equal)), 0) << what;
}

// The arguments are the destination, the two sources and the element selector, in that order.
template <class Unit>
using Operation = void (Unit::*)(int, int, int, int);

struct NamedOperation {
    const char* name;
    Operation<ReferenceVectorUnit> reference;
    Operation<SimdVectorUnit> simd;
};

// Builds the name and both member pointers from one token, so a table entry can't pair two
// different operations.
#define VECTOR_OPERATION(op)                                                                                 \
    NamedOperation {                                                                                         \
#op, &ReferenceVectorUnit::op, &SimdVectorUnit::op                                                   \
    }
// An operation listed here is covered by the exhaustive test below. It must have the four-int
// signature, so vsar, vmudh_chain and the data moves are tested separately.
const NamedOperation operations[] = {
    VECTOR_OPERATION(vmulf), VECTOR_OPERATION(vmacf), VECTOR_OPERATION(vmudh), VECTOR_OPERATION(vmadh),
    VECTOR_OPERATION(vmudm), VECTOR_OPERATION(vmadm), VECTOR_OPERATION(vmudn), VECTOR_OPERATION(vmadn),
    VECTOR_OPERATION(vmudl), VECTOR_OPERATION(vadd),  VECTOR_OPERATION(vsub),  VECTOR_OPERATION(vaddc),
    VECTOR_OPERATION(vand),  VECTOR_OPERATION(vxor),
};
#undef VECTOR_OPERATION

TEST(VectorUnitSimd, EveryOperationAndSelectorMatchesTheReference) {
    // The fixed seed makes a failure repeat with the same operands on the next run.
    std::mt19937 rng(1234);
    for (const auto& op : operations) {
        for (int e = 0; e < 16; ++e) {
            // Carries alternate with period 2 and the shared destination below comes with period
            // 3, so every six rounds cover all four combinations of the two.
            for (int round = 0; round < 200; ++round) {
                ReferenceVectorUnit reference{};
                randomise(reference, rng);
                if (round % 2 == 0) { // no stored carries: the additions' short path
                    std::memset(reference.vco_carry, 0, sizeof(reference.vco_carry));
                }
                SimdVectorUnit simd{};
                static_cast<VectorState&>(simd) = reference;
                // Destination equal to a source in some rounds: all sources are read first.
                const int vd = round % 3 == 0 ? 1 : 3;
                (reference.*op.reference)(vd, 1, 2, e);
                (simd.*op.simd)(vd, 1, 2, e);
                expect_same_state(reference, simd, op.name);
                // Stops at the first mismatch, because the comparison's own message names the
                // operation but not the selector.
                if (testing::Test::HasFatalFailure()) {
                    ADD_FAILURE() << op.name << " selector " << e;
                    return;
                }
            }
        }
    }
}

TEST(VectorUnitSimd, MultiplyAccumulateChainsMatchTheOperationSequence) {
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        auto [reference, simd] = random_units(rng);
        ProductTerm terms[12];
        // Between 1 and 12 terms, which is the capacity of the array above.
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < count; ++k) {
            // Sources are registers 1 to 30 and the destination is 31, so the destination is never
            // one of the sources. Braced initialisation evaluates left to right, which keeps the
            // order of the random draws fixed.
            terms[k] = {1 + static_cast<int>(rng() % 30), 1 + static_cast<int>(rng() % 30),
                        static_cast<int>(rng() % 16)};
        }
        reference.vmudh_chain(31, terms, count);
        simd.vmudh_chain(31, terms, count);
        expect_same_state(reference, simd, "chain");
        ASSERT_FALSE(testing::Test::HasFatalFailure()) << count;
    }
}

// The shortcuts the hot loops take where only the result is needed.
TEST(VectorUnitSimd, ResultShortcutsMatchTheFullOperations) {
    std::mt19937 rng(17);
    for (int round = 0; round < 20000; ++round) {
        // The aligned loads below need 16-byte alignment.
        alignas(16) int16_t s[8], t[8];
        for (int i = 0; i < 8; ++i) {
            s[i] = random_element(rng);
            t[i] = random_element(rng);
        }
        if (round == 0) { // the one saturating product, in every lane
            std::fill(std::begin(s), std::end(s), -32768);
            std::fill(std::begin(t), std::end(t), -32768);
        }
        const __m128i sv = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i tv = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
        // The comparison sets each equal byte to 0xFF and movemask takes one bit from each of the
        // 16 bytes, so 0xFFFF means that all of them match.
        const auto same = [](__m128i a, __m128i b) {
            return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF;
        };
        // The right-hand side goes through the full product and then clamps it. The shortcut must
        // give the same lanes, including the 0x7FFF that round 0 forces.
        ASSERT_TRUE(same(simd::vmulf_result(sv, tv), simd::clamp_high(simd::vmulf(sv, tv)))) << round;
        ASSERT_TRUE(same(simd::vmudm_result(sv, tv), simd::clamp_high(simd::vmudm(sv, tv)))) << round;
    }
}

TEST(VectorUnitSimd, AccumulatorSlicesAndDataMovesMatchTheReference) {
    std::mt19937 rng(99);
    for (int round = 0; round < 100; ++round) {
        auto [reference, simd] = random_units(rng);
        for (auto slice : {AccumulatorSlice::High, AccumulatorSlice::Middle, AccumulatorSlice::Low}) {
            reference.vsar(4 + static_cast<int>(slice), slice);
            simd.vsar(4 + static_cast<int>(slice), slice);
        }
        // The destinations 8 to 10 are not sources of a later move, so one comparison at the end
        // can cover all the moves.
        reference.interleave_low(8, 1, 2);
        simd.interleave_low(8, 1, 2);
        reference.interleave_high(9, 1, 2);
        simd.interleave_high(9, 1, 2);
        reference.even_elements(10, 1, 2);
        simd.even_elements(10, 1, 2);
        expect_same_state(reference, simd, "slices and moves");
    }
}

TEST(VectorUnitSimd, TransfersMatchTheElementWiseFormsAtEveryAlignmentAndAcrossTheWrap) {
    std::mt19937 rng(7);
    // Random contents make a load from a wrong address show up as different lanes.
    for (uint32_t i = 0; i < dmem_size; ++i) {
        write_u8(i, static_cast<uint8_t>(rng()));
    }
    // A quad from 0xFE0 + 15 still ends inside data memory. From 0xFF0 every offset but 0 crosses
    // the end, and 0xFF8 + 8 and above start past it, so the address itself has to wrap as well.
    const uint32_t bases[] = {0x000, 0x100, 0x7F0, 0xFD0, 0xFE0, 0xFF0, 0xFF8};
    for (uint32_t base : bases) {
        for (uint32_t offset = 0; offset < 16; ++offset) {
            const uint32_t address = base + offset;
            auto [reference, simd] = random_units(rng);
            reference.load_quad(1, address);
            simd.load_quad(1, address);
            reference.load_double(2, 0, address);
            simd.load_double(2, 0, address);
            reference.load_double(3, 4, address);
            simd.load_double(3, 4, address);
            expect_same_state(reference, simd, "loads");
            ASSERT_FALSE(testing::Test::HasFatalFailure()) << std::hex << address;
            for (int lane = 0; lane < 8; ++lane) {
                // Ties the loads to the plain halfword read, so an error that both units share
                // would still be noticed.
                EXPECT_EQ(static_cast<uint16_t>(simd.v[1][lane]), read_u16(address + 2 * lane));
            }
        }
    }
    // Stores: the same bytes land through either form.
    for (uint32_t address : {0x000u, 0x104u, 0x106u, 0xFF0u, 0xFF4u, 0xFF9u}) {
        auto [reference, simd] = random_units(rng);
        reference.store_quad(1, address);
        std::vector<uint8_t> expected(dmem_bytes(), dmem_bytes() + dmem_size);
        // Overwrites the bytes that the reference stored, so the second store can't pass by
        // leaving them in place. Comparing all of data memory afterwards also shows writes outside
        // the 16 bytes.
        for (uint32_t i = 0; i < 16; ++i) {
            write_u8(address + i, 0xEE);
        }
        simd.store_quad(1, address);
        EXPECT_EQ(std::vector<uint8_t>(dmem_bytes(), dmem_bytes() + dmem_size), expected) << address;
    }
}

TEST(VectorUnitTransfers, PackedLoadsPutEachByteInTheHighHalf) {
    const uint8_t bytes[] = {0x80, 0x7F, 0x00, 0x01, 0xFF, 0x40, 0xC0, 0x12};
    for (uint32_t i = 0; i < 8; ++i) {
        write_u8(0xFFC + i, bytes[i]); // wraps into the start
    }
    ReferenceVectorUnit unit{};
    // Each byte moves up by 8 bits and becomes the sign and top of its lane: 0x80 gives -32768,
    // 0x7F gives 0x7F00 = 32512 and 0xFF gives -256. The last four bytes come from addresses 0 to
    // 3.
    unit.load_packed(1, 0xFFC);
    const int16_t expected[] = {-32768, 32512, 0, 256, -256, 0x4000, -0x4000, 0x1200};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(unit.v[1][i], expected[i]) << i;
    }
    // Only the low 16 bits enter the lane, and reading it back extends the sign: 0x8001 becomes
    // -32767.
    unit.mtc2(2, 3, 0x12348001);
    EXPECT_EQ(unit.mfc2(2, 3), -32767);
}

} // namespace
