// The module is handled as words: instructions and the edges between them are indices into flat
// vectors, and every specialisation works on a copy of the words held by the calling thread. An edge
// from A to B means B must come after A; an edge from a branch or merge to a label counts as one
// reference to that label, so a label whose references all went away starts a block nobody reaches.

#include "lumarc/shaders/spirv_specializer.hpp"

#include "spirv_opcode_tables.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Lumarc {

namespace {

constexpr uint32_t SpirvMagic = 0x07230203u;
// Version 1.6. Bits 16 to 23 hold the major number and bits 8 to 15 the minor, so versions can be
// compared as plain numbers.
constexpr uint32_t MaxSpirvVersion = 0x00010600u;
// Magic number, version, generator, id bound and schema. The first instruction starts at word 5.
constexpr uint32_t HeaderWords = 5;
// Fills the words of an erased instruction. Whether an instruction exists is read from its first
// word alone, so this value must not be a possible first word of a live one.
constexpr uint32_t Removed = SpirvSpecializer::None;

struct OpcodeInfo {
    bool hasResult = false;
    bool hasResultType = false;
};

// Tells where an instruction keeps its result id: word 2 if it also has a result type, which then
// is in word 1, otherwise word 1.
OpcodeInfo opcodeInfo(uint32_t opcode) {
    OpcodeInfo info;
    spv::HasResultAndType(spv::Op(opcode), &info.hasResult, &info.hasResultType);
    return info;
}

} // namespace

namespace spirv {

const char* opcodeName(uint32_t opcode) {
    struct Name {
        uint32_t opcode;
        const char* name;
    };
    static constexpr Name names[] = {
#include "spirv_opcode_names.inc"
    };
    // The binary search needs the included names in ascending order of opcode. It finds the first
    // entry not below the number, which may be a higher opcode, hence the second comparison.
    const auto found = std::lower_bound(std::begin(names), std::end(names), opcode,
                                        [](const Name& name, uint32_t value) { return name.opcode < value; });
    return found != std::end(names) && found->opcode == opcode ? found->name : "Unknown";
}

} // namespace spirv

// Working state of one thread's specialisations; the vectors keep their capacity between calls.
struct SpirvSpecializer::WorkingState {
    // A copy of the module with the same positions. Instructions are erased or shortened in place
    // and not moved, so the word indices found by parsing stay valid until the result is packed.
    std::vector<uint32_t> words;
    // By instruction index, meaningful for labels: how many forward references from branches and
    // merges are left.
    std::vector<uint32_t> labelReferences;
    // By instruction index: how many uses of the result are left. An instruction that names the
    // same id twice counts as two uses.
    std::vector<uint32_t> remainingUsers;
    // By result id, unlike the two counters above.
    std::vector<Resolution> resolutions;
    std::vector<uint32_t> labelStack;
    // Ids whose use has gone, one entry per use. removeBlock, resolvePhi and foldBranch share it,
    // and releaseResults leaves it empty.
    std::vector<uint32_t> releaseList;
    std::vector<uint32_t> operandIds;
    std::vector<uint32_t> keptPairs;

    bool exists(const std::vector<Instruction>& instructions, uint32_t instructionIndex) const {
        return words[instructions[instructionIndex].wordIndex] != Removed;
    }
};

SpirvSpecializer::SpirvSpecializer() = default;

// Gives the end of the space the instruction had when it was parsed. An instruction shortened
// since then still owns the words up to here.
uint32_t SpirvSpecializer::instructionEnd(uint32_t instructionIndex) const {
    return instructionIndex + 1 < instructions.size() ? instructions[instructionIndex + 1].wordIndex
                                                      : uint32_t(wordCount);
}

// Takes an instruction index and a label id. Blocks stand in module order, so a target defined
// before the branch is a jump backwards, as from the end of a loop to its header.
bool SpirvSpecializer::isBackEdge(uint32_t branchInstruction, uint32_t targetLabel) const {
    return results[targetLabel] < branchInstruction;
}

// Puts the new node at the head of the source's linked list, so dependents are walked newest
// first. Repeated edges are kept, because the use counts depend on them.
void SpirvSpecializer::addEdge(uint32_t fromInstruction, uint32_t toInstruction) {
    listNodes.push_back({toInstruction, instructions[fromInstruction].dependentsHead});
    instructions[fromInstruction].dependentsHead = uint32_t(listNodes.size() - 1);
}

// Keeps a pointer to the caller's words instead of a copy, so the module must outlive later calls
// to specialize. The three stages run in this order because each reads what the one before it
// filled in, and specialize needs the results of all three.
bool SpirvSpecializer::parse(const uint32_t* moduleWords, size_t byteSize) {
    words = nullptr;
    wordCount = 0;
    instructions.clear();
    instructionInDegrees.clear();
    instructionOutDegrees.clear();
    instructionOrder.clear();
    labelReferenceCounts.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    listNodes.clear();
    switchConstantId = None;
    return parseWords(moduleWords, byteSize) && buildGraph() && sortInstructions();
}

