/*
 * Builds C++ source text for a translated patch: a function table and a table of outgoing calls
 * for each section that holds functions, then the section table that names both, the replacements,
 * the exports and a closing record. calls_out supplies the call tables by scanning instruction
 * words. The order of the text matters, because later initialisers refer to arrays printed
 * earlier. The caller's text is assigned only at the end, so a failed replacement lookup leaves it
 * unchanged.
 */
#include "patch_image_record.hpp"

#include "zorvek/overlays.hpp"

#include <sstream>

namespace N64Zorvek::tools {
namespace {

constexpr uint32_t jal_opcode = 3, j_opcode = 2;
// The runtime's target section of a patch event.
constexpr uint16_t patch_event_section = 0xFFFC;

// offset counts bytes from the start of the calling section. The meaning of target follows
// section: an offset inside a referenced section, an event's symbol index, or the full address of
// a manual patch symbol.
struct Relocation {
    uint32_t offset, target;
    uint16_t section;
};

// Every call out of the section, in the order of the instructions: by the symbol file's reference
// and event relocations, and the plain jumps into the manual patch symbols.
std::vector<Relocation> calls_out(const TranslationContext& context, uint16_t section_index) {
    const Section& section = context.sections[section_index];
    std::vector<Relocation> relocations;
    // Lets the scan below ask for the relocation of each word by address; emplace keeps the first
    // if two share one address.
    std::unordered_map<uint32_t, const Reloc*> by_address;
    for (const Reloc& reloc : section.relocs) {
        by_address.emplace(reloc.address, &reloc);
    }
    for (const Function& func : context.functions) {
        if (func.section_index != section_index) {
            continue;
        }
        for (size_t i = 0; i < func.words.size(); i++) {
            const uint32_t address = func.vram + 4 * static_cast<uint32_t>(i);
            // The words are stored byte-swapped relative to the host's integers, so they must be
            // swapped before the opcode and target bits can be read.
            const uint32_t word = __builtin_bswap32(func.words[i]);
            const uint32_t offset = address - section.vram;
            if (auto reloc = by_address.find(address); reloc != by_address.end()) {
                const Reloc& r = *reloc->second;
                if (r.type != reloc_mips_26) {
                    continue;
                }
                if (r.target_section == event_section) {
                    relocations.push_back({offset, r.symbol_index, patch_event_section});
                } else if (r.reference && r.target_section < first_special_section) {
                    relocations.push_back({offset, r.target_section_offset, r.target_section});
                }
                // A relocated word is settled by its relocation alone. Even when nothing was
                // recorded for it, its raw target bits must not reach the plain-jump test below.
                continue;
            }
            const uint32_t opcode = word >> 26;
            // A MIPS jump holds 26 bits of word address and takes its top four bits from the
            // instruction after it. For example, 0x0C000400 at 0x80200000 has opcode 3 and target
            // 0x80000000 | 0x1000 = 0x80001000.
            const uint32_t target = ((address + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            if ((opcode == jal_opcode || opcode == j_opcode) &&
                zorvek::overlays::is_manual_patch_symbol_address(target)) {
                relocations.push_back({offset, target, zorvek::overlays::manual_patch_symbol_section});
            }
        }
    }
    return relocations;
}

} // namespace

bool write_patch_image_record(const TranslationContext& context, const CppGenerator& generator,
                              const RoutineMap& map, const std::string& name, uint32_t bss_size,
                              std::string& text, std::string& problem) {
    std::ostringstream out;
    out << "\n#include \"zorvek/patches/translated_patch_code.hpp\"\n\nnamespace {\n\n";
    // These two vectors grow together, one entry per emitted section, so index k means the same
    // section in both when the section table is printed.
    std::vector<uint16_t> code_sections;
    std::vector<size_t> relocation_counts;
    for (size_t s = 0; s < context.sections.size(); s++) {
        const auto index = static_cast<uint16_t>(s);
        bool has_functions = false;
        for (const Function& func : context.functions) {
            has_functions = has_functions || func.section_index == index;
        }
        if (!has_functions) {
            continue; // the data after the code
        }
        code_sections.push_back(index);
        out << "FuncEntry section_" << s << "_functions[] = {\n";
        for (size_t i = 0; i < context.functions.size(); i++) {
            const Function& func = context.functions[i];
            if (func.section_index == index) {
                // Each entry is printed as a byte offset and a byte length: three words starting
                // 0x40 past the section's vram give 64u and 12u.
                out << "    {" << generator.function_name(i) << ", " << func.vram - context.sections[s].vram
                    << "u, " << 4 * func.words.size() << "u},\n";
            }
        }
        out << "};\n";
        const std::vector<Relocation> relocations = calls_out(context, index);
        // C++ has no empty array initialised from empty braces without a size, so a section with
        // no outgoing calls gets no table here and nullptr, 0 in the section table.
        if (!relocations.empty()) {
            out << "RelocEntry section_" << s << "_relocations[] = {\n";
            for (const Relocation& r : relocations) {
                out << "    {" << r.offset << "u, " << r.target << "u, " << r.section << ", "
                    << unsigned{reloc_mips_26} << "},\n";
            }
            out << "};\n";
        }
        relocation_counts.push_back(relocations.size());
    }
    out << "\nSectionTableEntry patch_sections[] = {\n";
    for (size_t k = 0; k < code_sections.size(); k++) {
        const uint16_t s = code_sections[k];
        const Section& section = context.sections[s];
        const std::string relocations = "section_" + std::to_string(s) + "_relocations";
        // Arrays keep the section's index in the context, while the last field numbers the emitted
        // sections from 1. If only sections 0 and 2 hold code, the entries name section_0 and
        // section_2 but end in 1 and 2.
        out << "    {" << section.rom << "u, " << section.vram << "u, " << section.size << "u, section_" << s
            << "_functions, std::size(section_" << s << "_functions), "
            << (relocation_counts[k] != 0 ? relocations + ", std::size(" + relocations + ")" : "nullptr, 0")
            << ", " << k + 1 << "},\n";
    }
    out << "};\n";

    const std::unordered_map<uint32_t, uint16_t> positions = map.positions_by_rom();
    if (!context.replacements.empty()) {
        out << "\nconst zorvek::overlays::PatchReplacement patch_replacements[] = {\n";
    }
    for (const FunctionReplacement& replacement : context.replacements) {
        auto position = positions.find(replacement.original_section_vrom);
        if (position == positions.end()) {
            problem = "a replacement names the game section at rom " +
                      std::to_string(replacement.original_section_vrom) +
                      ", which the routine map does not hold";
            return false;
        }
        const GameSection& game = map.sections[position->second];
        // The game function is given by its section's place in the map and its offset there, not
        // by address: 0x80001230 in a section at 0x80001000 prints 560u.
        out << "    {" << position->second << ", " << replacement.original_vram - game.vram << "u, "
            << generator.function_name(replacement.func_index) << "},\n";
    }
    if (!context.replacements.empty()) {
        out << "};\n";
    }
    out << "\nconst zorvek::overlays::PatchExport patch_exports[] = {\n";
    for (size_t index : context.exported_funcs) {
        const Function& func = context.functions[index];
        out << "    {" << quoted(func.name) << ", " << func.vram << "u},\n";
    }
    // The null entry marks the end of the exports and keeps the array non-empty when there are
    // none. The extern declaration comes first because a const object at namespace scope would
    // otherwise have internal linkage.
    out << "    {nullptr, 0},\n};\n\n} // namespace\n\n"
        << "extern const zorvek::TranslatedPatchCode " << name << "_patch_code;\n"
        << "const zorvek::TranslatedPatchCode " << name
        << "_patch_code = {{image, sizeof image}, patch_sections, " << bss_size << "u, "
        << (context.replacements.empty() ? "{}" : "patch_replacements") << ", patch_exports, &" << name
        << "_program};\n";
    text = out.str();
    return true;
}

} // namespace N64Zorvek::tools
