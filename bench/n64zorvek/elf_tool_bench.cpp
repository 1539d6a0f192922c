// The ELF tool's conversion per relocation: a crafted file of 200,000 LO16s that all pair with the
// one HI16 at its end, against files the cross toolchain links (the patch set with its routine map,
// the test cartridge's game code).
#include "crafted_elf.hpp"
#include "elf_reader.hpp"
#include "file_io.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace N64Zorvek;

tools::ElfOptions options() {
    tools::ElfOptions options;
    options.fixed_address = true;
    options.import_dependency = "host";
    return options;
}

// The timed loop shared by the three benchmarks. The relocation count only scales the reported
// counter and does not reach the conversion, so each caller must supply the count that fits its
// file.
void convert(benchmark::State& state, const std::vector<uint8_t>& elf, size_t relocations,
             const tools::ElfOptions& elf_options = options()) {
    for (auto _ : state) {
        // New outputs on every pass, so no conversion starts with the results of the one before.
        tools::SymbolFile file;
        std::vector<uint8_t> image;
        std::string problem;
        if (!tools::convert_elf(elf, elf_options, file, image, problem)) {
            state.SkipWithError(problem.c_str());
            return;
        }
        benchmark::DoNotOptimize(file);
    }
    // The rate flag gives relocations per second over all iterations, and kInvert turns that into
    // seconds per relocation: 200,000 relocations in a 20 ms conversion show as 100 ns.
    state.counters["per_relocation"] =
        benchmark::Counter(static_cast<double>(relocations),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ConvertCraftedLow16s(benchmark::State& state) {
    std::vector<testing::CraftedHalf> halves(200000, {false, 4});
    // The one high half comes after the 200,000 low ones, so a search for their partner that
    // started afresh each time would have to cross the rest of the list. Together they address
    // 0x80400004, just inside the section's base.
    halves.push_back({true, 0x8040});
    halves.push_back({false, 4});
    convert(state, testing::crafted_elf(0x80400000, halves), halves.size());
}
BENCHMARK(BM_ConvertCraftedLow16s)->Unit(benchmark::kMillisecond);

void BM_ConvertLinkedProgram(benchmark::State& state) {
    auto elf = tools::read_file(N64ZORVEK_BENCH_LINKED_ELF);
    if (!elf) {
        state.SkipWithError("cannot read " N64ZORVEK_BENCH_LINKED_ELF);
        return;
    }
    tools::SymbolFile file;
    std::vector<uint8_t> image;
    std::string problem;
    // An untimed conversion, made only to count the relocations. Its result can be ignored because
    // convert repeats it and reports a failure.
    tools::convert_elf(*elf, options(), file, image, problem);
    convert(state, *elf, file.sections.empty() ? 1 : file.sections[0].relocs.size());
}
BENCHMARK(BM_ConvertLinkedProgram)->Unit(benchmark::kMicrosecond);

void BM_ConvertPatchSet(benchmark::State& state) {
    auto elf = tools::read_file(N64ZORVEK_BENCH_PATCH_ELF);
    auto map_text = tools::read_file(N64ZORVEK_BENCH_ROUTINE_MAP);
    tools::RoutineMap map;
    std::string problem;
    // The order of the tests matters: map_text is dereferenced only once it is known to hold a
    // file.
    if (!elf || !map_text ||
        !tools::parse_routine_map(std::string(map_text->begin(), map_text->end()), map, problem)) {
        state.SkipWithError("cannot read the patch set's ELF or routine map");
        return;
    }
    tools::ElfOptions patch_options;
    patch_options.fixed_address = true;
    // The options keep a pointer to map, so map has to live until the last conversion below.
    patch_options.patch_sections = &map;
    tools::SymbolFile file;
    std::vector<uint8_t> image;
    tools::convert_elf(*elf, patch_options, file, image, problem);
    size_t relocations = 0;
    for (const tools::SymbolFileSection& section : file.sections) {
        relocations += section.relocs.size();
    }
    // At least 1, because the inverted counter would otherwise divide by zero.
    convert(state, *elf, std::max<size_t>(relocations, 1), patch_options);
}
BENCHMARK(BM_ConvertPatchSet)->Unit(benchmark::kMicrosecond);

} // namespace
