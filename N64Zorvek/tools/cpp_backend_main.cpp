// n64zorvek_cpp_backend <mod_syms.bin> <mod_binary.bin> <output.cpp> <name>
//
// Translates every function of a symbol file and binary whose sections are at fixed addresses into
// C++ in the translated-code convention, and writes them with the image and a function table as
// the record `<name>_program` (N64Zorvek::TranslatedProgram).
#include "cpp_generator.hpp"
#include "file_io.hpp"
#include "n64zorvek/mod_symbols.hpp"
#include "n64zorvek/translator.hpp"

#include <cstdio>
#include <sstream>

using namespace N64Zorvek;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "n64zorvek_cpp_backend: %s\n", message.c_str());
    return 1;
}

// The whole binary is loaded at one address, so every section must keep its file distance.
bool single_image(const TranslationContext& context, uint32_t& base, uint32_t& bss_size,
                  std::string& problem) {
    if (context.sections.empty()) {
        problem = "the symbol file has no sections";
        return false;
    }
    base = context.sections[0].vram - context.sections[0].rom;
    bss_size = 0;
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        if (!section.fixed_address) {
            problem = "section " + std::to_string(i) +
                      " is relocatable; build-time translation needs fixed addresses";
            return false;
        }
        if (section.vram - section.rom != base) {
            problem = "section " + std::to_string(i) + " is not at its file offset from the image start";
            return false;
        }
        if (section.bss_size != 0 && i + 1 != context.sections.size()) {
            problem = "only the last section may have bss";
            return false;
        }
        bss_size = section.bss_size;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return fail("usage: n64zorvek_cpp_backend <mod_syms.bin> <mod_binary.bin> <output.cpp> <name>");
    }
    auto symbols = tools::read_file(argv[1]);
    auto binary = tools::read_file(argv[2]);
    if (!symbols || !binary) {
        return fail(std::string("cannot read ") + (!symbols ? argv[1] : argv[2]));
    }
    TranslationContext context;
    ModSymbolsError error = parse_mod_symbols(*symbols, *binary, {}, context);
    if (error != ModSymbolsError::Good) {
        return fail(std::string(argv[1]) + ": " + std::string(to_string(error)));
    }
    uint32_t base = 0, bss_size = 0;
    std::string problem;
    if (!single_image(context, base, bss_size, problem)) {
        return fail(std::string(argv[1]) + ": " + problem);
    }
    for (Section& section : context.sections) {
        section.relocatable = false; // linked where it runs: immediates already hold final addresses
    }
    context.image = *binary;

    if (binary->empty()) {
        return fail(std::string(argv[2]) + " is empty");
    }
    const std::string name = argv[4];
    tools::CppGenerator generator(context, name);
    StaticFunctionLists static_funcs(context.sections.size());
    for (size_t i = 0; i < context.functions.size(); i++) {
        std::ostringstream text;
        if (!translate_function(generator, context, i, text, static_funcs, false) || !generator.good()) {
            char vram[16];
            std::snprintf(vram, sizeof vram, "0x%08X", context.functions[i].vram);
            return fail("cannot translate function " + std::to_string(i) + " at " + vram + " (" +
                        generator.function_name(i) + ")");
        }
    }

    std::ostringstream out;
    out << "// Translated from " << argv[1] << " by n64zorvek_cpp_backend; generated at build time.\n"
        << "#include \"n64zorvek/translated_code.hpp\"\n"
        << "#include \"n64zorvek/translated_program.hpp\"\n\n"
        << "#include <cmath>\n#include <cstdint>\n\n";
    for (size_t i = 0; i < context.functions.size(); i++) {
        out << "void " << generator.function_name(i) << "(uint8_t* rdram, zorvek_context* ctx);\n";
    }
    out << '\n' << generator.body();
    out << "namespace {\n\nconst uint8_t image[] = {";
    for (size_t i = 0; i < binary->size(); i++) {
        out << (i % 16 == 0 ? "\n    " : " ") << unsigned{(*binary)[i]} << ',';
    }
    out << "\n};\n\nconst N64Zorvek::TranslatedFunction functions[] = {\n";
    for (size_t i = 0; i < context.functions.size(); i++) {
        out << "    {" << context.functions[i].vram << "u, " << generator.function_name(i) << ", \""
            << context.functions[i].name << "\"},\n";
    }
    out << "};\n\n} // namespace\n\n"
        << "extern const N64Zorvek::TranslatedProgram " << name << "_program;\n"
        << "const N64Zorvek::TranslatedProgram " << name << "_program = {image, sizeof image, " << base
        << "u, " << bss_size << "u, functions, " << context.functions.size() << "};\n";
    const std::string text = out.str();
    if (!tools::write_file(argv[3], text.data(), text.size())) {
        return fail(std::string("cannot write ") + argv[3]);
    }
    return 0;
}
