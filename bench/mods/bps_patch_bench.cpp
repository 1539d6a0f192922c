// Applying a BPS patch to a 64 MiB image (mostly unchanged bytes, with scattered replaced runs and
// moved blocks, as a game patch is) against copying the image with memcpy.
#include "bps_writer.hpp"
#include "zorvek/mods/bps_patch.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t image_size = size_t{64} << 20;

struct PatchCase {
    std::vector<uint8_t> source;
    std::vector<uint8_t> patch;
};

// Built on the first call and shared afterwards. Both benchmarks call this before their timed
// loops, so neither counts the building.
const PatchCase& patch_case() {
    static const PatchCase made = [] {
        std::vector<uint8_t> source(image_size);
        // A fixed seed makes the same image and the same patch on every run, so timings can be
        // compared.
        std::mt19937 random(1);
        for (size_t i = 0; i < image_size; i += 4) {
            const uint32_t word = random();
            std::memcpy(&source[i], &word, 4);
        }
        zorvek::mods::testing::BpsWriter writer(source);
        // A round adds 1 MiB + 512 + 4096 = 1,053,184 bytes and starts only if it fits whole. That
        // makes 63 rounds and leaves 758,272 bytes for the source_read after the loop, whose
        // subtraction therefore cannot wrap.
        while (writer.expected().size() + (1 << 20) + 4096 + 512 <= image_size) {
            writer.source_read(1 << 20);
            std::vector<uint8_t> replaced(512);
            for (uint8_t& byte : replaced) {
                byte = static_cast<uint8_t>(random());
            }
            writer.target_read(replaced);
            // The modulus keeps the start at least 4096 bytes before the end, so the block lies
            // inside the source.
            writer.source_copy(random() % (image_size - 4096), 4096);
        }
        writer.source_read(image_size - writer.expected().size());
        // Braces evaluate left to right, so the source is taken before finish() is called.
        return PatchCase{writer.source(), writer.finish()};
    }();
    return made;
}

void BM_ApplyBpsPatch(benchmark::State& state) {
    const PatchCase& c = patch_case();
    for (auto _ : state) {
        // Empty on each pass, so the cost of allocating the output is counted, as it is in the
        // fresh-vector copy below.
        std::vector<uint8_t> output;
        if (zorvek::mods::apply_bps_patch(c.source, c.patch, output) != zorvek::mods::BpsPatchResult::Good) {
            state.SkipWithError("patch refused");
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image_size));
}
BENCHMARK(BM_ApplyBpsPatch)->Unit(benchmark::kMillisecond);

// The copy into a fresh vector, as the applier's output is, and into a reused one.
void BM_MemcpyImage(benchmark::State& state) {
    const PatchCase& c = patch_case();
    // The constructor zeroes the buffer before timing, so its memory has been touched already and
    // Arg(0) measures the copy alone.
    std::vector<uint8_t> reused(image_size);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            std::memcpy(reused.data(), c.source.data(), image_size);
            benchmark::DoNotOptimize(reused.data());
        } else {
            std::vector<uint8_t> fresh(c.source.begin(), c.source.end());
            benchmark::DoNotOptimize(fresh.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image_size));
}
BENCHMARK(BM_MemcpyImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
