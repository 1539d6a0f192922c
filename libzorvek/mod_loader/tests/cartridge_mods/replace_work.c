/* A mod that replaces the cartridge's work with its own; built with REPLACE_FORCED, also where a patch
   replaces the work already. */
#include "results.h"
#include "zorvek_mod.h"

u32 replaced_work(u32 job) {
    u32 x = job * 0x01000193u + 0x811C9DC5u;
    return x ^ (x >> 15) ^ (job << 3);
}

#ifdef REPLACE_FORCED
ZORVEK_REPLACE_FORCED(replaced_work, cart_work);
#else
ZORVEK_REPLACE(replaced_work, cart_work);
#endif
