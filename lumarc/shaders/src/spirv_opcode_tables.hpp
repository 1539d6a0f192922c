// The opcode tables of the SPIR-V specializer, written once: which opcodes a specialisable module may
// contain, where each opcode keeps its id operands, and where branches and merges name their labels.
#pragma once

#define SPV_ENABLE_UTILITY_CODE
#include <array>
#include <cstdint>
#include <spirv/unified1/spirv.hpp>

namespace Lumarc::spirv {

// The helpers below index the table without a bounds check, so supporting a higher opcode means
// raising this limit first. A write past the end stops the constant evaluation that builds the
// table, and the build fails.
inline constexpr uint32_t OpcodeLimit = 401; // one past OpCopyLogical, the highest supported opcode
inline constexpr uint8_t AllOperands = 0xFF;
inline constexpr uint8_t NoLiteral = 0xFF;

// Where an instruction's id operands are: from word firstWord, count operands (AllOperands: until the
// instruction ends) stride words apart, except that operand literalIndex is a literal (a string for
// OpEntryPoint) that is stepped over. firstWord 0: no id operands beyond the result type.
struct OperandLayout {
    // Counted from the instruction's first word, which is word 0. That word holds the opcode and
    // so can't be an id, which frees 0 to mean "none".
    uint8_t firstWord = 0;
    uint8_t count = 0;
    uint8_t stride = 1;
    // Counts operands, not words, and the literal takes up one of them. With firstWord 3 and
    // literalIndex 2, words 3 and 4 are visited, word 5 is stepped over and word 6 is visited
    // next.
    uint8_t literalIndex = NoLiteral;
};

struct BranchTargets {
    uint8_t firstWord = 0; // 0: not a branch or merge
    uint8_t count = 0;     // AllOperands: until the instruction ends
    uint8_t stride = 1;
};

// A default entry is unsupported and has neither operands nor targets. Support and layout are set
// independently, so a new opcode that uses ids needs both.
struct OpcodeEntry {
    bool supported = false;
    OperandLayout operands;
    BranchTargets targets;
};

namespace detail {

using Table = std::array<OpcodeEntry, OpcodeLimit>;

// Both ends are included. A range follows the numbering of SPIR-V, so widening it also admits the
// opcodes numbered in between, and those need a matching layout.
constexpr void support(Table& table, spv::Op first, spv::Op last) {
    for (uint32_t opcode = first; opcode <= uint32_t(last); ++opcode) {
        table[opcode].supported = true;
    }
}

// Replaces the whole layout of each opcode in the range, both ends included, and leaves the
// supported flag alone. A later call for the same opcode wins.
constexpr void layout(Table& table, spv::Op first, spv::Op last, OperandLayout operands) {
    for (uint32_t opcode = first; opcode <= uint32_t(last); ++opcode) {
        table[opcode].operands = operands;
    }
}

constexpr void layout(Table& table, std::initializer_list<spv::Op> opcodes, OperandLayout operands) {
    for (spv::Op opcode : opcodes) {
        layout(table, opcode, opcode, operands);
    }
}

// An opcode that is supported but gets no layout, such as OpName, OpLabel or OpConstant, reports
// no operands. For OpName this means that a debug name doesn't count as a use of the id it names.
constexpr Table makeTable() {
    using namespace spv;
    Table table{};
    for (Op opcode : {OpUndef,
                      OpSource,
                      OpName,
                      OpMemberName,
                      OpExtension,
                      OpExtInstImport,
                      OpExtInst,
                      OpMemoryModel,
                      OpEntryPoint,
                      OpExecutionMode,
                      OpCapability,
                      OpTypePointer,
                      OpTypeFunction,
                      OpConstantTrue,
                      OpConstantFalse,
                      OpConstant,
                      OpConstantComposite,
                      OpConstantNull,
                      OpSpecConstant,
                      OpFunction,
                      OpFunctionParameter,
                      OpFunctionEnd,
                      OpFunctionCall,
                      OpVariable,
                      OpLoad,
                      OpStore,
                      OpAccessChain,
                      OpDecorate,
                      OpMemberDecorate,
                      OpImageQuerySizeLod,
                      OpImageQueryLevels,
                      OpBitcast,
                      OpAny,
                      OpAll,
                      OpDPdx,
                      OpDPdy,
                      OpFwidth,
                      OpCopyLogical}) {
        table[opcode].supported = true;
    }
    support(table, OpTypeVoid, OpTypeStruct);
    support(table, OpVectorShuffle, OpTranspose);
    support(table, OpSampledImage, OpImage);
    support(table, OpConvertFToU, OpConvertUToF);
    support(table, OpSNegate, OpSMulExtended);
    support(table, OpLogicalEqual, OpFUnordGreaterThanEqual);
    support(table, OpShiftRightLogical, OpBitCount);
    support(table, OpPhi, OpUnreachable);

    // Only word 1 is an id operand here: the decorated target, the entry point, the condition, the
    // selector or the returned value. The labels of OpBranchConditional and OpSwitch are set as
    // targets further down.
    layout(table,
           {OpExecutionMode, OpDecorate, OpMemberDecorate, OpBranchConditional, OpSwitch, OpReturnValue},
           {1, 1, 1, NoLiteral});
    layout(table, {OpStore}, {1, 2, 1, NoLiteral});
    // Words 1 to 3 are the image, the coordinate and the texel. Word 4, if present, is the image
    // operands mask, and the ids it calls for follow it.
    layout(table, {OpImageWrite}, {1, AllOperands, 1, 3});
    // The column type of a matrix is an id like a vector's component type.
    layout(table, {OpTypeVector, OpTypeMatrix, OpTypeImage, OpTypeSampledImage, OpTypeRuntimeArray},
           {2, 1, 1, NoLiteral});
    // The length of an array is the id of a constant, not a literal, so that constant counts as
    // used by the type.
    layout(table, {OpTypeArray}, {2, 2, 1, NoLiteral});
    layout(table, {OpTypeStruct, OpTypeFunction}, {2, AllOperands, 1, NoLiteral});
    // Word 1 is the execution model, word 2 the function. The name string comes next as operand 1,
    // and the ids of the interface variables follow it.
    layout(table, {OpEntryPoint}, {2, AllOperands, 1, 1});
    layout(table, {OpTypePointer,
                   OpLoad,
                   OpCompositeExtract,
                   OpCopyObject,
                   OpTranspose,
                   OpImage,
                   OpImageQueryLevels,
                   OpConvertFToU,
                   OpConvertFToS,
                   OpConvertSToF,
                   OpConvertUToF,
                   OpBitcast,
                   OpSNegate,
                   OpFNegate,
                   OpAny,
                   OpAll,
                   OpLogicalNot,
                   OpNot,
                   OpBitReverse,
                   OpBitCount,
                   OpDPdx,
                   OpDPdy,
                   OpFwidth,
                   OpCopyLogical},
           {3, 1, 1, NoLiteral});
    // The count of 2 leaves out what follows the two ids, such as the component numbers of
    // OpVectorShuffle and the indices of OpCompositeInsert. Those are literals and would be
    // mistaken for ids.
    layout(table, {OpVectorShuffle, OpCompositeInsert, OpSampledImage, OpImageQuerySizeLod},
           {3, 2, 1, NoLiteral});
    layout(table, OpIAdd, OpSMulExtended, {3, 2, 1, NoLiteral});
    layout(table, OpLogicalEqual, OpLogicalAnd, {3, 2, 1, NoLiteral});
    layout(table, OpIEqual, OpFUnordGreaterThanEqual, {3, 2, 1, NoLiteral});
    layout(table, OpShiftRightLogical, OpBitwiseAnd, {3, 2, 1, NoLiteral});
    layout(table, {OpSelect, OpBitFieldSExtract, OpBitFieldUExtract}, {3, 3, 1, NoLiteral});
    layout(table, {OpBitFieldInsert}, {3, 4, 1, NoLiteral});
    layout(table, {OpConstantComposite, OpFunctionCall, OpAccessChain, OpCompositeConstruct},
           {3, AllOperands, 1, NoLiteral});
    layout(table, {OpExtInst}, {3, AllOperands, 1, 1});
    // The sampled image or image and the coordinate are words 3 and 4. Word 5 is the optional
    // mask, with its ids after it.
    layout(table,
           {OpImageSampleImplicitLod, OpImageSampleExplicitLod, OpImageSampleProjImplicitLod,
            OpImageSampleProjExplicitLod, OpImageFetch, OpImageRead},
           {3, AllOperands, 1, 2});
    // These have one more id, the depth reference or the gathered component, so the mask moves to
    // word 6 and the literal index to 3.
    layout(table,
           {OpImageSampleDrefImplicitLod, OpImageSampleDrefExplicitLod, OpImageSampleProjDrefImplicitLod,
            OpImageSampleProjDrefExplicitLod, OpImageGather, OpImageDrefGather},
           {3, AllOperands, 1, 3});
    // The values are in words 3, 5, 7 and so on. The parent labels between them are skipped, so
    // code that needs them has to read the words itself.
    layout(table, {OpPhi}, {3, AllOperands, 2, NoLiteral});
    // Word 3 is the function control or the storage class, a literal. The initializer of
    // OpVariable in word 4 is optional; without it the walk meets the end of the instruction and
    // visits nothing.
    layout(table, {OpFunction, OpVariable}, {4, 1, 1, NoLiteral});

    table[OpLoopMerge].targets = {1, 2, 1};
    table[OpSelectionMerge].targets = {1, 1, 1};
    table[OpBranch].targets = {1, 1, 1};
    table[OpBranchConditional].targets = {2, 2, 1};
    // Word 2 is the default label, then come pairs of literal and label, so the labels are in
    // words 2, 4, 6 and so on. The stride holds for case literals of one word, that is for
    // selectors of at most 32 bits.
    table[OpSwitch].targets = {2, AllOperands, 2};
    return table;
}

} // namespace detail

inline constexpr detail::Table OpcodeTable = detail::makeTable();

constexpr const OpcodeEntry* opcodeEntry(uint32_t opcode) {
    return opcode < OpcodeLimit ? &OpcodeTable[opcode] : nullptr;
}

constexpr bool isSupported(uint32_t opcode) {
    const OpcodeEntry* entry = opcodeEntry(opcode);
    return entry != nullptr && entry->supported;
}

constexpr bool isBlockTerminator(uint32_t opcode) {
    // Relies on the numbering: OpBranch, OpBranchConditional, OpSwitch, OpKill, OpReturn,
    // OpReturnValue and OpUnreachable are consecutive.
    return opcode >= spv::OpBranch && opcode <= spv::OpUnreachable;
}

constexpr uint32_t opcodeOf(uint32_t firstWord) {
    // The low half of the first word is the opcode and the high half the length in words, first
    // word included. 0x0004002B is opcode 43, OpConstant, with 4 words.
    return firstWord & 0xFFFFu;
}

constexpr uint32_t wordCountOf(uint32_t firstWord) {
    return firstWord >> 16;
}

// Calls visit(id) for each id operand of the instruction at instruction[0 .. wordCount).
template <typename Visit>
void forEachIdOperand(const uint32_t* instruction, uint32_t wordCount, Visit&& visit) {
    const OpcodeEntry* entry = opcodeEntry(opcodeOf(instruction[0]));
    if (entry == nullptr || entry->operands.firstWord == 0) {
        return;
    }
    const OperandLayout& operands = entry->operands;
    uint32_t position = operands.firstWord;
    // The count is an upper limit: the check against wordCount below also ends the walk for
    // optional operands that are absent.
    for (uint32_t operand = 0; operands.count == AllOperands || operand < operands.count; ++operand) {
        if (operand == operands.literalIndex) {
            if (opcodeOf(instruction[0]) == spv::OpEntryPoint) {
                uint32_t length = 0;
                // Bounds the search for the terminator to the bytes left in the instruction, so an
                // unterminated name can't lead the loop into the words behind it.
                const uint32_t limit = (wordCount > position ? wordCount - position : 0) * 4;
                const auto* bytes = reinterpret_cast<const char*>(instruction + position);
                while (length < limit && bytes[length] != '\0') {
                    ++length;
                }
                // The terminator is part of the string, which is padded to whole words. "abc"
                // takes (3 + 4) / 4 = 1 word, "main" takes (4 + 4) / 4 = 2.
                position += (length + 4) / 4;
            } else {
                position += 1;
            }
            continue;
        }
        if (position >= wordCount) {
            return;
        }
        visit(instruction[position]);
        position += operands.stride;
    }
}

// Calls visit(labelId) for each label a branch or merge instruction names.
template <typename Visit>
void forEachBranchTarget(const uint32_t* instruction, uint32_t wordCount, Visit&& visit) {
    const OpcodeEntry* entry = opcodeEntry(opcodeOf(instruction[0]));
    if (entry == nullptr || entry->targets.firstWord == 0) {
        return;
    }
    const BranchTargets& targets = entry->targets;
    uint32_t position = targets.firstWord;
    // Branch weights after the two labels of OpBranchConditional are left out by its count of 2,
    // while OpSwitch runs to the end of the instruction.
    for (uint32_t target = 0; targets.count == AllOperands || target < targets.count; ++target) {
        if (position >= wordCount) {
            return;
        }
        visit(instruction[position]);
        position += targets.stride;
    }
}

// The opcode's name in the SPIR-V grammar, "Unknown" for a number without one.
const char* opcodeName(uint32_t opcode);

} // namespace Lumarc::spirv
