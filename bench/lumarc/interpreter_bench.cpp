// The display-list walk: a 1 M-command state list (matrices, move words, modes, colours, tiles,
// sub-lists) and a dispatch-only list of RDP syncs, each beside a memcpy of its bytes. The goal:
// the dispatch-only walk within 10x of the copy; the state list's ratio is reported.
#include "support/hle_harness.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>

namespace {

using namespace Lumarc;
using namespace Lumarc::testing;

// Times the interpreter walking a display list held in the harness's memory and, for comparison, a
// plain memcpy of the same words. Two builders produce the lists as vectors of 32-bit words, two
// to a command. The walk side first has prepared write the list and what it refers to into a new
// harness and load the microcode, and only then times processDisplayLists. Both sides derive
// throughput from the list's own byte size, so the two rates for one list divide directly into the
// ratio.
constexpr TestMicrocode benchBuild{21, 0x1390, 0x420};
constexpr uint32_t commands = 1 << 20;
constexpr uint32_t sub_list_address = 0x180000;
constexpr uint32_t matrix_address = 0x190000;

// Builds the list by repeating one block. The matrix pushed at its start is popped at its end (64
// bytes is one matrix), so the stack does not grow with the number of blocks; keep the pair
// balanced when changing the block.
std::vector<uint32_t> stateList() {
    DisplayListAssembler block(GBIFamily::F3DEX2);
    block
        .command("G_MTX", {{"size", 7}, {"params", 0x0}, {"address", matrix_address}}) // push, multiply
        .command("G_MOVEWORD", {{"index", 6}, {"offset", 4 * 4}, {"value", 0x100000}})
        .command("G_GEOMETRYMODE", {{"keep", 0xFFFFFF}, {"set", 0x200}})
        .command("G_SETOTHERMODE_L", {{"s", 0}, {"n", 28}, {"data", 0x00552078}})
        .command("G_SETPRIMCOLOR", {{"lodFrac", 0x80}, {"color", 0xFF8040FF}})
        .command("G_SETENVCOLOR", {{"color", 0x102030FF}})
        .command("G_SETTILE", {{"line", 8}, {"tile", 0}, {"masks", 5}, {"maskt", 5}})
        .command("G_SETTILESIZE", {{"tile", 0}, {"lrs", 124}, {"lrt", 124}})
        .command("G_DL", {{"address", sub_list_address}})
        .command("G_POPMTX", {{"size", 7}, {"index", 2}, {"bytes", 64}});
    // The limit is 1,048,576 * 10 / 12 = 873,813 stored commands, the + 1 keeping room for the
    // final G_ENDDL. Blocks of ten stop at 87,381 copies, so the walk meets 87,381 * 12 + 1 =
    // 1,048,573 commands.
    std::vector<uint32_t> words;
    // Each block walks its ten commands and the sub-list's two.
    while (words.size() / 2 + block.size() + 1 < commands * 10 / 12) {
        words.insert(words.end(), block.words().begin(), block.words().end());
    }
    const auto end = DisplayListAssembler::encode(GBIFamily::F3DEX2, "G_ENDDL", {});
    words.push_back(end.first);
    words.push_back(end.second);
    return words;
}

std::vector<uint32_t> dispatchList() {
    const auto sync = DisplayListAssembler::encode(GBIFamily::F3DEX2, "G_RDPPIPESYNC", {});
    const auto end = DisplayListAssembler::encode(GBIFamily::F3DEX2, "G_ENDDL", {});
    std::vector<uint32_t> words;
    // One sync fewer than the command count leaves the last place for G_ENDDL, making exactly
    // 1,048,576 commands, or 8 MiB.
    for (uint32_t i = 0; i + 1 < commands; i++) {
        words.push_back(sync.first);
        words.push_back(sync.second);
    }
    words.push_back(end.first);
    words.push_back(end.second);
    return words;
}

std::unique_ptr<Harness> prepared(const std::vector<uint32_t>& list) {
    auto harness = std::make_unique<Harness>(databaseFor(benchBuild, "F3DEX2.fifo 2.08"));
    harness->placeMicrocode(benchBuild);
    // Multiplying by the identity leaves the current matrix as it was, so values cannot drift or
    // overflow over thousands of blocks.
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    harness->writeFixedMatrix(matrix_address, identity);
    harness->writeWords(sub_list_address, DisplayListAssembler(GBIFamily::F3DEX2)
                                              .command("G_SETFILLCOLOR", {{"color", 0xFFFEFFFE}})
                                              .command("G_ENDDL")
                                              .words());
    harness->writeWords(list_address, list);
    harness->interpreter.loadUCode(text_address, data_address, true);
    return harness;
}

void walk(benchmark::State& loop, const std::vector<uint32_t>& list) {
    auto harness = prepared(list);
    const uint8_t* start = harness->state.fromRDRAM(list_address);
    for (auto _ : loop) {
        harness->interpreter.processDisplayLists(list_address, start);
        benchmark::ClobberMemory();
    }
    // Sub-list words are left out here, as copy does not move them either.
    loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) * static_cast<int64_t>(list.size() * 4));
}

void copy(benchmark::State& loop, const std::vector<uint32_t>& list) {
    // Allocated and zero-filled before timing starts, so the first touch of its pages is not
    // measured.
    std::vector<uint32_t> target(list.size());
    for (auto _ : loop) {
        std::memcpy(target.data(), list.data(), list.size() * 4);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) * static_cast<int64_t>(list.size() * 4));
}

void BM_StateListWalk(benchmark::State& loop) {
    walk(loop, stateList());
}
void BM_StateListMemcpy(benchmark::State& loop) {
    copy(loop, stateList());
}
void BM_DispatchListWalk(benchmark::State& loop) {
    walk(loop, dispatchList());
}
void BM_DispatchListMemcpy(benchmark::State& loop) {
    copy(loop, dispatchList());
}

BENCHMARK(BM_StateListWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateListMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchListWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchListMemcpy)->Unit(benchmark::kMillisecond);

} // namespace
