/* Runs the MIPS compiler runtime's own 64-bit routines on a list of operands, as the reference for
 * the host natives that stand in for them. Each input line is "<op> <a> <b>" with a and b in hex and
 * op one of u (unsigned divide), s (signed divide), r (unsigned remainder), m (multiply); each output
 * line is the result in hex. */
#include <stdio.h>

unsigned long long __udivdi3(unsigned long long a, unsigned long long b);
long long __divdi3(long long a, long long b);
unsigned long long __umoddi3(unsigned long long a, unsigned long long b);
long long __muldi3(long long a, long long b);

typedef unsigned long long u64;

static u64 divide_u(u64 a, u64 b) {
    return __udivdi3(a, b);
}
static u64 divide_s(u64 a, u64 b) {
    return (u64)__divdi3((long long)a, (long long)b);
}
static u64 remainder_u(u64 a, u64 b) {
    return __umoddi3(a, b);
}
static u64 multiply(u64 a, u64 b) {
    return (u64)__muldi3((long long)a, (long long)b);
}

static const struct {
    char op;
    u64 (*run)(u64 a, u64 b);
} operations[] = {{'u', divide_u}, {'s', divide_s}, {'r', remainder_u}, {'m', multiply}};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <operand file>\n", argv[0]);
        return 2;
    }
    FILE* in = fopen(argv[1], "r");
    if (in == NULL) {
        perror(argv[1]);
        return 2;
    }
    char op;
    u64 a, b;
    while (fscanf(in, " %c %llx %llx", &op, &a, &b) == 3) {
        unsigned i = 0;
        while (i < sizeof(operations) / sizeof(operations[0]) && operations[i].op != op) {
            i++;
        }
        if (i == sizeof(operations) / sizeof(operations[0])) {
            fprintf(stderr, "unknown operation '%c'\n", op);
            return 2;
        }
        printf("%016llx\n", operations[i].run(a, b));
    }
    fclose(in);
    return 0;
}
