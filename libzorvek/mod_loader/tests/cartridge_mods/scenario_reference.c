/* The reference run under the user-mode emulator: for each work input, the cartridge's work and the
   replacing mod's, in input order. */
#include "work.h"

u32 replaced_work(u32 job);

unsigned run_tests(unsigned char* out) {
    struct results r = {out};
    for (u32 i = 0; i < WORK_COUNT; i++) {
        put32(&r, cart_work(work_inputs[i]));
        put32(&r, replaced_work(work_inputs[i]));
    }
    return (unsigned)(r.at - out);
}
