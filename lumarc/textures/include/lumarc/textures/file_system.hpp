// The file systems of texture replacement packs: a folder on disk or a zip archive (".lmz" mods too),
// both read through one interface with paths relative to the pack root ("/" separators, UTF-8).
//
// Nothing outside the pack is ever read: a folder refuses absolute paths and every path that
// resolves outside its root (through ".." or a link whose target leaves it), and an archive is read
// only through its own entries. After construction, load, getSize, exists and makeCanonical keep no
// state between calls and may be called from several threads at once; an iterator serves one
// thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvek::mods {
class ZipReader;
}

namespace Lumarc {

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // The relative path of the file the iterator stands on; valid until the next advance.
    virtual const std::string& current() = 0;
    virtual void advance() = 0;
    // Every iterator that has run past the last file equals the end iterator.
    virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

using FileSystemIterator = std::shared_ptr<FileSystemIteratorImplementation>;

enum class PackReadResult : uint32_t {
    Good = 0,
    Missing = 1,  // no such file, or an empty one
    TooLarge = 2, // above the cap
    Failed = 3,   // could not be read whole
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // A new listing, standing on the first file (or equal to end when there is none).
    virtual FileSystemIterator begin() const = 0;
    // The one end iterator of this file system.
    virtual FileSystemIterator end() const = 0;
    // Reads the whole file into `destination`, which has room for `size` bytes.
    virtual bool load(std::string_view path, uint8_t* destination, uint64_t size) const = 0;
    // 0 when unknown.
    virtual uint64_t getSize(std::string_view path) const = 0;
    virtual bool exists(std::string_view path) const = 0;
    // The path under which the pack holds the file; empty when it cannot be resolved.
    virtual std::string makeCanonical(std::string_view path) const = 0;
    // The whole file into `buffer` (resized to it, its memory reused), refusing one above `maxSize`;
    // after a failure `buffer` holds arbitrary bytes. Here by its size and load.
    virtual PackReadResult read(std::string_view path, uint64_t maxSize, std::vector<uint8_t>& buffer) const;
};

// The largest files a pack may hand over; larger ones are reported and skipped.
inline constexpr uint64_t MaxPackImageSize = uint64_t{256} << 20;
inline constexpr uint64_t MaxPackDatabaseSize = uint64_t{64} << 20;
inline constexpr uint64_t MaxPackLowMipCacheSize = uint64_t{512} << 20;

// The whole file into `out` (replaced only on success), refusing files above `maxSize` before
// anything is allocated.
PackReadResult readPackFile(const FileSystem& fileSystem, std::string_view path, uint64_t maxSize,
                            std::vector<uint8_t>& out);

// A replacement image into `buffer`, resized to the file (its memory reused from read to read). False
// for a missing or empty file, one that cannot be read whole, and one above MaxPackImageSize (reported).
bool readPackImage(const FileSystem& fileSystem, std::string_view path, std::vector<uint8_t>& buffer);

// Calls `visit(relativePath)` for every file of the listing, in its order.
template <typename Visit>
void forEachFile(const FileSystem& fileSystem, Visit visit) {
    const FileSystemIterator end = fileSystem.end();
    for (FileSystemIterator it = fileSystem.begin(); !it->equals(*end); it->advance()) {
        visit(it->current());
    }
}

// A folder, read from disk at every call. Listing errors (a subfolder that cannot be read) leave
// begin, advance and current as std::filesystem::filesystem_error; load, getSize and
// makeCanonical report failure as false, 0 and an empty text. Links are followed only to targets
// inside the root; a link loop counts as missing.
class FileSystemDirectory final : public FileSystem {
public:
    explicit FileSystemDirectory(const std::filesystem::path& root);

    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    bool load(std::string_view path, uint8_t* destination, uint64_t size) const override;
    uint64_t getSize(std::string_view path) const override;
    bool exists(std::string_view path) const override;
    // Resolves "." and ".." and links; when the exact path is missing, each component is matched
    // ignoring ASCII letter case (packs made on systems that ignore it), giving the case on disk.
    std::string makeCanonical(std::string_view path) const override;

    const std::filesystem::path& root() const { return root_; }

private:
    // root_/path when it exists (links followed) and stays inside the root; empty otherwise.
    std::filesystem::path resolve(std::string_view path) const;
    // The same, matching each missing component ignoring ASCII letter case.
    std::filesystem::path resolveIgnoringCase(std::string_view path) const;

    std::filesystem::path root_; // canonical when rootResolved_
    bool rootResolved_ = true;
    FileSystemIterator end_;
};

// An archive, listed once at creation. Entries are read through zorvek::mods::ZipReader, which
// demands each entry's recorded size and CRC; readers serve one thread each, so loads take one
// from a small pool (opening another when all are busy).
class FileSystemZip final : public FileSystem {
public:
    // Nothing when the archive cannot be opened or listed (the reason is printed). `basePath`
    // names the pack's folder inside the archive; empty for the archive's root.
    static std::unique_ptr<FileSystemZip> create(const std::filesystem::path& archivePath,
                                                 std::string_view basePath);
    ~FileSystemZip() override;

    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    bool load(std::string_view path, uint8_t* destination, uint64_t size) const override;
    uint64_t getSize(std::string_view path) const override;
    bool exists(std::string_view path) const override;
    // The path unchanged: exists decides.
    std::string makeCanonical(std::string_view path) const override;
    // The buffer grows with the bytes as they are decompressed: a recorded size claims no memory.
    PackReadResult read(std::string_view path, uint64_t maxSize, std::vector<uint8_t>& buffer) const override;

    struct Entry {
        uint64_t index;   // in the archive's directory
        std::string name; // as stored, to check that a later reader sees the same archive
        uint64_t size;    // uncompressed, as recorded
        uint16_t method;  // 0 stored, 8 deflate, 93 zstd
    };
    // Looked up by std::string_view without making a string.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    using EntryMap = std::unordered_map<std::string, Entry, NameHash, std::equal_to<>>;

private:
    FileSystemZip() = default;
    // Calls `read` with a reader of the pool that still holds the entry where the listing found it.
    bool readEntry(const Entry& entry, const std::function<bool(const zorvek::mods::ZipReader&)>& read) const;
    std::unique_ptr<zorvek::mods::ZipReader> takeReader() const;
    void returnReader(std::unique_ptr<zorvek::mods::ZipReader> reader) const;

    std::filesystem::path archivePath_;
    std::shared_ptr<const EntryMap> entries_;
    FileSystemIterator end_;
    mutable std::mutex poolMutex_;
    mutable std::vector<std::unique_ptr<zorvek::mods::ZipReader>> idleReaders_;
};

} // namespace Lumarc
