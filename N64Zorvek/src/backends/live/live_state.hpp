// The live generator's private state, shared by its emitters.
#pragma once

#include "assembler.hpp"
#include "frame.hpp"
#include "host_registers.hpp"
#include "kavrin/error_handling.hpp"
#include "kavrin/invariant.hpp"
#include "n64zorvek/decoder.hpp"
#include "n64zorvek/live/live_generator.hpp"
#include "n64zorvek/translated_code.hpp"
#include "n64zorvek/translator.hpp"
#include "register_cache.hpp"

#include <algorithm>
#include <array>
#include <asmjit/x86.h>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Zorvek::live {

using namespace asmjit;
using x86::CondCode;

inline bool is_single(OperandKind kind) {
    return kind == OperandKind::FdS || kind == OperandKind::FsS || kind == OperandKind::FtS;
}

inline bool is_word(OperandKind kind) {
    return kind == OperandKind::FdW || kind == OperandKind::FsW || kind == OperandKind::FtW;
}

inline bool is_high_word(OperandKind kind) {
    return kind == OperandKind::FdWh || kind == OperandKind::FsWh || kind == OperandKind::FtWh;
}

// Reports a call through a site the linker never bound, then ends the process.
[[noreturn]] inline void unbound_call(uint64_t is_import, uint64_t key) {
    if (is_import != 0) {
        std::printf("Mod code called import %llu, which was never bound\n",
                    static_cast<unsigned long long>(key));
    } else {
        std::printf("Mod code called offset 0x%08X of game section %u, which was never bound\n",
                    static_cast<uint32_t>(key >> 32), static_cast<unsigned>(key & 0xFFFF));
    }
    std::fflush(stdout);
    kavrin::error_handling::end_process(1);
}

class RecordingErrorHandler : public ErrorHandler {
public:
    void handleError(Error, const char* message, BaseEmitter*) override {
        std::fprintf(stderr, "Live generator: %s\n", message);
        failed = true;
    }
    bool failed = false;
};

template <typename Function>
uint64_t address_of(Function* function) {
    return reinterpret_cast<uint64_t>(function);
}

// The low 32 bits of a register operand; immediates stay as they are.
inline Operand low32(const Operand& operand) {
    return operand.isReg() ? Operand(operand.as<x86::Gp>().r32()) : operand;
}

// Whether guest register `reg` is one of the general registers of `ignored` (a bit each).
inline bool is_ignored(uint32_t ignored, int reg) {
    return reg >= 0 && reg < 32 && (ignored >> reg & 1) != 0;
}

inline bool is_zero_immediate(const Operand& operand) {
    return operand.isImm() && operand.as<Imm>().value() == 0;
}

} // namespace N64Zorvek::live

namespace N64Zorvek {

using namespace asmjit;
using x86::CondCode;
using namespace live;

struct LiveGenerator::State {
    struct Switch {
        Label table;
        std::vector<LabelId> entry_labels;
        std::vector<Label> entries; // filled when the function ends
    };
    struct OutOfRangeStub {
        Label label;
        uint32_t jr_vram;
        uint32_t table_vram;
        size_t name_index; // into names
    };
    struct CallSite {
        Label slot;
        Label unbound_stub;
        uint64_t key; // import number, or (offset << 32) | section
        bool is_import;
    };

    State(size_t num_funcs, const LiveGeneratorInputs& in) : inputs(in) {
        code.init(Environment::host());
        code.setErrorHandler(&errors);
        code.attach(&a);
        entries.resize(num_funcs);
        bodies.resize(num_funcs);
        passed_sets.resize(num_funcs, -1);
        started.resize(num_funcs, false);
        unaligned_bodies.resize(num_funcs, false);
        for (size_t i = 0; i < num_funcs; i++) {
            entries[i] = a.newLabel();
            bodies[i] = a.newLabel();
        }
    }

