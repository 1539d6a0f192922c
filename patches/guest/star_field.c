/* The star field: stars spread over a virtual screen that scrolls with the camera's direction and
   turns with its roll, each drawn as a tiny quad under its own translation and in its own matrix
   group, so that between game frames each star slides from where it was drawn last. */
#include "drawing.h"

#define GAME_MODE 0x80177834u
#define STAR_COUNT 0x80178410u
#define STAR_X 0x80178288u
#define STAR_Y 0x80178290u
#define STAR_COLOUR 0x80178298u
#define SCROLL_X 0x80178420u
#define SCROLL_Y 0x80178424u
#define SCROLL_BASE_X 0x8017842Cu
#define SCROLL_BASE_Y 0x80178430u
#define ROLL 0x80178428u
#define STAGE_1_DRIFT 0x8015F96Cu

/* -480 / pi: screen units of scroll per radian of turn. */
#define SCROLL_PER_RADIAN -152.7887f
#define MARGIN 10.0f
#define BAND_STARS 1500u
/* In this mode the scene's count is tripled. */
#define TRIPLED_STARS_MODE 7u

const f32 star_field_width = 960.0f;
const f32 star_field_height = 720.0f;
f32 star_last_x[STAR_HISTORY];
f32 star_last_y[STAR_HISTORY];

/* Texturing off, no geometry modes, a flat colour from the vertices. */
#define STAR_SETUP                                                                                           \
    {                                                                                                        \
        0xBB000000u, 0xFFFFFFFFu, 0xB6000000u, 0x000E2201u, 0xE7000000u, 0x00000000u, 0xFCFFFFFFu,           \
            0xFFFE793Cu, 0xEF082C10u, 0x0F0A4000u, 0xB8000000u, 0x00000000u                                  \
    }
static const u32 star_setup[12] __attribute__((aligned(8))) = STAR_SETUP;
static const u32 band_star_setup[12] __attribute__((aligned(8))) = STAR_SETUP;

#define WHITE_CORNER(x, y)                                                                                   \
    { x, y, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF }
static const Vertex star_quad[4] __attribute__((aligned(8))) = {WHITE_CORNER(0, 0), WHITE_CORNER(0, 1),
                                                                WHITE_CORNER(1, 0), WHITE_CORNER(1, 1)};

static f32 absolute(f32 x) {
    return x < 0.0f ? -x : x;
}

/* Into [0, size) from within one size of it. */
static f32 wrap_once(f32 x, f32 size) {
    if (x >= size) {
        x -= size;
    }
    if (x < 0.0f) {
        x += size;
    }
    return x;
}

/* Into [0, size) from anywhere. */
static f32 wrap(f32 x, f32 size) {
    x -= (f32)(s32)(x / size) * size;
    return x < 0.0f ? x + size : x;
}

PATCH_REPLACEMENT(patch_800b6f50, 1, 0x800B6F50, void,
                  (f32 eye_x, f32 eye_y, f32 eye_z, f32 look_at_x, f32 look_at_y, f32 look_at_z)) {
    f32 dx = eye_x - look_at_x, dy = eye_y - look_at_y, dz = eye_z - look_at_z;
    f32 yaw = game_80005100(dx, dz);
    f32 turn = yaw <= -PI / 2 ? -PI - yaw : -yaw;
    if (turn <= -PI / 2) {
        turn += PI;
    }
    f32 pitch = game_80005100(dy, zorvek_sqrtf(dx * dx + dz * dz));
    u32 record = load_u32(PLAYER_RECORDS);
    f32 tilt = load_s32(STAGE) == 15 ? load_f32(record + 0x44) * 0.03f : 0.0f;
    f32 x = 2.0f * SCROLL_PER_RADIAN * turn + 3000.0f + load_f32(SCROLL_BASE_X);
    f32 y = tilt + 2.0f * SCROLL_PER_RADIAN * pitch + 3000.0f + load_f32(SCROLL_BASE_Y);
    f32 old_x = load_f32(SCROLL_X);
    x = wrap(x, star_field_width);
    store_f32(SCROLL_X, x);
    store_f32(SCROLL_Y, wrap(y, star_field_height));
    /* Stage 1's scripted drift follows the scroll's steps, not its jumps. */
    if (load_u32(GAME_MODE) == 7 && load_s32(STAGE) == 1 && load_s32(record + 0x1C8) == 2) {
        f32 step = absolute(x - old_x);
        if (step < 50.0f) {
            store_u32(STAGE_1_DRIFT, 0);
            if (step > 3.0f) {
                store_f32(STAGE_1_DRIFT, absolute(x - old_x - 3.0f) * 0.5f);
            }
        }
    }
}

