/* 3D models that belong to the screen: a row of three status icons held at the left edge of a wide
   screen, and a direction arrow at one of twelve places, the side ones held at their edge. Each
   piece is in a group of a fixed id so the renderer follows its own motion. */
#include "drawing.h"

#define VIEWPORT_SLOT 0x80137E58u
#define ORIGIN_LEFT 0x000u
#define ORIGIN_NONE 0x800u
#define ICON_SPIN 0x801618B0u
#define ICON_SECOND_SPIN 0x801618B4u
#define ICON_FRAME 0x801618C8u
#define SEQUENCE_TIMER 0x80161910u
#define TARGET_COUNT 0x80161A90u
#define LIGHTED_COUNT 0x80161A91u
#define LAYOUT_WORD 0x80177C70u
#define ICONS 3u
#define ICON_ENTRIES 4u
#define ICON_FRAMES 12
#define FLASH_TIME 14u
#define DIM_COLOUR 0xB4B40032u

enum { ICON_IDLE, ICON_LIT, ICON_DIMMED };

/* Icon k's fields, k = 1..4. */
static u32 icon_state(u32 k) {
    return 0x80161860u + 4 * k;
}
static u32 icon_timer(u32 k) {
    return 0x80161900u + 4 * (k - 1);
}
static u32 icon_flash(u32 k) {
    return 0x801618B4u + 4 * k;
}

static void load_viewport_anchored(u32 origin) {
    const LumarcExtendedSetViewport viewport = {.origin = origin, .address = load_u32(VIEWPORT_SLOT)};
    PATCH_APPEND_EXTENDED(SetViewport, viewport);
}

/* The display matrix set to the icon's place (mode 0: a fresh translation). */
static void place_icon(u32 k, f32 dx, f32 dy) {
    static const f32 xs[ICONS] = {-30.0f, -26.0f, -22.0f};
    game_80005B00(display_top(), xs[k - 1] + dx, 28.0f + dy, -100.0f, REPLACE);
}

static void place_and_size_icon(u32 k) {
    u32 alternative = load_u32(LAYOUT_WORD) == 2;
    place_icon(k, alternative ? -7.0f : 0.0f, alternative ? 7.0f : 0.0f);
    display_scale_uniform(alternative ? 0.34f : 0.28f);
    append_matrix();
}

static void draw_dimmed_icon(void) {
    primitive_colour(DIM_COLOUR);
    call_list(0x01012110u);
}

static void advance_sequence(void) {
    f32 frame = load_f32(ICON_FRAME) + 0.7f;
    store_f32(ICON_FRAME, frame >= 12.0f ? 0.0f : frame);
    u32 sequence = load_u32(SEQUENCE_TIMER);
    u32 expired = sequence == 0;
    if (!expired) {
        store_u32(SEQUENCE_TIMER, sequence - 1);
        expired = sequence - 1 == 0;
    }
    for (u32 k = 1; k <= ICON_ENTRIES; k++) {
        u32 timer = load_u32(icon_timer(k));
        if (timer != 0) {
            store_u32(icon_timer(k), timer - 1);
        }
    }
    u32 count = load_u8(LIGHTED_COUNT);
    if (expired && count < load_u8(TARGET_COUNT)) {
        count++;
        store_u8(LIGHTED_COUNT, (u8)count);
        u32 k = count % 3 == 0 ? 3 : count % 3;
        store_u32(icon_state(k), ICON_LIT);
        store_u32(icon_timer(k), FLASH_TIME);
        store_f32(icon_flash(k), 0.0f);
        if (k == 3) {
            store_u32(SEQUENCE_TIMER, count == 3 ? 56 : 28);
        }
    }
}

static void draw_icon(u32 k) {
    static const u32 animation[ICON_FRAMES] = {0x0101C170u, 0x0101C000u, 0x0101BE90u, 0x0101BD20u,
                                               0x0101BBB0u, 0x0101BA40u, 0x0101B8D0u, 0x0101B760u,
                                               0x0101B5F0u, 0x0101B480u, 0x0101B310u, 0x0101B1A0u};
    u32 state = load_u32(icon_state(k));
    u32 timer = load_u32(icon_timer(k));
    if (state == ICON_IDLE) {
        render_preset(0x3E);
        display_push();
        place_and_size_icon(k);
        draw_dimmed_icon();
        display_pop();
        return;
    }
    if (state != ICON_LIT && state != ICON_DIMMED) {
        return;
    }
    if (timer != 0) {
        f32 size = load_f32(icon_flash(k)) + (timer > 6 ? 0.15f : -0.15f);
        store_f32(icon_flash(k), size);
        render_preset(0x3E);
        primitive_colour(0xFFFFFFFFu);
        patch_open_group(GROUP_ID_STATUS_ICON + 3 + (k - 1), GROUP_OBJECT);
        display_push();
        place_icon(k, 0.0f, 0.0f);
        display_rotate_z(load_f32(ICON_SPIN) * DEGREES);
        display_scale_uniform(size);
        append_matrix();
        call_list(0x0101C2E0u);
        display_pop();
        patch_close_group();
        if (timer >= 7) {
            return;
        }
    }
    render_preset(state == ICON_DIMMED ? 0x3E : 0x24);
    patch_open_group(GROUP_ID_STATUS_ICON + 6 + (k - 1), GROUP_OBJECT);
    display_push();
    place_and_size_icon(k);
    if (state == ICON_LIT) {
        call_list(animation[(s32)load_f32(ICON_FRAME)]);
    } else {
        draw_dimmed_icon();
    }
    display_pop();
    patch_close_group();
}

