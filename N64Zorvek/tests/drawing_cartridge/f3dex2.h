/* The few F3DEX2 and RDP display-list commands the drawing cartridge uses, written from the console's
   public encodings, and the renderer's own extended commands it needs (the marker at the no-op opcode
   turns them on at opcode 0x64; an extended command carries its id in bits 23-0). Each encoder
   appends its command's two words at the list cursor. */
#ifndef DRAWING_CARTRIDGE_F3DEX2_H
#define DRAWING_CARTRIDGE_F3DEX2_H

#include <stdint.h>

#define G_VTX 0x01
#define G_TRI2 0x06
#define G_TEXTURE 0xD7
#define G_GEOMETRYMODE 0xD9
#define G_MTX 0xDA
#define G_MOVEMEM 0xDC
#define G_ENDDL 0xDF
#define G_SPNOOP 0xE0
#define G_RDPHALF_1 0xE1
#define G_SETOTHERMODE_L 0xE2
#define G_SETOTHERMODE_H 0xE3
#define G_TEXRECT 0xE4
#define G_RDPLOADSYNC 0xE6
#define G_RDPPIPESYNC 0xE7
#define G_RDPFULLSYNC 0xE9
#define G_SETSCISSOR 0xED
#define G_RDPHALF_2 0xF1
#define G_SETTILESIZE 0xF2
#define G_LOADBLOCK 0xF3
#define G_SETTILE 0xF5
#define G_FILLRECT 0xF6
#define G_SETFILLCOLOR 0xF7
#define G_SETCOMBINE 0xFC
#define G_SETTIMG 0xFD
#define G_SETZIMG 0xFE
#define G_SETCIMG 0xFF

#define G_IM_FMT_RGBA 0
#define G_IM_SIZ_16b 2
#define G_TX_LOADTILE 7
#define G_TX_RENDERTILE 0
#define G_MV_VIEWPORT 8

/* Matrix parameters (the push bit is sent inverted). */
#define G_MTX_NOPUSH 0x00
#define G_MTX_PUSH 0x01
#define G_MTX_LOAD 0x02
#define G_MTX_PROJECTION 0x04

/* Geometry mode bits. */
#define G_ZBUFFER 0x00000001u
#define G_SHADE 0x00000004u
#define G_CULL_BACK 0x00000400u

/* Other-mode high word: cycle types, point sampling, no perspective, dithering off. */
#define G_CYC_1CYCLE (0u << 20)
#define G_CYC_FILL (3u << 20)
#define G_TP_NONE (0u << 19)
#define G_TF_POINT (0u << 12)
#define G_TC_FILT (6u << 9)
#define G_CD_DISABLE (3u << 6)
#define G_AD_DISABLE (3u << 4)

/* Other-mode low word: blender inputs of both cycles and the coverage and depth flags. */
#define GBL_C1(p, a, m, b)                                                                                   \
    ((uint32_t)(p) << 30 | (uint32_t)(a) << 26 | (uint32_t)(m) << 22 | (uint32_t)(b) << 18)
#define GBL_C2(p, a, m, b)                                                                                   \
    ((uint32_t)(p) << 28 | (uint32_t)(a) << 24 | (uint32_t)(m) << 20 | (uint32_t)(b) << 16)
#define G_BL_CLR_IN 0
#define G_BL_CLR_MEM 1
#define G_BL_A_IN 0
#define G_BL_A_MEM 1
#define G_BL_0 3
#define G_BL_1 2
#define Z_CMP 0x10u
#define Z_UPD 0x20u
#define CVG_DST_FULL 0x300u
#define ALPHA_CVG_SEL 0x2000u
#define FORCE_BL 0x4000u
/* An opaque surface without depth, and an opaque surface with depth compare and update. */
#define G_RM_OPA_SURF_BOTH                                                                                   \
    (FORCE_BL | GBL_C1(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1) |                                           \
     GBL_C2(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1))
#define G_RM_ZB_OPA_SURF_BOTH                                                                                \
    (Z_CMP | Z_UPD | CVG_DST_FULL | ALPHA_CVG_SEL |                                                          \
     GBL_C1(G_BL_CLR_IN, G_BL_A_IN, G_BL_CLR_MEM, G_BL_A_MEM) |                                              \
     GBL_C2(G_BL_CLR_IN, G_BL_A_IN, G_BL_CLR_MEM, G_BL_A_MEM))

/* Combiner inputs of (a - b) * c + d: colour and alpha codes for the texel, the shade and zero. */
#define G_CCMUX_TEXEL0 1
#define G_CCMUX_SHADE 4
#define G_CCMUX_0_A 15 /* zero as colour input a or b */
#define G_CCMUX_0_C 31 /* zero as colour input c */
#define G_CCMUX_0_D 7  /* zero as colour input d */
#define G_ACMUX_TEXEL0 1
#define G_ACMUX_SHADE 4
#define G_ACMUX_0 7

