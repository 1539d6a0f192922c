// The record of a guest program that the same test sources use for the build-time C++ translation,
// made here by translating the program's symbol file with the live generator when the test binary
// starts. The build names the record and the files (N64ZORVEK_LIVE_RECORD, _SYMBOLS, _BINARY).
#include "file_io.hpp"
#include "live_program.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

N64Zorvek::TranslatedProgram translate_at_start() {
    // Never destroyed: guest threads that a test leaves waiting still use the code and its import
    // table while the process ends, so both outlive the static destructors.
    static N64Zorvek::tools::LiveProgram& live = *new N64Zorvek::tools::LiveProgram;
    auto symbols = N64Zorvek::tools::read_file(N64ZORVEK_LIVE_SYMBOLS);
    auto binary = N64Zorvek::tools::read_file(N64ZORVEK_LIVE_BINARY);
    std::string problem = "cannot read the symbol file or binary";
    if (!symbols || !binary || !N64Zorvek::tools::translate_live_program(*symbols, *binary, live, problem)) {
        std::fprintf(stderr, "%s: %s\n", N64ZORVEK_LIVE_SYMBOLS, problem.c_str());
        std::exit(1);
    }
    return live.program;
}

} // namespace

extern const N64Zorvek::TranslatedProgram N64ZORVEK_LIVE_RECORD;
const N64Zorvek::TranslatedProgram N64ZORVEK_LIVE_RECORD = translate_at_start();
