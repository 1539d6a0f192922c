#include "n64zorvek/analysis.hpp"

#include "n64zorvek/operations.hpp"

#include <algorithm>
#include <cstdio>

namespace N64Zorvek {
namespace {

constexpr unsigned reg_zero = 0;
constexpr unsigned reg_sp = 29;
constexpr unsigned reg_ra = 31;

struct RegState {
    uint32_t hi = 0;
    uint32_t lo = 0;
    uint32_t addu_vram = 0;
    uint32_t addend_reg = 0;
    bool has_hi = false;
    bool has_lo = false;
    bool has_addend = false;

    uint32_t loaded_lw_vram = 0;
    uint32_t loaded_addu_vram = 0;
    uint32_t loaded_address = 0;
    uint32_t loaded_addend_reg = 0;
    bool has_loaded = false;

    // Read from a stack slot that two different table addresses were stored to: which one a load
    // sees depends on the path, which a walk in address order cannot tell. Carried through the
    // index addition and the load of the entry, so that the jump can be reported.
    bool unknown_table = false;

    // Holds (part of) a table address or a loaded entry: what a jump through a table needs.
    bool tracked() const { return has_hi || has_loaded; }
    bool same_value(const RegState& other) const {
        return hi == other.hi && lo == other.lo && has_hi == other.has_hi && has_lo == other.has_lo &&
               has_addend == other.has_addend && addend_reg == other.addend_reg &&
               has_loaded == other.has_loaded && loaded_address == other.loaded_address;
    }
};

class Tracker {
public:
    bool step(const Instruction& in, std::vector<JumpTable>& tables);
    void seed_stack_from(const Tracker& first);

private:
    // The stack slot of a lw or sw offset, created on first use; null, with the diagnostic of
    // `access`, when the offset is unaligned or negative.
    RegState* checked_stack_slot(int16_t offset, const char* access);
    void store_to_slot(size_t index, const RegState& value);
    // A register move (one operand is $zero) copies the other operand's state; anything else resets.
    void move_or_reset(unsigned rd, unsigned rs, unsigned rt) {
        if (rs == reg_zero) {
            regs_[rd] = regs_[rt];
        } else if (rt == reg_zero) {
            regs_[rd] = regs_[rs];
        } else {
            regs_[rd] = {};
        }
    }

