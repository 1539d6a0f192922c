/*
 * Maps the running executable and locks its pages step by step; a failed step releases what the
 * earlier ones acquired and returns, so the object stays empty and run_program merely logs it.
 */
#include "zorvek/main/preload.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvek {
namespace {

void report(const char* step) {
    std::fprintf(stderr, "%s (%s)\n", step, std::strerror(errno));
}

} // namespace

PreloadedExecutable::PreloadedExecutable() {
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report("Failed to load executable into memory!");
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) {
        report("Failed to get size of executable!");
        ::close(fd);
        return;
    }
    size_t size = static_cast<size_t>(info.st_size);
    // The mapping stays valid after the descriptor is closed.
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) {
        report("Failed to map view of executable!");
        return;
    }
    if (::mlock(view, size) != 0) {
        // Reported before munmap, which could overwrite errno.
        report("Failed to lock view of executable!");
        ::munmap(view, size);
        return;
    }
    // Set only after every step succeeded, so a non-null view_ means both mapped and locked.
    view_ = view;
    size_ = size;
}

PreloadedExecutable::~PreloadedExecutable() {
    if (view_ != nullptr) {
        ::munlock(view_, size_);
        ::munmap(view_, size_);
    }
}

} // namespace zorvek