/* The renderer's extended commands. */
#define EXTENDED_OPCODE 0x64
#define EXTENDED_MARKER 0x4C4D64
#define EXTENDED_MARKER_ENABLE 1
#define EXTENDED_SET_RENDER_TO_RAM 18
#define EXTENDED_SET_REFRESH_RATE 9
#define EXTENDED_MATRIX_GROUP 12
#define EXTENDED_POP_MATRIX_GROUP 13
/* Matrix-group settings word: push, decompose, and position, rotation and scale interpolated. */
#define EXTENDED_GROUP_PUSH (1u << 0)
#define EXTENDED_GROUP_DECOMPOSE (1u << 2)
#define EXTENDED_GROUP_POSITION_ON (1u << 3)
#define EXTENDED_GROUP_ROTATION_ON (1u << 5)
#define EXTENDED_GROUP_SCALE_ON (1u << 7)

#define SHIFTL(value, shift, width) ((uint32_t)(((uint32_t)(value) & ((1u << (width)) - 1)) << (shift)))

typedef struct {
    uint32_t* at;
} gfx_list;

static inline void gfx_emit(gfx_list* list, uint32_t w0, uint32_t w1) {
    list->at[0] = w0;
    list->at[1] = w1;
    list->at += 2;
}

static inline void gfx_pipe_sync(gfx_list* list) {
    gfx_emit(list, SHIFTL(G_RDPPIPESYNC, 24, 8), 0);
}

static inline void gfx_full_sync(gfx_list* list) {
    gfx_emit(list, SHIFTL(G_RDPFULLSYNC, 24, 8), 0);
}

static inline void gfx_end(gfx_list* list) {
    gfx_emit(list, SHIFTL(G_ENDDL, 24, 8), 0);
}

static inline void gfx_image(gfx_list* list, uint32_t command, uint32_t fmt, uint32_t siz, uint32_t width,
                             uint32_t address) {
    gfx_emit(list,
             SHIFTL(command, 24, 8) | SHIFTL(fmt, 21, 3) | SHIFTL(siz, 19, 2) | SHIFTL(width - 1, 0, 12),
             address);
}

static inline void gfx_depth_image(gfx_list* list, uint32_t address) {
    gfx_emit(list, SHIFTL(G_SETZIMG, 24, 8), address);
}

/* Corners in whole pixels, the lower right one exclusive. */
static inline void gfx_scissor(gfx_list* list, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    gfx_emit(list, SHIFTL(G_SETSCISSOR, 24, 8) | SHIFTL(ulx * 4, 12, 12) | SHIFTL(uly * 4, 0, 12),
             SHIFTL(lrx * 4, 12, 12) | SHIFTL(lry * 4, 0, 12));
}

/* Sets `length` bits from bit `shift` of an other-mode word. */
static inline void gfx_other_mode(gfx_list* list, uint32_t command, uint32_t shift, uint32_t length,
                                  uint32_t data) {
    gfx_emit(list, SHIFTL(command, 24, 8) | SHIFTL(32 - shift - length, 8, 8) | SHIFTL(length - 1, 0, 8),
             data);
}

static inline void gfx_fill_color(gfx_list* list, uint32_t color) {
    gfx_emit(list, SHIFTL(G_SETFILLCOLOR, 24, 8), color);
}

/* A fill rectangle over whole pixels, both corners inclusive as fill mode takes them. */
static inline void gfx_fill_rect(gfx_list* list, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    gfx_emit(list, SHIFTL(G_FILLRECT, 24, 8) | SHIFTL(lrx * 4, 12, 12) | SHIFTL(lry * 4, 0, 12),
             SHIFTL(ulx * 4, 12, 12) | SHIFTL(uly * 4, 0, 12));
}

/* The same (a - b) * c + d in both cycles. */
static inline void gfx_combine(gfx_list* list, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa,
                               uint32_t ab, uint32_t ac, uint32_t ad) {
    gfx_emit(list,
             SHIFTL(G_SETCOMBINE, 24, 8) | SHIFTL(a, 20, 4) | SHIFTL(c, 15, 5) | SHIFTL(aa, 12, 3) |
                 SHIFTL(ac, 9, 3) | SHIFTL(a, 5, 4) | SHIFTL(c, 0, 5),
             SHIFTL(b, 28, 4) | SHIFTL(b, 24, 4) | SHIFTL(aa, 21, 3) | SHIFTL(ac, 18, 3) | SHIFTL(d, 15, 3) |
                 SHIFTL(ab, 12, 3) | SHIFTL(ad, 9, 3) | SHIFTL(d, 6, 3) | SHIFTL(ab, 3, 3) |
                 SHIFTL(ad, 0, 3));
}

static inline void gfx_tile(gfx_list* list, uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem,
                            uint32_t tile, uint32_t masks, uint32_t maskt) {
    gfx_emit(list,
             SHIFTL(G_SETTILE, 24, 8) | SHIFTL(fmt, 21, 3) | SHIFTL(siz, 19, 2) | SHIFTL(line, 9, 9) |
                 SHIFTL(tmem, 0, 9),
             SHIFTL(tile, 24, 3) | SHIFTL(maskt, 14, 4) | SHIFTL(masks, 4, 4));
}