    RegState regs_[32];
    std::vector<RegState> stack_;
    std::vector<std::vector<RegState>> stored_; // per slot, the different table values stored to it
};

// The compiler reuses stack slots: in address order, a slot that holds a table address may be
// written with another value on a path that never reaches the load of the address. A value that
// carries no table information therefore leaves what the slot knows in place.
void Tracker::store_to_slot(size_t index, const RegState& value) {
    RegState& slot = stack_[index];
    if (value.tracked()) {
        if (index >= stored_.size()) {
            stored_.resize(index + 1);
        }
        std::vector<RegState>& stored = stored_[index];
        if (std::none_of(stored.begin(), stored.end(),
                         [&](const RegState& s) { return s.same_value(value); })) {
            stored.push_back(value);
        }
    } else if (!value.unknown_table && (slot.tracked() || slot.unknown_table)) {
        return;
    }
    slot = value;
}

// Before the second walk: a load placed before the store of its slot (a rotated loop) sees what
// the first walk found stored there, when that is one value.
void Tracker::seed_stack_from(const Tracker& first) {
    stack_.assign(std::max(stack_.size(), first.stored_.size()), RegState{});
    for (size_t i = 0; i < first.stored_.size(); i++) {
        const std::vector<RegState>& stored = first.stored_[i];
        if (stored.size() == 1) {
            stack_[i] = stored[0];
        } else if (stored.size() > 1) {
            stack_[i].unknown_table = true;
        }
    }
}

RegState* Tracker::checked_stack_slot(int16_t offset, const char* access) {
    if (offset % 4 != 0) {
        std::fprintf(stderr, "Invalid alignment on offset for %s stack: %d\n", access, offset);
        return nullptr;
    }
    if (offset < 0) {
        std::fprintf(stderr, "Negative offset for %s stack: %d\n", access, offset);
        return nullptr;
    }
    size_t index = static_cast<size_t>(offset) / 4;
    if (index >= stack_.size()) {
        stack_.resize(index + 1);
    }
    return &stack_[index];
}

bool Tracker::step(const Instruction& in, std::vector<JumpTable>& tables) {
    const unsigned rs = in.rs(), rt = in.rt(), rd = in.rd();
    const int16_t imm = in.imm_s16();
    switch (in.id()) {
    case InstrId::lui:
        regs_[rt] = {};
        regs_[rt].hi = uint32_t{in.imm_u16()} << 16;
        regs_[rt].has_hi = true;
        return true;
    case InstrId::addiu:
        regs_[rt] = regs_[rs];
        if (regs_[rt].has_lo) {
            regs_[rt] = {};
        } else {
            regs_[rt].lo = static_cast<uint32_t>(static_cast<int32_t>(imm));
            regs_[rt].has_lo = true;
        }
        return true;
    case InstrId::addu:
        if (regs_[rs].unknown_table || regs_[rt].unknown_table) {
            regs_[rd] = {};
            regs_[rd].unknown_table = rs != reg_zero && rt != reg_zero;
        } else if (regs_[rs].has_hi == regs_[rt].has_hi) {
            move_or_reset(rd, rs, rt);
        } else {
            unsigned base = regs_[rs].has_hi ? rs : rt;
            unsigned addend = regs_[rs].has_hi ? rt : rs;
            regs_[rd] = regs_[base];
            regs_[rd].addend_reg = addend;
            regs_[rd].addu_vram = in.vram();
            regs_[rd].has_addend = true;
        }
        return true;
    case InstrId::or_:
    case InstrId::daddu:
        move_or_reset(rd, rs, rt);
        return true;
    case InstrId::lw:
        if (rs == reg_sp) {
            RegState* slot = checked_stack_slot(imm, "lw from");
            if (slot != nullptr) {
                regs_[rt] = *slot;
            }
            return slot != nullptr;
        }
        if (regs_[rs].unknown_table) {
            regs_[rt] = {};
            regs_[rt].unknown_table = true;
        } else if (const RegState& base = regs_[rs];
                   base.has_hi && base.has_addend && (imm == 0 || !base.has_lo)) {
            uint32_t address =
                base.hi + (imm == 0 ? base.lo : static_cast<uint32_t>(static_cast<int32_t>(imm)));
            RegState loaded;
            loaded.loaded_lw_vram = in.vram();
            loaded.loaded_address = address;
            loaded.loaded_addend_reg = base.addend_reg;
            loaded.loaded_addu_vram = base.addu_vram;
            loaded.has_loaded = true;
            regs_[rt] = loaded;
        } else {
            regs_[rt] = {};
        }
        return true;
    case InstrId::sw:
        if (rs == reg_sp) {
            RegState* slot = checked_stack_slot(imm, "sw to");
            if (slot != nullptr) {
                store_to_slot(static_cast<size_t>(slot - stack_.data()), regs_[rt]);
            }
            return slot != nullptr;
        }
        return true;
    case InstrId::jr:
        if (regs_[rs].unknown_table) {
            std::printf(
                "Failed to find the jump table of the jr at 0x%08X: its address was read from a stack "
                "slot that different table addresses are stored to\n",
                in.vram());
            return false;
        }
        // A register loaded from a table is a switch whatever the register: once it has saved
        // $ra, the compiler may load a table entry into it (lw ra, 0(ra); jr ra). Only a jr ra
        // whose value is still a return address is a return.
        if (regs_[rs].has_loaded) {
            JumpTable table;
            table.vram = regs_[rs].loaded_address;
            table.addend_reg = regs_[rs].loaded_addend_reg;
            table.lw_vram = regs_[rs].loaded_lw_vram;
            table.addu_vram = regs_[rs].loaded_addu_vram;
            table.jr_vram = in.vram();
            tables.push_back(std::move(table));
        }
        return true;
    default:
        if (in.is_link()) {
            regs_[reg_ra] = {}; // the return address of the call
        }
        if (in.writes_rd()) {
            regs_[rd] = {};
        }
        if (in.writes_rt()) {
            regs_[rt] = {};
        }
        return true;
    }
}

uint32_t read_be32(const std::vector<uint8_t>& image, uint64_t offset) {
    return uint32_t{image[offset]} << 24 | uint32_t{image[offset + 1]} << 16 |
           uint32_t{image[offset + 2]} << 8 | uint32_t{image[offset + 3]};
}

} // namespace

bool analyze_function(const TranslationContext& context, const Function& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& jump_tables) {
    // Two walks: the first learns what each stack slot is given, the second finds the tables.
    Tracker first;
    for (const Instruction& in : instructions) {
        if (!first.step(in, jump_tables)) {
            jump_tables.clear();
            return false;
        }
    }
    jump_tables.clear();
    Tracker tracker;
    tracker.seed_stack_from(first);
    for (const Instruction& in : instructions) {
        if (!tracker.step(in, jump_tables)) {
            return false;
        }
    }
    std::sort(jump_tables.begin(), jump_tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });
    const uint64_t function_end = uint64_t{function.vram} + 4 * uint64_t{function.words.size()};
    // A table of functions read the same way (a tail call through table[i]) is not a jump table:
    // its jump stays a call by address.
    auto calls_through_function_table = [&](const JumpTable& table) {
        const uint64_t rom = uint64_t{table.vram} + function.rom - function.vram;
        if (rom + 4 > context.image.size()) {
            return false;
        }
        const uint32_t first = read_be32(context.image, rom);
        return (first < function.vram || first >= function_end) && context.functions_by_vram.contains(first);
    };
    std::erase_if(jump_tables, calls_through_function_table);
    for (size_t i = 0; i < jump_tables.size(); i++) {
        JumpTable& table = jump_tables[i];
        uint64_t bound = i + 1 < jump_tables.size() ? jump_tables[i + 1].vram : 0xFFFFFFFFu;
        table.rom = table.vram + function.rom - function.vram;
        table.section_index = function.section_index;
        for (uint64_t address = table.vram, rom = table.rom;
             address < bound && rom + 4 <= context.image.size(); address += 4, rom += 4) {
            uint32_t entry = read_be32(context.image, rom);
            if (entry < function.vram || entry >= function_end) {
                break;
            }
            table.entries.push_back(entry);
        }
        if (table.entries.empty()) {
            std::printf("Failed to determine size of jump table at 0x%08X for instruction at 0x%08X\n",
                        table.vram, table.jr_vram);
            return false;
        }
    }
    return true;
}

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
        } else if (const ConditionalBranchOp* trap = find_trap_op(in.id())) {
            read(trap->operand1.operand);
            read(trap->operand2.operand);
        } else {
            switch (in.id()) {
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

std::unordered_map<uint32_t, Loop> find_loops(const Function& func, size_t max_registers) {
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
        if ((word & 0x8000) == 0 && word >> 26 != j_opcode) {
            continue;
        }
        const Instruction& in = at(i);
        const uint32_t target = in.branch_target();
        if ((in.is_branch() || in.id() == InstrId::j) && target >= func.vram && target <= in.vram()) {
            size_t& end = loop_ends[(target - func.vram) / 4];
            end = std::max(end, std::min(i + 1, func.words.size() - 1));
        }
    }
    std::unordered_map<uint32_t, Loop> loops;
    for (const auto& [first, last] : loop_ends) {
        RegisterUse use;
        for (size_t i = first; i <= last; i++) {
            use.add(at(i));
        }
        std::vector<unsigned> registers;
        for (unsigned reg = 1; reg < 32; reg++) {
            if (use.read_first[reg] || (use.written[reg] && !use.calls)) {
                registers.push_back(reg);
            }
        }
        std::stable_sort(registers.begin(), registers.end(), [&](unsigned x, unsigned y) {
            return use.read_first[x] != use.read_first[y] ? use.read_first[x] : use.uses[x] > use.uses[y];
        });
        registers.resize(std::min(registers.size(), max_registers));
        loops.emplace(func.vram + 4 * static_cast<uint32_t>(first), Loop{std::move(registers), use.written});
    }
    return loops;
}

} // namespace N64Zorvek
