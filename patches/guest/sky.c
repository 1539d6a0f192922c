/* The backdrop's sky: one billboard chosen by the stage, placed from two stored coordinates that
   follow the view angles, in one matrix group, then a field of 900 points, each in a group of its
   own. */
#include "drawing.h"

/* Draws the sky for one frame from words at fixed addresses: stored coordinates, a roll and a few
   counters. patch_draw_sky passes the stage and player 0's record to draw_billboard, which tests
   the view angles, shifts and wraps the coordinates for the stage's key and hands them to
   draw_key, which picks size, colour and model. draw_points then runs whether or not a billboard
   was drawn. Pushes and pops, like group opens and closes, pair up on every path, so an early
   return has to come before them. */
#define BILLBOARD_X 0x80178420u
#define BILLBOARD_Y 0x80178424u
#define BILLBOARD_ROLL 0x80178428u
#define MENU_SKY 0x8017827Cu
#define VIEW_MODE 0x80177880u
#define MESSAGE_SHOWN 0x80177820u
#define SKY_COUNTER 0x80177A80u
#define SMALL_SUN 0x80177930u
#define DISTANCE 0x80177D20u
#define SUN_SIZE 0x8015F984u
#define GLOW_ALPHA 0x8015F960u
#define POINT_DEPTH 0x80178414u
#define POINTS_X 0x80178288u
#define POINTS_Y 0x80178290u
#define SKY_POINTS 900u

enum { STATE_DOWN = 7, STATE_CLEARED = 8 };
/* The billboard of stages 1 and 2 seen from the menu. */
#define GLOW_KEY 77

static f32 wrapped(f32 x, f32 size) {
    return game_80004E20(x, size);
}
static f32 smaller(f32 a, f32 b) {
    return a < b ? a : b;
}

/* The billboard at (x - 120, y, -290), scaled, then its extra commands and its model. */
static void billboard(f32 x, f32 y, f32 sx, f32 sy, f32 sz, u32 glow_colour, u32 model) {
    display_translate(x - 120.0f, y, -290.0f);
    display_scale(sx, sy, sz);
    append_matrix();
    /* Zero stands for no colour: the model is then drawn with the state draw_billboard set up. */
    if (glow_colour != 0) {
        game_800B94A0();
        primitive_colour(glow_colour);
    }
    call_list(model);
}

static void glow(f32 h, f32 v) {
    /* The value is truncated, so 0.9 gives 0 and nothing is drawn. It has to stay within 0 to 255,
       because it is merged into the low byte of the colour. */
    u32 alpha = (u32)(s32)load_f32(GLOW_ALPHA);
    if (alpha == 0) {
        return;
    }
    game_800B94A0();
    primitive_colour(0xFFFFFF00u | alpha);
    display_translate(h - 120.0f, 120.0f - v, -290.0f);
    display_scale(1.7f, 1.7f, 1.0f);
    display_push();
    /* The two turns cancel, so the picture stays upright while the first stretch swings round by
       10 degrees a frame. At frame 0 both stretches line up, giving 1.1449 by 0.8649; at frame 9
       they are at right angles and give 0.9951 both ways. */
    display_rotate_z(frame_number() * -10.0f * DEGREES);
    display_scale(1.07f, 0.93f, 1.0f);
    display_rotate_z(frame_number() * 10.0f * DEGREES);
    display_scale(1.07f, 0.93f, 1.0f);
    append_matrix();
    call_list(0x07001540u);
    display_pop();
}

static void draw_key(u32 key, f32 h, f32 v, u32 q) {
    s32 counter = load_s32(SKY_COUNTER);
    f32 s;
    switch (key) {
    case 1:
        /* Before counter 261 a player in state 7 still falls through to the distance test; at or
           below that distance nothing is drawn. */
        if (player_state(q) == STATE_DOWN && counter >= 261) {
            billboard(h, 90.0f - v, 0.5f, 0.5f, 1.0f, 0, 0x0600DDF0u);
        } else if (load_f32(DISTANCE) > 185668.0f) {
            billboard(h, -10.0f - v, 0.4f, 0.4f, 1.0f, 0, 0x0600DDF0u);
        }
        break;
    case 2:
        if (load_u32(MESSAGE_SHOWN) == 0) {
            billboard(h, 120.0f - v, 3.0f, 3.0f, 1.0f, 0xFFFFFFC0u, 0x06029890u);
        }
        break;
    case 3:
    case 4:
        /* Outside state 7 the size grows with distance: 25000 gives 1.5, drawn at 1.125, and the
           cap of 3.5 is met at 75000. */
        s = player_state(q) == STATE_DOWN ? smaller(load_f32(SUN_SIZE), 3.5f)
                                          : smaller(load_f32(DISTANCE) * 0.00004f + 0.5f, 3.5f);
        billboard(h, 120.0f - v, 0.75f * s, 0.75f * s, 1.0f, 0, 0x0601BB40u);
        break;
    case 5:
        billboard(h, 120.0f - v, 0.4f, 0.4f, 1.0f, 0xFFFFFFC0u, 0x06001840u);
        break;
    case 10:
        billboard(h, 120.0f - v, 0.2f, 0.2f, 1.0f, 0xFFFFFFFFu, 0x06003760u);
        break;
    case 14:
        s = counter > 500 && load_u8(SMALL_SUN) == 0 ? 0.75f : 1.5f;
        billboard(h, 120.0f - v, s, s, s, 0, 0x0600B4B0u);
        break;
    case 17:
        s = counter > 500 && player_state(q) == STATE_DOWN ? 1.3f : 1.0f;
        billboard(h, 120.0f - v, s, s, s, 0, 0x0600D190u);
        break;
    case 18:
        display_translate(h - 120.0f, 120.0f - v, -290.0f);
        display_scale(0.5f, 0.5f, 0.5f);
        display_rotate_x(PI / 2);
        append_matrix();
        call_list(0x06002F80u);
        break;
    case GLOW_KEY:
        glow(h, v);
        break;
    default:
        break;
    }
}