    LiveGeneratorInputs inputs;
    RecordingErrorHandler errors;
    CodeHolder code;
    live::Assembler a;
    std::vector<Label> entries; // the thunks: the functions' addresses
    std::vector<Label> bodies;
    std::vector<bool> started;
    // The function being translated: where its prologue and epilogues are reserved, the cache
    // registers it used and whether it used its frame slots.
    FunctionRanges ranges;
    size_t prologue_at = 0;
    std::vector<size_t> epilogues_at;
    uint32_t used_registers = 0;
    bool uses_slots = false;
    // Whether a call the function being translated makes needs rsp 16-byte aligned: any but one
    // to itself or to a finished body that keeps no alignment. A body whose calls need none keeps
    // no padding for them, so the bodies it calls may be entered with rsp misaligned.
    bool calls_need_alignment = false;
    std::vector<bool> unaligned_bodies; // by function: finished, with calls that need no alignment
    std::vector<FunctionRanges> finished_functions;
    bool function_open = false;   // started well and not ended
    size_t call_sites_placed = 0; // the unbound stubs of earlier functions' sites are placed
    std::string function_name;
    size_t function_index = 0;
    // What the function being translated knows of each label name.
    struct LabelState {
        LabelId id;
        Label label;
        bool placed = false;
        bool jumped_to = false;     // a goto names it
        bool loop_head = false;     // placed as a loop's head, with the flags the jumps back keep
        uint32_t overwritten = 0;   // a loop head's: what every round writes first (Loop::overwritten)
        bool switch_target = false; // a jump table of the function names it
        bool has_incoming = false;  // a goto came before the label was placed
        RegisterCache incoming;     // what every such goto leaves in the cache registers
        // Gotos from before the label was placed that left registers as their low words, which
        // the label's state may want whole in the end: each jumps to an entry of its own, bound at
        // the label, or at a stub that widens what the state wants whole (see emit_label).
        struct LowWordJump {
            Label entry;
            uint32_t low_words; // a bit per cache register
            uint32_t constants; // the registers it left as constants (RegisterCache::constant)
            uint32_t ones;      // those of them that are 1
        };
        std::vector<LowWordJump> low_word_jumps;
        bool has_cache = false; // placed with registers cached
        RegisterCache cache_at_label;
        size_t slot = 0; // in label_slots

        // Starts the state of another name in a state of an earlier function. The caches keep what
        // they held: each counts only under its flag.
        void reuse(LabelId name, Label fresh, size_t at) {
            id = name;
            label = fresh;
            placed = jumped_to = loop_head = switch_target = has_incoming = has_cache = false;
            overwritten = 0;
            low_word_jumps.clear();
            slot = at;
        }
    };
    // The label states of the function being translated are the first num_labels, in the order
    // their names first came; a name finds its state through label_slots, an open-addressing
    // index (the state's position + 1, or 0 for a free slot) at most half full. Both stay from one
    // function to the next, so that a name costs no allocation and its state is warm in the cache.
    // A reference to a state lasts until the next name is looked up.
    std::vector<LabelState> label_states;
    size_t num_labels = 0;
    std::vector<uint32_t> label_slots;
    std::vector<Switch> function_switches;
    std::vector<Switch> finished_switches;
    std::vector<size_t> called_functions;
    std::vector<CallSite> call_sites;
    std::vector<OutOfRangeStub> stubs;
    // The stubs of gotos that left as low words registers their label holds whole.
    struct WideningStub {
        Label entry;
        uint32_t widened; // a bit per cache register
        uint32_t made;    // constants it makes in their registers
        uint32_t ones;    // those of them that are 1
        Label target;
    };
    std::vector<WideningStub> widening_stubs;
    std::vector<std::unique_ptr<char[]>> names;
    Label open_condition;
    // Where the open condition's jump over its block starts and ends, and when it is taken. A
    // block that is only a jump becomes the opposite jump to its target (`condition_inverted`).
    size_t condition_jump_start = 0;
    size_t condition_jump_end = 0;
    CondCode condition_skip = CondCode::kEqual;
    bool condition_inverted = false;
    bool condition_open = false;
    RegisterCache cache;
    RegisterCache cache_at_condition; // what the path that skips an open condition's block continues with
    // Loop heads of the function being translated, by address: the general registers the loop
    // reads before writing them, which stay cached from the label on when the loop is entered by
    // falling into it.
    std::unordered_map<uint32_t, Loop> loop_heads;
    uint32_t use_clock = 0;
    bool claimed_rdx = false;
    // Where the innermost loop head placed so far holds each guest register: a register taken
    // again after a call goes there when it is free, so the jump back has nothing to move.
    std::array<int8_t, cached_registers> preferred_host;
    // The flags still hold the comparison whose result (0 or 1) register `compared` (a general
    // register or the FP condition) just received, true under `compared_true`, while nothing was
    // emitted or placed since `compared_at`.
    unsigned compared = 0;
    CondCode compared_true = CondCode::kEqual;
    size_t compared_at = SIZE_MAX;
    // Where the comparison into a general register made its result (0 or 1) from the flags, and
    // the cache register it went to, at the use clock it had then. A branch on the flags that
    // follows while nothing else looked at the register takes those instructions out again: each
    // path knows the result (RegisterCache::constant). Only in functions without jumps through
    // registers, whose labels nothing enters once placed but the jumps back into loops.
    size_t compare_result_start = 0;
    size_t compare_result_end = 0;
    int compare_result_host = -1;
    uint32_t compare_result_use = 0;
    bool branch_constants = false;
    bool after_jump = false;     // nothing falls through to the current position
    bool dead_condition = false; // the open branch condition lies in unreachable code
    // The last unconditional jump to a label not placed yet: where it starts and ends, and the
    // label. Placed right after it, the label takes the jump's place.
    struct ForwardJump {
        size_t start = SIZE_MAX;
        size_t end = SIZE_MAX;
        LabelId target;
        Label to; // the label's own, or the goto's entry (LabelState::low_word_jumps)
    } forward_jump;
    bool failed = false;
    bool finished = false;

