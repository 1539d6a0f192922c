/*
 * Tracks which host function stands at which guest address as the game loads sections of code. The
 * register functions store the game and patch tables, then init_overlays sorts the game table,
 * builds the lookups, maps the patch functions and installs replacements. After that load_overlays
 * adds the functions of loaded sections, and get_function resolves guest calls through the same
 * map. All of this shares one State object, which the code here accesses without a lock. A
 * section's position means its place in the sorted table, which differs from its index field.
 */
#include "zorvek/overlays.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/function_map.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zorvek::overlays {
namespace {

struct State {
    // The game table, sorted in place by rom_addr at init_overlays.
    SectionTableEntry* sections = nullptr;
    size_t num_sections = 0;
    size_t total_num_sections = 0;
    const uint32_t* overlay_entries = nullptr;
    size_t overlay_count = 0;

    // Indexed by the section's index field, not by its position; holds the address where each
    // section currently lies.
    std::vector<uint32_t> section_addresses;
    // From rom_addr to position in the sorted table, so it is valid only once init_overlays has
    // run.
    std::unordered_map<uint32_t, uint16_t> rom_to_position;
    FunctionMap func_map;

    std::vector<uint8_t> patch_image;
    SectionTableEntry* patch_sections = nullptr;
    size_t num_patch_sections = 0;
    std::unordered_map<uint32_t, uint16_t> patch_rom_to_position;

    std::unordered_map<uint32_t, zorvek_func*> manual_patch_symbols;
    PatchLinks patch_links;
};

// At namespace scope rather than inside state(): get_function reaches it on every call through a
// register, and a function-local static would cost a guard check and a call there. Nothing uses it
// before main, where the game's tables are registered.
State instance;

State& state() {
    return instance;
}

std::span<SectionTableEntry> game_sections() {
    return {state().sections, state().num_sections};
}

std::span<SectionTableEntry> patch_sections() {
    return {state().patch_sections, state().num_patch_sections};
}

std::span<FuncEntry> functions_of(const SectionTableEntry& section) {
    return {section.funcs, section.num_funcs};
}

// Matches only the exact start of a function, not an address inside one. The size check also
// rejects offsets that wrapped below zero: 0x1000 - 0x2000 becomes 0xFFFFF000, which is past the
// end of any ordinary section.
FuncEntry* find_by_offset(const SectionTableEntry& section, uint32_t offset) {
    if (offset >= section.size) {
        return nullptr;
    }
    for (FuncEntry& func : functions_of(section)) {
        if (func.offset == offset) {
            return &func;
        }
    }
    return nullptr;
}

// Writes the patch function into the game table itself, so a later load_overlays maps the
// replacement with no special case. A replacement without a target ends the process.
void install_replacements(std::span<const PatchReplacement> replacements) {
    for (const PatchReplacement& replacement : replacements) {
        FuncEntry* replaced = replacement.section < state().num_sections
                                  ? find_by_offset(game_sections()[replacement.section], replacement.offset)
                                  : nullptr;
        if (replaced == nullptr) {
            std::fprintf(stderr,
                         "The patch image replaces the function at offset 0x%X of game section %u, which has "
                         "no function there\n",
                         replacement.offset, replacement.section);
            kavrin::error_handling::quick_exit(__FILE__, __LINE__, "zorvek::overlays::init_overlays", 1);
        }
        replaced->func = replacement.func;
    }
}

} // namespace

void register_overlays(SectionTableData sections, const uint32_t* overlay_entries, size_t overlay_count) {
    State& s = state();
    // Keeps the pointer, not a copy: the table must stay alive and writable, because init_overlays
    // sorts it and replaces functions in it.
    s.sections = sections.sections;
    s.num_sections = sections.num_sections;
    s.total_num_sections = sections.total_num_sections;
    s.overlay_entries = overlay_entries;
    s.overlay_count = overlay_count;
}

void register_patches(const uint8_t* image, size_t image_size, SectionTableEntry* sections,
                      size_t num_sections) {
    State& s = state();
    // The image is copied, so the caller's buffer may go away afterwards; the section table is
    // only pointed to and must outlive its use here.
    s.patch_image.assign(image, image + image_size);
    s.patch_sections = sections;
    s.num_patch_sections = num_sections;
    s.patch_rom_to_position.clear();
    for (size_t i = 0; i < num_sections; i++) {
        s.patch_rom_to_position.emplace(sections[i].rom_addr, static_cast<uint16_t>(i));
    }
}

void register_manual_patch_symbols(const ManualPatchSymbol* table) {
    for (const ManualPatchSymbol* row = table; row->func != nullptr; row++) {
        auto address = static_cast<uint32_t>(row->address);
        // emplace reports false when the address is already taken, and a second symbol for one
        // address ends the process.
        if (!state().manual_patch_symbols.emplace(address, row->func).second) {
            std::printf("Duplicate manual patch symbol address: %08X\n", address);
            kavrin::error_handling::message_box("Duplicate manual patch symbol address (syms.ld)!");
            kavrin::error_handling::quick_exit(__FILE__, __LINE__,
                                               "zorvek::overlays::register_manual_patch_symbols", 1);
        }
    }
}

