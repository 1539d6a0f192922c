// A native mod library: host functions a mod lists in its manifest. One of them comes from a
// library of its own beside it, found through this library's run path ($ORIGIN).
#include "zorvek/context.hpp"

#define MOD_EXPORT __attribute__((visibility("default")))

extern "C" {

int32_t native_helper_value();

MOD_EXPORT int32_t zorvek_api_version = 1;

MOD_EXPORT void native_add(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = zorvek::sign_extend(static_cast<uint32_t>(ctx->r4 + ctx->r5));
}

MOD_EXPORT void native_helped(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = static_cast<uint64_t>(native_helper_value());
}

// Shares its name with the offline library's translated export.
MOD_EXPORT void offline_export(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = 0x222;
}

} // extern "C"
