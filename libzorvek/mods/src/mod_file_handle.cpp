/*
 * Gives mods one way of reading files, whether they come as a zip archive or as a loose folder.
 * The constructors report through their error argument whether the container can be used, and
 * read_file and file_exists then look names up in it. Both kinds of read take their size limit
 * from mod_file_size_cap.
 */
#include "zorvek/mods/mod_file_handle.hpp"

#include "zorvek/file_read.hpp"

#include <array>
#include <string_view>

namespace zorvek::mods {

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

struct SizeCap {
    std::string_view name;
    uint64_t cap;
};

// The files a mod is read for, by what they hold.
constexpr std::array<SizeCap, 6> size_caps{{
    {"mod.json", 1 * MiB},
    {"thumb.dds", 16 * MiB},
    {"thumb.png", 16 * MiB},
    {"mod_syms.bin", 64 * MiB},
    {"mod_binary.bin", 64 * MiB},
    {"patch.bps", 320 * MiB}, // a patch may carry a whole cartridge image and more
}};
constexpr uint64_t default_size_cap = 64 * MiB;

} // namespace

// The match is on the whole name, so "mod.json" gets 1 MiB but "sub/mod.json" falls to the default
// of 64 MiB.
uint64_t mod_file_size_cap(const std::string& name) {
    for (const SizeCap& entry : size_caps) {
        if (entry.name == name) {
            return entry.cap;
        }
    }
    return default_size_cap;
}

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error) {
    switch (ZipReader::open(path, archive_)) {
    case ZipOpenResult::Good:
        error = ModOpenError::Good;
        break;
    case ZipOpenResult::CannotOpen:
        error = ModOpenError::FileReadError;
        break;
    case ZipOpenResult::NotAZip:
        error = ModOpenError::InvalidZipFile;
        break;
    }
}

// A missing archive, an unknown name and a failed read all end with `exists` false, and callers
// must go by that flag rather than by the returned bytes.
std::vector<uint8_t> ZipModFileHandle::read_file(const std::string& name, bool& exists) {
    exists = false;
    std::vector<uint8_t> bytes;
    if (!archive_) {
        return bytes;
    }
    const std::optional<uint64_t> index = archive_->find(name, false);
    if (index && archive_->read(*index, mod_file_size_cap(name), bytes) == ZipReadResult::Good) {
        exists = true;
    }
    return bytes;
}

bool ZipModFileHandle::file_exists(const std::string& name) {
    return archive_ && archive_->find(name, false).has_value();
}

LooseModFileHandle::LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error)
    : root_path_(path) {
    // With an error code the query reports failure instead of throwing, which lets it become a
    // ModOpenError.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec) {
        error = ModOpenError::FileReadError;
    } else if (!std::filesystem::is_directory(status)) {
        error = ModOpenError::NotAFileOrFolder;
    } else {
        error = ModOpenError::Good;
    }
}

std::vector<uint8_t> LooseModFileHandle::read_file(const std::string& name, bool& exists) {
    std::optional<std::vector<uint8_t>> contents =
        read_capped_file(root_path_ / name, mod_file_size_cap(name));
    // A read that yields nothing is reported as absent with an empty vector, while an empty file
    // that was read still counts as existing.
    exists = contents.has_value();
    return std::move(contents).value_or(std::vector<uint8_t>{});
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    std::error_code ec;
    // A folder of that name does not count, and a failed query gives false instead of throwing.
    return std::filesystem::is_regular_file(root_path_ / name, ec);
}

} // namespace zorvek::mods
