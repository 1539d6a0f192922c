/*
 * Tracks, while host code is being emitted, which guest registers sit in host registers, and emits
 * the moves that keep those registers and their memory slots in step. Reads and writes bind a
 * guest register to a host one; the flags in `cache` then say how much of the value the host
 * register holds and whether the slot is behind it. Widening restores all 64 bits, and write-back
 * does so before it stores, so a slot never receives half a value. At a label, enter() turns the
 * current state into the label's; around calls, pass_registers() and take_passed() hand values
 * over in fixed registers. Flags and emitted instructions must change together, since later code
 * is chosen from the flags alone.
 */
#include "live_state.hpp"

namespace N64Zorvek {

// Guest registers from 32 up have no place in the context here: their slots are 8 bytes each on
// the stack, counted from hi_register. Asking for one sets uses_slots, so even forming the address
// has an effect.
x86::Mem LiveGenerator::State::gpr_slot(unsigned reg) {
    if (reg < 32) {
        return x86::qword_ptr(reg_ctx, gpr_offset(reg));
    }
    uses_slots = true;
    return x86::qword_ptr(x86::rsp, static_cast<int32_t>(8 * (reg - hi_register)));
}

// Uses only moves, which leave the host's flags alone, so it can come between a comparison and the
// branch on it.
void LiveGenerator::State::widen_cached(int host) {
    if (cache.constant[host] >= 0) {
        // An evicted register may still carry a constant mark with no guest register behind it;
        // then only the mark goes. Writing the 32-bit register clears the upper half, which is
        // right for 0 and 1.
        if (cache.guest_of[host] >= 0) {
            keeping_flags(no_register, [&] { a.mov(cache_registers[host].r32(), cache.constant[host]); });
        }
        cache.constant[host] = -1;
    } else if (cache.narrowed[host]) {
        // The register has lost the upper half of the value, so the whole of it is read again from
        // the slot.
        keeping_flags(no_register, [&] {
            a.mov(cache_registers[host], gpr_slot(static_cast<unsigned>(cache.guest_of[host])));
        });
        cache.narrowed[host] = false;
    } else if (cache.low_word[host]) {
        keeping_flags(no_register, [&] { a.movsxd(cache_registers[host], cache_registers[host].r32()); });
        cache.low_word[host] = false;
    }
}

void LiveGenerator::State::widen_all() {
    for (int host = 0; host < cache_size; host++) {
        widen(host);
    }
}

void LiveGenerator::State::make_constants() {
    for (int host = 0; host < cache_size; host++) {
        if (cache.constant[host] >= 0) {
            widen_cached(host);
        }
    }
}

// A register kept narrowed is never written back: its slot holds the value.
void LiveGenerator::State::write_back_cached(int host) {
    // A value newer than its slot belongs to a guest register.
    KAVRIN_ASSERT(!cache.dirty[host] || cache.guest_of[host] >= 0);
    if (host == compare_result_host) {
        compare_result_host = -1; // the register's value is read
    }
    // A constant is stored as an immediate without being made in the register, and stays a
    // constant afterwards. Both 0 and 1 are sign-extended words, so the slot's bit is set.
    if (cache.constant[host] >= 0) {
        if (cache.dirty[host]) {
            a.mov(gpr_slot(static_cast<unsigned>(cache.guest_of[host])), cache.constant[host]);
            cache.dirty[host] = false;
            cache.sext_slots |= uint64_t{1} << cache.guest_of[host];
        }
        return;
    }
    // The store below is 64 bits wide, so a register kept as its low word must be extended first.
    widen(host);
    if (cache.dirty[host]) {
        a.mov(gpr_slot(static_cast<unsigned>(cache.guest_of[host])), cache_registers[host]);
        cache.dirty[host] = false;
        // The shift is 64 bits wide because guest indices go past 31. The bit is cleared as well
        // as set: a whole value stored over a sign-extended one must not leave the old claim
        // standing.
        const uint64_t bit = uint64_t{1} << cache.guest_of[host];
        cache.sext_slots = cache.sext[host] ? cache.sext_slots | bit : cache.sext_slots & ~bit;
    }
}

void LiveGenerator::State::flush() {
    for (int host = 0; host < cache_size; host++) {
        write_back(host);
    }
    flush_floats();
}

// Leaves every value in its slot and nothing cached. The bindings go too, so later reads load from
// the slots, where a helper may have changed them.
void LiveGenerator::State::spill() {
    flush();
    cache.clear();
}

// Loads from the slots what the target expects and this state does not hold in the same host
// register, even if another host register has it. The slots must therefore be current. The cache
// itself is not updated.
void LiveGenerator::State::load_cache(const RegisterCache& target) {
    for (int host = 0; host < cache_size; host++) {
        const int8_t reg = target.guest_of[host];
        if (reg >= 0 && cache.host_of[static_cast<size_t>(reg)] != host) {
            a.mov(cache_registers[host], gpr_slot(static_cast<unsigned>(reg)));
        }
    }
    load_floats(target.floats);
}

// Tells, without emitting anything, whether this state already backs all that the target claims
// about sign extensions and constants.
bool LiveGenerator::State::meets_sign_extensions(const RegisterCache& target) const {
    for (int host = 0; host < cache_size; host++) {
        const int8_t reg = target.guest_of[host];
        if (reg >= 0 && target.sext[host] && !sign_extended(static_cast<unsigned>(reg))) {
            return false;
        }
        if (reg >= 0 && target.constant[host] >= 0 &&
            !holds_constant(static_cast<unsigned>(reg), target.constant[host])) {
            return false;
        }
    }
    // The slots as writing back the cache leaves them.
    uint64_t sext_slots = cache.sext_slots;
    // A clean register equals its slot, so a known sign extension in it vouches for the slot too.
    // A clean one without the flag says nothing new and leaves the bit as it was.
    for (int host = 0; host < cache_size; host++) {
        const int8_t reg = cache.guest_of[host];
        if (reg >= 0 && (cache.dirty[host] || cache.sext[host])) {
            const uint64_t bit = uint64_t{1} << reg;
            sext_slots = cache.sext[host] ? sext_slots | bit : sext_slots & ~bit;
        }
    }
    // Fails if the target counts on a slot this state cannot vouch for: target 0b0110 against
    // 0b0010 leaves 0b0100.
    return (target.sext_slots & ~sext_slots) == 0;
}

void LiveGenerator::State::widen_for(const RegisterCache& target, uint32_t ignored) {
    for (int host = 0; host < cache_size; host++) {
        const int8_t reg = cache.guest_of[host];
        const int to = reg >= 0 ? target.host_of[static_cast<size_t>(reg)] : -1;
        if (to >= 0 && is_ignored(ignored, reg)) {
            continue;
        }
        // A constant the state does not hold is written back as it is.
        const bool constant = cache.constant[host] >= 0;
        // A value that is no constant needs all 64 bits if it has no place in the target, as it
        // will be written back, or if its place there is not kept as a low word.
        if (constant ? to >= 0 && target.constant[to] != cache.constant[host]
                     : to < 0 || !target.low_word[to]) {
            widen(host);
        }
    }
}

// Finds which registers stay sign-extended all the way round a loop, and drops the flag from the
// others before the loop head's state is fixed.
void LiveGenerator::State::keep_loop_sign_extensions(const Loop& loop) {
    uint32_t kept = 1; // register 0
    for (unsigned reg = 1; reg < 32 && !loop.calls; reg++) {
        if (sign_extended(reg) && ((loop.written >> reg & 1) == 0 || (loop.sign_extends >> reg & 1) != 0)) {
            kept |= 1u << reg;
        }
    }
    // Starts from the hopeful set and strikes out registers until nothing changes. With kept 0x21
    // (registers 0 and 5) and register 5 made from 5 and 6, 0x60 & ~0x21 leaves 0x40, so 5 is
    // struck too, which may strike others on the next pass. Bits are only ever cleared, so this
    // ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (unsigned reg = 1; reg < 32; reg++) {
            if ((kept >> reg & 1) != 0 && (loop.written >> reg & 1) != 0 &&
                (loop.bitwise_sources[reg] & ~kept) != 0) {
                kept &= ~(1u << reg);
                changed = true;
            }
        }
    }
    for (int host = 0; host < cache_size; host++) {
        const int8_t reg = cache.guest_of[host];
        if (reg >= 0 && (reg >= 32 || (kept >> reg & 1) == 0)) {
            // Widening comes before the flag is cleared, because a low word alone is meaningful
            // only while the value is known to be sign-extended.
            widen(host);
            cache.sext[host] = false;
        }
    }
}

