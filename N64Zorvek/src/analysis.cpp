#include "n64zorvek/analysis.hpp"

#include "n64zorvek/operations.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <queue>

namespace N64Zorvek {
namespace {

constexpr unsigned reg_zero = 0;
constexpr unsigned reg_sp = 29;
constexpr unsigned reg_ra = 31;

// Small, as the flow copies and compares one per register and stack slot where paths meet.
struct RegState {
    uint32_t hi = 0;
    uint32_t lo = 0;
    uint32_t addu_vram = 0;
    uint32_t loaded_lw_vram = 0;
    uint32_t loaded_addu_vram = 0;
    uint32_t loaded_address = 0;
    // Where a range check guards an index, the bound it proved (exclusive): of this value itself,
    // of the index added to this address, or of the byte offset of this loaded entry in its table.
    uint32_t index_limit = 0;
    uint8_t addend_reg = 0;
    uint8_t loaded_addend_reg = 0;
    bool has_hi : 1 = false;
    bool has_lo : 1 = false;
    bool has_addend : 1 = false;
    bool has_loaded : 1 = false;
    bool has_index_limit : 1 = false;

    // Part of a table address or entry whose table depends on the path (paths that meet with
    // different ones, or a stack slot given different ones); has_addend and has_loaded then say
    // whether it is an indexed address or an entry. Carried through the index addition and the
    // load of the entry, so that a jump through it can be reported.
    bool unknown_table : 1 = false;
    // Of an unknown table: one of the tables it may be holds addresses inside the function, so a
    // jump through it may be a switch. Without, every one is a table of functions and the jump a
    // call by address.
    bool may_be_switch : 1 = false;

    // Holds (part of) a table address or a loaded entry: what a jump through a table needs.
    bool tracked() const { return has_hi || has_loaded; }
    bool same_value(const RegState& other) const {
        return hi == other.hi && lo == other.lo && has_hi == other.has_hi && has_lo == other.has_lo &&
               has_addend == other.has_addend && addend_reg == other.addend_reg &&
               has_loaded == other.has_loaded && loaded_address == other.loaded_address;
    }
    bool operator==(const RegState&) const = default;

