// Mod libraries on the host: a loaded shared object, and the code handle of a mod whose code was
// translated ahead of time into one (named like its package, "x.offline.nzm" -> "x.offline.so").
//
// A code library exports, as C symbols: "zorvek_api_version" (int32_t, must be 1); one function
// per function of the mod's translation context, under its export name or else "mod_func_<i>";
// and the variables the host fills: "imported_funcs", "reference_symbol_funcs",
// "base_event_index", "zorvek_trigger_event", "get_function", "cop0_status_write",
// "cop0_status_read", "switch_error", "do_break", "reference_section_addresses",
// "section_addresses". A library lacking any of them is not written to at all.
//
// Game start thread, under the global mod mutex.
#pragma once

#include "zorvek/mod_loader/code_handle.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace zorvek::mods {

// One shared object loaded with dlopen(absolute path, RTLD_NOW | RTLD_LOCAL): its own
// dependencies are found through its run path (link mod libraries with -Wl,-rpath,'$ORIGIN').
// A library that does not load leaves `handle` null, and the loader's message on stderr.
class DynamicLibrary {
public:
    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported symbol, null when the library has none of that name (or did not
    // load).
    void* get_symbol(const char* name) const;

    void* handle = nullptr;
    // The library's exported "zorvek_api_version", -1 when it has none; meaningful only with a
    // handle.
    int32_t api_version = -1;
};

// The code library of an offline mod package: beside it, named like it with ".so" for ".nzm".
std::filesystem::path offline_library_path(const std::filesystem::path& mod_path);

class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    // Loads the library and looks up the entry of every function of `context`, in index order,
    // stopping at the first one missing; then the host variables. Only a library that has all of
    // them and API version 1 is written to: the inputs go into its host variables.
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const N64Zorvek::TranslationContext& context,
                             const ModCodeHandleInputs& inputs);

    bool good() const override;
    uint32_t get_api_version() const override;
    CodeModLoadError set_imported_function(size_t import_index, const FunctionHandle& function) override;
    // Entry k of the library's "reference_symbol_funcs" is the k-th jump relocation against a game
    // function (special sections left out), in section order, then relocation order.
    CodeModLoadError populate_reference_symbols(const N64Zorvek::TranslationContext& context,
                                                std::string& error_param) override;
    uint32_t get_base_event_index() const override;
    CodeModLoadError set_local_section_address(size_t section_index, uint32_t address) override;
    FunctionHandle get_function_handle(size_t function_index) const override;

    // The library's variables the host fills, in the order they are looked up.
    enum HostVariable : size_t {
        imported_funcs,
        reference_symbol_funcs,
        base_event_index,
        zorvek_trigger_event,
        get_function,
        cop0_status_write,
        cop0_status_read,
        switch_error,
        do_break,
        reference_section_addresses,
        section_addresses,
        num_host_variables,
    };
    static const std::array<const char*, num_host_variables> host_variable_names;

private:
    template <typename T>
    T* host_variable(HostVariable variable) const {
        return static_cast<T*>(host_variables_[variable]);
    }

    bool is_good_ = true;
    std::unique_ptr<DynamicLibrary> dynamic_lib_;
    std::vector<zorvek_func*> functions_; // by function index of the translation context
    std::array<void*, num_host_variables> host_variables_{};
    // The bounds of the library's import and section tables: the context's counts.
    size_t num_imports_ = 0;
    size_t num_sections_ = 0;
};

} // namespace zorvek::mods