// Brings this path to the label's state. With may_shrink the label's state may still be weakened
// to what this path can offer; without it, the path must supply everything the state asks for.
void LiveGenerator::State::enter(RegisterCache& target, bool may_shrink, uint32_t ignored) {
    enter_floats(target.floats, may_shrink);
    // Must precede widen_for, which compares constants with the target's. If the label has 1 and
    // this path brings 0, the label's constant becomes -1, and widen_for then makes the 0 in the
    // register.
    for (int host = 0; may_shrink && host < cache_size; host++) {
        const int8_t reg = target.guest_of[host];
        if (reg >= 0 && target.constant[host] >= 0 &&
            !holds_constant(static_cast<unsigned>(reg), target.constant[host])) {
            target.constant[host] = -1;
        }
    }
    widen_for(target, ignored);
    if (may_shrink) {
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = target.guest_of[host];
            const bool kept = reg >= 0 && sign_extended(static_cast<unsigned>(reg));
            target.sext[host] = target.sext[host] && kept;
            target.low_word[host] = target.low_word[host] && kept;
        }
    }
    std::array<int, cache_size> move_to; // where each cache register's value goes, or -1
    move_to.fill(-1);
    for (int host = 0; host < cache_size; host++) {
        const int8_t reg = cache.guest_of[host];
        const int to = reg >= 0 ? target.host_of[static_cast<size_t>(reg)] : -1;
        // A value may stay newer than its slot only where the label allows it. The store comes
        // before the moves below, while the value is still in its old register.
        if (to < 0 || !target.dirty[to]) {
            write_back(host);
        }
        if (to >= 0 && to != host && !is_ignored(ignored, reg)) {
            move_to[host] = to;
        }
    }
    for (int host = 0; host < cache_size; host++) {
        const int8_t reg = target.guest_of[host];
        // A value this path does not have cached is dropped from the label's state rather than
        // loaded. An entry the label marks dirty stays, and is loaded below.
        if (may_shrink && reg >= 0 && !target.dirty[host] && cache.host_of[static_cast<size_t>(reg)] < 0) {
            target.host_of[static_cast<size_t>(reg)] = -1;
            target.guest_of[host] = -1;
            target.constant[host] = -1;
        }
    }
    // The values of a cycle go through their slots.
    move_chains(move_to, [&](int from, int to) { a.mov(cache_registers[to], cache_registers[from]); });
    std::array<bool, cache_size> reload{};
    // All registers of a cycle are stored before any is reloaded, so none is overwritten while it
    // holds the only copy.
    for (int host = 0; host < cache_size; host++) {
        if (move_to[host] >= 0) {
            write_back(host);
            reload[static_cast<size_t>(move_to[host])] = true;
        }
    }
    for (int host = 0; host < cache_size; host++) {
        const int8_t reg = target.guest_of[host];
        const bool missing =
            reg >= 0 && cache.host_of[static_cast<size_t>(reg)] < 0 && !is_ignored(ignored, reg);
        if (missing || reload[static_cast<size_t>(host)]) {
            a.mov(cache_registers[host], gpr_slot(static_cast<unsigned>(reg)));
        }
    }
    // Done after the write-backs, which may have set or cleared bits in this path's set.
    if (may_shrink) {
        target.sext_slots &= cache.sext_slots;
    }
    cache = target;
}

