#include "work.h"

/* Integer and float arithmetic, a division and a switch that becomes a jump table. */
u32 cart_work(u32 job) {
    u32 x = job * 2654435761u;
    switch (job % 7) {
    case 0:
        x ^= x >> 13;
        break;
    case 1:
        x += 0x1234;
        break;
    case 2:
        x = x / (job % 1000 + 1);
        break;
    case 3:
        x = (u32)((float)(x >> 8) * 0.75f);
        break;
    case 4:
        x = ~x;
        break;
    case 5:
        x = (x << 5) | (x >> 27);
        break;
    default:
        x -= job << 7;
        break;
    }
    return x ^ (x >> 16);
}
