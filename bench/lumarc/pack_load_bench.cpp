// Texture packs in archives.
// - Opening a pack of 20,000 images and matching its database (every image named, half by explicit
//   path, half by automatic path), against `unzip -l` listing the same archive.
// - Reading images out of a pack as the stream workers do: stored entries against a plain read of
//   the same bytes from a file, zstd entries against `zstd -d` of the same data.
#include "lumarc/textures/file_system.hpp"
#include "lumarc/textures/replacement_database.hpp"
#include "test_files.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lumarc::FileSystemZip;
using Lumarc::ReplacementDatabase;

constexpr int ImageCount = 20000;
constexpr int StreamedImages = 32;
constexpr size_t StreamedImageSize = 1 << 20;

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

fs::path writeStreamedPack(bool zstd) {
    std::vector<zorvek::mods::testing::ZipEntry> entries;
    for (int i = 0; i < StreamedImages; i++) {
        entries.push_back({std::to_string(i) + ".dds", imageBytes(StreamedImageSize, i), zstd});
    }
    const fs::path archive = benchFolder() / (zstd ? "zstd.lmz" : "stored.lmz");
    zorvek::mods::testing::write_zip(archive, entries);
    return archive;
}

const fs::path& streamedPack(bool zstd) {
    static const fs::path stored = writeStreamedPack(false);
    static const fs::path compressed = writeStreamedPack(true);
    return zstd ? compressed : stored;
}

void BM_StreamFromPack(benchmark::State& state) {
    const bool zstd = state.range(0) != 0;
    const std::unique_ptr<FileSystemZip> fileSystem = FileSystemZip::create(streamedPack(zstd), "");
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
                const std::vector<uint8_t> bytes = imageBytes(StreamedImageSize, i);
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
            const std::vector<uint8_t> bytes = imageBytes(StreamedImageSize, i);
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
BENCHMARK(BM_ZstdCommand)->Unit(benchmark::kMillisecond);

} // namespace