    void limit_index(uint32_t limit) {
        index_limit = has_index_limit ? std::min(index_limit, limit) : limit;
        has_index_limit = true;
    }
    RegState without_index_limit() const {
        RegState state = *this;
        state.index_limit = 0;
        state.has_index_limit = false;
        return state;
    }
};
static_assert(sizeof(RegState) == 32);

uint32_t read_be32(const std::vector<uint8_t>& image, uint64_t offset) {
    return uint32_t{image[offset]} << 24 | uint32_t{image[offset + 1]} << 16 |
           uint32_t{image[offset + 2]} << 8 | uint32_t{image[offset + 3]};
}

// The words of a table from its address while they are addresses inside the function, up to
// `bound` (the next table, or the end its range check allows) and the end of the image.
std::vector<uint32_t> read_entries(const TranslationContext& context, const Function& function, uint32_t vram,
                                   uint64_t bound) {
    const uint64_t function_end = uint64_t{function.vram} + 4 * uint64_t{function.words.size()};
    std::vector<uint32_t> entries;
    for (uint64_t address = vram, rom = uint64_t{vram} + function.rom - function.vram;
         address < bound && rom + 4 <= context.image.size(); address += 4, rom += 4) {
        const uint32_t entry = read_be32(context.image, rom);
        if (entry < function.vram || entry >= function_end) {
            break;
        }
        entries.push_back(entry);
    }
    return entries;
}

// A table whose first word is the address of a function other than this one holds functions: a
// jump through one of its words is a call by address (return table[i](...)), not a switch.
bool holds_functions(const TranslationContext& context, const Function& function, uint32_t vram) {
    const uint64_t rom = uint64_t{vram} + function.rom - function.vram;
    if (rom + 4 > context.image.size()) {
        return false;
    }
    const uint32_t first = read_be32(context.image, rom);
    const uint64_t function_end = uint64_t{function.vram} + 4 * uint64_t{function.words.size()};
    return (first < function.vram || first >= function_end) && context.functions_by_vram.contains(first);
}

// The stack slots the function's lw and sw address through sp, checked as the slot tracking
// needs them (word-aligned, not below sp), and whether any jr could go through a table at all:
// one that is not jr ra, or a jr ra in a function that loads $ra from anywhere but the stack, in
// a function that sets a high part.
struct StackUse {
    bool ok = true;
    size_t slots = 0;
    bool may_switch = false;
};

StackUse scan_stack_use(std::span<const Instruction> instructions) {
    StackUse use;
    bool ra_loaded = false, returns = false, sets_high_part = false;
    for (const Instruction& in : instructions) {
        sets_high_part = sets_high_part || in.id() == InstrId::lui;
        const bool load = in.id() == InstrId::lw;
        if ((load || in.id() == InstrId::sw) && in.rs() == reg_sp) {
            const char* access = load ? "lw from" : "sw to";
            const int16_t offset = in.imm_s16();
            if (offset % 4 != 0) {
                std::fprintf(stderr, "Invalid alignment on offset for %s stack: %d\n", access, offset);
                use.ok = false;
                return use;
            }
            if (offset < 0) {
                std::fprintf(stderr, "Negative offset for %s stack: %d\n", access, offset);
                use.ok = false;
                return use;
            }
            use.slots = std::max(use.slots, static_cast<size_t>(offset) / 4 + 1);
        } else if (load && in.rt() == reg_ra) {
            ra_loaded = true;
        }
        if (in.id() == InstrId::jr) {
            use.may_switch = use.may_switch || in.rs() != reg_ra;
            returns = returns || in.rs() == reg_ra;
        }
    }
    // Every table address starts with a lui.
    use.may_switch = (use.may_switch || (ra_loaded && returns)) && sets_high_part;
    return use;
}

// A call gives $ra a new value (the return address). Every other register keeps what it held,
// caller-saved ones too: GCC knows which registers a function it compiled leaves alone and keeps
// values in them across calls to it (a table base in t3, or in v1 beside a result in v0); code
// that reads a register after a call without setting it relies on the callee leaving it.

// What is known at one point of the function: every register, and every stack slot the function
// addresses through sp (all states of a function have the same number of slots).
struct FlowState {
    std::array<RegState, 32> regs{};
    std::vector<RegState> stack;
};

// A jump through a table found on the way, with the end its range check gives it (0xFFFFFFFF
// where none guards it).
struct FoundTable {
    JumpTable table;
    uint64_t end = 0xFFFFFFFFu;
};

// The last sltiu of the block being walked whose result and operand no instruction wrote since.
struct RangeCheck {
    unsigned result_reg = 0;
    unsigned checked_reg = 0;
    uint32_t limit = 0;
    bool valid = false;
};

bool writes_register(const Instruction& in, unsigned reg) {
    return (in.writes_rd() && in.rd() == reg) || (in.writes_rt() && in.rt() == reg) ||
           (in.is_link() && reg == reg_ra);
}

// Tracks register and stack-slot values along the function's control flow: a forward data-flow
// pass over its basic blocks, to a fixed point. A block that a jump through a table reaches is
// known only once that table is: the table's entries become edges as the pass finds them. Stack
// slots keep the rules of a walk in address order as well (a store of a value without table
// information leaves a slot's table value in place, and a load before any store on its path sees
// what the slot is given elsewhere), because the compiler reuses slots across paths that never meet.
class Flow {
public:
    Flow(const TranslationContext& context, const Function& function,
         std::span<const Instruction> instructions, size_t stack_slots)
        : context_(context), function_(function), in_(instructions), leader_(instructions.size(), false),
          entry_(instructions.size(), -1), queued_(instructions.size(), false), seed_(stack_slots) {
        for (size_t i = 0; i < in_.size(); i++) {
            const Instruction& in = in_[i];
            if (in.is_branch() || in.id() == InstrId::j) {
                mark_leader(in.branch_target());
            }
            if (in.has_delay_slot() && i + 2 < in_.size()) {
                leader_[i + 2] = true;
            }
        }
        if (!in_.empty()) {
            leader_[0] = true;
        }
    }

    // The jumps through tables, from the values that reach each jr (entries not yet read); false
    // with a diagnostic when the table of one cannot be told.
    bool run(std::vector<FoundTable>& tables);

private:
    // What the last walk of a round collects.
    struct Summary {
        std::vector<FoundTable>* tables = nullptr;
        std::vector<std::vector<RegState>> stored; // per slot, the different table values stored
        std::vector<uint32_t> unknown_tables;      // jumps through an entry of a table that differs by path
    };

    size_t index_of(uint32_t address) const { return (address - function_.vram) / 4; }
    bool inside(uint32_t address) const {
        return address >= function_.vram && index_of(address) < in_.size() && (address & 3) == 0;
    }
    void mark_leader(uint32_t address) {
        if (inside(address)) {
            leader_[index_of(address)] = true;
        }
    }
    FlowState start_state() const {
        FlowState state;
        state.stack = seed_;
        return state;
    }
    // Walks the block that starts at `first` from `entry` and passes its values on to the blocks
    // that follow; with a summary, collects into it instead.
    void walk(size_t first, const FlowState& entry, Summary* summary);
    void queue(size_t first) {
        if (!queued_[first]) {
            queued_[first] = true;
            pending_.push(first);
        }
    }
    void step(const Instruction& in, FlowState& state, Summary* summary);
    // Whether `branch` tests the range check's result against zero: then whether the checked
    // index is in range where it is taken (true) or where it falls through (false).
    std::optional<bool> range_guard(const Instruction& branch) const;
    void pass_on(size_t target, const FlowState& state);
    void pass_on_table(uint32_t table_vram, uint64_t end, const FlowState& state);
    bool may_be_switch(const RegState& value) const;
    RegState meet(const RegState& a, const RegState& b) const;
    RegState slot_value(const std::vector<RegState>& stored) const;

