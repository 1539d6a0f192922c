#include "n64zorvek/cpp/cpp_generator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

namespace N64Zorvek::tools {
namespace {

// A 32-bit constant in generated code.
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", value);
    return text;
}

std::string hex_text(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Guest registers are locals of each function: general register n is `rn`, floating-point slot n
// `fn`. The context meets them only where control leaves the function (see emit_function_end).
std::string gpr(unsigned reg) {
    return reg == 0 ? std::string("uint64_t{0}") : "r" + std::to_string(reg);
}

// A word or doubleword access from a register with a non-negative displacement passes the
// register's low word and the displacement apart, which the runtime's helpers add on the host
// (N64Zorvek::rt::load_u32); a negative one could take the host below the reservation.
std::optional<std::string> word_access_address(const std::string& base, const InstructionContext& ctx) {
    if (ctx.imm16 < 0) {
        return std::nullopt;
    }
    return "static_cast<uint32_t>(" + base + "), " + std::to_string(ctx.imm16);
}

// A floating-point register access stands in the text as a mark, the view and the slot number, until
// the function ends and the type of each slot's local is known: a view letter in lower case reads,
// in upper case (only at a statement's start, before " = ") writes.
constexpr char fpr_mark = '\x01';
enum class FprView : char { Single = 's', Double = 'd', Bits = 'l', Word = 'w' };

std::string fpr_access(FprView view, unsigned slot, bool write) {
    char text[8];
    const char letter = static_cast<char>(view);
    std::snprintf(text, sizeof text, "%c%c%02u", fpr_mark,
                  write ? static_cast<char>(letter - 'a' + 'A') : letter, slot);
    return text;
}

FprView view_of(OperandKind kind) {
    using O = OperandKind;
    switch (kind) {
    case O::FdD:
    case O::FsD:
    case O::FtD:
        return FprView::Double;
    case O::FdW:
    case O::FsW:
    case O::FtW:
        return FprView::Word;
    case O::FdL:
    case O::FsL:
    case O::FtL:
        return FprView::Bits;
    default:
        return FprView::Single;
    }
}

bool is_word_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The type of a floating-point slot's local, from every view the function takes of it: a float
// where it only uses the low word (a write of a single then leaves the slot's other half to the
// context, as a store of the single does), a double where it only uses the double, else the union.
enum class SlotType : uint8_t { Single, Double, Union };

struct SlotUse {
    bool low = false, high = false, whole_double = false, bits = false;
};

struct FprAccess {
    FprView view;
    unsigned slot;
    bool write;
};

// The mark at `at` (text[at] is fpr_mark).
FprAccess fpr_access_at(const std::string& text, size_t at) {
    const char letter = text[at + 1];
    const bool write = std::isupper(static_cast<unsigned char>(letter)) != 0;
    const auto view = static_cast<FprView>(write ? letter - 'A' + 'a' : letter);
    return {view, static_cast<unsigned>((text[at + 2] - '0') * 10 + (text[at + 3] - '0')), write};
}
constexpr size_t fpr_access_size = 4;

bool odd_word(const FprAccess& access) {
    return access.view == FprView::Word && (access.slot & 1) != 0;
}

std::array<SlotType, 32> slot_types(const std::vector<Step>& steps, bool& uses_fr) {
    std::array<SlotUse, 32> uses{};
    uses_fr = false;
    for (const Step& step : steps) {
        for (size_t at = step.text.find(fpr_mark); at != std::string::npos;
             at = step.text.find(fpr_mark, at + 1)) {
            const FprAccess access = fpr_access_at(step.text, at);
            SlotUse& use = uses[access.slot];
            switch (access.view) {
            case FprView::Single:
                use.low = true;
                break;
            case FprView::Double:
                use.whole_double = true;
                break;
            case FprView::Bits:
                use.bits = true;
                break;
            case FprView::Word:
                use.low = true;
                if (odd_word(access)) {
                    uses[access.slot - 1].high = true; // the pair's half while FR is 0
                    uses_fr = true;
                }
                break;
            }
        }
    }
    std::array<SlotType, 32> types{};
    for (unsigned n = 0; n < 32; n++) {
        const SlotUse& use = uses[n];
        types[n] = use.high || use.bits || (use.low && use.whole_double) ? SlotType::Union
                   : use.whole_double                                    ? SlotType::Double
                                                                         : SlotType::Single;
    }
    return types;
}

// The number of the general register whose local `rn` is named at `at` (its name ends at `end`),
// or 0.
unsigned gpr_name_at(const std::string& text, size_t at, size_t& end) {
    if (text[at] != 'r' || (at > 0 && is_word_character(text[at - 1])) || at + 1 >= text.size() ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
        return 0;
    }
    end = at + 1;
    unsigned number = 0;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && number < 32) {
        number = number * 10 + static_cast<unsigned>(text[end] - '0');
        end++;
    }
    return number >= 32 || (end < text.size() && is_word_character(text[end])) ? 0 : number;
}

// Whether the name at `at` is the target of the statement: "rn = value;".
bool is_gpr_write(const std::string& text, size_t at, size_t end) {
    return at == 0 && text.compare(end, 3, " = ") == 0;
}

// What a step's text reads and writes: `rn` names, and the marks of floating-point accesses.
void find_effects(Step& step, const std::array<SlotType, 32>& types) {
    const std::string& text = step.text;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == fpr_mark) {
            const FprAccess access = fpr_access_at(text, i);
            const RegisterSet own = fpr_bit(access.slot);
            const RegisterSet both = odd_word(access) ? own | fpr_bit(access.slot - 1) : own;
            if (!access.write) {
                step.reads |= both;
            } else if (odd_word(access) ||
                       (types[access.slot] == SlotType::Union &&
                        (access.view == FprView::Single || access.view == FprView::Word))) {
                step.reads |= both; // a part of the slot: the rest is kept
                step.writes |= both;
            } else {
                step.writes |= own;
                step.kills |= own;
            }
            i += fpr_access_size - 1;
            continue;
        }
        size_t end = 0;
        const unsigned number = gpr_name_at(text, i, end);
        if (number == 0) {
            continue;
        }
        if (is_gpr_write(text, i, end)) {
            step.writes |= gpr_bit(number);
            step.kills |= gpr_bit(number);
        } else {
            step.reads |= gpr_bit(number);
        }
        i = end - 1;
    }
}

// A statement's text with the 32-bit locals of `narrow` read as the sign-extended values they stand
// for and written as their low words.
std::string render_narrow_registers(const std::string& text, RegisterSet narrow) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        size_t end = 0;
        const unsigned number = gpr_name_at(text, i, end);
        if (number == 0 || (narrow & gpr_bit(number)) == 0) {
            out += text[i];
            continue;
        }
        if (is_gpr_write(text, i, end) && text.back() == ';') {
            const size_t value_start = end + 3;
            return gpr(number) + " = static_cast<int32_t>(" +
                   render_narrow_registers(text.substr(value_start, text.size() - value_start - 1), narrow) +
                   ");";
        }
        out += "static_cast<uint64_t>(" + gpr(number) + ")";
        i = end - 1;
    }
    return out;
}

std::string slot_name(unsigned slot) {
    return "f" + std::to_string(slot);
}