/* A cycle's last lighting done: every icon flashes once more, the lit ones dimmed. */
static void end_cycle(void) {
    u32 count = load_u8(LIGHTED_COUNT);
    if (count == 0 || count % 3 != 0 || load_u32(SEQUENCE_TIMER) != 1) {
        return;
    }
    u32 any_lit = 0;
    for (u32 k = 1; k <= ICON_ENTRIES; k++) {
        store_u32(icon_timer(k), FLASH_TIME);
        store_f32(icon_flash(k), 0.0f);
        u32 lit = load_u32(icon_state(k)) == ICON_LIT;
        any_lit |= lit;
        store_u32(icon_state(k), lit ? ICON_DIMMED : ICON_IDLE);
    }
    if (any_lit) {
        store_u32(SEQUENCE_TIMER, 28);
    }
}

PATCH_REPLACEMENT(patch_draw_status_icons_80085944, 1, 0x80085944, void, (void)) {
    load_viewport_anchored(ORIGIN_LEFT);
    advance_sequence();
    for (u32 k = 1; k <= ICONS; k++) {
        patch_open_group(GROUP_ID_STATUS_ICON + (k - 1), GROUP_OBJECT);
        draw_icon(k);
        patch_close_group();
    }
    end_cycle();
    store_f32(ICON_SPIN, load_f32(ICON_SPIN) + 35.0f);
    store_f32(ICON_SECOND_SPIN, load_f32(ICON_SECOND_SPIN) + 10.0f);
    load_viewport_anchored(ORIGIN_NONE);
}

typedef struct {
    f32 x, y, z, extra_roll, roll, x_shift, y_shift;
} ArrowRow;
#define ARROWS 12u
static const ArrowRow arrows[ARROWS] = {
    {0, -7, -22, 0, 180, 0, 2},    {0, 7, -22, 0, 0, 0, -2},      {-9, 0, -22, 0, 270, 2, 0},
    {9, 0, -22, 0, 90, -2, 0},     {10, 0, -28, 495, 270, -2, 0}, {10, 0, -28, 405, 270, -2, 0},
    {10, 0, -28, 585, 270, -2, 0}, {10, 0, -28, 675, 270, -2, 0}, {0, 8, -28, 0, 0, 0, -2},
    {0, -8, -28, 0, 180, 0, 2},    {-8, 0, -28, 0, 90, 2, 0},     {8, 0, -28, 0, 270, -2, 0},
};
/* The side arrows: 2 and 10 at the left edge, the mask's at the right. */
#define RIGHT_EDGE_ARROWS 0x8F8u

static void draw_arrow(u32 i, u32 shifted) {
    const ArrowRow* row = &arrows[i];
    u32 player = player_record(0);
    display_push();
    if (load_u32(player + 0x238) != 0) {
        display_rotate_z(load_f32(player + 0x34) * DEGREES);
    }
    if (i >= 4 && i <= 7) {
        display_rotate_z(row->extra_roll * DEGREES);
    }
    /* The side arrows' edge applies to this viewport load only: the alignment in force before comes
       back after it, so later loads (a centre arrow's among them) do not inherit the edge. */
    LumarcExtendedSetViewportAlign before = patch_viewport_alignment;
    u32 left = (i & ~8u) == 2, right = ((RIGHT_EDGE_ARROWS >> i) & 1) != 0;
    if (left || right) {
        hud_align_viewport(left ? HUD_ALIGN_LEFT : HUD_ALIGN_RIGHT);
    }
    display_translate(row->x + (shifted ? row->x_shift : 0.0f), row->y + (shifted ? row->y_shift : 0.0f),
                      row->z);
    hud_reload_viewport();
    display_rotate_z(row->roll * DEGREES);
    display_scale_uniform(0x1.a9fbe8p-6f);
    append_matrix();
    render_preset(0x3E);
    primitive_colour(0xFFFFFF96u);
    call_list(0x01024990u);
    display_pop();
    if (left || right) {
        patch_align_viewport_to(before.origin, (s32)before.offsetX, (s32)before.offsetY);
    }
}

PATCH_REPLACEMENT(patch_draw_edge_arrow_8008c6f4, 1, 0x8008C6F4, void, (u32 i, u32 shifted)) {
    patch_open_group(GROUP_ID_EDGE_ARROW + i + (shifted << 16), GROUP_OBJECT);
    /* An index past the table's twelve rows draws nothing; its group still opens and closes. */
    if (i < ARROWS) {
        draw_arrow(i, shifted);
    }
    patch_close_group();
}
