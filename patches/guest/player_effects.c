/* Effects drawn on a player: the sprites placed through the player's view matrix and the spinning
   glow, keyed by the player record's address and held on a cut, and the two exhausts under fixed
   ids, which keep their flags on a cut. */
#include "drawing.h"

/* Draws sprites, a glow and exhausts from fields of one player record, with per-player tables
   selected by the index at 0x1C4. The sprite routines load a player's view matrix into the
   calculation matrix and then transform each point through it, so the load must precede the
   placing. The glow uses that same matrix as scratch space and overwrites whatever it held. Each
   object sits in its own group, and the display matrix is pushed before it is changed and popped
   afterwards. */
#define VIEW_MODE 0x80177880u
#define GROWTH_COUNTERS 0x801779C8u
#define SECOND_SET_SIZES 0x80177AA0u
#define VIEW_MATRICES 0x80161418u
#define PLAYER_FLAGS 0x80161AA8u
/* Growth counters below this draw nothing, so the first visible scale is 11 / 20 = 0.55. */
#define FIRST_GROWN 11

#define GROUP_ID_VIEW_SPRITES 0x2056u
#define GROUP_ID_VIEW_SPRITES_SECOND_HALF 0x2057u
#define GROUP_ID_SECOND_SPRITES 0x2058u
#define GROUP_ID_PLAYER_GLOW 0x2066u

/* The shift keeps only the low half of the record's address, above a 16-bit tag. A record address
   ending in 1234 gives 0x12342056 for the first sprite group. */
static void open_player_group(u32 record, u32 tag) {
    patch_open_group_or_cut((record << 16) | tag, GROUP_OBJECT);
}

/* The player's view matrix, in the calculation matrix. */
static void load_view_matrix(u32 player) {
    game_80005680(calculation_top(), VIEW_MATRICES + 64 * player);
}
/* The display matrix moved to a point through the calculation matrix. */
static void place_through_view(const f32* point) {
    f32 placed[3];
    game_80006970(calculation_top(), GUEST_ADDRESS(point), GUEST_ADDRESS(placed));
    /* REPLACE discards the current display matrix, so callers push first and apply their scales
       after this call. */
    game_80005B00(display_top(), placed[0], placed[1], placed[2], REPLACE);
}

static void draw_grown_sprites(u32 record, u32 player, u32 small, const f32* point) {
    s32 counter = load_s32(GROWTH_COUNTERS + 4 * player);
    f32 n = (f32)counter;
    render_preset(0x43);
    load_view_matrix(player);
    open_player_group(record, GROUP_ID_VIEW_SPRITES);
    /* This push spans both groups, so the second half keeps the placing and the growth scale. The
       inner push confines the 3 or 10 scale to the first half. */
    display_push();
    place_through_view(point);
    display_scale(n / 20.0f, n / 20.0f, 1.0f);
    display_push();
    display_scale_uniform(small ? 3.0f : 10.0f);
    render_preset(0x31);
    primitive_colour(0xFFFFFF80u);
    owner_environment_colour(player, 0x00FF0080u, patch_player_glow_tints);
    patch_draw_sparkle(n);
    display_pop();
    patch_close_group();
    open_player_group(record, GROUP_ID_VIEW_SPRITES_SECOND_HALF);
    if (small) {
        display_scale_uniform(0.3f);
    }
    display_scale(0.5f, 0.5f, 1.0f);
    /* The size alternates with the counter's parity. At counter 20 the scale is 1 * 0.5 * 1.7 =
       0.85, and the small form cuts that to 0.3 of it. */
    f32 pulse = (counter & 1) == 0 ? 1.7f : 1.3f;
    display_scale(pulse, pulse, 1.0f);
    append_matrix();
    call_list(0x01024AC0u);
    display_pop();
    patch_close_group();
}

/* Sprites at `count` points of three floats each. */
static void draw_sized_sprites(const f32* points, u32 count, f32 size) {
    for (u32 i = 0; i < count; i++) {
        /* Each point needs its own push, since placing a sprite replaces the matrix. */
        display_push();
        place_through_view(points + 3 * i);
        display_scale(size, size, 1.0f);
        append_matrix();
        call_list(0x01024AC0u);
        display_pop();
    }
}