// The low word of a slot's local as a value, and as a statement that sets it to `word`.
std::string low_word(SlotType type, unsigned slot) {
    return type == SlotType::Single ? "std::bit_cast<uint32_t>(" + slot_name(slot) + ")"
                                    : slot_name(slot) + ".u32l";
}

std::string render_marks(const std::string& text, const std::array<SlotType, 32>& types);

std::string render_read(const FprAccess& access, const std::array<SlotType, 32>& types) {
    const std::string name = slot_name(access.slot);
    const SlotType type = types[access.slot];
    if (odd_word(access)) {
        return "N64Zorvek::rt::odd_fpr_word(fr, " + name + ", " + slot_name(access.slot - 1) + ")";
    }
    switch (access.view) {
    case FprView::Single:
        return type == SlotType::Single ? name : name + ".fl";
    case FprView::Double:
        return type == SlotType::Double ? name : name + ".d";
    case FprView::Bits:
        return name + ".u64";
    case FprView::Word:
        break;
    }
    return low_word(type, access.slot);
}

// A statement that starts with a write mark: "<mark> = value;".
std::string render_write(const FprAccess& access, const std::string& value,
                         const std::array<SlotType, 32>& types) {
    const std::string name = slot_name(access.slot);
    const SlotType type = types[access.slot];
    if (odd_word(access)) {
        return "N64Zorvek::rt::set_odd_fpr_word(fr, " + name + ", " + slot_name(access.slot - 1) +
               ", static_cast<uint32_t>(" + value + "));";
    }
    switch (access.view) {
    case FprView::Single:
        return (type == SlotType::Single ? name : name + ".fl") + " = " + value + ";";
    case FprView::Double:
        return (type == SlotType::Double ? name : name + ".d") + " = " + value + ";";
    case FprView::Bits:
        return name + ".u64 = " + value + ";";
    case FprView::Word:
        break;
    }
    return type == SlotType::Single ? name + " = std::bit_cast<float>(static_cast<uint32_t>(" + value + "));"
                                    : name + ".u32l = static_cast<uint32_t>(" + value + ");";
}

std::string render_marks(const std::string& text, const std::array<SlotType, 32>& types) {
    if (text.size() > fpr_access_size && text[0] == fpr_mark && fpr_access_at(text, 0).write) {
        const size_t value_start = fpr_access_size + 3; // after " = "
        return render_write(fpr_access_at(text, 0),
                            render_marks(text.substr(value_start, text.size() - value_start - 1), types),
                            types);
    }
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == fpr_mark) {
            out += render_read(fpr_access_at(text, i), types);
            i += fpr_access_size - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The context's side of a register, as the local's type reads it.
std::string context_slot(unsigned bit, const std::array<SlotType, 32>& types) {
    if (bit < 32) {
        return "ctx->r" + std::to_string(bit);
    }
    const unsigned slot = bit - 32;
    const char* member = types[slot] == SlotType::Single   ? ".fl"
                         : types[slot] == SlotType::Double ? ".d"
                                                           : "";
    return "ctx->" + slot_name(slot) + member;
}

std::string local_name(unsigned bit) {
    return bit < 32 ? gpr(bit) : slot_name(bit - 32);
}

void exchange(std::string& out, RegisterSet set, bool to_context, const std::array<SlotType, 32>& types) {
    for (unsigned bit = 1; bit < 64; bit++) {
        if ((set >> bit & 1) != 0) {
            const std::string local = local_name(bit), slot = context_slot(bit, types);
            out += "    " + (to_context ? slot + " = " + local : local + " = " + slot) + ";\n";
        }
    }
}

std::array<SlotType, 32> local_types(const std::vector<Step>& steps, bool in_context, bool& uses_fr) {
    auto types = slot_types(steps, uses_fr);
    if (in_context) {
        types.fill(SlotType::Union); // the context's own slots
    }
    return types;
}

RegisterSet narrow_registers(const GeneratedFunction& function, const std::vector<Step>& steps,
                             const RegisterFlow& flow);

} // namespace

// With narrowing, registers that only ever hold sign-extended 32-bit values are 32-bit locals;
// `checked` are those of them whose values come from the context at entry, `at_entry` all that are
// read there.
struct CppGenerator::Layout {
    std::array<SlotType, 32> types{};
    bool uses_fr = false;
    RegisterSet named = 0, narrow = 0, checked = 0, at_entry = 0;
    RegisterFlow flow;
    const GeneratedFunction* function = nullptr;
};

namespace {

// The registers that no step writes and that every step reading them reads through their low words
// alone: what the context brings in there needs no check, being only ever seen through its low word.
RegisterSet low_words_only(const GeneratedFunction& function, const std::vector<Step>& steps) {
    RegisterSet whole = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        const auto low = function.low_word_reads.find(i);
        whole |=
            steps[i].writes | (steps[i].reads & ~(low == function.low_word_reads.end() ? 0 : low->second));
    }
    return ~whole;
}

} // namespace

CppGenerator::Layout CppGenerator::layout(const GeneratedFunction& function, const std::vector<Step>& steps,
                                          bool narrowing) const {
    const bool in_context = options_.registers_in_context;
    Layout out;
    out.function = &function;
    out.types = local_types(steps, in_context, out.uses_fr);
    for (const Step& step : steps) {
        out.named |= step.reads | step.writes;
    }
    out.flow = plan_register_flow(steps);
    if (in_context) {
        out.flow.sync.assign(steps.size(), StepSync{});
    }
    out.narrow = in_context || !narrowing ? 0 : narrow_registers(function, steps, out.flow);
    out.checked = out.narrow & out.flow.live_at_entry & ~low_words_only(function, steps);
    out.at_entry = out.flow.load_at_entry | out.checked; // what is checked at entry is read there
    return out;
}

namespace {

constexpr const char* read_fr = "    fr = N64Zorvek::rt::odd_fpr_in_own_slot(ctx);\n";
constexpr std::array<const char*, 3> flow_locals = {"hi", "lo", "fcc"};

std::string local_type(const CppGenerator::Layout& layout, unsigned bit) {
    static constexpr const char* type_names[] = {"float", "double", "zorvek::fpr"};
    return bit >= 32                         ? type_names[static_cast<int>(layout.types[bit - 32])]
           : (layout.narrow >> bit & 1) != 0 ? "int32_t"
                                             : "uint64_t";
}

// The locals but those of `parameters` (and of the HI, LO and condition locals, those named in
// `flow_parameters`).
std::string declarations(const CppGenerator::Layout& layout, bool in_context, RegisterSet parameters,
                         const std::vector<std::string>& flow_parameters) {
    std::string flow;
    for (const char* name : flow_locals) {
        if (std::find(flow_parameters.begin(), flow_parameters.end(), name) == flow_parameters.end()) {
            flow += (flow.empty() ? "" : ", ") + std::string(name) + " = 0";
        }
    }
    std::string out = flow.empty() ? "" : "    [[maybe_unused]] uint64_t " + flow + ";\n";
    for (unsigned bit = 1; bit < 64; bit++) {
        if ((layout.named >> bit & 1) == 0 || (parameters >> bit & 1) != 0) {
            continue;
        }
        const std::string type = local_type(layout, bit);
        const bool from_context = in_context || (layout.at_entry >> bit & 1) != 0;
        const std::string start = !from_context ? type + "{}"
                                  : (layout.narrow >> bit & 1) != 0
                                      ? "static_cast<int32_t>(" + context_slot(bit, layout.types) + ")"
                                      : context_slot(bit, layout.types);
        out += "    [[maybe_unused]] " + type + (in_context ? "& " : " ") + local_name(bit) + " = " + start +
               ";\n";
    }
    if (layout.uses_fr) {
        out += std::string("    bool ") + (read_fr + 4);
    }
    return out;
}

} // namespace

