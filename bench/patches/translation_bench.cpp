// Translating the patch set (the ELF tool, then the C++ back end) against compiling the C++ it
// writes, as the build does both, in one run: translation is meant to stay a small part of the
// build's time for the patch set.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path work = fs::temp_directory_path() / "zorvek_patch_translation_bench";

bool run(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

std::string translate_command() {
    const std::string symbols = (work / "mod_syms.bin").string(), binary = (work / "mod_binary.bin").string();
    return std::string(ZORVEK_ELF_TO_MOD) + " " + ZORVEK_PATCH_ELF + " " + symbols + " " + binary +
           " --fixed-address --patch-sections " + ZORVEK_PATCH_ROUTINE_MAP + " && " + ZORVEK_CPP_BACKEND +
           " " + symbols + " " + binary + " " + (work / "patches.cpp").string() +
           " zorvek_patches --patch-image " + ZORVEK_PATCH_ROUTINE_MAP;
}

void BM_TranslatePatchSet(benchmark::State& state) {
    fs::create_directories(work);
    for (auto _ : state) {
        if (!run(translate_command())) {
            state.SkipWithError("the ELF tool or the back end failed");
            return;
        }
    }
}
BENCHMARK(BM_TranslatePatchSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompileTranslatedPatchSet(benchmark::State& state) {
    fs::create_directories(work);
    if (!run(translate_command())) {
        state.SkipWithError("the ELF tool or the back end failed");
        return;
    }
    const std::string compile = std::string(ZORVEK_HOST_CXX) + " -std=c++20 -O2 -frounding-math " +
                                ZORVEK_INCLUDES + " -c " + (work / "patches.cpp").string() + " -o " +
                                (work / "patches.o").string();
    for (auto _ : state) {
        if (!run(compile)) {
            state.SkipWithError("the generated C++ did not compile");
            return;
        }
    }
}
BENCHMARK(BM_CompileTranslatedPatchSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
