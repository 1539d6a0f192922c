/*
 * Turns a 32-bit MIPS instruction word into an instruction id, works out branch and jump targets,
 * and prints assembly text. An included list is expanded into a constant table of match/mask rows,
 * checked at compile time and indexed by opcode, function field and id. The constructor narrows a
 * word to a few candidate rows, takes the one that matches, and may then swap its id for a
 * pseudo-instruction the caller enabled. Disassembly looks that id up among the
 * pseudo-instructions first and the real rows second, then walks the entry's operand string.
 */
#include "n64zorvek/decoder.hpp"

#include <array>
#include <cstdio>

namespace N64Zorvek {
namespace {

// A word belongs to a row when (word & mask) == match, so mask marks the fixed bits and match
// gives their values. The operands string is a format that disassemble() interprets one character
// at a time.
struct Row {
    InstrId id;
    const char* mnemonic;
    uint32_t match;
    uint32_t mask;
    const char* operands;
    uint32_t flags;
};

constexpr Row rows[] = {
#define INSTRUCTION(id_, mnemonic_, match_, mask_, operands_, flags_)                                        \
    {InstrId::id_, mnemonic_, match_, mask_, operands_, flags_},
#include "n64zorvek/instructions.inc"
#undef INSTRUCTION
};

// Rows accept disjoint sets of words: two rows overlap when they agree on every bit both masks fix.
constexpr bool rows_are_disjoint() {
    for (size_t a = 0; a < std::size(rows); a++) {
        for (size_t b = a + 1; b < std::size(rows); b++) {
            // A fallback row may overlap others on purpose: the decoder uses it when no ordinary
            // row accepts the word.
            if ((rows[a].flags | rows[b].flags) & FALLBACK) {
                continue;
            }
            uint32_t common = rows[a].mask & rows[b].mask;
            // For example, masks 0xFC000000 and 0xFC1F0000 share the top six bits. If both matches
            // have the same opcode there, the XOR leaves nothing under the common mask and some
            // word would fit both rows.
            if (((rows[a].match ^ rows[b].match) & common) == 0) {
                return false;
            }
        }
        // A match bit outside the mask could never equal the masked word, so such a row would be
        // dead.
        if ((rows[a].match & ~rows[a].mask) != 0) {
            return false;
        }
    }
    return true;
}
static_assert(rows_are_disjoint(), "two instruction rows accept the same word");

constexpr bool special_rows_fix_the_function_field() {
    for (const Row& row : rows) {
        // Tables files a SPECIAL row under one function value taken from its match. A row with
        // part of that field open would be missed for its other values.
        if ((row.match >> 26) == 0 && (row.mask & 0x3F) != 0x3F) {
            return false;
        }
    }
    return true;
}
static_assert(special_rows_fix_the_function_field(), "a SPECIAL row leaves its function field open");

// These rows carry no match or mask because apply_pseudos() chooses them by looking at the fields
// of an instruction already decoded.
struct PseudoRow {
    InstrId id;
    const char* mnemonic;
    const char* operands;
};
constexpr PseudoRow pseudo_rows[] = {
    {InstrId::b, "b", "p"},         {InstrId::beqz, "beqz", "s,p"}, {InstrId::bnez, "bnez", "s,p"},
    {InstrId::bal, "bal", "p"},     {InstrId::move, "move", "d,s"}, {InstrId::not_, "not", "d,s"},
    {InstrId::negu, "negu", "d,t"}, {InstrId::nop, "nop", ""},
};

// Row of each real id, and the flags each pseudo-instruction inherits from the instruction it
// stands for.
struct Tables {
    std::array<const Row*, static_cast<size_t>(InstrId::count)> by_id{};
    // Rows grouped by primary opcode, so a decode scans only the rows of its opcode; the many rows
    // of opcode 0 (SPECIAL) grouped once more by their function field, which every one of them fixes.
    std::array<std::array<const Row*, 128>, 64> by_opcode{};
    std::array<uint8_t, 64> opcode_count{};
    std::array<std::array<const Row*, 8>, 64> special_by_function{};
    std::array<uint8_t, 64> special_count{};

