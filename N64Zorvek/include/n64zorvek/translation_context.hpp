// Everything the translator knows about one body of MIPS code: its sections, functions and
// relocations, the image bytes they live in, and the mod-level symbols (dependencies, imports,
// events, callbacks, exports, replacements, hooks).
//
// One context exists per body of code; it is filled once (by the mod symbol reader or a build
// tool) and then only read by the translator. Not thread-safe; one thread owns it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Zorvek {

// Section numbers that never index the section list.
inline constexpr uint16_t event_section = 0xFFFC;
inline constexpr uint16_t import_section = 0xFFFD;
inline constexpr uint16_t manual_symbol_section = 0xFFFE;
// Relocations whose target section is at or above this number are special targets.
inline constexpr uint16_t first_special_section = 65500;

// MIPS ELF relocation types the translator uses.
inline constexpr uint8_t reloc_none = 0;
inline constexpr uint8_t reloc_mips_32 = 2;
inline constexpr uint8_t reloc_mips_26 = 4;
inline constexpr uint8_t reloc_mips_hi16 = 5;
inline constexpr uint8_t reloc_mips_lo16 = 6;

struct Reloc {
    uint32_t address = 0; // vram of the relocated instruction
    uint32_t target_section_offset = 0;
    uint32_t symbol_index = 0; // import or event number for the special sections
    uint16_t target_section = 0;
    uint8_t type = reloc_none;
    bool reference = false; // the target is not a section of this body of code
};

struct Section {
    uint32_t rom = 0;
    uint32_t vram = 0;
    uint32_t size = 0;
    uint32_t bss_size = 0;
    std::vector<Reloc> relocs; // ascending by address
    std::string name;
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
};

struct Function {
    uint32_t vram = 0;
    uint32_t rom = 0;
    std::vector<uint32_t> words; // as stored in the image (big-endian byte order)
    std::string name;            // export name, or empty
    uint16_t section_index = 0;
    bool stub = false; // translated as an empty body
};

struct ImportSymbol {
    std::string name;
    uint16_t section_index = import_section;
    uint32_t section_offset = 0;
    bool is_function = true;
    size_t dependency_index = 0;
};

struct DependencyEvent {
    size_t dependency_index = 0;
    std::string name;
};

struct EventSymbol {
    std::string name;
    uint16_t section_index = event_section;
    uint32_t section_offset = 0;
    bool is_function = true;
};

struct Callback {
    size_t function_index = 0;
    size_t dependency_event_index = 0;
};

// Replacement and hook records, stored as read and interpreted by the mod loader.
struct FunctionReplacement {
    uint32_t func_index = 0;
    uint32_t original_section_vrom = 0;
    uint32_t original_vram = 0;
    uint32_t flags = 0;
};

struct FunctionHook {
    uint32_t func_index = 0;
    uint32_t original_section_vrom = 0;
    uint32_t original_vram = 0;
    uint32_t flags = 0; // bit 0: the hook runs at the function's return
};

// A named location in one of the game's sections.
struct ReferenceSymbol {
    std::string name;
    uint16_t section_index = 0;
    uint32_t section_offset = 0;
    bool is_function = false;
};

struct ReferenceSection {
    uint32_t rom = 0;
    uint32_t vram = 0;
    uint32_t size = 0;
    bool relocatable = false;
};

struct SymbolReference {
    uint16_t section_index = 0;
    size_t symbol_index = 0;
};

class TranslationContext {
public:
    TranslationContext() = default;
    TranslationContext(const TranslationContext&) = delete;
    TranslationContext& operator=(const TranslationContext&) = delete;
    TranslationContext(TranslationContext&& other) noexcept;
    TranslationContext& operator=(TranslationContext&& other) noexcept;

    // False, and nothing changes, when the name is already a dependency.
    bool add_dependency(std::string name);
    // The caller guarantees that the dependency index is valid.
    void add_import_symbol(std::string name, size_t dependency_index);
    // False when the dependency index is out of range; a name already known for that dependency
    // returns its existing index.
    bool add_dependency_event(std::string name, size_t dependency_index, size_t& event_index);
    bool add_callback(size_t dependency_event_index, size_t function_index);
    void add_event_symbol(std::string name);
    // Back to the state of a fresh context.
    void clear();

    std::vector<ReferenceSection> reference_sections;
    std::vector<ReferenceSymbol> reference_symbols;
    std::unordered_map<std::string, SymbolReference> symbols_by_name;

    std::vector<Section> sections;
    std::vector<Function> functions;
    std::unordered_map<uint32_t, std::vector<size_t>> functions_by_vram;
    std::unordered_map<uint16_t, uint16_t> section_remap;
    std::vector<uint8_t> image;

    std::vector<std::string> dependencies;
    std::unordered_map<std::string, size_t> dependencies_by_name;
    std::vector<std::unordered_map<std::string, size_t>> dependency_imports_by_name;
    std::vector<std::unordered_map<std::string, size_t>> dependency_events_by_name;

    std::vector<ImportSymbol> import_symbols;
    std::vector<DependencyEvent> dependency_events;
    std::vector<EventSymbol> event_symbols;
    std::vector<Callback> callbacks;
    std::vector<FunctionReplacement> replacements;
    std::vector<size_t> exported_funcs;
    std::vector<FunctionHook> hooks;

    // Honour HI16/LO16 relocations against fixed game sections and manual symbols too.
    bool relocate_all_references = false;
    // Accept jal relocations whose addend differs from the symbol's own offset.
    bool skip_jal_addend_check = true;
    // Every jal without a usable relocation becomes a run-time lookup by address.
    bool lookup_all_jals = false;
};

} // namespace N64Zorvek
