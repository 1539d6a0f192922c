/* The computation the cartridge's worker thread does for each job: plain C, so that the same code
   run under the user-mode emulator gives the reference answers. */
#ifndef CARTRIDGE_WORK_H
#define CARTRIDGE_WORK_H

#include "results.h"

#define WORK_COUNT 6

static const u32 work_inputs[WORK_COUNT] = {7, 0x12345678, 100000, 0xFFFFFFF0, 3, 0x80000000};

u32 cart_work(u32 job);

#endif
