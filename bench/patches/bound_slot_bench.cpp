// A game routine called 100k times through the slot the translated patch set calls it by, bound as
// a game start binds it, against 100k direct calls of the same host function, in one run: reaching
// the game through a slot is meant to cost at most a fifth more than a direct call.
#include "n64zorvek/translated_program.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/patches/translated_patch_code.hpp"

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace zorvek;

constexpr int calls = 100000;
constexpr uint32_t stack_top_word = 0x8013B3C0, stack_base = 0x8013B3C8;

// The matrix pop's effect, with the translated-code signature.
__attribute__((noinline, noipa)) void pop_matrix(uint8_t* rdram, zorvek_context* ctx) {
    const gpr top = ctx->r4;
    store_u32(rdram, top, load_u32(rdram, top) - 64);
}

// A game whose every routine the patch set calls is pop_matrix; returns the bound slot of the
// first call into the game's main section.
zorvek_func* const* bound_slot() {
    static std::vector<std::vector<FuncEntry>> functions;
    static std::vector<SectionTableEntry> sections;
    static std::vector<ManualPatchSymbol> natives;
    static zorvek_func* const* slot = [] {
        const N64Zorvek::TranslatedProgram& program = *translated_patch_code()->program;
        size_t main_call = program.num_references;
        for (size_t i = 0; i < program.num_references; i++) {
            const N64Zorvek::TranslatedReference& reference = program.references[i];
            if (reference.section == overlays::manual_patch_symbol_section) {
                natives.push_back({reference.offset, pop_matrix});
                continue;
            }
            if (reference.section >= functions.size()) {
                functions.resize(reference.section + 1);
            }
            functions[reference.section].push_back({pop_matrix, reference.offset, 8});
            main_call = reference.section == 1 && main_call == program.num_references ? i : main_call;
        }
        natives.push_back({0, nullptr});
        for (uint32_t number = 0; number < functions.size(); number++) {
            sections.push_back({0x100000 * number, 0x80000450, 0x100000, functions[number].data(),
                                functions[number].size(), nullptr, 0, number});
        }
        overlays::register_overlays({sections.data(), sections.size(), sections.size()}, nullptr, 0);
        overlays::register_manual_patch_symbols(natives.data());
        std::string missing;
        if (!N64Zorvek::bind_translated_reference_symbols(program, missing) ||
            main_call == program.num_references) {
            return static_cast<zorvek_func* const*>(nullptr);
        }
        return static_cast<zorvek_func* const*>(&program.reference_targets[main_call]);
    }();
    return slot;
}

template <typename Call>
void run_calls(benchmark::State& state, Call call) {
    GuestMemory memory;
    zorvek_context ctx;
    init_context(ctx);
    ctx.r4 = sign_extend_address(stack_top_word);
    for (auto _ : state) {
        store_u32(memory.rdram(), ctx.r4, stack_base + 64 * calls);
        for (int i = 0; i < calls; i++) {
            call(memory.rdram(), &ctx);
        }
        benchmark::DoNotOptimize(load_u32(memory.rdram(), ctx.r4));
    }
    state.SetItemsProcessed(state.iterations() * calls);
}

void BM_DirectCalls(benchmark::State& state) {
    run_calls(state, [](uint8_t* rdram, zorvek_context* ctx) { pop_matrix(rdram, ctx); });
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMicrosecond);

void BM_BoundSlotCalls(benchmark::State& state) {
    zorvek_func* const* slot = bound_slot();
    if (slot == nullptr || *slot != pop_matrix) {
        state.SkipWithError("the patch set's calls into the game could not be bound");
        return;
    }
    run_calls(state, [slot](uint8_t* rdram, zorvek_context* ctx) { (*slot)(rdram, ctx); });
}
BENCHMARK(BM_BoundSlotCalls)->Unit(benchmark::kMicrosecond);

} // namespace
