// A body of MIPS code translated to C++ at build time: its image, where it is linked, and its
// functions. The C++ back end writes one such record per program.
#pragma once

#include "zorvek/context.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace N64Zorvek {

struct TranslatedFunction {
    uint32_t vram;
    zorvek_func* func;
    const char* name; // export name, or empty
};

struct TranslatedProgram {
    const uint8_t* image; // big-endian bytes, loaded at vram
    size_t image_size;
    uint32_t vram;
    uint32_t bss_size; // zero bytes after the image
    const TranslatedFunction* functions;
    size_t num_functions;
};

// Copies the image into guest memory, clears the bss after it, and makes every function reachable
// through get_function. Game start thread or a test, before the code runs.
void load_translated_program(uint8_t* rdram, const TranslatedProgram& program);

// The function exported under `name`, or null.
zorvek_func* find_translated_function(const TranslatedProgram& program, std::string_view name);

} // namespace N64Zorvek
