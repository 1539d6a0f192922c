/* The tests' scene list written with the console's own display-list encodings, compiled for the
 * console's CPU: it prints the words of the main list and of its sub-list, big-endian, to standard
 * output, where the tests compare them with the assembler's. */
#include <stdint.h>
#include <stdio.h>

/* The value is masked to its width before the shift, so an oversized argument cannot spill into
   the neighbouring field. The width must stay below 32, since shifting 1u by 32 is undefined. */
#define SHIFTL(value, shift, width) ((uint32_t)(((uint32_t)(value) & ((1u << (width)) - 1)) << (shift)))

#define G_MTX 0xDA
#define G_MOVEWORD 0xDB
#define G_MOVEMEM 0xDC
#define G_DL 0xDE
#define G_ENDDL 0xDF
#define G_GEOMETRYMODE 0xD9
#define G_TEXTURE 0xD7
#define G_SETOTHERMODE_L 0xE2
#define G_SETOTHERMODE_H 0xE3
#define G_RDPPIPESYNC 0xE7
#define G_SETSCISSOR 0xED
#define G_SETTILESIZE 0xF2
#define G_SETTILE 0xF5
#define G_SETFILLCOLOR 0xF7
#define G_SETFOGCOLOR 0xF8
#define G_SETBLENDCOLOR 0xF9
#define G_SETPRIMCOLOR 0xFA
#define G_SETENVCOLOR 0xFB
#define G_SETCOMBINE 0xFC
#define G_SETTIMG 0xFD
#define G_SETZIMG 0xFE
#define G_SETCIMG 0xFF

#define G_MW_NUMLIGHT 0x02
#define G_MW_SEGMENT 0x06
#define G_MW_FOG 0x08
#define G_MV_VIEWPORT 8
#define G_MV_LIGHT 10
#define G_MTX_NOPUSH 0x00
#define G_MTX_PUSH 0x01
#define G_MTX_LOAD 0x02
#define G_MTX_PROJECTION 0x04
#define G_MTX_MODELVIEW 0x00

/* Both lists go into this one array back to back, with count as the next free index. There is room
   for 128 two-word commands. */
static uint32_t words[256];
static unsigned count;

static void emit(uint32_t w0, uint32_t w1) {
    words[count++] = w0;
    words[count++] = w1;
}

/* Moves through the signal processor's DMA: length, destination offset and index. */
static void dma2p(uint32_t command, uint32_t address, uint32_t length, uint32_t index, uint32_t offset) {
    /* Length is stored in 8-byte units less one and offset in plain 8-byte units: a 64-byte matrix
       gives 63 / 8 = 7, a 16-byte record gives 1. */
    emit(SHIFTL(command, 24, 8) | SHIFTL((length - 1) / 8, 19, 5) | SHIFTL(offset / 8, 8, 8) |
             SHIFTL(index, 0, 8),
         address);
}

static void moveWord(uint32_t index, uint32_t offset, uint32_t data) {
    emit(SHIFTL(G_MOVEWORD, 24, 8) | SHIFTL(index, 16, 8) | SHIFTL(offset, 0, 16), data);
}

static void matrix(uint32_t address, uint32_t parameters) {
    /* The push bit is stored inverted. Projection, load, no push is 6 and goes out as 7;
       model-view, load, push is 3 and goes out as 2. */
    dma2p(G_MTX, address, 64, parameters ^ G_MTX_PUSH, 0);
}

static void light(uint32_t address, uint32_t n) {
    /* Slots are 24 bytes and the first two belong to the look-at directions, so light 1 lands at
       offset 48 and light 2 at 72. */
    dma2p(G_MOVEMEM, address, 16, G_MV_LIGHT, n * 24 + 24);
}

static void otherMode(uint32_t command, uint32_t shift, uint32_t length, uint32_t data) {
    /* The field's position is counted from the top of the word: shift 20 with length 2 is written
       as 10 and 1. */
    emit(SHIFTL(command, 24, 8) | SHIFTL(32 - shift - length, 8, 8) | SHIFTL(length - 1, 0, 8), data);
}

static void image(uint32_t command, uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    emit(SHIFTL(command, 24, 8) | SHIFTL(fmt, 21, 3) | SHIFTL(siz, 19, 2) | SHIFTL(width - 1, 0, 12),
         address);
}

static void color(uint32_t command, uint32_t rgba) {
    emit(SHIFTL(command, 24, 8), rgba);
}

/* The top byte picks segment 6. With the base set at the start of the main list, 0x06001000 means
   0x531000. */