    const TranslationContext& context_;
    const Function& function_;
    std::span<const Instruction> in_;
    std::vector<bool> leader_;
    std::vector<int> entry_; // per instruction: its state in states_, once a block starting there is reached
    std::vector<FlowState> states_;
    // Blocks to walk again, by first instruction, the lowest first.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> pending_;
    std::vector<bool> queued_;
    std::vector<RegState> seed_; // what each stack slot holds where no store on the path gave it a value
    // Every table seen, by address, with the end of what was read of it: a table found inside what
    // was read of the one before it means that one was read too far.
    std::map<uint32_t, uint64_t> table_reads_;
    bool read_too_far_ = false;
    FlowState state_, slot_skipped_, in_range_; // of the block being walked
    RangeCheck range_check_;
};

// Whether a jump through the table that `value` leads to may be a switch: not where every table
// it may be holds functions.
bool Flow::may_be_switch(const RegState& value) const {
    if (value.unknown_table) {
        return value.may_be_switch;
    }
    if (value.has_loaded) {
        return !holds_functions(context_, function_, value.loaded_address);
    }
    if (value.has_hi && value.has_lo) {
        return !holds_functions(context_, function_, value.hi + value.lo);
    }
    return value.has_hi; // the load's offset completes the address
}

// Where two paths meet, a value stays only when both bring the same one. Values that differ are
// forgotten, unless one of them is (part of) a table address or entry: then which table the code
// uses depends on the path, and a jump through it is reported rather than taken for a call.
RegState Flow::meet(const RegState& a, const RegState& b) const {
    if (a == b) {
        return a;
    }
    if (a.without_index_limit() == b.without_index_limit()) {
        // One value, bounded differently on the two paths: the looser bound holds on both.
        RegState met = a.without_index_limit();
        if (a.has_index_limit && b.has_index_limit) {
            met.limit_index(std::max(a.index_limit, b.index_limit));
        }
        return met;
    }
    RegState met;
    met.unknown_table = a.tracked() || b.tracked() || a.unknown_table || b.unknown_table;
    met.has_addend = met.unknown_table && (a.has_addend || b.has_addend);
    met.has_loaded = met.unknown_table && (a.has_loaded || b.has_loaded);
    met.may_be_switch = met.unknown_table && (may_be_switch(a) || may_be_switch(b));
    return met;
}

// A slot given different table values in different places cannot tell a load which one it holds.
RegState Flow::slot_value(const std::vector<RegState>& stored) const {
    if (stored.size() == 1) {
        return stored[0];
    }
    RegState value;
    for (const RegState& s : stored) {
        value = meet(value, s);
    }
    return value;
}

std::optional<bool> Flow::range_guard(const Instruction& branch) const {
    const unsigned result = range_check_.result_reg;
    if (!range_check_.valid || !((branch.rs() == result && branch.rt() == reg_zero) ||
                                 (branch.rt() == result && branch.rs() == reg_zero))) {
        return std::nullopt;
    }
    switch (branch.id()) {
    case InstrId::beq:
    case InstrId::beql:
        return false;
    case InstrId::bne:
    case InstrId::bnel:
        return true;
    default:
        return std::nullopt;
    }
}

bool Flow::run(std::vector<FoundTable>& tables) {
    // A round runs the flow to its fixed point, then walks every block once more to collect the
    // tables and what the stack slots are given. Another round follows while that changes what
    // the slots start with, or a table was found inside what was read of another.
    constexpr int last_round = 3;
    // A state per block, known before the walk but for blocks that tables' entries start; room for
    // them saves moving the states (a kilobyte each) as they are added.
    states_.reserve(static_cast<size_t>(std::count(leader_.begin(), leader_.end(), true)));
    for (int round = 0; round <= last_round; round++) {
        states_.clear();
        std::fill(entry_.begin(), entry_.end(), -1);
        read_too_far_ = false;
        if (!in_.empty()) {
            pass_on(0, start_state());
        }
        while (!pending_.empty()) {
            const size_t first = pending_.top();
            pending_.pop();
            queued_[first] = false;
            walk(first, states_[static_cast<size_t>(entry_[first])], nullptr);
        }
        const FlowState unreached = start_state();
        Summary summary;
        summary.tables = &tables;
        summary.stored.resize(seed_.size());
        tables.clear();
        for (size_t first = 0; first < in_.size(); first++) {
            // Code no path reaches is still walked, from nothing known, as a walk in address order would.
            if (leader_[first]) {
                walk(first, entry_[first] < 0 ? unreached : states_[static_cast<size_t>(entry_[first])],
                     &summary);
            }
        }
        std::vector<RegState> seed(seed_.size());
        std::transform(summary.stored.begin(), summary.stored.end(), seed.begin(),
                       [&](const std::vector<RegState>& stored) { return slot_value(stored); });
        if ((seed == seed_ && !read_too_far_) || round == last_round) {
            if (!summary.unknown_tables.empty()) {
                std::printf("Failed to find the jump table of the jr at 0x%08X: the table its address comes "
                            "from differs by path\n",
                            summary.unknown_tables[0]);
                return false;
            }
            return true;
        }
        seed_ = std::move(seed);
    }
    return true;
}

void Flow::pass_on(size_t target, const FlowState& state) {
    if (entry_[target] < 0) {
        entry_[target] = static_cast<int>(states_.size());
        states_.push_back(state);
        queue(target);
        return;
    }
    FlowState& known = states_[static_cast<size_t>(entry_[target])];
    // Most paths bring what is known already. Equal bytes are equal values, so one comparison of
    // the whole state settles that; only states whose bytes differ are met value by value, and
    // there too most values are the same.
    // (A function that keeps nothing on the stack has no slots: memcmp takes no null pointer, even
    // for no bytes.)
    auto same_bytes = [](std::span<const RegState> a, std::span<const RegState> b) {
        return a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
    };
    if (same_bytes(known.regs, state.regs) && same_bytes(known.stack, state.stack)) {
        return;
    }
    bool changed = false;
    auto merge = [&](RegState& into, const RegState& from) {
        if (same_bytes({&into, 1}, {&from, 1}) || into == from) {
            return;
        }
        RegState met = meet(into, from);
        if (!(met == into)) {
            into = met;
            changed = true;
        }
    };
    for (size_t r = 0; r < known.regs.size(); r++) {
        merge(known.regs[r], state.regs[r]);
    }
    for (size_t slot = 0; slot < known.stack.size(); slot++) {
        merge(known.stack[slot], state.stack[slot]);
    }
    if (changed) {
        queue(target);
    }
}

void Flow::pass_on_table(uint32_t table_vram, uint64_t end, const FlowState& state) {
    auto [table, found] = table_reads_.try_emplace(table_vram, table_vram);
    if (found && table != table_reads_.begin() && std::prev(table)->second > table_vram) {
        read_too_far_ = true;
    }
    const auto next = std::next(table);
    const uint64_t bound = std::min<uint64_t>(end, next == table_reads_.end() ? 0xFFFFFFFFu : next->first);
    std::vector<uint32_t> entries = read_entries(context_, function_, table_vram, bound);
    table->second = std::max<uint64_t>(table->second, uint64_t{table_vram} + 4 * entries.size());
    std::sort(entries.begin(), entries.end()); // many cases share one label
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    for (uint32_t entry : entries) {
        if (!inside(entry)) {
            continue;
        }
        const size_t target = index_of(entry);
        if (!leader_[target]) {
            // A block starts inside one already walked: that one ends here now, and is walked again.
            leader_[target] = true;
            size_t first = target;
            while (!leader_[--first]) {
            }
            if (entry_[first] >= 0) {
                queue(first);
            }
        }
        pass_on(target, state);
    }
}

void Flow::walk(size_t first, const FlowState& entry, Summary* summary) {
    FlowState& state = state_;
    state = entry; // the walk may add states, so it keeps its own copy
    range_check_ = {};
    for (size_t i = first; i < in_.size(); i++) {
        if (i > first && leader_[i]) {
            if (summary == nullptr) {
                pass_on(i, state);
            }
            return;
        }
        const Instruction& in = in_[i];
        if (!in.has_delay_slot()) {
            step(in, state, summary);
            continue;
        }
        // A jump reads its register before the delay slot runs; a likely branch that is not taken
        // skips the slot.
        const RegState jump_register = state.regs[in.rs()];
        const bool likely = in.is_likely();
        if (likely) {
            slot_skipped_ = state;
        }
        // A branch on a range check's result bounds the checked index where the check held: the
        // compiler's check before the dispatch of a switch, which tells how long its table is.
        const std::optional<bool> in_range_when_taken = summary == nullptr ? range_guard(in) : std::nullopt;
        if (in_range_when_taken) {
            in_range_ = state;
            in_range_.regs[range_check_.checked_reg].limit_index(range_check_.limit);
            if ((*in_range_when_taken || !likely) && i + 1 < in_.size()) {
                step(in_[i + 1], in_range_, nullptr);
            }
        }
        if (i + 1 < in_.size()) {
            step(in_[i + 1], state, summary);
        }
        if (in.id() == InstrId::jr) {
            if (jump_register.unknown_table && jump_register.has_loaded && jump_register.may_be_switch &&
                summary != nullptr) {
                summary->unknown_tables.push_back(in.vram());
            }
            // A register loaded from a table is a switch whatever the register: once it has saved
            // $ra, the compiler may load a table entry into it (lw ra, 0(ra); jr ra). Only a jr ra
            // whose value is still a return address is a return.
            if (jump_register.has_loaded && !jump_register.unknown_table) {
                const uint64_t end = jump_register.has_index_limit
                                         ? uint64_t{jump_register.loaded_address} + jump_register.index_limit
                                         : 0xFFFFFFFFu;
                if (summary != nullptr) {
                    FoundTable found;
                    found.table.vram = jump_register.loaded_address;
                    found.table.addend_reg = jump_register.loaded_addend_reg;
                    found.table.lw_vram = jump_register.loaded_lw_vram;
                    found.table.addu_vram = jump_register.loaded_addu_vram;
                    found.table.jr_vram = in.vram();
                    found.end = end;
                    summary->tables->push_back(std::move(found));
                } else {
                    pass_on_table(jump_register.loaded_address, end, state);
                }
            }
            return; // a return, a switch, or a call by address that does not come back here
        }
        if (summary != nullptr) {
            return;
        }
        const bool falls_through = i + 2 < in_.size();
        if (in.is_link()) {
            // A call (jal, jalr or a linking branch) comes back after its delay slot.
            state.regs[reg_ra] = {};
            if (falls_through) {
                pass_on(i + 2, state);
                if (likely) {
                    pass_on(i + 2, slot_skipped_);
                }
            }
            return;
        }
        const bool in_range_taken = in_range_when_taken.value_or(false);
        const bool in_range_falls_through = !in_range_when_taken.value_or(true);
        if (inside(in.branch_target()) && (in.is_branch() || in.id() == InstrId::j)) {
            pass_on(index_of(in.branch_target()), in_range_taken ? in_range_ : state);
        }
        if (in.is_branch() && in.id() != InstrId::b && falls_through) {
            pass_on(i + 2, in_range_falls_through ? in_range_ : likely ? slot_skipped_ : state);
        }
        return;
    }
}

void Flow::step(const Instruction& in, FlowState& state, Summary* summary) {
    std::array<RegState, 32>& regs = state.regs;
    const unsigned rs = in.rs(), rt = in.rt(), rd = in.rd();
    const int16_t imm = in.imm_s16();
    if (range_check_.valid &&
        (writes_register(in, range_check_.result_reg) || writes_register(in, range_check_.checked_reg))) {
        range_check_.valid = false;
    }
    // A register move (one operand is $zero) copies the other operand's state; anything else resets.
    auto move_or_reset = [&] {
        if (rs == reg_zero) {
            regs[rd] = regs[rt];
        } else if (rt == reg_zero) {
            regs[rd] = regs[rs];
        } else {
            regs[rd] = {};
        }
    };
    switch (in.id()) {
    case InstrId::lui:
        regs[rt] = {};
        regs[rt].hi = uint32_t{in.imm_u16()} << 16;
        regs[rt].has_hi = true;
        return;
    case InstrId::addiu:
        regs[rt] = regs[rs];
        if (regs[rt].unknown_table) {
            return;
        }
        // A low part without a high part leads to no table: nothing is kept of it, so that paths
        // that meet compare fewer values.
        if (regs[rt].has_lo || !regs[rt].has_hi) {
            regs[rt] = {};
        } else {
            regs[rt].lo = static_cast<uint32_t>(static_cast<int32_t>(imm));
            regs[rt].has_lo = true;
        }
        return;
    case InstrId::addu:
        if ((regs[rs].unknown_table || regs[rt].unknown_table) && rs != reg_zero && rt != reg_zero) {
            const bool switch_table = may_be_switch(regs[rs]) || may_be_switch(regs[rt]);
            regs[rd] = {};
            regs[rd].unknown_table = true;
            regs[rd].has_addend = true;
            regs[rd].may_be_switch = switch_table;
        } else if (regs[rs].has_hi == regs[rt].has_hi) {
            move_or_reset();
        } else {
            const unsigned base = regs[rs].has_hi ? rs : rt;
            const unsigned addend = regs[rs].has_hi ? rt : rs;
            RegState address = regs[base];
            address.addend_reg = static_cast<uint8_t>(addend);
            address.addu_vram = in.vram();
            address.has_addend = true;
            address.index_limit = regs[addend].index_limit;
            address.has_index_limit = regs[addend].has_index_limit;
            regs[rd] = address;
        }
        return;
    case InstrId::sltiu:
        regs[rt] = {};
        if (rt != rs && rt != reg_zero) {
            range_check_ = {rt, rs, static_cast<uint32_t>(static_cast<int32_t>(imm)), true};
        }
        return;
    case InstrId::sll:
        // The index scaled to a byte offset keeps its bound.
        if (const RegState index = regs[rt]; index.has_index_limit && rd != reg_zero) {
            regs[rd] = {};
            const uint32_t limit = index.index_limit, shift = in.sa();
            if (limit == 0) {
                regs[rd].limit_index(0);
            } else if (limit - 1 <= UINT32_MAX >> shift) {
                regs[rd].limit_index(((limit - 1) << shift) + 1);
            }
        } else {
            regs[rd] = {};
        }
        return;
    case InstrId::or_:
    case InstrId::daddu:
        move_or_reset();
        return;
    case InstrId::lw:
        if (rs == reg_sp) {
            regs[rt] = state.stack[static_cast<size_t>(imm) / 4];
        } else if (const RegState& base = regs[rs]; base.unknown_table) {
            // An entry of a table that differs by path; anything else loaded through such a
            // pointer is an ordinary value.
            const bool entry = base.has_addend, switch_table = base.may_be_switch;
            regs[rt] = {};
            regs[rt].unknown_table = entry;
            regs[rt].has_loaded = entry;
            regs[rt].may_be_switch = entry && switch_table;
        } else if (base.has_hi && base.has_addend && (imm == 0 || !base.has_lo)) {
            RegState loaded;
            loaded.loaded_lw_vram = in.vram();
            loaded.loaded_address =
                base.hi + (imm == 0 ? base.lo : static_cast<uint32_t>(static_cast<int32_t>(imm)));
            loaded.loaded_addend_reg = base.addend_reg;
            loaded.loaded_addu_vram = base.addu_vram;
            loaded.index_limit = base.index_limit;
            loaded.has_index_limit = base.has_index_limit;
            loaded.has_loaded = true;
            regs[rt] = loaded;
        } else {
            regs[rt] = {};
        }
        return;
    case InstrId::sw:
        if (rs == reg_sp) {
            const size_t slot = static_cast<size_t>(imm) / 4;
            const RegState& value = regs[rt];
            RegState& held = state.stack[slot];
            if (value.tracked()) {
                if (summary != nullptr) {
                    std::vector<RegState>& stored = summary->stored[slot];
                    if (std::none_of(stored.begin(), stored.end(),
                                     [&](const RegState& s) { return s.same_value(value); })) {
                        stored.push_back(value);
                    }
                }
                held = value;
            } else if (value.unknown_table) {
                held = value;
            } else if (!held.tracked() && !held.unknown_table) {
                held = {}; // what else a slot holds matters to no table
            }
        }
        return;
    default:
        if (in.is_link()) {
            regs[reg_ra] = {}; // the return address of the call
        }
        if (in.writes_rd()) {
            regs[rd] = {};
        }
        if (in.writes_rt()) {
            regs[rt] = {};
        }
        return;
    }
}

} // namespace

bool analyze_function(const TranslationContext& context, const Function& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& jump_tables) {
    jump_tables.clear();
    const StackUse stack = scan_stack_use(instructions);
    if (!stack.ok) {
        return false;
    }
    if (!stack.may_switch) {
        return true; // most functions: no jump of theirs can go through a table
    }
    Flow flow(context, function, instructions, stack.slots);
    std::vector<FoundTable> found;
    if (!flow.run(found)) {
        return false;
    }
    std::sort(found.begin(), found.end(),
              [](const FoundTable& a, const FoundTable& b) { return a.table.vram < b.table.vram; });
    // A table of functions read the same way (a tail call through table[i]) is not a jump table:
    // its jump stays a call by address.
    std::erase_if(found,
                  [&](const FoundTable& f) { return holds_functions(context, function, f.table.vram); });
    for (size_t i = 0; i < found.size(); i++) {
        JumpTable& table = found[i].table;
        const uint64_t next = i + 1 < found.size() ? found[i + 1].table.vram : 0xFFFFFFFFu;
        table.rom = table.vram + function.rom - function.vram;
        table.section_index = function.section_index;
        table.entries = read_entries(context, function, table.vram, std::min(next, found[i].end));
        if (table.entries.empty()) {
            std::printf("Failed to determine size of jump table at 0x%08X for instruction at 0x%08X\n",
                        table.vram, table.jr_vram);
            return false;
        }
        jump_tables.push_back(std::move(table));
    }
    return true;
}

namespace {

// What the instructions of one id do to the registers, by the fields of the word that name them
// (each field the shift that brings it to the low bits). Worked out once from the operation tables,
// so that an instruction's use is a look-up and its fields.
struct UseShape {
    std::array<uint8_t, 2> reads{};
    uint8_t num_reads = 0;
    bool reads_rs_but_ra = false; // jr and jalr: jr ra returns without reading ra
    std::array<uint8_t, 2> floats_read{};
    uint8_t num_floats_read = 0;
    int8_t written = -1;
    int8_t float_written = -1;
    bool links = false;
    bool hi_lo = false;
    // What the write of a general register leaves there (see result_form): any value, or a word of
    // words whose operands are the registers of these fields, or constants.
    bool any_value = false;
    std::array<uint8_t, 2> sources{};
    uint8_t num_sources = 0;

