#include "kavrin/testing/process_end.hpp"
#include "registry_fixture.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/mods/mod_events.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <array>
#include <cstring>
#include <gmock/gmock.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace zorvek;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What each callback saw: its name, a0 and v0. Every callback then scribbles over the registers.
std::vector<std::string> seen;

// The names of the callbacks that ran since the last look, one letter each, in the order they ran.
std::string take_callers() {
    std::string order;
    for (const std::string& line : seen) {
        order += line[0];
    }
    seen.clear();
    return order;
}

template <char Name>
void recorder(uint8_t*, zorvek_context* ctx) {
    seen.push_back(std::string(1, Name) + " a0=" + std::to_string(ctx->r4) +
                   " v0=" + std::to_string(ctx->r2));
    ctx->r4 = 1000;
    ctx->r2 = 2000;
    ctx->f0.u64 = ~uint64_t{0};
    ctx->f_odd_base = nullptr;
}

void clear_tables() {
    reset_hooks();
    reset_events();
    seen.clear();
}

class HookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        overlays::reset_exports_for_tests();
        register_hook_exports();
    }
    void SetUp() override {
        clear_tables();
        init_context(ctx);
        ctx.r4 = 4;
        ctx.r2 = 2;
        ctx.f0.d = 1.5;
    }
    void TearDown() override { clear_tables(); }

    // The whole record, f_odd_base included, as it was before.
    void expect_unchanged(const zorvek_context& before) {
        EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(ctx)), 0);
        EXPECT_EQ(ctx.f_odd_base, reinterpret_cast<uint8_t*>(&ctx) + f_odd_base_offset_fr0);
    }

    uint8_t* rdram = nullptr; // the callbacks here touch no guest memory
    zorvek_context ctx;
};

TEST_F(HookTest, EveryCallbackStartsFromTheHookedRegistersWhichAreRestored) {
    reserve_hook_slots(2);
    add_hook(1, 0, recorder<'A'>);
    add_hook(1, 1, recorder<'B'>);
    zorvek_context before;
    std::memcpy(&before, &ctx, sizeof(ctx));

    run_hook(rdram, &ctx, 0); // no callbacks
    expect_unchanged(before);
    EXPECT_TRUE(seen.empty());

    run_hook(rdram, &ctx, 1);
    EXPECT_THAT(seen, ElementsAre("A a0=4 v0=2", "B a0=4 v0=2"));
    expect_unchanged(before);
}

TEST_F(HookTest, EventCallbacksStartFromTheFiringRegistersWhichAreRestored) {
    reserve_events(3);
    add_event_callback(2, 0, recorder<'A'>);
    add_event_callback(2, 0, recorder<'B'>);
    zorvek_context before;
    std::memcpy(&before, &ctx, sizeof(ctx));

    zorvek_trigger_event(rdram, &ctx, 1);
    EXPECT_TRUE(seen.empty());
    zorvek_trigger_event(rdram, &ctx, 2); // the last event
    EXPECT_THAT(seen, ElementsAre("A a0=4 v0=2", "B a0=4 v0=2"));
    expect_unchanged(before);
}

// A callback that fires another event and runs another hook before returning: the inner firings
// restore their own copies, the outer ones still restore theirs.
void nesting(uint8_t* rdram, zorvek_context* ctx) {
    ctx->r4 = 77;
    zorvek_trigger_event(rdram, ctx, 0);
    run_hook(rdram, ctx, 0);
    seen.push_back("after inner a0=" + std::to_string(ctx->r4));
    ctx->r4 = 5000;
}

