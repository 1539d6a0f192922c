/* The backdrop, drawn once a frame before the world: a panorama of panels repeated side by side that
   scrolls with the viewing player's heading, or a sky of one billboard and a field of points. Each
   panel, billboard and point is a matrix group; the panels of one panorama share their stage's id. */
#include "drawing.h"

#define BACKDROP_PHASE 0x80177AB0u
#define BACKDROP_MODE 0x80177C98u
#define STAGE_VARIANT 0x8017789Cu
#define WIDENED 0x80177C70u
#define VIEW_MODE 0x80177880u
#define SCROLL_OFFSET 0x8015F968u
#define STAGE_9_BRIGHTNESS 0x80161394u
#define STAGE_9_ALPHA 0x800C9C30u

enum { MODE_PANORAMA = 0, MODE_SKY = 1 };
/* Player states of record 0 that the backdrop tests. */
enum { STATE_INTRO = 2, STATE_DOWN = 7, STATE_CLEARED = 8, STATE_EXCUSED = 9 };

/* The panorama's width: a copy is drawn 7279 units after the last. */
#define PANORAMA_WIDTH 7280.0f
#define PANEL_STEP 7279.0f

static f32 heading(u32 record) {
    return game_8009F768(load_f32(record + 0x58));
}
static void roll(u32 record) {
    display_rotate_z(load_f32(record + 0x34) * DEGREES);
}
static f32 scroll_a(u32 p) {
    return game_80004E20(heading(p) * -20.222221f * 5.0f, PANORAMA_WIDTH);
}
static f32 scroll_b(u32 p, f32 adjustment) {
    return game_80004E20((heading(p) - load_f32(p + 0x114)) * -40.444439f * 2.0f + adjustment,
                         PANORAMA_WIDTH);
}
static f32 height(u32 p, f32 pitch_scale, f32 height_scale) {
    return load_f32(p + 0x5C) * pitch_scale + load_f32(p + 0x44) * height_scale;
}

/* The copies of the panel, each one group of the stage's id holding the panel drawn with the matrix
   appended before it and the matrix of the next copy. */
static void strip(u32 stage, u32 copies, u32 flags, u32 panel) {
    for (u32 copy = 0; copy < copies; copy++) {
        patch_open_group_or_cut(GROUP_ID_BACKDROP(stage), flags);
        if (panel != 0) {
            call_list(panel);
        }
        display_translate(PANEL_STEP, 0.0f, 0.0f);
        append_matrix();
        patch_close_group();
    }
}

static void base(f32 x, f32 y, f32 z) {
    display_translate(x, y, z);
    append_matrix();
}

/* The panel of each panorama stage; stage 20's depends on its variant and stage 13's on record 0. */
static const u32 panorama_panels[21] = {
    [0] = 0x060059F0u,  [6] = 0x060046F0u,  [7] = 0x0601E150u,  [8] = 0x06013480u, [11] = 0x06019220u,
    [12] = 0x06000A80u, [14] = 0x0600D9F0u, [16] = 0x0600F1D0u, [19] = 0x0600F670u};

static u32 panorama_panel(u32 stage) {
    if (stage == 20) {
        u32 variant = load_u32(STAGE_VARIANT);
        return variant == 1 ? 0x030146B0u : variant == 0 ? 0x0302D4D0u : 0x03011E40u;
    }
    return panorama_panels[stage];
}

/* Stages 0 and 6: the panorama's half-turn shift follows record 0's heading. */
static void first_panorama(u32 stage, u32 p, u32 q) {
    roll(p);
    u32 view_mode = load_u32(VIEW_MODE);
    f32 x = scroll_a(p) - 14560.0f;
    if (heading(q) < 180.0f && view_mode == 0) {
        x -= PANORAMA_WIDTH;
    }
    s32 state = player_state(q);
    f32 y = height(p, -6000.0f, -0.6f) - 2000.0f;
    if (stage == 0 && state == STATE_INTRO) {
        y += 100.0f;
    }
    base(x, y, -6000.0f);
    u32 automatic = view_mode != 0 || state == STATE_INTRO || state == STATE_DOWN || state == STATE_EXCUSED;
    strip(stage, 6, automatic ? GROUP_COPIES : GROUP_OBJECT, panorama_panel(stage));
}

/* Stages 7, 8, 11 and 12. */
static void far_panorama(u32 stage, u32 p, u32 q) {
    s32 state = player_state(q);
    f32 adjustment = 0.0f, dip = 0.0f;
    if (stage == 12 && state == STATE_INTRO && load_s32(q + 0x1D0) < 3) {
        adjustment = load_f32(SCROLL_OFFSET) + sinf(load_f32(q + 0x58)) * 20.0f;
        store_f32(SCROLL_OFFSET, adjustment);
    }
    if (stage == 7 && state == STATE_INTRO && load_s32(q + 0x1D0) >= 2 && load_f32(q + 0x48) <= -1900.0f) {
        dip = sinf(load_f32(q + 0x5C)) * 7000.0f;
        store_f32(SCROLL_OFFSET, dip);
    }
    game_800B9328();
    roll(p);
    display_scale(1.5f, 1.0f, 1.0f);
    f32 x = scroll_b(p, adjustment) - 14560.0f;
    if (heading(q) < 180.0f) {
        x -= PANORAMA_WIDTH;
    }
    f32 lift = stage == 7 ? -3500.0f : stage == 11 ? -4000.0f : -3000.0f;
    f32 y = height(p, -7000.0f, -0.6f) + lift;
    if (stage == 7) {
        y -= dip < 0.0f ? -dip : dip;
    }
    base(x, y, -7000.0f);
    u32 automatic = state == STATE_INTRO || state == STATE_DOWN;
    strip(stage, 6, automatic ? GROUP_COPIES : GROUP_BACKDROP, panorama_panel(stage));
}

