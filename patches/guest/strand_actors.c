/* The large actors of overlay section 7: a skeleton, whose limbs the skeleton draw groups, and
   pieces that move on their own, each piece or strand in a matrix group. */
#include "drawing.h"

#define DEPTH_SHIFT 0x80177D20u
/* Indexed by the halfword at 0x54 of the actor. Index 0 means part 1 is not drawn, so entry 0 is
   not read here. */
#define PART_1_SIZES 0x801A69ACu
#define SKELETON_MATRIX 0x800C4660u
#define HIDDEN_STATE 21
#define STRANDS 30u
#define STRAND_SEGMENTS 10u

/* Keeps the group ids of different actors apart. The strands add it to their id and the parts OR
   it in, so its bits must not overlap the strand or part number. */
static u32 actor_tag(u32 actor) {
    return GROUP_ID_TAG(load_u16(actor + 0x02), load_u32(actor + 0x40));
}
static void scale_all(f32 s) {
    display_scale(s, s, s);
}

/* A wobbling skeleton with 30 strands of 10 segments hanging from it, one id a strand. */
PATCH_REPLACEMENT(patch_draw_actor_8018b8c0, 7, 0x8018B8C0, void, (u32 a)) {
    if (load_u16(a + 0x4E) == HIDDEN_STATE) {
        return;
    }
    f32 frame = frame_number(), wobble = load_f32(a + 0x134);
    /* The turn before the first scale is undone after it, so the axis of the squash goes round by
       20 degrees a frame while the body itself does not spin. The second scale uses the fixed
       axes. A wobble of 0.1 stretches x to 1.1 and shrinks y to 0.9 each time; at 0 both scales do
       nothing. */
    display_rotate_z(frame * -20.0f * DEGREES);
    display_scale(1.0f + wobble, 1.0f - wobble, 1.0f);
    display_rotate_z(frame * 20.0f * DEGREES);
    display_scale(1.0f + wobble, 1.0f - wobble, 1.0f);
    scale_all(load_f32(a + 0x3F8));
    game_8009A72C(0, 0x0600C0A4u, a + 0x1A0, 0x8018B47Cu, 0, a, SKELETON_MATRIX);
    f32 brightness = load_f32(a + 0x12C);
    /* Below 254 the brightness becomes the low byte of the colour, its alpha; from 254 up the
       alpha is fixed at 0xFF under another preset. */
    if (brightness < 254.0f) {
        render_preset(0x46);
        primitive_colour(0xFF404000u | ((u32)(s32)brightness & 0xFF));
    } else {
        render_preset(0x36);
        primitive_colour(0xFF4040FFu);
    }
    display_list_append(0xB6000000u, 0x00002000u);
    display_translate(0.0f, -16.0f, 0.0f);
    display_scale(0.3f, 0.6f, 0.3f);
    u32 tag = actor_tag(a);
    s32 swing_step = (s32)load_f32(a + 0x124);
    s32 frames = load_s32(FRAME);
    /* The actor's angle is in degrees and is converted; the record's is used as it stands, already
       in radians. */
    f32 facing = -load_f32(a + 0x14) * DEGREES - load_f32(player_record(0) + 0x58);
    for (u32 i = 0; i < STRANDS; i++) {
        display_push();
        /* The roots form a spiral: each strand is 50 degrees further round and 0.8 further out.
           Strand 0 sits at the centre, strand 29 at radius 23.2 after 1450 degrees, four turns and
           10 degrees. */
        game_80005E90(calculation_top(), (f32)i * 50.0f * DEGREES, REPLACE);
        const f32 out[3] = {0.0f, 0.0f, 0.8f * (f32)i};
        f32 root[3];
        game_80006970(calculation_top(), GUEST_ADDRESS(out), GUEST_ADDRESS(root));
        display_translate(root[0], 10.0f, root[2]);
        display_rotate_y(facing);
        for (u32 j = 0; j < STRAND_SEGMENTS; j++) {
            /* This step and the rotations below stay on the strand's level, so each segment hangs
               from the bent end of the one before. Only the half-segment offset for drawing is
               inside the inner push and pop. */
            display_translate(0.0f, -10.0f, 0.0f);
            /* The phase runs on from strand to strand: segment 9 of strand 0 counts 9, segment 0
               of strand 1 counts 10. The frame term adds 5 degrees a frame, so the swing repeats
               after 72. */
            s32 swing = (s32)(10 * i + j) * swing_step + 5 * frames;
            f32 degrees = sinf((f32)swing * DEGREES) * load_f32(a + 0x100) + load_f32(a + 0x120);
            display_rotate_z(degrees * DEGREES);
            display_rotate_x(load_f32(a + 0x11C) * DEGREES);
            display_push();
            display_translate(0.0f, -5.0f, 0.0f);
            append_matrix();
            patch_open_group(GROUP_ID_STRAND + i + tag, GROUP_OBJECT);
            call_list(j == STRAND_SEGMENTS - 1 ? 0x0600C2D0u : 0x0600C560u);
            patch_close_group();
            display_pop();
        }
        display_pop();
    }
}

/* A shown part is drawn from the matrix below the actor's own level: the level is popped, the
   group opened and a level pushed again, which the part's group pop leaves as the entry found it. */
