// Scanning a mods folder of 200 packages (the registry opens each one, reads its manifest and
// thumbnail and tests it for every content type), against listing the same packages with one
// `unzip -l` process each.
#include "zorvek/mods/mod_context.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that unzip runs
// with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int package_count = 200;

// libzip reads a source's data only when the archive is closed, after the caller's string may be
// gone. Hence the malloc copy: the final 1 passes ownership to libzip, which releases it with
// free, so it must not come from new.
void add_entry(zip_t* archive, const std::string& name, const std::string& contents) {
    char* copy = static_cast<char*>(malloc(contents.size()));
    std::copy(contents.begin(), contents.end(), copy);
    zip_source_t* source = zip_source_buffer(archive, copy, contents.size(), 1);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
}

// A mods folder of packages with a manifest, a thumbnail and a few files each; made once.
const fs::path& mods_folder() {
    // The static runs the lambda once per process, so both benchmarks work on the same packages.
    static const fs::path folder = [] {
        const fs::path path = fs::temp_directory_path() / ("zorvek-bench-mods-" + std::to_string(getpid()));
        fs::create_directories(path);
        for (int i = 0; i < package_count; ++i) {
            const std::string id = "mod_" + std::to_string(i);
            int error = 0;
            // ZIP_TRUNCATE starts from an empty archive even if a file of that name exists, so no
            // old entries remain.
            zip_t* archive = zip_open((path / (id + ".nzm")).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
            add_entry(archive, "mod.json",
                      "{\"game_id\": \"testgame\", \"id\": \"" + id + "\", \"display_name\": \"Mod " + id +
                          "\", \"version\": \"1.0.0\", \"authors\": [\"bench\"], \"minimum_zorvek_version\": "
                          "\"1.0.0\"}");
            add_entry(archive, "thumb.png", std::string(20000, static_cast<char>(i)));
            add_entry(archive, "mod_binary.bin", std::string(50000, 'b'));
            add_entry(archive, "readme.txt", "about this mod");
            // The entries are read, compressed and written here; until this call the package is
            // not on disk.
            zip_close(archive);
        }
        return path;
    }();
    return folder;
}

void BM_ScanModsFolder(benchmark::State& state) {
    zorvek::mods::ModContext context;
    context.register_game("testgame");
    // The scan's console lines go to /dev/null while it runs.
    std::fflush(stdout);
    // The duplicate keeps the real output reachable while descriptor 1 points to /dev/null.
    const int saved_stdout = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    for (auto _ : state) {
        benchmark::DoNotOptimize(context.scan_mod_folder(mods_folder()));
    }
    // Must come before the dup2 below, or scan messages still buffered would be printed on the
    // restored output.
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(null_fd);
    // To be held against package_count: a low figure means that the time covers fewer packages
    // than intended.
    state.counters["packages"] = static_cast<double>(context.num_opened_mods());
}
BENCHMARK(BM_ScanModsFolder)->Unit(benchmark::kMillisecond);

void BM_UnzipListLoop(benchmark::State& state) {
    std::vector<fs::path> packages;
    // The paths are collected before timing starts, so the loop below measures the processes and
    // not the directory listing.
    for (const auto& entry : fs::directory_iterator(mods_folder())) {
        packages.push_back(entry.path());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirection happens in the child alone, so this process's own output needs no saving or
    // restoring here.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        for (const fs::path& package : packages) {
            // argv takes mutable pointers, so it points into this copy, which lives until the
            // child has been waited for.
            std::string file = package.string();
            char* argv[] = {const_cast<char*>("unzip"), const_cast<char*>("-l"), file.data(), nullptr};
            pid_t pid;
            // pid is set only when the spawn succeeds, so only then is there a child to wait for.
            // Waiting before the next spawn runs the processes one at a time and leaves none
            // behind as zombies.
            if (posix_spawnp(&pid, "unzip", &actions, nullptr, argv, environ) == 0) {
                int status;
                waitpid(pid, &status, 0);
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_UnzipListLoop)->Unit(benchmark::kMillisecond);

} // namespace
