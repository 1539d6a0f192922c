// The operation tables: for every instruction that is translated by data rather than by code,
// which operation it performs, where the result goes and where the operands come from. The
// translator looks instructions up here and hands the entry to the generator, which knows how to
// emit each operation kind.
#pragma once

#include "n64zorvek/decoder.hpp"
#include "n64zorvek/translation_context.hpp"

namespace N64Zorvek {

enum class OperandKind : uint8_t {
    Rd,
    Rs,
    Rt,
    FdS,
    FsS,
    FtS, // single: low 32 bits of the register's slot
    FdD,
    FsD,
    FtD, // double: the slot
    FdW,
    FsW,
    FtW, // 32-bit word, odd registers through the context's odd-register pointer
    FdWh,
    FsWh,
    FtWh, // high word of a register; no row uses them
    FdL,
    FsL,
    FtL, // the slot as a 64-bit integer
    ImmU16,
    ImmS16,
    Sa,
    Sa32,
    Fcc,
    Hi,
    Lo,
    Zero,
};

// The decoded fields of one table-driven instruction and the relocation that applies to it.
struct InstructionContext {
    unsigned rd = 0;
    unsigned rs = 0;
    unsigned rt = 0;
    unsigned sa = 0;
    unsigned fd = 0;
    unsigned fs = 0;
    unsigned ft = 0;
    unsigned cop1_cs = 0;
    int16_t imm16 = 0;

    bool reloc_tag_as_reference = false; // the relocation refers to a game section, not the context's own
    uint8_t reloc_type = reloc_none;
    uint16_t reloc_section_index = 0;
    uint32_t reloc_target_section_offset = 0;
};

inline bool is_gpr_kind(OperandKind kind) {
    return kind == OperandKind::Rd || kind == OperandKind::Rs || kind == OperandKind::Rt;
}

// The general register a Rd, Rs or Rt operand names.
inline unsigned gpr_of(OperandKind kind, const InstructionContext& ctx) {
    return kind == OperandKind::Rd ? ctx.rd : kind == OperandKind::Rs ? ctx.rs : ctx.rt;
}

enum class UnaryOpKind : uint8_t {
    None,
    ToS32,
    ToU32,
    ToS64,
    ToU64,
    Lui,
    Mask5,
    Mask6,
    ToInt32,
    NegateFloat,
    NegateDouble,
    AbsFloat,
    AbsDouble,
    SqrtFloat,
    SqrtDouble,
    ConvertSFromW,
    ConvertWFromS,
    ConvertDFromW,
    ConvertWFromD,
    ConvertDFromS,
    ConvertSFromD,
    ConvertDFromL,
    ConvertLFromD,
    ConvertSFromL,
    ConvertLFromS,
    TruncateWFromS,
    TruncateWFromD,
    RoundWFromS,
    RoundWFromD,
    CeilWFromS,
    CeilWFromD,
    FloorWFromS,
    FloorWFromD,
};

enum class BinaryOpKind : uint8_t {
    Add32,
    Sub32,
    Add64,
    Sub64,
    AddFloat,
    AddDouble,
    SubFloat,
    SubDouble,
    MulFloat,
    MulDouble,
    DivFloat,
    DivDouble,
    And,
    Or,
    Nor,
    Xor,
    Sll32,
    Sll64,
    Srl32,
    Srl64,
    Sra32,
    Sra64,
    Equal,
    NotEqual,
    Less,
    LessEq,
    Greater,
    GreaterEq,
    EqualFloat,
    LessFloat,
    LessEqFloat,
    EqualDouble,
    LessDouble,
    LessEqDouble,
    LD,
    LW,
    LWU,
    LH,
    LHU,
    LB,
    LBU,
    LDL,
    LDR,
    LWL,
    LWR,
    True,
    False,
};

// What an operation leaves in a general register: a sign-extended 32-bit word whatever its operands
// (the 32-bit arithmetic and shifts, comparisons, the word and smaller loads, false, lui), such a
// word where its operands are such words (the bitwise operations, and moves), or any 64-bit value.
enum class ResultForm : uint8_t { Word, WordOfWords, Any };

constexpr ResultForm result_form(BinaryOpKind kind) {
    using B = BinaryOpKind;
    switch (kind) {
    case B::Add32:
    case B::Sub32:
    case B::Sll32:
    case B::Srl32:
    case B::Sra32:
    case B::Equal:
    case B::NotEqual:
    case B::Less:
    case B::LessEq:
    case B::Greater:
    case B::GreaterEq:
    case B::False:
    case B::LW:
    case B::LH:
    case B::LHU:
    case B::LB:
    case B::LBU:
        return ResultForm::Word;
    case B::And:
    case B::Or:
    case B::Xor:
    case B::Nor:
        return ResultForm::WordOfWords;
    default:
        return ResultForm::Any;
    }
}

constexpr ResultForm result_form(UnaryOpKind kind) {
    switch (kind) {
    case UnaryOpKind::ToInt32:
    case UnaryOpKind::Lui:
        return ResultForm::Word;
    case UnaryOpKind::None:
        return ResultForm::WordOfWords;
    default:
        return ResultForm::Any;
    }
}

enum class StoreOpKind : uint8_t { SD, SDL, SDR, SW, SWL, SWR, SH, SB, SDC1, SWC1 };

enum class ConditionKind : uint8_t { Equal, NotEqual, Less, LessEq, Greater, GreaterEq };

struct UnaryOperand {
    OperandKind operand;
    UnaryOpKind modifier = UnaryOpKind::None;
};

struct UnaryOpEntry {
    InstrId id;
    UnaryOpKind kind;
    OperandKind output;
    UnaryOperand input;
    bool check_fr;
    bool check_nan;
};

struct BinaryOpEntry {
    InstrId id;
    BinaryOpKind kind;
    OperandKind output;
    UnaryOperand operand1;
    UnaryOperand operand2;
    bool check_fr;
    bool check_nan;
};

struct ConditionalBranchOp {
    InstrId id;
    ConditionKind comparison;
    UnaryOperand operand1;
    UnaryOperand operand2;
    bool link;
    bool likely;
};

struct StoreOp {
    InstrId id;
    StoreOpKind kind;
    OperandKind value;
};

// The entry for an instruction id, or null when the id is not in that table.
const BinaryOpEntry* find_binary_op(InstrId id);
const UnaryOpEntry* find_unary_op(InstrId id);
const ConditionalBranchOp* find_conditional_branch_op(InstrId id);
const StoreOp* find_store_op(InstrId id);
// The condition of a trap instruction (never a link or likely one).
const ConditionalBranchOp* find_trap_op(InstrId id);

// Operand classes the generator and the translator ask about.
bool is_float_operand(OperandKind kind); // any floating-point register view
bool is_single_or_double(OperandKind kind);
bool is_double_operand(OperandKind kind);
bool is_word_view(OperandKind kind); // the .w and .wh views
// The floating-point register an operand names in an instruction.
unsigned float_register(OperandKind kind, unsigned fd, unsigned fs, unsigned ft);

} // namespace N64Zorvek