// Splits the module into instructions and records which instruction defines each id. Edges have to
// wait for a second pass, since an entry point, a decoration or a forward branch names ids that
// are defined further on.
bool SpirvSpecializer::parseWords(const uint32_t* moduleWords, size_t byteSize) {
    if (byteSize < HeaderWords * 4) {
        fprintf(stderr, "Not enough words in SPIR-V.\n");
        return false;
    }
    words = moduleWords;
    wordCount = byteSize / 4;
    if (words[0] != SpirvMagic) {
        fprintf(stderr, "Invalid SPIR-V Magic Number on header.\n");
        return false;
    }
    if (words[1] > MaxSpirvVersion) {
        fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                MaxSpirvVersion);
        return false;
    }
    // Ids in the module have to be below this number, which makes it the size of the tables
    // indexed by id. As a reserve for instructions and edges it is only an estimate.
    const uint32_t bound = words[3];
    instructions.reserve(bound);
    listNodes.reserve(bound);
    results.assign(bound, None);

    // 64 bits wide, so that adding an instruction's length in the check below can't wrap around.
    uint64_t position = HeaderWords;
    while (position < wordCount) {
        const uint32_t instructionWords = spirv::wordCountOf(words[position]);
        const uint32_t opcode = spirv::opcodeOf(words[position]);
        // The modules are our own, but a malformed one must not make the walk loop or read past the end.
        if (instructionWords == 0) {
            fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u has a word count of 0.\n",
                    uint32_t(position));
            return false;
        }
        if (position + instructionWords > wordCount) {
            fprintf(stderr,
                    "SPIR-V Parsing error. Instruction at word %u extends past the end of the module.\n",
                    uint32_t(position));
            return false;
        }
        const OpcodeInfo info = opcodeInfo(opcode);
        if (info.hasResult) {
            const uint32_t resultWord = info.hasResultType ? 2 : 1;
            // The result id must lie inside the instruction. With a result type it is in word 2,
            // so at least 3 words are needed.
            if (instructionWords <= resultWord) {
                fprintf(stderr, "SPIR-V Parsing error. Instruction at word %u is too short for its result.\n",
                        uint32_t(position));
                return false;
            }
            const uint32_t resultId = words[position + resultWord];
            if (resultId >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", resultId);
                return false;
            }
            results[resultId] = uint32_t(instructions.size());
        }
        if (opcode == spv::OpDecorate || opcode == spv::OpMemberDecorate) {
            decorations.push_back(uint32_t(instructions.size()));
        } else if (opcode == spv::OpPhi) {
            phis.push_back(uint32_t(instructions.size()));
        }
        instructions.push_back({uint32_t(position), None});
        position += instructionWords;
    }
    return true;
}

