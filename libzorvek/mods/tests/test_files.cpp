/*
 * Builds the folders and archives the tests work on and runs the outside programs they are
 * compared with. A list of stored entries becomes a JSON spec, which is saved beside the archive
 * and read by a Python script in a child process; the zstd-capable writer lays out the archive
 * bytes itself. A failure to create a folder, write a file or build an archive is thrown, while
 * running a command reports failure through its return value.
 */
#include "test_files.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

// POSIX leaves this declaration to the program. run() hands it on, so the child gets the same
// environment.
extern char** environ;

namespace zorvek::mods::testing {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable string, which holds the real
    // folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvek-mods-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is ignored instead of thrown out of the destructor,
    // which would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Replaces an existing file. Binary mode keeps every byte as given, zero bytes included.
void write_file(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Gives -1 when the pipe or the start fails and when a signal ended the child. Standard error is
// not captured and goes where the test's own goes.
int run(const std::vector<std::string>& command, std::string* output, long* peak_kib) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output; the read end is closed there
    // because only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        // posix_spawnp wants non-const pointers but does not change the strings, which live in
        // `command` until the call is over.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the loop. While it is open, read() never
    // reports the end and the loop would hang.
    close(pipe_fds[1]);
    std::string captured;
    char buffer[4096];
    ssize_t n;
    // The pipe is emptied before the wait. A child that writes more than the pipe holds would
    // otherwise block, and the wait with it.
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        captured.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    // Looked at only now, so that both pipe ends are closed on this path too. There is no child to
    // wait for.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    // Reaps the child and fetches the resource use of that one process, not of all children so
    // far.
    wait4(pid, &status, 0, &usage);
    if (output != nullptr) {
        *output = captured;
    }
    if (peak_kib != nullptr) {
        *peak_kib = usage.ru_maxrss;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The spec is taken by value because the archive's path is added to it.
void make_zip(const std::filesystem::path& path, nlohmann::json spec) {
    spec["path"] = path.string();
    const std::filesystem::path spec_path = path.string() + ".spec.json";
    write_file(spec_path, spec.dump());
    // The shell is there for the input redirection, which run() does not offer. The script and the
    // spec arrive as $0 and $1, so spaces in a path need no further quoting, and exec makes the
    // exit status Python's own.
    const int status = run(
        {"sh", "-c", "exec python3 \"$0\" < \"$1\"", ZORVEK_TEST_SCRIPTS "/make_zip.py", spec_path.string()});
    // Removed before the status is checked, so a failed run leaves no spec behind.
    std::filesystem::remove(spec_path);
    if (status != 0) {
        throw std::runtime_error("make_zip.py failed for " + path.string());
    }
}

// The entries go into an array, not an object, so their order is kept and a name may occur twice.
void make_stored_zip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [name, text] : files) {
        entries.push_back({{"name", name}, {"text", text}});
    }
    make_zip(path, nlohmann::json{{"entries", entries}});
}

namespace {

// Low byte first, as zip wants its numbers: 0x5021 goes out as 21 50.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
// Low half first, so 0x04034b50 becomes 50 4B 03 04, the "PK" signature of a local entry.
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

} // namespace

// Local entries grow in one buffer and their directory records in another, which is appended once
// all offsets are known. No zip64 records are written, so the count has to fit 16 bits and sizes
// and offsets 32.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    std::string file;
    std::string directory;
    for (const ZipEntry& entry : entries) {
        std::string stored(entry.data.begin(), entry.data.end());
        if (entry.zstd) {
            // The bound is the most zstd can need for this input, so the room cannot run out; the
            // buffer is cut to the real size afterwards.
            stored.resize(ZSTD_compressBound(entry.data.size()));
            const size_t n =
                ZSTD_compress(stored.data(), stored.size(), entry.data.data(), entry.data.size(), 3);
            if (ZSTD_isError(n)) {
                throw std::runtime_error("zstd failed");
            }
            stored.resize(n);
        }
        // The checksum covers the uncompressed data, for zstd entries as well.
        const auto crc =
            static_cast<uint32_t>(crc32(0, entry.data.data(), static_cast<uInt>(entry.data.size())));
        const uint16_t method = entry.zstd ? 93 : 0;
        // Taken before the header is appended: this is where the local entry starts, 0 for the
        // first one.
        const auto offset = static_cast<uint32_t>(file.size());
        // These 26 bytes are the same in the local header and the directory record. Writing both
        // from one place keeps them in agreement.
        auto common = [&](std::string& out) {
            put16(out, entry.zstd ? 63 : 20); // version needed
            put16(out, 0);                    // flags
            put16(out, method);
            put16(out, 0);      // time
            put16(out, 0x5021); // date: 2020-01-01
            put32(out, crc);
            put32(out, static_cast<uint32_t>(stored.size()));
            put32(out, static_cast<uint32_t>(entry.data.size()));
            put16(out, static_cast<uint16_t>(entry.name.size()));
            put16(out, 0); // extra length
        };
        // Signature and common fields make 30 bytes, so the data start at 30 plus the name's
        // length, at 35 for "a.bin" as first entry.
        put32(file, 0x04034b50);
        common(file);
        file += entry.name;
        file += stored;

        put32(directory, 0x02014b50);
        put16(directory, 0x031E); // made by: Unix, 3.0
        common(directory);
        put16(directory, 0); // comment length
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        // The upper half holds the Unix mode, a regular file with 0644, which fits the "made by"
        // field above.
        put32(directory, 0100644u << 16);
        put32(directory, offset);
        directory += entry.name;
    }
    const auto directory_offset = static_cast<uint32_t>(file.size());
    file += directory;
    put32(file, 0x06054b50);
    put16(file, 0);
    put16(file, 0);
    // The count is written twice, for this disk and for the whole archive, which are the same
    // here.
    put16(file, static_cast<uint16_t>(entries.size()));
    put16(file, static_cast<uint16_t>(entries.size()));
    put32(file, static_cast<uint32_t>(directory.size()));
    put32(file, directory_offset);
    put16(file, 0);
    write_file(path, file);
}

nlohmann::json manifest_json(const std::string& id, nlohmann::json extra) {
    nlohmann::json manifest{
        {"game_id", "testgame"},        {"id", id},
        {"display_name", id + " name"}, {"version", "1.0.0"},
        {"authors", {"Tester"}},        {"minimum_zorvek_version", "1.0.0"},
    };
    // Replaces whole top-level values: an `extra` of {"version": "2.0.0"} changes the version and
    // leaves the other keys.
    manifest.update(extra);
    return manifest;
}

} // namespace zorvek::mods::testing
