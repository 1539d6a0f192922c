/* The work mod's functions reached through a table of their addresses: words the loader moves with
   the mod, called through the runtime's function lookup. */
#include "work.h"

u32 mod_salted_work(u32 job);
u32 mod_work_pair(u32 job);

static u32 (*const workers[2])(u32) = {mod_salted_work, mod_work_pair};

u32 mod_table_work(u32 job, u32 which) {
    return workers[which & 1](job);
}
