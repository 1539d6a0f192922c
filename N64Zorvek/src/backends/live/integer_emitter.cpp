/*
 * Generates x86-64 code for guest integer operations, constants, unary conversions and the HI/LO
 * multiplies and divides. process_binary_op() settles the pending shift, then passes float work to
 * binary_float(), loads to load() and the rest to integer_operation(), which places the operands
 * for binary_integer(). Three pieces of state link one instruction to the next: a small shift held
 * back for folding, the offset up to which a comparison's flags hold, and the record of which
 * registers hold sign-extended words. Operands are fetched before the destination is claimed,
 * because both may be the same guest register. rax and rcx are scratch, as neither is a cache
 * register.
 */
#include "live_state.hpp"

namespace N64Zorvek {

// Holds back a left shift by 1 to 3 without emitting it, so that an addition right after it can
// take it in as an address scale of 2, 4 or 8. Larger counts have no such scale. A true result
// means the instruction is dealt with for now.
bool LiveGenerator::State::defer_shift(const BinaryOpEntry& op, const InstructionContext& ctx) {
    if (op.kind != BinaryOpKind::Sll32 || op.operand2.operand != OperandKind::Sa || ctx.sa < 1 ||
        ctx.sa > 3 || ctx.reloc_type != reloc_none || !is_gpr_kind(op.output) ||
        !is_gpr_kind(op.operand1.operand) || gpr_of(op.operand1.operand, ctx) == 0) {
        return false;
    }
    // The entry is kept by address, so it has to outlive the wait for the next instruction.
    pending_shift = {&op, ctx};
    return true;
}

void LiveGenerator::State::emit_pending_shift() {
    if (pending_shift.op == nullptr) {
        return;
    }
    // The reference is taken before the pointer is cleared. With the pointer cleared, a second
    // call emits nothing.
    const BinaryOpEntry& op = *pending_shift.op;
    pending_shift.op = nullptr;
    // A shift by 1 to 3 into a general register comes out as lea, which leaves the host flags
    // alone, so a comparison just before it can still serve a branch.
    keeping_flags(gpr_of(op.output, pending_shift.ctx), [&] { integer_operation(op, pending_shift.ctx); });
}

// Merges the pending shift with the addition that follows: t0 = t1 << 2, then t0 = t0 + t2,
// becomes one lea of t2 + t1 * 4. The addition has to overwrite the shift's output, since the
// shifted value itself is then not produced. Needs a pending shift. On false nothing has been
// emitted and the shift is still pending for the caller to emit.
bool LiveGenerator::State::fold_pending_shift(const BinaryOpEntry& op, const InstructionContext& ctx) {
    const InstructionContext& shift = pending_shift.ctx;
    const unsigned shifted = gpr_of(pending_shift.op->output, shift);
    if (op.kind != BinaryOpKind::Add32 || ctx.reloc_type != reloc_none || !is_gpr_kind(op.output) ||
        gpr_of(op.output, ctx) != shifted || !is_gpr_kind(op.operand1.operand) ||
        !is_gpr_kind(op.operand2.operand)) {
        return false;
    }
    const unsigned x = gpr_of(op.operand1.operand, ctx);
    const unsigned y = gpr_of(op.operand2.operand, ctx);
    const unsigned other = x == shifted ? y : x;
    // Exactly one operand has to be the shifted register: t0 + t0 would need it twice, and an
    // addition without it has nothing to fold. Register 0 as the other operand leaves no base to
    // add.
    if ((x == shifted) == (y == shifted) || other == 0) {
        return false;
    }
    const unsigned source = gpr_of(pending_shift.op->operand1.operand, shift);
    pending_shift.op = nullptr;
    keeping_flags(shifted, [&] {
        // Both inputs are fetched before the output is claimed. The output may be one of them, as
        // in t0 = t0 << 2, then t0 = t0 + t1, and lea reads its inputs before it writes.
        const x86::Gp base = gpr_low_word(other);
        const x86::Gp index = gpr_low_word(source);
        a.lea(gpr_for_write(shifted, Written::LowWord).r32(), x86::ptr(base, index, shift.sa));
    });
    return true;
}

// The operand's value where it is known while generating, with its modifier applied, else nullopt.
// Register 0 counts as the constant 0, which lets the callers drop or shorten operations on it.
std::optional<int64_t> LiveGenerator::State::constant_operand(const UnaryOperand& operand,
                                                              const InstructionContext& ctx) const {
    using O = OperandKind;
    int64_t value = 0;
    switch (operand.operand) {
    case O::ImmU16:
        value = static_cast<uint16_t>(ctx.imm16);
        break;
    case O::ImmS16:
        value = ctx.imm16;
        break;
    case O::Sa:
        value = ctx.sa;
        break;
    case O::Sa32:
        value = ctx.sa + 32;
        break;
    case O::Zero:
        break;
    default:
        if (!is_gpr_kind(operand.operand) || gpr_of(operand.operand, ctx) != 0) {
            return std::nullopt;
        }
    }
    // The value is held as 64 bits, so ToU32 turns an immediate of -1 into 4294967295, while Mask5
    // turns it into 31. The changes of signedness leave the bits as they are.
    switch (operand.modifier) {
    case UnaryOpKind::ToU32:
        return value & 0xFFFFFFFF;
    case UnaryOpKind::Mask5:
        return value & 31;
    case UnaryOpKind::Mask6:
        return value & 63;
    default:
        return value;
    }
}

// True where the operand is known to equal the sign extension of its own low word. False means no
// more than unknown, so callers may skip work on true but must not conclude anything from false.
bool LiveGenerator::State::sign_extended_operand(const UnaryOperand& operand,
                                                 const InstructionContext& ctx) const {
    if (const std::optional<int64_t> value = constant_operand(operand, ctx)) {
        // 4294967295 fails here, because its low word read as signed is -1.
        return *value == static_cast<int32_t>(*value);
    }
    const UnaryOpKind modifier = operand.modifier;
    const bool unmodified =
        modifier == UnaryOpKind::None || modifier == UnaryOpKind::ToS64 || modifier == UnaryOpKind::ToU64;
    return unmodified && is_gpr_kind(operand.operand) && sign_extended(gpr_of(operand.operand, ctx));
}

// Emits the load of an unmodified operand into dst, or refuses and returns false. Word and single
// views arrive zero-extended, so a caller that wants a signed word has to extend it, as ToInt32
// does.
bool LiveGenerator::State::read_int(OperandKind kind, const InstructionContext& ctx, const x86::Gp& dst) {
    using O = OperandKind;
    const x86::Gp dst32 = dst.r32();
    if (is_gpr_kind(kind)) {
        const unsigned reg = gpr_of(kind, ctx);
        if (reg == 0) {
            // The 32-bit xor clears all 64 bits, but it also changes the host flags, unlike the
            // moves used for other registers.
            a.xor_(dst32, dst32);
        } else {
            a.mov(dst, gpr(reg));
        }
        return true;
    }
    if (is_high_word(kind)) {
        refuse("a high-word register view");
        return false;
    }
    if (is_float_operand(kind)) {
        const unsigned f = fpr_of(kind, ctx);
        if (is_word(kind) && (f & 1) != 0) {
            // The view is reached through rdx, which odd_word_view() takes out of the cache and
            // overwrites with the base address.
            a.mov(dst32, odd_word_view(f, false));
        } else {
            fpr_bits_into(dst, f, !is_word(kind) && !is_single(kind)); // doubles and 64-bit integers whole
        }
        return true;
    }
    switch (kind) {
    case O::ImmU16:
        // A write to a 32-bit register clears the upper half, which is the zero extension wanted
        // here: 0xFFFF becomes 65535. The signed form below writes all 64 bits, so there 0xFFFF
        // becomes -1.
        a.mov(dst32, static_cast<uint16_t>(ctx.imm16));
        return true;
    case O::ImmS16:
        a.mov(dst, static_cast<int64_t>(ctx.imm16));
        return true;
    case O::Sa:
        a.mov(dst32, ctx.sa);
        return true;
    case O::Sa32:
        a.mov(dst32, ctx.sa + 32);
        return true;
    case O::Fcc:
        a.mov(dst, gpr(fcc_register));
        return true;
    case O::Hi:
        a.mov(dst, gpr(hi_register));
        return true;
    case O::Lo:
        a.mov(dst, gpr(lo_register));
        return true;
    case O::Zero:
        a.xor_(dst32, dst32);
        return true;
    default:
        refuse("an operand the live generator cannot read");
        return false;
    }
}

bool LiveGenerator::State::read_modified(const UnaryOperand& operand, const InstructionContext& ctx,
                                         const x86::Gp& dst) {
    if (!read_int(operand.operand, ctx, dst)) {
        return false;
    }
    switch (operand.modifier) {
    case UnaryOpKind::None:
    case UnaryOpKind::ToS64: // signedness matters only to comparisons
    case UnaryOpKind::ToU64:
        return true;
    case UnaryOpKind::ToU32:
        // Not a no-op: moving a 32-bit register onto itself clears bits 32 to 63.
        a.mov(dst.r32(), dst.r32());
        return true;
    case UnaryOpKind::Mask5:
        a.and_(dst.r32(), 31);
        return true;
    case UnaryOpKind::Mask6:
        a.and_(dst.r32(), 63);
        return true;
    default:
        refuse("an operand modifier the live generator does not know");
        return false;
    }
}

// Gives the second operand in the cheapest form: an immediate, the guest register's own cache
// register, or rcx. A cache register handed out this way still belongs to its guest register, so
// the caller may read it but must not change it. With low_word set, the upper half of that
// register cannot be relied on.
bool LiveGenerator::State::read_source(const UnaryOperand& operand, const InstructionContext& ctx,
                                       Operand& out, bool low_word) {
    // Host instructions sign-extend their 32-bit immediates, so a constant qualifies if that gives
    // it back. 0x8000 does; 0xFFFFFFFF as an unsigned word does not and goes through rcx.
    if (std::optional<int64_t> value = constant_operand(operand, ctx);
        value && *value == static_cast<int32_t>(*value)) {
        out = imm(*value);
        return true;
    }
    const UnaryOpKind modifier = operand.modifier;
    if (is_gpr_kind(operand.operand) &&
        (modifier == UnaryOpKind::None || modifier == UnaryOpKind::ToS64 || modifier == UnaryOpKind::ToU64)) {
        out = low_word ? gpr_low_word(gpr_of(operand.operand, ctx)) : gpr(gpr_of(operand.operand, ctx));
        return true;
    }
    if (!read_modified(operand, ctx, x86::rcx)) {
        return false;
    }
    out = x86::rcx;
    return true;
}

// Stores src in the output, as a whole value or, for word and single views, its low word. src must
// not be rdx, since the odd-word path loads an address into rdx before it stores.
void LiveGenerator::State::write_int(OperandKind kind, const InstructionContext& ctx, const x86::Gp& src) {
    using O = OperandKind;
    if (is_gpr_kind(kind)) {
        const unsigned reg = gpr_of(kind, ctx);
        // A write to register 0 is dropped, which keeps it reading as zero.
        if (reg != 0) {
            a.mov(gpr_for_write(reg), src);
        }
        return;
    }
    if (is_high_word(kind)) {
        refuse("a high-word register view");
        return;
    }
    if (is_float_operand(kind)) {
        const unsigned f = fpr_of(kind, ctx);
        if (is_word(kind) && (f & 1) != 0) {
            a.mov(odd_word_view(f, true), src.r32());
        } else if (is_word(kind) || is_single(kind)) {
            // Claimed as not whole, so a newer 64-bit value cached for this register is stored
            // first and the slot keeps its high word.
            a.movd(fpr_for_write(f, false), src.r32());
        } else {
            a.movq(fpr_for_write(f, true), src.r64());
        }
        return;
    }
    switch (kind) {
    case O::Fcc:
        a.mov(gpr_for_write(fcc_register), src);
        return;
    case O::Hi:
        a.mov(gpr_for_write(hi_register), src);
        return;
    case O::Lo:
        a.mov(gpr_for_write(lo_register), src);
        return;
    default:
        refuse("an output the live generator cannot write");
    }
}

// Writes the signed word in eax. A general register gets it in one instruction and is recorded as
// sign-extended; other outputs take it by way of rax.
void LiveGenerator::State::write_s32(OperandKind kind, const InstructionContext& ctx) {
    if (is_gpr_kind(kind)) {
        const unsigned reg = gpr_of(kind, ctx);
        if (reg != 0) {
            a.movsxd(gpr_for_write(reg, Written::SignExtended), x86::eax);
        }
        return;
    }
    a.movsxd(x86::rax, x86::eax);
    write_int(kind, ctx, x86::rax);
}

// Emits x op y and writes the result. x and y may be cache registers of other guest registers, so
// the helpers below change just the destination, rax or rcx. Operations that write their own
// output return from the switch; the 64-bit ones break out of it, and finish_in_rax() then stores
// a result that has no general register.
void LiveGenerator::State::binary_integer(const BinaryOpEntry& op, const InstructionContext& ctx,
                                          const x86::Gp& x, const Operand& y) {
    using B = BinaryOpKind;
    namespace Inst = x86::Inst;
    // The first operand's modifier alone decides whether the comparison is signed.
    const bool is_signed = op.operand1.modifier == UnaryOpKind::ToS64;
    const bool to_gpr = is_gpr_kind(op.output);
    // Bitwise operations on sign-extended words make one, and so does masking with a constant that
    // is not negative.
    auto nonnegative_constant = [&](const UnaryOperand& operand) {
        const std::optional<int64_t> value = constant_operand(operand, ctx);
        return value && *value >= 0;
    };
    // Worked out before the destination is claimed: in t0 = t0 | t1 the question is about the old
    // t0, not the result.
    const bool bitwise_sext =
        (sign_extended_operand(op.operand1, ctx) && sign_extended_operand(op.operand2, ctx)) ||
        (op.kind == B::And && (nonnegative_constant(op.operand1) || nonnegative_constant(op.operand2)));
    auto destination = [&] { return to_gpr ? gpr_for_write(gpr_of(op.output, ctx)) : x86::Gp(x86::rax); };
    auto finish_in_rax = [&] {
        if (!to_gpr) {
            write_int(op.output, ctx, x86::rax);
        }
    };
    // Shifts take a register count in cl.
    auto count = [&]() -> Operand {
        // Runs as an argument, so before the destination is written. For t0 = t1 << t0 the count
        // is therefore in ecx by the time t0's register is overwritten with t1.
        if (!y.isReg()) {
            return y;
        }
        if (y.as<x86::Gp>().id() != x86::Gp::kIdCx) {
            a.mov(x86::ecx, y.as<x86::Gp>().r32());
        }
        return x86::cl;
    };
    // dst = x op y on 64 bits, computed in the destination's cache register; an operation with 0
    // that leaves x as it is emits only the copy.
    auto wide = [&](InstId id, const Operand& source, bool zero_is_identity = true) {
        const x86::Gp dst = destination();
        if (source.isReg() && source.as<x86::Gp>().id() == dst.id() && x.id() != dst.id()) {
            // dst holds y, which a copy of x would overwrite: x - y = -y + x, the rest commute.
            if (id == Inst::kIdSub) {
                // For t0 = t1 - t0 with t1 = 10 and t0 = 3, the register goes from 3 to -3 to 7,
                // with no third register needed.
                a.neg(dst);
                a.add(dst, x);
            } else {
                a.emit(id, dst, x);
            }
        } else {
            if (x.id() != dst.id()) {
                a.mov(dst, x);
            }
            // Adding, or-ing or xor-ing 0 and shifting by 0 leave x as it is. x and 0 is 0, so And
            // passes false and its instruction is emitted.
            if (!zero_is_identity || !is_zero_immediate(source)) {
                a.emit(id, dst, source);
            }
        }
        return dst;
    };
    // The low word of x op y: in the destination's cache register, which keeps it as its low word
    // (or whole where it is a sign-extended word, as a logical right shift by 1 to 31 leaves it),
    // unless that register holds y; else in eax, then sign-extended into the destination. A kept
    // low word is zero-extended, as a 32-bit operation leaves it; the 64-bit shift of a value that
    // is no sign-extended word is sign-extended from its low word instead.
    auto narrow = [&](InstId id, const Operand& source, bool wide_input) {
        if (to_gpr) {
            // A right shift by at least 1 clears bit 31, so zero and sign extension agree:
            // 0x80000000 >> 1 is 0x40000000. By 0 the bit stays, and the result is recorded as a
            // bare low word.
            const bool top_bit_clear = op.kind == B::Srl32 && source.isImm() && source.as<Imm>().value() != 0;
            // Asked before gpr_for_write(), since the destination can be operand 1's own register.
            const bool wide_sext = wide_input && sign_extended_operand(op.operand1, ctx);
            const x86::Gp dst =
                gpr_for_write(gpr_of(op.output, ctx),
                              top_bit_clear || wide_input ? Written::SignExtended : Written::LowWord);
            // In place unless the destination holds y and not x: for t0 = t1 - t0, copying t1 in
            // first would lose y, so that case goes on to eax below.
            if (!source.isReg() || source.as<x86::Gp>().id() != dst.id() || x.id() == dst.id()) {
                const x86::Gp sized = wide_input ? dst : dst.r32();
                if (x.id() != dst.id()) {
                    a.mov(sized, wide_input ? x : x.r32());
                }
                if (!is_zero_immediate(source)) {
                    a.emit(id, sized, source);
                }
                // Bits from the upper half may have come down into the low word: 0x100000000
                // shifted right by 4 leaves 0x10000000. The extension makes a proper signed word
                // of whatever arrived there.
                if (wide_input && !wide_sext) {
                    a.movsxd(dst, dst.r32());
                }
                return;
            }
        }
        if (x.id() != x86::Gp::kIdAx) {
            a.mov(wide_input ? x86::Gp(x86::rax) : x86::Gp(x86::eax), wide_input ? x : x.r32());
        }
        // Skipping a zero is right for all callers of this helper, which subtract or shift.
        if (!is_zero_immediate(source)) {
            a.emit(id, wide_input ? x86::Gp(x86::rax) : x86::Gp(x86::eax), source);
        }
        write_s32(op.output, ctx);
    };
    auto compare = [&](CondCode signed_cc, CondCode unsigned_cc) {
        // What the result's register held is written back first: nothing but the result follows.
        const x86::Gp dst = destination();
        // The comparison comes before any write of the result, so the destination may be one of
        // the operands, as in t0 = t0 < t1.
        a.emit(Inst::kIdCmp, x, y);
        const size_t result_start = a.offset();
        // The same cmp serves both kinds and the condition code tells them apart: -1 against 1 is
        // less when signed, but not when unsigned, where -1 is the largest value. Neither set nor
        // movzx touches the flags.
        a.set(is_signed ? signed_cc : unsigned_cc, x86::al);
        a.movzx(dst.r32(), x86::al);
        if (to_gpr) {
            // Records the code range that makes the 0 or 1, together with the register it is in
            // and that register's use clock at this moment. The flags are noted separately as
            // holding up to the current offset.
            compare_result_start = result_start;
            compare_result_end = a.offset();
            compare_result_host = cache.host_of[gpr_of(op.output, ctx)];
            compare_result_use = cache.last_use[compare_result_host];
            // 0 and 1 both have bit 31 clear, so the zero-extended result is a sign-extended word
            // too.
            mark_sign_extended(gpr_of(op.output, ctx));
            compared = gpr_of(op.output, ctx);
            compared_true = is_signed ? signed_cc : unsigned_cc;
            compared_at = a.offset();
        }
    };
    // An addition or small shift into a general register leaves the low word in its register.
    auto low_word_result = [&](const x86::Mem& address) {
        // The address is formed from whole registers, but the 32-bit destination keeps its low 32
        // bits, so nothing in the operands' upper halves reaches the result and an overflow wraps:
        // 0x7FFFFFFF + 1 gives 0x80000000.
        if (to_gpr) {
            a.lea(gpr_for_write(gpr_of(op.output, ctx), Written::LowWord).r32(), address);
        } else {
            a.lea(x86::eax, address);
            write_s32(op.output, ctx);
        }
    };
    switch (op.kind) {
    case B::Add32:
        low_word_result(y.isImm() ? x86::ptr(x, static_cast<int32_t>(y.as<Imm>().value()))
                                  : x86::ptr(x, y.as<x86::Gp>()));
        return;
    case B::Sub32:
        narrow(Inst::kIdSub, low32(y), false);
        return;
    case B::Sll32:
        // Shifts by 1 to 3 (array indexing) as one address computation.
        if (y.isImm() && y.as<Imm>().value() >= 1 && y.as<Imm>().value() <= 3) {
            const uint32_t shift = static_cast<uint32_t>(y.as<Imm>().value());
            // An address with a scaled index and no base has to carry a 32-bit displacement, so
            // doubling is written as x + x, which is shorter.
            low_word_result(shift == 1 ? x86::ptr(x, x) : x86::ptr(uint64_t{0}, x, shift));
            return;
        }
        narrow(Inst::kIdShl, count(), false);
        return;
    case B::Srl32:
        narrow(Inst::kIdShr, count(), false);
        return;
    case B::Sra32: // the sign-extended value shifted as 64 bits gives the low word's result
        // A 64-bit shift takes six bits of cl where a 32-bit one takes five, so a count meant as
        // five bits must have been masked when the operand was read: 33 has to arrive as 1.
        narrow(Inst::kIdSar, count(), true);
        return;
    case B::Add64:
        wide(Inst::kIdAdd, y);
        break;
    case B::Sub64:
        wide(Inst::kIdSub, y);
        break;
    case B::And:
        wide(Inst::kIdAnd, y, false);
        break;
    case B::Or:
        wide(Inst::kIdOr, y);
        break;
    case B::Xor:
        wide(Inst::kIdXor, y);
        break;
    case B::Nor:
        // wide() returns the register its result is in, and not_ inverts it there. With y = 0 the
        // or is left out and this becomes a plain inversion of x.
        a.not_(wide(Inst::kIdOr, y));
        break;
    case B::Sll64:
        wide(Inst::kIdShl, count());
        break;
    case B::Srl64:
        wide(Inst::kIdShr, count());
        break;
    case B::Sra64:
        wide(Inst::kIdSar, count());
        break;
    case B::Equal:
        compare(CondCode::kEqual, CondCode::kEqual);
        break;
    case B::NotEqual:
        compare(CondCode::kNotEqual, CondCode::kNotEqual);
        break;
    case B::Less:
        compare(CondCode::kSignedLT, CondCode::kUnsignedLT);
        break;
    case B::LessEq:
        compare(CondCode::kSignedLE, CondCode::kUnsignedLE);
        break;
    case B::Greater:
        compare(CondCode::kSignedGT, CondCode::kUnsignedGT);
        break;
    case B::GreaterEq:
        compare(CondCode::kSignedGE, CondCode::kUnsignedGE);
        break;
    default:
        refuse("an integer operation the live generator does not know");
        return;
    }
    const bool bitwise = op.kind == B::And || op.kind == B::Or || op.kind == B::Xor || op.kind == B::Nor;
    // Marked after the operation, because wide() claims the destination without saying that it
    // will hold a sign-extended word.
    if (to_gpr && bitwise && bitwise_sext) {
        mark_sign_extended(gpr_of(op.output, ctx));
    }
    finish_in_rax();
}

// Entry for each two-operand instruction. The order of the checks matters: the pending shift is
// folded or emitted before this instruction can emit code, and only then may this one be held
// back, so at most one shift waits at a time.
void LiveGenerator::process_binary_op(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    State& s = *state_;
    if (s.unreachable()) {
        return;
    }
    // Nothing can see a result in register 0, so no code is emitted, and a pending shift simply
    // goes on waiting past this instruction.
    if (is_gpr_kind(op.output) && gpr_of(op.output, ctx) == 0) {
        return;
    }
    if (s.pending_shift.op != nullptr && s.fold_pending_shift(op, ctx)) {
        return;
    }
    s.emit_pending_shift();
    if (s.defer_shift(op, ctx)) {
        return;
    }
    // Relies on the order of the enumeration: any kind placed between LD and LWR is treated as a
    // load.
    const bool is_load = op.kind >= B::LD && op.kind <= B::LWR;
    // Word views of float registers are let through in one place, as the output of a 32-bit load.
    if (is_word_view(op.operand1.operand) || is_word_view(op.operand2.operand) ||
        (is_word_view(op.output) && op.kind != B::LW)) {
        s.refuse("a word-view operand of a binary operation");
        return;
    }
    if (op.kind == B::True) {
        s.refuse("the 'true' compare has no defined result");
        return;
    }
    if (op.kind == B::False) {
        // The xor destroys the flags of an earlier comparison, but compared_at is not moved along,
        // so it no longer matches the end of the code and those flags are not used.
        s.a.xor_(x86::eax, x86::eax);
        s.write_int(op.output, ctx, x86::rax);
        return;
    }
    if (is_single_or_double(op.operand1.operand) && !is_load) {
        s.binary_float(op, ctx);
        return;
    }
    if (ctx.reloc_type != reloc_none) {
        const bool relocatable_kind = op.kind == B::Add32 || op.kind == B::Add64 || is_load;
        // A low-half relocation replaces the signed 16-bit immediate, so it makes sense just where
        // that immediate is added: in an addition or in a load's address.
        if (ctx.reloc_type != reloc_mips_lo16 || op.operand2.operand != OperandKind::ImmS16 ||
            !relocatable_kind) {
            s.refuse("a relocation of type " + std::to_string(ctx.reloc_type) + " on this instruction");
            return;
        }
    }
    // A comparison's flags survive the operations that only move, load and add addresses: the
    // whole-word loads, and additions and small left shifts of general registers (lea).
    const bool keeps_flags =
        s.compared_at == s.a.offset() && ctx.reloc_type == reloc_none && is_gpr_kind(op.output) &&
        gpr_of(op.output, ctx) != s.compared && is_gpr_kind(op.operand1.operand) &&
        gpr_of(op.operand1.operand, ctx) != 0 &&
        (op.kind == B::LW || op.kind == B::LWU ||
         (op.kind == B::Add32 &&
          (op.operand2.operand == OperandKind::ImmS16 ||
           (is_gpr_kind(op.operand2.operand) && gpr_of(op.operand2.operand, ctx) != 0))) ||
         (op.kind == B::Sll32 && op.operand2.operand == OperandKind::Sa && ctx.sa >= 1 && ctx.sa <= 3));
    if (is_load) {
        s.load(op, ctx);
    } else {
        s.integer_operation(op, ctx);
    }
    // Moves the mark over the code just emitted. If the comparison ended at offset 64 and a load
    // took 6 bytes, the mark becomes 70 and still equals the end, so a branch can use the flags.
    // An instruction that overwrites the compared register is excluded above, since that register
    // would no longer hold the comparison's result.
    if (keeps_flags) {
        s.compared_at = s.a.offset();
    }
}

// Chooses where the operands live, then leaves the operation to binary_integer(). Operand 1 is a
// cache register or rax and operand 2 an immediate, a cache register or rcx, so reading one does
// not disturb the other.
void LiveGenerator::State::integer_operation(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    State& s = *this;
    Operand y;
    if (ctx.reloc_type != reloc_none) {
        if (!s.load_lo16(ctx)) {
            return;
        }
        y = x86::rcx;
    }
    // li and move from zero (register 0 or a constant added, or-ed or xor-ed to it): the constant.
    if (is_gpr_kind(op.output) && ctx.reloc_type == reloc_none &&
        (op.kind == B::Add32 || op.kind == B::Add64 || op.kind == B::Or || op.kind == B::Xor)) {
        const std::optional<int64_t> first = s.constant_operand(op.operand1, ctx);
        const std::optional<int64_t> second = s.constant_operand(op.operand2, ctx);
        // Covers 0 + c, such as -5 loaded by adding it to register 0. A zero in second place, as
        // in t1 + 0, is not handled here: wide() reduces the 64-bit forms to a copy.
        if (first == 0 && second) {
            // A 32-bit addition yields a signed word, so its constant is cut to 32 bits and
            // extended: 0x80000000 would become -2147483648. The other operations keep all 64
            // bits.
            const int64_t value = op.kind == B::Add32 ? static_cast<int32_t>(*second) : *second;
            const x86::Gp dst = s.gpr_for_write(gpr_of(op.output, ctx), value == static_cast<int32_t>(value)
                                                                            ? Written::SignExtended
                                                                            : Written::Whole);
            if (value == 0) {
                // Shorter than moving a 0, but it changes the flags. process_binary_op() keeps
                // flags alive just where operand 1 is a general register other than 0, which does
                // not come here.
                s.a.xor_(dst.r32(), dst.r32());
            } else {
                s.a.mov(dst, value);
            }
            return;
        }
    }
    // Operand 1 from its cache register where it is a general register read as it is (a 32-bit
    // shift reads only the low word, so its zero extension changes nothing), else in rax. The
    // 32-bit operations but the arithmetic shift read only the low words of their operands.
    const bool low_words =
        op.kind == B::Add32 || op.kind == B::Sub32 || op.kind == B::Sll32 || op.kind == B::Srl32;
    x86::Gp x = x86::rax;
    const UnaryOpKind modifier1 = op.operand1.modifier;
    if (is_gpr_kind(op.operand1.operand) && gpr_of(op.operand1.operand, ctx) != 0 &&
        (modifier1 == UnaryOpKind::None || modifier1 == UnaryOpKind::ToS64 ||
         modifier1 == UnaryOpKind::ToU64 || (modifier1 == UnaryOpKind::ToU32 && op.kind == B::Srl32))) {
        const unsigned reg = gpr_of(op.operand1.operand, ctx);
        x = low_words ? s.gpr_low_word(reg) : s.gpr(reg);
    } else if (!s.read_modified(op.operand1, ctx, x86::rax)) {
        return;
    }
    // y is already set when a relocation supplied it in rcx, and must then not be read from the
    // immediate.
    if (y.isNone() && !s.read_source(op.operand2, ctx, y, low_words)) {
        return;
    }
    s.binary_integer(op, ctx, x, y);
}

// Entry for moves, conversions and other one-operand instructions. Relocated ones are finished
// first, then move_float() is tried for what the xmm cache can do directly, and the switch takes
// the rest, largely by way of rax.
void LiveGenerator::process_unary_op(const UnaryOpEntry& op, const InstructionContext& ctx) {
    using U = UnaryOpKind;
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    live::Assembler& a = s.a;
    if (is_gpr_kind(op.output) && gpr_of(op.output, ctx) == 0) {
        return;
    }
    if (is_word_view(op.output) && is_word_view(op.input.operand)) {
        s.refuse("a word-view output from a word-view input");
        return;
    }
    if (ctx.reloc_type != reloc_none) {
        if (op.kind != U::Lui || ctx.reloc_type != reloc_mips_hi16) {
            s.refuse("a relocation of type " + std::to_string(ctx.reloc_type) + " on a unary operation");
            return;
        }
        if (!s.load_relocated_address(ctx)) {
            return;
        }
        // The upper half is the address minus its signed low half, so that adding the low half
        // later gives the address back. For 0x80128000 the low half is -0x8000 and the result
        // 0x80130000; simply clearing the low 16 bits would end up 0x10000 short.
        a.movsx(x86::ecx, x86::ax);
        a.sub(x86::eax, x86::ecx);
        a.movsxd(x86::rax, x86::eax);
        s.write_int(op.output, ctx, x86::rax);
        return;
    }
    // Float-to-integer conversions go through the runtime's helpers, which give one defined result
    // for NaN and out-of-range inputs whatever the host instruction would do.
    auto convert = [&](auto* helper) {
        const bool single = is_single(op.input.operand);
        const x86::Xmm value = s.fpr(State::fpr_of(op.input.operand, ctx), !single);
        // The helpers get their input as a double in xmm0, and widening a single to a double is
        // exact. xmm0 is no cache register, so the argument is in place before the spill.
        if (single) {
            a.cvtss2sd(x86::xmm0, value);
        } else {
            a.movaps(x86::xmm0, value);
        }
        s.spill();
        s.call_absolute(address_of(helper));
        s.write_int(op.output, ctx, x86::rax);
    };
    // A float operation from a float register into one.
    auto float_result = [&](InstId instruction) {
        // The source is fetched before the result is claimed. If both are the same register,
        // fpr_result() returns that register as it is, and the instruction reads it before
        // writing.
        const unsigned source = State::fpr_of(op.input.operand, ctx);
        const x86::Xmm value = s.fpr(source, !is_single(op.input.operand));
        a.emit(instruction, s.fpr_result(State::fpr_of(op.output, ctx), source, !is_single(op.output)),
               value);
    };
    // An integer read into rax converted into a float register. Above the result, its register's
    // bits do not count, so clearing it first breaks the conversion's dependency on it.
    auto from_integer = [&](InstId instruction, const x86::Gp& integer) {
        // The integer has to be in rax before the destination is claimed and cleared: an in-place
        // conversion of f0 would otherwise read the zero.
        if (s.read_int(op.input.operand, ctx, x86::rax)) {
            const x86::Xmm dst = s.fpr_for_write(State::fpr_of(op.output, ctx), !is_single(op.output));
            a.xorps(dst, dst);
            a.emit(instruction, dst, integer);
        }
    };
    if ((op.kind == U::None || op.kind == U::ToInt32) && s.move_float(op, ctx)) {
        return;
    }
    switch (op.kind) {
    case U::None: {
        const bool from_hi = op.input.operand == OperandKind::Hi;
        const bool from_lo = op.input.operand == OperandKind::Lo;
        const bool sext = s.sign_extended_operand(op.input, ctx) ||
                          (from_hi && s.sign_extended(hi_register)) ||
                          (from_lo && s.sign_extended(lo_register));
        // mfhi and mflo copy the cache register.
        if ((from_hi || from_lo) && is_gpr_kind(op.output)) {
            const x86::Gp source = s.gpr(from_hi ? hi_register : lo_register);
            a.mov(s.gpr_for_write(gpr_of(op.output, ctx),
                                  sext ? State::Written::SignExtended : State::Written::Whole),
                  source);
            return;
        }
        // What move_float() leaves, such as words in odd float registers, takes this longer way
        // through rax.
        if (s.read_int(op.input.operand, ctx, x86::rax)) {
            s.write_int(op.output, ctx, x86::rax);
            if (sext && is_gpr_kind(op.output)) {
                s.mark_sign_extended(gpr_of(op.output, ctx));
            }
        }
        return;
    }
    case U::ToInt32:
        if (s.read_int(op.input.operand, ctx, x86::rax)) {
            // A 32-bit move result is a signed word: 0x80000000 becomes 0xFFFFFFFF80000000.
            a.movsxd(x86::rax, x86::eax);
            s.write_int(op.output, ctx, x86::rax);
        }
        return;
    case U::Lui:
        if (op.input.operand != OperandKind::ImmU16) {
            s.refuse("lui without an immediate");
            return;
        }
        // A move, which a comparison's flags survive: lui is often a branch's delay slot.
        s.keeping_flags(is_gpr_kind(op.output) ? gpr_of(op.output, ctx) : State::no_register, [&] {
            // The shifted immediate is a signed word: 0x8000 gives 0x80000000, which is loaded as
            // 0xFFFFFFFF80000000. The casts shift it as unsigned first and extend it afterwards.
            a.mov(is_gpr_kind(op.output)
                      ? s.gpr_for_write(gpr_of(op.output, ctx), State::Written::SignExtended)
                      : x86::Gp(x86::rax),
                  static_cast<int64_t>(
                      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(ctx.imm16)) << 16)));
        });
        if (!is_gpr_kind(op.output)) {
            s.write_int(op.output, ctx, x86::rax);
        }
        return;
    case U::NegateFloat:
    case U::AbsFloat:
    case U::NegateDouble:
    case U::AbsDouble: {
        // Sign-bit operations, as the host's negation and fabs do.
        const bool single = op.kind == U::NegateFloat || op.kind == U::AbsFloat;
        const bool negate = op.kind == U::NegateFloat || op.kind == U::NegateDouble;
        if (!s.read_int(op.input.operand, ctx, x86::rax)) {
            return;
        }
        const x86::Gp value = single ? x86::Gp(x86::eax) : x86::Gp(x86::rax);
        // Complementing the bit negates and resetting it takes the absolute value, whatever the
        // other bits are, so zeros and NaNs need no special case: -0.0, 0x80000000 as a single,
        // becomes 0.
        if (negate) {
            a.btc(value, single ? 31 : 63);
        } else {
            a.btr(value, single ? 31 : 63);
        }
        s.write_int(op.output, ctx, x86::rax);
        return;
    }
    case U::SqrtFloat:
        float_result(x86::Inst::kIdSqrtss);
        return;
    case U::SqrtDouble:
        float_result(x86::Inst::kIdSqrtsd);
        return;
    case U::ConvertSFromW:
        // Reads eax as a signed 32-bit number, so the zero extension left by read_int() does no
        // harm: 0xFFFFFFFF gives -1.0, where the 64-bit form would give 4294967296.0 after
        // rounding to a single.
        from_integer(x86::Inst::kIdCvtsi2ss, x86::eax);
        return;
    case U::ConvertDFromW:
        from_integer(x86::Inst::kIdCvtsi2sd, x86::eax);
        return;
    case U::ConvertSFromL:
        from_integer(x86::Inst::kIdCvtsi2ss, x86::rax);
        return;
    case U::ConvertDFromL:
        from_integer(x86::Inst::kIdCvtsi2sd, x86::rax);
        return;
    case U::ConvertDFromS:
        float_result(x86::Inst::kIdCvtss2sd);
        return;
    case U::ConvertSFromD:
        float_result(x86::Inst::kIdCvtsd2ss);
        return;
    case U::ConvertWFromS:
    case U::ConvertWFromD:
        convert(&rt::cvt_w);
        return;
    case U::ConvertLFromS:
    case U::ConvertLFromD:
        convert(&rt::cvt_l);
        return;
    case U::TruncateWFromS:
    case U::TruncateWFromD:
        convert(&rt::trunc_w);
        return;
    case U::RoundWFromS:
    case U::RoundWFromD:
        convert(&rt::round_w);
        return;
    case U::CeilWFromS:
    case U::CeilWFromD:
        convert(&rt::ceil_w);
        return;
    case U::FloorWFromS:
    case U::FloorWFromD:
        convert(&rt::floor_w);
        return;
    default:
        s.refuse("a unary operation the live generator does not know");
    }
}

