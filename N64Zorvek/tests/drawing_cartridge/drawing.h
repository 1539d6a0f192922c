/* The drawing cartridge's frame: what its display lists draw, where in guest memory, and the report
   it hands over. Plain C, read by the cartridge's code (built for the console's CPU) and by the
   renderer's tests, which draw the same frame with a rasteriser of their own.

   Every frame clears the depth image and the colour image with fill rectangles, draws a 32 x 32
   texture loaded with LOADBLOCK through a textured rectangle, and a cube of six flat-coloured faces
   inside a matrix group, turned DRAWING_ANGLE_STEP degrees further about the cube's y axis each
   frame. The screen is the console's 320 x 240. */
#ifndef DRAWING_CARTRIDGE_DRAWING_H
#define DRAWING_CARTRIDGE_DRAWING_H

#include <stdint.h>

#define DRAWING_WIDTH 320
#define DRAWING_HEIGHT 240
#define DRAWING_FRAMES 60
#define DRAWING_FRAME_RATE 30  /* frames a second: one every second retrace */
#define DRAWING_ANGLE_START 10 /* degrees, frame 0 */
#define DRAWING_ANGLE_STEP 12  /* degrees per frame */

/* Physical addresses of the two colour images and the depth image (16-bit pixels). */
#define DRAWING_COLOR_IMAGE_0 0x00400000u
#define DRAWING_COLOR_IMAGE_1 0x00426000u
#define DRAWING_DEPTH_IMAGE 0x0044C000u

/* RGBA5551 fill colour of the colour image, and the depth fill: the greatest depth, no slope. */
#define DRAWING_CLEAR_COLOR 0x294Bu /* (5, 5, 5, 1) */
#define DRAWING_DEPTH_CLEAR 0xFFFCu

/* The textured rectangle, in pixels: its corner (multiples of 4) and size; the texture is 4 x 4 blocks
   of 8 x 8 texels of one colour each, drawn one texel per pixel. */
#define DRAWING_RECT_X 32
#define DRAWING_RECT_Y 104
#define DRAWING_TEXTURE_SIZE 32
#define DRAWING_TEXTURE_BLOCK 8
/* The block colours, RGBA5551, row by row of blocks. */
static const uint16_t drawing_block_colors[16] = {
    0xF801u, 0x07C1u, 0x003Fu, 0xFFC1u, 0xF83Fu, 0x07FFu, 0x8421u, 0xFC01u,
    0x4211u, 0x0201u, 0xC631u, 0x7BDFu, 0x8001u, 0x003Fu, 0xF7BFu, 0x2109u,
};

/* The cube: half its edge, and its faces' colours as 8-bit RGB whose top five bits are the whole
   value (so that a 16-bit image holds them exactly), in the order +x, -x, +y, -y, +z, -z. */
#define DRAWING_CUBE_HALF 40.0f
static const uint8_t drawing_face_colors[6][3] = {
    {0xF8, 0x40, 0x40}, {0x40, 0xF8, 0x40}, {0x40, 0x40, 0xF8},
    {0xF8, 0xF8, 0x40}, {0xF8, 0x40, 0xF8}, {0x40, 0xF8, 0xF8},
};

/* The camera: the cube's centre sits DRAWING_DISTANCE in front of the eye and DRAWING_OFFSET_X to its
   right, seen DRAWING_TILT_DEGREES from above. The projection has a vertical cotangent of 2 at an
   aspect of 4:3, near and far planes at 10 and 1000. */
#define DRAWING_DISTANCE 300.0f
#define DRAWING_OFFSET_X 50.0f
#define DRAWING_TILT_SIN 0.42261826f /* 25 degrees */
#define DRAWING_TILT_COS 0.90630779f
#define DRAWING_NEAR 10.0f
#define DRAWING_FAR 1000.0f
#define DRAWING_COT 2.0f
#define DRAWING_ASPECT (4.0f / 3.0f)
/* The turn of a frame in whole degrees, 0-359. */
static inline uint32_t drawing_frame_angle(uint32_t frame) {
    return (DRAWING_ANGLE_START + frame * DRAWING_ANGLE_STEP) % 360;
}