namespace {

// Step i's statement as the layout's locals take it.
std::string statement(const CppGenerator::Layout& layout, const std::vector<Step>& steps, size_t i) {
    const auto form = layout.function->narrow_forms.find(i);
    const bool narrow_form =
        form != layout.function->narrow_forms.end() && (form->second.inputs & ~layout.narrow) == 0;
    return render_marks(
        render_narrow_registers(narrow_form ? form->second.text : steps[i].text, layout.narrow),
        layout.types);
}

// What step i reads from and stores to the context before its statement.
std::string exchanges_before(const CppGenerator::Layout& layout, size_t i) {
    const StepSync& sync = layout.flow.sync[i];
    std::string out;
    exchange(out, sync.load & (~layout.at_entry | sync.load_brought), false, layout.types);
    exchange(out, sync.store, true, layout.types);
    return out;
}

} // namespace

std::string CppGenerator::render_steps(const Layout& layout, const std::vector<Step>& steps, size_t from,
                                       size_t to) const {
    std::string out;
    for (size_t i = from; i < to; i++) {
        const Step& step = steps[i];
        const StepSync& sync = layout.flow.sync[i];
        out += exchanges_before(layout, i);
        if (options_.record_boundaries && (step.kind == StepKind::Call || step.kind == StepKind::Return)) {
            char mask[32];
            std::snprintf(mask, sizeof mask, "0x%016llXull",
                          static_cast<unsigned long long>(shown_at_boundaries));
            out += std::string("    record_boundary(ctx, ") + (step.kind == StepKind::Call ? "'C'" : "'R'") +
                   ", " + mask + ");\n";
        }
        out += (step.kind == StepKind::Label ? "" : "    ") + statement(layout, steps, i) + "\n";
        if (step.kind == StepKind::Call) {
            exchange(out, sync.reload, false, layout.types);
            if (layout.uses_fr) {
                out += read_fr;
            }
        }
        exchange(out, sync.store_after, true, layout.types);
    }
    return out;
}

namespace {

// Names come from symbol files: anything but a letter, digit or underscore becomes an underscore.
std::string identifier_part(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            c = '_';
        }
    }
    return out;
}

} // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", byte); // three digits: never continued
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

CppGenerator::CppGenerator(const TranslationContext& context, std::string prefix, CppGeneratorOptions options)
    : options_(options) {
    std::set<uint32_t> seen_vrams;
    for (size_t i = 0; i < context.functions.size(); i++) {
        const Function& func = context.functions[i];
        char vram[16];
        std::snprintf(vram, sizeof vram, "%08X", func.vram);
        std::string name = prefix + "_" +
                           (func.name.empty() ? std::string("func") : identifier_part(func.name)) + "_" +
                           vram;
        if (!seen_vrams.insert(func.vram).second) {
            name += "_" + std::to_string(i);
        }
        names_.push_back(std::move(name));
    }
}

std::string CppGenerator::preamble() const {
    if (!options_.record_boundaries) {
        return std::string();
    }
    return R"(#include <cstdio>
#include <cstdlib>

namespace {

// The registers of `mask` as the context holds them, after the boundary's kind.
void record_boundary(const zorvek_context* ctx, char kind, uint64_t mask) {
    static FILE* const log = std::getenv("N64ZORVEK_BOUNDARY_LOG") == nullptr
                                 ? nullptr
                                 : std::fopen(std::getenv("N64ZORVEK_BOUNDARY_LOG"), "wb");
    if (log == nullptr) {
        return;
    }
    std::fputc(kind, log);
    for (unsigned bit = 1; bit < 64; bit++) {
        if ((mask >> bit & 1) != 0) {
            const uint64_t value = bit < 32 ? zorvek::reg(*const_cast<zorvek_context*>(ctx), bit)
                                            : zorvek::fpr_slot(*const_cast<zorvek_context*>(ctx), bit - 32).u64;
            std::fwrite(&value, sizeof value, 1, log);
        }
    }
}

} // namespace

)";
}

void CppGenerator::refuse(const std::string& what) {
    std::fprintf(stderr, "Cannot translate %s to C++: %s\n", current_function_.c_str(), what.c_str());
    out_ << "#error cannot translate " << quoted(current_function_) << '\n';
    failed_ = true;
}

bool CppGenerator::refuse_relocation(const InstructionContext& ctx) {
    if (ctx.reloc_type == reloc_none) {
        return false;
    }
    refuse("a relocation of type " + std::to_string(ctx.reloc_type) + " against section " +
           std::to_string(ctx.reloc_section_index) + " cannot be resolved at build time");
    return true;
}

std::string CppGenerator::read_operand(OperandKind kind, const InstructionContext& ctx) const {
    using O = OperandKind;
    switch (kind) {
    case O::Rd:
    case O::Rs:
    case O::Rt:
        return gpr(gpr_of(kind, ctx));
    case O::FdS:
    case O::FsS:
    case O::FtS:
    case O::FdD:
    case O::FsD:
    case O::FtD:
    case O::FdW:
    case O::FsW:
    case O::FtW:
    case O::FdL:
    case O::FsL:
    case O::FtL:
        return fpr_access(view_of(kind), float_register(kind, ctx.fd, ctx.fs, ctx.ft), false);
    case O::ImmU16:
        return "uint64_t{" + std::to_string(static_cast<uint16_t>(ctx.imm16)) + "u}";
    case O::ImmS16:
        return "static_cast<uint64_t>(int64_t{" + std::to_string(ctx.imm16) + "})";
    case O::Sa:
        return "uint64_t{" + std::to_string(ctx.sa) + "}";
    case O::Sa32:
        return "uint64_t{" + std::to_string(ctx.sa + 32) + "}";
    case O::Fcc:
        return "fcc";
    case O::Hi:
        return "hi";
    case O::Lo:
        return "lo";
    case O::Zero:
        return "uint64_t{0}";
    default:
        return "";
    }
}

std::string CppGenerator::read(const UnaryOperand& operand, const InstructionContext& ctx) const {
    std::string value = read_operand(operand.operand, ctx);
    switch (operand.modifier) {
    case UnaryOpKind::None:
    case UnaryOpKind::ToS64: // signedness only matters to comparisons, which read the modifier
    case UnaryOpKind::ToU64:
        return value;
    case UnaryOpKind::ToU32:
        return "uint64_t{static_cast<uint32_t>(" + value + ")}";
    case UnaryOpKind::Mask5:
        return "((" + value + ") & 31)";
    case UnaryOpKind::Mask6:
        return "((" + value + ") & 63)";
    default:
        return "";
    }
}

