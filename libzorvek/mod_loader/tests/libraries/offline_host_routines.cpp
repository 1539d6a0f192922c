// An offline library's variables for the runtime routines its code calls and the game sections'
// addresses, filled by the host.
#include <cstdint>

struct zorvek_context;
typedef void(zorvek_func)(uint8_t* rdram, zorvek_context* ctx);

#define MOD_EXPORT __attribute__((visibility("default")))

extern "C" {

MOD_EXPORT void (*cop0_status_write)(zorvek_context* ctx, uint32_t value) = nullptr;
MOD_EXPORT int64_t (*cop0_status_read)(zorvek_context* ctx) = nullptr;
MOD_EXPORT void (*switch_error)(const char* function, uint32_t jump_address,
                                uint32_t table_address) = nullptr;
MOD_EXPORT void (*do_break)(uint32_t address) = nullptr;
MOD_EXPORT void (*zorvek_trigger_event)(uint8_t* rdram, zorvek_context* ctx, uint32_t event_index) = nullptr;
MOD_EXPORT zorvek_func* (*get_function)(uint32_t address) = nullptr;
MOD_EXPORT const uint32_t* reference_section_addresses = nullptr;

} // extern "C"
