/*
 * Turns the compact records of hooked functions into a translation context that the code generator
 * can work on. All ranges are checked first, and only then are the image, sections, functions and
 * relocations filled in, so the filling loops index without further checks. Function indices stay
 * the same from the records to the context, which lets hook slots and host functions be matched by
 * index later.
 */
#include "zorvek/mod_loader/hooked_function_context.hpp"

#include <algorithm>
#include <string>

namespace zorvek::mods {
namespace {

struct Range {
    uint64_t first, count;
};

struct SectionRanges {
    Range functions, relocs;
};

// The range of a list that section i owns: from its first index to the next section's (or the end).
template <uint64_t HookedSection::*first>
bool section_range(const RegenerationContext& hooked, size_t i, uint64_t total, Range& out) {
    // Sections store only where their share starts, so the starts must not decrease. With starts
    // 0, 3 and 3 and a total of 5, the sections own 3, 0 and 2 entries; a start beyond its
    // successor or an end beyond the total is refused.
    const uint64_t begin = hooked.sections[i].*first;
    const uint64_t end = i + 1 < hooked.sections.size() ? hooked.sections[i + 1].*first : total;
    if (begin > end || end > total) {
        return false;
    }
    out = {begin, end - begin};
    return true;
}

// The functions and relocations of each section. False when they do not lie inside their lists, or
// when a function is not whole words lying inside the image (64-bit ends: a 32-bit sum could wrap).
bool find_section_ranges(const RegenerationContext& hooked, std::span<const uint8_t> image,
                         std::vector<SectionRanges>& ranges) {
    ranges.resize(hooked.sections.size());
    for (size_t i = 0; i < hooked.sections.size(); i++) {
        SectionRanges& range = ranges[i];
        if (!section_range<&HookedSection::first_function>(hooked, i, hooked.functions.size(),
                                                           range.functions) ||
            !section_range<&HookedSection::first_reloc>(hooked, i, hooked.relocs.size(), range.relocs)) {
            return false;
        }
        for (uint64_t k = range.functions.first; k < range.functions.first + range.functions.count; k++) {
            const HookedFunction& func = hooked.functions[k];
            if (uint64_t{hooked.sections[i].rom} + func.offset + func.size > image.size() ||
                func.size % 4 != 0) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool build_hooked_function_context(N64Zorvek::TranslationContext& context, const RegenerationContext& hooked,
                                   std::span<const uint8_t> image) {
    // Cleared before the checks, so a refused input leaves an empty context and not the contents
    // of an earlier use.
    context.clear();
    std::vector<SectionRanges> ranges;
    if (!find_section_ranges(hooked, image, ranges)) {
        return false;
    }
    context.image.assign(image.begin(), image.end());
    context.sections.resize(hooked.sections.size());
    context.functions.resize(hooked.functions.size());
    for (size_t i = 0; i < hooked.sections.size(); i++) {
        const HookedSection& in = hooked.sections[i];
        const auto& [functions, relocs] = ranges[i];
        N64Zorvek::Section& section = context.sections[i];
        section.rom = in.rom;
        section.vram = in.vram;
        section.name = "patch_section_" + std::to_string(i);
        section.relocatable = in.relocatable;
        for (uint64_t k = functions.first; k < functions.first + functions.count; k++) {
            const HookedFunction& record = hooked.functions[k];
            N64Zorvek::Function& func = context.functions[k];
            func.vram = in.vram + record.offset;
            func.rom = in.rom + record.offset;
            func.words.resize(record.size / 4);
            // The bytes are copied as they stand in the image, with no byte swap. The size is
            // known to be a multiple of 4, so 0x20 bytes fill exactly 8 words.
            std::copy_n(image.data() + func.rom, record.size, reinterpret_cast<uint8_t*>(func.words.data()));
            func.name = "patch_function_" + std::to_string(k);
            func.section_index = static_cast<uint16_t>(i);
            // Each address maps to a list because sections may share guest addresses, as overlays
            // do.
            context.functions_by_vram[func.vram].push_back(k);
        }
        for (uint64_t r = relocs.first; r < relocs.first + relocs.count; r++) {
            const HookedReloc& record = hooked.relocs[r];
            N64Zorvek::Reloc& reloc = section.relocs.emplace_back();
            reloc.address = in.vram + record.offset;
            reloc.target_section_offset = record.target_offset;
            // For an event the target offset is the event's index, which has to be given as the
            // symbol index too; other targets are found by section and offset alone.
            reloc.symbol_index = record.target_section == N64Zorvek::event_section ? record.target_offset : 0;
            reloc.target_section = static_cast<uint16_t>(record.target_section);
            reloc.type = static_cast<uint8_t>(record.type);
            // Targets are named by the runtime's section numbers, not by positions in this
            // context, so even a call from one hooked function to another counts as a reference.
            reloc.reference = true;
        }
    }
    return true;
}

} // namespace zorvek::mods
