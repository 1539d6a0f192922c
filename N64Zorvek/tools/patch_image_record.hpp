// The record of a translated patch image, written after the translated code by the C++ back end
// (n64zorvek_cpp_backend --patch-image): the runtime's section records of its code sections
// (functions, and relocations of every call out of the image: into the game by place, to a manual
// patch symbol, to an event), its replacements of game functions, its exports and the size of its
// zero-initialised data, as `zorvek::TranslatedPatchCode <name>_patch_code`.
#pragma once

#include "n64zorvek/cpp/cpp_generator.hpp"
#include "n64zorvek/translation_context.hpp"
#include "routine_map.hpp"

#include <string>

namespace N64Zorvek::tools {

// The generated text expects the image array `image` and the record `<name>_program` before it.
// False with `problem` set when a replacement names a game section the map does not hold.
bool write_patch_image_record(const TranslationContext& context, const CppGenerator& generator,
                              const RoutineMap& map, const std::string& name, uint32_t bss_size,
                              std::string& text, std::string& problem);

} // namespace N64Zorvek::tools
