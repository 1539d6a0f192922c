// The TMEM hash of the current version beside a one-shot XXH3-64 of exactly the bytes it covers
// (texels, palette entries and parameters gathered beforehand). Goals: at most 1.5x the one-shot
// on a contiguous tile, at most 3x on a row-by-row 8-bit tile that names a few palette entries.
#include "lumarc/tmem_hash.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <vector>
#include <xxhash.h>

namespace {

using namespace Lumarc;

struct Tile {
    TileDescriptor descriptor;
    uint16_t width, height;
    uint32_t tlut;
    std::array<uint8_t, tmem_size> tmem;
    std::vector<uint8_t> covered; // what the hash covers, in order
};

void appendLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void appendParameters(Tile& tile) {
    appendLittle(tile.covered, tile.width, 2);
    appendLittle(tile.covered, tile.height, 2);
    appendLittle(tile.covered, tile.tlut, 4);
    appendLittle(tile.covered, tile.descriptor.line, 2);
    appendLittle(tile.covered, tile.descriptor.siz, 1);
    appendLittle(tile.covered, tile.descriptor.fmt, 1);
}

// A 64 x 32 RGBA16 tile whose rows follow each other: one span of 4096 bytes.
Tile contiguousTile() {
    Tile tile{};
    tile.descriptor.fmt = 0;
    tile.descriptor.siz = 2;
    tile.descriptor.line = 16;
    tile.width = 64;
    tile.height = 32;
    for (uint32_t i = 0; i < tmem_size; i++) {
        tile.tmem[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
    }
    tile.covered.assign(tile.tmem.begin(), tile.tmem.end());
    appendParameters(tile);
    return tile;
}

// A 40 x 32 CI8 tile in rows of 48 bytes (odd rows word-swapped) naming palette entries 3, 4, 17
// and 200.
Tile sparsePaletteTile() {
    Tile tile{};
    tile.descriptor.fmt = 2;
    tile.descriptor.siz = 1;
    tile.descriptor.line = 6;
    tile.width = 40;
    tile.height = 32;
    tile.tlut = 0x8000;
    const uint8_t entries[] = {3, 4, 17, 200};
    for (uint32_t i = 0; i < tmem_size; i++) {
        tile.tmem[i] = i < 2048 ? entries[(i * 7 + (i >> 5)) % 4] : static_cast<uint8_t>(i * 29);
    }
    for (uint32_t row = 0; row < tile.height; row++) {
        const uint8_t* start = tile.tmem.data() + row * 48;
        tile.covered.insert(tile.covered.end(), start, start + 40); // whole words, so no swap to follow
    }
    for (const uint8_t entry : {3, 4, 17, 200}) {
        const uint8_t* start = tile.tmem.data() + 2048 + entry * 8;
        tile.covered.insert(tile.covered.end(), start, start + 8);
    }
    appendParameters(tile);
    return tile;
}

void BM_HashTMEM(benchmark::State& state, Tile (*make)()) {
    const Tile tile = make();
    if (hashTMEM(tile.tmem.data(), tile.descriptor, tile.width, tile.height, tile.tlut, tmem_hash_version) !=
        XXH3_64bits(tile.covered.data(), tile.covered.size())) {
        state.SkipWithError("the hash does not cover the gathered bytes");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(hashTMEM(tile.tmem.data(), tile.descriptor, tile.width, tile.height,
                                          tile.tlut, tmem_hash_version));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tile.covered.size()));
}

void BM_OneShotXXH3(benchmark::State& state, Tile (*make)()) {
    const Tile tile = make();
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(tile.covered.data(), tile.covered.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tile.covered.size()));
}

BENCHMARK_CAPTURE(BM_HashTMEM, contiguous, contiguousTile);
BENCHMARK_CAPTURE(BM_OneShotXXH3, contiguous, contiguousTile);
BENCHMARK_CAPTURE(BM_HashTMEM, rows_sparse_palette, sparsePaletteTile);
BENCHMARK_CAPTURE(BM_OneShotXXH3, rows_sparse_palette, sparsePaletteTile);

} // namespace