void LiveGenerator::State::jumped() {
    cache.clear();
    after_jump = true;
}

// Flags such as `constant` may be left behind on the freed register; bind_free resets them when it
// is next bound.
void LiveGenerator::State::evict(int host) {
    if (cache.guest_of[host] >= 0) {
        // The two directions of the map agree.
        KAVRIN_ASSERT(cache.host_of[static_cast<size_t>(cache.guest_of[host])] == host);
        write_back(host);
        cache.host_of[static_cast<size_t>(cache.guest_of[host])] = -1;
        cache.guest_of[host] = -1;
    }
}

void LiveGenerator::State::claim_rdx() {
    // What rdx holds moves to a free caller-saved register where there is one, so that what the
    // cache knows of it (a sign extension a label's state may count on) stays.
    const int8_t reg = cache.guest_of[rdx_cache_register];
    for (int host = 0; reg >= 0 && host < first_callee_saved_cache_register; host++) {
        if (host != rdx_cache_register && cache.guest_of[host] < 0) {
            a.mov(cache_registers[host], cache_registers[rdx_cache_register]);
            cache.host_of[static_cast<size_t>(reg)] = static_cast<int8_t>(host);
            cache.guest_of[host] = reg;
            cache.guest_of[rdx_cache_register] = -1;
            for (auto* flags : {&cache.dirty, &cache.low_word, &cache.sext, &cache.narrowed}) {
                (*flags)[host] = (*flags)[rdx_cache_register];
                (*flags)[rdx_cache_register] = false;
            }
            cache.constant[host] = cache.constant[rdx_cache_register];
            cache.constant[rdx_cache_register] = -1;
            cache.last_use[host] = cache.last_use[rdx_cache_register];
            used_registers |= 1u << host;
            break;
        }
    }
    // Does nothing if the loop above moved the value away; otherwise the value goes to its slot.
    // From here register_for passes rdx over.
    evict(rdx_cache_register);
    claimed_rdx = true;
}

