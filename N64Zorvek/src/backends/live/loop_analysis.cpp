/*
 * Finds the loops of a function from its backward branches and j jumps, and picks the general
 * registers worth caching in each. loop_registers first scans the words and records the furthest
 * end for each jump target, then feeds each range to a RegisterUse and ranks what it tallied.
 * Instructions must reach the tally in address order, because a read counts as first only while no
 * earlier write was seen. Ranges are walked straight through, without following branches inside
 * them.
 */
#include "loop_analysis.hpp"

#include "live_state.hpp"

#include <algorithm>

namespace N64Zorvek::live {

namespace {

// The general registers of a stretch of code: how often each appears, and which ones the code
// reads before it writes them (the values it needs from before).
struct RegisterUse {
    std::array<unsigned, 32> uses{};
    std::array<bool, 32> written{};
    std::array<bool, 32> read_first{};
    bool calls = false;

    void add(const Instruction& in) {
        calls = calls || in.is_link();
        InstructionContext fields;
        fields.rd = in.rd();
        fields.rs = in.rs();
        fields.rt = in.rt();
        auto read = [&](OperandKind kind) {
            if (is_gpr_kind(kind)) {
                const unsigned reg = gpr_of(kind, fields);
                uses[reg]++;
                read_first[reg] = read_first[reg] || !written[reg];
            }
        };
        auto write = [&](OperandKind kind) {
            if (is_gpr_kind(kind)) {
                uses[gpr_of(kind, fields)]++;
                written[gpr_of(kind, fields)] = true;
            }
        };
        // Reads are recorded before the write, so an instruction that updates a register in place,
        // such as addiu r4, r4, 1, marks r4 as read first.
        if (const BinaryOpEntry* op = find_binary_op(in.id())) {
            read(op->operand1.operand);
            read(op->operand2.operand);
            write(op->output);
        } else if (const UnaryOpEntry* unary = find_unary_op(in.id())) {
            read(unary->input.operand);
            write(unary->output);
        } else if (const StoreOp* store = find_store_op(in.id())) {
            read(store->value);
            read(OperandKind::Rs); // the address base
        } else if (const ConditionalBranchOp* branch = find_conditional_branch_op(in.id())) {
            read(branch->operand1.operand);
            read(branch->operand2.operand);
        } else {
            switch (in.id()) {
            // These leave their results in HI and LO, so no general register is written.
            case InstrId::mult:
            case InstrId::multu:
            case InstrId::div:
            case InstrId::divu:
            case InstrId::dmult:
            case InstrId::dmultu:
            case InstrId::ddiv:
            case InstrId::ddivu:
                read(OperandKind::Rs);
                read(OperandKind::Rt);
                break;
            case InstrId::jr: // jr ra returns without reading ra
            case InstrId::jalr:
                if (in.rs() != 31) {
                    read(OperandKind::Rs);
                }
                break;
            default:
                break;
            }
        }
    }
};

} // namespace

std::string branch_label(uint32_t address) {
    std::string name = "L_00000000";
    // Digits are filled from the right until the rest is zero: 0x1A0 gives L_000001A0. A 32-bit
    // address has at most eight digits, so the prefix is never reached.
    for (size_t i = name.size() - 1; address != 0; i--, address >>= 4) {
        name[i] = "0123456789ABCDEF"[address & 15];
    }
    return name;
}

std::unordered_map<std::string, Loop> loop_registers(const Function& func) {
    // Words are decoded on demand: only a word with a negative offset or a j can jump back, and
    // only the words of loops are counted.
    std::vector<Instruction> instructions(func.words.size());
    std::vector<bool> decoded(func.words.size(), false);
    auto at = [&](size_t i) -> const Instruction& {
        if (!decoded[i]) {
            instructions[i] =
                Instruction(__builtin_bswap32(func.words[i]), func.vram + 4 * static_cast<uint32_t>(i),
                            PseudoInstructions::translator());
            decoded[i] = true;
        }
        return instructions[i];
    };
    constexpr uint32_t j_opcode = 2;
    std::unordered_map<size_t, size_t> loop_ends; // first instruction -> last
    for (size_t i = 0; i < func.words.size(); i++) {
        const uint32_t word = __builtin_bswap32(func.words[i]);
        // Bit 15 is the sign of a branch offset. Other instructions can have it set too, so the
        // decoded test below still decides.
        if ((word & 0x8000) == 0 && word >> 26 != j_opcode) {
            continue;
        }
        const Instruction& in = at(i);
        const uint32_t target = in.branch_target();
        // A target equal to the branch's own address counts: offset -1 is a one-instruction loop
        // plus its delay slot.
        if ((in.is_branch() || in.id() == InstrId::j) && target >= func.vram && target <= in.vram()) {
            size_t& end = loop_ends[(target - func.vram) / 4];
            // Branches to one head merge into the furthest end. In a function of 10 words, a
            // branch at word 7 gives end 8 for its delay slot; one at word 9 stays at 9.
            end = std::max(end, std::min(i + 1, func.words.size() - 1));
        }
    }
    std::unordered_map<std::string, Loop> loops;
    for (const auto& [first, last] : loop_ends) {
        RegisterUse use;
        for (size_t i = first; i <= last; i++) {
            use.add(at(i));
        }
        std::vector<unsigned> registers;
        // Register 0 is hardwired to zero, so it is left out.
        for (unsigned reg = 1; reg < 32; reg++) {
            if (use.read_first[reg] || (use.written[reg] && !use.calls)) {
                registers.push_back(reg);
            }
        }
        // Equal registers keep ascending order.
        std::stable_sort(registers.begin(), registers.end(), [&](unsigned x, unsigned y) {
            return use.read_first[x] != use.read_first[y] ? use.read_first[x] : use.uses[x] > use.uses[y];
        });
        // Cutting after the sort drops the lowest ranked; written still covers the dropped ones.
        registers.resize(std::min(registers.size(), static_cast<size_t>(cache_size)));
        loops.emplace(branch_label(func.vram + 4 * static_cast<uint32_t>(first)),
                      Loop{std::move(registers), use.written});
    }
    return loops;
}

} // namespace N64Zorvek::live
