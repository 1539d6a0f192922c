// The mod loader's live code handles, each against its reference in one run: a call-heavy kernel
// re-translated as hooked game code (every call through get_function) against the same code from
// the build-time C++ back end; a code handle made for a 2,000-function context against the bare
// live generator translating it; and binding 10,000 calls into game functions against as many
// lookups of the functions alone. Results are compared before anything is timed.
#include "compare_fastest.hpp"
#include "mips_words.hpp"
#include "n64zorvek/translated_program.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/mod_loader/hooked_function_context.hpp"
#include "zorvek/mod_loader/live_code_handle.hpp"
#include "zorvek/overlays.hpp"

#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern const N64Zorvek::TranslatedProgram mod_loader_bench_kernels_program;

namespace {

using namespace zorvek::mods;
using namespace N64Zorvek::testing;
using N64Zorvek::TranslationContext;
using zorvek::bench::compare;

constexpr uint32_t buffer_address = 0x80800000;

// The runtime's routines, under the same names in a code handle's inputs and a generator's.
template <typename Inputs>
Inputs runtime_routines() {
    Inputs inputs;
    inputs.get_function = &get_function;
    inputs.cop0_status_write = &cop0_status_write;
    inputs.cop0_status_read = &cop0_status_read;
    inputs.switch_error = &switch_error;
    inputs.do_break = &do_break;
    return inputs;
}

ModCodeHandleInputs runtime_inputs(std::span<const uint32_t> section_addresses) {
    ModCodeHandleInputs inputs = runtime_routines<ModCodeHandleInputs>();
    inputs.reference_section_addresses = section_addresses;
    return inputs;
}

uint32_t run_kernel(zorvek_func* kernel, uint8_t* rdram) {
    zorvek_context ctx;
    zorvek::init_context(ctx);
    ctx.r29 = zorvek::sign_extend_address(buffer_address - 0x20);
    ctx.r4 = zorvek::sign_extend_address(buffer_address);
    kernel(rdram, &ctx);
    return zorvek::load_u32(rdram, zorvek::sign_extend_address(buffer_address));
}

// The kernels as the game: the C++ back end's translation loaded, and every function of it
// translated again from its MIPS code as hooked game functions are, then made what get_function
// finds at its address (as the loader's jumps from the compiled functions make it).
struct Kernels {
    zorvek::GuestMemory memory;
    const N64Zorvek::TranslatedProgram& program = mod_loader_bench_kernels_program;
    std::vector<uint32_t> section_addresses{program.vram};
    std::unique_ptr<LiveZorvekilerCodeHandle> retranslated;
    zorvek_func* compiled_kernel = nullptr;
    zorvek_func* retranslated_kernel = nullptr;

    Kernels() {
        N64Zorvek::load_translated_program(memory.rdram(), program);
        RegenerationContext hooked;
        hooked.sections = {{0, program.vram, 0, 0, 0, false}};
        size_t kernel_index = 0;
        for (size_t i = 0; i < program.num_functions; i++) {
            const N64Zorvek::TranslatedFunction& func = program.functions[i];
            hooked.functions.push_back({func.vram - program.vram, func.size});
            if (std::string(func.name) == "bench_recursive_calls") {
                kernel_index = i;
                compiled_kernel = func.func;
            }
        }
        TranslationContext context;
        if (compiled_kernel == nullptr ||
            !build_hooked_function_context(context, hooked, {program.image, program.image_size})) {
            return;
        }
        context.relocate_all_references = true;
        context.lookup_all_jals = true;
        retranslated = std::make_unique<LiveZorvekilerCodeHandle>(context, runtime_inputs(section_addresses),
                                                                  hooked.entry_hooks, hooked.return_hooks,
                                                                  std::vector<uint16_t>{0}, true);
        if (!retranslated->good()) {
            return;
        }
        for (size_t i = 0; i < program.num_functions; i++) {
            zorvek::overlays::add_loaded_function(program.functions[i].vram,
                                                  host_function(retranslated->get_function_handle(i)));
        }
        retranslated_kernel = host_function(retranslated->get_function_handle(kernel_index));
    }
};

Kernels& kernels() {
    static Kernels instance;
    return instance;
}

bool kernels_agree(benchmark::State& state) {
    Kernels& k = kernels();
    if (k.retranslated_kernel == nullptr || run_kernel(k.retranslated_kernel, k.memory.rdram()) !=
                                                run_kernel(k.compiled_kernel, k.memory.rdram())) {
        state.SkipWithError("the re-translated kernel is missing or differs from the build-time one");
        return false;
    }
    return true;
}

// The re-translated kernel (measured) against its build-time translation (reference).
void BM_CallHeavyKernelRetranslatedAgainstBuildTime(benchmark::State& state) {
    if (!kernels_agree(state)) {
        return;
    }
    Kernels& k = kernels();
    compare(
        state, [&] { return run_kernel(k.retranslated_kernel, k.memory.rdram()) != 0; },
        [&] { return run_kernel(k.compiled_kernel, k.memory.rdram()) != 0; });
}

// 2,000 small functions of one relocatable section: arithmetic, a load through the section's
// address, and every fourth a call of the one before it.
const TranslationContext& many_functions() {
    static const TranslationContext context = [] {
        constexpr size_t count = 2000;
        constexpr uint32_t base = 0x80100000;
        std::vector<uint32_t> words;
        std::vector<std::pair<size_t, size_t>> functions;
        std::vector<N64Zorvek::Reloc> relocs;
        for (size_t i = 0; i < count; i++) {
            const size_t first = words.size();
            const uint32_t at = base + static_cast<uint32_t>(4 * first);
            if (i % 4 == 3) {
                const uint32_t previous = base + static_cast<uint32_t>(4 * functions.back().first);
                words.insert(words.end(), {addiu(sp, sp, -8), sw(ra, 0, sp), jal(previous), nop,
                                           lw(ra, 0, sp), addiu(sp, sp, 8), jr(ra), nop});
            } else {
                N64Zorvek::Reloc hi, lo;
                hi.address = at;
                hi.type = N64Zorvek::reloc_mips_hi16;
                lo.address = at + 4;
                lo.type = N64Zorvek::reloc_mips_lo16;
                hi.target_section_offset = lo.target_section_offset = static_cast<uint32_t>(4 * i);
                relocs.insert(relocs.end(), {hi, lo});
                words.insert(words.end(), {lui(t0, 0), lw(v0, 0, t0), addiu(v0, v0, static_cast<int32_t>(i)),
                                           addu(v0, v0, a0), xor_(v0, v0, a1), jr(ra), nop});
            }
            functions.emplace_back(first, words.size() - first);
        }
        TranslationContext built = make_context(base, words, functions);
        built.sections[0].relocatable = true;
        built.sections[0].relocs = std::move(relocs);
        built.relocate_all_references = true;
        return built;
    }();
    return context;
}

// A code handle made for the context (measured) against the bare generator translating it
// (reference).
void BM_CodeHandleAgainstBareGenerator(benchmark::State& state) {
    const TranslationContext& context = many_functions();
    const std::vector<uint32_t> section_addresses(context.sections.size(), 0);
    N64Zorvek::LiveGeneratorInputs inputs = runtime_routines<N64Zorvek::LiveGeneratorInputs>();
    inputs.local_section_addresses = section_addresses;
    compare(
        state,
        [&] { return LiveZorvekilerCodeHandle(context, runtime_inputs({}), {}, {}, {}, false).good(); },
        [&] {
            N64Zorvek::LiveGenerator generator(context.functions.size(), inputs);
            for (size_t i = 0; i < context.functions.size(); i++) {
                if (!N64Zorvek::translate_function_live(generator, context, i)) {
                    return false;
                }
            }
            return generator.finish().good;
        });
}

// A game table of 20 sections of 100 functions each, and 10,000 calls into them in a random order
// (one function of 10 calls per 1,000 bytes of code), made once.
struct GameCalls {
    static constexpr size_t sections = 20, functions_per_section = 100, calls = 10000;
    std::vector<std::vector<FuncEntry>> functions;
    std::vector<SectionTableEntry> table;
    std::vector<std::pair<uint16_t, uint32_t>> keys;
    std::unique_ptr<LiveZorvekilerCodeHandle> handle;
    TranslationContext context;

