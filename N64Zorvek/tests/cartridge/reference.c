/* The reference run of the worker's computation under the user-mode emulator: the answers in job
   order, as the cartridge reports them. */
#include "work.h"

unsigned run_tests(unsigned char* out) {
    struct results r = {out};
    for (u32 i = 0; i < WORK_COUNT; i++) {
        put32(&r, cart_work(work_inputs[i]));
    }
    return (unsigned)(r.at - out);
}
