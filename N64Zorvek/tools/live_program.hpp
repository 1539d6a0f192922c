// A body of MIPS code linked at fixed addresses, translated with the live generator and wired to
// the runtime the way the game's translated code is (status register, jump-table errors, break,
// calls by address through get_function, the idle loop). The developer tool, the tests and the
// benchmarks use it. Its record binds imports and calls into the game like the C++ back end's: each
// import's call sites, and each call site of a game function or manual patch symbol, call a stub
// that calls through the record's import or reference table, which bind_translated_imports and
// bind_translated_reference_symbols fill.
#pragma once

#include "fixed_image.hpp"
#include "n64zorvek/live/live_generator.hpp"
#include "n64zorvek/translated_program.hpp"

#include <memory>
#include <string>
#include <vector>

namespace N64Zorvek::tools {

struct LiveProgram {
    LiveGeneratorOutput output;
    std::vector<std::string> names;
    std::vector<TranslatedFunction> functions;
    std::vector<uint8_t> image;
    std::vector<std::string> import_names; // dependency and name of each import, in turn
    std::vector<TranslatedImport> imports;
    std::vector<zorvek_func*> import_targets;
    std::vector<TranslatedReference> references;
    std::vector<zorvek_func*> reference_targets;
    std::vector<std::unique_ptr<ShimFunction>> stubs; // of the imports and the references
    TranslatedProgram program{};                      // points into the members above
};

// Translates every function of `context` (read with read_fixed_image). False with `problem` set
// when a function cannot be translated or the output is bad.
bool translate_live_program(const TranslationContext& context, const FixedImage& image, LiveProgram& program,
                            std::string& problem);

// The same from a symbol file and binary in memory.
bool translate_live_program(const std::vector<uint8_t>& symbols, const std::vector<uint8_t>& binary,
                            LiveProgram& program, std::string& problem);

} // namespace N64Zorvek::tools
