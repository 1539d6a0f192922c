// An archive pack. The entry map is built once from the archive's directory: folders and entries
// with methods other than stored, deflate and zstd are left out, "\" in names is read as "/", only
// names below the base folder count (without it), and a later entry of one name replaces an
// earlier one.
#include "lumarc/textures/file_system.hpp"
#include "pack_paths.hpp"

#include <cstdio>
#include <zorvek/mods/zip_reader.hpp>

namespace Lumarc {

namespace {

// How many idle readers a pack keeps; a busier moment opens more and closes them afterwards.
constexpr size_t MaxIdleReaders = 4;

// In the zip format's numbering 0 is stored and 8 is deflate.
bool supportedMethod(uint16_t method) {
    return method == 0 || method == 8 || method == zorvek::mods::zip_method_zstd;
}

const char* describe(zorvek::mods::ZipOpenResult result) {
    switch (result) {
    case zorvek::mods::ZipOpenResult::Good:
        return "opened";
    case zorvek::mods::ZipOpenResult::CannotOpen:
        return "the file cannot be opened";
    case zorvek::mods::ZipOpenResult::NotAZip:
        return "not a readable zip archive";
    }
    return "unknown failure";
}

// Shares the entry map, so that an iterator outlives its file system safely.
class ZipIterator final : public FileSystemIteratorImplementation {
public:
    ZipIterator(std::shared_ptr<const FileSystemZip::EntryMap> entries, bool atEnd)
        : entries_(std::move(entries)), it_(atEnd ? entries_->cend() : entries_->cbegin()) {}

    // Valid only before the end; the reference points into the shared map, so it lives as long as
    // something holds that map.
    const std::string& current() override { return it_->first; }
    void advance() override { ++it_; }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        const auto* zip = dynamic_cast<const ZipIterator*>(&other);
        return zip != nullptr && it_ == zip->it_;
    }

private:
    // Must stay declared before it_, which is initialised from this member: the constructor's
    // parameter has been moved from by then.
    std::shared_ptr<const FileSystemZip::EntryMap> entries_;
    FileSystemZip::EntryMap::const_iterator it_;
};

} // namespace

