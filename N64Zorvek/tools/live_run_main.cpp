// n64zorvek_live_run <program.elf> <function> <output.bin>
//
// Reproduces a MIPS routine outside the program: reads a MIPS ELF linked at its console address
// (with --emit-relocs, as for n64zorvek_elf_to_mod --fixed-address), translates it with the live
// generator, and calls the exported function `function` on fresh guest memory with a0 = the
// address of a zeroed guest buffer and sp just below it. The function returns in v0 how many 32-bit
// words of the buffer it filled; those words are written to output.bin in the console's big-endian
// byte order.
#include "elf_reader.hpp"
#include "file_io.hpp"
#include "live_program.hpp"
#include "zorvek/guest_memory.hpp"

#include <cstdio>

namespace {

constexpr uint32_t buffer_address = 0x80800000;
constexpr uint32_t buffer_size = 0x01000000;
constexpr uint32_t stack_top = buffer_address - 0x20;

int fail(const std::string& message) {
    std::fprintf(stderr, "n64zorvek_live_run: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace N64Zorvek;
    if (argc != 4) {
        return fail("usage: n64zorvek_live_run <program.elf> <function> <output.bin>");
    }
    auto elf = tools::read_file(argv[1]);
    if (!elf) {
        return fail(std::string("cannot read ") + argv[1]);
    }
    tools::SymbolFile symbols;
    std::vector<uint8_t> binary;
    std::string problem;
    tools::ElfOptions options;
    options.fixed_address = true;
    tools::LiveProgram live;
    if (!tools::convert_elf(std::move(*elf), options, symbols, binary, problem) ||
        !tools::translate_live_program(symbols.bytes(), binary, live, problem)) {
        return fail(std::string(argv[1]) + ": " + problem);
    }
    zorvek_func* function = find_translated_function(live.program, argv[2]);
    if (function == nullptr) {
        return fail(std::string(argv[1]) + " exports no function named " + argv[2]);
    }

    zorvek::GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    load_translated_program(rdram, live.program);
    zorvek_context ctx;
    zorvek::init_context(ctx);
    ctx.r29 = zorvek::sign_extend_address(stack_top);
    ctx.r4 = zorvek::sign_extend_address(buffer_address);
    function(rdram, &ctx);

    const uint64_t words = static_cast<uint32_t>(ctx.r2);
    if (4 * words > buffer_size) {
        return fail("the function reports " + std::to_string(words) + " words, more than the buffer holds");
    }
    std::vector<uint8_t> bytes(4 * words);
    zorvek::copy_from_guest(rdram, zorvek::sign_extend_address(buffer_address), bytes.data(), bytes.size());
    if (!tools::write_file(argv[3], bytes.data(), bytes.size())) {
        return fail(std::string("cannot write ") + argv[3]);
    }
    return 0;
}
