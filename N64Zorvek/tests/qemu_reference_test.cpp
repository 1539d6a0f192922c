// Runs the guest test programs as translated host functions and compares their result buffers
// with the reference run of the same C code under the user-mode MIPS emulator, which the build
// made from the same sources linked at a user address.
#include "n64zorvek/translated_code.hpp"
#include "n64zorvek/translated_program.hpp"
#include "zorvek/guest_memory.hpp"

#include <cfenv>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

// Runs the translated run_tests once on fresh guest memory and compares the bytes it leaves in the
// result buffer with a reference file read from disk. The arguments go in through the context's
// registers: r29 holds the stack pointer and r4 the buffer address, and the byte count comes back
// in r2. On a mismatch the test reports the first differing word and writes out the whole
// translated buffer.
extern const N64Zorvek::TranslatedProgram guest_tests_program;

namespace {

constexpr uint32_t stack_top = 0x80700000;
// The results grow up from here while the stack grows down from stack_top, so the two share 1 MiB.
constexpr uint32_t buffer_address = 0x80600000;

std::vector<uint8_t> read_reference() {
    std::ifstream in(N64ZORVEK_GUEST_REFERENCE, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TranslatedGuestPrograms, AgreeWithTheEmulator) {
    std::vector<uint8_t> reference = read_reference();
    // A file that cannot be opened reads as an empty vector, so this stops the test before an
    // empty reference is compared.
    ASSERT_GT(reference.size(), 1000u) << "no reference output at " << N64ZORVEK_GUEST_REFERENCE;

    zorvek::GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    N64Zorvek::load_translated_program(rdram, guest_tests_program);
    zorvek_func* run_tests = N64Zorvek::find_translated_function(guest_tests_program, "run_tests");
    ASSERT_NE(run_tests, nullptr);

    zorvek_context ctx;
    zorvek::init_context(ctx);
    ctx.r29 = zorvek::sign_extend_address(stack_top - 0x20);
    ctx.r4 = zorvek::sign_extend_address(buffer_address);
    run_tests(rdram, &ctx);
    // Guest code can change the host's rounding mode, which would otherwise carry over into later
    // tests in this process.
    std::fesetround(FE_TONEAREST);

    uint32_t size = static_cast<uint32_t>(ctx.r2);
    // Equal sizes let the loop below index both vectors with a single bound.
    ASSERT_EQ(size, reference.size());
    std::vector<uint8_t> results(size);
    zorvek::copy_from_guest(rdram, zorvek::sign_extend_address(buffer_address), results.data(), size);
    size_t first_difference = 0;
    while (first_difference < size && results[first_difference] == reference[first_difference]) {
        first_difference++;
    }
    if (first_difference < size) {
        // Rounds down to the start of the word, so a difference at byte 1030 is shown as the four
        // bytes from 1028.
        size_t word = first_difference & ~size_t{3};
        auto text = [&](const std::vector<uint8_t>& bytes) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", bytes[word], bytes[word + 1], bytes[word + 2],
                          bytes[word + 3]);
            return std::string(hex);
        };
        ADD_FAILURE() << "the buffers differ first in the word at byte " << word << ": translated "
                      << text(results) << ", emulator " << text(reference);
        std::ofstream("translated_guest_results.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(results.data()),
                   static_cast<std::streamsize>(results.size()));
    }
}

} // namespace