std::string CppGenerator::write(OperandKind kind, const InstructionContext& ctx,
                                const std::string& value) const {
    if (is_gpr_kind(kind)) {
        unsigned reg = gpr_of(kind, ctx);
        return reg == 0 ? std::string() : gpr(reg) + " = " + value + ";";
    }
    const std::string target = read_operand(kind, ctx);
    if (target.empty()) {
        return std::string();
    }
    if (target[0] == fpr_mark) {
        return fpr_access(view_of(kind), float_register(kind, ctx.fd, ctx.fs, ctx.ft), true) + " = " + value +
               ";";
    }
    return target + " = " + value + ";";
}

namespace {

constexpr RegisterSet hi_lo_input = gpr_bit(0);

// Whether `operand` passes on a sign-extended 32-bit value when the registers it adds to `inputs`
// hold one.
bool passes_narrow(const UnaryOperand& operand, const InstructionContext& ctx, RegisterSet& inputs) {
    using O = OperandKind;
    if (operand.modifier == UnaryOpKind::Mask5 || operand.modifier == UnaryOpKind::Mask6) {
        return true;
    }
    if (operand.modifier == UnaryOpKind::ToU32) {
        return false; // zero-extended
    }
    switch (operand.operand) {
    case O::Rd:
    case O::Rs:
    case O::Rt: {
        const unsigned reg = gpr_of(operand.operand, ctx);
        inputs |= reg == 0 ? 0 : gpr_bit(reg);
        return true;
    }
    case O::Hi:
    case O::Lo:
        inputs |= hi_lo_input;
        return true;
    case O::ImmU16:
    case O::ImmS16:
    case O::Sa:
    case O::Sa32:
    case O::Zero:
    case O::Fcc:
        return true;
    default:
        return false;
    }
}

ResultWidth from_inputs(std::initializer_list<const UnaryOperand*> operands, const InstructionContext& ctx) {
    ResultWidth width;
    for (const UnaryOperand* operand : operands) {
        width.wide = width.wide || !passes_narrow(*operand, ctx, width.inputs);
    }
    return width;
}

ResultWidth result_width(ResultForm form, std::initializer_list<const UnaryOperand*> operands,
                         const InstructionContext& ctx) {
    switch (form) {
    case ResultForm::Word:
        return {};
    case ResultForm::WordOfWords:
        return from_inputs(operands, ctx);
    default:
        return {true, 0};
    }
}

ResultWidth result_width(const BinaryOpEntry& op, const InstructionContext& ctx) {
    return result_width(result_form(op.kind), {&op.operand1, &op.operand2}, ctx);
}

ResultWidth result_width(const UnaryOpEntry& op, const InstructionContext& ctx) {
    return result_width(result_form(op.kind), {&op.input}, ctx);
}

// Whether an operand is fixed by the instruction alone: an immediate or r0.
bool is_fixed(const UnaryOperand& operand, const InstructionContext& ctx) {
    using O = OperandKind;
    switch (operand.operand) {
    case O::ImmU16:
    case O::ImmS16:
    case O::Zero:
        return true;
    case O::Rd:
    case O::Rs:
    case O::Rt:
        return gpr_of(operand.operand, ctx) == 0;
    default:
        return false;
    }
}

// Whether the operation's result depends only on the low words of its operands: 32-bit arithmetic,
// and the loads, whose address is the low word of the sum (the unaligned ones, LDL to LWR, also read
// the register they merge into).
bool reads_low_words(BinaryOpKind kind) {
    using B = BinaryOpKind;
    const bool aligned_load = kind >= B::LD && kind <= B::LBU;
    return kind == B::Add32 || kind == B::Sub32 || kind == B::Sll32 || kind == B::Srl32 || aligned_load;
}

// Whether the operation gives a constant of fixed operands: the forms that load one (li, move of r0).
bool gives_constant(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    const bool computes = op.kind == B::Add32 || op.kind == B::Add64 || op.kind == B::Or ||
                          op.kind == B::Xor || op.kind == B::And || op.kind == B::Nor;
    return computes && is_gpr_kind(op.output) && is_fixed(op.operand1, ctx) && is_fixed(op.operand2, ctx);
}

} // namespace

void CppGenerator::note_write(OperandKind kind, const InstructionContext& ctx, const ResultWidth& width) {
    if (kind == OperandKind::Hi || kind == OperandKind::Lo) {
        current_.hi_lo_wide = true;
    } else if (is_gpr_kind(kind) && gpr_of(kind, ctx) != 0) {
        note_write(gpr_of(kind, ctx), width);
    }
}

void CppGenerator::note_low_word_reads(std::initializer_list<OperandKind> operands,
                                       const InstructionContext& ctx) {
    RegisterSet low = 0;
    for (OperandKind kind : operands) {
        low |= is_gpr_kind(kind) && gpr_of(kind, ctx) != 0 ? gpr_bit(gpr_of(kind, ctx)) : 0;
    }
    current_.low_word_reads[current_.steps.size()] = low;
}

void CppGenerator::note_write(unsigned reg, const ResultWidth& width) {
    current_.noted_writes[current_.steps.size()] =
        gpr_bit(reg); // the step the write's statement is about to be
    if (width.wide) {
        current_.wide_writes |= gpr_bit(reg);
    } else if (width.inputs != 0) {
        current_.dependent_writes.emplace_back(reg, width.inputs);
    }
}

namespace {

// Whether the function calls nothing and a jump goes back to a label before it: where 32-bit locals
// of what the context brings in repay the check at entry.
bool is_leaf_loop(const std::vector<Step>& steps) {
    std::map<LabelId, size_t> placed;
    for (size_t i = 0; i < steps.size(); i++) {
        if (steps[i].kind == StepKind::Call) {
            return false;
        }
        if (steps[i].kind == StepKind::Label) {
            placed.emplace(steps[i].label, i);
        }
    }
    for (size_t i = 0; i < steps.size(); i++) {
        const bool jumps = steps[i].kind == StepKind::Goto || steps[i].kind == StepKind::CaseGoto;
        const auto target = placed.find(steps[i].label);
        if (jumps && target != placed.end() && target->second < i) {
            return true;
        }
    }
    return false;
}

// The registers of the function that are 32-bit locals.
RegisterSet narrow_registers(const GeneratedFunction& function, const std::vector<Step>& steps,
                             const RegisterFlow& flow) {
    // Values a callee may change and that are read back after the call have no check before them
    // (what it keeps comes back as the call found it); those the context brings in at entry are
    // checked there, in a function whose loop repays it.
    RegisterSet from_context = is_leaf_loop(steps) ? 0 : flow.live_at_entry;
    RegisterSet wide = function.wide_writes;
    for (size_t i = 0; i < steps.size(); i++) {
        from_context |= flow.sync[i].read_back & steps[i].may_change;
        const auto noted = function.noted_writes.find(i);
        wide |= steps[i].writes & ~(noted == function.noted_writes.end() ? RegisterSet{0} : noted->second);
    }
    RegisterSet narrow = (gpr_range(1, 31) & ~wide & ~from_context) | (function.hi_lo_wide ? 0 : hi_lo_input);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [reg, inputs] : function.dependent_writes) {
            if ((narrow & gpr_bit(reg)) != 0 && (inputs & ~narrow) != 0) {
                narrow &= ~gpr_bit(reg);
                changed = true;
            }
        }
    }
    return narrow & ~hi_lo_input;
}

} // namespace

