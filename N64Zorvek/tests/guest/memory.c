/* Loads and stores of every width, signedness and alignment. */
#include "results.h"

/* Fills static buffers with known patterns, reads them back at varying widths and offsets, and
   appends what it reads to r in a fixed order. Packing puts word at offset 1, half at 5 and wide
   at 7 in a 15-byte element, so successive elements meet different alignments. */
struct __attribute__((packed)) unaligned {
    unsigned char pad;
    u32 word;
    unsigned short half;
    u64 wide;
};

static unsigned char bytes[64];
static struct unaligned packed[8];

void test_memory(struct results* r) {
    for (unsigned i = 0; i < sizeof bytes; i++) {
        bytes[i] = (unsigned char)(i * 37 + 0x81);
    }
    for (unsigned offset = 0; offset < 16; offset++) {
        unsigned char* p = bytes + OPAQUE(offset);
        /* At offset 0 the byte 0x81 sign-extends to 0xFFFFFF81, while the next, 0xA6, is
           zero-extended. */
        put32(r, (u32)(signed char)p[0]);
        put32(r, p[1]);
        if ((offset & 1) == 0) {
            put32(r, (u32) * (short*)p);
            put32(r, *(unsigned short*)p);
        }
        if ((offset & 3) == 0) {
            put32(r, *(u32*)p);
        }
        if ((offset & 7) == 0) {
            put64(r, *(u64*)p);
        }
    }
    /* Unaligned words and doublewords through packed structures (lwl/lwr, swl/swr). */
    for (unsigned i = 0; i < 8; i++) {
        packed[i].pad = (unsigned char)i;
        packed[i].word = 0x01020304u * (i + 1) + 0xA0B0C0D0u;
        packed[i].half = (unsigned short)(0xBEEF + i);
        packed[i].wide = 0x1122334455667788ull * (i + 3);
    }
    for (unsigned i = 0; i < 8; i++) {
        struct unaligned* u = &packed[OPAQUE(i)];
        put32(r, u->word);
        put32(r, u->half);
        put64(r, u->wide);
        put32(r, (u32)(s32)(short)u->half);
    }
    for (unsigned shift = 0; shift < 8; shift++) {
        unsigned char* base = (unsigned char*)packed + OPAQUE(shift);
        /* Packing lowers the alignment to 1, so the compiler may not assume that base is
           word-aligned. */
        struct __attribute__((packed)) word_at {
            u32 value;
        }* w = (struct word_at*)base;
        put32(r, w->value);
    }
    /* The raw dump also shows a store that spilled into neighbouring fields. */
    for (unsigned i = 0; i < sizeof packed; i++) {
        put32(r, ((unsigned char*)packed)[i]);
    }
    /* Stores of every width into a word, read back whole. */
    union {
        u64 wide[2];
        u32 word[4];
        unsigned short half[8];
        unsigned char byte[16];
    } store = {{0, 0}};
    store.byte[OPAQUE(1)] = 0xAB;
    store.half[OPAQUE(1)] = 0xCDEF;
    store.word[OPAQUE(2)] = 0x13579BDF;
    /* Must follow the word[2] store, whose value it reads: big-endian, 0x13579BDF00000000 becomes
       0x14599EE305060708, and the byte store then makes the last word 0x05065C08. */
    store.wide[OPAQUE(1)] += 0x0102030405060708ull;
    store.byte[OPAQUE(14)] = 0x5C;
    for (unsigned i = 0; i < 4; i++) {
        put32(r, store.word[i]);
    }
}
