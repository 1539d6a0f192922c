#include "frame_list.h"

#include "f3dex2.h"

#define PI_OVER_180 0.017453292519943295f

static void put_half(uint8_t* at, uint32_t half) {
    at[0] = (uint8_t)(half >> 8);
    at[1] = (uint8_t)half;
}

static void put_word(uint8_t* at, uint32_t word) {
    put_half(at, word >> 16);
    put_half(at + 2, word);
}

/* Sine and cosine of a whole number of degrees: the quadrant by integer arithmetic, then series on
   at most 45 degrees, where their error stays below 1e-7. The cartridge runs without a C library. */
static float sine_series(float x) {
    const float x2 = x * x;
    return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f))));
}

static float cosine_series(float x) {
    const float x2 = x * x;
    return 1.0f - x2 / 2.0f * (1.0f - x2 / 12.0f * (1.0f - x2 / 30.0f * (1.0f - x2 / 56.0f)));
}

static void sine_cosine(uint32_t degrees, float* s, float* c) {
    /* degrees = 90 q + r with r in [-45, 45). */
    const uint32_t shifted = (degrees + 45) % 360;
    const uint32_t q = shifted / 90;
    const float x = ((float)(shifted % 90) - 45.0f) * PI_OVER_180;
    const float sr = sine_series(x), cr = cosine_series(x);
    const float sines[4] = {sr, cr, -sr, -cr};
    const float cosines[4] = {cr, -sr, -cr, sr};
    *s = sines[q];
    *c = cosines[q];
}

/* Fixed point 16.16, rounded to nearest. */
static int32_t fixed(float value) {
    return (int32_t)(value * 65536.0f + (value < 0.0f ? -0.5f : 0.5f));
}

/* The console's matrix record: the 16 integer halves, then the 16 fraction halves. */
static void put_matrix(uint8_t* at, const float m[16]) {
    for (int i = 0; i < 16; i++) {
        const uint32_t bits = (uint32_t)fixed(m[i]);
        put_half(at + 2 * i, bits >> 16);
        put_half(at + 32 + 2 * i, bits);
    }
}

static int16_t rounded(float value) {
    return (int16_t)(value < 0.0f ? value - 0.5f : value + 0.5f);
}

static void fill_records(uint8_t* records, uint32_t frame) {
    /* Scale and translate (160, 120, 511) in quarter pixels and the depth range's units. */
    const uint32_t viewport[2] = {(DRAWING_WIDTH * 2) << 16 | (DRAWING_HEIGHT * 2), 0x01FF0000u};
    for (int i = 0; i < 4; i++) {
        put_word(records + FRAME_VIEWPORT + 4 * i, viewport[i % 2]);
    }
    float m[16];
    drawing_projection(m);
    put_matrix(records + FRAME_PROJECTION, m);
    float s, c;
    sine_cosine(drawing_frame_angle(frame), &s, &c);
    drawing_model_view(s, c, m);
    put_matrix(records + FRAME_MODEL_VIEW, m);
    /* x, y, z, flag, s, t, then the face's colour with full alpha. */
    for (int f = 0; f < 6; f++) {
        for (int v = 0; v < 4; v++) {
            uint8_t* at = records + FRAME_VERTICES + 16 * (4 * f + v);
            float position[3];
            drawing_cube_vertex(f, v, position);
            for (int k = 0; k < 3; k++) {
                put_half(at + 2 * k, (uint16_t)rounded(position[k]));
            }
            put_half(at + 6, 0);
            put_word(at + 8, 0);
            put_word(at + 12, (uint32_t)drawing_face_colors[f][0] << 24 |
                                  (uint32_t)drawing_face_colors[f][1] << 16 |
                                  (uint32_t)drawing_face_colors[f][2] << 8 | 0xFF);
        }
    }
}

static void clear_image(gfx_list* list, uint32_t address, uint32_t pixel) {
    gfx_pipe_sync(list);
    gfx_image(list, G_SETCIMG, G_IM_FMT_RGBA, G_IM_SIZ_16b, DRAWING_WIDTH, address);
    gfx_fill_color(list, pixel << 16 | pixel);
    gfx_fill_rect(list, 0, 0, DRAWING_WIDTH - 1, DRAWING_HEIGHT - 1);
}