/* The matrix group the cube is drawn in. */
#define DRAWING_GROUP_ID 0x0C0BE

/* The console's matrices act on row vectors (v' = v M), elements row after row. */

/* The projection. */
static inline void drawing_projection(float m[16]) {
    for (int i = 0; i < 16; i++) {
        m[i] = 0.0f;
    }
    m[0] = DRAWING_COT / DRAWING_ASPECT;
    m[5] = DRAWING_COT;
    m[10] = (DRAWING_NEAR + DRAWING_FAR) / (DRAWING_NEAR - DRAWING_FAR);
    m[11] = -1.0f;
    m[14] = 2.0f * DRAWING_NEAR * DRAWING_FAR / (DRAWING_NEAR - DRAWING_FAR);
}

/* The cube's model view for the turn whose sine and cosine are given: the turn about y, the tilt about
   x, then the move in front of the eye. */
static inline void drawing_model_view(float s, float c, float m[16]) {
    const float ts = DRAWING_TILT_SIN, tc = DRAWING_TILT_COS;
    /* Rows of the turn (x' = x c + z s, z' = -x s + z c) times the tilt (y' = y tc - z ts, z' = y ts + z tc).
     */
    const float rows[3][3] = {{c, s * ts, -s * tc}, {0.0f, tc, ts}, {s, -c * ts, c * tc}};
    for (int r = 0; r < 3; r++) {
        m[4 * r] = rows[r][0];
        m[4 * r + 1] = rows[r][1];
        m[4 * r + 2] = rows[r][2];
        m[4 * r + 3] = 0.0f;
    }
    m[12] = DRAWING_OFFSET_X;
    m[13] = 0.0f;
    m[14] = -DRAWING_DISTANCE;
    m[15] = 1.0f;
}

/* Vertex v (0-3) of face f in object space; each face's corners run counter-clockwise seen from
   outside the cube. */
static inline void drawing_cube_vertex(int f, int v, float out[3]) {
    /* The face's axis and side, and two edge axes whose order makes the turn counter-clockwise. */
    const int axis = f / 2;
    const float side = (f % 2 == 0) ? 1.0f : -1.0f;
    const int u = (axis + 1) % 3, w = (axis + 2) % 3;
    static const float us[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
    static const float ws[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    out[axis] = side * DRAWING_CUBE_HALF;
    out[u] = us[v] * DRAWING_CUBE_HALF * side;
    out[w] = ws[v] * DRAWING_CUBE_HALF;
}

/* The stand-in microcode segments the graphics tasks name (8-byte aligned, as the task record needs),
   as words in the console's order; the renderer's tests declare them a build of the F3DEX2 family. */
static const uint32_t drawing_microcode_text[4]
    __attribute__((aligned(8))) = {0x44524157u, 0x494E4721u, 1u, 2u};
static const uint32_t drawing_microcode_data[4] __attribute__((aligned(8))) = {0x43554245u, 3u, 4u, 5u};

/* The pixels the cartridge reads back after each frame's DP event: one of the background, four of
   the texture's blocks and two inside the cube's picture. */
#define DRAWING_SAMPLES 7
static const uint16_t drawing_samples[DRAWING_SAMPLES][2] = {
    {8, 8},
    {DRAWING_RECT_X + 4, DRAWING_RECT_Y + 4},
    {DRAWING_RECT_X + 12, DRAWING_RECT_Y + 4},
    {DRAWING_RECT_X + 20, DRAWING_RECT_Y + 28},
    {DRAWING_RECT_X + 28, DRAWING_RECT_Y + 12},
    {210, 120},
    {210, 90},
};

/* The report, big-endian words: the frames drawn, the number of the last one, then for the last frame
   the colour image's RGBA5551 value at every sample and the depth image's value at every sample. */
enum {
    DRAWING_REPORT_FRAMES = 0,
    DRAWING_REPORT_LAST_FRAME = 1,
    DRAWING_REPORT_COLORS = 2,
    DRAWING_REPORT_DEPTHS = DRAWING_REPORT_COLORS + DRAWING_SAMPLES,
    DRAWING_REPORT_WORDS = DRAWING_REPORT_DEPTHS + DRAWING_SAMPLES
};

#endif
