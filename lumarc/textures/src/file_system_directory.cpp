// A folder pack. Every path is confined to the root twice over: it is normalised lexically first
// (absolute paths and paths that climb above the root are refused outright), then resolved with its
// links and checked again, so that a link whose target leaves the root counts as missing. Listing a
// folder on the way (the letter-case fallback) happens only once the folder is known to be inside.
#include "lumarc/textures/file_system.hpp"
#include "pack_paths.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumarc {

namespace fs = std::filesystem;

namespace {

bool isInside(const fs::path& path, const fs::path& root) {
    const std::string& text = path.native();
    const std::string& rootText = root.native();
    if (text.compare(0, rootText.size(), rootText) != 0) {
        return false;
    }
    return text.size() == rootText.size() || rootText.back() == '/' || text[rootText.size()] == '/';
}

// `path` with its links resolved, when it exists and stays inside `root`; empty otherwise (a link
// loop included).
fs::path canonicalInside(const fs::path& path, const fs::path& root) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error || !isInside(canonical, root)) {
        return {};
    }
    return canonical;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

class DirectoryIterator final : public FileSystemIteratorImplementation {
public:
    // The end iterator.
    DirectoryIterator() = default;
    // A listing of `root` (canonical), standing on its first acceptable file.
    explicit DirectoryIterator(const fs::path& root) : root_(root), it_(root) { skipToFile(); }

    const std::string& current() override {
        if (!cached_) {
            current_ = it_->path().lexically_relative(root_).generic_string();
            cached_ = true;
        }
        return current_;
    }
    void advance() override {
        cached_ = false;
        ++it_; // raises on a folder that cannot be read
        skipToFile();
    }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        const auto* directory = dynamic_cast<const DirectoryIterator*>(&other);
        return directory != nullptr && it_ == directory->it_;
    }

private:
    // Ordinary files only; a link counts when its target is an ordinary file inside the root. Links
    // to folders are not entered (the listing's default).
    bool acceptable(const fs::directory_entry& entry) const {
        std::error_code error;
        if (entry.is_symlink(error) && canonicalInside(entry.path(), root_).empty()) {
            return false;
        }
        return entry.is_regular_file(error) && !error;
    }
    void skipToFile() {
        while (it_ != fs::recursive_directory_iterator() && !acceptable(*it_)) {
            ++it_;
        }
    }

    fs::path root_;
    fs::recursive_directory_iterator it_;
    std::string current_;
    bool cached_ = false;
};

} // namespace

FileSystemDirectory::FileSystemDirectory(const fs::path& root) {
    std::error_code error;
    root_ = fs::canonical(root, error);
    if (error) {
        // Kept as given so that a listing reports why; resolve refuses every path.
        root_ = root;
        rootResolved_ = false;
    }
    end_ = std::make_shared<DirectoryIterator>();
}

FileSystemIterator FileSystemDirectory::begin() const {
    return std::make_shared<DirectoryIterator>(root_);
}

FileSystemIterator FileSystemDirectory::end() const {
    return end_;
}

fs::path FileSystemDirectory::resolve(std::string_view path) const {
    const std::optional<std::string> relative = confinedRelativePath(path);
    if (!rootResolved_ || !relative) {
        return {};
    }
    return canonicalInside(root_ / *relative, root_);
}

bool FileSystemDirectory::load(std::string_view path, uint8_t* destination, uint64_t size) const {
    const fs::path full = resolve(path);
    if (full.empty()) {
        return false;
    }
    // Never blocks on a pipe, never follows a link swapped in since it was resolved.
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    bool good = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    uint64_t done = 0;
    while (good && done < size) {
        const ssize_t n =
            ::pread(fd, destination + done, static_cast<size_t>(size - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            good = false;
        } else if (n == 0) {
            break; // a shorter file gives the bytes it has
        } else {
            done += static_cast<uint64_t>(n);
        }
    }
    ::close(fd);
    return good;
}

uint64_t FileSystemDirectory::getSize(std::string_view path) const {
    const fs::path full = resolve(path);
    std::error_code error;
    if (full.empty() || !fs::is_regular_file(full, error)) {
        return 0;
    }
    const uintmax_t size = fs::file_size(full, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

bool FileSystemDirectory::exists(std::string_view path) const {
    return !path.empty() && !resolve(path).empty();
}

std::string FileSystemDirectory::makeCanonical(std::string_view path) const {
    fs::path full = resolve(path);
    if (full.empty()) {
        full = resolveIgnoringCase(path);
    }
    if (full.empty() || full == root_) {
        return {};
    }
    return full.lexically_relative(root_).generic_string();
}

fs::path FileSystemDirectory::resolveIgnoringCase(std::string_view path) const {
    const std::optional<std::string> relative = confinedRelativePath(path);
    if (!rootResolved_ || !relative) {
        return {};
    }
    fs::path current = root_;
    for (const fs::path& component : fs::path(*relative)) {
        fs::path next = canonicalInside(current / component, root_);
        if (next.empty()) {
            // The folder is inside the root (checked at the step before); its names are compared
            // in a fixed order so that the choice among several case variants does not change.
            std::vector<fs::path> matches;
            std::error_code error;
            for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
                if (equalsIgnoringAsciiCase(it->path().filename().native(), component.native())) {
                    matches.push_back(it->path());
                }
            }
            std::sort(matches.begin(), matches.end());
            for (const fs::path& match : matches) {
                next = canonicalInside(match, root_);
                if (!next.empty()) {
                    break;
                }
            }
        }
        if (next.empty()) {
            return {};
        }
        current = std::move(next);
    }
    return current;
}

} // namespace Lumarc
