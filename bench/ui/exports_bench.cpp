// The mod UI exports' costs beside what they stand in for: zorvekui_set_width called in a loop
// from translated MIPS beside Style::set_width called from C++ on the same element, and reading a
// 4 KiB guest string beside memcpy of the same bytes.
#include "guest_strings.hpp"
#include "n64zorvek/translated_program.hpp"
#include "support/ui_test_support.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/ui_exports.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <string>
#include <vector>

// Defined elsewhere; the benchmark finds the function to run in it by the name "set_width_loop".
extern const N64Zorvek::TranslatedProgram bench_set_width_loop_program;

namespace {

using namespace zorvekui;

constexpr uint32_t calls_per_iteration = 1000;
constexpr size_t string_bytes = 4096;
// A MIPS KSEG0 address, 1 MiB into the console's RDRAM. The string and its terminator take 4,097
// bytes from here.
constexpr uint32_t string_address = 0x80100000u;

// Built on the first call and shared by the benchmarks below, so a string or program stored in it
// stays there from one to the next.
zorvek::GuestMemory& guest_memory() {
    static zorvek::GuestMemory memory;
    return memory;
}

// A context with one element, open on the benchmark's thread while it lives.
struct OpenElement {
    // The main context is set before create_context is called, and the inner scope releases
    // ui_mutex before that call. The context is left open, so that the benchmark can use the
    // element straight away.
    OpenElement() {
        {
            std::lock_guard lock(ui_mutex());
            set_main_context(&engine.context);
        }
        context = create_context();
        context.open();
        element = create_element(context, context.get_root_element());
    }
    // Runs in the reverse order of the constructor: close, destroy the contexts, then clear the
    // main context. The engine is a member, so it is still alive during all of this and goes only
    // after the pointer to it has been cleared.
    ~OpenElement() {
        context.close();
        destroy_all_contexts();
        std::lock_guard lock(ui_mutex());
        set_main_context(nullptr);
    }
    uidoc::testing::TestContext engine;
    ContextId context;
    Element* element;
};

void BM_SetWidthFromTranslatedMips(benchmark::State& state) {
    // The library can call a benchmark function several times while it settles on an iteration
    // count. The static makes the binding and loading happen once per process and keeps the
    // outcome for the later calls.
    static const bool bound = [] {
        register_ui_exports();
        std::string unresolved;
        const bool all = N64Zorvek::bind_translated_imports(
            bench_set_width_loop_program,
            [](std::string_view, std::string_view name) {
                // Imports are resolved by function name alone; the first argument is ignored.
                return zorvek::overlays::get_base_export(std::string(name));
            },
            unresolved);
        N64Zorvek::load_translated_program(guest_memory().rdram(), bench_set_width_loop_program);
        return all;
    }();
    if (!bound) {
        state.SkipWithError("an import of the loop is not bound");
        return;
    }
    OpenElement open;
    zorvek_func* loop = N64Zorvek::find_translated_function(bench_set_width_loop_program, "set_width_loop");
    zorvek_context ctx;
    zorvek::init_context(ctx);
    // r29 is the MIPS stack pointer. The translated loop calls another function and needs a stack
    // for that; this one starts at 7 MiB, well above the string at 1 MiB.
    ctx.r29 = zorvek::sign_extend_address(0x80700000u);
    for (auto _ : state) {
        // r4 and r5 carry the first two arguments in the MIPS calling convention, here the element
        // and the count. They are set in each iteration because the callee is free to overwrite
        // them.
        ctx.r4 = zorvek::sign_extend(open.element->get_resource_id().slot_map_key);
        ctx.r5 = calls_per_iteration;
        loop(guest_memory().rdram(), &ctx);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * calls_per_iteration));
}
BENCHMARK(BM_SetWidthFromTranslatedMips);

void BM_SetWidthFromCpp(benchmark::State& state) {
    OpenElement open;
    Element* element = open.element;
    for (auto _ : state) {
        // The same widths as in the guest loop: i & 255 runs from 0 to 255 and starts over, so
        // call 256 sets 0 again.
        for (uint32_t i = 0; i < calls_per_iteration; i++)
            element->set_width(float(i & 255), Unit::Dp);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * calls_per_iteration));
}
BENCHMARK(BM_SetWidthFromCpp);

void BM_ReadGuestString(benchmark::State& state) {
    uint8_t* rdram = guest_memory().rdram();
    for (size_t i = 0; i < string_bytes; ++i)
        zorvek::store_u8(rdram, zorvek::sign_extend_address(string_address + uint32_t(i)),
                         uint8_t('a' + i % 26));
    // The terminator sits at offset 4096, right after the last letter, so the string read is
    // exactly string_bytes long.
    zorvek::store_u8(rdram, zorvek::sign_extend_address(string_address + string_bytes), 0);
    for (auto _ : state) {
        std::optional<std::string> text =
            read_guest_string(rdram, zorvek::sign_extend_address(string_address));
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * string_bytes));
}
BENCHMARK(BM_ReadGuestString);

void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
    const uint8_t* source =
        zorvek::host_pointer(guest_memory().rdram(), zorvek::sign_extend_address(string_address));
    for (auto _ : state) {
        // The string is made inside the loop so that this side also pays for an allocation per
        // read. The constructor fills it with zeros before the copy, which is part of the time
        // too.
        std::string text(string_bytes, '\0');
        std::memcpy(text.data(), source, string_bytes);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * string_bytes));
}
BENCHMARK(BM_MemcpyOfTheSameBytes);

} // namespace
