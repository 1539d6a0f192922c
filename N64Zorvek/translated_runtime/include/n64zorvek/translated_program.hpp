// A body of MIPS code translated to C++ at build time: its image, where it is linked, its functions,
// the functions it imports by name and the functions of the game (and the runtime's manual patch
// symbols) it calls by their place. The C++ back end writes one such record per program.
#pragma once

#include "zorvek/context.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace N64Zorvek {

struct TranslatedFunction {
    uint32_t vram;
    uint32_t size; // bytes of code in the image
    zorvek_func* func;
    const char* name; // export name, or empty
};

// A function the program calls by name (an undefined symbol of its ELF file), provided from outside
// the program: the OS layer's natives, runtime exports, a test's host functions.
struct TranslatedImport {
    const char* dependency;
    const char* name;
};

// A function the program calls by its place in the runtime's tables: a section position of the
// game table (or the manual patch symbol section, with the symbol's address as the offset) and the
// offset from that section's start.
struct TranslatedReference {
    uint16_t section;
    uint32_t offset;
};

struct TranslatedProgram {
    const uint8_t* image; // big-endian bytes, loaded at vram
    size_t image_size;
    uint32_t vram;
    uint32_t bss_size; // zero bytes after the image
    const TranslatedFunction* functions;
    size_t num_functions;
    const TranslatedImport* imports;
    zorvek_func** import_targets; // one per import; the generated calls go through them
    size_t num_imports;
    const TranslatedReference* references;
    zorvek_func** reference_targets; // one per reference; the generated calls go through them
    size_t num_references;
};

// The host function that provides an import, or null when there is none.
using ImportResolver = std::function<zorvek_func*(std::string_view dependency, std::string_view name)>;

// Binds every import through the resolver, before the code runs. False, with `unresolved` set to
// "<dependency>:<name>" of the first import the resolver cannot provide, when one is left unbound.
bool bind_translated_imports(const TranslatedProgram& program, const ImportResolver& resolver,
                             std::string& unresolved);

// The name of a function by its place that the runtime does not know: "section: " and the section in
// lowercase hexadecimal, " func offset: 0x" and the offset likewise.
std::string reference_symbol_name(uint16_t section, uint32_t offset);

// Binds every reference through zorvek::overlays::get_func_by_section_offset, once the game's
// section tables (and the manual patch symbols) are registered and the overlays initialised. False,
// with `missing` set to the reference_symbol_name of the first one the runtime lacks, when one is
// left unbound.
bool bind_translated_reference_symbols(const TranslatedProgram& program, std::string& missing);

// Copies the image into guest memory, clears the bss after it, and makes every function reachable
// through get_function. Game start thread or a test, before the code runs. A program with an
// unbound import or reference is not loaded: that ends the process with a message naming it.
void load_translated_program(uint8_t* rdram, const TranslatedProgram& program);

// The function exported under `name`, or null.
zorvek_func* find_translated_function(const TranslatedProgram& program, std::string_view name);

} // namespace N64Zorvek
