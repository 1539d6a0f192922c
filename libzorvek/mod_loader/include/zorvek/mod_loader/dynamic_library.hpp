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

} // namespace zorvek::mods