// Adds the edges that give the order of evaluation: from a type or operand to its user, from a
// parent label to a phi, and from a branch or merge to the labels it names. It also checks that
// the ids it follows are defined, so later stages can index the results without asking again.
bool SpirvSpecializer::buildGraph() {
    const uint32_t bound = uint32_t(results.size());
    const auto defined = [&](uint32_t id) { return id < bound && results[id] != None; };
    bool hasSwitch = false;
    for (uint32_t index = 0; index < instructions.size(); ++index) {
        const uint32_t* instruction = words + instructions[index].wordIndex;
        const uint32_t opcode = spirv::opcodeOf(instruction[0]);
        const uint32_t instructionWords = spirv::wordCountOf(instruction[0]);
        if (!spirv::isSupported(opcode)) {
            fprintf(stderr, "%s is not supported yet.\n", spirv::opcodeName(opcode));
            return false;
        }
        if (opcodeInfo(opcode).hasResultType) {
            const uint32_t typeId = instruction[1];
            if (typeId >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Type ID: %u.\n", typeId);
                return false;
            }
            if (results[typeId] == None) {
                fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", typeId);
                return false;
            }
            // A type's count includes the instructions that have it as result type. Removing such
            // an instruction releases its operands but not its type, so the type stays in the
            // module.
            addEdge(results[typeId], index);
            if (opcode == spv::OpConstant && switchConstantId == None &&
                spirv::opcodeOf(words[instructions[results[typeId]].wordIndex]) == spv::OpTypeInt) {
                // Remembers the first integer constant of the module. foldBranch uses it as the
                // selector of a switch that has no cases left, where its value doesn't matter.
                switchConstantId = instruction[2];
            }
        }

        bool operandsValid = true;
        spirv::forEachIdOperand(instruction, instructionWords, [&](uint32_t id) {
            // The visitor can't stop the walk, so after the first bad id the remaining ones are
            // ignored and a single error is printed.
            if (!operandsValid) {
                return;
            }
            if (id >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", id);
                operandsValid = false;
            } else if (results[id] == None) {
                fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
                operandsValid = false;
            } else {
                addEdge(results[id], index);
            }
        });
        if (!operandsValid) {
            return false;
        }

        if (opcode == spv::OpPhi) {
            // The operand layout yields only the values of a phi, so the parents in words 4, 6 and
            // so on get their edges here. They place the phi after the labels of its parents.
            for (uint32_t word = 4; word < instructionWords; word += 2) {
                if (!defined(instruction[word])) {
                    fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", instruction[word]);
                    return false;
                }
                addEdge(results[instruction[word]], index);
            }
        }

        bool targetsValid = true;
        spirv::forEachBranchTarget(instruction, instructionWords, [&](uint32_t label) {
            if (!targetsValid) {
                return;
            }
            if (!defined(label)) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", label);
                targetsValid = false;
            } else {
                // Points from the branch to the label, the reverse of an operand edge, so a branch
                // is evaluated before the blocks it leads to.
                addEdge(index, results[label]);
            }
        });
        if (!targetsValid) {
            return false;
        }
        hasSwitch = hasSwitch || opcode == spv::OpSwitch;

        if (opcode == spv::OpDecorate && instructionWords >= 3 && instruction[2] == spv::DecorationSpecId) {
            const uint32_t target = instruction[1];
            if (!defined(target) || instructionWords < 4) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", target);
                return false;
            }
            // SpecIds are small numbers; one at or above the id bound is a broken module, not a table to
            // grow.
            const uint32_t specId = instruction[3];
            if (specId >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid SpecId: %u.\n", specId);
                return false;
            }
            if (specializations.size() <= specId) {
                // The table is indexed by SpecId and may have gaps. With the ids 0 and 3 it has
                // four entries, and specialize passes over the two that no decoration filled.
                specializations.resize(specId + 1);
            }
            specializations[specId] = {results[target], index};
        }
    }
    if (hasSwitch && switchConstantId == None) {
        fprintf(stderr, "Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                        "instruction automatically is not supported yet.\n");
        return false;
    }
    return true;
}

// Orders the instructions by level, the length of the longest chain of edges leading to them, so
// that every edge goes from a lower level to a higher one. It fails if the edges form a cycle, as
// when a loop's phi depends on a value computed from that phi.
bool SpirvSpecializer::sortInstructions() {
    const uint32_t count = uint32_t(instructions.size());
    instructionInDegrees.assign(count, 0);
    instructionOutDegrees.assign(count, 0);
    for (uint32_t index = 0; index < count; ++index) {
        for (uint32_t node = instructions[index].dependentsHead; node != None; node = listNodes[node].next) {
            ++instructionOutDegrees[index];
            ++instructionInDegrees[listNodes[node].instructionIndex];
        }
    }

    // The stack holds instructions whose predecessors have all been taken. Members of a cycle keep
    // a count above 0 and don't reach it, which is why a short result below means a cycle.
    std::vector<uint32_t> remaining = instructionInDegrees;
    std::vector<uint32_t> stack;
    std::vector<uint32_t> topological;
    topological.reserve(count);
    for (uint32_t index = 0; index < count; ++index) {
        if (remaining[index] == 0) {
            stack.push_back(index);
        }
    }
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        topological.push_back(index);
        for (uint32_t node = instructions[index].dependentsHead; node != None; node = listNodes[node].next) {
            if (--remaining[listNodes[node].instructionIndex] == 0) {
                stack.push_back(listNodes[node].instructionIndex);
            }
        }
    }
    if (topological.size() < count) {
        fprintf(stderr, "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                        "(possibly from loop operations).\n");
        return false;
    }

    // A branch back to a loop header (a label earlier in the module) is not a reference that keeps the
    // header alive: once the loop's entry is gone the whole loop goes.
    labelReferenceCounts = instructionInDegrees;
    for (uint32_t index = 0; index < count; ++index) {
        const uint32_t* instruction = words + instructions[index].wordIndex;
        spirv::forEachBranchTarget(instruction, spirv::wordCountOf(instruction[0]), [&](uint32_t target) {
            if (isBackEdge(index, target)) {
                --labelReferenceCounts[results[target]];
            }
        });
    }

    std::vector<uint32_t> levels(count, 0);
    uint32_t maxLevel = 0;
    for (uint32_t index : topological) {
        maxLevel = std::max(maxLevel, levels[index]);
        for (uint32_t node = instructions[index].dependentsHead; node != None; node = listNodes[node].next) {
            uint32_t& level = levels[listNodes[node].instructionIndex];
            // The topological order guarantees that an instruction's own level is final before it
            // is passed on to its dependents.
            level = std::max(level, levels[index] + 1);
        }
    }
    // Counting sort by level keeps ascending indices within a level.
    std::vector<uint32_t> levelStarts(maxLevel + 2, 0);
    for (uint32_t level : levels) {
        // Counting one slot higher turns the sums below into start positions. Levels {0, 0, 1, 0}
        // give the counts {0, 3, 1} and the starts {0, 3, 4}, so instructions 0, 1 and 3 take
        // slots 0 to 2 and instruction 2 takes slot 3.
        ++levelStarts[level + 1];
    }
    for (uint32_t level = 1; level < levelStarts.size(); ++level) {
        levelStarts[level] += levelStarts[level - 1];
    }
    instructionOrder.resize(count);
    for (uint32_t index = 0; index < count; ++index) {
        instructionOrder[levelStarts[levels[index]]++] = index;
    }
    return true;
}