TEST_F(HookTest, NestedFiringsRestoreTheirOwnCopies) {
    reserve_events(2);
    reserve_hook_slots(2);
    add_event_callback(0, 0, recorder<'E'>);
    add_hook(0, 0, recorder<'H'>);
    add_event_callback(1, 0, nesting);
    add_event_callback(1, 0, recorder<'N'>);
    add_hook(1, 0, nesting);
    add_hook(1, 0, recorder<'M'>);
    zorvek_context before;
    std::memcpy(&before, &ctx, sizeof(ctx));
    zorvek_trigger_event(rdram, &ctx, 1);
    run_hook(rdram, &ctx, 1);
    EXPECT_THAT(seen, ElementsAre("E a0=77 v0=2", "H a0=77 v0=2", "after inner a0=77", "N a0=4 v0=2",
                                  "E a0=77 v0=2", "H a0=77 v0=2", "after inner a0=77", "M a0=4 v0=2"));
    expect_unchanged(before);
}

// The result registers of a hooked function as its return hook sees them.
struct Result {
    uint64_t v0;
    uint64_t v1;
    uint64_t f0;
};
Result hooked_result;
void set_result(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = hooked_result.v0;
    ctx->r3 = hooked_result.v1;
    ctx->f0.u64 = hooked_result.f0;
}

// Calls one getter from inside a return hook, with the caller's own registers set apart.
const char* getter_name;
zorvek_context getter_caller;
void call_getter(uint8_t* rdram, zorvek_context*) {
    init_context(getter_caller);
    getter_caller.r2 = 0x1111;
    getter_caller.r3 = 0x2222;
    getter_caller.f0.u64 = 0x3333333344444444;
    overlays::get_base_export(getter_name)(rdram, &getter_caller);
}

TEST_F(HookTest, ReturnGettersReadTheHookedResult) {
    struct Case {
        const char* getter;
        uint64_t v0, v1, f0; // the caller's registers afterwards
    };
    // v0's low word has its top bit set and an all-ones low byte; f0 holds pi as a double, whose low
    // word differs from the caller's.
    const uint64_t v0 = 0xFFFFFFFF800000FFull;
    hooked_result = {v0, 0x12345678ABCDEF90ull, 0x400921FB54442D18ull};
    const Case cases[] = {
        {"zorvekhook_get_return_s32", v0, 0x2222, 0x3333333344444444},
        {"zorvekhook_get_return_u32", v0, 0x2222, 0x3333333344444444},
        {"zorvekhook_get_return_ptr", v0, 0x2222, 0x3333333344444444},
        {"zorvekhook_get_return_s16", 0xFF, 0x2222, 0x3333333344444444},
        {"zorvekhook_get_return_u16", 0xFF, 0x2222, 0x3333333344444444},
        {"zorvekhook_get_return_s8", ~uint64_t{0}, 0x2222, 0x3333333344444444},
        {"zorvekhook_get_return_u8", 0xFF, 0x2222, 0x3333333344444444},
        {"zorvekhook_get_return_s64", v0, 0xFFFFFFFFABCDEF90ull, 0x3333333344444444},
        {"zorvekhook_get_return_u64", v0, 0xFFFFFFFFABCDEF90ull, 0x3333333344444444},
        {"zorvekhook_get_return_float", 0x1111, 0x2222, 0x3333333354442D18ull},
        {"zorvekhook_get_return_double", 0x1111, 0x2222, 0x400921FB54442D18ull},
    };
    reserve_hook_slots(1);
    set_hook_at_return(0, true);
    add_hook(0, 0, call_getter);
    for (const Case& c : cases) {
        getter_name = c.getter;
        set_result(rdram, &ctx);
        run_hook(rdram, &ctx, 0);
        EXPECT_EQ(getter_caller.r2, c.v0) << c.getter;
        EXPECT_EQ(getter_caller.r3, c.v1) << c.getter;
        EXPECT_EQ(getter_caller.f0.u64, c.f0) << c.getter;
    }
    // A halfword with its top bit set.
    hooked_result.v0 = 0x00018765;
    set_result(rdram, &ctx);
    for (const auto& [getter, expected] : {std::pair("zorvekhook_get_return_s16", 0xFFFFFFFFFFFF8765ull),
                                           std::pair("zorvekhook_get_return_u16", 0x8765ull),
                                           std::pair("zorvekhook_get_return_s8", 0x65ull)}) {
        getter_name = getter;
        run_hook(rdram, &ctx, 0);
        EXPECT_EQ(getter_caller.r2, expected) << getter;
    }
}

