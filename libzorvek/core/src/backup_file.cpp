/*
 * Replaces a file so that an interrupted save leaves the old contents or the new under its name,
 * not a mix. New contents go to a ".temp" sibling, which is flushed, then renamed over the target,
 * and the folder is flushed last; on request the previous version is first kept as ".bak". Callers
 * either pass the whole contents at once or write through a stream and then finalize it. Reading
 * tries the file itself and then ".bak".
 */
#include "zorvek/backup_file.hpp"

#include "zorvek/testing/file_sync.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace zorvek {

namespace {

// Appends to the full name instead of swapping the extension: "a.bin" becomes "a.bin.temp". The
// result stays in the same folder, so the later rename does not cross file systems.
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

std::atomic<int (*)(int)> file_sync{::fsync};

// Flushes by name through a descriptor of its own, which works because fsync covers the file's
// data whoever wrote it. A failed open also returns false, with errno from open.
bool sync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = file_sync.load()(fd) == 0;
    const int sync_error = errno;
    ::close(fd);
    errno = sync_error; // the flush's own error, for callers that look at it
    return synced;
}

// A rename is a change to the folder, so it needs a flush of its own to survive a power loss. A
// bare file name has no parent path and means the current folder.
bool sync_folder_of(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (sync_path(folder, O_RDONLY | O_DIRECTORY)) {
        return true;
    }
    // Some file systems cannot flush a folder at all; their renames are as safe as they get.
    return errno == EINVAL || errno == ENOTSUP;
}

// One write may take only part of the data: if 4 of 10 bytes are taken, the loop goes on with the
// remaining 6. A return of 0 counts as failure, so the loop cannot spin; empty contents succeed
// without a write.
bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        contents.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// An empty file gives an empty string, not nullopt: inserting no characters sets the fail bit of
// `text`, which is not tested.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

FileWriteFailure finalize_replacing(const std::filesystem::path& path, bool keep_backup) {
    const std::filesystem::path temp = with_suffix(path, ".temp");
    // The data must be on disk before the rename, or a crash could leave the final name pointing
    // at incomplete contents.
    if (!sync_path(temp, O_RDONLY)) {
        return FileWriteFailure::sync;
    }
    std::error_code ec;
    if (keep_backup && std::filesystem::exists(path, ec)) {
        // The copy is made under a name of its own and renamed, so ".bak" is never half-written.
        const std::filesystem::path backup = with_suffix(path, ".bak");
        const std::filesystem::path backup_temp = with_suffix(path, ".bak.temp");
        // The previous version is copied, not moved, so `path` keeps existing until the final
        // rename replaces it.
        if (!std::filesystem::copy_file(path, backup_temp, std::filesystem::copy_options::overwrite_existing,
                                        ec) ||
            !sync_path(backup_temp, O_RDONLY)) {
            std::filesystem::remove(backup_temp, ec);
            return FileWriteFailure::backup;
        }
        std::filesystem::rename(backup_temp, backup, ec);
        if (ec) {
            std::filesystem::remove(backup_temp, ec);
            return FileWriteFailure::backup;
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        return FileWriteFailure::replace;
    }
    // By now the new file is in place, so sync_folder, unlike the other failures, does not mean
    // that the old contents remain.
    return sync_folder_of(path) ? FileWriteFailure::none : FileWriteFailure::sync_folder;
}

FileWriteResult write_through_temp(const std::filesystem::path& path, std::string_view contents,
                                   bool keep_backup) {
    const std::filesystem::path temp = with_suffix(path, ".temp");
    // O_TRUNC discards what an earlier failed save left behind, and O_NOFOLLOW makes the open fail
    // when the temporary name is a symbolic link.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return {FileWriteFailure::create};
    }
    const bool written = write_all(fd, contents);
    // The close comes first in the condition so that the descriptor is released even after a
    // failed write.
    if (::close(fd) != 0 || !written) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        return {FileWriteFailure::write};
    }
    const FileWriteFailure failure = finalize_replacing(path, keep_backup);
    if (failure != FileWriteFailure::none && failure != FileWriteFailure::sync_folder && !keep_backup) {
        // Nothing falls back to it: a copy left behind would only take room.
        std::error_code ec;
        std::filesystem::remove(temp, ec);
    }
    return {failure};
}

} // namespace

const char* file_write_failure_text(FileWriteFailure failure) {
    switch (failure) {
    case FileWriteFailure::none:
        return "nothing failed";
    case FileWriteFailure::create:
        return "create the temporary file";
    case FileWriteFailure::write:
        return "write the temporary file";
    case FileWriteFailure::sync:
        return "flush the temporary file to disk";
    case FileWriteFailure::backup:
        return "keep the previous version as a backup";
    case FileWriteFailure::replace:
        return "put the new file in place";
    case FileWriteFailure::sync_folder:
        return "flush the folder to disk";
    }
    return "write the file";
}

std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ofstream(with_suffix(path, ".temp"), mode | std::ios::out | std::ios::trunc);
}

// Close the stream before calling this: text still in its buffer would miss the flush and the
// rename. False can also mean that only the folder flush failed.
bool finalize_output_file_with_backup(const std::filesystem::path& path) {
    return finalize_replacing(path, true) == FileWriteFailure::none;
}

// Falls back only when the file cannot be opened; damaged contents are for the caller to notice.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    std::ifstream in(path, mode | std::ios::in);
    if (in.good()) {
        return in;
    }
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios::in);
}

FileWriteResult write_file_with_backup(const std::filesystem::path& path, std::string_view contents) {
    return write_through_temp(path, contents, true);
}

// Makes no ".bak" and leaves an existing one as it was.
FileWriteResult write_file_replacing(const std::filesystem::path& path, std::string_view contents) {
    return write_through_temp(path, contents, false);
}

// `accept` judges the whole contents, so a file that reads well but is rejected also leads to
// ".bak"; nullopt means neither was accepted.
std::optional<std::string> read_file_with_backup(const std::filesystem::path& path,
                                                 const std::function<bool(const std::string&)>& accept) {
    for (const std::filesystem::path& candidate : {path, with_suffix(path, ".bak")}) {
        std::optional<std::string> contents = read_whole(candidate);
        if (contents && accept(*contents)) {
            return contents;
        }
    }
    return std::nullopt;
}

namespace testing {

void set_file_sync(int (*sync)(int fd)) {
    file_sync.store(sync != nullptr ? sync : ::fsync);
}

} // namespace testing
} // namespace zorvek
