// The presets: matching 10,000 draw-call keys against 100 draw-call presets once every key hash has
// been evaluated, against XXH3-64 of the same 10,000 keys alone; and writing and reading 1,000
// material presets as JSON values, against the JSON library dumping and parsing that document.
#include "lumarc/presets.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include <xxhash.h>

namespace {

using namespace Lumarc;
using nlohmann::json;

// Measures preset matching and material preset JSON conversion, each next to a reference that does
// only the underlying library work. Inputs are generated from loop indices, so every run sees the
// same keys and materials. For matching, frameKeys supplies the calls and Library holds presets
// cut from some of those keys, either warmed up by one pass over all keys or left cold. For JSON,
// materialPresets feeds writtenDocument, whose result is also the input of the dump, read and
// parse measurements. Rates are reported per key or per material.
constexpr uint32_t key_count = 10000;
constexpr uint32_t preset_count = 100;
constexpr uint32_t material_count = 1000;

// Spreads small consecutive integers over 64 bits. Each step can be inverted, so different inputs
// give different results; zero stays zero.
uint64_t mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    return value;
}

// A frame's keys: a few hundred textures and combiners shared among the calls.
std::vector<DrawCallKey> frameKeys() {
    std::vector<DrawCallKey> keys(key_count);
    for (uint32_t i = 0; i < key_count; i++) {
        DrawCallKey& key = keys[i];
        // Calls cycle through zero, one and two textures, so a third of the keys leave tmemHashes
        // as the key's default.
        const uint32_t tiles = i % 3;
        for (uint32_t t = 0; t < tiles; t++) {
            // The input is never zero and differs for every call and tile, so no two hashes set
            // here are equal: call 5 has two tiles and mixes 36 and 37.
            key.tmemHashes[t] = mix(i * 7 + t + 1);
        }
        // The moduli are different primes, so the fields repeat out of step with each other. The
        // combineL and combineH inputs recur together only after 97 * 89 = 8,633 calls.
        key.combineL = static_cast<uint32_t>(mix(i % 97));
        key.combineH = static_cast<uint32_t>(mix(i % 89));
        key.otherModeL = static_cast<uint32_t>(mix(i % 13));
        key.otherModeH = static_cast<uint32_t>(mix(i % 5));
        key.geometryMode = static_cast<uint32_t>(mix(i % 7));
    }
    return keys;
}

struct Library {
    PresetLibrary library;
    std::map<std::string, PresetMaterial> materials;

    // Presets on some of the keys; `evaluated`: every key's hash evaluated already.
    Library(const std::vector<DrawCallKey>& keys, bool evaluated) {
        for (uint32_t p = 0; p < preset_count; p++) {
            PresetDrawCall preset;
            // Taking the key from the frame itself means presets describe calls that really occur.
            // The index must stay below the key count: 100 presets reach 99 * 37 = 3,663, and
            // 10,000 keys would allow at most 271 presets.
            preset.key = keys[p * 37];
            // Even presets select on textures and odd ones on the combiner, so both kinds of mask
            // are exercised.
            preset.mask = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, p % 2 == 0 ? mask_texture : mask_combine};
            // The remainder must agree with the ten materials created below, so that each name has
            // an entry in the map; presets 3, 13 and 23 all share "material 3".
            preset.materialPresetName = "material " + std::to_string(p % 10);
            library.drawCalls["preset " + std::to_string(p)] = preset;
        }
        for (uint32_t m = 0; m < 10; m++) {
            materials["material " + std::to_string(m)] = PresetMaterial{};
        }
        // Matching each key once does the first-time evaluation here, outside the timed loop. When
        // evaluated is false the condition fails at once and the library stays cold.
        for (uint32_t k = 0; evaluated && k < keys.size(); k++) {
            library.matchDrawCall(keys[k], materials);
        }
    }
};

void BM_MatchDrawCallsSteadyState(benchmark::State& state) {
    const std::vector<DrawCallKey> keys = frameKeys();
    Library library(keys, true);
    for (auto _ : state) {
        size_t matched = 0;
        for (const DrawCallKey& key : keys) {
            matched += library.library.matchDrawCall(key, library.materials).size();
        }
        // Using the sum keeps the compiler from dropping the matching calls whose results are
        // otherwise unread.
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * key_count);
}
BENCHMARK(BM_MatchDrawCallsSteadyState);

