/* A mod that hooks the cartridge's work at its start (logging HOOK_TAG and the job) and just before
   it returns (logging HOOK_TAG + 0x20 and the result it returns). */
#include "mod_log.h"
#include "zorvek_mod.h"

ZORVEK_IMPORT("*", u32, zorvekhook_get_return_u32, (void));

void hook_entry(u32 job) {
    mod_log(HOOK_TAG, job);
}

void hook_return(void) {
    mod_log(HOOK_TAG + 0x20, zorvekhook_get_return_u32());
}

ZORVEK_HOOK(hook_entry, cart_work);
ZORVEK_RETURN_HOOK(hook_return, cart_work);
