/* Start-up of the reference run under the user-mode emulator: runs the tests into a buffer and
   writes the buffer to stdout. Only this file uses system calls; the translated run calls
   run_tests directly. */
#include "system_call.h"

unsigned run_tests(unsigned char* out);

static unsigned char buffer[65536] __attribute__((aligned(8)));

__attribute__((section(".text.start"), noreturn)) void __start(void) {
    unsigned size = run_tests(buffer);
    system_call(4004, 1, (long)buffer, size); /* write */
    system_call(4001, 0, 0, 0);               /* exit */
    for (;;) {
    }
}
