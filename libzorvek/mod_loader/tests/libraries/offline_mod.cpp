// A mod code library as an ahead-of-time translated mod's would be, written by hand for a small
// context: five functions in two sections, two imports, three calls into game functions. Function
// 1 carries the export name "offline_export"; its "mod_func_1" is a decoy that must never be
// looked up. Compile-time switches make the faulty variants: OFFLINE_API_VERSION (absent: no
// "zorvek_api_version"), OFFLINE_WITHOUT_MOD_FUNC_3, OFFLINE_WITHOUT_SECTION_ADDRESSES.
//
// The host routines' variables are in offline_host_routines.cpp: the runtime's headers declare the
// routines themselves under those names.
#include "zorvek/context.hpp"

#define MOD_EXPORT __attribute__((visibility("default")))

extern "C" {

#ifdef OFFLINE_API_VERSION
MOD_EXPORT int32_t zorvek_api_version = OFFLINE_API_VERSION;
#endif

// The host fills these; their first values tell whether it did.
MOD_EXPORT zorvek_func* imported_funcs[2] = {};
MOD_EXPORT zorvek_func* reference_symbol_funcs[3] = {};
MOD_EXPORT uint32_t base_event_index = 0xDEADBEEF;
#ifndef OFFLINE_WITHOUT_SECTION_ADDRESSES
MOD_EXPORT uint32_t section_addresses[2] = {};
#endif

// The host's routines and tables its code uses, from offline_host_routines.cpp.
extern void (*zorvek_trigger_event)(uint8_t* rdram, zorvek_context* ctx, uint32_t event_index);
extern const uint32_t* reference_section_addresses;

MOD_EXPORT void mod_func_0(uint8_t* rdram, zorvek_context* ctx) {
    imported_funcs[1](rdram, ctx);
}

MOD_EXPORT void offline_export(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = 101;
}

MOD_EXPORT void mod_func_1(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = 0xBAD;
}

MOD_EXPORT void mod_func_2(uint8_t* rdram, zorvek_context* ctx) {
    reference_symbol_funcs[2](rdram, ctx);
}

#ifndef OFFLINE_WITHOUT_MOD_FUNC_3
// Fires the mod's own event 1.
MOD_EXPORT void mod_func_3(uint8_t* rdram, zorvek_context* ctx) {
    zorvek_trigger_event(rdram, ctx, base_event_index + 1);
}
#endif

MOD_EXPORT void mod_func_4(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = reference_section_addresses[1];
}

} // extern "C"
