/* Draws whose groups are not an object's kind and slot: the kind-0 figure (its limbs keyed by the
   figure record's object, its two extra parts in one group by part number), the player's model by
   player index, and two sets of effect sprites under fixed ids. */
#include "drawing.h"

/* Builds the draws of figures, player models and lights from the game's records and tables. A
   kind-0 object is either one fixed list or is copied into a shared figure record, which the
   figure draw then turns into a skeleton, an optional part and a final piece. The player model
   draws also leave transformed points in game memory, so where those calls stand among the matrix
   changes matters. The lights and point sprites take their timing from bits of the frame counter
   and share one rule for their group flags. Changes to the matrix are kept local by push and pop,
   except where a draw works directly on the caller's matrix. */
#define GAME_MODE_WORD 0x80177834u
#define MODEL_VIEW_BYTE 0x80177C98u
#define CURRENT_PLAYER 0x801778A0u
#define FIGURE_TRANSFORM 0x800C4660u
#define FIGURE_JOINTS 20u
#define FIGURE_FORCED_PART 0x800CA220u
#define STAGE_STATE_WORD 0x80177A80u

static u32 player_zero(void) {
    return player_record(0);
}

/* The effect sprites' flags: held in a cut frame, and while stage 13 opens with its first player
   in state word 1. */
static u32 effect_flags(void) {
    u32 held =
        load_u32(STAGE) == 13 && load_s32(STAGE_STATE_WORD) < 3 && load_s32(player_zero() + 0x1D0) == 1;
    return camera_cut_flag != 0 || held ? GROUP_CAMERA_CUT : GROUP_OBJECT;
}

/* Whether the kind-0 object of kind 0xC3 takes the first player's colours. */
static u32 takes_player_colours(u32 object, u32 stage, s32 state) {
    if (load_u16(object + 0x02) != 0xC3) {
        return 0;
    }
    u32 slot = load_u32(object + 0x40);
    /* Stages 19 and 16 pick one slot, while stage 5 ignores the slot and goes by the halfword at
       0xB8. */
    return (stage == 19 && state == 7 && slot == 10) ||
           (stage == 16 && state == 7 && load_s32(player_zero() + 0x1D0) >= 100 && slot == 1) ||
           (stage == 5 && state == 0 && load_u16(object + 0xB8) == 5);
}

static void fill_figure_record(u32 object, u32 stage, s32 state) {
    /* There is one record for all objects, overwritten by each fill, so it must be drawn before
       the next object is filled in. */
    u32 record = GUEST_ADDRESS(patch_figure_record);
    u32 colours = takes_player_colours(object, stage, state);
    store_u8(record + 0x00, colours ? load_u8(player_zero() + 0x49C) : 2);
    store_u8(record + 0x01, colours ? load_u8(player_zero() + 0x49D) : 2);
    u32 still = load_u8(MODEL_VIEW_BYTE) == 1;
    /* The source order is not the order of the object's fields: 0x04, 0x08, 0x0C and 0x10 receive
       0x150, 0x17C, 0x154 and 0x180. */
    static const u16 sources[4] = {0x150, 0x17C, 0x154, 0x180};
    for (u32 i = 0; i < 4; i++) {
        store_f32(record + 0x04 + 4 * i, still ? 0.0f : load_f32(object + sources[i]));
    }
    /* Clears five words. The one at 0x14 is the lean the figure draw reads, so a figure filled
       here never gets the extra bend computed from it. */
    for (u32 offset = 0x14; offset <= 0x24; offset += 4) {
        store_u32(record + offset, 0);
    }
    store_f32(record + 0x28, load_f32(object + 0x158));
    store_u8(record + 0x2C, load_u8(object + 0x8B));
    store_f32(record + 0x30, load_f32(object + 0x164));
    store_f32(record + 0x34, load_f32(object + 0x160));
    store_f32(record + 0x38, 0.0f);
    store_u32(record + 0x3C, object);
}

