/*
 * Parses a symbol file and its binary into a translation context, then accepts the result only if
 * the sections fit one image at one load address. The context is filled before the layout checks,
 * so a false return can leave it parsed but without its image. Sections are changed only once all
 * of them have passed.
 */
#include "fixed_image.hpp"

#include "n64zorvek/mod_symbols.hpp"

namespace N64Zorvek::tools {

bool read_fixed_image(const std::vector<uint8_t>& symbols, const std::vector<uint8_t>& binary,
                      TranslationContext& context, FixedImage& image, std::string& problem,
                      const std::unordered_map<uint32_t, uint16_t>& game_sections) {
    ModSymbolsError error = parse_mod_symbols(symbols, binary, game_sections, context);
    if (error != ModSymbolsError::Good) {
        problem = std::string(to_string(error));
        return false;
    }
    if (context.sections.empty()) {
        problem = "the symbol file has no sections";
        return false;
    }
    if (binary.empty()) {
        problem = "the binary is empty";
        return false;
    }
    // Address of file offset 0: a first section with vram 0x80001000 and rom 0x1000 gives
    // 0x80000000, and each later section must give the same.
    image.base = context.sections[0].vram - context.sections[0].rom;
    image.bss_size = 0;
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        if (!section.fixed_address) {
            problem = "section " + std::to_string(i) +
                      " is relocatable; translating it ahead of loading needs fixed addresses";
            return false;
        }
        if (section.vram - section.rom != image.base) {
            problem = "section " + std::to_string(i) + " is not at its file offset from the image start";
            return false;
        }
        if (section.bss_size != 0 && i + 1 != context.sections.size()) {
            problem = "only the last section may have bss";
            return false;
        }
        // Overwritten on each pass, so the last section's size is what remains.
        image.bss_size = section.bss_size;
    }
    for (Section& section : context.sections) {
        section.relocatable = false;
    }
    context.image = binary;
    return true;
}

} // namespace N64Zorvek::tools