uint32_t frame_encode(uint32_t* words, uint8_t* records, const struct frame_places* places, uint32_t frame) {
    fill_records(records, frame);
    gfx_list list = {words};
    gfx_extended_on(&list);
    gfx_extended(&list, EXTENDED_SET_RENDER_TO_RAM, 1);
    /* The game's rate as the renderer's patches name it, so that a retrace the machine's pace makes
       the game miss does not make its rate unknown. */
    gfx_extended(&list, EXTENDED_SET_REFRESH_RATE, DRAWING_FRAME_RATE);
    gfx_scissor(&list, 0, 0, DRAWING_WIDTH, DRAWING_HEIGHT);

    /* Fill mode: the depth image cleared as a colour image, then the colour image. */
    gfx_depth_image(&list, places->depth_image);
    gfx_other_mode(&list, G_SETOTHERMODE_H, 0, 24, G_CYC_FILL | G_CD_DISABLE | G_AD_DISABLE);
    gfx_other_mode(&list, G_SETOTHERMODE_L, 3, 29, 0);
    clear_image(&list, places->depth_image, DRAWING_DEPTH_CLEAR);
    clear_image(&list, places->color_image, DRAWING_CLEAR_COLOR);

    /* The texture into texture memory as one block, then a rectangle of it, point sampled. */
    gfx_pipe_sync(&list);
    gfx_other_mode(&list, G_SETOTHERMODE_H, 0, 24,
                   G_CYC_1CYCLE | G_TP_NONE | G_TF_POINT | G_TC_FILT | G_CD_DISABLE | G_AD_DISABLE);
    gfx_other_mode(&list, G_SETOTHERMODE_L, 3, 29, G_RM_OPA_SURF_BOTH);
    gfx_combine(&list, G_CCMUX_0_A, G_CCMUX_0_A, G_CCMUX_0_C, G_CCMUX_TEXEL0, G_ACMUX_0, G_ACMUX_0, G_ACMUX_0,
                G_ACMUX_TEXEL0);
    gfx_image(&list, G_SETTIMG, G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, places->texture);
    gfx_tile(&list, G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, 0);
    gfx_load_sync(&list);
    gfx_load_block(&list, G_TX_LOADTILE, DRAWING_TEXTURE_SIZE * DRAWING_TEXTURE_SIZE,
                   (2048 + DRAWING_TEXTURE_SIZE * 2 / 8 - 1) / (DRAWING_TEXTURE_SIZE * 2 / 8));
    gfx_pipe_sync(&list);
    gfx_tile(&list, G_IM_FMT_RGBA, G_IM_SIZ_16b, DRAWING_TEXTURE_SIZE * 2 / 8, 0, G_TX_RENDERTILE, 5, 5);
    gfx_tile_size(&list, G_TX_RENDERTILE, DRAWING_TEXTURE_SIZE - 1, DRAWING_TEXTURE_SIZE - 1);
    gfx_texture_rect(&list, G_TX_RENDERTILE, DRAWING_RECT_X, DRAWING_RECT_Y,
                     DRAWING_RECT_X + DRAWING_TEXTURE_SIZE, DRAWING_RECT_Y + DRAWING_TEXTURE_SIZE);

    /* The cube: flat shade colours, depth compared and written, back faces culled, in its matrix
       group so that frames between this one and the last show it turned part of the way. */
    gfx_pipe_sync(&list);
    gfx_other_mode(&list, G_SETOTHERMODE_L, 3, 29, G_RM_ZB_OPA_SURF_BOTH);
    gfx_combine(&list, G_CCMUX_0_A, G_CCMUX_0_A, G_CCMUX_0_C, G_CCMUX_SHADE, G_ACMUX_0, G_ACMUX_0, G_ACMUX_0,
                G_ACMUX_SHADE);
    gfx_texture_off(&list);
    gfx_geometry_mode(&list, G_ZBUFFER | G_SHADE | G_CULL_BACK);
    gfx_viewport(&list, places->records + FRAME_VIEWPORT);
    gfx_matrix(&list, places->records + FRAME_PROJECTION, G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
    gfx_matrix_group(&list, DRAWING_GROUP_ID,
                     EXTENDED_GROUP_PUSH | EXTENDED_GROUP_DECOMPOSE | EXTENDED_GROUP_POSITION_ON |
                         EXTENDED_GROUP_ROTATION_ON | EXTENDED_GROUP_SCALE_ON);
    gfx_matrix(&list, places->records + FRAME_MODEL_VIEW, G_MTX_LOAD | G_MTX_NOPUSH);
    gfx_vertices(&list, places->records + FRAME_VERTICES, 24, 0);
    for (uint32_t f = 0; f < 6; f++) {
        const uint32_t v = 4 * f;
        gfx_triangles(&list, v, v + 1, v + 2, v, v + 2, v + 3);
    }
    gfx_extended(&list, EXTENDED_POP_MATRIX_GROUP, 1);

    gfx_full_sync(&list);
    gfx_end(&list);
    return (uint32_t)(list.at - words);
}

void frame_fill_texture(uint8_t* texels) {
    for (uint32_t y = 0; y < DRAWING_TEXTURE_SIZE; y++) {
        for (uint32_t x = 0; x < DRAWING_TEXTURE_SIZE; x++) {
            const uint32_t block =
                (y / DRAWING_TEXTURE_BLOCK) * (DRAWING_TEXTURE_SIZE / DRAWING_TEXTURE_BLOCK) +
                x / DRAWING_TEXTURE_BLOCK;
            put_half(texels + 2 * (y * DRAWING_TEXTURE_SIZE + x), drawing_block_colors[block]);
        }
    }
}