    void refuse(const std::string& what);

    size_t keep_name(const std::string& name);
    uint64_t name_address(size_t index) const { return reinterpret_cast<uint64_t>(names[index].get()); }

    LabelState& label_state(LabelId id);
    LabelState& new_label_state(LabelId id); // for a name the function has not named yet
    std::span<LabelState> function_labels() { return {label_states.data(), num_labels}; }
    void forget_labels();

    // Where a guest register lives: its context slot, or for HI, LO and the FP condition their slot
    // of the frame.
    x86::Mem gpr_slot(unsigned reg);
    x86::Mem fpr_slot(unsigned reg) const { return x86::qword_ptr(reg_ctx, fpr_offset(reg)); }

    // Makes a value kept as its low word whole (which leaves the flags as they are). Most registers
    // have nothing to widen or write back: the test is made where it is asked for, without a call
    // (whose register saves would cost more than the test).
    void widen(int host) {
        if (cache.narrowed[host] || cache.low_word[host] || cache.constant[host] >= 0) {
            widen_cached(host);
        }
    }
    void widen_cached(int host);
    void widen_all();
    void write_back(int host) {
        if (!cache.narrowed[host] && (cache.low_word[host] || cache.dirty[host])) {
            write_back_cached(host);
        }
    }
    void write_back_cached(int host);
    // Makes the constants the cache holds (RegisterCache::constant) in their registers.
    void make_constants();
    // Makes the context exact; the cached values stay usable.
    void flush();
    // Makes the context exact and forgets the cache: before calls, which clobber the cache
    // registers (or may change what they cache).
    void spill();
    // The registers a label's state expects, read from their slots: for the jump-table stubs, which
    // enter with nothing cached.
    void load_cache(const RegisterCache& target);
    // Brings the cache to a label's state `target` on a path into the label, and takes that
    // state. A value newer than its slot is written back unless the state holds it in a register
    // and counts it as newer too; values the state holds in other registers than the cache moves
    // there, and what the state holds and the path does not is loaded, or, where the label is not
    // placed yet (`may_shrink`) and the state counts it as equal to its slot, dropped from the
    // state instead: the paths that entered before need not have it in a register.
    // A label placed already keeps its sign-extension flags (emit_label makes only those that every
    // later jump into it bears out); one not placed yet keeps those the path has too, and holds
    // whole from then on a low word this path does not bring as a sign-extended word. The guest
    // registers of `ignored` (a bit per general register) that the state holds come as they are,
    // or not at all: a loop head's that every round overwrites first, whose value never counts.
    void enter(RegisterCache& target, bool may_shrink, uint32_t ignored = 0);
    // Widens what a label's state `target` holds whole (and what it does not hold, which is written
    // back): a state may keep a register as its low word where every path brings a sign-extended
    // word.
    void widen_for(const RegisterCache& target, uint32_t ignored = 0);
    // At a loop head: the registers whose every value in the loop is a sign-extended word keep
    // their flag and stay as they are held; the others are widened and lose it. Those are the
    // registers that hold one on entry and that the loop leaves alone, or writes only with
    // sign-extended words or with bitwise operations of such registers (and no call in the loop
    // may change them).
    void keep_loop_sign_extensions(const Loop& loop);
    // Whether the cache has every sign extension and constant the label state `target` counts on.
    bool meets_sign_extensions(const RegisterCache& target) const;
    // After an unconditional jump: no path reaches the code that follows except through a label.
    void jumped();
    // Code after a jump and before the next label is never run, so none is generated for it (the
    // translator places a call's delay slot there, for example).
    bool unreachable() const { return after_jump; }
    // Every entry but the binary operations starts here: it emits the shift the instruction before
    // left pending, and says whether the code here can run.
    bool reachable_after_pending();