/* A block of texels + 1 texels from the texture image; dxt advances one line per 2^11. */
static inline void gfx_load_block(gfx_list* list, uint32_t tile, uint32_t texels, uint32_t dxt) {
    gfx_emit(list, SHIFTL(G_LOADBLOCK, 24, 8),
             SHIFTL(tile, 24, 3) | SHIFTL(texels - 1, 12, 12) | SHIFTL(dxt, 0, 12));
}

static inline void gfx_load_sync(gfx_list* list) {
    gfx_emit(list, SHIFTL(G_RDPLOADSYNC, 24, 8), 0);
}

/* Tile size in whole texels, the lower right inclusive. */
static inline void gfx_tile_size(gfx_list* list, uint32_t tile, uint32_t lrs, uint32_t lrt) {
    gfx_emit(list, SHIFTL(G_SETTILESIZE, 24, 8),
             SHIFTL(tile, 24, 3) | SHIFTL(lrs * 4, 12, 12) | SHIFTL(lrt * 4, 0, 12));
}

/* A textured rectangle over whole pixels (the lower right exclusive) from texel (0, 0), one texel per
   pixel in both directions. */
static inline void gfx_texture_rect(gfx_list* list, uint32_t tile, uint32_t ulx, uint32_t uly, uint32_t lrx,
                                    uint32_t lry) {
    gfx_emit(list, SHIFTL(G_TEXRECT, 24, 8) | SHIFTL(lrx * 4, 12, 12) | SHIFTL(lry * 4, 0, 12),
             SHIFTL(tile, 24, 3) | SHIFTL(ulx * 4, 12, 12) | SHIFTL(uly * 4, 0, 12));
    gfx_emit(list, SHIFTL(G_RDPHALF_1, 24, 8), 0);
    gfx_emit(list, SHIFTL(G_RDPHALF_2, 24, 8), SHIFTL(1 << 10, 16, 16) | SHIFTL(1 << 10, 0, 16));
}

static inline void gfx_texture_off(gfx_list* list) {
    gfx_emit(list, SHIFTL(G_TEXTURE, 24, 8), 0);
}

/* Clears every geometry-mode bit and sets `set`. */
static inline void gfx_geometry_mode(gfx_list* list, uint32_t set) {
    gfx_emit(list, SHIFTL(G_GEOMETRYMODE, 24, 8), set);
}

static inline void gfx_viewport(gfx_list* list, uint32_t address) {
    gfx_emit(list, SHIFTL(G_MOVEMEM, 24, 8) | SHIFTL((16 - 1) / 8, 19, 5) | SHIFTL(G_MV_VIEWPORT, 0, 8),
             address);
}

static inline void gfx_matrix(gfx_list* list, uint32_t address, uint32_t parameters) {
    gfx_emit(list, SHIFTL(G_MTX, 24, 8) | SHIFTL((64 - 1) / 8, 19, 5) | SHIFTL(parameters ^ G_MTX_PUSH, 0, 8),
             address);
}

static inline void gfx_vertices(gfx_list* list, uint32_t address, uint32_t count, uint32_t first) {
    gfx_emit(list, SHIFTL(G_VTX, 24, 8) | SHIFTL(count, 12, 8) | SHIFTL(first + count, 1, 7), address);
}

/* Two triangles of vertex slots. */
static inline void gfx_triangles(gfx_list* list, uint32_t a0, uint32_t b0, uint32_t c0, uint32_t a1,
                                 uint32_t b1, uint32_t c1) {
    gfx_emit(list,
             SHIFTL(G_TRI2, 24, 8) | SHIFTL(a0 * 2, 16, 8) | SHIFTL(b0 * 2, 8, 8) | SHIFTL(c0 * 2, 0, 8),
             SHIFTL(a1 * 2, 16, 8) | SHIFTL(b1 * 2, 8, 8) | SHIFTL(c1 * 2, 0, 8));
}

static inline void gfx_extended_on(gfx_list* list) {
    gfx_emit(list, SHIFTL(G_SPNOOP, 24, 8) | EXTENDED_MARKER,
             SHIFTL(EXTENDED_MARKER_ENABLE, 28, 4) | EXTENDED_OPCODE);
}

static inline void gfx_extended(gfx_list* list, uint32_t id, uint32_t w1) {
    gfx_emit(list, SHIFTL(EXTENDED_OPCODE, 24, 8) | id, w1);
}

/* A matrix group: its id, then the settings slot. */
static inline void gfx_matrix_group(gfx_list* list, uint32_t id, uint32_t settings) {
    gfx_extended(list, EXTENDED_MATRIX_GROUP, id);
    gfx_emit(list, settings, 0);
}

#endif
