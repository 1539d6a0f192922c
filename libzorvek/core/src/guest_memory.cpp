#include "zorvek/guest_memory.hpp"

#include "kavrin/error_handling.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

namespace zorvek {

GuestMemory::GuestMemory() {
    window_ = mmap(nullptr, window_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (window_ == MAP_FAILED) {
        std::fprintf(stderr, "Failed to reserve guest memory: %s\n", std::strerror(errno));
        KAVRIN_QUICK_EXIT(1);
    }
    rdram_ = static_cast<uint8_t*>(window_) + guard_before;
    if (mprotect(rdram_, rdram_size, PROT_READ | PROT_WRITE) != 0) {
        std::fprintf(stderr, "Failed to make guest memory writable: %s\n", std::strerror(errno));
        KAVRIN_QUICK_EXIT(1);
    }
}

GuestMemory::~GuestMemory() {
    munmap(window_, window_size);
}

} // namespace zorvek
