/*
 * Emits host code for guest float arithmetic, comparisons, register moves and rounding-mode
 * access. Operands come from the xmm cache through fpr(), and the destination is claimed after
 * them, which marks it newer than its context slot. A comparison leaves a 0 or 1 and, for the FP
 * condition, also the host flags with a note of where they hold. Moves that the cache cannot serve
 * go back to the caller, and the rounding-mode hooks spill the cache before they call the runtime.
 */
#include "live_state.hpp"

namespace N64Zorvek {

void LiveGenerator::State::binary_float(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    const bool single = is_single(op.operand1.operand);
    const unsigned fs = fpr_of(op.operand1.operand, ctx);
    const unsigned ft = fpr_of(op.operand2.operand, ctx);
    // Each fetch stamps its register with the newest use clock and bind_float() evicts the oldest,
    // so fetching ft, or claiming fd later, cannot push fs out.
    const x86::Xmm x = fpr(fs, !single);
    const x86::Xmm y = fpr(ft, !single);
    auto arithmetic = [&](B kind) {
        static constexpr std::pair<B, InstId> forms[] = {
            {B::AddFloat, x86::Inst::kIdAddss}, {B::AddDouble, x86::Inst::kIdAddsd},
            {B::SubFloat, x86::Inst::kIdSubss}, {B::SubDouble, x86::Inst::kIdSubsd},
            {B::MulFloat, x86::Inst::kIdMulss}, {B::MulDouble, x86::Inst::kIdMulsd},
            {B::DivFloat, x86::Inst::kIdDivss}, {B::DivDouble, x86::Inst::kIdDivsd},
        };
        const InstId instruction = std::find_if(std::begin(forms), std::end(forms), [&](const auto& form) {
                                       return form.first == kind;
                                   })->second;
        const unsigned fd = fpr_of(op.output, ctx);
        // A NaN operand gives the first NaN, so fs stays the first operand.
        if (fd == fs) {
            // In place: the operation keeps the rest of the slot, as the guest's does.
            a.emit(instruction, fpr_result(fd, fs, !single), y);
        } else if (fd == ft) {
            // fd already holds the second operand, so the result is built in xmm0: for f2 = f4 -
            // f2, copying f4 into f2 first would give 0. The register form of movss replaces just
            // the low word, so the rest of a single's register stays.
            a.movaps(x86::xmm0, x);
            a.emit(instruction, x86::xmm0, y);
            a.emit(single ? x86::Inst::kIdMovss : x86::Inst::kIdMovsd, fpr_result(fd, ft, !single),
                   x86::xmm0);
        } else {
            const x86::Xmm dst = fpr_for_write(fd, !single);
            a.movaps(dst, x);
            a.emit(instruction, dst, y);
        }
    };
    // Ordered comparisons: false when either operand is NaN. The FP condition's flags stay for
    // the branch on it: those of the comparison, or for equality those of the and that takes the
    // parity in, which leaves zero where the result is false.
    auto compare = [&](bool swap, CondCode cc) {
        if (single) {
            a.ucomiss(swap ? y : x, swap ? x : y);
        } else {
            a.ucomisd(swap ? y : x, swap ? x : y);
        }
        // A NaN operand sets ZF, PF and CF together. The above and above-or-equal tests need CF
        // clear, so they come out false; a < b tested as below would come out true, hence the
        // swapped operands. Equality looks at ZF, so parity is masked in: NaN == 1 gives al = 1,
        // cl = 0 and a result of 0.
        a.set(cc, x86::al);
        if (cc == CondCode::kEqual) {
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        }
        if (op.output != OperandKind::Fcc) {
            a.movzx(x86::eax, x86::al);
            write_int(op.output, ctx, x86::rax);
            return;
        }
        a.movzx(gpr_for_write(fcc_register).r32(), x86::al);
        compared = fcc_register;
        // After the and, a true result is non-zero, so equality is branched on with the opposite
        // condition. The flags count while compared_at is still the end of the code.
        compared_true = cc == CondCode::kEqual ? CondCode::kNotEqual : cc;
        compared_at = a.offset();
    };
    switch (op.kind) {
    case B::AddFloat:
    case B::AddDouble:
    case B::SubFloat:
    case B::SubDouble:
    case B::MulFloat:
    case B::MulDouble:
    case B::DivFloat:
    case B::DivDouble:
        arithmetic(op.kind);
        break;
    case B::EqualFloat:
    case B::EqualDouble:
        compare(false, CondCode::kEqual);
        break;
    case B::LessFloat:
    case B::LessDouble:
        compare(true, CondCode::kUnsignedGT); // b > a
        break;
    case B::LessEqFloat:
    case B::LessEqDouble:
        compare(true, CondCode::kUnsignedGE); // b >= a
        break;
    default:
        refuse("a float operation the live generator does not know");
    }
}

// Returns false before emitting anything, so that process_unary_op() can go on to its general
// path.
bool LiveGenerator::State::move_float(const UnaryOpEntry& op, const InstructionContext& ctx) {
    const OperandKind in = op.input.operand;
    const OperandKind out = op.output;
    auto in_context = [&](OperandKind kind) {
        return is_high_word(kind) || (is_word(kind) && fpr_of(kind, ctx) % 2 != 0);
    };
    if (in_context(in) || in_context(out) || op.input.modifier != UnaryOpKind::None) {
        return false;
    }
    if (op.kind == UnaryOpKind::None && is_single_or_double(in) && is_single_or_double(out)) { // mov.s, mov.d
        const bool whole = is_double_operand(out);
        const x86::Xmm source = fpr(fpr_of(in, ctx), whole);
        if (fpr_of(out, ctx) != fpr_of(in, ctx)) {
            a.movaps(fpr_for_write(fpr_of(out, ctx), whole), source);
        }
        return true;
    }
    if (op.kind == UnaryOpKind::None && is_gpr_kind(in) && (is_word(out) || is_float_operand(out))) {
        const unsigned reg = gpr_of(in, ctx);
        const bool whole = !is_word(out) && !is_single(out); // dmtc1
        // Register 0 is not fetched: the empty Gp stays unused, since xorps makes the zero.
        const x86::Gp value = reg == 0 ? x86::Gp() : whole ? gpr(reg) : gpr_low_word(reg);
        const x86::Xmm dst = fpr_for_write(fpr_of(out, ctx), whole);
        if (reg == 0) {
            a.xorps(dst, dst);
        } else if (whole) {
            a.movq(dst, value);
        } else {
            a.movd(dst, value.r32());
        }
        return true;
    }
    const bool mfc1 = op.kind == UnaryOpKind::ToInt32 && is_word(in);
    const bool dmfc1 = op.kind == UnaryOpKind::None && is_float_operand(in) && !is_word(in) && !is_single(in);
    if (is_gpr_kind(out) && (mfc1 || dmfc1)) {
        // mfc1's result is the sign extension of its low word, which the cache register may keep.
        fpr_bits_into(gpr_for_write(gpr_of(out, ctx), mfc1 ? Written::LowWord : Written::Whole),
                      fpr_of(in, ctx), dmfc1);
        return true;
    }
    return false;
}

void LiveGenerator::emit_check_fr(int) {}

void LiveGenerator::emit_check_nan(int, bool) {}

void LiveGenerator::emit_cop1_cs_read(int reg) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (reg == 0) {
        return;
    }
    s.spill();
    s.call_absolute(address_of(&rt::get_rounding_mode));
    s.a.movsxd(s.gpr_for_write(static_cast<unsigned>(reg)), x86::eax);
}

void LiveGenerator::emit_cop1_cs_write(int reg) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    // rdi is itself a cache register, so the argument is loaded after the spill; loaded earlier,
    // it could overwrite a guest value not yet written back.
    s.spill();
    s.gpr_into(x86::edi, static_cast<unsigned>(reg));
    s.call_absolute(address_of(&rt::set_rounding_mode));
}

} // namespace N64Zorvek
