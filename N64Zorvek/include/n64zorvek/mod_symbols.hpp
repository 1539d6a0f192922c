// The reader of a mod's symbol file ("mod_syms.bin", magic "N64ZSYMS", version 1), which describes
// the sections, functions and relocations of the mod's binary ("mod_binary.bin") and its
// mod-level symbols. The file comes from outside the program: every count and index in it is
// checked before anything is sized or stored from it.
#pragma once

#include "n64zorvek/translation_context.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

namespace N64Zorvek {

enum class ModSymbolsError {
    Good = 0,
    NotASymbolFile = 1,
    UnknownSymbolFileVersion = 2,
    CorruptSymbolFile = 3,
    FunctionOutOfBounds = 4,
};

std::string_view to_string(ModSymbolsError error);

// Fills `context_out` from the two files. The map gives the game's section index for each game
// section ROM address that relocations may name. On any result but Good the context is empty.
// Diagnostics of a corrupt file go to stdout.
ModSymbolsError parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> binary,
                                  const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom,
                                  TranslationContext& context_out);

// Symbol-file layout, shared with the tool that writes such files.
namespace mod_symbols {
inline constexpr char magic[8] = {'N', '6', '4', 'Z', 'S', 'Y', 'M', 'S'};
inline constexpr uint32_t version = 1;
inline constexpr size_t header_size = 52;
inline constexpr size_t section_header_size = 28;
inline constexpr size_t function_record_size = 8;
inline constexpr size_t reloc_record_size = 16;
inline constexpr uint32_t section_flag_fixed_address = 1;
inline constexpr uint32_t section_flag_globally_loaded = 2;
inline constexpr uint32_t target_event = 0xFFFFFFFD;
inline constexpr uint32_t target_import = 0xFFFFFFFE;
inline constexpr uint32_t target_local_bit = 0x80000000;
} // namespace mod_symbols

} // namespace N64Zorvek