    // A left shift by 1 to 3 is held back one instruction: when the next adds it to another
    // register into the same register (array indexing: sll t, i, 2; addu t, base, t), the two are
    // one address computation and the shifted value, overwritten at once, is never made.
    struct PendingShift {
        const BinaryOpEntry* op = nullptr;
        InstructionContext ctx;
    } pending_shift;
    bool defer_shift(const BinaryOpEntry& op, const InstructionContext& ctx);
    void emit_pending_shift();
    // addu rd, x, y where one of x and y is the pending shift's register and rd is that register:
    // rd = other + (source << shift) in one lea.
    bool fold_pending_shift(const BinaryOpEntry& op, const InstructionContext& ctx);
    // Runs `emit`, which writes guest register `written` (or `no_register`) with instructions that
    // leave the flags as they are: a comparison's flags still count afterwards unless it was that
    // register's value.
    static constexpr unsigned no_register = 0; // register 0 never holds a comparison
    template <typename Emit>
    void keeping_flags(unsigned written, Emit&& emit) {
        const bool kept = compared_at == a.offset() && written != compared;
        emit();
        if (kept) {
            compared_at = a.offset();
        }
    }

    // The passed registers of function `index` (a bit per entry of passed_registers), worked out
    // once from its words.
    uint32_t passed_set(const TranslationContext& context, size_t index);
    std::vector<int32_t> passed_sets; // by function, -1 until worked out
    // The returned registers of function `index` (a bit per entry of returned_registers): those
    // that are no passed register, and those that are where the function is passed them.
    uint32_t returned_set(size_t index) const;
    // Brings the registers of `set` (a bit per entry of `registers`) into their cache registers,
    // after flush(): from the register that holds each, or from its slot. For the passed registers
    // at a direct call and the returned registers at a return.
    void pass_registers(std::span<const PassedRegister> registers, uint32_t set);
    // Counts the registers of `set` as held by their cache registers and equal to their slots: the
    // passed registers at a body's entry, the returned registers after a direct call.
    void take_passed(std::span<const PassedRegister> registers, uint32_t set);
    // Gives up what cache register `host` holds.
    void evict(int host);
    // rdx for an instruction sequence of its own, until release_rdx(): nothing is cached in it.
    void claim_rdx();
    void release_rdx() { claimed_rdx = false; }