PATCH_REPLACEMENT(patch_draw_kind0_object_8005b388, 1, 0x8005B388, void, (u32 object)) {
    u32 stage = load_u32(STAGE);
    s32 state = player_state(player_zero());
    /* Stages 11 and 12 use a fixed list whatever the state. Elsewhere the word at 0x80178284 must
       be set, and states 0 and 7 and stages 9 and 19 still get the full figure. */
    u32 fixed = stage == 11 || stage == 12 ||
                (load_u32(0x80178284u) != 0 && state != 0 && state != 7 && stage != 9 && stage != 19);
    if (fixed) {
        u32 list = load_u8(MODEL_VIEW_BYTE) == 0          ? 0x040018A0u
                   : load_u32(player_zero() + 0x204) == 2 ? 0x04003BD0u
                                                          : 0x04007870u;
        call_list(list);
    } else {
        fill_figure_record(object, stage, state);
        patch_draw_figure_80053658(GUEST_ADDRESS(patch_figure_record));
    }
    patch_draw_object_effects_8005adac(object);
}

static void draw_figure_part(u32 record, u32 part, u32 game_mode) {
    display_push();
    display_translate(0.0f, 6.4f, -16.5f);
    display_rotate_y(load_f32(record + 0x34) * DEGREES);
    display_rotate_x(load_f32(record + 0x30) * DEGREES);
    /* About 0.0141, written in hexadecimal so that the exact float is kept. */
    display_scale_uniform(0x1.ce0258p-7f);
    if (game_mode == 8) {
        display_scale_uniform(0.95f);
    }
    append_matrix();
    /* Parts count from 1, so part 1 reads the first entry, and part 0 would read the word before
       the table; the caller skips it. The tables are 16 bytes apart, so the first holds four
       entries before the second begins. */
    u32 parts = load_u32(0x801779F8u) != 0 ? 0x800CA27Cu : 0x800CA26Cu;
    call_list(load_u32(parts + 4 * (part - 1)));
    display_pop();
}

PATCH_REPLACEMENT(patch_draw_figure_80053658, 1, 0x80053658, void, (u32 record)) {
    display_push();
    store_f32(record + 0x18, 0.0f);
    f32 lean = load_f32(record + 0x14);
    if (lean < -7.0f) {
        /* Only the lean beyond -7 counts: -9 gives (-7 + 9) * 2.5 = 5, and -7 or above leaves 0. */
        store_f32(record + 0x18, (-7.0f - lean) * 2.5f);
    }
    u32 game_mode = load_u32(GAME_MODE_WORD);
    u32 player = player_zero();
    if (game_mode == 7) {
        patch_draw_skeleton_8009a72c(1, 0x03016610u, player + 0x2F8, 0x800531A4u, 0, record,
                                     FIGURE_TRANSFORM);
    } else {
        /* The joints live on this block's stack, so the skeleton has to be drawn from them before
           the block ends. */
        f32 joints[FIGURE_JOINTS][3];
        game_8009AA20(game_mode == 3 ? 0x03015AF4u : 0x03015C28u, 0, GUEST_ADDRESS(joints));
        patch_draw_skeleton_8009a72c(1, 0x03016610u, GUEST_ADDRESS(joints), 0x800531A4u, 0, record,
                                     FIGURE_TRANSFORM);
    }
    store_u32(0x800CA22Cu, 0);
    u32 part = load_u32(FIGURE_FORCED_PART) != 0 ? 1 : load_u8(record + 0x2C);
    /* Opened after the skeleton, and also for part 0, because the piece below is drawn in every
       case. The part is in the id, so a change of part changes the group. */
    patch_open_group_or_cut(GROUP_ID_FIGURE | part, GROUP_OBJECT);
    if (part != 0) {
        draw_figure_part(record, part, game_mode);
    }
    display_translate(0.0f, 17.2f, -25.8f);
    display_rotate_x(load_f32(record + 0x38) * DEGREES);
    append_matrix();
    game_800BA170();
    if (game_mode == 7 && player_state(player) == 2 && load_u32(STAGE) == 0) {
        primitive_colour(0xFFFFFF78u);
        geometry_mode(0, 0x2000);
        call_list(0x030194E0u);
        /* Here the call comes between the two layers, with alphas 0x78 and 0x64, while the other
           branch makes it before its single layer, so the two branches cannot share it. */
        game_800BA0E0();
        primitive_colour(0xFFFFFF64u);
        call_list(0x030183D0u);
        geometry_mode(1, 0x2000);
    } else {
        game_800BA0E0();
        primitive_colour(0xFFFFFF8Cu);
        geometry_mode(0, 0x2000);
        call_list(0x030194E0u);
        geometry_mode(1, 0x2000);
    }
    display_pop();
    patch_close_group();
}

