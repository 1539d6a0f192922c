// The C++ back end's functions as the host linker laid them out in this test binary: each one
// out of line and whole, aligned to 16 bytes with its first 16 bytes its own, and no partial,
// specialised or folded copy that a call could reach instead of its start. A jump written over
// those 16 bytes (a mod's replacement or hook) is then on the path of every call.
#include "n64zorvek/translated_program.hpp"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

extern const N64Zorvek::TranslatedProgram guest_tests_program;

namespace {

struct Symbol {
    uint64_t size;
    std::string name;
};

// The defined symbols of this binary by address, as the host's nm lists them.
std::multimap<uint64_t, Symbol> own_symbols() {
    std::multimap<uint64_t, Symbol> symbols;
    // Named by its path: /proc/self would be nm's own.
    const std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();
    FILE* pipe = popen(("nm -S --defined-only '" + binary + "'").c_str(), "r");
    if (pipe == nullptr) {
        return symbols;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, size, kind, name;
        if (fields >> address >> size >> kind >> name) {
            symbols.emplace(std::stoull(address, nullptr, 16), Symbol{std::stoull(size, nullptr, 16), name});
        }
    }
    pclose(pipe);
    return symbols;
}

TEST(TranslatedFunctionLayout, EveryFunctionOwnsItsFirstSixteenBytesAndHasNoCopies) {
    const std::multimap<uint64_t, Symbol> symbols = own_symbols();
    ASSERT_FALSE(symbols.empty());
    const N64Zorvek::TranslatedProgram& program = guest_tests_program;
    ASSERT_GT(program.num_functions, 0u);
    for (size_t i = 0; i < program.num_functions; i++) {
        const void* func = reinterpret_cast<const void*>(program.functions[i].func);
        Dl_info info{};
        ASSERT_NE(dladdr(func, &info), 0);
        const uint64_t address =
            reinterpret_cast<uintptr_t>(func) - reinterpret_cast<uintptr_t>(info.dli_fbase);
        SCOPED_TRACE("function at 0x" + std::to_string(program.functions[i].vram) + " (" +
                     (info.dli_sname != nullptr ? info.dli_sname : "?") + ")");
        EXPECT_EQ(address % 16, 0u);
        const auto next = symbols.upper_bound(address);
        ASSERT_NE(next, symbols.end());
        EXPECT_GE(next->first, address + 16) << next->second.name << " starts inside the first 16 bytes";
    }
    for (const auto& [address, symbol] : symbols) {
        const bool translated = symbol.name.find("guest_tests_") != std::string::npos;
        for (const char* copy : {".part.", ".isra.", ".constprop."}) {
            EXPECT_FALSE(translated && symbol.name.find(copy) != std::string::npos) << symbol.name;
        }
    }
}

} // namespace
