// Applying a BPS patch to a 64 MiB image (mostly unchanged bytes, with scattered replaced runs and
// moved blocks, as a game patch is) against copying the image with memcpy.
#include "zorvek/mods/bps_patch.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t image_size = size_t{64} << 20;

// Writes seven bits per byte, lowest first, with the top bit marking the last byte. The decrement
// gives each value a single encoding: 127 is FF, and 128 is 00 80, because the second byte starts
// counting from one.
void put_number(std::vector<uint8_t>& out, uint64_t value) {
    for (;;) {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        --value;
    }
}

struct PatchCase {
    std::vector<uint8_t> source;
    std::vector<uint8_t> patch;
};

// Built once, on the first call, and shared by both benchmarks. They call it before their timed
// loops, so building it is not measured.
const PatchCase& patch_case() {
    static const PatchCase made = [] {
        PatchCase c;
        c.source.resize(image_size);
        // The fixed seed gives the same image and patch on every run.
        std::mt19937 random(1);
        for (size_t i = 0; i < image_size; i += 4) {
            const uint32_t word = random();
            std::memcpy(&c.source[i], &word, 4);
        }
        std::vector<uint8_t> target;
        target.reserve(image_size);
        std::vector<uint8_t> actions;
        // The end of the last SourceCopy; the next one stores its offset relative to this.
        size_t source_cursor = 0;
        while (target.size() < image_size) {
            const size_t remaining = image_size - target.size();
            const size_t unchanged = std::min<size_t>(remaining, 1 << 20);
            // The low two bits hold the action and the rest the length minus one, so a full 1 MiB
            // run is written as 1048575 * 4 = 4194300.
            put_number(actions, ((unchanged - 1) << 2) | 0); // SourceRead
            target.insert(target.end(), c.source.begin() + target.size(), c.source.begin() + target.size() + unchanged);
            // Without room for both the 512 new bytes and the 4096 moved ones, go back for another
            // plain run. 63 full rounds leave 758272 bytes, which one last SourceRead fills, so
            // the target ends at exactly image_size.
            if (target.size() + 4096 + 512 > image_size) {
                continue;
            }
            put_number(actions, ((512 - 1) << 2) | 1); // TargetRead
            for (int i = 0; i < 512; ++i) {
                const auto byte = static_cast<uint8_t>(random());
                actions.push_back(byte);
                target.push_back(byte);
            }
            // The range keeps the whole 4096-byte block inside the source.
            const size_t from = random() % (image_size - 4096);
            put_number(actions, ((4096 - 1) << 2) | 2); // SourceCopy
            const int64_t delta = static_cast<int64_t>(from) - static_cast<int64_t>(source_cursor);
            // The sign sits in the lowest bit with the magnitude above it: -5 becomes 5 * 2 + 1 =
            // 11.
            put_number(actions, (static_cast<uint64_t>(delta < 0 ? -delta : delta) << 1) | (delta < 0));
            target.insert(target.end(), c.source.begin() + from, c.source.begin() + from + 4096);
            source_cursor = from + 4096;
        }
        c.patch = {'B', 'P', 'S', '1'};
        put_number(c.patch, image_size);
        put_number(c.patch, target.size());
        // A metadata length of zero, so the actions follow directly.
        put_number(c.patch, 0);
        c.patch.insert(c.patch.end(), actions.begin(), actions.end());
        auto put_crc = [&](uint32_t crc) {
            for (int i = 0; i < 4; ++i) {
                // Lowest byte first.
                c.patch.push_back(static_cast<uint8_t>(crc >> (8 * i)));
            }
        };
        put_crc(static_cast<uint32_t>(crc32(0, c.source.data(), static_cast<uInt>(c.source.size()))));
        put_crc(static_cast<uint32_t>(crc32(0, target.data(), static_cast<uInt>(target.size()))));
        // Must come last, because it covers the whole patch so far, including the two checksums
        // just added.
        put_crc(static_cast<uint32_t>(crc32(0, c.patch.data(), static_cast<uInt>(c.patch.size()))));
        return c;
    }();
    return made;
}

void BM_ApplyBpsPatch(benchmark::State& state) {
    const PatchCase& c = patch_case();
    for (auto _ : state) {
        // Created inside the loop so that each iteration also pays for the output's allocation.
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
    std::vector<uint8_t> reused(image_size);
    for (auto _ : state) {
        // Argument 0 copies into memory that is already allocated; argument 1 allocates a new
        // vector each time, the fairer match for the patch benchmark.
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