// Overwrites the whole original space, including a tail already cleared by shortening. It changes
// no counts; removeReleasing is the variant that hands on the operands.
void SpirvSpecializer::removeInstruction(WorkingState& state, uint32_t instructionIndex) const {
    std::fill(state.words.begin() + instructions[instructionIndex].wordIndex,
              state.words.begin() + instructionEnd(instructionIndex), Removed);
}

uint32_t SpirvSpecializer::removeReleasing(WorkingState& state, uint32_t instructionIndex,
                                           std::vector<uint32_t>& resultIds) const {
    const uint32_t* instruction = state.words.data() + instructions[instructionIndex].wordIndex;
    const uint32_t opcode = spirv::opcodeOf(instruction[0]);
    // The operands must be collected before the words are overwritten, and the opcode is returned
    // because the caller can no longer read it. Result types, phi parents and branch labels are
    // not among the ids collected.
    spirv::forEachIdOperand(instruction, spirv::wordCountOf(instruction[0]),
                            [&](uint32_t operand) { resultIds.push_back(operand); });
    removeInstruction(state, instructionIndex);
    return opcode;
}

// Takes one use from each listed id and removes an instruction when its last use goes. The removed
// instruction's operands join the same list, so a chain unwinds without recursion: if x = a + a
// loses its only user, x is removed and a is listed twice, losing two uses.
void SpirvSpecializer::releaseResults(WorkingState& state, std::vector<uint32_t>& resultIds) const {
    while (!resultIds.empty()) {
        const uint32_t id = resultIds.back();
        resultIds.pop_back();
        const uint32_t index = results[id];
        // A result that had no users to begin with has a count of 0 and is left alone.
        // Decrementing it would wrap around.
        if (index == None || !state.exists(instructions, index) || state.remainingUsers[index] == 0) {
            continue;
        }
        if (--state.remainingUsers[index] > 0) {
            continue;
        }
        if (removeReleasing(state, index, resultIds) == spv::OpFunction) {
            // Its last call went: the parameters and the body go with it (a body without its
            // OpFunction is no longer a module), and what they use is released.
            for (uint32_t bodyIndex = index + 1; bodyIndex < instructions.size(); ++bodyIndex) {
                if (state.exists(instructions, bodyIndex) &&
                    removeReleasing(state, bodyIndex, resultIds) == spv::OpFunctionEnd) {
                    break;
                }
            }
        }
    }
}

// Takes one reference from the label and removes the block only when that was the last one. The
// block's forward targets, those of its merge instruction included, then lose a reference each, so
// nested constructs go too, while a block that is still reached from elsewhere stays.
void SpirvSpecializer::removeBlock(WorkingState& state, uint32_t labelId) const {
    std::vector<uint32_t>& labels = state.labelStack;
    std::vector<uint32_t>& released = state.releaseList;
    labels.clear();
    released.clear();
    labels.push_back(labelId);
    while (!labels.empty()) {
        const uint32_t labelIndex = results[labels.back()];
        labels.pop_back();
        // A count of 0 means that nothing is left to take away, for instance because the block has
        // already gone. Going on would wrap the counter.
        if (state.labelReferences[labelIndex] == 0 || --state.labelReferences[labelIndex] > 0) {
            continue;
        }
        for (uint32_t index = labelIndex; index < instructions.size(); ++index) {
            if (!state.exists(instructions, index)) {
                continue;
            }
            const uint32_t* instruction = state.words.data() + instructions[index].wordIndex;
            spirv::forEachBranchTarget(instruction, spirv::wordCountOf(instruction[0]), [&](uint32_t target) {
                // Backward branches were left out when the references were counted, so they must
                // be left out here as well or the header would lose one too many.
                if (!isBackEdge(index, target)) {
                    labels.push_back(target);
                }
            });
            if (spirv::isBlockTerminator(removeReleasing(state, index, released))) {
                break;
            }
        }
    }
    // Operands are released together once the blocks are gone. A value defined in one removed
    // block and used in another is found erased by then and skipped.
    releaseResults(state, released);
}

