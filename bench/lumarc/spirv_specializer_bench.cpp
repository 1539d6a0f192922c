// The SPIR-V specializer against the SPIRV-Tools optimizer running the passes that do the same work
// (spec constant defaults, freezing, constant propagation, dead branches, dead code) on the
// specialisable one-sample raster pixel module, one description per iteration. The counters give the
// output's size in words, to compare the two results' sizes.
#include "lumarc/shaders/spirv_specializer.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <cstring>
#include <lumarc_raster_spirv/raster_spec_frag.hpp>
#include <random>
#include <spirv-tools/optimizer.hpp>
#include <unordered_map>

namespace {

// Copies the embedded module into a word vector and feeds it, with one fixed corpus of five-word
// descriptions, to two timed loops. Both loops walk the corpus in the same order and use word i of
// a description as the value of spec constant i. The first parses the module once before timing
// starts; the second builds its optimizer inside the loop. Both sum their output words and report
// the mean per iteration.
std::vector<uint32_t> pixelModule() {
    std::vector<uint32_t> words(lumarc_raster_spirv::raster_spec_frag_spirv_size / 4);
    memcpy(words.data(), lumarc_raster_spirv::raster_spec_frag_spirv, words.size() * 4);
    return words;
}

std::vector<std::array<uint32_t, 5>> descriptions() {
    std::vector<std::array<uint32_t, 5>> corpus = {
        {0xC8112078u, 0x00182C00u, 0xFC272C04u, 0x1F0C93FFu, 0x488E000Eu},
        {0x00552D58u, 0x00102C00u, 0xFC127E24u, 0xFFFFF9FCu, 0x00060008u},
        {0x0F0A4000u, 0x00200000u, 0xFC121824u, 0xFF33FFFFu, 0x0002000Bu},
    };
    // The fixed seed makes the 13 generated entries the same on each call, so both benchmarks work
    // on equal input.
    std::mt19937 random(7);
    const auto next = [&] { return uint32_t(random()); };
    while (corpus.size() < 16) {
        // The mask clears bits 20 and 21 of the second word, bits of which the three fixed entries
        // set at least one.
        corpus.push_back({next(), next() & 0xFFCFFFFFu, next(), next(), next()});
    }
    return corpus;
}

void specializer(benchmark::State& state) {
    const std::vector<uint32_t> words = pixelModule();
    Lumarc::SpirvSpecializer specializer;
    if (!specializer.parse(words.data(), words.size() * 4)) {
        state.SkipWithError("the module does not parse");
        // SkipWithError only marks the run as failed, so the function must return by itself.
        return;
    }
    const auto corpus = descriptions();
    std::vector<uint8_t> output;
    std::vector<Lumarc::SpecConstant> constants(5);
    size_t index = 0;
    size_t outputWords = 0;
    for (auto _ : state) {
        // The index wraps after 16 entries: iteration 16 uses entry 0 again.
        const auto& description = corpus[index++ % corpus.size()];
        for (uint32_t specId = 0; specId < 5; ++specId) {
            constants[specId] = {specId, {description[specId]}};
        }
        specializer.specialize(constants.data(), 5, output, true);
        outputWords += output.size() / 4;
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["words"] = benchmark::Counter(double(outputWords) / double(state.iterations()));
    state.counters["input words"] = double(words.size());
}

void peerOptimizer(benchmark::State& state) {
    const std::vector<uint32_t> words = pixelModule();
    const auto corpus = descriptions();
    std::vector<uint32_t> output;
    size_t index = 0;
    size_t outputWords = 0;
    for (auto _ : state) {
        const auto& description = corpus[index++ % corpus.size()];
        std::unordered_map<uint32_t, std::string> defaults;
        for (uint32_t specId = 0; specId < 5; ++specId) {
            // The pass takes its defaults as text, so 0x488E000E is handed over as "1217265678".
            defaults[specId] = std::to_string(description[specId]);
        }
        // The defaults are fixed when the pass is created, so a new description needs a new
        // optimizer, and that setup is timed.
        spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_2);
        // Order matters: values must be set before freezing turns spec constants into ordinary
        // ones, which propagation then folds, leaving constant branches and unused code to remove.
        optimizer.RegisterPass(spvtools::CreateSetSpecConstantDefaultValuePass(defaults))
            .RegisterPass(spvtools::CreateFreezeSpecConstantValuePass())
            .RegisterPass(spvtools::CreateCCPPass())
            .RegisterPass(spvtools::CreateDeadBranchElimPass())
            .RegisterPass(spvtools::CreateAggressiveDCEPass());
        spvtools::OptimizerOptions options;
        // Keeps validation of the input module out of the measured time.
        options.set_run_validator(false);
        optimizer.Run(words.data(), words.size(), &output, options);
        outputWords += output.size();
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["words"] = benchmark::Counter(double(outputWords) / double(state.iterations()));
}

BENCHMARK(specializer)->Unit(benchmark::kMicrosecond);
BENCHMARK(peerOptimizer)->Unit(benchmark::kMicrosecond);

} // namespace