/* The point (x, y, z) through the display matrix, stored at `to`. */
static void store_transformed(f32 x, f32 y, f32 z, u32 to) {
    const f32 point[3] = {x, y, z};
    /* The result depends on the matrix at the moment of the call, so moving a call across a
       translate or rotate changes the stored point. The callers space their targets by 12 bytes,
       one float per axis. */
    game_80006970(display_top(), GUEST_ADDRESS(point), to);
}

PATCH_REPLACEMENT(patch_draw_player_model_80052884, 1, 0x80052884, void, (u32 record)) {
    u32 index = load_u32(record + 0x1C4), current = load_u32(CURRENT_PLAYER);
    u32 other_model = load_u32(0x801778E8u) != 0;
    display_push();
    patch_open_group_or_cut(GROUP_ID_PLAYER_MODEL + current, GROUP_OBJECT);
    call_list(other_model ? 0x0300FB80u : 0x03000090u);
    /* Taken before the move and turns below, so this point follows the body and not the aimed
       part. */
    store_transformed(0.0f, 40.0f, -70.0f, 0x80161518u + 12 * index);
    display_translate(0.0f, 51.0f, -10.0f);
    display_rotate_y(load_f32(record + 0x180) * -DEGREES);
    display_rotate_x(load_f32(record + 0x17C) * DEGREES);
    if (index == current) {
        /* From 20 upwards the far point steps out by 80 a frame and starts over every eight
           frames: a low three bits of 3 gives 2400 + 240 = 2640, and the farthest is 2960. These
           two points have one fixed address for all players, hence the test for the current one. */
        f32 far =
            load_s32(0x801779C8u + 4 * index) >= 20 ? 2400.0f + 80.0f * (f32)(load_u32(FRAME) & 7) : 2400.0f;
        store_transformed(0.0f, 0.0f, 1200.0f, 0x801613E0u);
        store_transformed(0.0f, 0.0f, far, 0x801613ECu);
    }
    append_matrix();
    u32 model = 0x0301F140u;
    if (!other_model) {
        model = 0x03004680u;
        if (load_u32(record + 0x1A0) != 0) {
            game_800BA140();
            primitive_colour(0x40FF40FFu);
        }
    }
    call_list(model);
    store_transformed(0.0f, 0.0f, 90.0f, 0x80161548u + 12 * index);
    patch_close_group();
    display_pop();
}

enum { AXIS_X, AXIS_Y, AXIS_Z };
/* One turning part: its offset from the body, the axis, the byte offset of its angle in the player
   record, the factor that turns degrees into the rotate calls' unit and sets the direction, and
   the list to call. */
typedef struct {
    f32 x, y, z;
    u32 axis, field;
    f32 factor;
    u32 list;
} ModelPart;

