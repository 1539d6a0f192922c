// A body of MIPS code translated to C++ at build time: its image, where it is linked, its functions
// and the functions it imports by name. The C++ back end writes one such record per program.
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
};

// The host function that provides an import, or null when there is none.
using ImportResolver = std::function<zorvek_func*(std::string_view dependency, std::string_view name)>;

// Binds every import through the resolver, before the code runs. False, with `unresolved` set to
// "<dependency>:<name>" of the first import the resolver cannot provide, when one is left unbound.
bool bind_translated_imports(const TranslatedProgram& program, const ImportResolver& resolver,
                             std::string& unresolved);

// Copies the image into guest memory, clears the bss after it, and makes every function reachable
// through get_function. Game start thread or a test, before the code runs. A program with an
// unbound import is not loaded: that ends the process with a message naming the import.
void load_translated_program(uint8_t* rdram, const TranslatedProgram& program);

// The function exported under `name`, or null.
zorvek_func* find_translated_function(const TranslatedProgram& program, std::string_view name);

} // namespace N64Zorvek