// Drops the pairs of a phi whose parent no longer leads to it and releases their values. It works
// on its own result, so calling it again after further removals only drops more pairs.
bool SpirvSpecializer::resolvePhi(WorkingState& state, uint32_t phiIndex) const {
    uint32_t labelIndex = None;
    // Blocks are removed as a whole, so the nearest live label before a live phi is the label of
    // its own block.
    for (uint32_t index = phiIndex; index-- > 1;) {
        if (state.exists(instructions, index) &&
            spirv::opcodeOf(state.words[instructions[index].wordIndex]) == spv::OpLabel) {
            labelIndex = index;
            break;
        }
    }
    if (labelIndex == None) {
        fprintf(stderr, "Unable to find a label before OpPhi.\n");
        return false;
    }
    const uint32_t phiLabel = state.words[instructions[labelIndex].wordIndex + 1];

    // A pair stays while its parent block still exists and still branches to the phi's block.
    const auto parentBranchesHere = [&](uint32_t parentLabel) {
        const uint32_t parentIndex = results[parentLabel];
        if (!state.exists(instructions, parentIndex)) {
            return false;
        }
        for (uint32_t index = parentIndex; index < instructions.size(); ++index) {
            if (!state.exists(instructions, index)) {
                continue;
            }
            const uint32_t* instruction = state.words.data() + instructions[index].wordIndex;
            const uint32_t opcode = spirv::opcodeOf(instruction[0]);
            // Only the terminator decides. A merge instruction also names the phi's label, but
            // control doesn't arrive through it.
            if (!spirv::isBlockTerminator(opcode)) {
                continue;
            }
            bool found = false;
            if (opcode == spv::OpBranch || opcode == spv::OpBranchConditional || opcode == spv::OpSwitch) {
                spirv::forEachBranchTarget(instruction, spirv::wordCountOf(instruction[0]),
                                           [&](uint32_t target) { found = found || target == phiLabel; });
            }
            return found;
        }
        return false;
    };

    uint32_t* phi = state.words.data() + instructions[phiIndex].wordIndex;
    const uint32_t phiWords = spirv::wordCountOf(phi[0]);
    std::vector<uint32_t>& released = state.releaseList;
    released.clear();
    uint32_t keptWords = 3;
    for (uint32_t word = 3; word + 1 < phiWords; word += 2) {
        const uint32_t variable = phi[word];
        const uint32_t parent = phi[word + 1];
        if (parentBranchesHere(parent)) {
            // Pairs are moved down within the same instruction. keptWords doesn't get ahead of
            // word, so no pair is overwritten before it is read.
            phi[keptWords] = variable;
            phi[keptWords + 1] = parent;
            keptWords += 2;
        } else {
            released.push_back(variable);
        }
    }
    std::fill(phi + keptWords, phi + phiWords, Removed);
    // The length must match the pairs left, since walking and packing go by it. A phi with two
    // pairs has 7 words; with one dropped it has 5, the form that fold recognises as a plain copy.
    phi[0] = (keptWords << 16) | spv::OpPhi;
    releaseResults(state, released);
    return true;
}

