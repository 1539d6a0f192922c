/*
 * Opens shared libraries through the dl functions and wraps one that holds a mod's translated code
 * as a code handle. The constructor finds the mod's functions and the host variables by symbol
 * name, then writes the runtime's functions and values into those variables. The import table, the
 * game function table and the section addresses are filled afterwards by separate calls, which
 * have to come before the mod's code runs. A library that cannot be opened or lacks a symbol is
 * reported by good().
 */
#include "zorvek/mod_loader/dynamic_library.hpp"

#include "n64zorvek/translated_program.hpp"
#include "n64zorvek/translation_context.hpp"
#include "zorvek/overlays.hpp"

#include <cstdio>
#include <dlfcn.h>
#include <system_error>

namespace zorvek::mods {

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    std::error_code ec;
    // dlopen searches the system's library directories for a name without a slash; an absolute
    // path makes it open exactly this file.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        std::fprintf(stderr, "Cannot make the library path %s absolute: %s\n", path.c_str(),
                     ec.message().c_str());
        return;
    }
    // RTLD_NOW makes an unresolved function fail here rather than at its first call during the
    // game. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later, so two
    // mods can export the same names.
    handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return;
    }
    // The symbol is a variable, so the lookup gives its address. When it is absent, api_version
    // keeps its initial value.
    if (const auto* version = static_cast<const int32_t*>(get_symbol("zorvek_api_version"))) {
        api_version = *version;
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (handle != nullptr) {
        dlclose(handle);
    }
}

void* DynamicLibrary::get_symbol(const char* name) const {
    return handle == nullptr ? nullptr : dlsym(handle, name);
}

namespace {

constexpr int32_t writable_api_version = 1;

// The jump relocations that call game functions: the symbol file resolves those against its
// own event and import sections.
bool calls_game_function(const N64Zorvek::Reloc& reloc) {
    return reloc.type == N64Zorvek::reloc_mips_26 && reloc.reference &&
           reloc.target_section != N64Zorvek::event_section &&
           reloc.target_section != N64Zorvek::import_section;
}

} // namespace

const std::array<const char*, DynamicLibraryCodeHandle::num_host_variables>
    DynamicLibraryCodeHandle::host_variable_names = {
        "imported_funcs", "reference_symbol_funcs",      "base_event_index",  "zorvek_trigger_event",
        "get_function",   "cop0_status_write",           "cop0_status_read",  "switch_error",
        "do_break",       "reference_section_addresses", "section_addresses",
};

// Only the last extension is replaced: "x.offline.nzm" gives "x.offline.so".
std::filesystem::path offline_library_path(const std::filesystem::path& mod_path) {
    std::filesystem::path library = mod_path;
    return library.replace_extension(".so");
}

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path,
                                                   const N64Zorvek::TranslationContext& context,
                                                   const ModCodeHandleInputs& inputs)
    : dynamic_lib_(std::make_unique<DynamicLibrary>(path)), num_imports_(context.import_symbols.size()),
      num_sections_(context.sections.size()) {
    if (dynamic_lib_->handle == nullptr) {
        is_good_ = false;
        return;
    }
    // Position i is the function's index in the translation context, the same index
    // get_function_handle takes. A function without a name is looked up by its index, so unnamed
    // function 12 is "mod_func_12".
    functions_.resize(context.functions.size());
    for (size_t i = 0; i < functions_.size(); i++) {
        const std::string& name = context.functions[i].name;
        const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
        functions_[i] = reinterpret_cast<zorvek_func*>(dynamic_lib_->get_symbol(symbol.c_str()));
        if (functions_[i] == nullptr) {
            is_good_ = false;
            return;
        }
    }
    for (size_t variable = 0; variable < num_host_variables; variable++) {
        host_variables_[variable] = dynamic_lib_->get_symbol(host_variable_names[variable]);
        if (host_variables_[variable] == nullptr) {
            is_good_ = false;
        }
    }
    // A library of another API version may lay its variables out otherwise: it is refused by
    // its version, and must not be written on the way.
    if (!is_good_ || dynamic_lib_->api_version != writable_api_version) {
        // A version mismatch leaves is_good_ as it was, so good() can be true although no variable
        // was written; callers have to check get_api_version as well.
        return;
    }
    *host_variable<uint32_t>(base_event_index) = inputs.base_event_index;
    *host_variable<decltype(inputs.zorvek_trigger_event)>(zorvek_trigger_event) = inputs.zorvek_trigger_event;
    *host_variable<decltype(inputs.get_function)>(get_function) = inputs.get_function;
    *host_variable<decltype(inputs.cop0_status_write)>(cop0_status_write) = inputs.cop0_status_write;
    *host_variable<decltype(inputs.cop0_status_read)>(cop0_status_read) = inputs.cop0_status_read;
    *host_variable<decltype(inputs.switch_error)>(switch_error) = inputs.switch_error;
    *host_variable<decltype(inputs.do_break)>(do_break) = inputs.do_break;
    *host_variable<const uint32_t*>(reference_section_addresses) = inputs.reference_section_addresses.data();
}

