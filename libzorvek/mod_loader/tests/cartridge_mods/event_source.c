/* A mod that fires an event of its own, with the job, whenever the cartridge's work starts. */
#include "results.h"
#include "zorvek_mod.h"

ZORVEK_EVENT(work_started, (u32 job));

void source_hook(u32 job) {
    work_started(job);
}

ZORVEK_HOOK(source_hook, cart_work);
