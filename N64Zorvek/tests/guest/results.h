/* The result buffer of a guest test program: values are appended in big-endian order, so the
   buffer's bytes are the same whether it is written out by the reference run or read out of guest
   memory by the translated run. */
#ifndef GUEST_RESULTS_H
#define GUEST_RESULTS_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

struct results {
    unsigned char* at;
};

static inline void put32(struct results* r, u32 value) {
    r->at[0] = (unsigned char)(value >> 24);
    r->at[1] = (unsigned char)(value >> 16);
    r->at[2] = (unsigned char)(value >> 8);
    r->at[3] = (unsigned char)value;
    r->at += 4;
}

static inline void put64(struct results* r, u64 value) {
    put32(r, (u32)(value >> 32));
    put32(r, (u32)value);
}

static inline void put_float(struct results* r, float value) {
    union {
        float f;
        u32 u;
    } bits;
    bits.f = value;
    put32(r, bits.u);
}

static inline void put_double(struct results* r, double value) {
    union {
        double d;
        u64 u;
    } bits;
    bits.d = value;
    put64(r, bits.u);
}

/* Keeps the compiler from folding a value known at compile time. */
#define OPAQUE(x)                                                                                            \
    ({                                                                                                       \
        __typeof__((x) + 0) opaque_ = (x);                                                                   \
        __asm__ volatile("" : "+r"(opaque_));                                                                \
        opaque_;                                                                                             \
    })
#define OPAQUE_F(x)                                                                                          \
    ({                                                                                                       \
        __typeof__((x) + 0) opaque_ = (x);                                                                   \
        __asm__ volatile("" : "+f"(opaque_));                                                                \
        opaque_;                                                                                             \
    })

void test_integers(struct results* r);
void test_memory(struct results* r);
void test_floats(struct results* r);
void test_control(struct results* r);

#endif
