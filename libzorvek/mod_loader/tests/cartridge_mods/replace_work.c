/* A mod that replaces the cartridge's work with its own. */
#include "results.h"
#include "zorvek_mod.h"

u32 replaced_work(u32 job) {
    u32 x = job * 0x01000193u + 0x811C9DC5u;
    return x ^ (x >> 15) ^ (job << 3);
}

ZORVEK_REPLACE(replaced_work, cart_work);
