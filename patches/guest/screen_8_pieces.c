/* The pieces of game section 8's second screen: a backdrop with its mirrored copy and a row of
   tiles, a scrolling strip, sparkles, and per record of the prop table a model, a flat sprite, a
   sprite turned toward the view point and a cloud of puffs, each in a group named after the piece
   and its record or number. A camera cut holds all but the sparkles and the strip, which the
   renderer follows by their motion, and gives every puff one id. */
#include "drawing.h"

/* The draw routines read the game's state at fixed addresses, build a matrix on the display matrix
   stack and call display lists inside groups. Drawing also advances the animation: a call steps
   the sparkles' or puffs' state machines before emitting them, and likewise moves on the
   backdrop's frame count or the strip's offset. The backdrop calls the tile routine itself while
   its scaled matrix is still on top, and that routine leaves the matrix moved for the caller's pop
   to discard. The routines for a prop record take its number; their matrices build on whatever the
   caller left on top. */
#define PROPS 0x801B84E8u
#define PROP_SIZE 0x5Cu
#define PROP_VARIANT 0x40u
#define PROP_SPRITE_SIZE 0x44u
#define VIEW_POINT_X 0x80177978u
#define VIEW_POINT_Y 0x80177980u
#define VIEW_POINT_Z 0x80177988u
#define LIGHT_DIRECTION 0x801B82E0u
#define LIGHT_COLOUR 0x80178548u
#define AMBIENT_COLOUR 0x80178554u
#define SCREEN_FRAMES 0x80177D80u
/* Four floats shared by several pieces: the first is the props' z, the second and third are the
   backdrop's y and z, and the second and fourth feed the flat sprite's height. */
#define PLACEMENT 0x801B9044u
#define MIRRORED_COPY_FROM 50
#define SPARKLE_LIST 0x060320E0u

/* A record opens with its position x, y, z; its angles in degrees about x, y and z are at +0x18,
   +0x1C and +0x20. The number is not range checked, so callers must pass a valid record. */
static u32 prop(u32 n) {
    return PROPS + PROP_SIZE * n;
}

/* Takes the address of three colour words, or 0 for none: then zeros are passed in their place and
   only the ambient words are read from memory. The direction is stored as floats and loses its
   fraction here. */
static void lights_with(u32 colour) {
    set_lights((s32)load_f32(LIGHT_DIRECTION), (s32)load_f32(LIGHT_DIRECTION + 4),
               (s32)load_f32(LIGHT_DIRECTION + 8), colour != 0 ? load_u32(colour) : 0,
               colour != 0 ? load_u32(colour + 4) : 0, colour != 0 ? load_u32(colour + 8) : 0,
               load_u32(AMBIENT_COLOUR), load_u32(AMBIENT_COLOUR + 4), load_u32(AMBIENT_COLOUR + 8));
}

/* Turns the display matrix toward the view point from the record's position. */
static void face_view_point(u32 record) {
    f32 dx = load_f32(VIEW_POINT_X) - load_f32(record), dz = load_f32(VIEW_POINT_Z) - load_f32(record + 8);
    f32 yaw = game_80005100(dx, dz);
    /* The pitch is taken from the height difference against the horizontal distance, so offsets of
       3 in x and 4 in z count as 5. Both angles go to the rotations without the DEGREES factor
       that the record's stored angles need. */
    f32 pitch = game_80005100(load_f32(VIEW_POINT_Y) - load_f32(record + 4), zorvek_sqrtf(dx * dx + dz * dz));
    display_rotate_y(yaw);
    display_rotate_x(-pitch);
}

/* The record's angles about z, x and y, turned back. */
static void unturn_by_angles(u32 record) {
    /* The negated turns in the order z, x, y cancel a turn made in the order y, x, z; another
       order would leave a remainder whenever more than one angle is set. */
    display_rotate_z(load_f32(record + 0x20) * -DEGREES);
    display_rotate_x(load_f32(record + 0x18) * -DEGREES);
    display_rotate_y(load_f32(record + 0x1C) * -DEGREES);
}

