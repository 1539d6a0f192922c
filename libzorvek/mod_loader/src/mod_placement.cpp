/*
 * Reads a mod's symbol and binary files, gives its sections guest addresses and writes them into
 * guest memory with their address words adjusted. plan_placement checks the ranges first, because
 * copy_sections and relocate_words index and write without further tests. place_mod_sections
 * drives these steps and fills the export and event tables that linking later searches. It adds
 * the mod's events and hooks to the shared ModLoadState only once placement has succeeded. The
 * distance the cursor moved comes back in size.
 */
#include "n64zorvek/mod_symbols.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mod_loader/mod_code.hpp"
#include "zorvek/mod_loader/mod_loading.hpp"

#include <cinttypes>
#include <cstdio>

namespace zorvek::mods {

namespace {

using N64Zorvek::Reloc;
using N64Zorvek::Section;
using N64Zorvek::TranslationContext;

constexpr uint64_t guest_memory_begin = 0x80000000;
constexpr uint64_t guest_memory_end = guest_memory_begin + rdram_size;
// Must stay a power of two: the rounding in plan_placement masks with this value minus one.
constexpr uint64_t section_alignment = 16;
constexpr uint64_t section_gap = 1024;

// The end is exclusive, so a range may finish exactly at guest_memory_end. Callers pass 64-bit
// values made from 32-bit fields, which keeps the sum from wrapping.
bool in_guest_memory(uint64_t address, uint64_t size) {
    return address >= guest_memory_begin && address + size <= guest_memory_end;
}

// Both plan_placement and relocate_words filter with this, so the words that get patched are
// exactly those that were checked.
bool is_relocated_word(const Reloc& reloc) {
    return reloc.type == N64Zorvek::reloc_mips_32 && !reloc.reference;
}

// Where each section goes and where the cursor ends, or the first reason the files cannot be
// placed. All arithmetic is 64-bit: the files are the mod's, and no sum of theirs may wrap into
// a range that looks valid.
struct Placement {
    // One entry per section, fixed ones included, so that section indices and relocation targets
    // can index it directly.
    std::vector<uint32_t> load_addresses;
    // Set only when the plan succeeds.
    uint32_t end_cursor = 0;
};

bool plan_placement(const TranslationContext& context, size_t binary_size, uint32_t cursor, Placement& out,
                    std::string& problem) {
    out.load_addresses.clear();
    uint64_t next = cursor;
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        // A fixed section stays at its own address and leaves the cursor alone.
        const uint64_t load = section.fixed_address ? section.vram : next;
        const uint64_t extent = uint64_t{section.size} + section.bss_size;
        // Only the stored bytes count here, since bss has none in the file. A section at 0x100 of
        // size 0x80 needs a binary of at least 0x180 bytes. Fixed sections are exempt because they
        // are not copied.
        if (!section.fixed_address && uint64_t{section.rom} + section.size > binary_size) {
            problem = "section " + std::to_string(i) + " reaches past the end of mod_binary.bin";
            return false;
        }
        if (!in_guest_memory(load, extent)) {
            problem = "section " + std::to_string(i) + " does not fit in guest memory";
            return false;
        }
        out.load_addresses.push_back(static_cast<uint32_t>(load));
        // Rounds up to 16, then leaves the gap. A load address of 0x80100000 with an extent of
        // 0x1234 ends at 0x80101234, rounds to 0x80101240 and puts the next section at 0x80101640.
        if (!section.fixed_address) {
            // Stays below 2^32: the section ends inside guest memory.
            next = ((load + extent + section_alignment - 1) & ~(section_alignment - 1)) + section_gap;
        }
    }
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        for (const Reloc& reloc : section.relocs) {
            if (!is_relocated_word(reloc)) {
                continue;
            }
            // Wraps to a huge number when the address lies below the section; the first test of
            // the condition catches that case.
            const uint64_t offset = uint64_t{reloc.address} - section.vram;
            // The word must lie in the stored bytes, not in bss: in a section of size 0x20, offset
            // 0x1C passes and 0x1D does not. Alignment is tested at the load address, where the
            // word will be accessed.
            if (reloc.address < section.vram || offset + 4 > section.size ||
                (out.load_addresses[i] + offset) % 4 != 0) {
                problem =
                    "a relocated word of section " + std::to_string(i) + " is not a whole word inside it";
                return false;
            }
            // relocate_words uses the target as an index into both lists.
            if (reloc.target_section >= context.sections.size()) {
                problem = "a relocation of section " + std::to_string(i) + " names a missing section";
                return false;
            }
        }
    }
    out.end_cursor = static_cast<uint32_t>(next);
    return true;
}