PATCH_REPLACEMENT(patch_draw_player_model_801acbb4, 4, 0x801ACBB4, void, (u32 record)) {
    static const ModelPart parts[] = {
        {0.0f, -4.5f, 1.2f, AXIS_Z, 0x178, DEGREES, 0x03006DE0u},
        {0.0f, 2.0f, 40.0f, AXIS_Y, 0x180, -DEGREES, 0x03006C70u},
        {-19.0f, -3.6f, 1.2f, AXIS_X, 0x17C, DEGREES, 0x03000AF0u},
        {19.0f, -3.6f, 1.2f, AXIS_X, 0x17C, DEGREES, 0x03006AF0u},
    };
    patch_open_group(GROUP_ID_PLAYER_MODEL + load_u32(CURRENT_PLAYER), GROUP_OBJECT);
    display_translate(0.0f, 0.0f, -40.0f);
    display_rotate_y(PI);
    append_matrix();
    call_list(0x03000C70u);
    const u32 count = sizeof parts / sizeof parts[0];
    for (u32 i = 0; i < count; i++) {
        const ModelPart* part = &parts[i];
        display_push();
        display_translate(part->x, part->y, part->z);
        /* With 30 in field 0x180 the second part turns by -30 degrees, since its factor is
           negative. */
        f32 angle = load_f32(record + part->field) * part->factor;
        if (part->axis == AXIS_X) {
            display_rotate_x(angle);
        } else if (part->axis == AXIS_Y) {
            display_rotate_y(angle);
        } else {
            display_rotate_z(angle);
        }
        append_matrix();
        call_list(part->list);
        /* The group closes before the last part's matrix is popped, so a part added to the table
           needs no change here, but leaving the loop early would leave the group open. */
        if (i == count - 1) {
            patch_close_group();
        }
        display_pop();
    }
}

#define LIGHT_POSITIONS 0x800CA0BCu
#define CLUSTER_POSITIONS 0x800CA0ECu
#define TWO_LIGHTS_BYTE 0x80177B8Cu

/* A light at the position, its push left open for what the caller adds to it. */
static void push_light(u32 position, f32 size, u32 list) {
    display_push();
    display_translate(load_f32(position), load_f32(position + 4), load_f32(position + 8));
    /* Depth is not scaled, so lights the caller adds keep their full distance along z, while their
       own width and height multiply with this size. */
    display_scale(size, size, 1.0f);
    append_matrix();
    call_list(list);
}

static void blinking_lights(u32 list) {
    u32 frame = load_u32(FRAME);
    for (u32 i = 0; i < 4; i++) {
        if (i == 1 && load_u8(TWO_LIGHTS_BYTE) == 0) {
            continue;
        }
        u32 first_pair = i < 2;
        environment_colour(first_pair ? 0xFF202080u : 0x2020FF80u);
        /* Each pair is lit for 8 frames out of 64, half a cycle apart: frames 0 to 7 for the first
           and 32 to 39 for the second. At frame 35 the second pair is lit with size entry 3. An
           unlit light is still drawn, at size 0, so the number of draws does not change with the
           blinking. */
        u32 lit = (frame & 0x38) == (first_pair ? 0u : 0x20u);
        push_light(LIGHT_POSITIONS + 12 * i, lit ? load_f32(0x800CA170u + 4 * (frame & 7)) : 0.0f, list);
        display_pop();
    }
    primitive_colour(0xFFFFFF30u);
    environment_colour(0xFFFF0030u);
    for (u32 j = 0; j < 3; j++) {
        push_light(CLUSTER_POSITIONS + 12 * j, load_f32(0x800CA190u + 4 * (frame & 1)), list);
        for (u32 k = 0; k < 4; k++) {
            display_push();
            /* The offsets and sizes are read 8 bytes apart, so every other word is skipped. */
            display_translate(0.0f, 0.0f, load_f32(0x800CA1B4u + 8 * k));
            f32 size = load_f32(0x800CA1D4u + 8 * k);
            display_scale(size, size, 1.0f);
            append_matrix();
            call_list(list);
            display_pop();
        }
        display_pop();
    }
}