// A return hook that runs another hooked function (whose own return hook sets other results)
// before it reads the result.
void hook_calling_a_hooked_function(uint8_t* rdram, zorvek_context*) {
    zorvek_context inner;
    init_context(inner);
    inner.r2 = 99;
    run_hook(rdram, &inner, 1);
    call_getter(rdram, nullptr);
}

TEST_F(HookTest, GettersReadTheInnermostRunningHookOfTheirOwnThread) {
    getter_name = "zorvekhook_get_return_s32";
    call_getter(rdram, nullptr);
    EXPECT_EQ(getter_caller.r2, 0u); // no hook runs: the all-zero bottom
    getter_name = "zorvekhook_get_return_double";
    call_getter(rdram, nullptr);
    EXPECT_EQ(getter_caller.f0.u64, 0u);

    reserve_hook_slots(2);
    add_hook(0, 0, hook_calling_a_hooked_function);
    add_hook(1, 0, recorder<'I'>);
    getter_name = "zorvekhook_get_return_s32";
    ctx.r2 = 7;
    run_hook(rdram, &ctx, 0);
    EXPECT_EQ(getter_caller.r2, 7u);
    EXPECT_THAT(seen, ElementsAre("I a0=0 v0=99"));
}

uint64_t read_on_other_thread = 1;

TEST_F(HookTest, AnotherThreadsGettersReadTheirOwnBottom) {
    reserve_hook_slots(1);
    add_hook(
        0, 0, +[](uint8_t* rdram, zorvek_context*) {
            std::thread([rdram] {
                getter_name = "zorvekhook_get_return_s32";
                call_getter(rdram, nullptr);
                read_on_other_thread = getter_caller.r2;
            }).join();
        });
    ctx.r2 = 7;
    run_hook(rdram, &ctx, 0);
    EXPECT_EQ(read_on_other_thread, 0u);
}

struct Unwound {};

TEST_F(HookTest, ACallbackThatUnwindsStillPopsItsCopy) {
    reserve_hook_slots(1);
    add_hook(
        0, 0, +[](uint8_t*, zorvek_context*) { throw Unwound{}; });
    ctx.r2 = 7;
    EXPECT_THROW(run_hook(rdram, &ctx, 0), Unwound);
    getter_name = "zorvekhook_get_return_s32";
    call_getter(rdram, nullptr);
    EXPECT_EQ(getter_caller.r2, 0u);
}

// The fatal end with what it printed on both streams.
template <typename Call>
std::string fatal(Call call) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const std::optional<int> status = kavrin::testing::process_end_status(call);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    return printed + shown;
}

TEST_F(HookTest, ASlotOrEventPastTheTableEndsTheProcess) {
    reserve_hook_slots(3);
    reserve_events(2);
    add_hook(2, 0, recorder<'A'>);
    add_event_callback(1, 0, recorder<'E'>);
    EXPECT_THAT(fatal([&] { run_hook(rdram, &ctx, 3); }),
                AllOf(HasSubstr("Hook slot 3 triggered, but only 3 hook slots have been registered!\n"),
                      HasSubstr("Encountered an error with loaded mods: hook slot out of bounds\n"),
                      HasSubstr("Function run_hook")));
    EXPECT_THAT(fatal([&] { zorvek_trigger_event(rdram, &ctx, 2); }),
                AllOf(HasSubstr("Event 2 triggered, but only 2 events have been registered!\n"),
                      HasSubstr("Encountered an error with loaded mods: event index out of bounds\n"),
                      HasSubstr("Function zorvek_trigger_event")));
    EXPECT_TRUE(seen.empty());
    getter_name = "zorvekhook_get_return_s32";
    ctx.r2 = 7;
    call_getter(rdram, nullptr);
    EXPECT_EQ(getter_caller.r2, 0u); // nothing was pushed

    // Shrinking drops the slots beyond; a reset empties everything, as before any mods loaded.
    reserve_hook_slots(2);
    EXPECT_THAT(fatal([&] { run_hook(rdram, &ctx, 2); }), HasSubstr("only 2 hook slots"));
    reserve_hook_slots(3);
    run_hook(rdram, &ctx, 2);
    EXPECT_TRUE(seen.empty()); // a regrown slot starts empty
    reset_hooks();
    reset_events();
    EXPECT_EQ(num_hook_slots(), 0u);
    EXPECT_THAT(fatal([&] { zorvek_trigger_event(rdram, &ctx, 0); }), HasSubstr("only 0 events"));
}

