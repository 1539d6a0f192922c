// The start-up image pipeline (read the file, bring it into big-endian order, hash it) for a
// 16 MiB cartridge, against its floor: a memcpy of the image plus XXH3 over it (what `xxhsum -H3`
// computes). The goal is within 2x of that floor.
#include "zorvek/rom.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <xxhash.h>

namespace {

// 16 << 20 is 16 * 1,048,576 = 16,777,216 bytes. The size must stay a multiple of 4, because
// image_in fills the image in whole 4-byte words.
constexpr size_t image_size = 16 << 20;

// Only the first four bytes depend on the order; the rest is the same pseudo-random fill for each
// order, not a byte-swapped copy of one image. The fixed seed gives the same bytes on every run.
std::vector<uint8_t> image_in(zorvek::RomByteOrder order) {
    std::vector<uint8_t> image(image_size);
    std::mt19937 random{5};
    for (size_t i = 0; i < image.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(image.data() + i, &word, 4);
    }
    // The rows are indexed by the enum's numeric value, so they must stay in its order. Row 1 is
    // row 0 with the bytes of each pair swapped, and row 2 is row 0 with all four bytes reversed.
    const uint8_t heads[3][4] = {
        {0x80, 0x37, 0x12, 0x40}, {0x37, 0x80, 0x40, 0x12}, {0x40, 0x12, 0x37, 0x80}};
    std::memcpy(image.data(), heads[static_cast<int>(order)], 4);
    return image;
}

// The process id and the order in the name keep concurrent runs and the three variants from
// writing over each other's file. The caller removes the file.
std::filesystem::path write_image(zorvek::RomByteOrder order) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zorvek_bench_rom_" + std::to_string(::getpid()) + "_" +
                                                  std::to_string(static_cast<int>(order)) + ".rom");
    const std::vector<uint8_t> image = image_in(order);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed out for reading.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return path;
}

void BM_StartupImagePipeline(benchmark::State& state) {
    const auto order = static_cast<zorvek::RomByteOrder>(state.range(0));
    const std::filesystem::path path = write_image(order);
    for (auto _ : state) {
        // The file is read anew in each iteration, so normalize_rom gets the bytes in their stored
        // order each time and not an image it has already converted.
        std::vector<uint8_t> image = zorvek::read_rom_file(path);
        zorvek::normalize_rom(image);
        benchmark::DoNotOptimize(zorvek::rom_hash(image));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * image_size);
    std::filesystem::remove(path);
}
BENCHMARK(BM_StartupImagePipeline)
    ->ArgName("byte_order")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

void BM_MemcpyPlusXxh3(benchmark::State& state) {
    const std::vector<uint8_t> source = image_in(zorvek::RomByteOrder::big_endian);
    // Allocated and zero-filled before the loop, so the floor pays for neither in its time.
    std::vector<uint8_t> copy(image_size);
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), image_size);
        // Hashing the copy and not the source makes the result depend on the memcpy before it.
        benchmark::DoNotOptimize(XXH3_64bits(copy.data(), copy.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * image_size);
}
BENCHMARK(BM_MemcpyPlusXxh3)->Unit(benchmark::kMillisecond);

} // namespace