    // A cache register for guest register `reg`, which it holds from now on. Most guest registers
    // asked for are held already, which the test here finds without a call.
    int bind(unsigned reg) {
        const int host = cache.host_of[reg];
        if (host < 0) {
            return bind_free(reg);
        }
        KAVRIN_ASSERT(cache.guest_of[host] == static_cast<int8_t>(reg) &&
                      !(claimed_rdx && host == rdx_cache_register));
        cache.last_use[host] = ++use_clock;
        return host;
    }
    int bind_free(unsigned reg); // for a guest register held nowhere
    // The cache register to give guest register `reg`: its place at the loop head if that is
    // free, else a free one, else the one used longest ago.
    int register_for(unsigned reg) const;
    // The host register holding guest register `reg` (not 0), read from the context on first use.
    x86::Gp gpr(unsigned reg);
    // The same for a use that reads only the low 32 bits.
    x86::Gp gpr_low_word(unsigned reg) { return cache_registers[bind_and_load(reg)]; }
    int bind_and_load(unsigned reg) {
        if (cache.host_of[reg] < 0) {
            return load_free(reg);
        }
        const int host = bind(reg);
        if (cache.constant[host] >= 0) {
            widen_cached(host); // its value is made where it is read
        }
        return host;
    }
    int load_free(unsigned reg); // bind_and_load of a guest register held nowhere
    // The host register that receives a new value of guest register `reg` (not 0), written as a
    // whole, as a whole sign-extended word, or as the low word of a sign-extended word.
    enum class Written : uint8_t { Whole, SignExtended, LowWord };
    x86::Gp gpr_for_write(unsigned reg, Written value = Written::Whole);
    // Whether guest register `reg` is known to hold a sign-extended word (register 0 does).
    bool sign_extended(unsigned reg) const;
    // Whether the cache holds guest register `reg` as the constant `value` (RegisterCache::constant).
    bool holds_constant(unsigned reg, int8_t value) const;
    // A cache register whose low word is guest register `reg`'s, for the base of a memory access:
    // the register itself where it holds a sign-extended word (kept as its low word, zero- or
    // sign-extended), else the sign extension of its low word (RegisterCache::narrowed); none for a
    // whole value newer than its slot.
    std::optional<x86::Gp> address_base(unsigned reg);
    // Forgets the narrowed registers, before the cache is taken into a label's state or brought to
    // one.
    void drop_narrowed();
    // Records that the value just written to cached register `reg` is a sign-extended word.
    void mark_sign_extended(unsigned reg);
    // Guest register `reg` into `dst` without taking a cache register: for call arguments, which
    // are set up after the cache was spilled.
    void gpr_into(const x86::Gp& dst, unsigned reg);

    // The 32-bit word view of odd floating-point register f, through the odd-register pointer,
    // reloaded into rdx on every access (rdx is given up for it; the other operand of the access
    // is rax or rcx). The slots it may alias are written back first, and for a `write` forgotten.
    x86::Mem odd_word_view(unsigned f, bool write);

    // The floating-point cache (RegisterCache::floats).
    void write_back_float(int xmm);
    void evict_float(int xmm);
    // A float cache register for floating-point register `f`, which it holds from now on.
    int bind_float(unsigned f);
    // Float cache register `xmm` read from the slot of `f`: all of it, or its low word alone.
    void load_float(int xmm, unsigned f, bool whole);
    // The xmm register holding `f`, read from its slot on first use: as its low word alone, unless
    // all 64 bits are read (`whole`), since a callee's single was stored as a word, and a wider
    // load of it would wait for the store to reach the cache. A whole read of a register cached
    // as its low word reads the slot again.
    x86::Xmm fpr(unsigned f, bool whole);
    // The xmm register that receives a new value of `f`: all of its slot (`whole`), or its low
    // word alone. The bits above the value are not kept.
    x86::Xmm fpr_for_write(unsigned f, bool whole);
    // The result register of an operation on `source` (already cached) that writes `f`: the
    // source's own when `f` is the source, since the scalar operations keep the bits above their
    // result as the slot does, else fpr_for_write.
    x86::Xmm fpr_result(unsigned f, unsigned source, bool whole);
    // The low word or all 64 bits of `f`'s slot into `dst`, from its cache register if it has one.
    void fpr_bits_into(const x86::Gp& dst, unsigned f, bool whole);
    void flush_floats();
    void load_floats(const FloatCache& target);
    // At a loop head that only the code before it reaches: the floating-point registers the loop
    // keeps cached are read from their slots where they are not cached yet (while there is room),
    // those it writes counted as newer than their slots, so that the jumps back store nothing;
    // the others are written back and forgotten.
    void enter_loop_floats(const Loop& loop);
    // enter() for the floating-point cache.
    void enter_floats(FloatCache& target, bool may_shrink);

    // The value of an operand that is an immediate (or register 0), with its modifier applied.
    std::optional<int64_t> constant_operand(const UnaryOperand& operand, const InstructionContext& ctx) const;