static void draw_billboard(u32 stage, u32 q) {
    patch_open_group_or_cut(GROUP_ID_BACKDROP(stage), GROUP_BACKDROP);
    display_push();
    f32 a = game_8009F768(load_f32(q + 0x58)), b = game_8009F768(load_f32(q + 0x5C));
    /* Out of view, the group is still opened and closed, but holds no billboard. */
    if (!((a >= 110.0f && a <= 260.0f) || (b >= 40.0f && b <= 325.0f))) {
        game_800B9358();
        u32 key = load_u32(MENU_SKY) == 1 && (stage == 1 || stage == 2) ? GLOW_KEY : stage;
        f32 hb = load_f32(BILLBOARD_X), vb = load_f32(BILLBOARD_Y);
        if (key == 10) {
            hb = wrapped(hb - 30.0f, 1080.0f);
            /* Adding 360 first keeps the sum positive for stored values from 0 up: 10 becomes 330. */
            vb = wrapped(vb + 360.0f - 40.0f, 360.0f);
        } else if (key == 2) {
            hb = wrapped(hb + 60.0f, 1080.0f);
            vb = wrapped(vb + 360.0f - 40.0f, 360.0f);
        } else if (key == 5 && load_u32(VIEW_MODE) == 0) {
            /* 960 + 120 is one whole period of the wrap. With the mode word set, key 5 takes the
               plain wrap in the last branch. */
            hb = wrapped(hb + 960.0f + 120.0f, 1080.0f);
            vb = wrapped(vb, 360.0f);
        } else if (key == 14) {
            hb = wrapped(hb - 34.5f, 1080.0f);
            vb = wrapped(vb + 19.0f, 360.0f);
        } else if (key == 17) {
            if (!(player_state(q) == STATE_DOWN && load_s32(q + 0x1D0) >= 10)) {
                vb = wrapped(vb + 360.0f - 100.0f, 360.0f);
            }
        } else {
            hb = wrapped(hb, 1080.0f);
            vb = wrapped(vb, 360.0f);
        }
        /* The roll precedes draw_key's translation, so it swings the billboard's position about
           the view axis as well as its picture. */
        display_rotate_z(load_f32(BILLBOARD_ROLL));
        /* Brings values from the far end of the range back beside 0: vb 330 with b at 350 gives
           -30, so y is 150 and not -210. */
        f32 v = vb > 280.0f && b > 180.0f ? vb - 360.0f : vb;
        f32 h = hb > 380.0f && a < 180.0f ? hb - 960.0f : hb;
        draw_key(key, h, v, q);
    }
    display_pop();
    patch_close_group();
}

static void draw_points(void) {
    f32 depth = load_f32(POINT_DEPTH);
    /* The negated test also skips a NaN depth. */
    if (!(depth > 0.0f)) {
        return;
    }
    game_800B92F8();
    primitive_colour(0x8080FFFFu);
    u32 xs = load_u32(POINTS_X), ys = load_u32(POINTS_Y);
    f32 angle = 0.0f;
    for (u32 i = 0; i < SKY_POINTS; i++) {
        /* Points are placed anew on each drawing and written back, so both arrays need room for
           900 floats. A result of 0.5 gives x = 640, which the translation puts at 0. */
        f32 x = game_80004FE8() * 1440.0f - 80.0f;
        store_f32(xs + 4 * i, x);
        f32 y = game_80004FE8() * 1080.0f - 60.0f;
        store_f32(ys + 4 * i, y);
        patch_open_group(GROUP_ID_SKY_POINT + i, GROUP_OBJECT);
        display_push();
        display_translate((x - 160.0f - 480.0f) * 10.0f, (y - 120.0f - 20.0f) * 10.0f, -5000.0f);
        display_rotate_z(angle);
        display_scale(10.0f, 1.0f, -load_f32(POINT_DEPTH));
        append_matrix();
        call_list(0x800CFD80u);
        display_pop();
        /* An eighth of a turn per point, so the orientation repeats after eight points. */
        angle += 0.78539819f;
        patch_close_group();
    }
}

void patch_draw_sky(u32 stage) {
    u32 q = player_record(0);
    if (player_state(q) != STATE_CLEARED) {
        draw_billboard(stage, q);
    }
    draw_points();
}
