// Hooks and events against the copies they cannot do without, in one run: the test cartridge's
// cart_work called as the code translated for a hooked function calls it (its hook slot run at its
// start, with 0, 1 and 4 mod callbacks), and cart_work after firing an event with as many
// callbacks, each against cart_work called directly after (n + 1) copies of the 544-byte context,
// which is what saving the registers once and restoring them after each callback costs. The
// callbacks do nothing, so what is measured beyond the copies is the slot's own work.
#include "compare_fastest.hpp"
#include "n64zorvek/translated_program.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/mods/mod_events.hpp"
#include "zorvek/mods/mod_hooks.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace {

using zorvek::bench::compare;

constexpr int calls_per_run = 10000;

struct Cartridge {
    zorvek::GuestMemory memory;
    zorvek_func* cart_work = nullptr;
    zorvek_context ctx;

    Cartridge() {
        // cart_work calls none of the OS layer's natives that the cartridge imports.
        std::string unresolved;
        N64Zorvek::bind_translated_imports(
            guest_cartridge_program,
            [](std::string_view, std::string_view) -> zorvek_func* {
                return [](uint8_t*, zorvek_context*) { std::abort(); };
            },
            unresolved);
        N64Zorvek::load_translated_program(memory.rdram(), guest_cartridge_program);
        cart_work = N64Zorvek::find_translated_function(guest_cartridge_program, "cart_work");
        zorvek::init_context(ctx);
        ctx.r29 = zorvek::sign_extend_address(0x80700000);
    }
    // The sum of the jobs' answers, so no call can be left out.
    uint32_t work(uint32_t job) {
        ctx.r4 = job;
        cart_work(memory.rdram(), &ctx);
        return static_cast<uint32_t>(ctx.r2);
    }
};

Cartridge& cartridge() {
    static Cartridge instance;
    return instance;
}

void mod_callback(uint8_t*, zorvek_context* ctx) {
    benchmark::DoNotOptimize(ctx);
}

// Slot 0 and event 0 with `callbacks` mod callbacks each.
bool prepare(benchmark::State& state, int64_t callbacks) {
    if (cartridge().cart_work == nullptr) {
        state.SkipWithError("the test cartridge has no cart_work");
        return false;
    }
    zorvek::reset_hooks();
    zorvek::reset_events();
    zorvek::reserve_hook_slots(1);
    zorvek::reserve_events(1);
    for (int64_t i = 0; i < callbacks; i++) {
        zorvek::add_hook(0, static_cast<uint64_t>(i), mod_callback);
        zorvek::add_event_callback(0, static_cast<uint64_t>(i), mod_callback);
    }
    return true;
}

// cart_work after (n + 1) copies of the context.
bool copies_then_work(int64_t callbacks) {
    Cartridge& c = cartridge();
    zorvek_context saved;
    uint32_t sum = 0;
    for (int call = 0; call < calls_per_run; call++) {
        for (int64_t copy = 0; copy <= callbacks; copy++) {
            std::memcpy(static_cast<void*>(&saved), &c.ctx, sizeof(saved));
            benchmark::ClobberMemory();
        }
        sum += c.work(static_cast<uint32_t>(call));
    }
    benchmark::DoNotOptimize(sum);
    return true;
}

// What generated code does at the start of a hooked function, and what patch code does to fire
// an event.
void run_slot(uint8_t* rdram, zorvek_context* ctx) {
    zorvek::run_hook(rdram, ctx, 0);
}
void fire_event(uint8_t* rdram, zorvek_context* ctx) {
    zorvek_trigger_event(rdram, ctx, 0);
}

// cart_work after `Fire` (measured) against cart_work after the copies (reference).
template <zorvek_func* Fire>
void against_copies(benchmark::State& state) {
    const int64_t callbacks = state.range(0);
    if (!prepare(state, callbacks)) {
        return;
    }
    compare(
        state,
        [] {
            Cartridge& c = cartridge();
            uint32_t sum = 0;
            for (int call = 0; call < calls_per_run; call++) {
                Fire(c.memory.rdram(), &c.ctx);
                sum += c.work(static_cast<uint32_t>(call));
            }
            benchmark::DoNotOptimize(sum);
            return true;
        },
        [&] { return copies_then_work(callbacks); });
}
BENCHMARK(against_copies<run_slot>)
    ->Name("BM_HookedCartWorkAgainstCopies")
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(200);
BENCHMARK(against_copies<fire_event>)
    ->Name("BM_EventThenCartWorkAgainstCopies")
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(200);

} // namespace
