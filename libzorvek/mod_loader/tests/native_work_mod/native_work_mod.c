/* A mod whose work is done by its native library: the mod's code calls the library's export. */
#include "results.h"

u32 native_work(u32 job) __attribute__((weak)); /* the native library's: an import of the mod itself */

u32 mod_native_work(u32 job) {
    return native_work(job) ^ 0x5A5A5A5Au;
}
