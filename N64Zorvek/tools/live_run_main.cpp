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
#include "run_function.hpp"

#include <cstdio>

namespace {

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
    if (!tools::run_function_into_file(live.program, argv[2], argv[3], problem)) {
        return fail(std::string(argv[1]) + " " + problem);
    }
    return 0;
}
