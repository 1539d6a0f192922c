/*
 * Holds the code side of an opened mod and answers questions about it by name: which function an
 * export is, which number an event has, where an import comes from. mod_code creates the record
 * when it is first needed, while the lookups go through find_mod_code and so leave a mod without
 * code as it is.
 */
#include "zorvek/mod_loader/mod_code.hpp"

#include "zorvek/mod_loader/registry_access.hpp"
#include "zorvek/mods/mod_system.hpp"

#include <mutex>

namespace zorvek::mods {

namespace {

// Counterpart of the new in mod_code, which hands this function to the owner as its deleter.
void destroy_mod_code(ModCode* code) {
    delete code;
}

} // namespace

ModCode& mod_code(ModHandle& mod) {
    if (!mod.code) {
        mod.code = ModCodeOwner(new ModCode, ModCodeDeleter{destroy_mod_code});
    }
    return *mod.code;
}

const ModCode* find_mod_code(const ModHandle& mod) {
    return mod.code.get();
}

std::optional<FunctionHandle> get_export_function(const ModHandle& mod, const std::string& name) {
    const ModCode* code = find_mod_code(mod);
    if (code == nullptr) {
        return std::nullopt;
    }
    const auto translated = code->exported_functions.find(name);
    // Translated exports come before native ones, so a name found in both gives the translated
    // function. Without a code handle the native exports are still tried.
    if (translated != code->exported_functions.end() && code->code_handle) {
        return code->code_handle->get_function_handle(translated->second);
    }
    const auto native = code->native_library_exports.find(name);
    if (native != code->native_library_exports.end()) {
        return FunctionHandle{native->second};
    }
    return std::nullopt;
}

bool get_global_event_index(const ModHandle& mod, const std::string& name, uint32_t& global_index) {
    const ModCode* code = find_mod_code(mod);
    if (code == nullptr || !code->code_handle) {
        return false;
    }
    const auto event = code->events.find(name);
    if (event == code->events.end()) {
        return false;
    }
    // A mod's third event has number 2, so with a base of 40 it becomes global event 42. When the
    // lookup fails, global_index is left unchanged.
    global_index = static_cast<uint32_t>(event->second) + code->code_handle->get_base_event_index();
    return true;
}

CodeModLoadError load_native_library(ModHandle& mod, const NativeLibraryManifest& library,
                                     std::string& error_param) {
    ModCode& code = mod_code(mod);
    const std::string file_name = library.name + ".so";
    // The library is stored before it is checked and stays in the list even if a check fails. The
    // exports kept below point into it, so it has to stay loaded as long as they are used.
    const DynamicLibrary& loaded = *code.native_libraries.emplace_back(
        std::make_unique<DynamicLibrary>(mod.manifest.mod_root_path.parent_path() / file_name));
    if (loaded.handle == nullptr) {
        error_param = file_name;
        return CodeModLoadError::LibraryLoadFailed;
    }
    const CodeModLoadError version_error =
        check_library_api_version(static_cast<uint32_t>(loaded.api_version), file_name, error_param);
    if (version_error != CodeModLoadError::Good) {
        return version_error;
    }
    for (const std::string& name : library.exports) {
        // Compares only with the native exports of this same mod, including those of its earlier
        // libraries.
        if (code.native_library_exports.contains(name)) {
            error_param = name;
            return CodeModLoadError::DuplicateExports;
        }
        auto* function = reinterpret_cast<zorvek_func*>(loaded.get_symbol(name.c_str()));
        if (function == nullptr) {
            error_param = library.name + ":" + name;
            return CodeModLoadError::NativeExportNotFound;
        }
        code.native_library_exports.emplace(name, function);
    }
    return CodeModLoadError::Good;
}

std::pair<std::string, std::string> get_mod_import_info(const ModContext& context, size_t mod_index,
                                                        size_t import_index) {
    const std::vector<ModHandle>& mods = ModLoaderAccess::opened_mods(context);
    // Unknown mods, mods without code and import indices out of range all give a pair of empty
    // strings.
    if (mod_index >= mods.size()) {
        return {};
    }
    const ModCode* code = find_mod_code(mods[mod_index]);
    if (code == nullptr || import_index >= code->translation_context->import_symbols.size()) {
        return {};
    }
    const N64Zorvek::TranslationContext& translation = *code->translation_context;
    const N64Zorvek::ImportSymbol& import = translation.import_symbols[import_index];
    return {translation.dependencies[import.dependency_index], import.name};
}

std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index) {
    // Locks for the shared context; the overload above leaves locking to its caller. The strings
    // are returned as copies, so they stay valid after the lock is released.
    std::lock_guard lock(mod_mutex());
    return get_mod_import_info(mod_context(), mod_index, import_index);
}

} // namespace zorvek::mods
