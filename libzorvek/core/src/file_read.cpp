/*
 * Loads a whole regular file into a byte vector, provided its size is within the caller's cap. A
 * failed open, check, allocation or read gives an empty optional, never partial contents.
 */
#include "zorvek/file_read.hpp"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvek {
namespace {

// Reads until the buffer is full; false on an error or an early end.
bool read_all(int fd, std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before any data arrived, so it is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::vector<uint8_t>> read_capped_file(const std::filesystem::path& path, uint64_t max_size,
                                                     size_t spare_capacity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> contents;
    struct stat info {};
    // Checking the open descriptor rather than the path ensures that the file measured is the file
    // read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= max_size) {
        try {
            std::vector<uint8_t> bytes;
            // Reserving before the resize leaves room for the caller to append spare_capacity
            // bytes without a reallocation.
            bytes.reserve(static_cast<size_t>(info.st_size) + spare_capacity);
            bytes.resize(static_cast<size_t>(info.st_size));
            if (read_all(fd, bytes)) {
                contents = std::move(bytes);
            }
        } catch (const std::bad_alloc&) {
        }
    }
    ::close(fd);
    return contents;
}

} // namespace zorvek