    explicit UseShape(InstrId id) {
        links = (instruction_flags[static_cast<size_t>(id)] & LINK) != 0;
        auto field = [](OperandKind kind) {
            constexpr unsigned rd = 11, rs = 21, rt = 16, fd = 6, fs = 11, ft = 16;
            return static_cast<uint8_t>(kind == OperandKind::Rd   ? rd
                                        : kind == OperandKind::Rs ? rs
                                        : kind == OperandKind::Rt ? rt
                                                                  : float_register(kind, fd, fs, ft));
        };
        auto read = [&](OperandKind kind) {
            if (is_gpr_kind(kind)) {
                reads[num_reads++] = field(kind);
            } else if (is_float_operand(kind)) {
                floats_read[num_floats_read++] = field(kind);
            }
        };
        auto write = [&](OperandKind kind, ResultForm form, std::initializer_list<UnaryOperand> operands) {
            if (is_float_operand(kind)) {
                float_written = static_cast<int8_t>(field(kind));
            }
            if (!is_gpr_kind(kind)) {
                return;
            }
            written = static_cast<int8_t>(field(kind));
            any_value = form == ResultForm::Any;
            if (form != ResultForm::WordOfWords) {
                return;
            }
            for (const UnaryOperand& operand : operands) {
                const OperandKind source = operand.operand;
                if (operand.modifier != UnaryOpKind::None) {
                    any_value = true;
                } else if (is_gpr_kind(source)) {
                    sources[num_sources++] = field(source);
                } else if (source != OperandKind::ImmU16 && source != OperandKind::ImmS16 &&
                           source != OperandKind::Zero) {
                    any_value = true;
                }
            }
        };
        if (const BinaryOpEntry* op = find_binary_op(id)) {
            read(op->operand1.operand);
            read(op->operand2.operand);
            write(op->output, result_form(op->kind), {op->operand1, op->operand2});
        } else if (const UnaryOpEntry* unary = find_unary_op(id)) {
            hi_lo = unary->input.operand == OperandKind::Hi || unary->input.operand == OperandKind::Lo ||
                    unary->output == OperandKind::Hi || unary->output == OperandKind::Lo;
            read(unary->input.operand);
            write(unary->output, result_form(unary->kind), {unary->input});
        } else if (const StoreOp* store = find_store_op(id)) {
            read(store->value);
            read(OperandKind::Rs); // the address base
        } else if (const ConditionalBranchOp* branch = find_conditional_branch_op(id)) {
            read(branch->operand1.operand);
            read(branch->operand2.operand);
        } else if (const ConditionalBranchOp* trap = find_trap_op(id)) {
            read(trap->operand1.operand);
            read(trap->operand2.operand);
        } else {
            switch (id) {
            case InstrId::mult:
            case InstrId::multu:
            case InstrId::div:
            case InstrId::divu:
            case InstrId::dmult:
            case InstrId::dmultu:
            case InstrId::ddiv:
            case InstrId::ddivu:
                hi_lo = true;
                read(OperandKind::Rs);
                read(OperandKind::Rt);
                break;
            case InstrId::jr:
            case InstrId::jalr:
                reads_rs_but_ra = true;
                break;
            default:
                break;
            }
        }
    }
};

// The shapes of every id, made on first use.
const std::vector<UseShape>& use_shapes() {
    static const auto shapes = [] {
        std::vector<UseShape> all;
        all.reserve(static_cast<size_t>(InstrId::count));
        for (size_t i = 0; i < static_cast<size_t>(InstrId::count); i++) {
            all.emplace_back(static_cast<InstrId>(i));
        }
        return all;
    }();
    return shapes;
}

// The registers of a stretch of code: how often each general register appears, and which ones the
// code reads before it writes them (the values it needs from before), a bit per register.
struct RegisterUse {
    std::array<unsigned, 32> uses{};
    uint32_t written = 0;
    uint32_t read_first = 0;
    uint32_t floats_read_first = 0;
    uint32_t floats_written = 0;
    bool calls = false;
    bool hi_lo = false;
    uint32_t any_value_written = 0;
    std::array<uint32_t, 32> bitwise_sources{};
    // Looked up once for the stretch, so that adding an instruction makes no call.
    const std::vector<UseShape>& shapes = use_shapes();

