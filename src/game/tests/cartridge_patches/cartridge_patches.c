/* The test cartridge's patch set: the cartridge's work replaced by the patch's own, which fires the
   set's one event with each job and mixes the job through the host function at a manual patch
   symbol. */
#include "patches.h"

/* From patch_symbols.ld: where the cartridge's work is (its address only), and the host's mix. */
extern char cartridge_work[];
u32 cartridge_patch_mix(u32 value);

/* The set's one event, placed as PATCH_EVENT places one but taking the job: the event's callbacks
   start from the firing code's registers and find it in a0. */
__attribute__((section(".patch.events"), noinline, noipa)) void cartridge_job_started(u32 job) {
    (void)job;
}

PATCH_REPLACEMENT(patch_work, 0, (u32)(uintptr_t)cartridge_work, u32, (u32 job)) {
    cartridge_job_started(job);
    return cartridge_patch_mix(job) ^ (job >> 3);
}