// Rewrites a branch whose condition or selector is known. The reference to the label that is taken
// carries over to the rewritten instruction, while each path not taken loses one through
// removeBlock. The condition is released last, as the branch is a user of it until then.
bool SpirvSpecializer::foldBranch(WorkingState& state, uint32_t index) const {
    const uint32_t wordIndex = instructions[index].wordIndex;
    const uint32_t end = instructionEnd(index);
    const uint32_t opcode = spirv::opcodeOf(state.words[wordIndex]);
    const uint32_t condition = state.words[wordIndex + 1];
    const uint32_t value = state.resolutions[condition].value;
    if (opcode == spv::OpBranchConditional) {
        // For OpBranchConditional word 2 is the label for true and word 3 the one for false.
        const uint32_t taken = state.words[wordIndex + (value != 0 ? 2 : 3)];
        const uint32_t dropped = state.words[wordIndex + (value != 0 ? 3 : 2)];
        removeBlock(state, dropped);
        uint32_t branchWord = wordIndex;
        // OpSelectionMerge can't stand before a plain OpBranch, so the new branch takes over its
        // words and its reference to the merge block is dropped. In an if with two sides that both
        // end at block M, M has 3 references; dropping one side and the merge leaves 1. An
        // OpLoopMerge may precede OpBranch and stays.
        if (index > 0 && state.exists(instructions, index - 1) &&
            spirv::opcodeOf(state.words[instructions[index - 1].wordIndex]) == spv::OpSelectionMerge) {
            branchWord = instructions[index - 1].wordIndex;
            removeBlock(state, state.words[branchWord + 1]);
        }
        state.words[branchWord] = (2u << 16) | spv::OpBranch;
        state.words[branchWord + 1] = taken;
        // Clears everything from the new two-word branch to the old end, which includes the whole
        // OpBranchConditional if the branch moved into the merge's place.
        std::fill(state.words.begin() + branchWord + 2, state.words.begin() + end, Removed);
    } else {
        const uint32_t instructionWords = spirv::wordCountOf(state.words[wordIndex]);
        const uint32_t defaultLabel = state.words[wordIndex + 2];
        uint32_t kept = None;
        for (uint32_t word = 3; word + 1 < instructionWords; word += 2) {
            // Each case has its own reference to its label, so cases sharing a block are counted
            // off one by one. With selector 2, cases 1 to A and 2 to B and default D, A and D lose
            // a reference and B becomes the new default.
            if (state.words[wordIndex + word] != value) {
                removeBlock(state, state.words[wordIndex + word + 1]);
            } else {
                kept = state.words[wordIndex + word + 1];
            }
        }
        if (kept != None) {
            removeBlock(state, defaultLabel);
        } else {
            kept = defaultLabel;
        }
        // The switch keeps its selection construct, so its selector becomes a constant no fold removes.
        const uint32_t constantIndex = results[switchConstantId];
        // The constant may have been removed when its last user went. Its words are restored from
        // the parsed module at the same position; its type is still there, and it has no id
        // operands whose counts would need restoring.
        if (!state.exists(instructions, constantIndex)) {
            std::copy(words + instructions[constantIndex].wordIndex, words + instructionEnd(constantIndex),
                      state.words.begin() + instructions[constantIndex].wordIndex);
        }
        // Must come before the old selector is released below. If the selector is this very
        // constant, the release would otherwise remove it while the switch still names it.
        ++state.remainingUsers[constantIndex];
        state.words[wordIndex] = (3u << 16) | spv::OpSwitch;
        state.words[wordIndex + 1] = switchConstantId;
        state.words[wordIndex + 2] = kept;
        std::fill(state.words.begin() + wordIndex + 3, state.words.begin() + end, Removed);
    }
    state.releaseList.clear();
    state.releaseList.push_back(condition);
    releaseResults(state, state.releaseList);
    return true;
}