void BM_HashKeysReference(benchmark::State& state) {
    const std::vector<DrawCallKey> keys = frameKeys();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const DrawCallKey& key : keys) {
            sum += XXH3_64bits(&key, sizeof key);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * key_count);
}
BENCHMARK(BM_HashKeysReference);

// The first frame: every hash evaluated against the presets.
void BM_MatchDrawCallsFirstFrame(benchmark::State& state) {
    const std::vector<DrawCallKey> keys = frameKeys();
    for (auto _ : state) {
        state.PauseTiming();
        // A new library for each pass is what keeps this a first frame; reusing one would measure
        // the steady state from the second pass on. Building it is kept out of the timing.
        Library fresh(keys, false);
        state.ResumeTiming();
        size_t matched = 0;
        for (const DrawCallKey& key : keys) {
            matched += fresh.library.matchDrawCall(key, fresh.materials).size();
        }
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * key_count);
}
BENCHMARK(BM_MatchDrawCallsFirstFrame);

std::vector<PresetMaterial> materialPresets() {
    std::vector<PresetMaterial> presets(material_count);
    for (uint32_t i = 0; i < material_count; i++) {
        PresetMaterial& preset = presets[i];
        preset.enabled = i % 2 == 0;
        preset.description.roughnessFactor = static_cast<float>(i) / 1000.0f;
        preset.description.specularColor[1] = 0.5f + static_cast<float>(i % 7) / 10.0f;
        // The unsigned product wraps modulo 2^32, which scatters the bits: i = 2 gives
        // 1,013,904,226.
        preset.description.lightGroupMaskBits = i * 2654435761u;
        preset.description.enabledAttributes = i & 0x7FFFF;
        preset.lightPresetName = "lights " + std::to_string(i % 17);
        preset.lightScale = 1.0f + static_cast<float>(i % 3);
    }
    return presets;
}

json writtenDocument(const std::vector<PresetMaterial>& presets) {
    json document = json::array();
    for (const PresetMaterial& preset : presets) {
        // Declared inside the loop so that every preset starts from an empty value, which is then
        // moved into the array. Element i of the document belongs to preset i, which the read
        // measurement relies on.
        json object;
        preset.writeJson(object);
        document.push_back(std::move(object));
    }
    return document;
}

void BM_WriteMaterialPresets(benchmark::State& state) {
    const std::vector<PresetMaterial> presets = materialPresets();
    for (auto _ : state) {
        benchmark::DoNotOptimize(writtenDocument(presets));
    }
    state.SetItemsProcessed(state.iterations() * material_count);
}
BENCHMARK(BM_WriteMaterialPresets);

void BM_DumpDocumentReference(benchmark::State& state) {
    const json document = writtenDocument(materialPresets());
    for (auto _ : state) {
        benchmark::DoNotOptimize(document.dump());
    }
    state.SetItemsProcessed(state.iterations() * material_count);
}
BENCHMARK(BM_DumpDocumentReference);

void BM_ReadMaterialPresets(benchmark::State& state) {
    const json document = writtenDocument(materialPresets());
    // Reused by every pass, so allocating the presets is not timed. Its size must match the
    // document's, as both are indexed up to material_count.
    std::vector<PresetMaterial> presets(material_count);
    for (auto _ : state) {
        for (uint32_t i = 0; i < material_count; i++) {
            benchmark::DoNotOptimize(presets[i].readJson(document[i]));
        }
    }
    state.SetItemsProcessed(state.iterations() * material_count);
}
BENCHMARK(BM_ReadMaterialPresets);

void BM_ParseDocumentReference(benchmark::State& state) {
    const std::string text = writtenDocument(materialPresets()).dump();
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::parse(text));
    }
    state.SetItemsProcessed(state.iterations() * material_count);
}
BENCHMARK(BM_ParseDocumentReference);

} // namespace
