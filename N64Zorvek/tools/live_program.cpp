#include "live_program.hpp"

#include "zorvek/overlays.hpp"

#include <cstdio>

namespace N64Zorvek::tools {

bool translate_live_program(const TranslationContext& context, const FixedImage& image, LiveProgram& program,
                            std::string& problem) {
    if (!context.import_symbols.empty()) {
        // Their call sites would keep the unbound target; nothing here binds them.
        problem = "the program imports functions, which a live program does not bind";
        return false;
    }
    LiveGeneratorInputs inputs;
    inputs.cop0_status_write = &cop0_status_write;
    inputs.cop0_status_read = &cop0_status_read;
    inputs.switch_error = &switch_error;
    inputs.do_break = &do_break;
    inputs.get_function = &get_function;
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
    program.program = {program.image.data(),     program.image.size(),     image.base, image.bss_size,
                       program.functions.data(), program.functions.size(), nullptr,    nullptr,
                       0};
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
