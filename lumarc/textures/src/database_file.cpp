/*
 * Saves the database by replacing lumarc.json as a whole, so that its name leads to complete
 * contents, old or new, at each moment. The text first goes to a temporary file beside it and is
 * flushed; then the present file gets a second name as its backup, and a rename puts the new file
 * in its place. A last flush of the folder makes the changed names durable. The optional callback
 * runs after each of the first three stages, in that order.
 */
#include "lumarc/textures/database_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Lumarc {
namespace {

// A call may take only part of the text, so the loop drops what was written and goes on; a result
// of 0 counts as failure, which keeps it from spinning.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

DatabaseFileResult failedWith(int error, std::string& systemMessage) {
    systemMessage = std::error_code(error, std::generic_category()).message();
    return DatabaseFileResult::FileSystemError;
}

} // namespace

DatabaseFileResult writeDatabaseFile(const std::filesystem::path& folder, std::string_view text,
                                     std::string& systemMessage,
                                     const std::function<void(DatabaseFileStep)>& afterStep) {
    const auto step = [&](DatabaseFileStep done) {
        if (afterStep) {
            afterStep(done);
        }
    };
    const std::filesystem::path target = folder / "lumarc.json";
    const std::filesystem::path newFile = folder / "lumarc.json.new";
    const std::filesystem::path oldFile = folder / "lumarc.json.old";

    // Never written through a link planted under the temporary name.
    const int fd = ::open(newFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return DatabaseFileResult::WriteFailed;
    }
    // Flushed before the rename below, or a crash could leave the final name on contents that
    // never reached the disk.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // The close comes first in the condition so that the descriptor is released after a failed
    // write too.
    if (::close(fd) != 0 || !written) {
        return DatabaseFileResult::WriteFailed;
    }
    step(DatabaseFileStep::NewWritten);

    struct stat status;
    if (::lstat(target.c_str(), &status) == 0) {
        // link refuses an existing name, so the previous backup has to go first; ENOENT just means
        // there was none.
        if (::unlink(oldFile.c_str()) != 0 && errno != ENOENT) {
            return failedWith(errno, systemMessage);
        }
        // A second name rather than a rename: the target stays in place until it is replaced.
        if (::link(target.c_str(), oldFile.c_str()) != 0) {
            return failedWith(errno, systemMessage);
        }
        step(DatabaseFileStep::OldKept);
    } else if (errno != ENOENT) {
        return failedWith(errno, systemMessage);
    }
    if (::rename(newFile.c_str(), target.c_str()) != 0) {
        return failedWith(errno, systemMessage);
    }
    step(DatabaseFileStep::Replaced);

    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return failedWith(errno, systemMessage);
    }
    const bool synced = ::fsync(folderFd) == 0;
    // Kept at once, since the close may overwrite errno.
    const int syncError = errno;
    ::close(folderFd);
    // Some file systems cannot flush a folder at all; their renames are as safe as they get.
    if (!synced && syncError != EINVAL && syncError != ENOTSUP) {
        return failedWith(syncError, systemMessage);
    }
    return DatabaseFileResult::Saved;
}

} // namespace Lumarc
