// The one zip reader of the program: mod packages, texture packs and dropped archives all read
// through it.
//
// Names are compared byte for byte as they are stored (no code-page conversion). Every read has
// a size cap and succeeds only when the entry decompresses to exactly its recorded size with the
// recorded CRC, so a damaged or lying entry never reaches a caller half-read. An entry is read only
// when its local header names it and its data end before the next local entry: entries that share
// or overlap local entries (which let a small archive inflate one stream many times) are damaged. The central
// directory is read here, and stored, deflate (zlib) and zstd (method 93) entries are read by position and
// decoded here; libzip is opened only for an entry of another method. (libzip converts every entry's
// time while it reads a directory, which without TZ costs a look at /etc/localtime per entry.)
//
// A reader keeps decoder state and its file open: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_file;

namespace zorvek::mods {

enum class ZipOpenResult : uint32_t {
    Good = 0,
    CannotOpen = 1, // missing, a folder, no permission
    NotAZip = 2,    // opened, but no readable zip directory
};

enum class ZipReadResult : uint32_t {
    Good = 0,
    NoSuchEntry = 1,
    TooLarge = 2,    // the recorded or the actual size is above the cap
    Damaged = 3,     // bad data, wrong size or CRC, unsupported method or encryption
    WriteFailed = 4, // the sink refused the data
};

inline constexpr uint16_t zip_method_zstd = 93;

// What the central directory records of one entry (defined with the reader).
struct ZipDirectoryEntry;

// What the archive's directory records of one entry.
struct ZipEntryInfo {
    std::string name;  // as stored
    uint64_t size = 0; // uncompressed
    uint16_t method = 0;
};

class ZipReader {
public:
    // Receives the entry's bytes in order; returns false to abandon the read.
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;

    static ZipOpenResult open(const std::filesystem::path& path, std::unique_ptr<ZipReader>& out);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    uint64_t entry_count() const;
    // The stored name; nothing for an index past the end.
    std::optional<std::string> entry_name(uint64_t index) const;
    // The first entry whose whole name equals `name` (ASCII letter case ignored when asked).
    std::optional<uint64_t> find(const std::string& name, bool ignore_case) const;
    // The recorded uncompressed size.
    std::optional<uint64_t> entry_size(uint64_t index) const;
    // The recorded compression method (0 stored, 8 deflate, zip_method_zstd, ...).
    std::optional<uint16_t> entry_method(uint64_t index) const;
    // Name, size and method at once (one directory lookup, for listing large archives).
    std::optional<ZipEntryInfo> entry_info(uint64_t index) const;

    // The whole entry into `out` (replaced only on success).
    ZipReadResult read(uint64_t index, uint64_t max_size, std::vector<uint8_t>& out) const;
    // The whole entry into `buffer`: straight into its memory when that holds the recorded size, else
    // grown with the bytes as they are decompressed (never by the recorded size alone). After a failure
    // it holds arbitrary bytes.
    ZipReadResult read_reusing(uint64_t index, uint64_t max_size, std::vector<uint8_t>& buffer) const;
    // The entry's bytes to `sink` as they are decompressed; on failure the sink may have received
    // part of them.
    ZipReadResult stream(uint64_t index, uint64_t max_size, const Sink& sink) const;
    // The whole entry decompressed straight into `destination`, which has room for `capacity`
    // bytes; checked like the others. After a failure `destination` holds arbitrary bytes.
    ZipReadResult read_into(uint64_t index, uint8_t* destination, uint64_t capacity) const;
    // The entry written to the open file descriptor from its current position.
    ZipReadResult extract(uint64_t index, uint64_t max_size, int fd) const;

private:
    ZipReader(int fd, uint64_t file_size, std::vector<ZipDirectoryEntry> entries);
    // libzip over the same file, opened on first use, for the methods this reader does not decode.
    ::zip* libzip() const;
    // The entry's data for reading: `source` gives the bytes as stored, or as libzip decodes them
    // (then `file` holds libzip's handle).
    ZipReadResult open_entry(uint64_t index, uint64_t max_size, const ZipDirectoryEntry*& entry,
                             std::function<int64_t(uint8_t* buffer, size_t capacity)>& source,
                             std::shared_ptr<::zip_file>& file) const;

    int fd_;
    uint64_t file_size_;
    std::vector<ZipDirectoryEntry> entries_;
    mutable ::zip* archive_ = nullptr;
};

} // namespace zorvek::mods
