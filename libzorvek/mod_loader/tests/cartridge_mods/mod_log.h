/* The log the cartridge's test mods share: a count, then (tag, value) pairs, in guest memory between
   the cartridge's program and the patch image, where the test reads it back. */
#ifndef CARTRIDGE_MODS_MOD_LOG_H
#define CARTRIDGE_MODS_MOD_LOG_H

#include "results.h"

#define MOD_LOG_ADDRESS 0x807F0000u
#define MOD_LOG_MAX 255

static inline void mod_log(u32 tag, u32 value) {
    volatile u32* log = (volatile u32*)MOD_LOG_ADDRESS;
    u32 count = log[0];
    if (count < MOD_LOG_MAX) {
        log[1 + 2 * count] = tag;
        log[2 + 2 * count] = value;
        log[0] = count + 1;
    }
}

#endif
