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
#include <utility>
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

// The function a mod exports under `name`: its translated export when it has one, else the
// function of that name from its native libraries, else nothing.
std::optional<FunctionHandle> get_export_function(const ModHandle& mod, const std::string& name);
// False when the mod declares no event `name` (`global_index` untouched); else true, with the
// event's global index: the mod's own index of it plus its code handle's base event index.
bool get_global_event_index(const ModHandle& mod, const std::string& name, uint32_t& global_index);
// Loads "<name>.so" from the folder holding the mod and enters the functions it is listed with as
// the mod's native exports, which gather across all of its native libraries. The library stays
// loaded with the mod whatever the checks decide. Failures: LibraryLoadFailed, NoApiVersion or
// UnsupportedApiVersion (detail "<name>.so", ":<version>" for the latter), DuplicateExports (the
// function's name), NativeExportNotFound ("<name>:<function>").
CodeModLoadError load_native_library(ModHandle& mod, const NativeLibraryManifest& library,
                                     std::string& error_param);

// Where import `import_index` of opened mod `mod_index` comes from: the dependency as the mod
// names it ("*" for the program's exports, "." for the mod itself, else a mod id) and the
// import's name. Empty strings for an index that names no opened mod or no import of its code.
std::pair<std::string, std::string> get_mod_import_info(const ModContext& context, size_t mod_index,
                                                        size_t import_index);
// The same under the global mod mutex, on the process-wide registry.
std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index);

} // namespace zorvek::mods