    // An instruction reads its operands before it writes its result.
    void add(const Instruction& in) {
        const UseShape& shape = shapes[static_cast<size_t>(in.id())];
        calls = calls || shape.links;
        hi_lo = hi_lo || shape.hi_lo;
        const uint32_t word = in.word();
        auto field = [&](uint8_t shift) { return word >> shift & 31; };
        auto read = [&](unsigned reg) {
            uses[reg]++;
            read_first |= (1u << reg) & ~written;
        };
        for (size_t i = 0; i < shape.num_reads; i++) {
            read(field(shape.reads[i]));
        }
        if (shape.reads_rs_but_ra && in.rs() != 31) {
            read(in.rs());
        }
        if (shape.links) {
            read(reg_sp); // the callee's frame lies below it, and a direct call passes it along
        }
        for (size_t i = 0; i < shape.num_floats_read; i++) {
            floats_read_first |= (1u << field(shape.floats_read[i])) & ~floats_written;
        }
        if (shape.written >= 0) {
            const unsigned reg = field(static_cast<uint8_t>(shape.written));
            uses[reg]++;
            written |= 1u << reg;
            any_value_written |= shape.any_value ? 1u << reg : 0;
            for (size_t i = 0; i < shape.num_sources; i++) {
                bitwise_sources[reg] |= 1u << field(shape.sources[i]);
            }
        }
        if (shape.float_written >= 0) {
            floats_written |= 1u << field(static_cast<uint8_t>(shape.float_written));
        }
    }
};

} // namespace

std::unordered_map<uint32_t, Loop> find_loops(std::span<const Instruction> instructions,
                                              size_t max_registers) {
    // Only a word with a negative offset or a j can jump back.
    constexpr uint32_t j_opcode = 2;
    constexpr size_t no_loop = SIZE_MAX;
    const size_t count = instructions.size();
    const uint32_t vram = count == 0 ? 0 : instructions[0].vram();
    std::vector<size_t> loop_end(count, no_loop); // by first instruction: its last
    size_t num_loops = 0;
    for (size_t i = 0; i < count; i++) {
        const Instruction& in = instructions[i];
        if ((in.word() & 0x8000) == 0 && in.word() >> 26 != j_opcode) {
            continue;
        }
        const uint32_t target = in.branch_target();
        if ((in.is_branch() || in.id() == InstrId::j) && target >= vram && target <= in.vram()) {
            size_t& end = loop_end[(target - vram) / 4];
            const size_t last = std::min(i + 1, count - 1);
            num_loops += end == no_loop ? 1 : 0;
            end = end == no_loop ? last : std::max(end, last);
        }
    }
    std::unordered_map<uint32_t, Loop> loops;
    loops.reserve(num_loops);
    for (size_t first = 0; first < loop_end.size(); first++) {
        const size_t last = loop_end[first];
        if (last == no_loop) {
            continue;
        }
        RegisterUse use;
        for (size_t i = first; i <= last; i++) {
            use.add(instructions[i]);
        }
        // The operations, loads and stores from the head up to the first branch, jump or anything
        // else: nothing can leave the loop or look at the registers before they are done.
        RegisterUse prefix;
        size_t prefix_end = first;
        for (; prefix_end <= last; prefix_end++) {
            const Instruction& in = instructions[prefix_end];
            if (in.is_branch() || in.is_jump() ||
                (!find_binary_op(in.id()) && !find_unary_op(in.id()) && !find_store_op(in.id()))) {
                break;
            }
            prefix.add(in);
        }
        // A call that ends that run is made every round and leaves every register in the context:
        // what the loop reads after the call and its delay slot comes from there, whatever the head
        // keeps cached.
        if (prefix_end < last && instructions[prefix_end].is_jump() && instructions[prefix_end].is_link()) {
            RegisterUse until_call = prefix;
            until_call.add(instructions[prefix_end]);
            until_call.add(instructions[prefix_end + 1]);
            use.read_first = until_call.read_first;
            use.floats_read_first = until_call.floats_read_first;
        }
        // Gathered in place first, so that the list is allocated once, at its size.
        std::array<unsigned, 31> candidates;
        size_t num_candidates = 0;
        for (uint32_t cached = (use.read_first | (use.calls ? 0 : use.written)) & ~1u; cached != 0;
             cached &= cached - 1) {
            candidates[num_candidates++] = static_cast<unsigned>(std::countr_zero(cached));
        }
        std::vector<unsigned> registers(candidates.begin(), candidates.begin() + num_candidates);
        // Ties keep the register order (a sort without the temporary buffer of a stable one).
        std::sort(registers.begin(), registers.end(), [&](unsigned x, unsigned y) {
            const bool x_read = (use.read_first >> x & 1) != 0, y_read = (use.read_first >> y & 1) != 0;
            if (x_read != y_read) {
                return x_read;
            }
            return use.uses[x] != use.uses[y] ? use.uses[x] > use.uses[y] : x < y;
        });
        registers.resize(std::min(registers.size(), max_registers));
        Loop loop{std::move(registers), use.written};
        loop.floats = use.floats_read_first | (use.calls ? 0 : use.floats_written);
        loop.floats_written = use.floats_written;
        loop.calls = use.calls;
        loop.hi_lo = use.hi_lo;
        loop.overwritten = prefix.written & ~prefix.read_first & ~1u;
        loop.sign_extends = use.written & ~use.any_value_written;
        loop.bitwise_sources = use.bitwise_sources;
        loops.emplace(vram + 4 * static_cast<uint32_t>(first), std::move(loop));
    }
    return loops;
}

uint32_t entry_reads(const Function& function) {
    if (function.stub) {
        return 0; // translated as an empty body
    }
    RegisterUse use;
    bool delay_slot = false;
    for (size_t i = 0; i < function.words.size(); i++) {
        const Instruction in(__builtin_bswap32(function.words[i]),
                             function.vram + 4 * static_cast<uint32_t>(i), PseudoInstructions::translator());
        use.add(in);
        if (delay_slot) {
            break;
        }
        delay_slot = in.is_branch() || in.is_jump();
    }
    return use.read_first & ~1u;
}

bool names_register(const Function& function, unsigned reg) {
    if (function.stub) {
        return false;
    }
    return std::any_of(function.words.begin(), function.words.end(), [reg](uint32_t big_endian) {
        const uint32_t word = __builtin_bswap32(big_endian);
        return (word >> 21 & 31) == reg || (word >> 16 & 31) == reg || (word >> 11 & 31) == reg;
    });
}

} // namespace N64Zorvek
