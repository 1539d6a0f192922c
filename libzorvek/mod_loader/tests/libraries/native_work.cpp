// The native library of the native work mod: the cartridge's work, its C built for the host, as an
// export with the translated-code signature.
#include "zorvek/context.hpp"

extern "C" {
#include "work.h"
}

#define MOD_EXPORT __attribute__((visibility("default")))

extern "C" {

MOD_EXPORT int32_t zorvek_api_version = 1;

MOD_EXPORT void native_work(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = zorvek::sign_extend(cart_work(static_cast<uint32_t>(ctx->r4)));
}

} // extern "C"