#define SEGMENTED(offset) (6u << 24 | (offset))

static void sceneList(void) {
    /* This has to come before the commands that use SEGMENTED addresses, which are resolved
       against this base. */
    moveWord(G_MW_SEGMENT, 6 * 4, 0x530000);
    emit(SHIFTL(G_RDPPIPESYNC, 24, 8), 0);
    image(G_SETCIMG, 0, 2, 320, 0x600000);
    emit(SHIFTL(G_SETZIMG, 24, 8), 0x640000);
    /* Scissor edges are in quarter pixels, so 320 by 240 becomes 1280 by 960. */
    emit(SHIFTL(G_SETSCISSOR, 24, 8) | SHIFTL(0 * 4, 12, 12) | SHIFTL(0 * 4, 0, 12),
         SHIFTL(0, 24, 2) | SHIFTL(320 * 4, 12, 12) | SHIFTL(240 * 4, 0, 12));
    dma2p(G_MOVEMEM, SEGMENTED(0x0000), 16, G_MV_VIEWPORT, 0);
    matrix(SEGMENTED(0x0040), G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
    matrix(SEGMENTED(0x0080), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_PUSH);
    light(SEGMENTED(0x00C0), 1);
    light(SEGMENTED(0x00D0), 2);
    moveWord(G_MW_NUMLIGHT, 0, 1 * 24);
    /* The inverted all-ones mask is 0: no earlier geometry mode bit is kept before the new ones
       are set. */
    emit(SHIFTL(G_GEOMETRYMODE, 24, 8) | SHIFTL(~0xFFFFFFFFu, 0, 24), 0x220405);
    otherMode(G_SETOTHERMODE_H, 20, 2, 0);
    otherMode(G_SETOTHERMODE_L, 3, 29, 0x00552078);
    emit(SHIFTL(G_SETCOMBINE, 24, 8) | SHIFTL(0x127E24, 0, 24), 0xFFFFF9FC);
    emit(SHIFTL(G_SETPRIMCOLOR, 24, 8) | SHIFTL(0, 8, 8) | SHIFTL(0x80, 0, 8), 0xFF8040FF);
    color(G_SETENVCOLOR, 0x102030FF);
    color(G_SETFOGCOLOR, 0x80808000);
    emit(SHIFTL(G_TEXTURE, 24, 8) | SHIFTL(0, 16, 8) | SHIFTL(0, 11, 3) | SHIFTL(0, 8, 3) | SHIFTL(1, 1, 7),
         SHIFTL(0x8000, 16, 16) | SHIFTL(0x8000, 0, 16));
    image(G_SETTIMG, 0, 2, 32, 0x680000);
    /* A row of 32 texels of 16 bits is 64 bytes, hence a line of 8 64-bit words. The masks of 5
       wrap at 2^5 = 32 texels. */
    emit(SHIFTL(G_SETTILE, 24, 8) | SHIFTL(0, 21, 3) | SHIFTL(2, 19, 2) | SHIFTL(8, 9, 9) | SHIFTL(0, 0, 9),
         SHIFTL(0, 24, 3) | SHIFTL(0, 20, 4) | SHIFTL(0, 18, 2) | SHIFTL(5, 14, 4) | SHIFTL(0, 10, 4) |
             SHIFTL(0, 8, 2) | SHIFTL(5, 4, 4) | SHIFTL(0, 0, 4));
    emit(SHIFTL(G_SETTILESIZE, 24, 8) | SHIFTL(0, 12, 12) | SHIFTL(0, 0, 12),
         SHIFTL(0, 24, 3) | SHIFTL(31 * 4, 12, 12) | SHIFTL(31 * 4, 0, 12));
    /* A zero in the push field makes this a call, so the walk comes back for the blend colour
       below. */
    emit(SHIFTL(G_DL, 24, 8) | SHIFTL(0, 16, 8), SEGMENTED(0x1000));
    color(G_SETBLENDCOLOR, 0x000000FF);
    emit(SHIFTL(G_ENDDL, 24, 8), 0);
}

static void sceneSubList(void) {
    color(G_SETFILLCOLOR, 0xFFFEFFFE);
    moveWord(G_MW_FOG, 0, 0x0C80F700);
    emit(SHIFTL(G_ENDDL, 24, 8), 0);
}

int main(void) {
    sceneList();
    sceneSubList();
    /* The words go out as they lie in memory; the big-endian order comes from the CPU, not from a
       swap here. */
    return fwrite(words, sizeof(words[0]), count, stdout) == count ? 0 : 1;
}
