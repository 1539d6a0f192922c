// Files for the mod-system tests: temporary folders, archives made by Python's zipfile or by the
// tests' own zstd writer, and the outside tools the tests compare with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zorvek::mods::testing {

// A fresh folder, deleted with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& contents);
std::string read_file(const std::filesystem::path& path);
std::vector<uint8_t> bytes_of(const std::string& text);

// Runs a command without a shell and returns its exit status; standard output goes to `output`, the
// peak of its resident memory in KiB to `peak_kib`.
int run(const std::vector<std::string>& command, std::string* output = nullptr, long* peak_kib = nullptr);

// An archive written by Python's zipfile from the spec of make_zip.py (its "path" is set here).
void make_zip(const std::filesystem::path& path, nlohmann::json spec);
// {name, text} entries, stored.
void make_stored_zip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& files);

// One entry of the tests' own archive writer, which can compress with zstd (method 93).
struct ZipEntry {
    std::string name;
    std::vector<uint8_t> data;
    bool zstd = false;
};
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// A "mod.json" with the required keys, extended or overridden by `extra`.
nlohmann::json manifest_json(const std::string& id, nlohmann::json extra = nlohmann::json::object());

} // namespace zorvek::mods::testing