    // Whether an operand, with its modifier, is known to be a sign-extended word.
    bool sign_extended_operand(const UnaryOperand& operand, const InstructionContext& ctx) const;

    // Reads an operand as a 64-bit integer into `dst` (singles and words zero-extended).
    bool read_int(OperandKind kind, const InstructionContext& ctx, const x86::Gp& dst);

    bool read_modified(const UnaryOperand& operand, const InstructionContext& ctx, const x86::Gp& dst);

    // The second operand of an integer operation as an x86 operand: an immediate where it is a
    // constant, the cache register of an unmodified general register (whose low word alone is
    // read where `low_word`), else rcx.
    bool read_source(const UnaryOperand& operand, const InstructionContext& ctx, Operand& out,
                     bool low_word = false);

    // Writes the 64-bit integer in `src` to an output (singles and words take the low 32 bits).
    void write_int(OperandKind kind, const InstructionContext& ctx, const x86::Gp& src);

    // Writes eax sign-extended to 64 bits.
    void write_s32(OperandKind kind, const InstructionContext& ctx);

    // The moves of a float register into another, of a general register into a float register
    // and of a float register into a general register (mov.s, mov.d, mtc1, dmtc1, mfc1, dmfc1)
    // without a detour through rax. False where the operation is none of these, or where an
    // operand is the word of an odd register, which lives in the context.
    bool move_float(const UnaryOpEntry& op, const InstructionContext& ctx);
    // The floating-point register a float operand names.
    static unsigned fpr_of(OperandKind kind, const InstructionContext& ctx) {
        return float_register(kind, ctx.fd, ctx.fs, ctx.ft);
    }

    // Every call goes through here, after spill(): the callee may read and write the whole context
    // and clobbers the cache registers.
    void call_absolute(uint64_t target);
    // break and a taken trap: the runtime's fatal exit naming the instruction.
    void fatal_exit(void (*handler)(uint32_t vram), uint32_t instr_vram, const char* refusal);

    // Calls a translated-code function whose address is in rax.
    void call_translated_in_rax();

    void rdram_into(const x86::Gp& dst) { a.lea(dst, x86::ptr(reg_membase, rdram_from_membase)); }

    void pass_rdram_and_context();

    void run_hook(const std::unordered_map<size_t, size_t>& hooks);

    // Space for an epilogue, written when the function ends.
    void reserve_epilogue();

    // The frame of the function being translated, once its body is complete.
    Frame frame() const;

    // The function's out-of-range switch stubs, widening stubs and the stubs of its call sites
    // nobody binds, in its body, so that its frame describes them. A switch stub ends the process through
    // switch_error; should the handler return, the function returns. An unbound-call stub drops
    // the return address the call pushed, so the calling function's frame is what the unwinder
    // finds.
    void place_stubs();

    // Writes the prologue, right-aligned in its space so that the body starts with it, and the
    // epilogues, now that the frame is known.
    void place_frame();

    // Loads A = the run-time address of the relocation's target section plus the target offset
    // into eax. False (refused) when the section has no entry in its table.
    bool load_relocated_address(const InstructionContext& ctx);

    // rcx = sext16(A) of a LO16 relocation.
    bool load_lo16(const InstructionContext& ctx);

    // rax = the guest address rs + offset as the console's 32-bit mode forms it: the low word of
    // the sum, sign-extended, whatever the register's upper half holds (the offset is the
    // immediate, or the LO16 part of a relocated address). Every such address lies in the guarded
    // window around guest memory.
    bool address_in_rax(const InstructionContext& ctx);

    // The guest memory at rs + offset, `size` bytes wide, with the address flip of bytes (3) and
    // halfwords (2). Base + sign-extended guest address is its host address.
    bool guest_memory(const InstructionContext& ctx, unsigned flip, uint32_t size, x86::Mem& out);

    void integer_operation(const BinaryOpEntry& op, const InstructionContext& ctx);
    void binary_integer(const BinaryOpEntry& op, const InstructionContext& ctx, const x86::Gp& x,
                        const Operand& y);
    void load(const BinaryOpEntry& op, const InstructionContext& ctx);
    void binary_float(const BinaryOpEntry& op, const InstructionContext& ctx);
};

} // namespace N64Zorvek
