// Fuzz entry of the mod symbol file reader: the input is the symbol file and, at the same time, the
// binary its functions are read from. Every result must leave either a filled or an empty context.
#include "n64zorvek/mod_symbols.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unordered_map<uint32_t, uint16_t> game_sections = {{0x1000, 0}, {0x2000, 1}};
    N64Zorvek::TranslationContext context;
    std::span<const uint8_t> input(data, size);
    N64Zorvek::ModSymbolsError error = N64Zorvek::parse_mod_symbols(input, input, game_sections, context);
    bool empty = context.sections.empty() && context.functions.empty() && context.dependencies.empty();
    if (error != N64Zorvek::ModSymbolsError::Good && !empty) {
        std::abort();
    }
    return 0;
}