    constexpr Tables() {
        for (const Row& row : rows) {
            by_id[static_cast<size_t>(row.id)] = &row;
            unsigned opcode = row.match >> 26;
            if (opcode == 0) {
                unsigned function = row.match & 0x3F;
                // The bucket sizes are fixed at 8 here and 128 below. As the object is built at
                // compile time, one row too many is an out-of-bounds write that stops the build.
                special_by_function[function][special_count[function]++] = &row;
            } else {
                by_opcode[opcode][opcode_count[opcode]++] = &row;
            }
        }
    }
};
constexpr Tables tables;

const Row* row_of(InstrId id) {
    return tables.by_id[static_cast<size_t>(id)];
}

// Maps a pseudo-instruction back to the real one that encodes it, and returns other ids unchanged.
// A new pseudo-instruction needs a case here as well as in pseudo_rows and apply_pseudos(), or it
// ends up with no flags.
constexpr InstrId base_of_pseudo(InstrId id) {
    switch (id) {
    case InstrId::b:
    case InstrId::beqz:
        return InstrId::beq;
    case InstrId::bnez:
        return InstrId::bne;
    case InstrId::bal:
        return InstrId::bgezal;
    case InstrId::move:
        return InstrId::or_;
    case InstrId::not_:
        return InstrId::nor;
    case InstrId::negu:
        return InstrId::subu;
    case InstrId::nop:
        return InstrId::sll;
    default:
        return id;
    }
}

constexpr std::array<uint32_t, static_cast<size_t>(InstrId::count)> flags_by_id() {
    std::array<uint32_t, static_cast<size_t>(InstrId::count)> flags{};
    for (size_t id = 0; id < flags.size(); id++) {
        const Row* row = tables.by_id[static_cast<size_t>(base_of_pseudo(static_cast<InstrId>(id)))];
        // An id without a row, even after mapping to its base, gets flags of 0.
        flags[id] = row ? row->flags : 0;
    }
    return flags;
}

const PseudoRow* pseudo_row(InstrId id) {
    for (const PseudoRow& row : pseudo_rows) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

InstrId apply_pseudos(InstrId id, const Instruction& in, PseudoInstructions p) {
    switch (id) {
    case InstrId::beq:
        // This test must come before beqz: beq zero,zero also has rt == 0 and would otherwise be
        // printed as beqz zero.
        if (p.b && in.rs() == 0 && in.rt() == 0) {
            return InstrId::b;
        }
        if (p.beqz && in.rt() == 0) {
            return InstrId::beqz;
        }
        return id;
    case InstrId::bne:
        return p.bnez && in.rt() == 0 ? InstrId::bnez : id;
    case InstrId::bgezal:
        return p.bal && in.rs() == 0 ? InstrId::bal : id;
    case InstrId::or_:
        return p.move && in.rt() == 0 ? InstrId::move : id;
    case InstrId::nor:
        return p.not_ && in.rt() == 0 ? InstrId::not_ : id;
    case InstrId::subu:
        return p.negu && in.rs() == 0 ? InstrId::negu : id;
    case InstrId::sll:
        // The whole word must be zero. Another sll that writes to register zero stays an sll.
        return p.nop && in.word() == 0 ? InstrId::nop : id;
    default:
        return id;
    }
}

constexpr const char* gpr_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};

void append_hex(std::string& out, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    out += text;
}

void append_decimal(std::string& out, int value) {
    out += std::to_string(value);
}

void append_fpr(std::string& out, unsigned reg) {
    out += "$f";
    out += std::to_string(reg);
}

} // namespace

constexpr std::array<uint32_t, static_cast<size_t>(InstrId::count)> instruction_flags = flags_by_id();

Instruction::Instruction(uint32_t word, uint32_t vram, PseudoInstructions pseudos)
    : word_(word), vram_(vram) {
    unsigned opcode = word >> 26;
    const Row* fallback = nullptr;
    const Row* const* candidates =
        opcode == 0 ? tables.special_by_function[word & 0x3F].data() : tables.by_opcode[opcode].data();
    const unsigned count = opcode == 0 ? tables.special_count[word & 0x3F] : tables.opcode_count[opcode];
    for (unsigned i = 0; i < count; i++) {
        const Row* row = candidates[i];
        // The candidates share only the opcode, or the function field for SPECIAL, so the full
        // mask still has to be compared.
        if ((word & row->mask) != row->match) {
            continue;
        }
        if (row->flags & FALLBACK) {
            // The search goes on, since an ordinary row later in the list takes precedence. If no
            // row fits at all, id_ keeps its initial value.
            fallback = row;
            continue;
        }
        // The pseudo check reads register fields through *this, which works because word_ was set
        // in the initializer list.
        id_ = apply_pseudos(row->id, *this, pseudos);
        return;
    }
    if (fallback != nullptr) {
        id_ = fallback->id;
    }
}

uint32_t Instruction::branch_target() const {
    uint32_t f = flags();
    if (f & BRANCH) {
        // The offset counts instructions from the delay slot. At vram 0x80001000 an immediate of
        // 0xFFFF is -1, giving 0x80001004 - 4 = 0x80001000, a branch to itself.
        return vram_ + 4 + static_cast<uint32_t>(static_cast<int32_t>(imm_s16()) * 4);
    }
    if (f & JUMP) {
        // The top four bits come from the delay slot's address, not the jump's own. Word
        // 0x0C000400 at 0x80001000 gives 0x80000000 | 0x1000 = 0x80001000.
        return ((vram_ + 4) & 0xF0000000u) | ((word_ & 0x03FFFFFFu) << 2);
    }
    return 0;
}

std::string_view mnemonic(InstrId id) {
    if (const PseudoRow* pseudo = pseudo_row(id)) {
        return pseudo->mnemonic;
    }
    const Row* row = row_of(id);
    return row ? row->mnemonic : "invalid";
}

std::string_view Instruction::mnemonic() const {
    return N64Zorvek::mnemonic(id_);
}

std::string_view gpr_name(unsigned reg) {
    return gpr_names[reg & 31];
}

std::string Instruction::disassemble() const {
    std::string out;
    const char* operands;
    if (const PseudoRow* pseudo = pseudo_row(id_)) {
        out = pseudo->mnemonic;
        operands = pseudo->operands;
    } else if (const Row* row = row_of(id_)) {
        out = row->mnemonic;
        operands = row->operands;
    } else {
        // With no table entry the raw word is printed as data, so no bits are lost from the
        // listing.
        out = ".word\t";
        append_hex(out, word_);
        return out;
    }
    if (*operands != '\0') {
        out += '\t';
    }
    // Letters listed below stand for fields and other characters, such as commas, are copied. For
    // move, "d,s" with rd 4 and rs 5 prints a0,a1.
    for (const char* op = operands; *op != '\0'; op++) {
        switch (*op) {
        case 'd':
            out += gpr_name(rd());
            break;
        case 's':
            out += gpr_name(rs());
            break;
        case 't':
            out += gpr_name(rt());
            break;
        case 'z':
            out += "zero";
            break;
        case 'D':
            append_fpr(out, fd());
            break;
        case 'S':
            append_fpr(out, fs());
            break;
        case 'T':
            append_fpr(out, ft());
            break;
        case 'G':
            out += '$';
            append_decimal(out, static_cast<int>(rd()));
            break;
        case 'C':
            if (rd() == 31) {
                out += "c1_fcsr";
            } else if (rd() == 0) {
                out += "c1_fir";
            } else {
                out += '$';
                append_decimal(out, static_cast<int>(rd()));
            }
            break;
        case 'i':
            append_hex(out, imm_u16());
            break;
        case 'j':
        case 'o':
            append_decimal(out, imm_s16());
            break;
        case 'p':
        case 'a':
            append_hex(out, branch_target());
            break;
        case '<':
            append_hex(out, sa());
            break;
        case 'k':
            append_hex(out, rt());
            break;
        case 'B':
            if (uint32_t code = (word_ >> 6) & 0xFFFFF) {
                append_hex(out, code);
            }
            break;
        case 'c': {
            uint32_t first = (word_ >> 16) & 0x3FF;
            uint32_t second = (word_ >> 6) & 0x3FF;
            // A zero first code is still printed when the second is set, to keep its position: 0
            // and 7 give 0x0,0x7, while 7 and 0 give just 0x7.
            if (first != 0 || second != 0) {
                append_hex(out, first);
            }
            if (second != 0) {
                out += ',';
                append_hex(out, second);
            }
            break;
        }
        case 'q':
            if (uint32_t code = (word_ >> 6) & 0x3FF) {
                // The comma is written here rather than in the operand string, so that a zero code
                // leaves no trailing comma.
                out += ',';
                append_hex(out, code);
            }
            break;
        case 'J':
            // Register 31 is the usual link register and is left implied; another rd is spelled
            // out.
            if (rd() != 31) {
                out += gpr_name(rd());
                out += ',';
            }
            out += gpr_name(rs());
            break;
        case 'E':
            out += '$';
            append_decimal(out, static_cast<int>(rt()));
            break;
        case 'N':
            append_hex(out, word_ & 0x01FFFFFF);
            break;
        default:
            out += *op;
            break;
        }
    }
    // A table with no operands leaves the separator alone at the end ("break" with code 0).
    if (!out.empty() && out.back() == '\t') {
        out.pop_back();
    }
    return out;
}

} // namespace N64Zorvek