void copy_sections(uint8_t* rdram, const TranslationContext& context, std::span<const uint8_t> binary,
                   const std::vector<uint32_t>& load_addresses) {
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        if (section.fixed_address) {
            continue;
        }
        const gpr load = sign_extend_address(load_addresses[i]);
        copy_to_guest(rdram, load, binary.data() + section.rom, section.size);
        // The bss directly follows the stored bytes and is cleared explicitly, as guest memory may
        // hold older contents there.
        fill_guest(rdram, load + section.size, 0, section.bss_size);
    }
}

// Each address word moves with the section it points into.
void relocate_words(uint8_t* rdram, const TranslationContext& context,
                    const std::vector<uint32_t>& load_addresses) {
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        for (const Reloc& reloc : section.relocs) {
            if (!is_relocated_word(reloc)) {
                continue;
            }
            const gpr word = sign_extend_address(reloc.address - section.vram + load_addresses[i]);
            // Unsigned wrap-around makes downward moves work. A target moved from 0x80200000 to
            // 0x80100000 gives 0xFFF00000, and a word of 0x80200040 plus that is 0x80100040. A
            // fixed target gives 0.
            const uint32_t displacement =
                load_addresses[reloc.target_section] - context.sections[reloc.target_section].vram;
            // Adds to the word in place, so a second pass over the same copy would shift it twice.
            store_u32(rdram, word, load_u32(rdram, word) + displacement);
        }
    }
}

// These two name the base program and the mod itself, which need no manifest entry.
bool is_special_dependency(const std::string& id) {
    return id == "*" || id == ".";
}

} // namespace

CodeModLoadError place_mod_sections(ModLoadState& state, uint8_t* rdram,
                                    const std::unordered_map<uint32_t, uint16_t>& game_sections_by_rom,
                                    ModHandle& mod, uint32_t cursor, bool has_code_image, uint32_t& size) {
    // A mod with neither file passes both tests below, and the parser gets two empty buffers.
    bool symbols_exist = false;
    bool binary_exists = false;
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> binary;
    if (mod.manifest.file_handle) {
        symbols = mod.manifest.file_handle->read_file("mod_syms.bin", symbols_exist);
        binary = mod.manifest.file_handle->read_file("mod_binary.bin", binary_exists);
    }
    if (symbols_exist && !binary_exists) {
        return CodeModLoadError::SymbolFileWithoutBinary;
    }
    if (binary_exists && !symbols_exist) {
        return CodeModLoadError::BinaryWithoutSymbolFile;
    }

    ModCode& code = mod_code(mod);
    TranslationContext& context = *code.translation_context;
    context.clear();
    if (N64Zorvek::parse_mod_symbols(symbols, binary, game_sections_by_rom, context) !=
        N64Zorvek::ModSymbolsError::Good) {
        return CodeModLoadError::SymbolFileParseFailed;
    }
    // A mod without hooks goes on even when there is no code image.
    if (!has_code_image && !context.hooks.empty()) {
        return CodeModLoadError::HooksUnavailable;
    }
    context.relocate_all_references = true; // the loader's mark of mod code

    code.exported_functions.clear();
    for (size_t function_index : context.exported_funcs) {
        code.exported_functions.emplace(context.functions[function_index].name, function_index);
    }
    code.events.clear();
    for (size_t i = 0; i < context.event_symbols.size(); i++) {
        code.events.emplace(context.event_symbols[i].name, i);
    }
    // Linking counts on this check: it treats an unlisted id as an internal error.
    for (const std::string& dependency : context.dependencies) {
        if (!is_special_dependency(dependency) && !mod.manifest.dependencies_by_id.contains(dependency)) {
            return CodeModLoadError::DependencyNotInManifest;
        }
    }

    Placement placement;
    std::string problem;
    // The returned error carries no text, so the exact reason goes to stderr.
    if (!plan_placement(context, binary.size(), cursor, placement, problem)) {
        std::fprintf(stderr, "Cannot place mod %s: %s\n", mod.manifest.mod_id.c_str(), problem.c_str());
        return CodeModLoadError::SymbolFileParseFailed;
    }
    mod.section_load_addresses = placement.load_addresses;
    // Copying comes first, because relocation edits the words in guest memory and a later copy
    // would overwrite them.
    copy_sections(rdram, context, binary, placement.load_addresses);
    relocate_words(rdram, context, placement.load_addresses);
    // Includes the gap after the last movable section; without such a section it is 0.
    size = placement.end_cursor - cursor;

    // From here on nothing can be refused, so a rejected mod adds no events or hook slots.
    state.num_events += context.event_symbols.size();
    for (const N64Zorvek::FunctionHook& hook : context.hooks) {
        const HookKey key{hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0};
        // The map's size before insertion is the next free slot: the first key gets 0, the next
        // new one 1. A key already present keeps its slot, so hooks on the same place share one.
        state.hook_slot_keys.emplace(key, state.hook_slot_keys.size());
    }
    context.image.insert(context.image.end(), binary.begin(), binary.end());
    return CodeModLoadError::Good;
}

} // namespace zorvek::mods