void register_patch_links(const PatchLinks& links) {
    state().patch_links = links;
}

void init_overlays() {
    State& s = state();
    s.func_map.clear();
    s.section_addresses.assign(s.total_num_sections, 0);
    // load_overlays searches by rom_addr and needs this order. It also fixes the positions, so it
    // has to come before the position map and the replacements.
    std::stable_sort(
        s.sections, s.sections + s.num_sections,
        [](const SectionTableEntry& a, const SectionTableEntry& b) { return a.rom_addr < b.rom_addr; });
    s.rom_to_position.clear();
    for (size_t i = 0; i < s.num_sections; i++) {
        const SectionTableEntry& section = s.sections[i];
        // Sections whose index lies outside the address table are left out of it but can still be
        // found by rom.
        if (section.index < s.section_addresses.size()) {
            s.section_addresses[section.index] = section.ram_addr;
        }
        s.rom_to_position[section.rom_addr] = static_cast<uint16_t>(i);
    }
    // Patch functions are mapped at their table addresses right away, without waiting for a load.
    for (const SectionTableEntry& section : patch_sections()) {
        for (const FuncEntry& func : functions_of(section)) {
            s.func_map.insert_or_assign(section.ram_addr + func.offset, func.func);
        }
    }
    // Replacements name their section by position, so they are applied after the sort; bind_calls
    // runs last, when the tables are complete.
    install_replacements(s.patch_links.replacements);
    if (s.patch_links.bind_calls != nullptr) {
        s.patch_links.bind_calls();
    }
}

// Maps the sections that lie wholly inside the copied rom range. Take rom 0x1000, ram 0x80200000
// and size 0x300: a section at 0x1100 of size 0x100 ends at 0x1200 and loads at 0x80200100, while
// one at 0x1200 of size 0x200 ends at 0x1400 and is left out.
void load_overlays(uint32_t rom, uint32_t ram, uint32_t size) {
    State& s = state();
    std::span<SectionTableEntry> sections = game_sections();
    // 64-bit ends so that a range reaching past 4 GiB neither wraps nor matches everything.
    uint64_t range_end = uint64_t{rom} + size;
    auto first =
        std::lower_bound(sections.begin(), sections.end(), rom,
                         [](const SectionTableEntry& section, uint32_t r) { return section.rom_addr < r; });
    // The binary search needs section ends to rise along with their starts, as they do when
    // sections do not overlap.
    auto last = std::partition_point(first, sections.end(), [range_end](const SectionTableEntry& section) {
        return uint64_t{section.rom_addr} + section.size <= range_end;
    });
    for (auto section = first; section != last; ++section) {
        uint32_t load_address = ram + (section->rom_addr - rom);
        for (const FuncEntry& func : functions_of(*section)) {
            // Assigning lets the latest load win where an earlier section had a function at the
            // same address.
            s.func_map.insert_or_assign(load_address + func.offset, func.func);
        }
        if (section->index < s.section_addresses.size()) {
            s.section_addresses[section->index] = load_address;
        }
    }
}

zorvek_func* add_loaded_function(uint32_t address, zorvek_func* func) {
    State& s = state();
    // Looked up before the assignment, so the caller learns which function was displaced, or gets
    // null if there was none.
    zorvek_func* previous = s.func_map.find(address);
    s.func_map.insert_or_assign(address, func);
    return previous;
}

std::span<uint32_t> get_section_addresses() {
    return state().section_addresses;
}

const std::unordered_map<uint32_t, uint16_t>& get_vrom_to_section_map() {
    return state().rom_to_position;
}

// Gives the address from the game table, not the one set by load_overlays. A bad position ends the
// process here, whereas get_section_relocs answers it with an empty span.
uint32_t get_section_ram_addr(uint16_t position) {
    if (position >= state().num_sections) {
        std::fprintf(stderr, "Section position %u is out of range: the game table has %zu sections\n",
                     position, state().num_sections);
        kavrin::error_handling::quick_exit(__FILE__, __LINE__, "zorvek::overlays::get_section_ram_addr", 1);
    }
    return game_sections()[position].ram_addr;
}

RelocSpan get_section_relocs(uint16_t position) {
    if (position >= state().num_sections) {
        return {};
    }
    const SectionTableEntry& section = game_sections()[position];
    return {section.relocs, section.num_relocs};
}

