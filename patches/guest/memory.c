#include "patches.h"

void* patch_memcpy(void* destination, const void* source, __SIZE_TYPE__ size) {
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