// Binds a guest register that is not cached yet; if it were, its old host register would still
// claim it. No value is loaded: load_free does that, and gpr_for_write expects the caller to write
// one.
int LiveGenerator::State::bind_free(unsigned reg) {
    const int host = register_for(reg);
    evict(host);
    cache.host_of[reg] = static_cast<int8_t>(host);
    cache.guest_of[host] = static_cast<int8_t>(reg);
    cache.dirty[host] = false;
    cache.low_word[host] = false;
    cache.sext[host] = false;
    cache.narrowed[host] = false;
    cache.constant[host] = -1;
    used_registers |= 1u << host;
    return bind(reg);
}

int LiveGenerator::State::register_for(unsigned reg) const {
    auto usable = [&](int host) { return !(claimed_rdx && host == rdx_cache_register); };
    const int preferred = preferred_host[reg];
    if (preferred >= 0 && cache.guest_of[preferred] < 0 && usable(preferred)) {
        return preferred;
    }
    // A free caller-saved register but rdx, else a passed register the body has not used (equal
    // to its slot, so given up at no cost), else rdx, else a free callee-saved one, which the frame
    // must save.
    int free_saved = -1;
    int unused_passed = -1;
    int oldest = -1;
    for (int candidate = 0; candidate < cache_size; candidate++) {
        if (!usable(candidate)) {
            continue;
        }
        if (cache.guest_of[candidate] < 0) {
            if (candidate < rdx_cache_register) {
                return candidate;
            }
            free_saved = free_saved < 0 ? candidate : free_saved;
            continue;
        }
        // take_passed leaves last_use at 0, which is how a passed register nobody has touched is
        // recognised.
        if (unused_passed < 0 && cache.last_use[candidate] == 0 && !cache.dirty[candidate]) {
            unused_passed = candidate;
        }
        if (oldest < 0 || cache.last_use[candidate] < cache.last_use[oldest]) {
            oldest = candidate;
        }
    }
    // With nothing free or unused, the least recently used goes: of last uses 7, 3 and 9, the one
    // with 3. Its value is written back by evict in bind_free.
    return unused_passed >= 0 ? unused_passed : free_saved >= 0 ? free_saved : oldest;
}

