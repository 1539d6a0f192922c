// Section tables, the lookup from guest address to host function, and overlays.
//
// The translated game and the translated patch image are described by section tables made
// together with the translated code. They become one map from guest address to host function,
// which follows what the game has loaded: load_overlays makes the functions of the sections
// copied to RAM callable at the addresses they were copied to. Entries are only added or
// replaced until the next init_overlays, never removed, so an address where only an earlier
// overlay had a function still leads to it.
//
// Registration runs on the main thread before the game starts; everything else runs on the game
// start thread or on game threads, which the OS layer runs one at a time, so nothing is locked.
#pragma once

#include "zorvek/context.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

struct FuncEntry {
    zorvek_func* func;
    uint32_t offset;   // from the section start
    uint32_t rom_size; // bytes in the image; 0 marks a native
};

struct RelocEntry {
    uint32_t offset;                // of the relocated instruction in its section
    uint32_t target_section_offset; // or the absolute address of a manual patch symbol
    uint16_t target_section;        // position in the game table, or manual_patch_symbol_section
    uint32_t reloc_type;            // MIPS relocation type
};

struct SectionTableEntry {
    uint32_t rom_addr; // offset in the image the table was made from
    uint32_t ram_addr; // link address
    uint32_t size;
    FuncEntry* funcs;
    uint64_t num_funcs;
    RelocEntry* relocs;
    uint64_t num_relocs;
    uint64_t index; // slot in the section-address array
};

// The translator's generated tables initialise these records, so their layout is fixed.
static_assert(sizeof(FuncEntry) == 16 && offsetof(FuncEntry, offset) == 8 &&
              offsetof(FuncEntry, rom_size) == 12);
static_assert(sizeof(RelocEntry) == 16 && offsetof(RelocEntry, target_section) == 8 &&
              offsetof(RelocEntry, reloc_type) == 12);
static_assert(sizeof(SectionTableEntry) == 56 && offsetof(SectionTableEntry, funcs) == 16 &&
              offsetof(SectionTableEntry, relocs) == 32 && offsetof(SectionTableEntry, index) == 48);

struct SectionTableData {
    SectionTableEntry* sections;
    uint64_t num_sections;
    uint64_t total_num_sections;
};

// One row of the manual patch symbol table, which ends at the first row with a null function.
struct ManualPatchSymbol {
    uint64_t address;
    zorvek_func* func;
};

// The host function for a guest address. An address without an entry prints
// "Failed to find function at 0x%08X" and ends the process with status 1.
zorvek_func* get_function(uint32_t address);

namespace zorvek::overlays {

inline constexpr uint16_t manual_patch_symbol_section = 0xFFFE;
inline constexpr uint32_t manual_patch_symbols_begin = 0x8F000000;
inline constexpr uint32_t manual_patch_symbols_end = 0x90000000; // exclusive

inline constexpr bool is_manual_patch_symbol_address(uint32_t address) {
    return address >= manual_patch_symbols_begin && address < manual_patch_symbols_end;
}

// A game function the patch image replaces: the function record at `offset` of the game section at
// `section` (its place in the table sorted by rom) takes the patch's host function.
struct PatchReplacement {
    uint16_t section;
    uint32_t offset;
    zorvek_func* func;
};

// What each game start does with the patch image beyond copying it: clears the zero-initialised
// data after it, installs its replacements, and then binds its calls into the game, so that a call
// by game address reaches a replacement.
struct PatchLinks {
    uint32_t bss_size = 0;
    std::span<const PatchReplacement> replacements;
    // Binds the patch code's calls by place; ends the process naming the first it cannot bind.
    void (*bind_calls)() = nullptr;
};

// Registration (main thread, before the game starts).
void register_overlays(SectionTableData sections, const uint32_t* overlay_entries, size_t overlay_count);
// The image is copied; the section table is kept by pointer and must outlive the program's run.
void register_patches(const uint8_t* image, size_t image_size, SectionTableEntry* sections,
                      size_t num_sections);
// Fatal on a repeated address.
void register_manual_patch_symbols(const ManualPatchSymbol* table);
// Without it (a build without the game's code), nothing is installed or bound.
void register_patch_links(const PatchLinks& links);

// Set-up and loading (game start thread and game threads). init_overlays installs the patch
// image's replacements (a replacement of no game function record ends the process) and binds its
// calls.
void init_overlays();
void load_overlays(uint32_t rom, uint32_t ram, uint32_t size);
// The function the address led to before, null when none.
zorvek_func* add_loaded_function(uint32_t address, zorvek_func* func);

// Where each section is loaded now, indexed by a section's `index`. Created by init_overlays.
std::span<uint32_t> get_section_addresses();

// Accessors for the mod system; none of them changes state. A "position" is a section's place in
// the game table sorted by rom_addr (or in the patch table).
struct RelocSpan {
    const RelocEntry* relocs = nullptr;
    size_t num_relocs = 0;
};
struct PatchedFunction {
    uint64_t patch_section;
    uint64_t function;
};
struct PatchData {
    const uint8_t* data;
    size_t size;
};

const std::unordered_map<uint32_t, uint16_t>& get_vrom_to_section_map();
uint32_t get_section_ram_addr(uint16_t position); // fatal when the position is out of range
RelocSpan get_section_relocs(uint16_t position);
bool get_func_entry_by_section_offset(uint16_t position, uint32_t offset, FuncEntry& out);
zorvek_func* get_func_by_section_offset(uint16_t position, uint32_t offset);
zorvek_func* get_func_by_section_rom(uint32_t rom, uint32_t address);
std::unordered_map<zorvek_func*, PatchedFunction> get_patched_base_functions();
const std::unordered_map<uint32_t, uint16_t>& get_patch_section_map();
uint32_t get_patch_section_ram_addr(uint16_t position); // 0xFFFFFFFF when out of range
uint32_t get_patch_section_rom_addr(uint16_t position); // 0xFFFFFFFF when out of range
const FuncEntry* get_patch_func_entry(uint16_t position, uint64_t function);
bool get_patch_func_entry_by_offset(uint16_t position, uint32_t offset, FuncEntry& out);
RelocSpan get_patch_section_relocs(uint16_t position);
PatchData get_patch_data();
uint32_t get_patch_bss_size();

} // namespace zorvek::overlays
