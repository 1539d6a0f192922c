#include "live_state.hpp"

namespace N64Zorvek {

x86::Mem LiveGenerator::State::word_view(unsigned f) {
    if ((f & 1) == 0) {
        return x86::dword_ptr(reg_ctx, fpr_offset(f));
    }
    evict(rdx_cache_register);
    a.mov(x86::rdx, x86::qword_ptr(reg_ctx, offsetof(zorvek_context, f_odd_base)));
    return x86::dword_ptr(x86::rdx, static_cast<int32_t>(8 * (f - 1)));
}

x86::Mem LiveGenerator::State::float_slot(OperandKind kind, const InstructionContext& ctx) const {
    unsigned f = float_register(kind, ctx.fd, ctx.fs, ctx.ft);
    return is_single(kind) ? x86::dword_ptr(reg_ctx, fpr_offset(f)) : x86::qword_ptr(reg_ctx, fpr_offset(f));
}

void LiveGenerator::State::load_float(OperandKind kind, const InstructionContext& ctx, const x86::Xmm& dst) {
    if (is_single(kind)) {
        a.movss(dst, float_slot(kind, ctx));
    } else {
        a.movsd(dst, float_slot(kind, ctx));
    }
}

void LiveGenerator::State::store_float(OperandKind kind, const InstructionContext& ctx, const x86::Xmm& src) {
    if (is_single(kind)) {
        a.movss(float_slot(kind, ctx), src);
    } else {
        a.movsd(float_slot(kind, ctx), src);
    }
}

void LiveGenerator::State::binary_float(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    load_float(op.operand1.operand, ctx, x86::xmm0);
    load_float(op.operand2.operand, ctx, x86::xmm1);
    const bool single = is_single(op.operand1.operand);
    auto arithmetic = [&](B kind) {
        switch (kind) {
        case B::AddFloat:
            a.addss(x86::xmm0, x86::xmm1);
            break;
        case B::AddDouble:
            a.addsd(x86::xmm0, x86::xmm1);
            break;
        case B::SubFloat:
            a.subss(x86::xmm0, x86::xmm1);
            break;
        case B::SubDouble:
            a.subsd(x86::xmm0, x86::xmm1);
            break;
        case B::MulFloat:
            a.mulss(x86::xmm0, x86::xmm1);
            break;
        case B::MulDouble:
            a.mulsd(x86::xmm0, x86::xmm1);
            break;
        case B::DivFloat:
            a.divss(x86::xmm0, x86::xmm1);
            break;
        default:
            a.divsd(x86::xmm0, x86::xmm1);
            break;
        }
        store_float(op.output, ctx, x86::xmm0);
    };
    // Ordered comparisons: false when either operand is NaN.
    auto compare = [&](bool swap, CondCode cc) {
        if (single) {
            a.ucomiss(swap ? x86::xmm1 : x86::xmm0, swap ? x86::xmm0 : x86::xmm1);
        } else {
            a.ucomisd(swap ? x86::xmm1 : x86::xmm0, swap ? x86::xmm0 : x86::xmm1);
        }
        a.set(cc, x86::al);
        if (cc == CondCode::kEqual) {
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        }
        a.movzx(x86::eax, x86::al);
        write_int(op.output, ctx, x86::rax);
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
    s.spill();
    s.gpr_into(x86::edi, static_cast<unsigned>(reg));
    s.call_absolute(address_of(&rt::set_rounding_mode));
}

} // namespace N64Zorvek
