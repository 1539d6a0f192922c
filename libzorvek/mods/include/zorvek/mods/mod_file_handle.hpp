// Access to the files of one mod, whether it is a zip archive or a plain folder.
//
// Reads are whole-file and capped by what the file is (a manifest is small, a ROM patch is not):
// a file above its cap, a damaged zip entry, a missing file and a folder all read as missing.
// A handle keeps reader state: one thread at a time.
#pragma once

#include "zorvek/mods/mod_errors.hpp"
#include "zorvek/mods/zip_reader.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorvek::mods {

// The largest size a read of the named file may return.
uint64_t mod_file_size_cap(const std::string& name);

class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The whole file; `exists` is true only when it was found and read completely.
    virtual std::vector<uint8_t> read_file(const std::string& name, bool& exists) = 0;
    virtual bool file_exists(const std::string& name) = 0;
};

class ZipModFileHandle final : public ModFileHandle {
public:
    // FileReadError when the file cannot be opened, InvalidZipFile when it is no zip archive.
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    std::vector<uint8_t> read_file(const std::string& name, bool& exists) override;
    bool file_exists(const std::string& name) override;
    // The archive, for callers that walk its entries; null when the opening failed.
    ZipReader* archive() { return archive_.get(); }

private:
    std::unique_ptr<ZipReader> archive_;
};

class LooseModFileHandle final : public ModFileHandle {
public:
    // FileReadError when the path's status cannot be read, NotAFileOrFolder when it is no folder.
    LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    std::vector<uint8_t> read_file(const std::string& name, bool& exists) override;
    bool file_exists(const std::string& name) override;

private:
    std::filesystem::path root_path_;
};

} // namespace zorvek::mods
