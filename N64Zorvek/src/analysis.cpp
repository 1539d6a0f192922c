#include "n64zorvek/analysis.hpp"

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
};

class Tracker {
public:
    bool step(const Instruction& in, std::vector<JumpTable>& tables);

private:
    // The stack slot of a lw or sw offset, created on first use; null, with the diagnostic of
    // `access`, when the offset is unaligned or negative.
    RegState* checked_stack_slot(int16_t offset, const char* access);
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
};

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
        if (regs_[rs].has_hi == regs_[rt].has_hi) {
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
        if (const RegState& base = regs_[rs]; base.has_hi && base.has_addend && (imm == 0 || !base.has_lo)) {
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
                *slot = regs_[rt];
            }
            return slot != nullptr;
        }
        return true;
    case InstrId::jr:
        if (rs != reg_ra && regs_[rs].has_loaded) {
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
    jump_tables.clear();
    Tracker tracker;
    for (const Instruction& in : instructions) {
        if (!tracker.step(in, jump_tables)) {
            return false;
        }
    }
    std::sort(jump_tables.begin(), jump_tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });
    const uint64_t function_end = uint64_t{function.vram} + 4 * uint64_t{function.words.size()};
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

} // namespace N64Zorvek
