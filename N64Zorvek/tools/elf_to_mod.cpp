// n64zorvek_elf_to_mod <input.elf> <mod_syms.bin> <mod_binary.bin> [--fixed-address] [--import-dependency
// NAME] [--game-symbols <game.elf>] [--patch-sections <routine map>]
//
// Turns a MIPS ELF executable, linked at its load address with --emit-relocs, into a symbol file
// and binary. All loaded sections become one section of the symbol file, so .rodata stays beside
// .text at the distance it was linked with and jump tables are found through a function's own
// offset; .bss must come after everything else. Function symbols become functions, global ones are
// exported by name; R_MIPS_26/HI16/LO16 relocations of code are kept, and R_MIPS_32 address words
// of code and data become whole-word relocations, which the loader applies. Undefined symbols become
// imports of the one dependency given with --import-dependency (link such code with
// --unresolved-symbols=ignore-all --noinhibit-exec: the calls' target fields do not matter, their
// relocations name the import). With --game-symbols, an undefined symbol named like a function of
// that game's ELF is a call into the game instead: a reference relocation to the game's one section
// (at ROM 0x1000, where the console's boot copies the program from) and the function's offset in it.
// The declarations of zorvek_mod.h (records in the sections ".zorvek_mod.*", which are not loaded)
// give imports their dependencies, name the mod's own events (a call of an undefined function of
// that name fires the event), and add callbacks on events, and replacements and hooks of the game
// functions of the --game-symbols ELF.
// With --patch-sections, the input is a patch set linked with patches/patches.ld: each code section
// becomes a section of the symbol file and the data after them one more; a call to a routine of the
// map (an absolute symbol of that name) is a reference relocation to its game section, a call to a
// function of the events section fires that event, the functions of the exports section are the
// exports, and the replacement records become replacements.
// Anything the symbol file cannot represent is refused with a message naming it.
#include "elf_reader.hpp"
#include "file_io.hpp"

#include <cstdio>
#include <optional>
#include <string>

using namespace N64Zorvek;

namespace {

struct Options {
    std::string input, symbols, binary;
    std::optional<std::string> game_elf, routine_map;
    tools::ElfOptions elf;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--fixed-address") {
            options.elf.fixed_address = true;
        } else if (arg == "--import-dependency" && i + 1 < argc) {
            options.elf.import_dependency = argv[++i];
        } else if (arg == "--game-symbols" && i + 1 < argc) {
            options.game_elf = argv[++i];
        } else if (arg == "--patch-sections" && i + 1 < argc) {
            options.routine_map = argv[++i];
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) {
        std::fprintf(stderr, "usage: n64zorvek_elf_to_mod <input.elf> <mod_syms.bin> <mod_binary.bin> "
                             "[--fixed-address] [--import-dependency NAME] [--game-symbols <game.elf>] "
                             "[--patch-sections <routine map>]\n");
        return 1;
    }
    options.input = positional[0];
    options.symbols = positional[1];
    options.binary = positional[2];
    std::string problem;
    if (options.game_elf) {
        auto game = tools::read_file(*options.game_elf);
        if (!game) {
            std::fprintf(stderr, "n64zorvek_elf_to_mod: cannot read %s\n", options.game_elf->c_str());
            return 1;
        }
        if (!tools::read_game_functions(std::move(*game), options.elf.game_functions, options.elf.game_base,
                                        problem)) {
            std::fprintf(stderr, "n64zorvek_elf_to_mod: %s: %s\n", options.game_elf->c_str(),
                         problem.c_str());
            return 1;
        }
    }
    tools::RoutineMap routines;
    if (options.routine_map) {
        auto text = tools::read_file(*options.routine_map);
        if (!text || !tools::parse_routine_map(std::string(text->begin(), text->end()), routines, problem)) {
            std::fprintf(stderr, "n64zorvek_elf_to_mod: %s: %s\n", options.routine_map->c_str(),
                         text ? problem.c_str() : "cannot read it");
            return 1;
        }
        options.elf.patch_sections = &routines;
    }
    auto bytes = tools::read_file(options.input);
    if (!bytes) {
        std::fprintf(stderr, "n64zorvek_elf_to_mod: cannot read %s\n", options.input.c_str());
        return 1;
    }
    std::vector<uint8_t> image;
    tools::SymbolFile file;
    if (!tools::convert_elf(std::move(*bytes), options.elf, file, image, problem)) {
        std::fprintf(stderr, "n64zorvek_elf_to_mod: %s: %s\n", options.input.c_str(), problem.c_str());
        return 1;
    }
    std::vector<uint8_t> symbol_bytes = file.bytes();
    if (!tools::write_file(options.symbols, symbol_bytes.data(), symbol_bytes.size()) ||
        !tools::write_file(options.binary, image.data(), image.size())) {
        std::fprintf(stderr, "n64zorvek_elf_to_mod: cannot write the output files\n");
        return 1;
    }
    return 0;
}