namespace {

using Resolution = SpirvSpecializer::Resolution;
using ResolutionState = SpirvSpecializer::ResolutionState;

constexpr Resolution variable() {
    return {ResolutionState::Variable, 0};
}

constexpr Resolution constant(uint32_t value) {
    return {ResolutionState::Constant, value};
}

// Truth values are stored as 0 or 1. With this overload beside the one for uint32_t, a signed int
// argument is ambiguous, which is why signed results are cast before the call.
constexpr Resolution constant(bool value) {
    return {ResolutionState::Constant, value ? 1u : 0u};
}

// The value of an instruction whose operands are all constant, or Variable where nothing is folded.
Resolution fold(uint32_t opcode, const uint32_t* instruction, const std::vector<Resolution>& resolutions) {
    // The operands are read through lambdas, so a word is touched only by the cases that have it.
    // OpConstantTrue has no word 3 and OpNot no word 4.
    const auto operand = [&](uint32_t word) { return resolutions[instruction[word]].value; };
    const auto a = [&] { return operand(3); };
    const auto b = [&] { return operand(4); };
    const auto sa = [&] { return int32_t(a()); };
    const auto sb = [&] { return int32_t(b()); };
    switch (opcode) {
    case spv::OpConstantTrue:
        return constant(true);
    case spv::OpConstantFalse:
        return constant(false);
    case spv::OpBitcast:
        return constant(a());
    case spv::OpIAdd:
        // Unsigned arithmetic wraps at 32 bits, which gives the right bits for signed values too:
        // 0 - 1 is 0xFFFFFFFF, which the signed comparisons read as -1.
        return constant(a() + b());
    case spv::OpISub:
        return constant(a() - b());
    case spv::OpIMul:
        return constant(a() * b());
    case spv::OpUDiv:
        return b() == 0 ? variable() : constant(a() / b());
    case spv::OpSDiv:
        // Division by zero and INT_MIN / -1 have no value; the branch stays as it is.
        if (sb() == 0 || (sa() == INT_MIN && sb() == -1)) {
            return variable();
        }
        return constant(uint32_t(sa() / sb()));
    case spv::OpLogicalEqual:
        return constant((a() != 0) == (b() != 0));
    case spv::OpLogicalNotEqual:
        return constant((a() != 0) != (b() != 0));
    case spv::OpLogicalOr:
        return constant(a() != 0 || b() != 0);
    case spv::OpLogicalAnd:
        return constant(a() != 0 && b() != 0);
    case spv::OpLogicalNot:
        return constant(a() == 0);
    case spv::OpSelect:
        // Word 3 is the condition, words 4 and 5 the values for true and false. The chosen
        // operand's resolution is passed on as it is.
        return resolutions[instruction[a() != 0 ? 4 : 5]];
    case spv::OpIEqual:
        return constant(a() == b());
    case spv::OpINotEqual:
        return constant(a() != b());
    case spv::OpUGreaterThan:
        return constant(a() > b());
    case spv::OpUGreaterThanEqual:
        return constant(a() >= b());
    case spv::OpULessThan:
        return constant(a() < b());
    case spv::OpULessThanEqual:
        return constant(a() <= b());
    case spv::OpSGreaterThan:
        return constant(sa() > sb());
    case spv::OpSGreaterThanEqual:
        return constant(sa() >= sb());
    case spv::OpSLessThan:
        return constant(sa() < sb());
    case spv::OpSLessThanEqual:
        return constant(sa() <= sb());
    case spv::OpShiftRightLogical:
        // Shifting by 32 or more is undefined in C++, and SPIR-V gives no defined result for it
        // either. The mask keeps the amount in 0 to 31, so 33 shifts by 1.
        return constant(a() >> (b() & 31));
    case spv::OpShiftRightArithmetic:
        return constant(uint32_t(sa() >> (b() & 31)));
    case spv::OpShiftLeftLogical:
        return constant(a() << (b() & 31));
    case spv::OpBitwiseOr:
        return constant(a() | b());
    case spv::OpBitwiseXor:
        return constant(a() ^ b());
    case spv::OpBitwiseAnd:
        return constant(a() & b());
    case spv::OpNot:
        return constant(~a());
    case spv::OpPhi:
        // Five words mean a single pair, so the phi equals that value. With more pairs it stays
        // Variable, even if the values happen to agree.
        return spirv::wordCountOf(instruction[0]) == 5 ? resolutions[instruction[3]] : variable();
    default:
        // Types, labels, loads, floating-point arithmetic and composites end up here. Variable
        // means that a branch depending on them is kept.
        return variable();
    }
}

} // namespace

