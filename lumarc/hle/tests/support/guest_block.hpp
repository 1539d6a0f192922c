// A whole guest block for tests of code that bounds its ranges to it: pages are only touched where
// a test writes, so the 512 MiB cost nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <zorvek/memory.hpp>

namespace Lumarc::testing {

struct GuestBlock {
    std::unique_ptr<uint8_t, decltype(&std::free)> memory{
        static_cast<uint8_t*>(std::calloc(zorvek::rdram_size, 1)), &std::free};
    uint8_t* rdram() { return memory.get(); }
    // The guest byte at an offset into the block, and its KSEG0 address for zorvek's accessors.
    void writeByte(uint32_t offset, uint8_t value) { rdram()[offset ^ 3] = value; }
    static zorvek::gpr address(uint64_t offset) { return zorvek::rdram_guest_base + offset; }
};

} // namespace Lumarc::testing