    static void game_function(uint8_t*, zorvek_context*) {}

    GameCalls() {
        for (size_t s = 0; s < sections; s++) {
            std::vector<FuncEntry>& entries = functions.emplace_back();
            for (size_t f = 0; f < functions_per_section; f++) {
                entries.push_back({&game_function, static_cast<uint32_t>(0x40 * f), 0x40});
            }
            table.push_back({static_cast<uint32_t>(0x100000 * s),
                             static_cast<uint32_t>(0x80200000 + 0x10000 * s), 0x40 * functions_per_section,
                             entries.data(), entries.size(), nullptr, 0, s});
        }
        zorvek::overlays::register_overlays({table.data(), table.size(), table.size()}, nullptr, 0);
        std::mt19937 random(47);
        constexpr size_t calls_per_function = 10;
        std::vector<uint32_t> words;
        std::vector<std::pair<size_t, size_t>> bodies;
        std::vector<N64Zorvek::Reloc> relocs;
        constexpr uint32_t base = 0x80100000;
        for (size_t i = 0; i < calls; i++) {
            if (i % calls_per_function == 0) {
                bodies.emplace_back(words.size(), 0);
            }
            const auto section = static_cast<uint16_t>(random() % sections);
            const auto offset = static_cast<uint32_t>(0x40 * (random() % functions_per_section));
            keys.emplace_back(section, offset);
            N64Zorvek::Reloc reloc;
            reloc.address = base + static_cast<uint32_t>(4 * words.size());
            reloc.type = N64Zorvek::reloc_mips_26;
            reloc.target_section = section;
            reloc.target_section_offset = offset;
            reloc.reference = true;
            relocs.push_back(reloc);
            words.insert(words.end(), {jal(0), nop});
            if (i % calls_per_function == calls_per_function - 1) {
                words.insert(words.end(), {jr(ra), nop});
            }
            bodies.back().second = words.size() - bodies.back().first;
        }
        context = make_context(base, words, bodies);
        context.sections[0].relocatable = true;
        context.sections[0].relocs = std::move(relocs);
        handle = std::make_unique<LiveZorvekilerCodeHandle>(
            context, runtime_inputs({}), std::unordered_map<size_t, size_t>{},
            std::unordered_map<size_t, size_t>{}, std::vector<uint16_t>{}, false);
    }
};

GameCalls& game_calls() {
    static GameCalls instance;
    return instance;
}

// Binding the handle's 10,000 calls (measured) against looking up their functions (reference).
void BM_BindGameCallsAgainstLookUps(benchmark::State& state) {
    GameCalls& calls = game_calls();
    std::string param;
    compare(
        state,
        [&] {
            return calls.handle->good() &&
                   calls.handle->populate_reference_symbols(calls.context, param) == CodeModLoadError::Good;
        },
        [&] {
            for (const auto& [section, offset] : calls.keys) {
                benchmark::DoNotOptimize(zorvek::overlays::get_func_by_section_offset(section, offset));
            }
            return true;
        });
}

BENCHMARK(BM_CallHeavyKernelRetranslatedAgainstBuildTime)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CodeHandleAgainstBareGenerator)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_BindGameCallsAgainstLookUps)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