// Patches the given constants, optionally folds what follows from them, and packs what is left
// into output. The parsed members are only read, so one parse serves many calls with different
// constants.
bool SpirvSpecializer::specialize(const SpecConstant* specConstants, uint32_t specConstantCount,
                                  std::vector<uint8_t>& output, bool optimize) const {
    // Shared by all specializers used on this thread, so the counters, words and resolutions have
    // to be set afresh on each call.
    thread_local WorkingState state;
    state.words.assign(words, words + wordCount);
    state.labelReferences = labelReferenceCounts;
    state.remainingUsers = instructionOutDegrees;
    state.resolutions.assign(results.size(), Resolution{});

    // A failed call still fills output, with the working words as they are, erased stretches
    // included. That is not a module to be loaded.
    const auto fail = [&] {
        output.resize(state.words.size() * 4);
        memcpy(output.data(), state.words.data(), output.size());
        return false;
    };

    for (uint32_t constantIndex = 0; constantIndex < specConstantCount; ++constantIndex) {
        const SpecConstant& specConstant = specConstants[constantIndex];
        // An id that the module doesn't declare is passed over without an error, so a caller may
        // offer more constants than the module has.
        if (specConstant.specId >= specializations.size() ||
            specializations[specConstant.specId].constantInstruction == None) {
            continue;
        }
        const Specialization& specialization = specializations[specConstant.specId];
        const uint32_t wordIndex = instructions[specialization.constantInstruction].wordIndex;
        const uint32_t opcode = spirv::opcodeOf(state.words[wordIndex]);
        const uint32_t instructionWords = spirv::wordCountOf(state.words[wordIndex]);
        // Patching turns the opcode into OpConstant, so giving the same specId twice in one call
        // also fails here.
        if (opcode != spv::OpSpecConstant) {
            fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opcode);
            return fail();
        }
        // Opcode, type and result take 3 words, so a value needs a fourth. The check also keeps
        // the subtraction below from wrapping.
        if (instructionWords < 4) {
            fprintf(stderr, "Optimization error. Specialization constant has less words than expected.\n");
            return fail();
        }
        if (specConstant.values.size() != instructionWords - 3) {
            fprintf(stderr,
                    "Optimization error. Value count for specialization constant %u differs from the "
                    "expected size.\n",
                    specConstant.specId);
            return fail();
        }
        // The length stays the same, so the value is replaced in place. As an OpConstant the
        // instruction can now be folded, and its SpecId decoration has to go because it applies to
        // specialization constants only.
        state.words[wordIndex] = (instructionWords << 16) | spv::OpConstant;
        std::copy(specConstant.values.begin(), specConstant.values.end(),
                  state.words.begin() + wordIndex + 3);
        removeInstruction(state, specialization.decorationInstruction);
    }

    if (optimize) {
        // Operands come before their users in this order, so one pass is enough to resolve them.
        // Branches come before the labels they lead to.
        for (uint32_t index : instructionOrder) {
            if (!state.exists(instructions, index)) {
                continue;
            }
            const uint32_t* instruction = state.words.data() + instructions[index].wordIndex;
            const uint32_t opcode = spirv::opcodeOf(instruction[0]);
            const OpcodeInfo info = opcodeInfo(opcode);
            if (!info.hasResult) {
                if ((opcode == spv::OpBranchConditional || opcode == spv::OpSwitch) &&
                    state.resolutions[instruction[1]].state == ResolutionState::Constant) {
                    foldBranch(state, index);
                }
                continue;
            }
            const bool isPhi = opcode == spv::OpPhi;
            if (isPhi && !resolvePhi(state, index)) {
                return fail();
            }
            // OpPhi's operands are its variables: the layout's stride of 2 skips the parents.
            state.operandIds.clear();
            // resolvePhi may have shortened the instruction, so its length is read again here. The
            // ids are collected first because the loop below leaves early, which a visitor can't
            // do.
            spirv::forEachIdOperand(instruction, spirv::wordCountOf(instruction[0]),
                                    [&](uint32_t id) { state.operandIds.push_back(id); });
            Resolution resolution;
            for (uint32_t id : state.operandIds) {
                const ResolutionState operandState = state.resolutions[id].state;
                if (operandState == ResolutionState::Unsolved && !isPhi) {
                    fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n",
                            id);
                    return fail();
                }
                // One variable operand makes the result variable, so fold doesn't meet such an
                // operand.
                if (operandState == ResolutionState::Variable) {
                    resolution = variable();
                    break;
                }
            }
            if (resolution.state != ResolutionState::Variable) {
                if (opcode == spv::OpConstant) {
                    const uint32_t* type = words + instructions[results[instruction[1]]].wordIndex;
                    // Word 2 of OpTypeInt is the width. Other widths and floats are left variable
                    // because fold computes with a single 32-bit word.
                    resolution = spirv::opcodeOf(type[0]) == spv::OpTypeInt && type[2] == 32
                                     ? constant(instruction[3])
                                     : variable();
                } else {
                    resolution = fold(opcode, instruction, state.resolutions);
                }
            }
            state.resolutions[instruction[info.hasResultType ? 2 : 1]] = resolution;
        }

        // A decoration must not name an id that is no longer defined. Removing a block erases its
        // results whatever their use count, so their decorations are cleaned up here.
        for (uint32_t decoration : decorations) {
            if (state.exists(instructions, decoration)) {
                const uint32_t target = state.words[instructions[decoration].wordIndex + 1];
                if (!state.exists(instructions, results[target])) {
                    removeInstruction(state, decoration);
                }
            }
        }
    }

    // A phi is ordered after the labels of its parents but not after their terminators, so a
    // branch folded later can still have cut off a parent. This pass brings the surviving phis in
    // line with the final blocks.
    for (uint32_t phi : phis) {
        if (state.exists(instructions, phi) && !resolvePhi(state, phi)) {
            return fail();
        }
    }

    // Pack the surviving instructions behind the header.
    output.resize(wordCount * 4);
    auto* packed = reinterpret_cast<uint32_t*>(output.data());
    uint32_t packedWords = HeaderWords;
    memcpy(packed, state.words.data(), HeaderWords * 4);
    for (const Instruction& instruction : instructions) {
        const uint32_t first = state.words[instruction.wordIndex];
        if (first == Removed) {
            continue;
        }
        const uint32_t opcode = spirv::opcodeOf(first);
        // Names don't count as users, so one may refer to an id that was removed. Dropping them
        // all avoids that, and they have no effect on execution.
        if (optimize && (opcode == spv::OpSource || opcode == spv::OpName || opcode == spv::OpMemberName)) {
            continue;
        }
        // Uses the current length, not the original space, so the cleared tail of a shortened phi,
        // branch or switch is left out.
        const uint32_t instructionWords = spirv::wordCountOf(first);
        memcpy(packed + packedWords, state.words.data() + instruction.wordIndex, instructionWords * 4);
        packedWords += instructionWords;
    }
    output.resize(size_t(packedWords) * 4);
    return true;
}

} // namespace Lumarc
