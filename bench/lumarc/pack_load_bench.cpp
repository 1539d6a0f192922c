// Texture packs in archives.
// - Opening a pack of 20,000 images and matching its database (every image named, half by explicit
//   path, half by automatic path), against `unzip -l` listing the same archive.
// - Reading images out of a pack as the stream workers do: stored entries against a plain read of
//   the same bytes from a file, zstd entries against `zstd -d` of the same data.
// - The stream workers of a texture cache on lavapipe reading and decoding the same DDS images as
//   preloads of that pack (a load returns once they have all been read), against the same two, and
//   beside what lavapipe alone takes to receive those images.
#include "lumarc/textures/file_system.hpp"
#include "lumarc/textures/replacement_database.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "support/bench_gpu.hpp"
#include "test_files.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lumarc::FileSystemZip;
using Lumarc::ReplacementDatabase;

constexpr int ImageCount = 20000;
constexpr int StreamedImages = 32;
constexpr uint32_t StreamedImageSide = 512;
constexpr size_t DDSHeaderSize = 148; // with the DX10 extension
constexpr size_t StreamedImageSize = DDSHeaderSize + size_t{StreamedImageSide} * StreamedImageSide * 4;

// The archives and files of this run, removed at exit.
struct BenchFolder {
    BenchFolder() : path(fs::temp_directory_path() / ("lumarc-bench-packs-" + std::to_string(getpid()))) {
        fs::create_directories(path);
    }
    ~BenchFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
};

const fs::path& benchFolder() {
    static const BenchFolder folder;
    return folder.path;
}

std::vector<uint8_t> imageBytes(size_t size, uint32_t seed) {
    // Half noise, half runs: compresses about as well as block-compressed texture data.
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = (i / 64) % 2 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i / 4096);
    }
    return bytes;
}

void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A DDS file of 512 x 512 RGBA8 texels (DX10 header, one level) whose texels are imageBytes.
std::vector<uint8_t> streamedImage(uint32_t seed) {
    std::vector<uint8_t> bytes = imageBytes(StreamedImageSize, seed);
    std::fill(bytes.begin(), bytes.begin() + DDSHeaderSize, 0);
    putU32(bytes, 0, 0x20534444);               // "DDS "
    putU32(bytes, 4, 124);                      // header size
    putU32(bytes, 8, 0x1 | 0x2 | 0x4 | 0x1000); // caps, height, width, pixel format
    putU32(bytes, 12, StreamedImageSide);
    putU32(bytes, 16, StreamedImageSide);
    putU32(bytes, 28, 1);          // mip levels
    putU32(bytes, 76, 32);         // pixel format size
    putU32(bytes, 80, 0x4);        // four-character code
    putU32(bytes, 84, 0x30315844); // "DX10"
    putU32(bytes, 108, 0x1000);    // texture
    putU32(bytes, 128, 28);        // R8G8B8A8_UNORM
    putU32(bytes, 132, 3);         // two-dimensional
    putU32(bytes, 140, 1);         // array size
    return bytes;
}

const fs::path& largePack() {
    static const fs::path path = [] {
        std::vector<zorvek::mods::testing::ZipEntry> entries;
        ReplacementDatabase database;
        for (int i = 0; i < ImageCount; i++) {
            const std::string hash =
                ReplacementDatabase::hashToString(0x1000000ull * static_cast<uint64_t>(i) + 7);
            const bool automatic = i % 2 == 0;
            const std::string name =
                automatic ? "auto/" + hash + ".dds" : "named/image" + std::to_string(i) + ".dds";
            entries.push_back({name, std::vector<uint8_t>(128, static_cast<uint8_t>(i)), false});
            database.textures.push_back({automatic ? "" : "named/image" + std::to_string(i), {hash, ""}});
        }
        std::string text;
        std::string error;
        database.toText(text, error);
        entries.push_back({"lumarc.json", {text.begin(), text.end()}, true});
        const fs::path archive = benchFolder() / "large.lmz";
        zorvek::mods::testing::write_zip(archive, entries);
        return archive;
    }();
    return path;
}

void BM_OpenAndMatchPack(benchmark::State& state) {
    size_t resolved = 0;
    for (auto _ : state) {
        const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(largePack(), "");
        std::string text(fileSystem->getSize("lumarc.json"), '\0');
        fileSystem->load("lumarc.json", reinterpret_cast<uint8_t*>(text.data()), text.size());
        ReplacementDatabase database;
        std::string error;
        ReplacementDatabase::fromText(text, database, error);
        Lumarc::ReplacementResolvedPathMap paths;
        database.resolvePaths(*fileSystem, 0, paths, nullptr);
        resolved = paths.size();
    }
    state.counters["resolved"] = static_cast<double>(resolved);
}
BENCHMARK(BM_OpenAndMatchPack)->Unit(benchmark::kMillisecond);

// The three steps of the above one by one.
void BM_OpenPackOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileSystemZip::create(largePack(), ""));
    }
}
BENCHMARK(BM_OpenPackOnly)->Unit(benchmark::kMillisecond);