static void begin_part(u32 part, u32 tag, u32 primitive, u32 environment) {
    game_800BA5B0();
    primitive_colour(primitive);
    environment_colour(environment);
    display_pop();
    patch_open_group(GROUP_ID_BOSS | part | tag, GROUP_OBJECT);
    display_push();
}
/* Ends what begin_part began: the caller's transforms must come between the two, because the
   matrix is taken here. The level stays pushed for the next begin_part to pop, so one part's
   transforms do not reach the next. */
static void end_part(void) {
    append_matrix();
    call_list(0x01024AC0u);
    patch_close_group();
}

static f32 angle(u32 a, u32 offset) {
    return load_f32(a + offset) * DEGREES;
}

/* Part 2 faces record 0's eye. */
static void face_the_eye(u32 a) {
    u32 r = player_record(0);
    f32 dx = load_f32(r + 0x40) - load_f32(a + 0x04);
    f32 dz = load_f32(r + 0x48) - (load_f32(a + 0x0C) + load_f32(DEPTH_SHIFT));
    f32 yaw = game_80005100(dx, dz);
    /* Pitch is measured against the horizontal distance: offsets of 30 in x and 40 in z give 50. */
    f32 pitch = game_80005100(load_f32(r + 0x44) - load_f32(a + 0x08), zorvek_sqrtf(dx * dx + dz * dz));
    display_rotate_y(yaw);
    display_rotate_x(-pitch);
}

/* The position argument is the actor offset of three consecutive floats, x, y and z. */
static void side_part(u32 a, u32 tag, u32 part, u32 position, f32 size) {
    begin_part(part, tag, 0xFFFFFFFFu, 0x20FF20FFu);
    display_translate(load_f32(a + position), load_f32(a + position + 4), load_f32(a + position + 8));
    display_rotate_y(angle(a, 0x14));
    display_rotate_x(angle(a, 0x10));
    display_rotate_z(angle(a, 0x18));
    display_scale(2.0f * size, size, 2.0f * size);
    end_part();
}

PATCH_REPLACEMENT(patch_draw_actor_8019e2c4, 7, 0x8019E2C4, void, (u32 a)) {
    /* The fog is chosen before the early return below, so an actor that draws nothing still sets
       it. */
    u32 first_fog = load_u32(a + 0x40) == 0 && (load_u8(a + 0x5D) & 1) == 0 && (load_u8(a + 0xB9) & 1) == 0;
    patch_fog_setup(first_fog ? FOG_FIRST : FOG_ACTOR);
    if (load_s16(a + 0x60) <= 0 && load_u16(a + 0xD0) != 0) {
        return;
    }
    game_8009A72C(2, 0x0602D140u, a + 0x1A0, 0x8019DE10u, 0x8019E014u, a, load_u32(CALCULATION_MATRIX));
    u32 tag = actor_tag(a);
    u16 size_index = load_u16(a + 0x54);
    if (size_index != 0) {
        f32 s = load_f32(PART_1_SIZES + 4 * (u32)size_index);
        begin_part(1, tag, 0xFFFFFFFFu, 0xFF3000FFu);
        display_translate(load_f32(a + 0xDC), load_f32(a + 0xE0), load_f32(a + 0xE4));
        scale_all(s);
        end_part();
    }
    if (load_f32(a + 0x160) != 0.0f) {
        begin_part(2, tag, 0xFFFFFFFFu, 0x20FF20FFu);
        display_translate(load_f32(a + 0x154), load_f32(a + 0x158), load_f32(a + 0x15C));
        scale_all(load_f32(a + 0x160));
        display_rotate_x(-angle(a, 0x10));
        display_rotate_z(-angle(a, 0x18));
        face_the_eye(a);
        end_part();
    }
    if (load_u32(a + 0x40) == 0) {
        if (load_f32(a + 0x17C) != 0.0f) {
            side_part(a, tag, 3, 0x164, load_f32(a + 0x17C));
        }
        if (load_f32(a + 0x180) != 0.0f) {
            side_part(a, tag, 4, 0x170, load_f32(a + 0x180));
        }
    }
    if (load_f32(a + 0x184) != 0.0f) {
        /* Takes only x and z from the actor; the height is fixed at 157, and the quarter turn
           about x tips the part over. */
        begin_part(5, tag, 0x000000FFu, 0x00000000u);
        display_translate(load_f32(a + 0x04), 157.0f, load_f32(a + 0x0C));
        display_rotate_x(PI / 2);
        scale_all(load_f32(a + 0x184));
        end_part();
    }
    if (load_f32(a + 0x190) != 0.0f) {
        u32 v = (u32)(s32)load_f32(a + 0x190);
        /* Red, green and alpha all take the low byte of v, and blue stays 0: 128 gives 0x80800080. */
        begin_part(6, tag, (v << 24) | ((v & 0xFF) << 16) | (v & 0xFF), 0x00000000u);
        display_translate(load_f32(a + 0x04) + 10.0f, load_f32(a + 0x08) + 70.0f, load_f32(a + 0x0C) + 60.0f);
        display_scale(0.4f, 0.2f, 0.2f);
        /* This part draws its list twice in one group, here and in end_part. The shift between
           them is applied inside the scale, so 46 becomes 18.4 along x. */
        append_matrix();
        call_list(0x01024AC0u);
        display_translate(-46.0f, 0.0f, 0.0f);
        end_part();
    }
}