/* Stage 13, only while record 0 is in its intro; the panel is read again for each copy. */
static void stage_13_panorama(u32 p, u32 q) {
    if (player_state(q) != STATE_INTRO) {
        return;
    }
    game_800B9328();
    roll(p);
    display_scale(1.5f, 1.0f, 1.0f);
    base(scroll_b(p, 0.0f) - 14560.0f, height(p, -7000.0f, -0.6f), -7000.0f);
    for (u32 copy = 0; copy < 5; copy++) {
        strip(13, 1, GROUP_COPIES, player_state(q) == STATE_INTRO ? 0x0601AFF0u : 0x0601C080u);
    }
}

/* Stages 14, 16, 19 and 20. */
static void near_panorama(u32 stage, u32 p) {
    roll(p);
    display_translate(scroll_a(p) - 14560.0f, height(p, -6000.0f, -0.4f) - 2000.0f, -6000.0f);
    if (stage == 14) {
        display_translate(0.0f, -2000.0f, 0.0f);
    } else if (stage == 16) {
        display_translate(0.0f, -2500.0f, 0.0f);
    }
    append_matrix();
    strip(stage, 6, GROUP_COPIES, panorama_panel(stage));
}

static u32 stage_9_alpha(void) {
    return (u32)(s32)load_f32(STAGE_9_ALPHA) & 0xFF;
}

static void stage_9_layer(f32 size, f32 turn_per_frame, u32 q) {
    display_push();
    display_scale(size, size, 1.0f);
    display_rotate_z((frame_number() * turn_per_frame + load_f32(q + 0x34)) * DEGREES);
    append_matrix();
    call_list(0x0C039208u);
    display_pop();
}

static void stage_9_backdrop(u32 phase, u32 p, u32 q) {
    if (phase == 6) {
        return;
    }
    patch_open_group_or_cut(GROUP_ID_BACKDROP(9), GROUP_COPIES);
    if (phase == 7 || phase == 2) {
        roll(p);
        display_translate(0.0f, -4000.0f, -7000.0f);
        append_matrix();
        call_list(0x0600F670u);
    } else {
        render_preset(0x3E);
        if (phase == 3 || phase == 4) {
            if (phase == 3) {
                store_f32(STAGE_9_BRIGHTNESS, 255.0f);
            } else {
                f32 target = (load_u32(FRAME) & 8) != 0 ? 120.0f : 0.0f;
                game_8009BC2C(STAGE_9_BRIGHTNESS, target, 1.0f, 30.0f, 0.0f);
            }
            u32 brightness = (u32)(s32)load_f32(STAGE_9_BRIGHTNESS);
            primitive_colour(0xFF000000u | (brightness << 16) | ((brightness & 0xFF) << 8) | stage_9_alpha());
            roll(p);
            display_translate(scroll_a(p) - 14560.0f, height(p, -6000.0f, -0.4f) - 2000.0f, -6000.0f);
            display_translate(0.0f, -2500.0f, 0.0f);
            append_matrix();
            for (u32 copy = 0; copy < 5; copy++) {
                if (copy != 0) {
                    display_translate(PANORAMA_WIDTH, 0.0f, 0.0f);
                    append_matrix();
                }
                call_list(0x060038E0u);
            }
        } else {
            primitive_colour(phase == 5 ? 0xFFFFFF40u : 0x00FF8000u | stage_9_alpha());
            display_translate(0.0f, 0.0f, -290.0f);
            stage_9_layer(11.0f, 1.5f, q);
            if (phase != 5) {
                stage_9_layer(10.0f, -1.3f, q);
            }
        }
    }
    patch_close_group();
}

static void panorama(u32 stage) {
    u32 p = viewing_player(), q = player_record(0);
    switch (stage) {
    case 0:
    case 6:
        first_panorama(stage, p, q);
        break;
    case 7:
    case 8:
    case 11:
    case 12:
        far_panorama(stage, p, q);
        break;
    case 9:
        stage_9_backdrop(load_u8(BACKDROP_PHASE), p, q);
        break;
    case 13:
        stage_13_panorama(p, q);
        break;
    case 14:
    case 16:
    case 19:
    case 20:
        near_panorama(stage, p);
        break;
    default:
        break;
    }
}

PATCH_REPLACEMENT(patch_draw_background_8003e1e8, 1, 0x8003E1E8, void, (void)) {
    if (load_u8(BACKDROP_PHASE) == 0) {
        return;
    }
    display_push();
    if (load_u32(WIDENED) == 2) {
        display_scale(1.2f, 1.2f, 1.0f);
    }
    u32 stage = load_u32(STAGE);
    u32 mode = load_u8(BACKDROP_MODE);
    if (stage == 20 && load_u32(STAGE_VARIANT) == 2) {
        mode = MODE_PANORAMA;
    }
    if (stage == 10) {
        mode = MODE_SKY;
    }
    if (mode == MODE_SKY) {
        patch_draw_sky(stage);
    } else if (mode == MODE_PANORAMA) {
        render_preset(0x11);
        panorama(stage);
    }
    /* The one pop of the entry's push, for every stage: stage 13's panorama popped once more
       before, leaving the stack a level below its base, where later matrices overwrote the stack's
       own top pointer. */
    display_pop();
}
