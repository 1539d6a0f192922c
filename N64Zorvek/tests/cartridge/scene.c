#include "scene.h"

#define SHIFTL(value, shift, width) ((uint32_t)(((uint32_t)(value) & ((1u << (width)) - 1)) << (shift)))

#define G_VTX 0x01
#define G_TRI1 0x05
#define G_TRI2 0x06
#define G_MTX 0xDA
#define G_MOVEWORD 0xDB
#define G_MOVEMEM 0xDC
#define G_DL 0xDE
#define G_ENDDL 0xDF
#define G_GEOMETRYMODE 0xD9
#define G_TEXTURE 0xD7
#define G_SPNOOP 0xE0
#define G_TEXRECT 0xE4
#define G_RDPHALF_1 0xE1
#define G_SETOTHERMODE_L 0xE2
#define G_SETOTHERMODE_H 0xE3
#define G_RDPPIPESYNC 0xE7
#define G_SETSCISSOR 0xED
#define G_LOADTLUT 0xF0
#define G_RDPHALF_2 0xF1
#define G_SETTILESIZE 0xF2
#define G_LOADBLOCK 0xF3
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

/* The renderer's own commands: the marker at the no-op opcode enables the extended opcode; an
   extended command carries its id in bits 23-0. */
#define EXTENDED_MARKER 0x4C4D64
#define EXTENDED_OPCODE 0x64
#define EXTENDED_MATRIX_GROUP 12
#define EXTENDED_POP_MATRIX_GROUP 13
#define EXTENDED_VERTEX_Z_TEST 10
#define EXTENDED_END_VERTEX_Z_TEST 11
#define EXTENDED_VERTEX 20

#define SEGMENTED(offset) ((uint32_t)SCENE_SEGMENT << 24 | (offset))

/* The matrices in 16.16 fixed point, row after row. */
static const int32_t projection[16] = {98304, 0, 0,      0,      0, 131072, 0,        0,
                                       0,     0, -66198, -65536, 0, 0,      -1317339, 0};
static const int32_t model_view[16] = {65536, 0, 0,     0, 0,      65536,   0,        0,
                                       0,     0, 65536, 0, 655360, -327680, -6553600, 65536};

static uint32_t* out;

static void emit(uint32_t w0, uint32_t w1) {
    *out++ = w0;
    *out++ = w1;
}

/* Moves through the signal processor's DMA: length, destination offset and index. */
static void dma2p(uint32_t command, uint32_t address, uint32_t length, uint32_t index, uint32_t offset) {
    emit(SHIFTL(command, 24, 8) | SHIFTL((length - 1) / 8, 19, 5) | SHIFTL(offset / 8, 8, 8) |
             SHIFTL(index, 0, 8),
         address);
}

static void move_word(uint32_t index, uint32_t offset, uint32_t data) {
    emit(SHIFTL(G_MOVEWORD, 24, 8) | SHIFTL(index, 16, 8) | SHIFTL(offset, 0, 16), data);
}

static void matrix(uint32_t address, uint32_t parameters) {
    dma2p(G_MTX, address, 64, parameters ^ G_MTX_PUSH, 0);
}

static void light(uint32_t address, uint32_t n) {
    dma2p(G_MOVEMEM, address, 16, G_MV_LIGHT, n * 24 + 24);
}

static void other_mode(uint32_t command, uint32_t shift, uint32_t length, uint32_t data) {
    emit(SHIFTL(command, 24, 8) | SHIFTL(32 - shift - length, 8, 8) | SHIFTL(length - 1, 0, 8), data);
}

static void image(uint32_t command, uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    emit(SHIFTL(command, 24, 8) | SHIFTL(fmt, 21, 3) | SHIFTL(siz, 19, 2) | SHIFTL(width - 1, 0, 12),
         address);
}

static void color(uint32_t command, uint32_t rgba) {
    emit(SHIFTL(command, 24, 8), rgba);
}

static void vertices(uint32_t address, uint32_t count, uint32_t first) {
    emit(SHIFTL(G_VTX, 24, 8) | SHIFTL(count, 12, 8) | SHIFTL(first + count, 1, 7), address);
}

/* Three vertex slots as the second numbering's triangles carry them. */
static uint32_t triangle(uint32_t a, uint32_t b, uint32_t c) {
    return SHIFTL(a * 2, 16, 8) | SHIFTL(b * 2, 8, 8) | SHIFTL(c * 2, 0, 8);
}

static void extended(uint32_t id, uint32_t w1) {
    emit(SHIFTL(EXTENDED_OPCODE, 24, 8) | id, w1);
}

