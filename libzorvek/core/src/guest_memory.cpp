#include "zorvek/guest_memory.hpp"

#include "kavrin/error_handling.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

namespace zorvek {

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "Failed to %s guest memory: %s\n", what, std::strerror(errno));
    KAVRIN_QUICK_EXIT(1);
}

} // namespace

GuestMemory::GuestMemory() {
    window_ = mmap(nullptr, window_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (window_ == MAP_FAILED) {
        fail("reserve");
    }
    rdram_ = static_cast<uint8_t*>(window_) + guard_before;
    // Two views of one memory need a file behind them; its pages are made as they are first touched.
    const int file = memfd_create("guest memory", MFD_CLOEXEC);
    if (file < 0 || ftruncate(file, rdram_size) != 0) {
        fail("create");
    }
    for (uint8_t* view : {rdram_, rdram_ + alias_distance}) {
        if (mmap(view, rdram_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 0) == MAP_FAILED) {
            fail("map");
        }
    }
    close(file);
}

GuestMemory::~GuestMemory() {
    munmap(window_, window_size);
}

} // namespace zorvek