void CppGenerator::process_binary_op(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    if (is_gpr_kind(op.output) && gpr_of(op.output, ctx) == 0) {
        return;
    }
    if (refuse_relocation(ctx)) {
        return;
    }
    const std::string a = read(op.operand1, ctx);
    const std::string b = read(op.operand2, ctx);
    const bool is_signed = op.operand1.modifier == UnaryOpKind::ToS64;
    // Sign extension keeps the unsigned order, so between sign-extended 32-bit values an unsigned
    // comparison of the low words gives the same result, without widening 32-bit locals for it.
    std::string narrow_value;
    auto compare = [&](const char* relation) {
        if (!is_signed) {
            narrow_value = "uint64_t{static_cast<uint32_t>(" + a + ") " + relation +
                           " static_cast<uint32_t>(" + b + ")}";
        }
        return is_signed ? "uint64_t{static_cast<int64_t>(" + a + ") " + relation + " static_cast<int64_t>(" +
                               b + ")}"
                         : "uint64_t{(" + a + ") " + relation + " (" + b + ")}";
    };
    const std::string s32 = "N64Zorvek::rt::s32";
    // Guest addresses are the low word of the sum, as in the console's 32-bit mode.
    const std::string address = "static_cast<uint32_t>((" + a + ") + (" + b + "))";
    const std::string word_address = word_access_address(a, ctx).value_or(address);
    const std::string memory = "N64Zorvek::rt::";
    std::string value;
    switch (op.kind) {
    case B::Add32:
        value = s32 + "(" + a + " + " + b + ")";
        break;
    case B::Sub32:
        value = s32 + "(" + a + " - " + b + ")";
        break;
    case B::Add64:
        value = a + " + " + b;
        break;
    case B::Sub64:
        value = a + " - " + b;
        break;
    case B::And:
        value = "(" + a + ") & (" + b + ")";
        break;
    case B::Or:
        value = "(" + a + ") | (" + b + ")";
        break;
    case B::Xor:
        value = "(" + a + ") ^ (" + b + ")";
        break;
    case B::Nor:
        value = "~((" + a + ") | (" + b + "))";
        break;
    case B::Sll32:
        value = s32 + "(static_cast<uint32_t>(" + a + ") << ((" + b + ") & 31))";
        break;
    case B::Srl32:
        value = s32 + "(static_cast<uint32_t>(" + a + ") >> ((" + b + ") & 31))";
        break;
    case B::Sra32:
        value = s32 + "(static_cast<uint64_t>(static_cast<int64_t>(" + a + ") >> ((" + b + ") & 31)))";
        break;
    case B::Sll64:
        value = "(" + a + ") << ((" + b + ") & 63)";
        break;
    case B::Srl64:
        value = "(" + a + ") >> ((" + b + ") & 63)";
        break;
    case B::Sra64:
        value = "static_cast<uint64_t>(static_cast<int64_t>(" + a + ") >> ((" + b + ") & 63))";
        break;
    case B::Equal:
        value = compare("==");
        break;
    case B::NotEqual:
        value = compare("!=");
        break;
    case B::Less:
        value = compare("<");
        break;
    case B::LessEq:
        value = compare("<=");
        break;
    case B::Greater:
        value = compare(">");
        break;
    case B::GreaterEq:
        value = compare(">=");
        break;
    case B::AddFloat:
    case B::AddDouble:
        value = a + " + " + b;
        break;
    case B::SubFloat:
    case B::SubDouble:
        value = a + " - " + b;
        break;
    case B::MulFloat:
    case B::MulDouble:
        value = a + " * " + b;
        break;
    case B::DivFloat:
    case B::DivDouble:
        value = a + " / " + b;
        break;
    case B::EqualFloat:
    case B::EqualDouble:
        value = "uint64_t{" + a + " == " + b + "}";
        break;
    case B::LessFloat:
    case B::LessDouble:
        value = "uint64_t{" + a + " < " + b + "}";
        break;
    case B::LessEqFloat:
    case B::LessEqDouble:
        value = "uint64_t{" + a + " <= " + b + "}";
        break;
    case B::False:
        value = "uint64_t{0}";
        break;
    case B::LD:
        value = memory + "load_u64(rdram, " + word_address + ")";
        break;
    case B::LW:
        value = s32 + "(" + memory + "load_u32(rdram, " + word_address + "))";
        break;
    case B::LWU:
        value = "uint64_t{" + memory + "load_u32(rdram, " + word_address + ")}";
        break;
    case B::LH:
        value = "static_cast<uint64_t>(int64_t{static_cast<int16_t>(" + memory + "load_u16(rdram, " +
                address + "))})";
        break;
    case B::LHU:
        value = "uint64_t{" + memory + "load_u16(rdram, " + address + ")}";
        break;
    case B::LB:
        value = "static_cast<uint64_t>(int64_t{static_cast<int8_t>(" + memory + "load_u8(rdram, " + address +
                "))})";
        break;
    case B::LBU:
        value = "uint64_t{" + memory + "load_u8(rdram, " + address + ")}";
        break;
    case B::LWL:
    case B::LWR:
    case B::LDL:
    case B::LDR: {
        const char* helper = op.kind == B::LWL   ? "lwl"
                             : op.kind == B::LWR ? "lwr"
                             : op.kind == B::LDL ? "ldl"
                                                 : "ldr";
        value = std::string("N64Zorvek::rt::") + helper + "(rdram, " + s32 + "(" + address + "), " +
                read_operand(op.output, ctx) + ")";
        break;
    }
    case B::True:
        refuse("the 'true' compare has no defined result");
        return;
    }
    if (op.kind == B::LW && !is_gpr_kind(op.output)) {
        value = memory + "load_u32(rdram, " + word_address + ")"; // lwc1 into a word view
    }
    note_write(op.output, ctx, result_width(op, ctx));
    if (reads_low_words(op.kind)) {
        note_low_word_reads({op.operand1.operand, op.operand2.operand}, ctx);
    }
    if (!narrow_value.empty()) {
        const ResultWidth operands = from_inputs({&op.operand1, &op.operand2}, ctx);
        if (!operands.wide) {
            current_.narrow_forms[current_.steps.size()] = {write(op.output, ctx, narrow_value),
                                                            operands.inputs};
        }
    }
    line(write(op.output, ctx, value));
    current_.steps.back().constant = gives_constant(op, ctx);
}