// Copies the entry out; on false, out is left untouched.
bool get_func_entry_by_section_offset(uint16_t position, uint32_t offset, FuncEntry& out) {
    if (position >= state().num_sections) {
        return false;
    }
    const FuncEntry* found = find_by_offset(game_sections()[position], offset);
    if (found == nullptr) {
        return false;
    }
    out = *found;
    return true;
}

// Serves two kinds of reference. For a game section the offset counts from the section's start;
// for manual_patch_symbol_section it is itself the symbol's address.
zorvek_func* get_func_by_section_offset(uint16_t position, uint32_t offset) {
    State& s = state();
    if (position < s.num_sections && offset < s.sections[position].size) {
        const FuncEntry* found = find_by_offset(s.sections[position], offset);
        return found != nullptr ? found->func : nullptr;
    }
    if (position == manual_patch_symbol_section && is_manual_patch_symbol_address(offset)) {
        auto symbol = s.manual_patch_symbols.find(offset);
        return symbol != s.manual_patch_symbols.end() ? symbol->second : nullptr;
    }
    return nullptr;
}

zorvek_func* get_func_by_section_rom(uint32_t rom, uint32_t address) {
    auto position = state().rom_to_position.find(rom);
    if (position == state().rom_to_position.end()) {
        return nullptr;
    }
    // The address is taken relative to the table's ram_addr, wherever the section is loaded now:
    // with ram_addr 0x80100000, address 0x80100040 gives offset 0x40.
    return get_func_by_section_offset(position->second, address - get_section_ram_addr(position->second));
}

// Finds replaced functions by pointer: install_replacements puts a patch function's pointer into
// the game table, so a pointer present in both tables marks a patched function. The result tells
// which patch section and function it came from.
std::unordered_map<zorvek_func*, PatchedFunction> get_patched_base_functions() {
    std::unordered_map<zorvek_func*, PatchedFunction> patch_functions;
    std::span<SectionTableEntry> patches = patch_sections();
    for (size_t section = 0; section < patches.size(); section++) {
        std::span<FuncEntry> funcs = functions_of(patches[section]);
        for (size_t func = 0; func < funcs.size(); func++) {
            patch_functions.emplace(funcs[func].func, PatchedFunction{section, func});
        }
    }
    std::unordered_map<zorvek_func*, PatchedFunction> patched;
    for (const SectionTableEntry& section : game_sections()) {
        for (const FuncEntry& func : functions_of(section)) {
            auto patch = patch_functions.find(func.func);
            if (patch != patch_functions.end()) {
                patched.emplace(func.func, patch->second);
            }
        }
    }
    return patched;
}

const std::unordered_map<uint32_t, uint16_t>& get_patch_section_map() {
    return state().patch_rom_to_position;
}

// Past the last section the result is 0xFFFFFFFF, which register_base_exports relies on to end its
// loop.
uint32_t get_patch_section_ram_addr(uint16_t position) {
    return position < state().num_patch_sections ? patch_sections()[position].ram_addr : 0xFFFFFFFF;
}

uint32_t get_patch_section_rom_addr(uint16_t position) {
    return position < state().num_patch_sections ? patch_sections()[position].rom_addr : 0xFFFFFFFF;
}

// Points into the patch table itself; null for a function number past the end lets callers count
// upwards until they meet it.
const FuncEntry* get_patch_func_entry(uint16_t position, uint64_t function) {
    if (position >= state().num_patch_sections || function >= patch_sections()[position].num_funcs) {
        return nullptr;
    }
    return &patch_sections()[position].funcs[function];
}

bool get_patch_func_entry_by_offset(uint16_t position, uint32_t offset, FuncEntry& out) {
    if (position >= state().num_patch_sections) {
        return false;
    }
    const FuncEntry* found = find_by_offset(patch_sections()[position], offset);
    if (found == nullptr) {
        return false;
    }
    out = *found;
    return true;
}

RelocSpan get_patch_section_relocs(uint16_t position) {
    if (position >= state().num_patch_sections) {
        return {};
    }
    const SectionTableEntry& section = patch_sections()[position];
    return {section.relocs, section.num_relocs};
}

// The pointer refers to the stored copy of the image and goes stale when register_patches or
// reset_for_tests replaces it.
PatchData get_patch_data() {
    return {state().patch_image.data(), state().patch_image.size()};
}

uint32_t get_patch_bss_size() {
    return state().patch_links.bss_size;
}

void reset_for_tests() {
    // Drops the pointers to the registered tables, but sorting and replacements already made in
    // those tables remain.
    state() = State{};
}

} // namespace zorvek::overlays

// Expects the exact start address of a mapped function. A miss ends the process, so callers can
// call the result directly.
zorvek_func* get_function(uint32_t address) {
    zorvek_func* func = zorvek::overlays::state().func_map.find(address);
    if (func == nullptr) {
        std::fprintf(stderr, "Failed to find function at 0x%08X\n", address);
        kavrin::error_handling::end_process(1);
    }
    return func;
}