bool DynamicLibraryCodeHandle::good() const {
    return dynamic_lib_->handle != nullptr && is_good_;
}

// The cast turns a stored -1 into 0xFFFFFFFF, the value validate_api_version takes for a missing
// version.
uint32_t DynamicLibraryCodeHandle::get_api_version() const {
    return static_cast<uint32_t>(dynamic_lib_->api_version);
}

CodeModLoadError DynamicLibraryCodeHandle::set_imported_function(size_t import_index,
                                                                 const FunctionHandle& function) {
    zorvek_func** table = host_variable<zorvek_func*>(imported_funcs);
    // The library gives only the table's address, not its length, so the context's import count is
    // the bound.
    if (table == nullptr || import_index >= num_imports_) {
        return CodeModLoadError::InternalError;
    }
    table[import_index] = host_function(function);
    return CodeModLoadError::Good;
}

CodeModLoadError
DynamicLibraryCodeHandle::populate_reference_symbols(const N64Zorvek::TranslationContext& context,
                                                     std::string& error_param) {
    zorvek_func** table = host_variable<zorvek_func*>(reference_symbol_funcs);
    if (table == nullptr) {
        return CodeModLoadError::InternalError;
    }
    // Entries carry no key: entry n belongs to the nth relocation that calls a game function,
    // counted through the sections in order. Two such calls in section 0 and one in section 1 fill
    // entries 0, 1 and 2, even when they call the same function. Skipped relocations use up no
    // entry, so the filter and the order must match the numbering the library was built with.
    size_t entry = 0;
    for (const N64Zorvek::Section& section : context.sections) {
        for (const N64Zorvek::Reloc& reloc : section.relocs) {
            if (!calls_game_function(reloc)) {
                continue;
            }
            zorvek_func* target = zorvek::overlays::get_func_by_section_offset(reloc.target_section,
                                                                               reloc.target_section_offset);
            if (target == nullptr) {
                error_param =
                    N64Zorvek::reference_symbol_name(reloc.target_section, reloc.target_section_offset);
                return CodeModLoadError::ReferenceSymbolMissing;
            }
            table[entry++] = target;
        }
    }
    return CodeModLoadError::Good;
}

// Read back from the library's own variable, so the handle must be good() before this is called.
uint32_t DynamicLibraryCodeHandle::get_base_event_index() const {
    return *host_variable<uint32_t>(base_event_index);
}

CodeModLoadError DynamicLibraryCodeHandle::set_local_section_address(size_t section_index, uint32_t address) {
    uint32_t* table = host_variable<uint32_t>(section_addresses);
    if (table == nullptr || section_index >= num_sections_) {
        return CodeModLoadError::InternalError;
    }
    table[section_index] = address;
    return CodeModLoadError::Good;
}

FunctionHandle DynamicLibraryCodeHandle::get_function_handle(size_t function_index) const {
    return functions_[function_index];
}

} // namespace zorvek::mods
