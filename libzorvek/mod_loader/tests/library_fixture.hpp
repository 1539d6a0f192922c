// The mod libraries the tests build (libraries/), a view into a loaded one, and the small
// translation context the offline code library was written for.
#pragma once

#include "n64zorvek/translation_context.hpp"
#include "test_files.hpp"
#include "zorvek/mod_loader/dynamic_library.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace zorvek::mods::testing {

inline std::filesystem::path test_library(const std::string& name) {
    return std::filesystem::path(ZORVEK_MOD_TEST_LIBRARIES) / (name + ".so");
}

// The names `nm -D --defined-only` lists for a file, without AddressSanitizer's markers of
// exported variables ("__odr_asan.<name>").
inline std::set<std::string> exported_symbols(const std::filesystem::path& path) {
    std::string output;
    EXPECT_EQ(run({ZORVEK_NM, "-D", "--defined-only", path.string()}, &output), 0) << path;
    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(line.rfind(' ') + 1);
        if (!name.starts_with("__odr_asan.")) {
            names.insert(name);
        }
    }
    return names;
}

// A second reference to a library, through which a test reads what the host wrote into it.
class LibraryView {
public:
    explicit LibraryView(const std::filesystem::path& path) : library_(path) {}
    template <typename T>
    T& variable(const char* name) const {
        void* address = library_.get_symbol(name);
        EXPECT_NE(address, nullptr) << name;
        return *static_cast<T*>(address);
    }
    bool loaded() const { return library_.handle != nullptr; }

private:
    DynamicLibrary library_;
};

// Each host function leaves its own number in v0, so a binding is checked by calling it.
template <int N>
void numbered(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = N;
}

inline int64_t call(zorvek_func* function, uint64_t a0 = 0, uint64_t a1 = 0) {
    zorvek_context ctx;
    zorvek::init_context(ctx);
    ctx.r4 = a0;
    ctx.r5 = a1;
    function(nullptr, &ctx);
    return static_cast<int64_t>(ctx.r2);
}

inline N64Zorvek::Reloc jump_reloc(uint16_t target_section, uint32_t target_offset, bool reference = true,
                                   uint8_t type = N64Zorvek::reloc_mips_26) {
    N64Zorvek::Reloc reloc;
    reloc.target_section = target_section;
    reloc.target_section_offset = target_offset;
    reloc.type = type;
    reloc.reference = reference;
    return reloc;
}

// Five functions in two sections, function 1 named "offline_export", two imports of "*". Three
// of the relocations call game functions: game section 1 offset 0x10, the manual patch symbol at
// 0x8F000010 and game section 0 offset 0x40, in that order; the others take no table entry.
inline N64Zorvek::TranslationContext offline_context() {
    N64Zorvek::TranslationContext context;
    context.sections.resize(2);
    context.functions.resize(5);
    context.functions[1].name = "offline_export";
    context.add_dependency("*");
    context.add_import_symbol("first_import", 0);
    context.add_import_symbol("second_import", 0);
    context.sections[0].relocs = {
        jump_reloc(1, 0x10),
        jump_reloc(N64Zorvek::import_section, 0),
        jump_reloc(1, 0x20, true, N64Zorvek::reloc_mips_32),
        jump_reloc(0, 0x40, false),
    };
    context.sections[1].relocs = {
        jump_reloc(N64Zorvek::event_section, 1),
        jump_reloc(N64Zorvek::manual_symbol_section, 0x8F000010),
        jump_reloc(0, 0x40),
    };
    return context;
}

} // namespace zorvek::mods::testing