// Computed once per function, a negative entry meaning not yet. Bit i stands for
// passed_registers[i], not for guest register i. Register 29 is included wherever the function
// names it, even if it is not among the entry reads.
uint32_t LiveGenerator::State::passed_set(const TranslationContext& context, size_t index) {
    if (index >= context.functions.size() || index >= passed_sets.size()) {
        return 0;
    }
    if (passed_sets[index] < 0) {
        const uint32_t reads = entry_reads(context.functions[index]) |
                               (names_register(context.functions[index], 29) ? 1u << 29 : 0);
        uint32_t set = 0;
        for (size_t i = 0; i < std::size(passed_registers); i++) {
            set |= (reads >> passed_registers[i].guest & 1) << i;
        }
        passed_sets[index] = static_cast<int32_t>(set);
    }
    return static_cast<uint32_t>(passed_sets[index]);
}

uint32_t LiveGenerator::State::returned_set(size_t index) const {
    if (index >= passed_sets.size()) {
        return 0; // a function index out of range, already refused
    }
    const uint32_t passed = static_cast<uint32_t>(std::max(passed_sets[index], 0));
    uint32_t set = 0;
    for (size_t i = 0; i < std::size(returned_registers); i++) {
        // A register absent from passed_registers is always returned; one in both tables is
        // returned only if it was passed in. A set not computed yet counts as empty.
        bool returned = true;
        for (size_t j = 0; j < std::size(passed_registers); j++) {
            if (passed_registers[j].guest == returned_registers[i].guest) {
                returned = (passed >> j & 1) != 0;
            }
        }
        set |= static_cast<uint32_t>(returned) << i;
    }
    return set;
}

// The cache must be written back first: the loads read the slots, and the moves copy all 64 bits,
// so a register still kept as its low word would pass a wrong upper half.
void LiveGenerator::State::pass_registers(std::span<const PassedRegister> registers, uint32_t set) {
    std::array<int, cache_size> move_to; // where each cache register's value goes, or -1
    move_to.fill(-1);
    std::array<bool, cache_size> placed{}; // holds the value passed in it
    for (size_t i = 0; i < registers.size(); i++) {
        const int host = cache.host_of[registers[i].guest];
        // A narrowed register lacks the upper half and a constant's register holds nothing that
        // counts, so both are loaded from their slots.
        if ((set >> i & 1) == 0 || host < 0 || cache.narrowed[static_cast<size_t>(host)] ||
            cache.constant[static_cast<size_t>(host)] >= 0) {
            continue;
        }
        if (host == registers[i].host) {
            placed[static_cast<size_t>(host)] = true;
        } else {
            move_to[static_cast<size_t>(host)] = registers[i].host;
        }
    }
    // The values of a cycle are loaded from their slots instead, as are those not cached.
    move_chains(move_to, [&](int from, int to) {
        a.mov(cache_registers[to], cache_registers[from]);
        placed[static_cast<size_t>(to)] = true;
    });
    // Loads follow the moves, since a load could overwrite a register that a move has still to
    // read.
    for (size_t i = 0; i < registers.size(); i++) {
        if ((set >> i & 1) != 0 && !placed[static_cast<size_t>(registers[i].host)]) {
            a.mov(cache_registers[registers[i].host], gpr_slot(registers[i].guest));
        }
    }
}

// Emits nothing; it only records what the registers already hold. It sets no flags, so it relies
// on a cleared cache, where the entries count as clean and unused.
void LiveGenerator::State::take_passed(std::span<const PassedRegister> registers, uint32_t set) {
    for (size_t i = 0; i < registers.size(); i++) {
        if ((set >> i & 1) != 0) {
            cache.host_of[registers[i].guest] = static_cast<int8_t>(registers[i].host);
            cache.guest_of[registers[i].host] = static_cast<int8_t>(registers[i].guest);
            used_registers |= 1u << registers[i].host;
        }
    }
}

x86::Gp LiveGenerator::State::gpr(unsigned reg) {
    const int host = bind_and_load(reg);
    widen(host);
    return cache_registers[host];
}