/* The tile row moves the top of the display matrix, inside the backdrop's group. */
PATCH_REPLACEMENT(patch_draw_backdrop_tiles_80190a98, 8, 0x80190A98, void, (void)) {
    /* Each row is a translation and a scale applied on top of the rows before it, so reordering
       rows moves all later tiles. The first four tiles stand at x 400, y -250 and z 0, 500, -500,
       -1000. The fifth steps to x 300, y -360 and flips y, and the last two keep that flip at z
       -500 and 0. */
    static const f32 steps[7][6] = {
        {400.0f, -250.0f, 0.0f, 1.0f, 1.0f, 1.0f},   {0.0f, 0.0f, 500.0f, 1.0f, 1.0f, 1.0f},
        {0.0f, 0.0f, -1000.0f, 1.0f, 1.0f, 1.0f},    {0.0f, 0.0f, -500.0f, 1.0f, 1.0f, 1.0f},
        {-100.0f, -110.0f, 0.0f, 1.0f, -1.0f, 1.0f}, {0.0f, 0.0f, 500.0f, 1.0f, 1.0f, 1.0f},
        {0.0f, 0.0f, 500.0f, 1.0f, 1.0f, 1.0f},
    };
    patch_open_group_or_cut(0x2001u, GROUP_OBJECT);
    geometry_mode(1, 0x2000u);
    for (u32 i = 0; i < 7; i++) {
        display_translate(steps[i][0], steps[i][1], steps[i][2]);
        display_scale(steps[i][3], steps[i][4], steps[i][5]);
        append_matrix();
        call_list(0x0602A720u);
    }
    patch_close_group();
}

PATCH_REPLACEMENT(patch_draw_backdrop_80190950, 8, 0x80190950, void, (void)) {
    s32 frames = load_s32(SCREEN_FRAMES) + 1;
    store_s32(SCREEN_FRAMES, frames);
    lights_with(0);
    render_preset(0x17);
    patch_open_group_or_cut(0x2000u, GROUP_OBJECT);
    display_push();
    /* This matrix stays on the stack for the tiles too, so their offsets are also scaled by 0.4. */
    display_translate(0.0f, load_f32(PLACEMENT + 4), load_f32(PLACEMENT + 8));
    display_scale_uniform(0.4f);
    append_matrix();
    call_list(0x06018D40u);
    display_push();
    display_scale(-1.0f, 1.0f, 1.0f);
    /* The translation happens in mirrored space, so -800 shifts the copy by +800: a point at x
       maps to 800 - x before the 0.4 scale. */
    display_translate(-800.0f, 0.0f, 0.0f);
    append_matrix();
    /* Mode bit 0x2000 gives way to 0x1000 for the mirrored copy and is put back before the tiles.
       The swap runs even when the copy is not drawn, so the state afterwards is the same either
       way. */
    geometry_mode(0, 0x2000u);
    geometry_mode(1, 0x1000u);
    /* The count was advanced above, so starting from 0 the first 50 calls leave the copy out and
       the 51st draws it. */
    if (frames > MIRRORED_COPY_FROM) {
        call_list(0x06018D40u);
    }
    geometry_mode(0, 0x1000u);
    geometry_mode(1, 0x2000u);
    display_pop();
    patch_draw_backdrop_tiles_80190a98();
    display_pop();
    patch_close_group();
}

/* The sparkle arrays lie 0x28 bytes apart, room for ten words each, so a count above 10 would run
   into the neighbouring array. */
#define SPARKLE_COUNT 0x801B7C98u
#define SPARKLE_STATE 0x801B7CA0u
#define SPARKLE_HEIGHT 0x801B7BF8u
#define SPARKLE_ANGLE 0x801B7C20u
#define SPARKLE_SCALE 0x801B7C48u
#define SPARKLE_TARGET 0x801B7C70u
#define SPARKLE_PRIMITIVE_ALPHA 0x801B7CC8u
#define SPARKLE_ENVIRONMENT_ALPHA 0x801B7CF0u
#define SPARKLE_TIMER 0x801B7D18u
#define SPARKLE_SIZE_DIVISOR (0x801B8688u + 0x10u)
/* A sparkle goes from growing to holding to fading to respawn and back to growing. The values live
   in the game's memory, so they cannot be renumbered here alone. */
enum { SPARKLE_GROWING = 0, SPARKLE_FADING = 1, SPARKLE_HOLDING = 10, SPARKLE_RESPAWN = 0xFF };

/* Takes the address of an alpha word, lowers it by 16 without going below 0 and tells whether it
   is now 0. From 0xFF that takes 16 calls, from 0x80 it takes 8. */
static u32 faded(u32 alpha) {
    s32 value = load_s32(alpha);
    store_s32(alpha, value > 15 ? value - 16 : 0);
    return load_s32(alpha) == 0;
}