// Multiply and divide inline, with the results of the runtime's helpers (rt::mult and the others):
// 32-bit forms sign-extend both halves, division by zero gives HI = the dividend and LO = -1 (1 for
// a negative signed dividend), and nothing traps on the host.
void LiveGenerator::emit_muldiv(InstrId instr_id, int reg1, int reg2) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    live::Assembler& a = s.a;
    using x86::rax;
    using x86::rcx;
    using x86::rdx;
    // Division and the 64-bit multiplications use rdx for themselves.
    if (instr_id != InstrId::mult && instr_id != InstrId::multu) {
        s.claim_rdx();
    }
    // Gives rdx back on every way out of the function, the refusal included, after the last
    // instruction that reads it has been emitted.
    struct ReleaseRdx {
        State& s;
        ~ReleaseRdx() { s.release_rdx(); }
    } release_rdx{s};
    enum class Width { Signed32, Unsigned32, Full64 };
    // The operands into rax and rcx, then the cache registers of HI and LO.
    x86::Gp hi;
    x86::Gp lo;
    auto operands = [&](Width width) {
        // Both operands are copied out before HI and LO are claimed, so the arithmetic below can
        // destroy its inputs without changing a guest register.
        for (const auto& [dst, reg] : {std::pair{rax, reg1}, std::pair{rcx, reg2}}) {
            if (reg == 0) {
                a.xor_(dst.r32(), dst.r32());
            } else if (width == Width::Signed32) {
                a.movsxd(dst, s.gpr_low_word(static_cast<unsigned>(reg)).r32());
            } else if (width == Width::Unsigned32) {
                a.mov(dst.r32(), s.gpr_low_word(static_cast<unsigned>(reg)).r32());
            } else {
                a.mov(dst, s.gpr(static_cast<unsigned>(reg)));
            }
        }
        // The 32-bit forms leave sign-extended words in both.
        const auto written = width == Width::Full64 ? State::Written::Whole : State::Written::SignExtended;
        // Claimed before any label or jump. Claiming a register may emit a store for its old
        // value, and such code inside one arm of the division would run on that path alone while
        // the cache state assumed it for both.
        hi = s.gpr_for_write(hi_register, written);
        lo = s.gpr_for_write(lo_register, written);
    };
    // rax / rcx into LO and HI. 32-bit forms divide the extended operands as 64-bit values, which
    // cannot overflow, and keep the low words sign-extended.
    auto divide = [&](Width width, bool is_signed) {
        operands(width);
        Label by_zero = a.newLabel();
        Label done = a.newLabel();
        a.test(rcx, rcx);
        a.jz(by_zero);
        if (width == Width::Full64 && is_signed) { // -2^63 / -1 is divided by 1 instead
            Label regular = a.newLabel();
            a.cmp(rcx, -1);
            a.jne(regular);
            // Every dividend over -1 comes this way: 7 gives LO = -7 and HI = 0. neg wraps -2^63
            // onto itself, where idiv would trap on the overflow.
            a.mov(lo, rax);
            a.neg(lo);
            a.xor_(hi.r32(), hi.r32());
            a.jmp(done);
            a.bind(regular);
        }
        if (is_signed) {
            // The division takes rdx:rax as its dividend, so rdx must be filled with the sign, or
            // with zero for the unsigned form. A leftover value there could make the quotient too
            // large and trap.
            a.cqo();
            a.idiv(rcx);
        } else {
            a.xor_(x86::edx, x86::edx);
            a.div(rcx);
        }
        if (width == Width::Full64) {
            a.mov(lo, rax);
            a.mov(hi, rdx);
        } else {
            // -2^31 / -1 is 2^31 as a 64-bit quotient; keeping its low word sign-extended gives
            // -2^31. The remainder comes from edx: -7 / 2 leaves LO = -3 and HI = -1.
            a.movsxd(lo, x86::eax);
            a.movsxd(hi, x86::edx);
        }
        a.jmp(done);
        a.bind(by_zero);
        // The jump was taken before anything changed rax, so it still holds the dividend.
        if (width == Width::Full64) {
            a.mov(hi, rax);
        } else {
            a.movsxd(hi, x86::eax);
        }
        if (is_signed) { // 1 for a negative dividend, else -1
            // For -5 the shift gives -1, the or leaves -1 and the negation gives 1. For 5 the
            // steps are 0, 1 and -1.
            a.mov(lo, hi);
            a.sar(lo, 63);
            a.or_(lo, 1);
            a.neg(lo);
        } else {
            a.mov(lo, -1);
        }
        a.bind(done);
    };
    switch (instr_id) {
    case InstrId::mult:
    case InstrId::multu: {
        const bool is_signed = instr_id == InstrId::mult;
        operands(is_signed ? Width::Signed32 : Width::Unsigned32);
        // The low 64 bits of a product are the same for signed and unsigned factors, so one
        // instruction serves both: 0xFFFFFFFF squared is 0xFFFFFFFE00000001, which leaves LO = 1
        // and HI = 0xFFFFFFFE, sign-extended.
        a.imul(rax, rcx); // the whole product fits in 64 bits
        a.movsxd(lo, x86::eax);
        if (is_signed) {
            // The arithmetic shift leaves the upper half already sign-extended. The logical one
            // fills with zeros, so the unsigned form needs the separate extension.
            a.sar(rax, 32);
            a.mov(hi, rax);
        } else {
            a.shr(rax, 32);
            a.movsxd(hi, x86::eax);
        }
        return;
    }
    case InstrId::dmult:
    case InstrId::dmultu:
        operands(Width::Full64);
        if (instr_id == InstrId::dmult) {
            // The one-operand forms put the 128-bit product in rdx:rax, upper half in rdx, so here
            // signed and unsigned do differ.
            a.imul(rcx);
        } else {
            a.mul(rcx);
        }
        a.mov(lo, rax);
        a.mov(hi, rdx);
        return;
    case InstrId::div:
        divide(Width::Signed32, true);
        return;
    case InstrId::divu:
        divide(Width::Unsigned32, false);
        return;
    case InstrId::ddiv:
        divide(Width::Full64, true);
        return;
    case InstrId::ddivu:
        divide(Width::Full64, false);
        return;
    default:
        s.refuse("a multiply or divide the live generator does not know");
    }
}

} // namespace N64Zorvek
