/* Runs the MIPS compiler runtime's own 64-bit routines on a list of operands, as the reference for
 * the host natives that stand in for them. Each input line is "<op> <a> <b>" with a and b in hex and
 * op one of u (unsigned divide), s (signed divide), r (unsigned remainder), m (multiply); each output
 * line is the result in hex. */
#include <stdio.h>

unsigned long long __udivdi3(unsigned long long a, unsigned long long b);
long long __divdi3(long long a, long long b);
unsigned long long __umoddi3(unsigned long long a, unsigned long long b);
long long __muldi3(long long a, long long b);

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
    unsigned long long a, b;
    while (fscanf(in, " %c %llx %llx", &op, &a, &b) == 3) {
        unsigned long long result;
        switch (op) {
        case 'u':
            result = __udivdi3(a, b);
            break;
        case 's':
            result = (unsigned long long)__divdi3((long long)a, (long long)b);
            break;
        case 'r':
            result = __umoddi3(a, b);
            break;
        case 'm':
            result = (unsigned long long)__muldi3((long long)a, (long long)b);
            break;
        default:
            fprintf(stderr, "unknown operation '%c'\n", op);
            return 2;
        }
        printf("%016llx\n", result);
    }
    fclose(in);
    return 0;
}