static void update_sparkle(u32 at) {
    switch (load_u32(SPARKLE_STATE + at)) {
    case SPARKLE_GROWING:
        if (grow_to_target(SPARKLE_SCALE + at, SPARKLE_TARGET + at, 0.15f)) {
            store_u32(SPARKLE_STATE + at, SPARKLE_HOLDING);
        }
        break;
    case SPARKLE_HOLDING: {
        s32 timer = load_s32(SPARKLE_TIMER + at);
        store_s32(SPARKLE_TIMER + at, timer - 1);
        /* The value before the decrement is tested, so a timer of 5 holds for exactly five
           updates. */
        if (timer < 2) {
            store_u32(SPARKLE_STATE + at, SPARKLE_FADING);
        }
        break;
    }
    case SPARKLE_FADING: {
        /* Both alphas must step on every update, so the primitive one is faded before the
           condition; inside it, the && would skip that fade until the environment alpha had
           reached 0. The primitive alpha starts higher and ends the fade, on the 16th update. */
        u32 primitive_gone = faded(SPARKLE_PRIMITIVE_ALPHA + at);
        if (faded(SPARKLE_ENVIRONMENT_ALPHA + at) && primitive_gone) {
            store_u32(SPARKLE_STATE + at, SPARKLE_RESPAWN);
        }
        break;
    }
    case SPARKLE_RESPAWN:
        /* Every value takes its own draw of the generator. A draw of 0.5 gives height 15, angle
           -40, target scale 0.25 and a timer of 7. The scale restarts at 0, so the jump to the new
           place does not show. */
        store_f32(SPARKLE_HEIGHT + at, game_80004EB0() * 10.0f + 10.0f);
        store_f32(SPARKLE_ANGLE + at, game_80004EB0() * -60.0f + -10.0f);
        store_f32(SPARKLE_SCALE + at, 0.0f);
        store_f32(SPARKLE_TARGET + at, game_80004EB0() * 0.3f + 0.1f);
        store_s32(SPARKLE_TIMER + at, (s32)(game_80004EB0() * 5.0f) + 5);
        store_u32(SPARKLE_PRIMITIVE_ALPHA + at, 0xFF);
        store_u32(SPARKLE_ENVIRONMENT_ALPHA + at, 0x80);
        store_u32(SPARKLE_STATE + at, SPARKLE_GROWING);
        break;
    default:
        break;
    }
}

/* Every sparkle is drawn, whatever its state. */
PATCH_REPLACEMENT(patch_draw_sparkles_8018e200, 8, 0x8018E200, void, (void)) {
    s32 count = load_s32(SPARKLE_COUNT);
    for (s32 k = 0; k < count; k++) {
        update_sparkle(4 * (u32)k);
    }
    render_preset(0x31);
    for (s32 k = 0; k < count; k++) {
        u32 at = 4 * (u32)k;
        patch_open_group(0x2036u + (u32)k, GROUP_COPIES);
        primitive_colour(0xFFC8C800u | (load_u32(SPARKLE_PRIMITIVE_ALPHA + at) & 0xFF));
        environment_colour(0xFF000000u | (load_u32(SPARKLE_ENVIRONMENT_ALPHA + at) & 0xFF));
        display_push();
        display_translate(0.0f, 0.0f, 5.0f);
        /* Turning before moving out along y places the sparkle on an arc around the centre: the
           angle picks the direction and the height the distance. */
        display_rotate_z(load_f32(SPARKLE_ANGLE + at) * DEGREES);
        display_translate(0.0f, load_f32(SPARKLE_HEIGHT + at), 0.0f);
        /* The divisor is a float in the game's memory and must not be 0. */
        display_scale_uniform(load_f32(SPARKLE_SCALE + at) / load_f32(SPARKLE_SIZE_DIVISOR));
        append_matrix();
        call_list(SPARKLE_LIST);
        display_pop();
        patch_close_group();
    }
}

PATCH_REPLACEMENT(patch_draw_prop_80190b30, 8, 0x80190B30, void, (u32 n)) {
    lights_with(LIGHT_COLOUR);
    render_preset(0x17);
    display_push();
    display_translate(load_f32(prop(n)), -12.8f, load_f32(PLACEMENT));
    display_scale_uniform(0.8f);
    /* Ids here start at 0x2002 and the flat sprites' at 0x2006, so the two stay apart only for
       records 0 to 3. */
    patch_open_group_or_cut(0x2002u + n, GROUP_OBJECT);
    append_matrix();
    call_list(0x0601C7C0u);
    patch_close_group();
    display_pop();
}

