#include "live_program.hpp"

#include "n64zorvek/translated_code.hpp"
#include "zorvek/overlays.hpp"

#include <cstdio>

namespace N64Zorvek::tools {
namespace {

// An import's call sites call this through a stub that passes the import's table entry.
void call_import(uint8_t* rdram, zorvek_context* ctx, uint64_t target_slot) {
    (*reinterpret_cast<zorvek_func* const*>(target_slot))(rdram, ctx);
}

} // namespace

bool translate_live_program(const TranslationContext& context, const FixedImage& image, LiveProgram& program,
                            std::string& problem) {
    LiveGeneratorInputs inputs;
    inputs.cop0_status_write = &cop0_status_write;
    inputs.cop0_status_read = &cop0_status_read;
    inputs.switch_error = &switch_error;
    inputs.do_break = &do_break;
    inputs.get_function = &get_function;
    inputs.pause_self = &rt::guest_idle_loop;
    LiveGenerator generator(context.functions.size(), inputs);
    for (size_t i = 0; i < context.functions.size(); i++) {
        if (!translate_function_live(generator, context, i)) {
            char vram[16];
            std::snprintf(vram, sizeof vram, "0x%08X", context.functions[i].vram);
            problem = "cannot translate function " + std::to_string(i) + " at " + vram;
            return false;
        }
    }
    program.output = generator.finish();
    if (!program.output.good) {
        problem = "the generated code is bad";
        return false;
    }
    program.names.clear();
    program.functions.clear();
    for (const Function& func : context.functions) {
        program.names.push_back(func.name);
    }
    for (size_t i = 0; i < context.functions.size(); i++) {
        const Function& func = context.functions[i];
        program.functions.push_back({func.vram, static_cast<uint32_t>(4 * func.words.size()),
                                     program.output.functions[i], program.names[i].c_str()});
    }
    program.image = context.image;
    const size_t num_imports = context.import_symbols.size();
    program.import_names.clear();
    for (const ImportSymbol& import : context.import_symbols) {
        program.import_names.push_back(context.dependencies[import.dependency_index]);
        program.import_names.push_back(import.name);
    }
    program.imports.clear();
    program.import_targets.assign(num_imports, nullptr);
    program.import_stubs.clear();
    for (size_t i = 0; i < num_imports; i++) {
        program.imports.push_back(
            {program.import_names[2 * i].c_str(), program.import_names[2 * i + 1].c_str()});
        program.import_stubs.push_back(std::make_unique<ShimFunction>(
            &call_import, reinterpret_cast<uint64_t>(&program.import_targets[i])));
        program.output.set_import_target(i, program.import_stubs.back()->get_func());
    }
    program.program = {program.image.data(),   program.image.size(),          image.base,
                       image.bss_size,         program.functions.data(),      program.functions.size(),
                       program.imports.data(), program.import_targets.data(), num_imports};
    return true;
}

bool translate_live_program(const std::vector<uint8_t>& symbols, const std::vector<uint8_t>& binary,
                            LiveProgram& program, std::string& problem) {
    TranslationContext context;
    FixedImage image;
    return read_fixed_image(symbols, binary, context, image, problem) &&
           translate_live_program(context, image, program, problem);
}

} // namespace N64Zorvek::tools