void CppGenerator::process_unary_op(const UnaryOpEntry& op, const InstructionContext& ctx) {
    using U = UnaryOpKind;
    if (is_gpr_kind(op.output) && gpr_of(op.output, ctx) == 0) {
        return;
    }
    if (refuse_relocation(ctx)) {
        return;
    }
    const std::string x = read(op.input, ctx);
    const std::string rt = "N64Zorvek::rt::";
    std::string value;
    switch (op.kind) {
    case U::None:
        value = x;
        break;
    case U::ToInt32:
        value = rt + "s32(" + x + ")";
        break;
    case U::Lui:
        value = rt + "s32((" + x + ") << 16)";
        break;
    case U::NegateFloat:
    case U::NegateDouble:
        value = "-" + x;
        break;
    case U::AbsFloat:
    case U::AbsDouble:
        value = "std::fabs(" + x + ")";
        break;
    case U::SqrtFloat:
    case U::SqrtDouble:
        value = "std::sqrt(" + x + ")";
        break;
    case U::ConvertSFromW:
        value = "static_cast<float>(static_cast<int32_t>(" + x + "))";
        break;
    case U::ConvertDFromW:
        value = "static_cast<double>(static_cast<int32_t>(" + x + "))";
        break;
    case U::ConvertDFromS:
        value = "static_cast<double>(" + x + ")";
        break;
    case U::ConvertSFromD:
        value = "static_cast<float>(" + x + ")";
        break;
    case U::ConvertDFromL:
        value = "static_cast<double>(static_cast<int64_t>(" + x + "))";
        break;
    case U::ConvertSFromL:
        value = "static_cast<float>(static_cast<int64_t>(" + x + "))";
        break;
    case U::ConvertWFromS:
    case U::ConvertWFromD:
        value = rt + "cvt_w(" + x + ")";
        break;
    case U::ConvertLFromS:
    case U::ConvertLFromD:
        value = rt + "cvt_l(" + x + ")";
        break;
    case U::TruncateWFromS:
    case U::TruncateWFromD:
        value = rt + "trunc_w(" + x + ")";
        break;
    case U::RoundWFromS:
    case U::RoundWFromD:
        value = rt + "round_w(" + x + ")";
        break;
    case U::CeilWFromS:
    case U::CeilWFromD:
        value = rt + "ceil_w(" + x + ")";
        break;
    case U::FloorWFromS:
    case U::FloorWFromD:
        value = rt + "floor_w(" + x + ")";
        break;
    default:
        refuse("unsupported unary operation");
        return;
    }
    note_write(op.output, ctx, result_width(op, ctx));
    line(write(op.output, ctx, value));
    current_.steps.back().constant = op.kind == U::Lui;
}

void CppGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) {
    if (refuse_relocation(ctx)) {
        return;
    }
    // The address as for loads: the low word of the sum.
    const std::string offset = "static_cast<uint64_t>(int64_t{" + std::to_string(ctx.imm16) + "})";
    const std::string where =
        "static_cast<uint32_t>(" + (ctx.rs == 0 ? offset : gpr(ctx.rs) + " + " + offset) + ")";
    const std::string word_where = word_access_address(gpr(ctx.rs), ctx).value_or(where);
    const std::string value = read_operand(op.value, ctx);
    const bool stores_low_word =
        op.kind == StoreOpKind::SW || op.kind == StoreOpKind::SH || op.kind == StoreOpKind::SB;
    note_low_word_reads({OperandKind::Rs, stores_low_word ? op.value : OperandKind::Zero}, ctx);
    switch (op.kind) {
    case StoreOpKind::SD:
    case StoreOpKind::SDC1:
        line("N64Zorvek::rt::store_u64(rdram, " + word_where + ", " + value + ");");
        break;
    case StoreOpKind::SW:
    case StoreOpKind::SWC1:
        line("N64Zorvek::rt::store_u32(rdram, " + word_where + ", static_cast<uint32_t>(" + value + "));");
        break;
    case StoreOpKind::SH:
        line("N64Zorvek::rt::store_u16(rdram, " + where + ", static_cast<uint16_t>(" + value + "));");
        break;
    case StoreOpKind::SB:
        line("N64Zorvek::rt::store_u8(rdram, " + where + ", static_cast<uint8_t>(" + value + "));");
        break;
    case StoreOpKind::SWL:
    case StoreOpKind::SWR:
    case StoreOpKind::SDL:
    case StoreOpKind::SDR: {
        const char* helper = op.kind == StoreOpKind::SWL   ? "swl"
                             : op.kind == StoreOpKind::SWR ? "swr"
                             : op.kind == StoreOpKind::SDL ? "sdl"
                                                           : "sdr";
        line(std::string("N64Zorvek::rt::") + helper + "(rdram, N64Zorvek::rt::s32(" + where + "), " + value +
             ");");
        break;
    }
    }
}

void CppGenerator::emit_function_start(const std::string& function_name, size_t func_index) {
    current_function_ = function_name.empty() ? names_[func_index] : function_name;
    placed_labels_.clear();
    goto_targets_.clear();
    current_ = GeneratedFunction{};
    current_.index = func_index;
}

namespace {

// A jump on the entry's straight run to a label after which only comments and other labels come
// before a return is that return: it then stores only what that run changed, where the return it
// shared stored what every path to it may change, and a value the context brings in that only a later
// path changes is neither read at entry nor stored back unchanged on that early way out. Later jumps
// keep sharing their return, which the host compiler keeps as one block.
void return_in_place(std::vector<Step>& steps) {
    std::map<LabelId, size_t> returns;
    for (size_t i = 0; i < steps.size(); i++) {
        if (steps[i].kind != StepKind::Label) {
            continue;
        }
        size_t next = i + 1;
        while (next < steps.size() &&
               (steps[next].kind == StepKind::Label ||
                (steps[next].kind == StepKind::Plain && steps[next].text.starts_with("//")))) {
            next++;
        }
        if (next < steps.size() && steps[next].kind == StepKind::Return) {
            returns.emplace(steps[i].label, next);
        }
    }
    for (Step& step : steps) {
        if (step.kind == StepKind::Label) {
            break;
        }
        const auto found = step.kind == StepKind::Goto ? returns.find(step.label) : returns.end();
        if (found != returns.end()) {
            step = steps[found->second];
        }
    }
}

} // namespace

void CppGenerator::emit_function_end() {
    for (LabelId target : goto_targets_) {
        if (!placed_labels_.contains(target)) {
            refuse("label " + label_name(target) + " is never placed");
        }
    }
    if (condition_open_) {
        refuse("a branch condition is still open");
    }
    return_in_place(current_.steps);
    bool uses_fr = false;
    const auto types = local_types(current_.steps, options_.registers_in_context, uses_fr);
    for (Step& step : current_.steps) {
        find_effects(step, types);
    }
    ended_.push_back(std::move(current_));
    current_ = GeneratedFunction{};
}

