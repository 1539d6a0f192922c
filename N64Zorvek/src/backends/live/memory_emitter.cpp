#include "live_state.hpp"

namespace N64Zorvek {

bool LiveGenerator::State::load_relocated_address(const InstructionContext& ctx) {
    std::span<const uint32_t> table =
        ctx.reloc_tag_as_reference ? inputs.reference_section_addresses : inputs.local_section_addresses;
    if (ctx.reloc_section_index >= table.size()) {
        refuse("a relocation against section " + std::to_string(ctx.reloc_section_index) +
               ", which has no run-time address");
        return false;
    }
    a.mov(x86::rax, reinterpret_cast<uint64_t>(&table[ctx.reloc_section_index]));
    a.mov(x86::eax, x86::dword_ptr(x86::rax));
    a.add(x86::eax, static_cast<int32_t>(ctx.reloc_target_section_offset));
    return true;
}

bool LiveGenerator::State::load_lo16(const InstructionContext& ctx) {
    if (!load_relocated_address(ctx)) {
        return false;
    }
    a.movsx(x86::rcx, x86::ax);
    return true;
}

bool LiveGenerator::State::address_in_rax(const InstructionContext& ctx) {
    if (ctx.reloc_type != reloc_none) {
        if (ctx.reloc_type != reloc_mips_lo16) {
            refuse("a load or store with a relocation other than LO16");
            return false;
        }
        if (!load_lo16(ctx)) {
            return false;
        }
        gpr_into(x86::rax, ctx.rs);
        a.add(x86::eax, x86::ecx);
    } else if (ctx.rs == 0) {
        a.mov(x86::rax, static_cast<int64_t>(ctx.imm16));
        return true;
    } else if (ctx.imm16 == 0) {
        a.movsxd(x86::rax, gpr_low_word(ctx.rs).r32());
        return true;
    } else {
        a.lea(x86::eax, x86::ptr(gpr_low_word(ctx.rs), ctx.imm16)); // the low word alone is kept
    }
    a.movsxd(x86::rax, x86::eax);
    return true;
}

bool LiveGenerator::State::guest_memory(const InstructionContext& ctx, unsigned flip, uint32_t size,
                                        x86::Mem& out) {
    if (ctx.reloc_type == reloc_none && ctx.rs == 0 && flip == 0) {
        out = x86::ptr(reg_membase, ctx.imm16, size);
        return true;
    }
    // A sign-extended word plus the displacement is the address itself, or, where the sum crosses
    // from 0x7FFFFFFF to 0x80000000, the zero-extended low word, whose byte guest memory's second
    // view shows: memory is addressed from the register. A register kept as its low word holds it
    // zero-extended (or sign-extended), which guest memory's second view 4 GiB up serves alike; the
    // sign extension of any other value's low word is made for it, once (address_base).
    const std::optional<x86::Gp> base =
        ctx.reloc_type == reloc_none && ctx.rs != 0 ? address_base(ctx.rs) : std::nullopt;
    if (base) {
        if (flip == 0) {
            out = x86::ptr(reg_membase, *base, 0, ctx.imm16, size);
            return true;
        }
        a.lea(x86::rax, x86::ptr(*base, ctx.imm16));
        a.xor_(x86::rax, flip);
        out = x86::ptr(reg_membase, x86::rax, 0, 0, size);
        return true;
    }
    // A whole value newer than its slot: its low word plus the displacement, zero-extended.
    if (ctx.reloc_type == reloc_none && ctx.rs != 0) {
        const x86::Gp low_word = gpr_low_word(ctx.rs);
        if (ctx.imm16 == 0) {
            a.mov(x86::eax, low_word.r32());
        } else {
            a.lea(x86::eax, x86::ptr(low_word, ctx.imm16));
        }
    } else if (!address_in_rax(ctx)) {
        return false;
    }
    if (flip != 0) {
        a.xor_(x86::rax, flip);
    }
    out = x86::ptr(reg_membase, x86::rax, 0, 0, size);
    return true;
}

void LiveGenerator::State::load(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    if (op.kind == B::LWL || op.kind == B::LWR || op.kind == B::LDL || op.kind == B::LDR) {
        // The helpers merge memory into the register's old value.
        using Helper = uint64_t(const uint8_t*, uint64_t, uint64_t);
        Helper* helper = op.kind == B::LWL   ? &rt::lwl
                         : op.kind == B::LWR ? &rt::lwr
                         : op.kind == B::LDL ? &rt::ldl
                                             : &rt::ldr;
        if (!is_gpr_kind(op.output)) {
            refuse("an unaligned load into a register that is not a general register");
            return;
        }
        if (!address_in_rax(ctx)) {
            return;
        }
        spill();
        a.mov(x86::rsi, x86::rax);
        rdram_into(x86::rdi);
        gpr_into(x86::rdx, gpr_of(op.output, ctx));
        call_absolute(address_of(helper));
        write_int(op.output, ctx, x86::rax);
        return;
    }
    struct Form {
        B kind;
        unsigned flip;
        uint32_t size;
        InstId instruction;
        bool wide_destination; // the instruction writes the 64-bit register
        bool sign_extended;    // the result is a sign-extended word
    };
    static constexpr Form forms[] = {
        {B::LD, 0, 8, x86::Inst::kIdMov, true, false},    {B::LW, 0, 4, x86::Inst::kIdMovsxd, true, true},
        {B::LWU, 0, 4, x86::Inst::kIdMov, false, false},  {B::LH, 2, 2, x86::Inst::kIdMovsx, true, true},
        {B::LHU, 2, 2, x86::Inst::kIdMovzx, false, true}, {B::LB, 3, 1, x86::Inst::kIdMovsx, true, true},
        {B::LBU, 3, 1, x86::Inst::kIdMovzx, false, true},
    };
    const Form* form =
        std::find_if(std::begin(forms), std::end(forms), [&](const Form& f) { return f.kind == op.kind; });
    if (form == std::end(forms)) {
        refuse("a load the live generator does not know");
        return;
    }
    x86::Mem memory;
    if (!guest_memory(ctx, form->flip, form->size, memory)) {
        return;
    }
    const bool to_gpr = is_gpr_kind(op.output);
    if (op.kind == B::LW && is_word(op.output) && fpr_of(op.output, ctx) % 2 == 0) { // lwc1
        a.movss(fpr_for_write(fpr_of(op.output, ctx), false), memory);
        return;
    }
    const x86::Gp dst = to_gpr ? gpr_for_write(gpr_of(op.output, ctx),
                                               form->sign_extended ? Written::SignExtended : Written::Whole)
                               : x86::Gp(x86::rax);
    a.emit(form->instruction, form->wide_destination ? dst : dst.r32(), memory);
    if (op.kind == B::LD) {
        a.rol(dst, 32); // doublewords are kept as two words, the high one first
    }
    if (!to_gpr) {
        write_int(op.output, ctx, x86::rax);
    }
}

void LiveGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    live::Assembler& a = s.a;
    auto unaligned = [&](void (*helper)(uint8_t*, uint64_t, uint64_t)) {
        if (!s.address_in_rax(ctx)) {
            return;
        }
        s.spill();
        a.mov(x86::rsi, x86::rax);
        if (is_gpr_kind(op.value)) {
            s.gpr_into(x86::rdx, gpr_of(op.value, ctx));
        } else if (!s.read_int(op.value, ctx, x86::rdx)) {
            return;
        }
        s.rdram_into(x86::rdi);
        s.call_absolute(address_of(helper));
    };
    // Aligned stores: the address first where it needs rcx (a relocated one), then the value. A
    // value that is no general register is read first otherwise: an odd word view takes rdx, which
    // may hold the address's base; and so is a doubleword, whose whole read of a narrowed base
    // register would overwrite the base.
    auto aligned = [&](unsigned flip, uint32_t size) {
        const bool from_xmm = op.kind == StoreOpKind::SWC1 && is_word(op.value) &&
                              s.fpr_of(op.value, ctx) % 2 == 0 &&
                              s.cache.floats.xmm_of[s.fpr_of(op.value, ctx)] >= 0;
        const bool value_first = ctx.reloc_type == reloc_none &&
                                 ((!is_gpr_kind(op.value) && !from_xmm) ||
                                  (size == 8 && is_gpr_kind(op.value) && gpr_of(op.value, ctx) != 0));
        if (value_first && !s.read_int(op.value, ctx, x86::rcx)) {
            return;
        }
        x86::Mem memory;
        if (!s.guest_memory(ctx, flip, size, memory)) {
            return;
        }
        x86::Gp value = x86::rcx;
        if (is_gpr_kind(op.value) && gpr_of(op.value, ctx) == 0) {
            a.mov(memory, 0);
            return;
        }
        if (from_xmm) {
            a.movss(memory, s.fpr(s.fpr_of(op.value, ctx), false));
            return;
        }
        if (is_gpr_kind(op.value) && size != 8) {
            value = s.gpr_low_word(gpr_of(op.value, ctx));
        } else if (!value_first && !s.read_int(op.value, ctx, x86::rcx)) {
            return;
        }
        if (size == 8) {
            a.rol(x86::rcx, 32); // doublewords are kept as two words, the high one first
        }
        const x86::Gp sized = size == 8   ? x86::Gp(value.r64())
                              : size == 4 ? x86::Gp(value.r32())
                              : size == 2 ? x86::Gp(value.r16())
                                          : x86::Gp(value.r8());
        a.mov(memory, sized);
    };
    switch (op.kind) {
    case StoreOpKind::SD:
    case StoreOpKind::SDC1:
        aligned(0, 8);
        break;
    case StoreOpKind::SW:
    case StoreOpKind::SWC1:
        // A comparison's flags survive a word store with a plain address (movs only).
        if (ctx.reloc_type == reloc_none) {
            s.keeping_flags(State::no_register, [&] { aligned(0, 4); });
        } else {
            aligned(0, 4);
        }
        break;
    case StoreOpKind::SH:
        aligned(2, 2);
        break;
    case StoreOpKind::SB:
        aligned(3, 1);
        break;
    case StoreOpKind::SWL:
        unaligned(&rt::swl);
        break;
    case StoreOpKind::SWR:
        unaligned(&rt::swr);
        break;
    case StoreOpKind::SDL:
        unaligned(&rt::sdl);
        break;
    case StoreOpKind::SDR:
        unaligned(&rt::sdr);
        break;
    }
}

} // namespace N64Zorvek
