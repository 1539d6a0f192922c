// The library of the replacing work mod translated ahead of time, as "replace_work.offline.so" beside
// its package "replace_work.offline.nzm": the mod's one function under its name, its C
// (cartridge_mods/replace_work.c) built for the host, and the variables the loader fills. The
// package's symbol file carries the replacement record, so the C's own is left out here.
#include "zorvek/context.hpp"

extern "C" {
#define ZORVEK_MOD_H
#define ZORVEK_REPLACE(function, game_function)
#define replaced_work replaced_work_in_c
#include "cartridge_mods/replace_work.c"
#undef replaced_work
}

#define MOD_EXPORT __attribute__((visibility("default")))

extern "C" {

MOD_EXPORT int32_t zorvek_api_version = 1;

MOD_EXPORT zorvek_func* imported_funcs[1] = {};
MOD_EXPORT zorvek_func* reference_symbol_funcs[1] = {};
MOD_EXPORT uint32_t base_event_index = 0;
MOD_EXPORT uint32_t section_addresses[1] = {};

MOD_EXPORT void replaced_work(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = zorvek::sign_extend(replaced_work_in_c(static_cast<uint32_t>(ctx->r4)));
}

} // extern "C"
