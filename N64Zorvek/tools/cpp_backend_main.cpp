// n64zorvek_cpp_backend [--registers-in-context] [--record-boundaries] <mod_syms.bin> <mod_binary.bin>
//                       <output.cpp> <name> [--patch-image <routine map>]
//
// Translates every function of a symbol file and binary whose sections are at fixed addresses into
// C++ in the translated-code convention, and writes them with the image, a function table and the
// tables of the imports and of the calls into the game by place as the record `<name>_program`
// (N64Zorvek::TranslatedProgram). With --patch-image, the input is a patch set (n64zorvek_elf_to_mod
// --patch-sections): its calls into the game name the game's sections of the routine map, and the
// record of the patch image follows (patch_image_record.hpp). The options before the files write the
// forms tests compare (CppGeneratorOptions).
#include "file_io.hpp"
#include "fixed_image.hpp"
#include "n64zorvek/cpp/cpp_generator.hpp"
#include "n64zorvek/translator.hpp"
#include "patch_image_record.hpp"
#include "routine_map.hpp"

#include <cstdio>
#include <sstream>
#include <string_view>

using namespace N64Zorvek;

namespace {

// Returns 1, so main can print a problem and set its exit status in a single return statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "n64zorvek_cpp_backend: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    tools::CppGeneratorOptions options;
    // Each option is dropped by moving argv forward, so afterwards argv[1] is the symbol file
    // however many options came first, and argv[0] no longer holds the program's name. The loop
    // stops at the first argument without "--", so --patch-image is not seen here.
    for (; argc > 1 && std::string_view(argv[1]).starts_with("--"); argc--, argv++) {
        const std::string_view option = argv[1];
        if (option == "--registers-in-context") {
            options.registers_in_context = true;
        } else if (option == "--record-boundaries") {
            options.record_boundaries = true;
        } else {
            return fail("unknown option " + std::string(option));
        }
    }
    // Seven arguments are the program, the four positional ones, "--patch-image" at argv[5] and
    // the routine map at argv[6].
    const bool patch_image = argc == 7 && std::string(argv[5]) == "--patch-image";
    if (argc != 5 && !patch_image) {
        return fail(
            "usage: n64zorvek_cpp_backend [--registers-in-context] [--record-boundaries] <mod_syms.bin> "
            "<mod_binary.bin> <output.cpp> <name> [--patch-image <routine map>]");
    }
    tools::RoutineMap routines;
    std::string problem;
    if (patch_image) {
        auto text = tools::read_file(argv[6]);
        // The file is tested before it is parsed, so `problem` is set by the parser only if the
        // file could be read; the message below chooses its text by the same test.
        if (!text || !tools::parse_routine_map(std::string(text->begin(), text->end()), routines, problem)) {
            return fail(std::string(argv[6]) + ": " + (text ? problem : "cannot read it"));
        }
    }
    auto symbols = tools::read_file(argv[1]);
    auto binary = tools::read_file(argv[2]);
    if (!symbols || !binary) {
        return fail(std::string("cannot read ") + (!symbols ? argv[1] : argv[2]));
    }
    TranslationContext context;
    tools::FixedImage image;
    const bool read = patch_image ? tools::read_fixed_image(*symbols, *binary, context, image, problem,
                                                            routines.positions_by_rom())
                                  : tools::read_fixed_image(*symbols, *binary, context, image, problem);
    if (!read) {
        return fail(std::string(argv[1]) + ": " + problem);
    }
    const std::string name = argv[4];
    tools::CppGenerator generator(context, name, options);
    StaticFunctionLists static_funcs(context.sections.size());
    for (size_t i = 0; i < context.functions.size(); i++) {
        std::ostringstream text;
        // `text` is not used after the call: the translated code is taken from generator.body()
        // further down. The whole loop has to finish before the preamble, references and body are
        // written, and the first function that fails ends the program.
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
        << "#include <cmath>\n#include <cstdint>\n\n"
        << generator.preamble();
    // All functions are declared ahead of the bodies, so a body can call a function that is
    // defined after it.
    for (size_t i = 0; i < context.functions.size(); i++) {
        out << tools::translated_function_attributes << " void " << generator.function_name(i)
            << "(uint8_t* rdram, zorvek_context* ctx);\n";
    }
    const size_t num_imports = context.import_symbols.size();
    // C++ has no arrays of zero length, so the array is left out when there are no imports, and
    // the program record then holds nullptr in its place. The references follow the same rule.
    if (num_imports != 0) {
        out << "\nnamespace {\nzorvek_func* import_targets[" << num_imports << "] = {};\n}\n";
    }
    const size_t num_references = generator.references().size();
    if (num_references != 0) {
        out << "\nnamespace {\nzorvek_func* reference_targets[" << num_references << "] = {};\n}\n";
    }
    out << '\n' << generator.body();
    out << "namespace {\n\nconst uint8_t image[] = {";
    for (size_t i = 0; i < binary->size(); i++) {
        // Without the conversion to unsigned the stream would write a uint8_t as a character
        // instead of a number. A new line starts at each sixteenth byte.
        out << (i % 16 == 0 ? "\n    " : " ") << unsigned{(*binary)[i]} << ',';
    }
    out << "\n};\n\nconst N64Zorvek::TranslatedFunction functions[] = {\n";
    for (size_t i = 0; i < context.functions.size(); i++) {
        const Function& func = context.functions[i];
        // The size is given in bytes, four for each instruction word, so 10 words give 40u. The u
        // suffix keeps an address such as 2147484672 (0x80000400), which does not fit in an int,
        // an unsigned literal.
        out << "    {" << func.vram << "u, " << 4 * func.words.size() << "u, " << generator.function_name(i)
            << ", " << tools::quoted(func.name) << "},\n";
    }
    out << "};\n";
    if (num_imports != 0) {
        out << "\nconst N64Zorvek::TranslatedImport imports[] = {\n";
        for (const ImportSymbol& import : context.import_symbols) {
            out << "    {" << tools::quoted(context.dependencies[import.dependency_index]) << ", "
                << tools::quoted(import.name) << "},\n";
        }
        out << "};\n";
    }
    if (num_references != 0) {
        out << "\nconst N64Zorvek::TranslatedReference references[] = {\n";
        for (const auto& [section, offset] : generator.references()) {
            out << "    {" << section << ", " << offset << "u},\n";
        }
        out << "};\n";
    }
    // A const object at namespace scope has internal linkage in C++. The extern declaration before
    // the definition gives the record external linkage, without which a lookup by name in a shared
    // object would not find it.
    out << "\n} // namespace\n\n"
        << "extern const N64Zorvek::TranslatedProgram " << name << "_program;\n"
        << "const N64Zorvek::TranslatedProgram " << name << "_program = {image, sizeof image, " << image.base
        << "u, " << image.bss_size << "u, functions, " << context.functions.size() << ", "
        << (num_imports != 0 ? "imports, import_targets, " : "nullptr, nullptr, ") << num_imports << ", "
        << (num_references != 0 ? "references, reference_targets, " : "nullptr, nullptr, ") << num_references
        << "};\n";
    if (patch_image) {
        std::string record;
        if (!tools::write_patch_image_record(context, generator, routines, name, image.bss_size, record,
                                             problem)) {
            return fail(std::string(argv[1]) + ": " + problem);
        }
        out << record;
    }
    // The output file is first touched here, after all translation and the patch image record have
    // succeeded, so an earlier failure leaves an existing output as it was.
    const std::string text = out.str();
    if (!tools::write_file(argv[3], text.data(), text.size())) {
        return fail(std::string("cannot write ") + argv[3]);
    }
    return 0;
}