PATCH_REPLACEMENT(patch_draw_flash_lights_800515c4, 1, 0x800515C4, void, (void)) {
    u32 game_mode = load_u32(GAME_MODE_WORD), stage = load_u32(STAGE);
    u32 list = game_mode == 8 ? 0x07010970u : 0x01024AC0u;
    if (stage == 12) {
        game_800BA1D0(load_u32(0x80178320u), load_u32(0x80178328u), load_u32(0x80178330u),
                      load_u32(0x80178338u), load_u32(0x801783D8u), 1005);
    }
    patch_open_group(GROUP_ID_FLASH_LIGHTS, effect_flags());
    call_list(load_u8(TWO_LIGHTS_BYTE) != 0 ? 0x0E000000u : 0x0E003AB0u);
    u32 player = player_zero();
    /* Stage 13 stops at the list above, and so does stage 18 unless the first player is in state
       7. */
    if (stage != 13 && !(stage == 18 && player_state(player) != 7)) {
        game_800BA5B0();
        primitive_colour(0xFFFFFFFFu);
        if (game_mode == 2) {
            list = 0x060320E0u;
        }
        blinking_lights(list);
        u32 beam = load_u32(player + 0x1FC);
        if (stage == 1 && beam != 0) {
            primitive_colour(0xFFFFFF80u);
            environment_colour(0xFFFF2080u);
            /* This moves the matrix without a push, which works because nothing after it in this
               draw uses the matrix. */
            display_translate(load_f32(0x80177A54u) * -74.0f, -232.0f, 1190.0f);
            f32 size = load_f32(0x800CA198u + 4 * beam);
            display_scale(size, size, 1.0f);
            append_matrix();
            call_list(list);
        }
    }
    patch_close_group();
}

#define SPRITE_LIST 0x80177E98u
#define SPRITES 10u

PATCH_REPLACEMENT(patch_draw_point_sprites_80057248, 1, 0x80057248, void, (void)) {
    /* Skips four of every eight frames, and the entries are left untouched in those frames. */
    if ((load_u32(FRAME) & 4) != 0) {
        return;
    }
    game_800B99C0();
    for (u32 i = 0; i < SPRITES; i++) {
        u32 entry = SPRITE_LIST + 12 * i;
        f32 x = load_f32(entry), y = load_f32(entry + 4), z = load_f32(entry + 8);
        if (z < 0.0f) {
            /* Scaling with distance keeps a sprite's apparent size steady: at 2000 units d is 3
               and the scale 0.75. Below about 667 units d stays at 1, so nearer sprites do grow on
               screen. */
            f32 d = zorvek_sqrtf(x * x + y * y + z * z) * 0.0015f;
            d = d < 1.0f ? 1.0f : d > 100.0f ? 100.0f : d;
            u32 large = i == 0 && load_u32(STAGE) == 18;
            display_push();
            display_translate(x, y, z);
            display_scale(d * 0.25f, d * 0.25f, 1.0f);
            if (large) {
                display_scale(2.0f, 2.0f, 1.0f);
            }
            /* The lift comes after the scales and is scaled with them: for d = 3 it is 112.5
               units, or 225 for the large sprite. */
            display_translate(0.0f, 150.0f, 0.0f);
            append_matrix();
            display_list_append(0xBA000C02u, 0);
            /* The id uses the entry's index, so a sprite keeps its group when others are not
               drawn. */
            patch_open_group(GROUP_ID_POINT_SPRITE + i, effect_flags());
            call_list(large ? 0x06004330u : load_u32(0x800CA354u + 4 * i));
            patch_close_group();
            display_pop();
        }
        store_f32(entry, 0.0f);
        store_f32(entry + 4, 0.0f);
        /* A positive z marks the entry as empty, so it is not drawn again until a new position is
           written. Entries that were not drawn are cleared too. */
        store_f32(entry + 8, 100.0f);
    }
    /* Written once after the loop, even if no sprite was drawn, to replace the zero value set
       before each sprite. */
    display_list_append(0xBA000C02u, 0x00002000u);
}