uint32_t scene_encode_list(uint32_t* words, uint32_t segment_base) {
    out = words;
    move_word(G_MW_SEGMENT, SCENE_SEGMENT * 4, segment_base);
    emit(SHIFTL(G_RDPPIPESYNC, 24, 8), 0);
    image(G_SETCIMG, 0, 2, 320, SCENE_COLOR_IMAGE);
    emit(SHIFTL(G_SETZIMG, 24, 8), SCENE_DEPTH_IMAGE);
    emit(SHIFTL(G_SETSCISSOR, 24, 8) | SHIFTL(0 * 4, 12, 12) | SHIFTL(0 * 4, 0, 12),
         SHIFTL(0, 24, 2) | SHIFTL(320 * 4, 12, 12) | SHIFTL(240 * 4, 0, 12));
    dma2p(G_MOVEMEM, SEGMENTED(SCENE_VIEWPORT), 16, G_MV_VIEWPORT, 0);
    matrix(SEGMENTED(SCENE_PROJECTION), G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
    matrix(SEGMENTED(SCENE_MODEL_VIEW), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_PUSH);
    light(SEGMENTED(SCENE_LIGHT), 1);
    light(SEGMENTED(SCENE_AMBIENT), 2);
    move_word(G_MW_NUMLIGHT, 0, 1 * 24);
    emit(SHIFTL(G_GEOMETRYMODE, 24, 8) | SHIFTL(~0xFFFFFFFFu, 0, 24), 0x220405);
    other_mode(G_SETOTHERMODE_H, 20, 2, 0);
    other_mode(G_SETOTHERMODE_L, 3, 29, 0x00552078);
    emit(SHIFTL(G_SETCOMBINE, 24, 8) | SHIFTL(0x127E24, 0, 24), 0xFFFFF9FC);
    emit(SHIFTL(G_SETPRIMCOLOR, 24, 8) | SHIFTL(0, 8, 8) | SHIFTL(0x80, 0, 8), 0xFF8040FF);
    color(G_SETENVCOLOR, 0x102030FF);
    color(G_SETFOGCOLOR, 0x80808000);
    emit(SHIFTL(G_TEXTURE, 24, 8) | SHIFTL(0, 16, 8) | SHIFTL(0, 11, 3) | SHIFTL(0, 8, 3) | SHIFTL(1, 1, 7),
         SHIFTL(0x8000, 16, 16) | SHIFTL(0x8000, 0, 16));
    image(G_SETTIMG, 0, 2, 32, SCENE_TEXTURE_IMAGE);
    emit(SHIFTL(G_SETTILE, 24, 8) | SHIFTL(0, 21, 3) | SHIFTL(2, 19, 2) | SHIFTL(8, 9, 9) | SHIFTL(0, 0, 9),
         SHIFTL(0, 24, 3) | SHIFTL(0, 20, 4) | SHIFTL(0, 18, 2) | SHIFTL(5, 14, 4) | SHIFTL(0, 10, 4) |
             SHIFTL(0, 8, 2) | SHIFTL(5, 4, 4) | SHIFTL(0, 0, 4));
    emit(SHIFTL(G_SETTILESIZE, 24, 8) | SHIFTL(0, 12, 12) | SHIFTL(0, 0, 12),
         SHIFTL(0, 24, 3) | SHIFTL(31 * 4, 12, 12) | SHIFTL(31 * 4, 0, 12));
    emit(SHIFTL(G_DL, 24, 8) | SHIFTL(0, 16, 8), SEGMENTED(SCENE_SUB_LIST));
    color(G_SETBLENDCOLOR, 0x000000FF);
    /* The renderer's commands on, a matrix group (push, position interpolated, editable) around a
       quadrangle, a triangle inside a vertex depth test, and extended vertices with their velocity. */
    emit(SHIFTL(G_SPNOOP, 24, 8) | EXTENDED_MARKER, 1u << 28 | EXTENDED_OPCODE);
    extended(EXTENDED_MATRIX_GROUP, 5);
    emit(1u << 0 | 1u << 3 | 1u << 19, 0);
    vertices(SEGMENTED(SCENE_VERTICES), 4, 0);
    emit(SHIFTL(G_TRI2, 24, 8) | triangle(0, 1, 2), triangle(0, 2, 3));
    extended(EXTENDED_VERTEX_Z_TEST, 0);
    emit(SHIFTL(G_TRI1, 24, 8) | triangle(1, 2, 3), 0);
    extended(EXTENDED_END_VERTEX_Z_TEST, 0);
    extended(EXTENDED_VERTEX, SHIFTL(2, 8, 8) | SHIFTL(4, 0, 8));
    emit(0, SEGMENTED(SCENE_EXTENDED_VERTICES));
    emit(SHIFTL(G_TRI1, 24, 8) | triangle(4, 5, 0), 0);
    extended(EXTENDED_POP_MATRIX_GROUP, 1);
    /* A palette of 16 colours and the texture loaded into texture memory through tile 7, then a
       textured rectangle of tile 0. */
    image(G_SETTIMG, 0, 2, 1, SCENE_PALETTE_IMAGE);
    emit(SHIFTL(G_SETTILE, 24, 8) | SHIFTL(0, 21, 3) | SHIFTL(2, 19, 2) | SHIFTL(256, 0, 9),
         SHIFTL(7, 24, 3));
    emit(SHIFTL(G_LOADTLUT, 24, 8), SHIFTL(7, 24, 3) | SHIFTL(15 * 4, 12, 12));
    image(G_SETTIMG, 0, 2, 32, SCENE_TEXTURE_IMAGE);
    emit(SHIFTL(G_LOADBLOCK, 24, 8), SHIFTL(7, 24, 3) | SHIFTL(1023, 12, 12) | SHIFTL(0x100, 0, 12));
    emit(SHIFTL(G_TEXRECT, 24, 8) | SHIFTL(80, 12, 12) | SHIFTL(80, 0, 12),
         SHIFTL(0, 24, 3) | SHIFTL(16, 12, 12) | SHIFTL(16, 0, 12));
    emit(SHIFTL(G_RDPHALF_1, 24, 8), 0);
    emit(SHIFTL(G_RDPHALF_2, 24, 8), 0x04000400);
    emit(SHIFTL(G_ENDDL, 24, 8), 0);
    return (uint32_t)(out - words);
}

static void put_word(uint8_t* at, uint32_t word) {
    at[0] = (uint8_t)(word >> 24);
    at[1] = (uint8_t)(word >> 16);
    at[2] = (uint8_t)(word >> 8);
    at[3] = (uint8_t)word;
}

/* A fixed-point matrix: the 16 integer halves, then the 16 fraction halves. */
static void put_matrix(uint8_t* at, const int32_t* elements) {
    for (int i = 0; i < 16; i++) {
        uint32_t bits = (uint32_t)elements[i];
        at[2 * i] = (uint8_t)(bits >> 24);
        at[2 * i + 1] = (uint8_t)(bits >> 16);
        at[32 + 2 * i] = (uint8_t)(bits >> 8);
        at[32 + 2 * i + 1] = (uint8_t)bits;
    }
}

/* Four words of a record. Written one by one: the cartridge is built without a C library, and a
   copy loop could become a call of memcpy. */
static void put_record(uint8_t* at, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    put_word(at, a);
    put_word(at + 4, b);
    put_word(at + 8, c);
    put_word(at + 12, d);
}

void scene_fill_segment(uint8_t* segment) {
    /* Viewport: scale and translate (160, 120, 511) in quarter pixels and 1/1024. */
    put_record(segment + SCENE_VIEWPORT, 0x028001E0, 0x01FF0000, 0x028001E0, 0x01FF0000);
    put_matrix(segment + SCENE_PROJECTION, projection);
    put_matrix(segment + SCENE_MODEL_VIEW, model_view);
    /* A directional light along z and the ambient light. */
    put_record(segment + SCENE_LIGHT, 0xFF804000, 0xFF804000, 0x00007F00, 0);
    put_record(segment + SCENE_AMBIENT, 0x20202000, 0x20202000, 0, 0);
    /* A quadrangle facing the viewer, lit from the front: x, y, z, flag, s, t, normal, alpha. */
    put_record(segment + SCENE_VERTICES, 0x00000000, 0, 0, 0x00007FFF);
    put_record(segment + SCENE_VERTICES + 16, 0x00140000, 0, 0x03E00000, 0x00007FFF);
    put_record(segment + SCENE_VERTICES + 32, 0x00140014, 0, 0x03E003E0, 0x00007FFF);
    put_record(segment + SCENE_VERTICES + 48, 0x00000014, 0, 0x000003E0, 0x00007FFF);
    /* Extended vertices: the 16-byte vertex, then where it was the frame before. */
    put_record(segment + SCENE_EXTENDED_VERTICES, 0x00050005, 0, 0, 0x00007FFF);
    put_record(segment + SCENE_EXTENDED_VERTICES + 16, 0x00040005, 0, 0x000F0005, 0);
    put_record(segment + SCENE_EXTENDED_VERTICES + 32, 0x03E00000, 0x00007FFF, 0x000F0006, 0);
    /* The sub-list: a fill colour, the fog, the end. */
    uint8_t* sub = segment + SCENE_SUB_LIST;
    put_record(sub, SHIFTL(G_SETFILLCOLOR, 24, 8), 0xFFFEFFFE,
               SHIFTL(G_MOVEWORD, 24, 8) | SHIFTL(G_MW_FOG, 16, 8), 0x0C80F700);
    put_word(sub + 16, SHIFTL(G_ENDDL, 24, 8));
    put_word(sub + 20, 0);
}
