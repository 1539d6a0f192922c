/* Runs the guest encoders of the renderer's own commands on the console's CPU under qemu-mips:
   writes, in the console's byte order, the marker command that enables extended opcode 0x64, then
   for every extended command in id order its slots' words followed by the field values it was
   given (in the table's field order). The values come from a fixed sequence cut to each field. */
#include "lumarc/extended_gbi.h"

#include <stdio.h>
#include <string.h>

static uint32_t sequence = 25;

static uint32_t next_value(uint32_t high, uint32_t low) {
    sequence = sequence * 1664525u + 1013904223u;
    return (sequence ^ (sequence >> 15)) & (uint32_t)((2ull << (high - low)) - 1);
}

static int put(const uint32_t* words, size_t count) {
    return fwrite(words, sizeof(words[0]), count, stdout) == count;
}

int main(void) {
    uint32_t words[6];
    uint32_t values[24];
    int ok = put(words,
                 (size_t)(lumarc_marker(words, 0xE0, LUMARC_MARKER_ENABLE, LUMARC_EXTENDED_OPCODE) - words));
#define LUMARC_EXTENDED_FIELD(name, word, high, low) values[count++] = operands.name = next_value(high, low);
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    {                                                                                                        \
        LumarcExtended##Name operands;                                                                       \
        size_t count = 0;                                                                                    \
        memset(&operands, 0, sizeof(operands));                                                              \
        fields;                                                                                              \
        const size_t used =                                                                                  \
            (size_t)(lumarc_extended_##Name(words, LUMARC_EXTENDED_OPCODE, &operands) - words);              \
        ok = ok && put(words, used) && put(values, count);                                                   \
    }
#include "lumarc/extended_commands.inc"
    return ok ? 0 : 1;
}
