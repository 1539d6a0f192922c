// ShaderCache::submit at 5,000 calls a frame while the compile threads are busy building (a stand-in
// builder spins for 200 us a shader), against the same frame's descriptions hashed into an
// uncontended unordered_set. Each frame brings 50 descriptions never seen before.
#include "lumarc/shaders/shader_cache.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <unordered_set>

namespace {

struct FakePipeline : quarn::RenderPipeline {
    void setName(const std::string&) const override {}
    quarn::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

constexpr uint32_t CallsPerFrame = 5000;
constexpr uint32_t NewPerFrame = 50;
constexpr uint32_t DistinctPerFrame = 400;

// The frame's draw calls: a few hundred descriptions, most seen in earlier frames.
Lumarc::ShaderDescription drawCall(uint32_t frame, uint32_t call) {
    const uint32_t distinct = call % DistinctPerFrame;
    const uint32_t serial = distinct < NewPerFrame ? frame * NewPerFrame + distinct : 1000000 + distinct;
    return {0xFC272C04u, 0x1F0C93FFu, 0xC8112078u, serial, 0x488E000Eu};
}

void shaderCacheSubmit(benchmark::State& state) {
    Lumarc::ShaderCache cache(4, 1);
    cache.setShaderBuilder([](const Lumarc::ShaderDescription& description) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        return std::make_unique<Lumarc::RasterShader>(description, std::make_unique<FakePipeline>());
    });
    uint32_t frame = 0;
    for (auto _ : state) {
        for (uint32_t call = 0; call < CallsPerFrame; ++call) {
            cache.submit(drawCall(frame, call));
        }
        ++frame;
    }
    cache.clearQueueAndWait();
    state.SetItemsProcessed(int64_t(state.iterations()) * CallsPerFrame);
}

void unorderedSetInsert(benchmark::State& state) {
    std::unordered_set<uint64_t> keys;
    uint32_t frame = 0;
    for (auto _ : state) {
        for (uint32_t call = 0; call < CallsPerFrame; ++call) {
            keys.insert(drawCall(frame, call).hash());
        }
        ++frame;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CallsPerFrame);
}

BENCHMARK(shaderCacheSubmit)->Unit(benchmark::kMicrosecond);
BENCHMARK(unorderedSetInsert)->Unit(benchmark::kMicrosecond);

} // namespace
