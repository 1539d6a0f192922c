/* A mod's code: it calls the test cartridge's cart_work, a game function it reaches by place once
   loaded, and reads a table of its own, which moves with the mod. */
#include "work.h"

u32 cart_work(u32 job) __attribute__((weak)); /* the game's: left undefined by the link */

static const u32 salts[4] = {0x9E3779B9u, 0x85EBCA6Bu, 0xC2B2AE35u, 0x27D4EB2Fu};

u32 mod_salted_work(u32 job) {
    return cart_work(job) ^ salts[job & 3];
}

__attribute__((noinline)) static u32 mix(u32 a, u32 b) {
    return (a << 7 | a >> 25) + b * 5;
}

u32 mod_work_pair(u32 job) {
    return mix(cart_work(job), cart_work(job + 1));
}