/* The group holds only the list: the matrix is written before it. */
PATCH_REPLACEMENT(patch_draw_facing_sprite_8018d510, 8, 0x8018D510, void, (u32 n)) {
    static const f32 depths[2] = {-65.0f, -30.0f};
    static const f32 pulses[2] = {0.2f, 0.02f};
    u32 record = prop(n);
    render_preset(0x43);
    primitive_colour(0xFFFFFFFFu);
    /* Only variant 1 takes the second depth, pulse and colour; any other value takes the first,
       which also keeps the index within the two-entry tables. */
    u32 second = load_u32(record + PROP_VARIANT) == 1;
    environment_colour(second ? 0x8080FFFFu : 0x0000FFFFu);
    f32 size = load_f32(record + PROP_SPRITE_SIZE);
    display_push();
    display_translate(0.0f, 0.0f, depths[second]);
    /* The size flickers on odd frames: a stored 1.0 is drawn as 1.0 and 1.2 in turn, or 1.0 and
       1.02 for the second variant. The record itself is not changed. */
    if (load_u32(FRAME) & 1) {
        size += pulses[second];
    }
    display_scale(size, size * 0.7f, size);
    unturn_by_angles(record);
    face_view_point(record);
    append_matrix();
    geometry_mode(0, 0x2000u);
    patch_open_group_or_cut(0x2011u + n, GROUP_OBJECT);
    call_list(SPARKLE_LIST);
    patch_close_group();
    geometry_mode(1, 0x2000u);
    display_pop();
}

/* The puff arrays from x to target lie 0xA0 bytes apart, room for 40 puffs. */
#define PUFF_COUNT 0x801B8100u
#define PUFF_STATE 0x801B8108u
#define PUFF_X 0x801B7D40u
#define PUFF_Y 0x801B7DE0u
#define PUFF_Z 0x801B7E80u
#define PUFF_SCALE 0x801B7FC0u
#define PUFF_TARGET 0x801B8060u
#define PUFF_FACTOR 0x801B7F20u
enum { PUFF_GROWING = 0, PUFF_DRIFTING = 1, PUFF_RESPAWN = 0xFF };
#define PUFF_GROUP 0x2016u

/* The puffs ease by their factor, the step between 0.01 and 100. */
static void ease_puff(u32 value, f32 target, f32 factor) {
    approach(value, target, factor, 100.0f, 0.01f);
}

static void update_puff(u32 at) {
    switch (load_u32(PUFF_STATE + at)) {
    case PUFF_RESPAWN:
        /* A draw of 0.5 gives x 0, y -0.5, z -37.5, target scale 0.01 and easing factor 0.06. */
        store_f32(PUFF_X + at, game_80004EB0() * -20.0f + 10.0f);
        store_f32(PUFF_Y + at, game_80004EB0() * -7.0f + 3.0f);
        store_f32(PUFF_Z + at, game_80004EB0() * -15.0f + -30.0f);
        store_f32(PUFF_SCALE + at, 0.0f);
        store_f32(PUFF_TARGET + at, game_80004EB0() * 0.02f);
        store_f32(PUFF_FACTOR + at, game_80004EB0() * 0.08f + 0.02f);
        store_u32(PUFF_STATE + at, PUFF_GROWING);
        break;
    case PUFF_DRIFTING: {
        f32 factor = load_f32(PUFF_FACTOR + at);
        /* A drifting puff closes in on (0, 0, -25) while it shrinks by 0.002 per update, so one
           grown to 0.01 lasts about five or six updates. */
        ease_puff(PUFF_X + at, 0.0f, factor);
        ease_puff(PUFF_Y + at, 0.0f, factor);
        ease_puff(PUFF_Z + at, -25.0f, factor);
        f32 scale = load_f32(PUFF_SCALE + at) + -0.002f;
        store_f32(PUFF_SCALE + at, scale);
        if (scale < 0.0f) {
            /* The scale is set to exactly 0 because the draw loop skips a puff only on that value;
               a negative scale would be drawn inverted. */
            store_f32(PUFF_SCALE + at, 0.0f);
            store_u32(PUFF_STATE + at, PUFF_RESPAWN);
        }
        break;
    }
    case PUFF_GROWING: {
        /* For a target of 0.02 a twentieth of the distance is 0.001, so the least step of 0.01
           decides and the puff is full grown after about two updates. */
        ease_puff(PUFF_SCALE + at, load_f32(PUFF_TARGET + at), 0.05f);
        if (load_f32(PUFF_SCALE + at) >= load_f32(PUFF_TARGET + at)) {
            store_f32(PUFF_SCALE + at, load_f32(PUFF_TARGET + at));
            store_u32(PUFF_STATE + at, PUFF_DRIFTING);
        }
        break;
    }
    default:
        break;
    }
}