static void draw_second_sprites(u32 record, u32 player, const f32* point, f32 size) {
    static const f32 pair[6] = {30.0f, -10.0f, 30.0f, -30.0f, -10.0f, 30.0f};
    open_player_group(record, GROUP_ID_SECOND_SPRITES);
    display_push();
    render_preset(0x43);
    load_view_matrix(player);
    /* The flag byte counts only when 0x4B0 is at or below -8; otherwise the look is 0. A value
       above 2 sets no colours and draws no sprite, though its group is still opened and closed. */
    u32 look = load_f32(record + 0x4B0) <= -8.0f ? load_u32(PLAYER_FLAGS + 4 * player) & 0xFFu : 0;
    if (look == 0 || look == 1) {
        primitive_colour(0xC0FFC080u);
        environment_colour(0x40FF4080u);
    } else if (look == 2) {
        primitive_colour(0x80FFFFA0u);
        environment_colour(0x8080FFA0u);
    }
    /* Looks 0 and 1 share their colours but not their layout: 0 draws one sprite at the caller's
       point, while 1 and 2 draw two at x = 30 and x = -30. */
    if (look == 0) {
        draw_sized_sprites(point, 1, size);
    } else if (look == 1 || look == 2) {
        draw_sized_sprites(pair, 2, size);
    }
    display_pop();
    patch_close_group();
}

PATCH_REPLACEMENT(patch_draw_player_view_sprites_80054e80, 1, 0x80054E80, void, (u32 record)) {
    u32 player = load_u32(record + 0x1C4);
    u32 small = load_u32(record + 0x238) != 0 && load_u32(VIEW_MODE) == 0;
    const f32 point[3] = {0.0f, small ? -14.0f : -5.0f, 60.0f};
    /* The two sets are tested separately, so one call may draw both, either or neither. */
    if (load_s32(GROWTH_COUNTERS + 4 * player) >= FIRST_GROWN) {
        draw_grown_sprites(record, player, small, point);
    }
    f32 size = load_f32(SECOND_SET_SIZES + 4 * player);
    if (size > 0.1f) {
        draw_second_sprites(record, player, point, size);
    }
}

static f32 sum_of(u32 record, const u16* offsets, u32 count) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < count; i++) {
        sum += load_f32(record + offsets[i]);
    }
    return sum;
}

PATCH_REPLACEMENT(patch_draw_player_glow_80054914, 1, 0x80054914, void, (u32 record)) {
    static const u16 yaw_terms[] = {0xE8, 0x114, 0x134};
    static const u16 pitch_terms[] = {0xE4, 0x120, 0x134, 0x4D8};
    static const u16 roll_terms[] = {0xF0, 0xF8, 0x134};
    u32 colour = load_u32(record + 0x280);
    /* The return comes before the group is opened, so a player without a glow emits no group at
       all. */
    if (colour == 0) {
        return;
    }
    u32 scratch = calculation_top();
    /* REPLACE starts the scratch matrix afresh; the turns and the shift are then multiplied in, so
       their order matters. Field 0x134 contributes to all three angle sums. */
    game_80005E90(scratch, (sum_of(record, yaw_terms, 3) + 180.0f) * DEGREES, REPLACE);
    game_80005D44(scratch, sum_of(record, pitch_terms, 4) * -DEGREES, MULTIPLY);
    game_80005FE0(scratch, sum_of(record, roll_terms, 3) * -DEGREES, MULTIPLY);
    game_80005B00(scratch, load_f32(record + 0x84), load_f32(record + 0x80), 0.0f, MULTIPLY);
    /* The scratch matrix carries this point into the player's orientation. With the angle sums and
       the shift at 0, the half turn in yaw changes -30 into an offset of 30 in z. */
    const f32 behind[3] = {0.0f, 0.0f, -30.0f};
    f32 offset[3];
    game_80006970(scratch, GUEST_ADDRESS(behind), GUEST_ADDRESS(offset));
    open_player_group(record, GROUP_ID_PLAYER_GLOW);
    display_push();
    display_translate(load_f32(record + 0x74) + offset[0], load_f32(record + 0x78) + offset[1],
                      load_f32(record + 0x138) + load_f32(record + 0x144) + offset[2]);
    u32 viewer = viewing_player();
    /* Applying the viewer's angles turns the glow toward the camera. They are used as stored,
       without DEGREES. */
    display_rotate_y(-load_f32(viewer + 0x58));
    display_rotate_x(load_f32(viewer + 0x5C));
    u32 mirrored = load_s32(record + 0x1F0) < 0;
    /* At 20 degrees per frame a full turn takes 18 frames. A negative 0x1F0 reverses the spin and
       later turns the model round. */
    f32 spin = frame_number() * 20.0f * DEGREES;
    display_rotate_z(mirrored ? -spin : spin);
    display_scale_uniform(load_u32(record + 0x1CC) != 0 ? 1.2f : 2.0f);
    if (mirrored) {
        display_rotate_y(PI);
    }
    append_matrix();
    render_preset(0x43);
    /* The OR forces the colour to white and keeps only the alpha byte. Byte 0x283 is that same low
       byte of the big-endian word at 0x280, so both colours share one alpha. */
    primitive_colour(colour | 0xFFFFFF00u);
    environment_colour(0x0000A000u | load_u8(record + 0x283));
    call_list(0x0101DC10u);
    display_pop();
    patch_close_group();
}