int LiveGenerator::State::load_free(unsigned reg) {
    const int host = bind(reg);
    a.mov(cache_registers[host], gpr_slot(reg));
    // The slot's bit restores what was known of the value before it was given up.
    cache.sext[host] = (cache.sext_slots >> reg & 1) != 0;
    return host;
}

// The register's old content is not loaded, so the caller must overwrite it. The flags describe
// the new value at once; operands that may be the same guest register have to be fetched before
// this call, as load() does with its address.
x86::Gp LiveGenerator::State::gpr_for_write(unsigned reg, Written value) {
    const int host = bind(reg);
    cache.dirty[host] = true;
    cache.low_word[host] = value == Written::LowWord;
    cache.sext[host] = value != Written::Whole;
    cache.narrowed[host] = false;
    cache.constant[host] = -1;
    return cache_registers[host];
}

// For a cached register only its own flag counts, since the slot may hold an older value.
bool LiveGenerator::State::sign_extended(unsigned reg) const {
    const int host = cache.host_of[reg];
    return reg == 0 ||
           (host >= 0 ? cache.sext[static_cast<size_t>(host)] : (cache.sext_slots >> reg & 1) != 0);
}

bool LiveGenerator::State::holds_constant(unsigned reg, int8_t value) const {
    const int host = cache.host_of[reg];
    return host >= 0 && cache.constant[static_cast<size_t>(host)] == value;
}

// Gives a register usable as a memory base, or nothing where narrowing would destroy the only copy
// of a whole value. A slot of 0x0000000180001000 gives 0xFFFFFFFF80001000 in the register, while
// the slot keeps the full value.
std::optional<x86::Gp> LiveGenerator::State::address_base(unsigned reg) {
    if (sign_extended(reg)) {
        return gpr_low_word(reg);
    }
    const int cached = cache.host_of[reg];
    if (cached >= 0 && cache.dirty[static_cast<size_t>(cached)]) {
        return std::nullopt; // a whole value newer than its slot
    }
    const int host = bind(reg);
    if (cached < 0) {
        a.movsxd(cache_registers[host], x86::dword_ptr(reg_ctx, gpr_offset(reg)));
    } else if (!cache.narrowed[host]) {
        a.movsxd(cache_registers[host], cache_registers[host].r32());
    }
    cache.narrowed[host] = true;
    return cache_registers[host];
}

void LiveGenerator::State::drop_narrowed() {
    // Mostly none is (every jump and label asks): one comparison of the flags tells.
    static constexpr std::array<bool, cache_size> none{};
    if (cache.narrowed == none) {
        return;
    }
    for (int host = 0; host < cache_size; host++) {
        if (cache.narrowed[host]) {
            // No store is needed, as the slot already holds the whole value.
            cache.host_of[static_cast<size_t>(cache.guest_of[host])] = -1;
            cache.guest_of[host] = -1;
            cache.narrowed[host] = false;
        }
    }
}

// The caller vouches for the value, as nothing is checked or emitted. A register that is not
// cached is left as it was.
void LiveGenerator::State::mark_sign_extended(unsigned reg) {
    if (cache.host_of[reg] >= 0) {
        cache.sext[static_cast<size_t>(cache.host_of[reg])] = true;
    }
}

// Copies without binding, so a register that is not cached stays so. Register 0 is made with xor,
// which changes the host's flags.
void LiveGenerator::State::gpr_into(const x86::Gp& dst, unsigned reg) {
    if (reg == 0) {
        a.xor_(dst.r32(), dst.r32());
    } else if (cache.host_of[reg] >= 0 && !cache.narrowed[static_cast<size_t>(cache.host_of[reg])]) {
        widen(cache.host_of[reg]);
        a.mov(dst, cache_registers[cache.host_of[reg]].cloneAs(dst));
    } else {
        // Also the way for a narrowed register, whose slot has the whole value. A 32-bit
        // destination reads only the slot's low word, which comes first in memory.
        a.mov(dst, x86::Mem(gpr_slot(reg)).cloneResized(dst.size()));
    }
}

} // namespace N64Zorvek
