/*
 * Runs each function of a context through the live generator, then builds the tables that describe
 * the result as one program. Calls to imports and references leave the generated code through
 * stubs that read a target table at call time, so the tables can be filled after translation. The
 * record built last holds raw pointers into the vectors of the same LiveProgram, so each vector
 * must have its final size before addresses into it are taken.
 */
#include "live_program.hpp"

#include "n64zorvek/translated_code.hpp"
#include "zorvek/overlays.hpp"

#include <cstdio>
#include <map>

namespace N64Zorvek::tools {
namespace {

// An import's or reference's call sites call this through a stub that passes its table entry.
void call_through_table(uint8_t* rdram, zorvek_context* ctx, uint64_t target_slot) {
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
    inputs.do_trap = &do_trap;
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
    // All names are stored before the next loop takes their c_str() pointers, because growth of
    // the vector could move the strings and leave those pointers dangling.
    program.names.clear();
    program.functions.clear();
    for (const Function& func : context.functions) {
        program.names.push_back(func.name);
    }
    for (size_t i = 0; i < context.functions.size(); i++) {
        const Function& func = context.functions[i];
        // Size in bytes at four per instruction word: 10 words give 40.
        program.functions.push_back({func.vram, static_cast<uint32_t>(4 * func.words.size()),
                                     program.output.functions[i], program.names[i].c_str()});
    }
    program.image = context.image;
    const size_t num_imports = context.import_symbols.size();
    program.import_names.clear();
    // Two strings per import: import i has its dependency at 2 * i and its name at 2 * i + 1.
    for (const ImportSymbol& import : context.import_symbols) {
        program.import_names.push_back(context.dependencies[import.dependency_index]);
        program.import_names.push_back(import.name);
    }
    program.imports.clear();
    // Sized before the stubs are made, as each stub keeps the address of its entry. Entries start
    // null and must be bound before generated code calls through them.
    program.import_targets.assign(num_imports, nullptr);
    program.stubs.clear();
    // Taken by reference because the stub needs the address of the table entry, not its present
    // value. The program owns the stub, which must live as long as the generated code that calls
    // it.
    auto stub_for = [&](zorvek_func*& target) {
        program.stubs.push_back(
            std::make_unique<ShimFunction>(&call_through_table, reinterpret_cast<uint64_t>(&target)));
        return program.stubs.back()->get_func();
    };
    for (size_t i = 0; i < num_imports; i++) {
        program.imports.push_back(
            {program.import_names[2 * i].c_str(), program.import_names[2 * i + 1].c_str()});
        program.output.set_import_target(i, stub_for(program.import_targets[i]));
    }
    // One table entry per callee, however many sites call it.
    program.references.clear();
    // Sites with the same key share an entry: keys A, B, A give two references and the site list
    // 0, 1, 0.
    std::map<uint64_t, size_t> reference_of_key;
    std::vector<size_t> reference_of_site;
    for (size_t site = 0; site < program.output.num_reference_symbols(); site++) {
        const uint64_t key = program.output.get_reference_symbol(site);
        auto [place, added] = reference_of_key.emplace(key, program.references.size());
        if (added) {
            // The key packs two values: the low 16 bits go into the first field and the high 32
            // bits into the second.
            program.references.push_back({static_cast<uint16_t>(key), static_cast<uint32_t>(key >> 32)});
        }
        reference_of_site.push_back(place->second);
    }
    // Separate from the loop above because the number of distinct callees must be known first;
    // resizing this table later would invalidate the addresses held by the stubs.
    program.reference_targets.assign(program.references.size(), nullptr);
    std::vector<zorvek_func*> reference_stubs;
    for (zorvek_func*& target : program.reference_targets) {
        reference_stubs.push_back(stub_for(target));
    }
    // Each site gets the stub of its callee, so filling one table entry redirects all sites that
    // share it.
    for (size_t site = 0; site < reference_of_site.size(); site++) {
        program.output.set_reference_symbol_target(site, reference_stubs[reference_of_site[site]]);
    }
    // Filled last, since it points into the finished vectors; changing their size afterwards would
    // leave it stale.
    program.program = {program.image.data(),
                       program.image.size(),
                       image.base,
                       image.bss_size,
                       program.functions.data(),
                       program.functions.size(),
                       program.imports.data(),
                       program.import_targets.data(),
                       num_imports,
                       program.references.data(),
                       program.reference_targets.data(),
                       program.references.size()};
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
