/* Per-kind object draws whose pieces land in groups named after the object: its kind and slot (or
   its address) and a tag per piece, so that each piece pairs with the same piece of the same object
   in the frame before. None of them looks at the camera cut. */
#include "drawing.h"

#define GLOW_LEVEL 0x7Cu
#define ACTIVE_AND_DRAWN 2u
#define MODEL_VIEW_BYTE 0x80177C98u
#define CAMERA_Z_OFFSET 0x80177D20u
#define GLOW_SIZES 0x800CFCA0u

enum {
    TAG_TRAIL = 0x00,
    TAG_CHAIN_LINKS = 0x01,
    TAG_CHAINED_BODY = 0x33,
    TAG_GLOW = 0x50,
    TAG_LEFT_EXHAUST = 0x51,
    TAG_RIGHT_EXHAUST = 0x52,
};

/* The id rests on the kind at 0x02 and the word at 0x40, so both must be set before a piece is
   drawn, and a change in either gives the piece a new id. */
static void open_piece_group(u32 object, u32 tag, u32 flags) {
    patch_open_group(GROUP_ID_ACTOR | GROUP_ID_TAG(load_u16(object + 0x02), load_u32(object + 0x40)) | tag,
                     flags);
}

static u32 odd_frame(void) {
    return (load_u32(FRAME) & 1) != 0;
}

static u32 glowing(u32 object) {
    return load_u32(object + GLOW_LEVEL) != 0 && load_u8(object) == ACTIVE_AND_DRAWN;
}

/* The object's own rotation undone, z, x then y. */
static void unrotate_object(u32 object) {
    /* A turn made as y, x, z is undone by the opposite angles in reverse order; another order can
       leave a tilt when two or more angles are set. */
    display_rotate_z(load_f32(object + 0x18) * -DEGREES);
    display_rotate_x(load_f32(object + 0x10) * -DEGREES);
    display_rotate_y(load_f32(object + 0x14) * -DEGREES);
}

static void draw_model(u32 variant) {
    game_8005465C(variant);
}

PATCH_REPLACEMENT(patch_draw_object_8005b1e8, 1, 0x8005B1E8, void, (u32 object, u32 variant)) {
    if (!glowing(object)) {
        return;
    }
    s32 level = load_s32(object + GLOW_LEVEL);
    /* Level 2 reads the first entry of the size table and level 3 the second, each times 0.45; a
       level of 1 or below takes 0.63 and does not index the table. On odd frames 0.63 becomes
       0.756. */
    f32 s = level >= 2 ? load_f32(GLOW_SIZES + 4 * (u32)(level - 2)) * 0.45f : 0.63f;
    display_push();
    if (odd_frame()) {
        s *= 1.2f;
    }
    display_scale_uniform(s);
    unrotate_object(object);
    display_rotate_y(-load_f32(viewing_player() + 0x58));
    append_matrix();
    open_piece_group(object, TAG_GLOW, GROUP_OBJECT);
    draw_model(variant);
    patch_close_group();
    display_pop();
}

/* The second translation happens in scaled space: -17.5 along z at a scale of 50 is -875, which
   with the first -100 puts the origin at -975. The length stretches x. Odd frames add half a turn
   to the model. */
static void exhaust_transform(f32 x, f32 length) {
    display_translate(x, -10.0f, -100.0f);
    display_scale(length, 1.0f, 50.0f);
    display_translate(0.0f, 0.0f, -17.5f);
    display_rotate_x(PI / 2.0f);
    display_rotate_y(odd_frame() ? PI : 0.0f);
    append_matrix();
    call_list(0x0102A8A0u);
}

PATCH_REPLACEMENT(patch_draw_object_effects_8005adac, 1, 0x8005ADAC, void, (u32 object)) {
    if (glowing(object)) {
        /* The size kept at 0x188 is passed by address and loaded only after this call. The second
           argument doubles, from 0.6525 to 1.305, once the level passes 1. */
        game_8009BC2C(object + 0x188, load_s32(object + GLOW_LEVEL) > 1 ? 1.305f : 0.6525f, 0.3f, 5.0f, 0.0f);
        display_push();
        display_translate(0.0f, 0.0f, -60.0f);
        f32 g = load_f32(object + 0x188);
        if (odd_frame()) {
            g *= 1.111f;
        }
        display_scale(g, g * 0.7f, g);
        unrotate_object(object);
        u32 viewer = viewing_player();
        display_rotate_y(-load_f32(viewer + 0x58));
        display_rotate_x(load_f32(viewer + 0x5C));
        append_matrix();
        open_piece_group(object, TAG_GLOW, GROUP_OBJECT);
        draw_model(load_u8(MODEL_VIEW_BYTE));
        patch_close_group();
        display_pop();
    }
    f32 length = load_f32(object + 0x168);
    if (length == 0.0f || load_u8(MODEL_VIEW_BYTE) != 0) {
        return;
    }
    open_piece_group(object, TAG_LEFT_EXHAUST, GROUP_OBJECT);
    game_800BA170();
    primitive_colour(0xFFFFFF64u);
    display_push();
    exhaust_transform(70.0f, length);
    patch_close_group();
    display_pop();
    display_push();
    open_piece_group(object, TAG_RIGHT_EXHAUST, GROUP_OBJECT);
    exhaust_transform(-70.0f, length);
    patch_close_group();
    display_pop();
}

