/* The reference run of the mod's exports under the user-mode emulator, with the cartridge's
   cart_work linked beside them: two answers per work input, in input order. */
#include "work.h"

u32 mod_salted_work(u32 job);
u32 mod_work_pair(u32 job);

unsigned run_tests(unsigned char* out) {
    struct results r = {out};
    for (u32 i = 0; i < WORK_COUNT; i++) {
        put32(&r, mod_salted_work(work_inputs[i]));
        put32(&r, mod_work_pair(work_inputs[i]));
    }
    return (unsigned)(r.at - out);
}
