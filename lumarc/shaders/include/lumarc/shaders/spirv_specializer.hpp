// Specialises SPIR-V modules without an object model: the module is indexed once (instructions, a
// dependency graph between them, an evaluation order), and each specialisation writes constant values
// into OpSpecConstant instructions, folds the branches whose conditions became constant and drops
// what can no longer be reached or is no longer used. Removed instructions are overwritten with
// 0xFFFFFFFF words and one pass at the end packs the survivors together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lumarc {

// The values written into one specialization constant: as many words as the constant has.
struct SpecConstant {
    uint32_t specId = 0;
    std::vector<uint32_t> values;
};

class SpirvSpecializer {
public:
    static constexpr uint32_t None = 0xFFFFFFFFu;

    struct Instruction {
        uint32_t wordIndex = 0;
        uint32_t dependentsHead = None;
    };

    struct ListNode {
        uint32_t instructionIndex = 0;
        uint32_t next = None;
    };

    struct Specialization {
        uint32_t constantInstruction = None;
        uint32_t decorationInstruction = None;
    };

    enum class ResolutionState : uint32_t { Unsolved = 0, Constant = 1, Variable = 2 };

    struct Resolution {
        ResolutionState state = ResolutionState::Unsolved;
        uint32_t value = 0;
    };

    SpirvSpecializer();

    // Indexes the module; true when it can be specialised. The words are kept by pointer and must
    // outlive the specializer. Not to be called while another thread specialises this module.
    bool parse(const uint32_t* words, size_t byteSize);

    // Writes the specialised module into output (replacing its contents). Any number of threads may
    // call this at once on one parsed specializer, each with its own output vector.
    bool specialize(const SpecConstant* specConstants, uint32_t specConstantCount,
                    std::vector<uint8_t>& output, bool optimize) const;

    const std::vector<Instruction>& instructionList() const { return instructions; }
    const std::vector<uint32_t>& evaluationOrder() const { return instructionOrder; }
    uint32_t switchConstant() const { return switchConstantId; }

private:
    struct WorkingState;

    bool parseWords(const uint32_t* moduleWords, size_t byteSize);
    bool buildGraph();
    bool sortInstructions();
    void addEdge(uint32_t fromInstruction, uint32_t toInstruction);
    bool isBackEdge(uint32_t branchInstruction, uint32_t targetLabel) const;
    bool resolvePhi(WorkingState& state, uint32_t instructionIndex) const;
    void releaseResults(WorkingState& state, std::vector<uint32_t>& resultIds) const;
    void removeBlock(WorkingState& state, uint32_t labelId) const;
    void removeInstruction(WorkingState& state, uint32_t instructionIndex) const;
    // Removes the instruction and queues the ids it used in resultIds; returns its opcode.
    uint32_t removeReleasing(WorkingState& state, uint32_t instructionIndex,
                             std::vector<uint32_t>& resultIds) const;
    bool foldBranch(WorkingState& state, uint32_t instructionIndex) const;
    uint32_t instructionEnd(uint32_t instructionIndex) const;

    const uint32_t* words = nullptr;
    uint64_t wordCount = 0;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> instructionInDegrees;
    std::vector<uint32_t> instructionOutDegrees;
    std::vector<uint32_t> instructionOrder;
    std::vector<uint32_t> labelReferenceCounts; // in-degrees, less the loops' back-edges
    std::vector<uint32_t> results;
    std::vector<Specialization> specializations;
    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    std::vector<ListNode> listNodes;
    uint32_t switchConstantId = None;
};

} // namespace Lumarc