namespace {

// A function that starts with a guard whose taken path only returns, as a recursion's base case does,
// before code that calls out: the guard's block ends at `close`, its taken path at `last`, a return or
// a goto to a label after which steps [exit_from, exit_to) end in a return.
struct Guard {
    size_t open = 0, last = 0, close = 0, exit_from = 0, exit_to = 0;
};

std::optional<Guard> find_guard(const std::vector<Step>& steps) {
    auto plain_from = [&](size_t i) {
        while (i < steps.size() && steps[i].kind == StepKind::Plain) {
            i++;
        }
        return i;
    };
    const size_t open = plain_from(0);
    if (open == steps.size() || steps[open].kind != StepKind::BranchOpen) {
        return std::nullopt;
    }
    Guard guard;
    guard.open = open;
    guard.last = plain_from(open + 1);
    guard.close = guard.last + 1;
    const bool calls = std::any_of(steps.begin() + std::min(guard.close, steps.size()), steps.end(),
                                   [](const Step& step) { return step.kind == StepKind::Call; });
    if (guard.close >= steps.size() || steps[guard.close].kind != StepKind::BranchClose || !calls) {
        return std::nullopt;
    }
    if (steps[guard.last].kind == StepKind::Return) {
        return guard;
    }
    if (steps[guard.last].kind != StepKind::Goto) {
        return std::nullopt;
    }
    for (size_t i = guard.close + 1; i < steps.size(); i++) {
        if (steps[i].kind == StepKind::Label && steps[i].label == steps[guard.last].label) {
            guard.exit_from = i + 1;
            guard.exit_to = plain_from(i + 1) + 1;
            return guard.exit_to <= steps.size() && steps[guard.exit_to - 1].kind == StepKind::Return
                       ? std::optional<Guard>(guard)
                       : std::nullopt;
        }
    }
    return std::nullopt;
}

bool names_word(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !is_word_character(text[at - 1])) &&
            (end == text.size() || !is_word_character(text[end]))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string CppGenerator::render(const GeneratedFunction& function, const std::vector<Step>& steps) const {
    const std::string& name = names_[function.index];
    const std::string parameters = "([[maybe_unused]] uint8_t* rdram, [[maybe_unused]] zorvek_context* ctx";
    const bool in_context = options_.registers_in_context;
    const Layout narrowed = layout(function, steps, true);
    // Values the context brings in are sign-extended 32-bit values whenever 32-bit code made them;
    // where one is not, the function runs as a twin that keeps every register whole.
    std::string check;
    for (unsigned reg = 1; reg < 32; reg++) {
        if ((narrowed.checked >> reg & 1) != 0) {
            const std::string slot = "ctx->r" + std::to_string(reg);
            check += (check.empty() ? "" : " || ") + ("N64Zorvek::rt::s32(" + slot + ") != " + slot);
        }
    }
    std::string out;
    if (!check.empty()) {
        const Layout wide = layout(function, steps, false);
        out += "static __attribute__((noinline, noipa)) void " + name + "_wide" + parameters + ") {\n" +
               declarations(wide, in_context, 0, {}) + render_steps(wide, steps, 0, steps.size()) + "}\n\n";
    }
    const std::string head =
        std::string(translated_function_attributes) + " void " + name + parameters + ") {\n";
    const auto guard = in_context || !check.empty() ? std::nullopt : find_guard(steps);
    if (!guard) {
        out += head;
        if (!check.empty()) {
            out += "    if (" + check + ") [[unlikely]] {\n        " + name +
                   "_wide(rdram, ctx);\n        return;\n    }\n";
        }
        return out + declarations(narrowed, in_context, 0, {}) +
               render_steps(narrowed, steps, 0, steps.size()) + "}\n\n";
    }
    // The guard and its taken path stay in the function and the rest is a function of its own, given
    // the locals that hold what it wants: the host compiler then saves its own registers only on the
    // way to the rest. What the entry reads and the guard does not use the rest reads itself, so the
    // guard's path does not.
    RegisterSet ready = 0, used = 0;
    std::vector<std::string> flow_parameters;
    for (size_t i = 0; i <= guard->close; i++) {
        ready |= narrowed.flow.sync[i].load | steps[i].writes;
        used |= steps[i].reads | steps[i].writes;
        for (const char* local : flow_locals) {
            if (names_word(steps[i].text, local) &&
                std::find(flow_parameters.begin(), flow_parameters.end(), local) == flow_parameters.end()) {
                flow_parameters.push_back(local);
            }
        }
    }
    const RegisterSet wanted =
        narrowed.flow.live[guard->close + 1] & narrowed.named & (ready | (narrowed.at_entry & used));
    // A constant that the straight run before the guard leaves in a register the rest sets again rather
    // than takes: as an immediate it costs nothing where it is used, as a parameter a register move on
    // either side of the call.
    RegisterSet set_again = 0, written_later = 0;
    std::string constants;
    for (size_t i = guard->open; i-- > 0;) {
        const RegisterSet last_write = steps[i].writes & ~written_later;
        if (steps[i].constant && last_write != 0 && last_write == steps[i].writes &&
            (last_write & wanted & ~narrowed.at_entry) == last_write) {
            set_again |= last_write;
            constants = "    " + statement(narrowed, steps, i) + "\n" + constants;
        }
        written_later |= steps[i].writes;
    }
    const RegisterSet passed = wanted & ~set_again;
    std::string declared, given;
    for (unsigned bit = 1; bit < 64; bit++) {
        if ((passed >> bit & 1) != 0) {
            declared += ", " + local_type(narrowed, bit) + " " + local_name(bit);
            given += ", " + local_name(bit);
        }
    }
    for (const std::string& local : flow_parameters) {
        declared += ", uint64_t " + local;
        given += ", " + local;
    }
    out += "static __attribute__((noinline, noipa)) void " + name + "_rest" + parameters + declared +
           ") {\n" + declarations(narrowed, false, passed, flow_parameters) + constants +
           render_steps(narrowed, steps, guard->close + 1, steps.size()) + "}\n\n";
    // The taken path's goto itself is left out, with the label it jumps to, but not what it stores.
    const bool jumps = guard->exit_to != 0;
    return out + head + declarations(narrowed, false, 0, {}) + render_steps(narrowed, steps, 0, guard->last) +
           (jumps ? exchanges_before(narrowed, guard->last) : "") +
           render_steps(narrowed, steps, jumps ? guard->exit_from : guard->last,
                        jumps ? guard->exit_to : guard->close) +
           render_steps(narrowed, steps, guard->close, guard->close + 1) + "    " + name +
           "_rest(rdram, ctx" + given + ");\n}\n\n";
}

// A call's exchanges leave alone what its callee cannot change: a function may change what it writes
// and what its calls may change, of what the convention lets a callee change, and a call that is not
// a direct one to a function of this output anything the convention allows. The sets grow from
// nothing to their fixed point, so that a recursion adds only what some path writes.
std::string CppGenerator::body() const {
    std::vector<RegisterSet> may_change(names_.size(), callee_changes);
    for (const GeneratedFunction& function : ended_) {
        may_change[function.index] = 0;
    }
    std::vector<std::vector<Step>> steps;
    for (const GeneratedFunction& function : ended_) {
        steps.push_back(function.steps);
    }
    for (bool moved = true; moved;) {
        moved = false;
        for (size_t f = 0; f < ended_.size(); f++) {
            for (const auto& [at, callee] : ended_[f].direct_calls) {
                steps[f][at].may_change = may_change[callee];
                steps[f][at].calls_itself = callee == ended_[f].index;
            }
            RegisterSet changes = 0;
            for (const Step& step : steps[f]) {
                changes |= step.writes | (step.kind == StepKind::Call ? step.may_change : 0);
            }
            changes &= callee_changes;
            moved = moved || changes != may_change[ended_[f].index];
            may_change[ended_[f].index] = changes;
        }
    }
    std::string out = out_.str();
    for (size_t f = 0; f < ended_.size(); f++) {
        out += render(ended_[f], steps[f]);
    }
    return out;
}

void CppGenerator::step(StepKind kind, const std::string& text, LabelId label) {
    Step added;
    added.kind = kind;
    added.text = text;
    added.label = label;
    current_.steps.push_back(std::move(added));
}

void CppGenerator::call(const std::string& statement) {
    step(StepKind::Call, statement);
}

void CppGenerator::leave(const std::string& statement) {
    step(StepKind::Leave, statement);
}

void CppGenerator::emit_function_call_lookup(uint32_t addr) {
    call("get_function(" + hex32(addr) + ")(rdram, ctx);");
}

void CppGenerator::emit_function_call_by_register(int reg) {
    call("get_function(static_cast<uint32_t>(" + gpr(static_cast<unsigned>(reg)) + "))(rdram, ctx);");
}

void CppGenerator::emit_function_call_reference_symbol(const TranslationContext& context,
                                                       uint16_t section_index, size_t symbol_index,
                                                       uint32_t target_section_offset) {
    if (section_index == import_section) {
        if (symbol_index < context.import_symbols.size()) {
            call("import_targets[" + std::to_string(symbol_index) + "](rdram, ctx); // " +
                 identifier_part(context.import_symbols[symbol_index].name));
        } else {
            refuse("a call to import " + std::to_string(symbol_index) +
                   ", which the symbol file does not list");
        }
        return;
    }
    if (section_index >= first_special_section && section_index != manual_symbol_section) {
        refuse("a call through a relocation to symbol " + std::to_string(symbol_index) + " of section " +
               std::to_string(section_index) + " needs the mod system");
        return;
    }
    const std::pair<uint16_t, uint32_t> key{section_index, target_section_offset};
    auto [place, added] = reference_index_.emplace(key, references_.size());
    if (added) {
        references_.push_back(key);
    }
    call("reference_targets[" + std::to_string(place->second) + "](rdram, ctx); // " +
         hex_text(target_section_offset) + " of section " + std::to_string(section_index));
}

void CppGenerator::emit_function_call(const TranslationContext&, size_t function_index) {
    current_.direct_calls.emplace_back(current_.steps.size(), function_index);
    call(names_[function_index] + "(rdram, ctx);");
}

void CppGenerator::emit_named_function_call(const std::string& function_name) {
    refuse("a call to " + function_name + ", which lies at no known function");
}

void CppGenerator::emit_goto(LabelId target) {
    goto_targets_.insert(target);
    step(StepKind::Goto, "goto " + label_name(target) + ";", target);
}

void CppGenerator::emit_label(LabelId label) {
    placed_labels_.insert(label);
    step(StepKind::Label, label_name(label) + ":;", label);
}

void CppGenerator::emit_jump_table_addend(const JumpTable&, int) {}

void CppGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) {
    if (condition_open_) {
        refuse("a branch condition inside another");
        return;
    }
    condition_open_ = true;
    static constexpr const char* relations[] = {"==", "!=", "<", "<=", ">", ">="};
    const char* relation = relations[static_cast<int>(op.comparison)];
    std::string a = read(op.operand1, ctx);
    std::string b = read(op.operand2, ctx);
    if (op.operand1.modifier == UnaryOpKind::ToS64) {
        a = "static_cast<int64_t>(" + a + ")";
        b = "static_cast<int64_t>(" + b + ")";
    }
    step(StepKind::BranchOpen, "if (" + a + " " + relation + " " + b + ") {");
}