/* RGBA 5-5-5-1 to a word of 8-bit channels, each 5-bit value's top bits repeated below it. */
static u32 star_colour(u32 colour) {
    u32 word = 0xFF;
    for (u32 channel = 0; channel < 3; channel++) {
        u32 v = (colour >> (11 - 5 * channel)) & 0x1F;
        word |= ((v << 3) | (v >> 2)) << (24 - 8 * channel);
    }
    return word;
}

typedef struct {
    f32 left, right, top, bottom; /* [left, right) and (top, bottom) or [top, bottom) */
    u32 top_excluded;
} Window;

static u32 visible(const Window* window, f32 x, f32 y) {
    u32 below_top = window->top_excluded ? y > window->top : y >= window->top;
    return x >= window->left && x < window->right && below_top && y < window->bottom;
}

static void draw_star(u32 i, f32 x, f32 y, u32 colour) {
    f32 half_width = star_field_width / 2, half_height = star_field_height / 2;
    u32 jumped = absolute(x - star_last_x[i]) > half_width || absolute(y - star_last_y[i]) > half_height;
    patch_open_group_or_cut(GROUP_ID_STAR + i, jumped ? GROUP_WRAPPED : GROUP_OBJECT);
    display_push();
    game_80005B00(display_top(), x - half_width, half_height - y, 0.0f, REPLACE);
    append_matrix();
    display_pop();
    display_list_append(0x0400103Fu, GUEST_ADDRESS(star_quad));
    display_list_append(0xB2100002u, star_colour(colour));
    display_list_append(0xB1020400u, 0x00020406u);
    patch_close_group();
    star_last_x[i] = x;
    star_last_y[i] = y;
}

static void draw_stars(u32 setup, u32 count, const Window* window) {
    game_800032B4(DISPLAY_LIST_CURSOR);
    display_list_append(F3DEX_CALL_WORD0, setup);
    if (count != 0) {
        f32 width = star_field_width, height = star_field_height;
        f32 scroll_x = wrap_once(load_f32(SCROLL_X), width);
        f32 scroll_y = wrap_once(load_f32(SCROLL_Y), height);
        store_f32(SCROLL_X, scroll_x);
        store_f32(SCROLL_Y, scroll_y);
        f32 roll = load_f32(ROLL);
        f32 c = cosf(roll), s = sinf(roll);
        u32 xs = load_u32(STAR_X), ys = load_u32(STAR_Y), colours = load_u32(STAR_COLOUR);
        for (u32 i = 0; i < count; i++) {
            f32 dx = wrap_once(load_f32(xs + 4 * i) + scroll_x, width) - width / 2;
            f32 dy = wrap_once(load_f32(ys + 4 * i) + scroll_y, height) - height / 2;
            f32 x = width / 2 + c * dx + s * dy;
            f32 y = height / 2 + c * dy - s * dx;
            if (visible(window, x, y)) {
                draw_star(i, x, y, load_u32(colours + 4 * i));
            }
        }
    }
    game_8000316C(DISPLAY_LIST_CURSOR);
    display_list_append(0xE7000000u, 0);
    display_list_append(0xBA000602u, 0);
}

PATCH_REPLACEMENT(patch_draw_starfield_8003daf0, 1, 0x8003DAF0, void, (void)) {
    u32 scene_stars = load_u32(STAR_COUNT);
    u32 count = STAR_HISTORY;
    /* A tripled count past the history would overwrite what lies after it. */
    if (load_u32(GAME_MODE) == TRIPLED_STARS_MODE && scene_stars <= STAR_HISTORY / 3) {
        count = 3 * scene_stars;
    }
    const Window window = {MARGIN, star_field_width - MARGIN, MARGIN, star_field_height - MARGIN, 0};
    draw_stars(GUEST_ADDRESS(star_setup), scene_stars == 0 ? 0 : count, &window);
}

PATCH_REPLACEMENT(patch_draw_starfield_band_8003de68, 1, 0x8003DE68, void, (s32 lower, s32 upper)) {
    const Window window = {0.0f, star_field_width, (f32)(lower + 245), (f32)(upper + 245), 1};
    draw_stars(GUEST_ADDRESS(band_star_setup), BAND_STARS, &window);
}