void BM_ReadDatabaseOnly(benchmark::State& state) {
    const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(largePack(), "");
    std::string text(fileSystem->getSize("lumarc.json"), '\0');
    fileSystem->load("lumarc.json", reinterpret_cast<uint8_t*>(text.data()), text.size());
    for (auto _ : state) {
        ReplacementDatabase database;
        std::string error;
        benchmark::DoNotOptimize(ReplacementDatabase::fromText(text, database, error));
    }
}
BENCHMARK(BM_ReadDatabaseOnly)->Unit(benchmark::kMillisecond);

void BM_MatchOnly(benchmark::State& state) {
    const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(largePack(), "");
    std::string text(fileSystem->getSize("lumarc.json"), '\0');
    fileSystem->load("lumarc.json", reinterpret_cast<uint8_t*>(text.data()), text.size());
    ReplacementDatabase database;
    std::string error;
    ReplacementDatabase::fromText(text, database, error);
    for (auto _ : state) {
        Lumarc::ReplacementResolvedPathMap paths;
        database.resolvePaths(*fileSystem, 0, paths, nullptr);
        benchmark::DoNotOptimize(paths.size());
    }
}
BENCHMARK(BM_MatchOnly)->Unit(benchmark::kMillisecond);

// Runs a command with its output thrown away.
void runQuietly(const std::vector<std::string>& command, const fs::path& input = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!input.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_UnzipList(benchmark::State& state) {
    const std::string archive = largePack().string();
    for (auto _ : state) {
        runQuietly({"unzip", "-l", archive});
    }
}
BENCHMARK(BM_UnzipList)->Unit(benchmark::kMillisecond);

enum class StreamedPack { Stored = 0, Zstd = 1, Folder = 2 };

// The images, and a database that preloads each: in an archive (stored or zstd entries) or a folder.
fs::path writeStreamedPack(StreamedPack kind) {
    const bool zstd = kind == StreamedPack::Zstd;
    std::vector<zorvek::mods::testing::ZipEntry> entries;
    ReplacementDatabase database;
    database.configuration.defaultOperation = Lumarc::ReplacementOperation::Preload;
    for (int i = 0; i < StreamedImages; i++) {
        entries.push_back({std::to_string(i) + ".dds", streamedImage(i), zstd});
        database.textures.push_back(
            {std::to_string(i) + ".dds", {ReplacementDatabase::hashToString(i + 1), ""}});
    }
    std::string text;
    std::string error;
    database.toText(text, error);
    entries.push_back({"lumarc.json", {text.begin(), text.end()}, zstd});
    if (kind == StreamedPack::Folder) {
        const fs::path folder = benchFolder() / "folder-pack";
        fs::create_directories(folder);
        for (const zorvek::mods::testing::ZipEntry& entry : entries) {
            zorvek::mods::testing::write_file(folder / entry.name,
                                              std::string(entry.data.begin(), entry.data.end()));
        }
        return folder;
    }
    const fs::path archive = benchFolder() / (zstd ? "zstd.lmz" : "stored.lmz");
    zorvek::mods::testing::write_zip(archive, entries);
    return archive;
}

const fs::path& streamedPack(StreamedPack kind) {
    static const fs::path stored = writeStreamedPack(StreamedPack::Stored);
    static const fs::path compressed = writeStreamedPack(StreamedPack::Zstd);
    static const fs::path folder = writeStreamedPack(StreamedPack::Folder);
    return kind == StreamedPack::Zstd ? compressed : kind == StreamedPack::Folder ? folder : stored;
}

void BM_StreamFromPack(benchmark::State& state) {
    const bool zstd = state.range(0) != 0;
    const std::unique_ptr<FileSystemZip> fileSystem =
        FileSystemZip::create(streamedPack(zstd ? StreamedPack::Zstd : StreamedPack::Stored), "");
    std::vector<uint8_t> destination(StreamedImageSize);
    for (auto _ : state) {
        for (int i = 0; i < StreamedImages; i++) {
            const std::string path = std::to_string(i) + ".dds";
            fileSystem->load(path, destination.data(), fileSystem->getSize(path));
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamedImages * StreamedImageSize);
}
BENCHMARK(BM_StreamFromPack)->Arg(0)->ArgName("zstd")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamFromPack)->Arg(1)->ArgName("zstd")->Unit(benchmark::kMillisecond);

// The same bytes read straight from one file each.
void BM_PlainRead(benchmark::State& state) {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> result;
        for (int i = 0; i < StreamedImages; i++) {
            result.push_back(benchFolder() / (std::to_string(i) + ".dds"));
            zorvek::mods::testing::write_file(result.back(), [&] {
                const std::vector<uint8_t> bytes = streamedImage(i);
                return std::string(bytes.begin(), bytes.end());
            }());
        }
        return result;
    }();
    std::vector<uint8_t> destination(StreamedImageSize);
    for (auto _ : state) {
        for (const fs::path& file : files) {
            const int fd = open(file.c_str(), O_RDONLY);
            benchmark::DoNotOptimize(pread(fd, destination.data(), destination.size(), 0));
            close(fd);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamedImages * StreamedImageSize);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

// `zstd -d` of the same data, compressed at the archive's level.
void BM_ZstdCommand(benchmark::State& state) {
    static const fs::path frames = [] {
        std::vector<uint8_t> all;
        for (int i = 0; i < StreamedImages; i++) {
            const std::vector<uint8_t> bytes = streamedImage(i);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        const fs::path raw = benchFolder() / "images.raw";
        zorvek::mods::testing::write_file(raw, std::string(all.begin(), all.end()));
        runQuietly({"zstd", "-q", "-f", "-3", raw.string(), "-o", (benchFolder() / "images.zst").string()});
        return benchFolder() / "images.zst";
    }();
    for (auto _ : state) {
        runQuietly({"zstd", "-d", "-c", "-q"}, frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamedImages * StreamedImageSize);
}
BENCHMARK(BM_ZstdCommand)->Unit(benchmark::kMillisecond)->UseRealTime(); // the work is in the child

// As many stream workers as the renderer makes: a quarter of the hardware threads, at least one.
struct StreamWorkersBench : Lumarc::bench::BenchGpu {
    bool start() {
        if (!startGpu()) {
            return false;
        }
        copyWorker = std::make_unique<Lumarc::RenderWorker>(device.get(), "Texture Copy",
                                                            quarn::RenderCommandListType::COPY);
        const uint32_t threads = std::thread::hardware_concurrency();
        cache = std::make_unique<Lumarc::TextureCache>(worker.get(), copyWorker.get(),
                                                       threads > 3 ? threads / 4 : 1, library.get());
        cache->setReplacementPoolMaxSize(uint64_t{1} << 30);
        return true;
    }
    ~StreamWorkersBench() { cache.reset(); }

    std::unique_ptr<Lumarc::RenderWorker> copyWorker;
    std::unique_ptr<Lumarc::TextureCache> cache;
};

void BM_StreamWorkers(benchmark::State& state) {
    const StreamedPack kind = static_cast<StreamedPack>(state.range(0));
    StreamWorkersBench gpu;
    if (!gpu.start()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::vector<Lumarc::ReplacementDirectory> packs = {{streamedPack(kind), ""}};
    for (auto _ : state) {
        if (!gpu.cache->loadReplacementDirectories(packs)) {
            state.SkipWithError("the pack did not load");
            break;
        }
        state.PauseTiming();
        gpu.cache->clearReplacementDirectories();
        // The dropped images are deleted once no recorded work can read them.
        gpu.cache->incrementLock();
        gpu.cache->decrementLock();
        state.ResumeTiming();
    }
    state.counters["workers"] = static_cast<double>(gpu.cache->streamWorkers.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamedImages * StreamedImageSize);
}
// pack:0 stored entries, pack:1 zstd entries, pack:2 a folder (the workers without the archive reader).
BENCHMARK(BM_StreamWorkers)->DenseRange(0, 2)->ArgName("pack")->Unit(benchmark::kMillisecond)->UseRealTime();

// The uploads of the above alone, on one thread with the images already in memory: each image's
// texture and upload buffer made, its levels copied in and the copy recorded (loadTextureFromBytes);
// perSubmission:1 then submits and waits for each image as a stream worker does, perSubmission:32
// submits them all at once. The CPU column is this thread's making and filling; the rest of the real
// time is waiting for lavapipe, which runs the copies of every command queue on its one queue thread,
// so with perSubmission:32 that rest is the software GPU copying the 32 images.
void BM_UploadsOnly(benchmark::State& state) {
    const auto perSubmission = static_cast<size_t>(state.range(0));
    Lumarc::bench::BenchGpu gpu;
    if (!gpu.startGpu()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Lumarc::RenderWorker copyWorker(gpu.device.get(), "Upload", quarn::RenderCommandListType::COPY);
    std::vector<std::vector<uint8_t>> images;
    for (int i = 0; i < StreamedImages; i++) {
        images.push_back(streamedImage(i));
    }
    std::vector<std::unique_ptr<quarn::RenderBuffer>> uploadBuffers(perSubmission);
    std::vector<std::unique_ptr<Lumarc::Texture>> textures;
    for (auto _ : state) {
        for (size_t first = 0; first < images.size(); first += perSubmission) {
            copyWorker.commandList->begin();
            for (size_t i = first; i < std::min(first + perSubmission, images.size()); i++) {
                textures.push_back(Lumarc::TextureCache::loadTextureFromBytes(
                    gpu.device.get(), copyWorker.commandList.get(), images[i], uploadBuffers[i - first]));
            }
            copyWorker.commandList->end();
            copyWorker.execute();
            copyWorker.wait();
        }
        state.PauseTiming();
        textures.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamedImages * StreamedImageSize);
}
BENCHMARK(BM_UploadsOnly)
    ->Arg(1)
    ->Arg(32)
    ->ArgName("perSubmission")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