// Returns null, after a message on stderr, when the archive cannot be opened or any entry of its
// directory cannot be read: one damaged entry refuses the whole pack.
std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path& archivePath,
                                                     std::string_view basePath) {
    std::unique_ptr<zorvek::mods::ZipReader> reader;
    const zorvek::mods::ZipOpenResult opened = zorvek::mods::ZipReader::open(archivePath, reader);
    if (opened != zorvek::mods::ZipOpenResult::Good) {
        std::fprintf(stderr, "Cannot read the pack archive %s: %s.\n", archivePath.c_str(), describe(opened));
        return nullptr;
    }
    std::unique_ptr<FileSystemZip> fileSystem(new FileSystemZip());
    fileSystem->archivePath_ = archivePath;
    // The added slash keeps the match to whole folder names: base "pack" takes "pack/a.dds" but
    // not "pack2/a.dds".
    const std::string prefix = basePath.empty() ? std::string() : std::string(basePath) + "/";
    auto entries = std::make_shared<EntryMap>();
    const uint64_t count = reader->entry_count();
    entries->reserve(count);
    for (uint64_t index = 0; index < count; index++) {
        const std::optional<zorvek::mods::ZipEntryInfo> info = reader->entry_info(index);
        if (!info) {
            std::fprintf(stderr, "Cannot read the pack archive %s: entry %llu of its directory is damaged.\n",
                         archivePath.c_str(), static_cast<unsigned long long>(index));
            return nullptr;
        }
        std::string name = withForwardSlashes(info->name);
        if (name.empty() || name.back() == '/' || !supportedMethod(info->method)) {
            continue;
        }
        if (!prefix.empty()) {
            if (name.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            // Cannot leave an empty name: one equal to the prefix ends in "/" and was skipped
            // above.
            name.erase(0, prefix.size());
        }
        // The key is the cleaned name, while the entry keeps the archive's own spelling, which
        // readEntry compares with what a reader reports.
        entries->insert_or_assign(std::move(name), Entry{index, info->name, info->size, info->method});
    }
    fileSystem->entries_ = std::move(entries);
    fileSystem->end_ = std::make_shared<ZipIterator>(fileSystem->entries_, true);
    // The reader that listed the directory becomes the first idle one, so the first read need not
    // open the archive again.
    fileSystem->idleReaders_.push_back(std::move(reader));
    return fileSystem;
}

FileSystemZip::~FileSystemZip() = default;

FileSystemIterator FileSystemZip::begin() const {
    return std::make_shared<ZipIterator>(entries_, false);
}

FileSystemIterator FileSystemZip::end() const {
    return end_;
}

// The caller owns the reader alone until it hands it back, so no two threads share one. May return
// null when opening fails.
std::unique_ptr<zorvek::mods::ZipReader> FileSystemZip::takeReader() const {
    {
        // Guards the idle readers only: the entry map does not change after create, so lookups
        // take no lock. The lock ends before the archive is opened, so a slow open does not hold
        // up other threads.
        std::lock_guard lock(poolMutex_);
        if (!idleReaders_.empty()) {
            std::unique_ptr<zorvek::mods::ZipReader> reader = std::move(idleReaders_.back());
            idleReaders_.pop_back();
            return reader;
        }
    }
    std::unique_ptr<zorvek::mods::ZipReader> reader;
    zorvek::mods::ZipReader::open(archivePath_, reader);
    return reader;
}

void FileSystemZip::returnReader(std::unique_ptr<zorvek::mods::ZipReader> reader) const {
    std::lock_guard lock(poolMutex_);
    // A reader beyond the limit is not stored and is destroyed with the parameter.
    if (idleReaders_.size() < MaxIdleReaders) {
        idleReaders_.push_back(std::move(reader));
    }
}

// Lends a reader to the callback for one read. The reader returns to the pool even when the name
// differs or the read fails.
bool FileSystemZip::readEntry(const Entry& entry,
                              const std::function<bool(const zorvek::mods::ZipReader&)>& read) const {
    std::unique_ptr<zorvek::mods::ZipReader> reader = takeReader();
    if (!reader) {
        return false;
    }
    // A reader opened later sees the file as it is then: it must still hold the same entry there.
    const bool good = reader->entry_name(entry.index) == entry.name && read(*reader);
    returnReader(std::move(reader));
    return good;
}

bool FileSystemZip::load(std::string_view path, uint8_t* destination, uint64_t size) const {
    const auto it = entries_->find(path);
    // The size is the room at the destination: more than the entry needs is accepted, less is
    // refused before a reader is taken. A folder pack would instead load just the beginning.
    if (it == entries_->end() || size < it->second.size) {
        return false;
    }
    return readEntry(it->second, [&](const zorvek::mods::ZipReader& reader) {
        return reader.read_into(it->second.index, destination, size) == zorvek::mods::ZipReadResult::Good;
    });
}

PackReadResult FileSystemZip::read(std::string_view path, uint64_t maxSize,
                                   std::vector<uint8_t>& buffer) const {
    const auto it = entries_->find(path);
    // An empty entry is reported as missing here, although exists finds it.
    if (it == entries_->end() || it->second.size == 0) {
        return PackReadResult::Missing;
    }
    // Decided from the size recorded in the directory, before anything is unpacked; the reader
    // gets the same limit again below.
    if (it->second.size > maxSize) {
        return PackReadResult::TooLarge;
    }
    const bool good = readEntry(it->second, [&](const zorvek::mods::ZipReader& reader) {
        return reader.read_reusing(it->second.index, maxSize, buffer) == zorvek::mods::ZipReadResult::Good;
    });
    return good ? PackReadResult::Good : PackReadResult::Failed;
}

// 0 stands for an absent entry as well as an empty one; exists tells them apart.
uint64_t FileSystemZip::getSize(std::string_view path) const {
    const auto it = entries_->find(path);
    return it == entries_->end() ? 0 : it->second.size;
}

bool FileSystemZip::exists(std::string_view path) const {
    return entries_->find(path) != entries_->end();
}

// Returns the path unchanged, whether or not it is in the archive; there is no letter-case
// fallback as in a folder pack.
std::string FileSystemZip::makeCanonical(std::string_view path) const {
    return std::string(path);
}

} // namespace Lumarc
