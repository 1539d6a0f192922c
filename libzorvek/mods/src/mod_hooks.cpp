/*
 * Runs mod callbacks attached to hooked functions and lets them read the function's return values.
 * Slots are reserved first, then given callbacks and their at_return flag, then sorted. run_hook
 * pushes a copy of the current registers on a per-thread stack for as long as the slot's callbacks
 * run, and the exported getters read from the top of that stack. Nested hooks thus each see their
 * own function's values.
 */
#include "zorvek/mods/mod_hooks.hpp"

#include "kavrin/error_handling.hpp"
#include "mod_callbacks.hpp"
#include "zorvek/exports.hpp"

#include <cinttypes>
#include <cstdio>

namespace zorvek {

namespace {

std::vector<HookSlot> hook_slots;

// The contexts of the hooked functions whose hooks run on this thread, innermost on top, above an
// all-zero context that getters read where no hook runs. A copy keeps the live context's
// f_odd_base: restoring puts it back unchanged, and no getter follows it.
std::vector<zorvek_context>& hook_context_stack() {
    // The initial entry is never popped, since each PushedContext removes just the one it added;
    // back() is therefore valid outside hooks too.
    thread_local std::vector<zorvek_context> stack(1, zorvek_context{});
    return stack;
}

// Pops the copy however the callbacks end, guest threads that are torn down unwind through them.
class PushedContext {
public:
    explicit PushedContext(const zorvek_context& ctx) : stack_(hook_context_stack()) {
        stack_.push_back(ctx);
    }
    ~PushedContext() { stack_.pop_back(); }
    // A copied object would pop a second time and take away an entry that belongs to an outer
    // hook.
    PushedContext(const PushedContext&) = delete;
    PushedContext& operator=(const PushedContext&) = delete;
    const zorvek_context& top() const { return stack_.back(); }

private:
    std::vector<zorvek_context>& stack_;
};

const zorvek_context& hooked() {
    return hook_context_stack().back();
}

// Takes the low 32 bits of r2; the integer getters below narrow or widen from these.
uint32_t hooked_v0() {
    return static_cast<uint32_t>(hooked().r2);
}

void get_return_32(uint8_t*, zorvek_context* ctx) {
    return_u32(*ctx, hooked_v0());
}
// Narrowing to int16_t picks the low half and its sign: 0xFFFE becomes -2, then 0xFFFFFFFE as 32
// bits, which sign_extend widens for the register.
void get_return_s16(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = sign_extend(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(hooked_v0()))));
}
// The mask leaves the upper bits zero, so 0xFFFE reads as 65534 here, not -2.
void get_return_u16(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = hooked_v0() & 0xFFFF;
}
// As for 16 bits, but from the low byte: 0x80 becomes -128, or 0xFFFFFF80 as 32 bits.
void get_return_s8(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = sign_extend(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(hooked_v0()))));
}
void get_return_u8(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = hooked_v0() & 0xFF;
}
// A 64-bit result is the register pair, one 32-bit half in each.
void get_return_64(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = sign_extend(hooked_v0());
    ctx->r3 = sign_extend(static_cast<uint32_t>(hooked().r3));
}
// Writes just the low word of f0, whereas the double getter below replaces all 64 bits.
void get_return_float(uint8_t*, zorvek_context* ctx) {
    ctx->f0.u32l = hooked().f0.u32l;
}
void get_return_double(uint8_t*, zorvek_context* ctx) {
    ctx->f0.u64 = hooked().f0.u64;
}

} // namespace

void reserve_hook_slots(uint64_t count) {
    hook_slots.resize(count);
}

void add_hook(uint64_t slot, uint64_t mod_index, const mods::FunctionHandle& callback) {
    hook_slots[slot].callbacks.push_back({mod_index, callback});
}

// Must be set before sort_hooks, which passes the flag on when it orders the slot's callbacks.
void set_hook_at_return(uint64_t slot, bool at_return) {
    hook_slots[slot].at_return = at_return;
}

void sort_hooks(const mods::ModContext& context) {
    for (HookSlot& slot : hook_slots) {
        detail::sort_by_mod_order(slot.callbacks, context, slot.at_return);
    }
}

void reset_hooks() {
    hook_slots.clear();
    hook_slots.shrink_to_fit();
}

uint64_t num_hook_slots() {
    return hook_slots.size();
}

void run_hook(uint8_t* rdram, zorvek_context* ctx, uint64_t slot) {
    // This check comes before the push and the lookup, since neither reserve_hook_slots nor
    // add_hook ties the caller's slot number to the table.
    if (slot >= hook_slots.size()) {
        std::printf("Hook slot %" PRIu64 " triggered, but only %zu hook slots have been registered!\n", slot,
                    hook_slots.size());
        std::fflush(stdout);
        kavrin::error_handling::message_box("Encountered an error with loaded mods: hook slot out of bounds");
        kavrin::error_handling::quick_exit(__FILE__, __LINE__, "run_hook", 1);
    }
    const PushedContext pushed(*ctx);
    // The saved registers are fetched through top() at each call instead of being held by
    // reference: a nested hook pushes onto the same vector, which may move its elements.
    detail::run_each_from(hook_slots[slot].callbacks, rdram, ctx,
                          [&]() -> const zorvek_context& { return pushed.top(); });
}

// The s32, u32 and ptr names share one getter, as do s64 and u64, because the register contents
// are the same for them and only the caller's type differs.
void register_hook_exports() {
    const struct {
        const char* name;
        zorvek_func* func;
    } getters[] = {
        {"zorvekhook_get_return_s32", get_return_32},
        {"zorvekhook_get_return_u32", get_return_32},
        {"zorvekhook_get_return_ptr", get_return_32},
        {"zorvekhook_get_return_s16", get_return_s16},
        {"zorvekhook_get_return_u16", get_return_u16},
        {"zorvekhook_get_return_s8", get_return_s8},
        {"zorvekhook_get_return_u8", get_return_u8},
        {"zorvekhook_get_return_s64", get_return_64},
        {"zorvekhook_get_return_u64", get_return_64},
        {"zorvekhook_get_return_float", get_return_float},
        {"zorvekhook_get_return_double", get_return_double},
    };
    for (const auto& getter : getters) {
        overlays::register_base_export(getter.name, getter.func);
    }
}

} // namespace zorvek
