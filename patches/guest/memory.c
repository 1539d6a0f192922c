/*
 * Turns segmented addresses into guest addresses, and supplies byte-wise copy and fill under both
 * the patch names and the standard C names.
 */
#include "patches.h"

u32 patch_segmented_address(u32 address, u32 offset_mask) {
    u32 base = load_u32(SEGMENT_TABLE + 4 * ((address >> 24) & 0xFu));
    /* The XOR maps a sum such as 0x00200840 to 0x80200840; a result outside guest memory becomes
       0. */
    u32 resolved = (base + (address & offset_mask)) ^ 0x80000000u;
    return resolved >= 0x80000000u && resolved < GUEST_MEMORY_END ? resolved : 0;
}

void* patch_memcpy(void* destination, const void* source, __SIZE_TYPE__ size) {
    /* Volatile keeps the compiler from turning the loop into a call to memcpy, which is this
       function. */
    volatile u8* to = destination;
    const volatile u8* from = source;
    while (size-- != 0) {
        *to++ = *from++;
    }
    return destination;
}

void* patch_memset(void* destination, int value, __SIZE_TYPE__ size) {
    volatile u8* to = destination;
    while (size-- != 0) {
        *to++ = (u8)value;
    }
    return destination;
}

void* memcpy(void* destination, const void* source, __SIZE_TYPE__ size)
    __attribute__((alias("patch_memcpy")));
void* memset(void* destination, int value, __SIZE_TYPE__ size) __attribute__((alias("patch_memset")));
