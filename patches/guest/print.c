/* Formatted output for the patch set and for mods, which import zorvek_printf: the game's own
   formatting engine writes each run of characters through a callback to the host's standard
   output. */
#include "patches.h"

#include <stdarg.h>

u32 patch_stdout_callback(u32 state, u32 text, u32 length) {
    (void)state;
    zorvek_puts(text, length);
    return 1; /* go on with the next run */
}

/* va_start stores a1-a3 in the caller's argument save area, so that with the stack arguments
   after it they form the engine's one list of 4-byte arguments. */
PATCH_EXPORT s32 zorvek_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    s32 result = (s32)game_800246D0(GUEST_ADDRESS(patch_stdout_callback), 0, GUEST_ADDRESS(format),
                                    GUEST_ADDRESS(arguments));
    va_end(arguments);
    return result;
}
