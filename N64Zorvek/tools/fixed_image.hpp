// Bodies of MIPS code linked where they run (the project's own test programs and benchmark
// kernels): one image whose sections keep their file distances, loaded at one address.
#pragma once

#include "n64zorvek/translation_context.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Zorvek::tools {

// A game that build-time code calls into is described by its ELF file (n64zorvek_elf_to_mod
// --game-symbols): its loaded image is one section at this ROM address, where the console's boot
// copies the program from, and the only section of that game's table.
inline constexpr uint32_t game_elf_section_rom = 0x1000;

struct FixedImage {
    uint32_t base = 0;     // guest address of the image's first byte
    uint32_t bss_size = 0; // zero bytes after the image
};

// Reads a symbol file and its binary into `context` and checks that they form one image at fixed
// addresses (calls into the game go to the section at the place `game_sections` gives its rom: by
// default a game's ELF, its one section at position 0); the sections are then marked not relocatable
// (immediates already hold final addresses) and the binary becomes the context's image. False with
// `problem` set otherwise.
bool read_fixed_image(const std::vector<uint8_t>& symbols, const std::vector<uint8_t>& binary,
                      TranslationContext& context, FixedImage& image, std::string& problem,
                      const std::unordered_map<uint32_t, uint16_t>& game_sections = {
                          {game_elf_section_rom, 0}});

} // namespace N64Zorvek::tools
