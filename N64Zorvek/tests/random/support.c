/* The 64-bit shifts that GCC calls at -Os instead of inlining them (the compiler's own library is
   built for another MIPS revision). Compiled at -O2, where the compiler inlines these shifts. */
typedef unsigned int u32;
typedef unsigned long long u64;
typedef long long s64;

u64 __ashldi3(u64 value, int count) {
    u32 high = (u32)(value >> 32), low = (u32)value;
    count &= 63;
    if (count >= 32) {
        return (u64)(low << (count - 32)) << 32;
    }
    if (count == 0) {
        return value;
    }
    return (u64)(high << count | low >> (32 - count)) << 32 | (u32)(low << count);
}

u64 __lshrdi3(u64 value, int count) {
    u32 high = (u32)(value >> 32), low = (u32)value;
    count &= 63;
    if (count >= 32) {
        return high >> (count - 32);
    }
    if (count == 0) {
        return value;
    }
    return (u64)(high >> count) << 32 | (low >> count | high << (32 - count));
}

s64 __ashrdi3(s64 value, int count) {
    int high = (int)((u64)value >> 32);
    u32 low = (u32)value;
    count &= 63;
    if (count >= 32) {
        return (s64)(high >> (count - 32));
    }
    if (count == 0) {
        return value;
    }
    return (s64)((u64)(u32)(high >> count) << 32 | (low >> count | (u32)high << (32 - count)));
}