void CppGenerator::emit_branch_close() {
    if (!condition_open_) {
        refuse("a branch close without a condition");
        return;
    }
    condition_open_ = false;
    step(StepKind::BranchClose, "}");
}

void CppGenerator::emit_switch(const TranslationContext&, const JumpTable& jtbl, int reg) {
    const std::string table =
        "static_cast<uint64_t>(int64_t{static_cast<int32_t>(" + hex32(jtbl.vram) + ")})";
    line("{");
    line("uint64_t jump_offset = " + gpr(static_cast<unsigned>(reg)) + " - " + table + ";");
    step(StepKind::BranchOpen, "if (jump_offset >= " + std::to_string(4 * jtbl.entries.size()) + "u) {");
    leave("switch_error(" + quoted(current_function_) + ", " + hex32(jtbl.jr_vram) + ", " + hex32(jtbl.vram) +
          ");");
    step(StepKind::BranchClose, "}");
    // The host compiler turns a switch of a few cases into a chain of compares; a table of the
    // labels' addresses is one indirect jump however many cases there are.
    line("static void* const cases[] = {");
}

// The translator gives the cases in the table's order.
void CppGenerator::emit_case(int, LabelId target) {
    goto_targets_.insert(target);
    step(StepKind::CaseGoto, "&&" + label_name(target) + ",", target);
}

// The index is checked before the table, in emit_switch.
void CppGenerator::emit_switch_error(uint32_t, uint32_t) {}

void CppGenerator::emit_switch_close() {
    line("};");
    step(StepKind::TableJump, "goto *cases[jump_offset >> 2];");
    line("}");
}

void CppGenerator::emit_return(const TranslationContext&, size_t) {
    step(StepKind::Return, "return;");
}

void CppGenerator::emit_check_fr(int) {}

void CppGenerator::emit_check_nan(int, bool) {}

void CppGenerator::emit_cop0_status_read(int reg) {
    if (reg != 0) {
        note_write(static_cast<unsigned>(reg), {});
        call(gpr(static_cast<unsigned>(reg)) + " = static_cast<uint64_t>(cop0_status_read(ctx));");
    }
}

void CppGenerator::emit_cop0_status_write(int reg) {
    call("cop0_status_write(ctx, static_cast<uint32_t>(" + gpr(static_cast<unsigned>(reg)) + "));");
}

void CppGenerator::emit_cop1_cs_read(int reg) {
    if (reg != 0) {
        note_write(static_cast<unsigned>(reg), {});
        line(gpr(static_cast<unsigned>(reg)) + " = N64Zorvek::rt::s32(N64Zorvek::rt::get_rounding_mode());");
    }
}

void CppGenerator::emit_cop1_cs_write(int reg) {
    line("N64Zorvek::rt::set_rounding_mode(static_cast<uint32_t>(" + gpr(static_cast<unsigned>(reg)) + "));");
}

void CppGenerator::emit_muldiv(InstrId instr_id, int reg1, int reg2) {
    using I = InstrId;
    current_.hi_lo_wide = current_.hi_lo_wide || instr_id == I::dmult || instr_id == I::dmultu ||
                          instr_id == I::ddiv || instr_id == I::ddivu;
    std::string helper(mnemonic(instr_id));
    line("N64Zorvek::rt::" + helper + "(" + gpr(static_cast<unsigned>(reg1)) + ", " +
         gpr(static_cast<unsigned>(reg2)) + ", hi, lo);");
}

void CppGenerator::emit_syscall(uint32_t instr_vram) {
    refuse("syscall at " + hex_text(instr_vram) + " has no handler in translated code");
}

void CppGenerator::emit_do_break(uint32_t instr_vram) {
    leave("do_break(" + hex32(instr_vram) + ");");
}

void CppGenerator::emit_do_trap(uint32_t instr_vram) {
    leave("do_trap(" + hex32(instr_vram) + ");");
}

void CppGenerator::emit_pause_self() {
    leave("N64Zorvek::rt::guest_idle_loop(rdram);");
}

// Code translated at build time is the patch code, whose events are the base events in order.
void CppGenerator::emit_trigger_event(uint32_t event_index) {
    call("zorvek_trigger_event(rdram, ctx, " + std::to_string(event_index) + ");");
}

void CppGenerator::emit_comment(const std::string& comment) {
    line("// " + comment);
}

void CppGenerator::emit_function_overrun(uint32_t end_vram) {
    leave("N64Zorvek::rt::function_overrun(" + quoted(current_function_) + ", " + hex32(end_vram) + ");");
}

} // namespace N64Zorvek::tools
