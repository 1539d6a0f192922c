/*
 * Calls a translated function directly on the host: looks it up, loads the program into new guest
 * memory, sets the stack and argument registers, then copies the words it produced into a file.
 */
#include "run_function.hpp"

#include "file_io.hpp"
#include "zorvek/guest_memory.hpp"

#include <vector>

namespace N64Zorvek::tools {
namespace {

// The buffer covers 16 MiB, up to 0x81800000, and the stack grows down from 0x20 bytes below it.
constexpr uint32_t buffer_address = 0x80800000;
constexpr uint32_t buffer_size = 0x01000000;
constexpr uint32_t stack_top = buffer_address - 0x20;

} // namespace

bool run_function_into_file(const TranslatedProgram& program, const std::string& function,
                            const std::string& output_path, std::string& problem) {
    zorvek_func* func = find_translated_function(program, function);
    if (func == nullptr) {
        problem = "exports no function named " + function;
        return false;
    }
    zorvek::GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    load_translated_program(rdram, program);
    zorvek_context ctx;
    zorvek::init_context(ctx);
    ctx.r29 = zorvek::sign_extend_address(stack_top);
    ctx.r4 = zorvek::sign_extend_address(buffer_address);
    func(rdram, &ctx);

    // The count is widened to 64 bits so that 4 * words cannot wrap: in 32 bits, 0x40000001 words
    // would look like 4 bytes.
    const uint64_t words = static_cast<uint32_t>(ctx.r2);
    if (4 * words > buffer_size) {
        problem = "the function reports " + std::to_string(words) + " words, more than the buffer holds";
        return false;
    }
    std::vector<uint8_t> bytes(4 * words);
    zorvek::copy_from_guest(rdram, zorvek::sign_extend_address(buffer_address), bytes.data(), bytes.size());
    if (!write_file(output_path, bytes.data(), bytes.size())) {
        problem = "cannot write " + output_path;
        return false;
    }
    return true;
}

} // namespace N64Zorvek::tools
