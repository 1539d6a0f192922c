#include "frame.hpp"

#include <cstring>

namespace N64Zorvek::live {

namespace {

void encode_push_or_pop(std::vector<uint8_t>& out, const x86::Gp& reg, uint8_t opcode) {
    if (reg.id() >= 8) {
        out.push_back(0x41);
    }
    out.push_back(static_cast<uint8_t>(opcode + (reg.id() & 7)));
}

void encode_rsp_adjustment(std::vector<uint8_t>& out, uint8_t operation, int32_t size) {
    if (size != 0) {
        out.insert(out.end(), {0x48, 0x83, operation, static_cast<uint8_t>(size)});
    }
}

// DWARF numbers of the registers a frame saves.
uint8_t dwarf_register(const x86::Gp& reg) {
    switch (reg.id()) {
    case x86::Gp::kIdBx:
        return 3;
    case x86::Gp::kIdBp:
        return 6;
    default:
        return static_cast<uint8_t>(reg.id()); // r8-r15 keep their numbers
    }
}

} // namespace

std::vector<uint8_t> prologue_bytes(const Frame& frame) {
    std::vector<uint8_t> out;
    for (int host = first_callee_saved_cache_register; host < cache_size; host++) {
        if ((frame.saved >> host) & 1) {
            encode_push_or_pop(out, cache_registers[host], 0x50);
        }
    }
    encode_rsp_adjustment(out, 0xEC, frame.size()); // sub rsp, size
    if (frame.has_slots) {
        out.insert(out.end(), {0x31, 0xC0}); // xor eax, eax
        for (uint8_t slot = 0; slot < 3; slot++) {
            out.insert(out.end(),
                       {0x48, 0x89, 0x44, 0x24, static_cast<uint8_t>(8 * slot)}); // mov [rsp+8*slot], rax
        }
    }
    return out;
}

std::vector<uint8_t> epilogue_bytes(const Frame& frame) {
    std::vector<uint8_t> out;
    encode_rsp_adjustment(out, 0xC4, frame.size()); // add rsp, size
    for (int host = cache_size; host-- > first_callee_saved_cache_register;) {
        if ((frame.saved >> host) & 1) {
            encode_push_or_pop(out, cache_registers[host], 0x58);
        }
    }
    out.push_back(0xC3); // ret
    return out;
}

std::vector<uint8_t> unwind_info(uint64_t code_start, const std::vector<FunctionRanges>& functions) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t value) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    };
    auto u64 = [&](uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    };
    auto pad_and_set_length = [&](size_t start) {
        while ((out.size() - start) % 8 != 0) {
            out.push_back(0); // DW_CFA_nop
        }
        uint32_t length = static_cast<uint32_t>(out.size() - start - 4);
        std::memcpy(&out[start], &length, 4);
    };
    u32(0); // CIE length, set below
    u32(0); // CIE id
    const uint8_t cie[] = {
        1,    'z',  'R', 0, // version, augmentation
        1,    0x78, 16,     // code alignment 1, data alignment -8, return address in DWARF register 16
        1,    0,            // augmentation data: pointers are absolute
        0x0C, 7,    8,      // CFA = rsp + 8
        0x90, 1,            // return address at CFA - 8
    };
    out.insert(out.end(), std::begin(cie), std::end(cie));
    pad_and_set_length(0);
    // `saved` lists the registers as pushed, the first right below the return address.
    auto describe = [&](size_t start, size_t end, int32_t cfa_offset, const std::vector<x86::Gp>& saved) {
        const size_t fde = out.size();
        u32(0);                                 // FDE length
        u32(static_cast<uint32_t>(out.size())); // distance back to the CIE
        u64(code_start + start);
        u64(end - start);
        out.push_back(0);    // no augmentation data
        out.push_back(0x0E); // DW_CFA_def_cfa_offset, below 128 so one byte
        out.push_back(static_cast<uint8_t>(cfa_offset));
        for (size_t i = 0; i < saved.size(); i++) {
            out.push_back(static_cast<uint8_t>(0x80 | dwarf_register(saved[i]))); // DW_CFA_offset
            out.push_back(static_cast<uint8_t>(2 + i));                           // at CFA - 16 - 8i
        }
        pad_and_set_length(fde);
    };
    for (const FunctionRanges& function : functions) {
        describe(function.thunk_start, function.body_start, thunk_cfa_offset, {reg_ctx, reg_membase});
        std::vector<x86::Gp> saved;
        for (int host = first_callee_saved_cache_register; host < cache_size; host++) {
            if ((function.frame.saved >> host) & 1) {
                saved.push_back(cache_registers[host]);
            }
        }
        describe(function.body_start, function.end, function.frame.cfa_offset(), saved);
    }
    u32(0); // end of the list
    return out;
}

} // namespace N64Zorvek::live
