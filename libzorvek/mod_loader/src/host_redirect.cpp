/*
 * Diverts a host function by writing a 12-byte absolute jump over its first bytes, and later puts
 * the old bytes back. redirect_host_function fills the caller's HostFunctionBytes, which
 * restore_host_function needs again, so the caller keeps them for as long as the jump stands.
 */
#include "zorvek/mod_loader/host_redirect.hpp"

#include <cstring>
#include <span>
#include <sys/mman.h>
#include <unistd.h>

namespace zorvek::mods {
namespace {

// Makes the pages covering the bytes writable only while they are written, then read-execute
// again; the instruction cache is told of the new bytes.
bool write_code(uint8_t* at, std::span<const uint8_t> bytes) {
    const auto page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(at) & ~(page_size - 1);
    // The end is rounded up so that bytes crossing a page edge get both pages: with 4096-byte
    // pages, 12 bytes at 0x1FFA give begin 0x1000 and end 0x3000.
    const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + bytes.size() + page_size - 1) & ~(page_size - 1);
    void* pages = reinterpret_cast<void*>(begin);
    if (mprotect(pages, end - begin, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        return false;
    }
    std::memcpy(at, bytes.data(), bytes.size());
    const bool protected_again = mprotect(pages, end - begin, PROT_READ | PROT_EXEC) == 0;
    __builtin___clear_cache(reinterpret_cast<char*>(at), reinterpret_cast<char*>(at + bytes.size()));
    return protected_again;
}

uint8_t* code_bytes(zorvek_func* function) {
    return reinterpret_cast<uint8_t*>(function);
}

} // namespace

std::array<uint8_t, 12> host_jump_bytes(const void* target) {
    std::array<uint8_t, 12> jump{0x48, 0xB8};
    const auto address = reinterpret_cast<uint64_t>(target);
    std::memcpy(jump.data() + 2, &address, sizeof address); // little-endian, as the host is
    jump[10] = 0xFF;
    jump[11] = 0xE0;
    return jump;
}

bool redirect_host_function(zorvek_func* function, const void* target, HostFunctionBytes& saved) {
    // Saves whatever is there now, so redirecting the same function twice with one buffer would
    // lose its first code and keep only the earlier jump.
    std::memcpy(saved.data(), code_bytes(function), saved.size());
    return write_code(code_bytes(function), host_jump_bytes(target));
}

bool restore_host_function(zorvek_func* function, const HostFunctionBytes& saved) {
    return write_code(code_bytes(function), saved);
}

} // namespace zorvek::mods