#define TRAIL_SEGMENTS 16
#define TRAIL_HISTORY 100
#define TRAIL_ROW_SIZE (4u * TRAIL_HISTORY)

PATCH_REPLACEMENT(patch_draw_trail_8006b74c, 1, 0x8006B74C, void, (u32 object)) {
    /* Each history point has six values, one from each table. The tables lie 800 bytes apart,
       which is two rows of 100 floats, but the last gap is 808, so a fixed stride cannot replace
       this list. */
    static const u32 histories[6] = {0x80176558u, 0x80176878u, 0x80176B98u,
                                     0x80176EB8u, 0x801771D8u, 0x80177500u};
    open_piece_group(object, TAG_TRAIL, GROUP_TRAIL);
    u32 row = TRAIL_ROW_SIZE * (u32)load_s16(object + 0x46);
    for (s32 i = load_s16(object + 0x4A); i < TRAIL_SEGMENTS; i++) {
        /* The history is a ring: an offset of 20 from a head of 90 gives 110, which wraps to 10.
           The sum must not be negative, since % would keep the sign and the index would fall
           before the row. */
        s32 h = (load_s16(0x800CFF94u + 2 * (u32)i) + load_s16(object + 0x4E)) % TRAIL_HISTORY;
        f32 at[6];
        for (u32 k = 0; k < 6; k++) {
            at[k] = load_f32(histories[k] + row + 4 * (u32)h);
        }
        game_8006B46C(object, at[0], at[1], at[2], at[3], at[4], at[5], load_u8(0x800CFFB4u + (u32)i),
                      load_f32(0x800CFFC4u + 4 * (u32)i), load_u16(object + 0xC6) & 1);
    }
    patch_close_group();
}

#define CHAIN_HIDDEN_STATE 0x8016F15Eu
#define CHAIN_TARGET 0x801C25ECu
#define CHAIN_LINK_LENGTH 70.0f
#define CHAIN_LINKS 50

static void translate_to_object(u32 object) {
    display_translate(load_f32(object + 0x04), load_f32(object + 0x08),
                      load_f32(object + 0x0C) + load_f32(CAMERA_Z_OFFSET));
}

static void draw_chain(u32 object) {
    patch_fog_setup(FOG_CHAIN);
    display_list_append(0xB6000000u, 0x00002000u);
    f32 d[3];
    for (u32 axis = 0; axis < 3; axis++) {
        d[axis] = load_f32(CHAIN_TARGET + 4 * axis) - load_f32(object + 0x04 + 4 * axis);
    }
    f32 distance = zorvek_sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    f32 yaw = game_80005100(d[0], d[2]);
    /* Pitch comes from the rise against the horizontal distance. Turning by yaw and then pitch
       points the local z axis along the chain, which each link's step along z relies on. */
    f32 pitch = game_80005100(d[1], zorvek_sqrtf(d[0] * d[0] + d[2] * d[2]));
    translate_to_object(object);
    display_rotate_y(yaw);
    display_rotate_x(-pitch);
    /* Whole links only: a distance of 500 gives 7, under 70 gives none, and 3500 or more gives the
       cap of 50. Zero must skip the set-up below, which divides by the count. */
    s32 links = (s32)(distance / CHAIN_LINK_LENGTH);
    if (links > CHAIN_LINKS) {
        links = CHAIN_LINKS;
    }
    open_piece_group(object, TAG_CHAIN_LINKS, GROUP_OBJECT);
    if (links > 0) {
        /* With 10 links the step is 19 degrees, so the angle runs from 0 to 171 and the sine
           offsets the links in one arch, with little or no offset at both ends. */
        f32 step = 180.0f / (f32)links + 1.0f;
        f32 spin = 90.0f;
        f32 amplitude = load_f32(object + 0x128);
        for (s32 i = 0; i < links; i++) {
            f32 a = step * (f32)i * DEGREES;
            f32 s = sinf(a), c = cosf(a);
            /* No push: the links march along the chain. */
            display_translate(0.0f, 0.0f, load_f32(object + 0x118));
            display_push();
            display_translate(0.0f, s * amplitude, 0.0f);
            /* The tilt follows the cosine, the slope of that arch: strongest at the first link and
               near zero at the middle. */
            display_rotate_x(c * amplitude * -0.25f * DEGREES);
            display_push();
            display_rotate_z(spin * DEGREES);
            display_rotate_x(PI / 2.0f);
            display_scale_uniform(1.5f);
            append_matrix();
            call_list(0x06018660u);
            display_pop();
            display_pop();
            spin += 90.0f;
        }
    }
    patch_close_group();
}

