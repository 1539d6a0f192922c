// The code an opened mod brings once it is loaded, as its ModHandle owns it, and the operations
// on an opened mod that need it.
//
// Game start thread (and the linker on it), under the global mod mutex.
#pragma once

#include "n64zorvek/translation_context.hpp"
#include "zorvek/mod_loader/code_handle.hpp"
#include "zorvek/mod_loader/dynamic_library.hpp"
#include "zorvek/mods/mod_context.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvek::mods {

// Destroyed in the reverse of the field order: the native libraries go before the code handle
// and the translation context.
struct ModCode {
    std::unique_ptr<ModCodeHandle> code_handle;
    std::unique_ptr<N64Zorvek::TranslationContext> translation_context =
        std::make_unique<N64Zorvek::TranslationContext>();
    std::unordered_map<std::string, uint64_t> exported_functions; // export name -> function index
    std::unordered_map<std::string, zorvek_func*> native_library_exports;
    std::unordered_map<std::string, uint64_t> events; // event name -> the mod's own event index
    std::vector<std::unique_ptr<DynamicLibrary>> native_libraries;
};

// The mod's code record, made (with an empty translation context) on first use.
ModCode& mod_code(ModHandle& mod);
// Null while the mod's code record has not been made.
const ModCode* find_mod_code(const ModHandle& mod);

} // namespace zorvek::mods
