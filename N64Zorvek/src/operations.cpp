/*
 * Describes plain MIPS instructions as rows of data, so that a translator can emit them without a
 * case for each one. A row pairs an instruction id with an operation kind and the operands it
 * reads and writes, plus flags asking for FR and NaN checks where those apply. Small constexpr
 * builders fill the repetitive rows, and index_rows turns the tables into arrays of pointers
 * indexed by id, whose uniqueness is proved at compile time. The find functions read those arrays
 * and give null for an id without a row, and the operand predicates with float_register let a
 * caller turn the flags into checks on concrete registers.
 */
#include "n64zorvek/operations.hpp"

#include <array>
#include <span>

namespace N64Zorvek {
namespace {

using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;
using I = InstrId;

// Columns are id, operation, output, input, check_fr and check_nan. Rows with U::None name no
// conversion: they move a value between registers as it stands. mfc1 does name one, unlike dmfc1,
// since on MIPS the 32-bit word it reads is sign-extended to fill the 64-bit general register.
constexpr UnaryOpEntry unary_rows[] = {
    {I::lui, U::Lui, O::Rt, {O::ImmU16}, false, false},
    {I::mthi, U::None, O::Hi, {O::Rs}, false, false},
    {I::mtlo, U::None, O::Lo, {O::Rs}, false, false},
    {I::mfhi, U::None, O::Rd, {O::Hi}, false, false},
    {I::mflo, U::None, O::Rd, {O::Lo}, false, false},
    {I::mtc1, U::None, O::FsW, {O::Rt}, false, false},
    {I::mfc1, U::ToInt32, O::Rt, {O::FsW}, false, false},
    {I::dmtc1, U::None, O::FsL, {O::Rt}, false, false},
    {I::dmfc1, U::None, O::Rt, {O::FsL}, false, false},
    {I::mov_s, U::None, O::FdS, {O::FsS}, true, false},
    {I::mov_d, U::None, O::FdD, {O::FsD}, true, false},
    {I::neg_s, U::NegateFloat, O::FdS, {O::FsS}, true, true},
    {I::abs_s, U::AbsFloat, O::FdS, {O::FsS}, true, true},
    {I::sqrt_s, U::SqrtFloat, O::FdS, {O::FsS}, true, true},
    {I::neg_d, U::NegateDouble, O::FdD, {O::FsD}, true, true},
    {I::abs_d, U::AbsDouble, O::FdD, {O::FsD}, true, true},
    {I::sqrt_d, U::SqrtDouble, O::FdD, {O::FsD}, true, true},
    {I::cvt_s_w, U::ConvertSFromW, O::FdS, {O::FsW}, true, false},
    {I::cvt_d_w, U::ConvertDFromW, O::FdD, {O::FsW}, true, false},
    {I::cvt_w_s, U::ConvertWFromS, O::FdW, {O::FsS}, true, false},
    {I::cvt_w_d, U::ConvertWFromD, O::FdW, {O::FsD}, true, false},
    {I::cvt_d_s, U::ConvertDFromS, O::FdD, {O::FsS}, true, true},
    {I::cvt_s_d, U::ConvertSFromD, O::FdS, {O::FsD}, true, true},
    {I::cvt_d_l, U::ConvertDFromL, O::FdD, {O::FsL}, true, false},
    {I::cvt_s_l, U::ConvertSFromL, O::FdS, {O::FsL}, true, false},
    {I::cvt_l_d, U::ConvertLFromD, O::FdL, {O::FsD}, true, true},
    {I::cvt_l_s, U::ConvertLFromS, O::FdL, {O::FsS}, true, true},
    {I::trunc_w_s, U::TruncateWFromS, O::FdW, {O::FsS}, true, false},
    {I::round_w_s, U::RoundWFromS, O::FdW, {O::FsS}, true, false},
    {I::ceil_w_s, U::CeilWFromS, O::FdW, {O::FsS}, true, false},
    {I::floor_w_s, U::FloorWFromS, O::FdW, {O::FsS}, true, false},
    {I::trunc_w_d, U::TruncateWFromD, O::FdW, {O::FsD}, true, false},
    {I::round_w_d, U::RoundWFromD, O::FdW, {O::FsD}, true, false},
    {I::ceil_w_d, U::CeilWFromD, O::FdW, {O::FsD}, true, false},
    {I::floor_w_d, U::FloorWFromD, O::FdW, {O::FsD}, true, false},
};

// Operand order matters for the subtractions, where rs is the minuend and rt the subtrahend. negu
// fits the same shape because it is the assembler's name for subu with register zero as rs.
constexpr BinaryOpEntry reg3(I id, B kind) {
    return {id, kind, O::Rd, {O::Rs}, {O::Rt}, false, false};
}
// The destination of an immediate form is rt, not rd. The caller picks the extension: arithmetic
// rows pass ImmS16 and the logical rows ImmU16, so the bits 0xFFFF mean -1 to addiu but 65535 to
// ori.
constexpr BinaryOpEntry imm(I id, B kind, O immediate) {
    return {id, kind, O::Rt, {O::Rs}, {immediate}, false, false};
}
// The shifted value comes from rt and the amount is passed in whole, because it may be a masked
// register or an instruction field. MIPS takes five bits of the register for 32-bit shifts and six
// for 64-bit ones, so an rs of 33 shifts by 1 in sllv and by 33 in dsllv. The dsll32 family uses
// Sa32, as its field counts from 32: a field of 4 is a shift of 36.
constexpr BinaryOpEntry shift(I id, B kind, U value_modifier, UnaryOperand amount) {
    return {id, kind, O::Rd, {O::Rt, value_modifier}, amount, false, false};
}
// Float arithmetic asks for both checks: FR on the output and the two inputs, NaN on the inputs.
// The width flag must agree with the kind passed beside it, because nothing here compares the two.
constexpr BinaryOpEntry float3(I id, B kind, bool is_double) {
    return is_double ? BinaryOpEntry{id, kind, O::FdD, {O::FsD}, {O::FtD}, true, true}
                     : BinaryOpEntry{id, kind, O::FdS, {O::FsS}, {O::FtS}, true, true};
}
// The result goes to the condition flag Fcc, which the bc1 branch rows read back. Unlike float3, a
// comparison does not ask for the NaN check on its inputs.
constexpr BinaryOpEntry compare(I id, B kind, bool is_double) {
    return is_double ? BinaryOpEntry{id, kind, O::Fcc, {O::FsD}, {O::FtD}, true, false}
                     : BinaryOpEntry{id, kind, O::Fcc, {O::FsS}, {O::FtS}, true, false};
}
// A load is described as a binary operation whose operands are the base register and the signed
// offset. The output defaults to rt; the float loads override it with a view of ft, and ldc1 is
// the load that also asks for the FR check, because it fills 64 bits.
constexpr BinaryOpEntry load(I id, B kind, O output = O::Rt, bool check_fr = false) {
    return {id, kind, output, {O::Rs}, {O::ImmS16}, check_fr, false};
}

// Instructions that differ in their source form share a kind, so a change to how Add32 is emitted
// reaches add, addu, addi and addiu alike. The set-on-less rows get their signedness from the
// operand modifiers, not from the kind: slt and sltu both use Less. The immediate of sltiu is
// still sign-extended before the unsigned comparison, so 0xFFFF stands for the largest 64-bit
// value.
constexpr BinaryOpEntry binary_rows[] = {
    reg3(I::addu, B::Add32),
    reg3(I::add, B::Add32),
    reg3(I::negu, B::Sub32),
    reg3(I::subu, B::Sub32),
    reg3(I::sub, B::Sub32),
    reg3(I::daddu, B::Add64),
    reg3(I::dadd, B::Add64),
    reg3(I::dsubu, B::Sub64),
    reg3(I::dsub, B::Sub64),
    imm(I::addi, B::Add32, O::ImmS16),
    imm(I::addiu, B::Add32, O::ImmS16),
    imm(I::daddi, B::Add64, O::ImmS16),
    imm(I::daddiu, B::Add64, O::ImmS16),
    reg3(I::and_, B::And),
    reg3(I::or_, B::Or),
    reg3(I::nor, B::Nor),
    reg3(I::xor_, B::Xor),
    imm(I::andi, B::And, O::ImmU16),
    imm(I::ori, B::Or, O::ImmU16),
    imm(I::xori, B::Xor, O::ImmU16),
    shift(I::sllv, B::Sll32, U::None, {O::Rs, U::Mask5}),
    shift(I::dsllv, B::Sll64, U::None, {O::Rs, U::Mask6}),
    shift(I::srlv, B::Srl32, U::ToU32, {O::Rs, U::Mask5}),
    shift(I::dsrlv, B::Srl64, U::ToU64, {O::Rs, U::Mask6}),
    shift(I::srav, B::Sra32, U::ToS64, {O::Rs, U::Mask5}),
    shift(I::dsrav, B::Sra64, U::ToS64, {O::Rs, U::Mask6}),
    shift(I::sll, B::Sll32, U::None, {O::Sa}),
    shift(I::dsll, B::Sll64, U::None, {O::Sa}),
    shift(I::dsll32, B::Sll64, U::None, {O::Sa32}),
    shift(I::srl, B::Srl32, U::ToU32, {O::Sa}),
    shift(I::dsrl, B::Srl64, U::ToU64, {O::Sa}),
    shift(I::dsrl32, B::Srl64, U::ToU64, {O::Sa32}),
    shift(I::sra, B::Sra32, U::ToS64, {O::Sa}),
    shift(I::dsra, B::Sra64, U::ToS64, {O::Sa}),
    shift(I::dsra32, B::Sra64, U::ToS64, {O::Sa32}),
    {I::slt, B::Less, O::Rd, {O::Rs, U::ToS64}, {O::Rt, U::ToS64}, false, false},
    {I::sltu, B::Less, O::Rd, {O::Rs, U::ToU64}, {O::Rt, U::ToU64}, false, false},
    {I::slti, B::Less, O::Rt, {O::Rs, U::ToS64}, {O::ImmS16}, false, false},
    {I::sltiu, B::Less, O::Rt, {O::Rs, U::ToU64}, {O::ImmS16}, false, false},
    float3(I::add_s, B::AddFloat, false),
    float3(I::sub_s, B::SubFloat, false),
    float3(I::mul_s, B::MulFloat, false),
    float3(I::div_s, B::DivFloat, false),
    float3(I::add_d, B::AddDouble, true),
    float3(I::sub_d, B::SubDouble, true),
    float3(I::mul_d, B::MulDouble, true),
    float3(I::div_d, B::DivDouble, true),
    compare(I::c_f_s, B::False, false),
    compare(I::c_sf_s, B::False, false),
    compare(I::c_un_s, B::False, false),
    compare(I::c_ngle_s, B::False, false),
    compare(I::c_eq_s, B::EqualFloat, false),
    compare(I::c_seq_s, B::EqualFloat, false),
    compare(I::c_ueq_s, B::EqualFloat, false),
    compare(I::c_ngl_s, B::EqualFloat, false),
    compare(I::c_olt_s, B::LessFloat, false),
    compare(I::c_lt_s, B::LessFloat, false),
    compare(I::c_ult_s, B::LessFloat, false),
    compare(I::c_nge_s, B::LessFloat, false),
    compare(I::c_ole_s, B::LessEqFloat, false),
    compare(I::c_le_s, B::LessEqFloat, false),
    compare(I::c_ule_s, B::LessEqFloat, false),
    compare(I::c_ngt_s, B::LessEqFloat, false),
    compare(I::c_f_d, B::False, true),
    compare(I::c_sf_d, B::False, true),
    compare(I::c_un_d, B::False, true),
    compare(I::c_ngle_d, B::False, true),
    compare(I::c_eq_d, B::EqualDouble, true),
    compare(I::c_seq_d, B::EqualDouble, true),
    compare(I::c_ueq_d, B::EqualDouble, true),
    compare(I::c_ngl_d, B::EqualDouble, true),
    compare(I::c_olt_d, B::LessDouble, true),
    compare(I::c_lt_d, B::LessDouble, true),
    compare(I::c_ult_d, B::LessDouble, true),
    compare(I::c_nge_d, B::LessDouble, true),
    compare(I::c_ole_d, B::LessEqDouble, true),
    compare(I::c_le_d, B::LessEqDouble, true),
    compare(I::c_ule_d, B::LessEqDouble, true),
    compare(I::c_ngt_d, B::LessEqDouble, true),
    load(I::ld, B::LD),
    load(I::lw, B::LW),
    load(I::lwu, B::LWU),
    load(I::lh, B::LH),
    load(I::lhu, B::LHU),
    load(I::lb, B::LB),
    load(I::lbu, B::LBU),
    load(I::ldl, B::LDL),
    load(I::ldr, B::LDR),
    load(I::lwl, B::LWL),
    load(I::lwr, B::LWR),
    load(I::lwc1, B::LW, O::FtW),
    load(I::ldc1, B::LD, O::FtL, true),
};

using C = ConditionKind;
// Two-register branches are the equality tests, for which signedness makes no difference, so their
// operands carry no modifier. The one-register forms compare rs with zero and need ToS64: without
// it a negative register would be taken as a huge unsigned value and bltz could not hold.
constexpr ConditionalBranchOp branch(I id, C comparison, bool two_registers, bool link, bool likely) {
    return two_registers ? ConditionalBranchOp{id, comparison, {O::Rs}, {O::Rt}, link, likely}
                         : ConditionalBranchOp{id, comparison, {O::Rs, U::ToS64}, {O::Zero}, link, likely};
}
// The flag is compared with zero, so branching on false is Equal (0 == 0 branches) and branching
// on true is NotEqual (1 != 0 branches).
constexpr ConditionalBranchOp float_branch(I id, C comparison, bool likely) {
    return {id, comparison, {O::Fcc}, {O::Zero}, false, likely};
}

// Likely forms repeat the condition of their plain form and differ in the last flag, which makes
// the translator skip the delay slot when the branch is not taken. Link forms are translated as
// conditional calls rather than gotos.
constexpr ConditionalBranchOp branch_rows[] = {
    branch(I::beq, C::Equal, true, false, false),
    branch(I::beql, C::Equal, true, false, true),
    branch(I::bne, C::NotEqual, true, false, false),
    branch(I::bnel, C::NotEqual, true, false, true),
    branch(I::bgez, C::GreaterEq, false, false, false),
    branch(I::bgezl, C::GreaterEq, false, false, true),
    branch(I::bgtz, C::Greater, false, false, false),
    branch(I::bgtzl, C::Greater, false, false, true),
    branch(I::blez, C::LessEq, false, false, false),
    branch(I::blezl, C::LessEq, false, false, true),
    branch(I::bltz, C::Less, false, false, false),
    branch(I::bltzl, C::Less, false, false, true),
    branch(I::bgezal, C::GreaterEq, false, true, false),
    branch(I::bgezall, C::GreaterEq, false, true, true),
    branch(I::bltzal, C::Less, false, true, false),
    branch(I::bltzall, C::Less, false, true, true),
    float_branch(I::bc1f, C::Equal, false),
    float_branch(I::bc1fl, C::Equal, true),
    float_branch(I::bc1t, C::NotEqual, false),
    float_branch(I::bc1tl, C::NotEqual, true),
};

// A trap is its condition followed, when it holds, by the fatal exit: the same comparisons as the
// branches, of two registers or of a register and the sign-extended immediate (unsigned forms
// compare that immediate as a 64-bit unsigned value, as the processor does).
constexpr ConditionalBranchOp trap(I id, C comparison, bool is_signed, O operand2) {
    // Traps reuse the branch entry so that the same condition code can be emitted for both. Link
    // and likely are false because a trap has neither a return address to store nor a delay slot.
    return {id, comparison, {O::Rs, is_signed ? U::ToS64 : U::None}, {operand2}, false, false};
}

// The equality traps are listed as unsigned because signedness cannot change whether two values
// match.
constexpr ConditionalBranchOp trap_rows[] = {
    trap(I::teq, C::Equal, false, O::Rt),         trap(I::tne, C::NotEqual, false, O::Rt),
    trap(I::tge, C::GreaterEq, true, O::Rt),      trap(I::tgeu, C::GreaterEq, false, O::Rt),
    trap(I::tlt, C::Less, true, O::Rt),           trap(I::tltu, C::Less, false, O::Rt),
    trap(I::teqi, C::Equal, false, O::ImmS16),    trap(I::tnei, C::NotEqual, false, O::ImmS16),
    trap(I::tgei, C::GreaterEq, true, O::ImmS16), trap(I::tgeiu, C::GreaterEq, false, O::ImmS16),
    trap(I::tlti, C::Less, true, O::ImmS16),      trap(I::tltiu, C::Less, false, O::ImmS16),
};

// The last column is the register whose value is stored. A store row has no check_fr flag, so the
// translator recognises SDC1 by its kind and emits the FR check itself.
constexpr StoreOp store_rows[] = {
    {I::sd, StoreOpKind::SD, O::Rt},      {I::sdl, StoreOpKind::SDL, O::Rt},
    {I::sdr, StoreOpKind::SDR, O::Rt},    {I::sw, StoreOpKind::SW, O::Rt},
    {I::swl, StoreOpKind::SWL, O::Rt},    {I::swr, StoreOpKind::SWR, O::Rt},
    {I::sh, StoreOpKind::SH, O::Rt},      {I::sb, StoreOpKind::SB, O::Rt},
    {I::sdc1, StoreOpKind::SDC1, O::FtL}, {I::swc1, StoreOpKind::SWC1, O::FtW},
};

// Adding or removing a row means changing the number here as well, which catches a row lost by
// accident.
static_assert(std::size(unary_rows) == 35 && std::size(binary_rows) == 92 && std::size(branch_rows) == 20 &&
              std::size(store_rows) == 10 && std::size(trap_rows) == 12);

// Sizes the index arrays, which works as long as count stays above the value of each id used in a
// row.
constexpr size_t id_count = static_cast<size_t>(InstrId::count);

// Each table indexed by instruction id; an id may appear in at most one table (checked at compile time).
template <typename Entry, size_t N>
constexpr std::array<const Entry*, id_count> index_rows(const Entry (&rows)[N]) {
    // Value initialisation sets the slots to null, which is how an id without a row is reported.
    std::array<const Entry*, id_count> index{};
    for (const Entry& row : rows) {
        // The pointer refers to a row with static storage, so it stays valid for the whole run and
        // can be part of a constant. A second row with the same id would replace the first one
        // here without any error; each_id_in_one_table finds that case by counting.
        index[static_cast<size_t>(row.id)] = &row;
    }
    return index;
}
// Being constexpr, these are built during compilation, so lookups need no initialisation at
// startup and an id beyond the array fails to compile.
constexpr auto unary_index = index_rows(unary_rows);
constexpr auto binary_index = index_rows(binary_rows);
constexpr auto branch_index = index_rows(branch_rows);
constexpr auto store_index = index_rows(store_rows);
constexpr auto trap_index = index_rows(trap_rows);

// Comparisons with null count as 0 or 1, so the sum is the number of tables that hold the id.
constexpr int tables_of(size_t id) {
    return (unary_index[id] != nullptr) + (binary_index[id] != nullptr) + (branch_index[id] != nullptr) +
           (store_index[id] != nullptr) + (trap_index[id] != nullptr);
}

// Two kinds of duplicate are covered. An id in two tables gives a sum above 1 and fails at once.
// An id listed twice in one table fills a single slot, so the total falls short: 168 filled slots
// against 169 rows.
constexpr bool each_id_in_one_table() {
    size_t filled = 0;
    for (size_t id = 0; id < id_count; id++) {
        if (tables_of(id) > 1) {
            return false;
        }
        filled += static_cast<size_t>(tables_of(id));
    }
    // No id is listed twice within a table either.
    return filled == std::size(unary_rows) + std::size(binary_rows) + std::size(branch_rows) +
                         std::size(store_rows) + std::size(trap_rows);
}
static_assert(each_id_in_one_table(), "an instruction id appears in two operation rows");

} // namespace

// The id is used as an index without a range check, so it must be below InstrId::count. Null means
// that the instruction is not a binary operation. Since an id has at most one row, callers may try
// the find functions in any order.
const BinaryOpEntry* find_binary_op(InstrId id) {
    return binary_index[static_cast<size_t>(id)];
}
const UnaryOpEntry* find_unary_op(InstrId id) {
    return unary_index[static_cast<size_t>(id)];
}
const ConditionalBranchOp* find_conditional_branch_op(InstrId id) {
    return branch_index[static_cast<size_t>(id)];
}
const StoreOp* find_store_op(InstrId id) {
    return store_index[static_cast<size_t>(id)];
}
// The result has the branch type, but its link and likely flags carry no information.
const ConditionalBranchOp* find_trap_op(InstrId id) {
    return trap_index[static_cast<size_t>(id)];
}

// This and the next three predicates test ranges of the enumeration, so they depend on the order
// in which OperandKind declares its values. A kind inserted between FdS and FtL is counted as a
// float operand.
bool is_float_operand(OperandKind kind) {
    return kind >= O::FdS && kind <= O::FtL;
}
bool is_single_or_double(OperandKind kind) {
    return kind >= O::FdS && kind <= O::FtD;
}
// A subrange of is_single_or_double, ending at the same kind; what that function accepts and this
// one refuses is single precision.
bool is_double_operand(OperandKind kind) {
    return kind >= O::FdD && kind <= O::FtD;
}
bool is_word_view(OperandKind kind) {
    return kind >= O::FdW && kind <= O::FtWh;
}

// Picks the register number by the letter of the field and ignores the width, so FdS and FdL both
// give fd.
unsigned float_register(OperandKind kind, unsigned fd, unsigned fs, unsigned ft) {
    switch (kind) {
    case O::FdS:
    case O::FdD:
    case O::FdW:
    case O::FdWh:
    case O::FdL:
        return fd;
    case O::FsS:
    case O::FsD:
    case O::FsW:
    case O::FsWh:
    case O::FsL:
        return fs;
    // Everything not listed ends up here, general registers and immediates included, so callers
    // test with is_float_operand or is_single_or_double first.
    default:
        return ft;
    }
}

} // namespace N64Zorvek