static const f32 exhaust_x[2] = {70.0f, 108.0f};
static const f32 exhaust_y[2] = {-18.0f, -22.0f};

/* The angles are in degrees, and draw_exhaust converts them. Both exhausts read the same values. */
typedef struct {
    f32 x, y, pitch, yaw, spin, length;
} Exhaust;

static void draw_exhaust(u32 id, u32 shown, const Exhaust* exhaust, f32 side) {
    patch_open_group(id, GROUP_OBJECT);
    /* A hidden exhaust still opens and closes its group, so both ids are present whenever the
       length is not 0. */
    if (shown) {
        display_push();
        /* Only x is mirrored by side: 70 becomes -70, while the angles stay the same. */
        display_translate(exhaust->x * side, exhaust->y, -100.0f);
        display_rotate_x(exhaust->pitch * DEGREES);
        display_rotate_y(exhaust->yaw * -DEGREES);
        display_scale(exhaust->length, 1.0f, 50.0f);
        /* After the depth scale of 50, this shift amounts to -875. */
        display_translate(0.0f, 0.0f, -17.5f);
        display_rotate_x(PI / 2.0f);
        display_rotate_y(exhaust->spin * DEGREES);
        append_matrix();
        call_list(0x0102A8A0u);
        display_pop();
    }
    patch_close_group();
}

PATCH_REPLACEMENT(patch_draw_player_exhausts_80055e98, 1, 0x80055E98, void, (u32 record)) {
    f32 length = load_f32(record + 0x25C);
    if (length == 0.0f) {
        return;
    }
    u32 side = load_u32(record + 0x204) == 2;
    /* In state 7 the pitch and yaw keep these zeros. The spin flips by half a turn on odd frames. */
    Exhaust exhaust = {
        exhaust_x[side], exhaust_y[side], 0.0f, 0.0f, (load_u32(FRAME) & 1) != 0 ? 180.0f : 0.0f, length};
    if (player_state(record) != 7) {
        f32 yaw = load_f32(record + 0xE8);
        /* Angles above 90 are brought back by half a turn before being quartered: 170 becomes -10
           and then -2.5. */
        if (yaw > 90.0f) {
            yaw -= 180.0f;
        }
        exhaust.pitch = load_f32(record + 0xE4) * 0.25f;
        exhaust.yaw = yaw * 0.25f;
    }
    game_800BA140();
    primitive_colour(0xFFFFFF64u);
    draw_exhaust(GROUP_ID_EXHAUST, load_u8(record + 0x49D) == 2, &exhaust, 1.0f);
    draw_exhaust(GROUP_ID_EXHAUST + 1, load_u8(record + 0x49C) == 2, &exhaust, -1.0f);
}