class CallbackOrderTest : public mods::testing::RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        clear_tables();
        for (const char* id : {"A", "B", "C"}) {
            add_folder_mod(id, mods::testing::manifest_json(id));
        }
        scan();
        // Mod order C, A, B; opened indices 0, 1, 2 in some order of their own.
        context->set_mod_index("testgame", "C", 0);
        context->set_mod_index("testgame", "B", 2);
        ASSERT_EQ(context->get_mod_order(), (std::vector<std::string>{"C", "A", "B"}));
    }
    void TearDown() override { clear_tables(); }
    uint64_t index_of(const std::string& id) { return mods::ModContextTestAccess::index_of(*context, id); }
};

TEST_F(CallbackOrderTest, StartHooksAndEventsRunEarliestModFirstReturnHooksLatestFirst) {
    reserve_hook_slots(2);
    reserve_events(1);
    set_hook_at_return(1, true);
    const uint64_t unplaced = 17; // no opened mod: no place in the order
    const std::pair<uint64_t, zorvek_func*> linked[] = {{index_of("B"), recorder<'B'>},
                                                        {unplaced, recorder<'X'>},
                                                        {index_of("A"), recorder<'A'>},
                                                        {index_of("C"), recorder<'C'>}};
    for (const auto& [mod_index, callback] : linked) {
        add_hook(0, mod_index, callback);
        add_hook(1, mod_index, callback);
        add_event_callback(0, mod_index, callback);
    }
    sort_event_callbacks(*context);
    sort_hooks(*context);
    zorvek_context ctx;
    init_context(ctx);
    run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(take_callers(), "CABX");
    run_hook(nullptr, &ctx, 1);
    EXPECT_EQ(take_callers(), "XBAC");
    zorvek_trigger_event(nullptr, &ctx, 0);
    EXPECT_EQ(take_callers(), "CABX");
}

// One mod's callbacks on one slot or event keep the order the mod registered them in, however many
// there are: sorting by mod order alone leaves equal places in any order.
template <size_t... I>
constexpr std::array<zorvek_func*, sizeof...(I)> lettered_recorders(std::index_sequence<I...>) {
    return {recorder<static_cast<char>('a' + I)>...};
}

TEST_F(CallbackOrderTest, OneModsCallbacksKeepTheOrderTheyWereRegisteredIn) {
    reserve_hook_slots(2);
    reserve_events(1);
    set_hook_at_return(1, true);
    constexpr auto letters = lettered_recorders(std::make_index_sequence<26>{});
    for (zorvek_func* callback : letters) {
        // Each of A's callbacks beside one of B's, so the sort has many equal places to order.
        add_hook(0, index_of("A"), callback);
        add_hook(0, index_of("B"), recorder<'B'>);
        add_hook(1, index_of("A"), callback);
        add_hook(1, index_of("B"), recorder<'B'>);
        add_event_callback(0, index_of("A"), callback);
        add_event_callback(0, index_of("B"), recorder<'B'>);
    }
    sort_event_callbacks(*context);
    sort_hooks(*context);
    zorvek_context ctx;
    init_context(ctx);
    const std::string a_in_order = "abcdefghijklmnopqrstuvwxyz";
    const std::string b_all(26, 'B');
    run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(take_callers(), a_in_order + b_all);
    run_hook(nullptr, &ctx, 1);
    EXPECT_EQ(take_callers(), b_all + a_in_order);
    zorvek_trigger_event(nullptr, &ctx, 0);
    EXPECT_EQ(take_callers(), a_in_order + b_all);
}

} // namespace