PATCH_REPLACEMENT(patch_draw_chained_actor_8019accc, 4, 0x8019ACCC, void, (u32 object)) {
    /* Drops what was applied since the caller's push and saves the matrix afresh, so the caller
       must have pushed one, and the stack is as deep on return as on entry. */
    display_pop();
    display_push();
    display_list_append(0xB7000000u, 0x00002000u);
    u32 hidden = load_u16(CHAIN_HIDDEN_STATE);
    if (hidden != 6 && hidden != 7) {
        draw_chain(object);
    }
    open_piece_group(object, TAG_CHAINED_BODY, GROUP_OBJECT);
    /* draw_chain moves the current matrix without restoring it, so the body starts again from the
       saved one. */
    display_pop();
    display_push();
    translate_to_object(object);
    display_rotate_y(load_f32(object + 0x14) * DEGREES);
    display_rotate_x(load_f32(object + 0x10) * DEGREES);
    display_scale_uniform(2.6f);
    append_matrix();
    render_preset(0x46);
    primitive_colour(0xFFFFFFFFu);
    call_list(0x06004380u);
    display_rotate_y(load_f32(0x801C2534u) * DEGREES);
    display_rotate_x(load_f32(object + 0x11C) * DEGREES);
    display_rotate_z(load_f32(object + 0x120) * DEGREES);
    append_matrix();
    game_800B9E80();
    call_list(0x0601BCC0u);
    patch_close_group();
}

#define SPOKES 8u

PATCH_REPLACEMENT(patch_draw_spinning_spokes_8005c5f0, 1, 0x8005C5F0, void, (u32 object)) {
    u32 frame = load_u32(FRAME);
    /* Bits 3 and 4 are both clear for the first 8 of every 32 frames, so this list blinks: 8
       frames off, 24 on. A nonzero byte at 0x46 keeps it off. */
    if ((frame & 0x18) != 0 && load_u8(object + 0x46) == 0) {
        display_push();
        render_preset(0x40);
        primitive_colour(0xFFFF00FFu);
        display_scale_uniform(3.2f);
        append_matrix();
        display_list_append(0xBA000C02u, 0);
        call_list(0x01023C80u);
        display_list_append(0xBA000C02u, 0x00002000u);
        display_pop();
    }
    render_preset(0x1D);
    display_list_append(0xBB000001u, 0x07D007D0u);
    display_list_append(0xB7000000u, 0x00040000u);
    display_rotate_z(load_f32(object + 0x58) * DEGREES);
    u32 tag = GROUP_ID_TAG(load_u16(object + 0x02), load_u32(object + 0x40));
    for (u32 i = 0; i < SPOKES; i++) {
        patch_open_group(GROUP_ID_SPOKE | tag | i, GROUP_OBJECT);
        display_push();
        display_rotate_z((f32)i * 45.0f * DEGREES);
        display_translate(2.0f * load_f32(object + 0x68), 0.0f, 0.0f);
        /* With 1.0 at 0x54 a spoke turns 7.2 degrees a frame, a full turn in 50 frames, and each
           is 792 degrees, or 72 past two full turns, ahead of the one before. */
        display_rotate_z(load_f32(object + 0x54) * ((f32)i * 110.0f + (f32)(s32)frame) * 7.2f * DEGREES);
        game_8005980C(2.0f * load_f32(object + 0x50));
        call_list(0x0101CAE0u);
        display_pop();
        patch_close_group();
    }
    display_list_append(0xB6000000u, 0x00040000u);
}

#define FLICKER_ROLL 0xF8u
#define FLICKER_SIZE 0x194u
#define FLICKER_MODE 0x1CCu

PATCH_REPLACEMENT(patch_draw_flicker_model_8005478c, 1, 0x8005478C, void, (u32 object)) {
    game_800BA140();
    primitive_colour(0xFFFFFF64u);
    display_push();
    display_rotate_z(load_f32(object + FLICKER_ROLL) * DEGREES);
    f32 size = load_f32(object + FLICKER_SIZE);
    /* The early return needs its own pop, or the push above would stay on the stack. In modes
       other than 1 a size of zero or less still goes on to the draw. */
    if (load_u32(object + FLICKER_MODE) == 1 && size <= 0.0f) {
        display_pop();
        return;
    }
    display_scale(size, size, 1.0f);
    if (odd_frame()) {
        display_scale(0.9f, 0.63f, 1.0f);
    } else {
        /* Nine tenths of the odd-frame scale on both axes, so the model flickers by a tenth. */
        display_scale(0.81f, 0.567f, 1.0f);
    }
    append_matrix();
    patch_open_group((object & 0x0FFFFFAFu) | TAG_GLOW, GROUP_OBJECT);
    draw_model(load_u8(MODEL_VIEW_BYTE));
    patch_close_group();
    display_pop();
}
