/* Encoders of the renderer's own display-list commands for guest code (the game's patches and
   mods), in C: the marker command and one function per extended command, from the same table the
   renderer decodes them by (lumarc/extended_commands.inc). Each extended encoder takes the
   extended opcode the list enabled and a record of the command's fields, writes the command's
   slots (two words each) at `out` and returns the position after them. */
#ifndef LUMARC_EXTENDED_GBI_H
#define LUMARC_EXTENDED_GBI_H

#include <stdint.h>

/* The extended opcode the patches enable. */
#define LUMARC_EXTENDED_OPCODE 0x64
/* Bits 23-0 of the microcode's no-op command that make it the marker command. */
#define LUMARC_EXTENDED_MARKER 0x4C4D64

/* Marker sub-operations: write 1 to the guest word at the argument (a segmented address), enable the
   extended commands with the argument's low byte as their opcode, disable them, call the display
   list at the argument, branch to it. */
enum LumarcMarkerOperation {
    LUMARC_MARKER_WRITE_DETECTION = 0,
    LUMARC_MARKER_ENABLE = 1,
    LUMARC_MARKER_DISABLE = 2,
    LUMARC_MARKER_CALL = 3,
    LUMARC_MARKER_BRANCH = 4
};

/* The marker command at the microcode's no-op opcode (0x00 in the first numbering, 0xE0 in the
   second). */
static inline uint32_t* lumarc_marker(uint32_t* out, uint32_t noop_opcode, uint32_t operation,
                                      uint32_t argument) {
    out[0] = noop_opcode << 24 | LUMARC_EXTENDED_MARKER;
    out[1] = (operation & 0xF) << 28 | (argument & 0x0FFFFFFF);
    return out + 2;
}

#define LUMARC_EXTENDED_FIELD(name, word, high, low)
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields) LUMARC_EXTENDED_ID_##Name = id,
enum LumarcExtendedId {
#include "lumarc/extended_commands.inc"
    LUMARC_EXTENDED_ID_COUNT
};

/* LumarcExtended<Name>: the fields of one command. */
#define LUMARC_EXTENDED_FIELD(name, word, high, low) uint32_t name;
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    typedef struct {                                                                                         \
        fields                                                                                               \
    } LumarcExtended##Name;
#include "lumarc/extended_commands.inc"

/* lumarc_extended_<Name>(out, opcode, fields). Values wider than their field are cut to it. */
#define LUMARC_EXTENDED_FIELD(name, word, high, low)                                                         \
    out[word] |= (operands->name & (uint32_t)((2ull << ((high) - (low))) - 1)) << (low);
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    static inline uint32_t* lumarc_extended_##Name(uint32_t* out, uint32_t opcode,                           \
                                                   const LumarcExtended##Name* operands) {                   \
        out[0] = opcode << 24 | (id);                                                                        \
        out[1] = 0;                                                                                          \
        if ((slots) > 1) {                                                                                   \
            out[2] = 0;                                                                                      \
            out[3] = 0;                                                                                      \
        }                                                                                                    \
        if ((slots) > 2) {                                                                                   \
            out[4] = 0;                                                                                      \
            out[5] = 0;                                                                                      \
        }                                                                                                    \
        (void)operands;                                                                                      \
        fields return out + 2 * (slots);                                                                     \
    }
#include "lumarc/extended_commands.inc"

#endif