/* A cut gives every puff of every record the one id: their number changes between frames. */
PATCH_REPLACEMENT(patch_draw_puffs_8018d80c, 8, 0x8018D80C, void, (u32 n)) {
    u32 record = prop(n);
    s32 count = load_s32(PUFF_COUNT);
    /* The puffs are not kept per record: every call advances the same arrays, so drawing two
       records in one frame moves them two steps. */
    for (s32 k = 0; k < count; k++) {
        update_puff(4 * (u32)k);
    }
    render_preset(0x31);
    primitive_colour(0xFDFDFFFFu);
    environment_colour(0xFBFBFFFFu);
    for (s32 k = 0; k < count; k++) {
        u32 at = 4 * (u32)k;
        if (load_f32(PUFF_SCALE + at) == 0.0f) {
            continue;
        }
        display_push();
        display_translate(load_f32(PUFF_X + at), load_f32(PUFF_Y + at), load_f32(PUFF_Z + at));
        display_scale_uniform(load_f32(PUFF_SCALE + at));
        unturn_by_angles(record);
        face_view_point(record);
        append_matrix();
        if (camera_cut_flag != 0) {
            patch_open_group(PUFF_GROUP, GROUP_CAMERA_CUT);
        } else {
            /* The record number sits above the low byte: record 1, puff 5 gets 0x211B. With k up
               to 39 the low byte ends at 0x3D and never carries into the next record's ids. Using
               k rather than a count of drawn puffs keeps an id steady when others are skipped. */
            patch_open_group((n << 8) + PUFF_GROUP + (u32)k, GROUP_OBJECT);
        }
        call_list(SPARKLE_LIST);
        patch_close_group();
        display_pop();
    }
}

PATCH_REPLACEMENT(patch_draw_flat_sprite_8018ddb8, 8, 0x8018DDB8, void, (u32 n)) {
    display_push();
    /* The height runs against the record's own y at about twice its size: with placement floats 94
       and 0 and a record y of 10 it is 19.9 - 20.5, or -0.6. */
    display_translate(0.0f,
                      (load_f32(PLACEMENT + 4) + -84.0f) * 1.99f + load_f32(PLACEMENT + 12) +
                          load_f32(prop(n) + 4) * -2.05f,
                      0.0f);
    display_scale_uniform(1.0f);
    display_rotate_y(3.1415927f);
    patch_open_group_or_cut(0x2006u + n, GROUP_OBJECT);
    append_matrix();
    game_800BA140();
    primitive_colour(0xFFFFFFF0u);
    call_list(0x06032580u);
    patch_close_group();
    display_pop();
}

#define STRIP_OFFSET 0x801B82C8u
/* Applied under the 0.6 scale, this is 4101.6 units, the same length the offset wraps at; change
   one and the other must follow, or the strip jumps. */
#define STRIP_COPY_SPACING -6836.0f

/* Three copies of the strip in one group after the first matrix, which the renderer follows by
   their motion as the strip wraps. */
PATCH_REPLACEMENT(patch_draw_scrolling_strip_8018f438, 8, 0x8018F438, void, (void)) {
    set_lights(0, 0, 0, 0, 0, 0, load_u32(AMBIENT_COLOUR), load_u32(AMBIENT_COLOUR + 4),
               load_u32(AMBIENT_COLOUR + 8));
    /* The strip moves 70 units per call. From 4060 the offset wraps to 28.4, and the second copy
       then lies at z -1050.8, just 70 beyond where the first was at -980.8, so the motion carries
       on unbroken. */
    f32 offset = game_80004E20(load_f32(STRIP_OFFSET) + 70.0f, 4101.6f);
    store_f32(STRIP_OFFSET, offset);
    game_800BA1D0(load_u32(0x80178320u), load_u32(0x80178328u), load_u32(0x80178330u), 0xFF, 0x3E3, 1000);
    display_push();
    display_translate(0.0f, 0.0f, 3079.2f - offset);
    display_scale_uniform(0.6f);
    append_matrix();
    patch_open_group(0x2046u, GROUP_COPIES);
    call_list(0x0602E380u);
    for (u32 copy = 1; copy < 3; copy++) {
        display_translate(0.0f, 0.0f, STRIP_COPY_SPACING);
        append_matrix();
        call_list(0x0602E380u);
    }
    patch_close_group();
    display_pop();
}
