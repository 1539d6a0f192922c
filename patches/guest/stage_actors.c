/* The large stage actors of overlay sections 3 and 4: one matrix group per separately moving part,
   so that each part interpolates on its own. */
#include "drawing.h"

#define CHAIN_FADE 0x801C2314u
#define CHAIN_BASE_MATRIX 0x800C4660u
#define RING_ALPHAS 0x80195554u

/* The tag is built from two of the actor's own fields and is the same for every part of one actor;
   the draw helpers combine it with GROUP_ID_BOSS and a part number to name a group. */
static u32 actor_tag(u32 actor) {
    return GROUP_ID_TAG(load_u16(actor + 0x02), load_u32(actor + 0x40));
}
static u32 odd_frame(void) {
    return (load_u32(FRAME) & 1) != 0;
}
/* The command byte 0xB7 sets bits of the geometry mode and 0xB6 clears them. The mode holds for
   everything later in the display list, so code that turns culling off has to turn it on again
   before other drawing follows. */
static void cull_back_faces(u32 on) {
    display_list_append(on ? 0xB7000000u : 0xB6000000u, 0x00002000u);
}
static void scale_all(f32 s) {
    display_scale(s, s, s);
}
static f32 at_most(f32 x, f32 limit) {
    return x > limit ? limit : x;
}

typedef struct {
    f32 x, y, z, angle;
} Corner;
/* Shared by lights and beams, so that a beam starts where its corner light stood. The angles lie a
   quarter turn apart, at -45, 45, 135 and -135 degrees, which turns each beam the same way
   relative to its own corner. */
static const Corner corners[4] = {{746.0f, 741.0f, 680.0f, -PI / 4},
                                  {-746.0f, 741.0f, 680.0f, PI / 4},
                                  {-746.0f, -741.0f, 680.0f, 3 * PI / 4},
                                  {746.0f, -741.0f, 680.0f, -3 * PI / 4}};

static void lights(u32 a, u32 tag) {
    for (u32 i = 0; i < 6; i++) {
        /* The group is opened and closed even when the light is hidden, so the set of ids stays
           the same from frame to frame. */
        patch_open_group(GROUP_ID_BOSS + 1 + i + tag, GROUP_OBJECT);
        f32 size = load_f32(a + 0xE4 + 4 * i);
        /* A nonzero level at 0x104 hides all six lights; the same field brings out the beams, so
           the corners show either lights or beams. */
        if (size != 0.0f && load_f32(a + 0x104) == 0.0f) {
            display_push();
            f32 s = 2.0f * size;
            if (i < 4) {
                display_translate(corners[i].x, corners[i].y, corners[i].z);
                primitive_colour(0xFF202080u);
                scale_all(s);
            } else {
                display_translate(i == 4 ? 1283.0f : -1283.0f, 0.0f, -340.0f);
                primitive_colour(0xFFFFFF80u);
                scale_all(6.0f * s);
            }
            append_matrix();
            call_list(0x0102ED50u);
            display_pop();
        }
        patch_close_group();
    }
}

static void panels(u32 a, u32 tag) {
    for (u32 i = 0; i < 7; i++) {
        patch_open_group(GROUP_ID_BOSS + 7 + i + tag, GROUP_OBJECT);
        if (load_u16(a + 0x8C + 2 * i) != 0) {
            /* Only the low byte of the halfword shows, in the third colour byte: 0x40 gives
               0xFFFF40FF. Any higher bits land where the constant already has ones. The flag bit
               tested next replaces this colour altogether. */
            primitive_colour(((u32)load_u16(a + 0xAE) << 8) | 0xFFFF00FFu);
            if (load_u8(a + 0x9B + 2 * i) & 1) {
                primitive_colour(0x500000FFu);
            }
            display_push();
            u32 list = 0x060236F0u;
            if (i < 4) {
                display_rotate_z((f32)i * (PI / 2));
                display_translate(0.0f, 200.0f, 500.0f);
                f32 size = load_f32(a + 0x11C + 4 * i);
                display_scale(size, size, 1.0f);
                list = 0x06024AD0u;
            } else if (i == 4) {
                display_translate(0.0f, 0.0f, 300.0f);
                display_rotate_z(PI / 4);
                display_scale(load_f32(a + 0x12C), load_f32(a + 0x12C), 1.0f);
            } else {
                f32 size = load_f32(a + (i == 5 ? 0x130 : 0x134));
                display_translate(0.0f, i == 5 ? 330.0f : -330.0f, -1020.0f);
                display_scale(size * 3.2f, size * 2.0f, 1.0f);
            }
            append_matrix();
            call_list(list);
            display_pop();
        }
        patch_close_group();
    }
}

static void beams(u32 a, u32 tag) {
    primitive_colour(0xA0FFA080u);
    for (u32 i = 0; i < 4; i++) {
        patch_open_group(GROUP_ID_BOSS + 0xB + i + tag, GROUP_OBJECT);
        f32 level = load_f32(a + 0x104);
        if (level != 0.0f) {
            display_push();
            /* The beams grow only up to a level of 15; what lies above that goes to core. At level
               20, t is 15 and the beam's y scale is 30, while core gets 5. */
            f32 t = at_most(level, 15.0f);
            display_translate(corners[i].x, corners[i].y, corners[i].z);
            display_rotate_z(corners[i].angle);
            append_matrix();
            display_push();
            scale_all(t * (odd_frame() ? 2.5f : 3.0f));
            append_matrix();
            call_list(0x0102ED50u);
            display_pop();
            display_rotate_x(-PI / 6);
            if (odd_frame()) {
                display_rotate_y(PI);
            }
            display_scale(2.0f, 2.0f * t, 2.0f);
            display_translate(0.0f, -20.0f, 0.0f);
            append_matrix();
            call_list(0x0102F5E0u);
            display_pop();
        }
        patch_close_group();
    }
}

static void core(u32 a, u32 tag) {
    patch_open_group(GROUP_ID_BOSS | 0xF | tag, GROUP_OBJECT);
    f32 level = load_f32(a + 0x104);
    if (level > 15.0f) {
        primitive_colour(0xA0FFA0FFu);
        display_push();
        display_translate(0.0f, 0.0f, 1300.0f);
        f32 u = level - 15.0f;
        scale_all(odd_frame() ? u * 0.8f : u);
        append_matrix();
        call_list(0x0102ED50u);
        display_pop();
    }
    patch_close_group();
}

static void ring_copy(f32 x, f32 z, f32 scale) {
    display_push();
    display_translate(x, 0.0f, z);
    scale_all(scale);
    append_matrix();
    call_list(0x06023810u);
    display_pop();
}

static void rings(u32 a, u32 tag) {
    f32 phase = load_f32(a + 0x114);
    for (u32 i = 0; i < 10; i++) {
        patch_open_group(GROUP_ID_BOSS | 0x10 | i | tag, GROUP_OBJECT);
        /* The phase gains 0.3 per ring, so the ten rings trail one another from the start phase at
           0x114. A ring past 7 is not drawn, but its group is still opened. */
        phase += 0.3f;
        if (!(phase > 7.0f)) {
            primitive_colour(0xFFFFFF00u | (u32)(s32)load_f32(RING_ALPHAS + 4 * i));
            /* Phases below 1 are held at the starting point, z -1235 and scale factor 1. A phase
               of 3 gives z = 89.2 * 2 - 1235 = -1056.6, with scale 3 on odd frames and 3.3 on even
               ones. */
            f32 r = phase < 1.0f ? 1.0f : phase;
            f32 z = 89.2f * (r - 1.0f) - 1235.0f;
            f32 scale = odd_frame() ? r : 1.1f * r;
            ring_copy(700.0f, z, scale);
            ring_copy(-700.0f, z, scale);
        }
        patch_close_group();
    }
}

/* The halfword at the offset is one-based: 3 passes 2 to the draw call, and zero or less draws
   nothing and opens no group. */
static void sub_part(u32 a, u32 tag, u32 offset, f32 y, u32 part) {
    s16 shown = load_s16(a + offset);
    if (shown <= 0) {
        return;
    }
    display_push();
    display_translate(0.0f, y, 600.0f);
    append_matrix();
    patch_open_group(GROUP_ID_BOSS | part | tag, GROUP_OBJECT);
    game_s3_8018B7C4((u32)(shown - 1));
    patch_close_group();
    display_pop();
}

PATCH_REPLACEMENT(patch_draw_actor_8018bacc, 3, 0x8018BACC, void, (u32 a)) {
    u32 tag = actor_tag(a);
    patch_open_group(GROUP_ID_BOSS | tag, GROUP_OBJECT);
    call_list(0x06001310u);
    patch_close_group();
    game_800BA140();
    cull_back_faces(0);
    lights(a, tag);
    panels(a, tag);
    beams(a, tag);
    core(a, tag);
    u16 state = load_u16(a + 0x4E);
    if (state == 9 || state == 10) {
        rings(a, tag);
    }
    sub_part(a, tag, 0x88, 650.0f, 0x1E);
    sub_part(a, tag, 0x8A, -650.0f, 0x1F);
    cull_back_faces(1);
}

/* One group covers the body and its three glows. */
PATCH_REPLACEMENT(patch_draw_actor_801887d0, 3, 0x801887D0, void, (u32 a)) {
    if (load_u8(a + 0x55) & 1) {
        game_800BA400();
        primitive_colour(0x00FF00FFu);
    }
    display_rotate_z(PI / 4);
    append_matrix();
    patch_open_group(GROUP_ID_BOSS | actor_tag(a), GROUP_OBJECT);
    call_list(0x060240B0u);
    game_800BA140();
    /* Starting from 1 places the glows at 90, 180 and 270 degrees and leaves the fourth side bare.
       All three share the one alpha at 0x88, of which the low byte counts. */
    for (u32 j = 1; j <= 3; j++) {
        u16 glow = load_u16(a + 0x88);
        if (glow == 0) {
            continue;
        }
        primitive_colour(0xFFFFFF00u | (glow & 0xFF));
        display_push();
        display_rotate_z((f32)j * (PI / 2));
        display_translate(0.0f, 156.0f, 930.0f);
        if (odd_frame()) {
            display_scale(6.0f, 9.0f, 5.0f);
        } else {
            display_scale(4.0f, 7.0f, 5.0f);
        }
        display_rotate_z(PI / 2);
        append_matrix();
        call_list(0x060263F0u);
        display_pop();
    }
    patch_close_group();
}

static void calculation_scale(f32 s) {
    game_80005C34(calculation_top(), s, s, s, MULTIPLY);
}
static void calculation_origin_into(u32 out) {
    const f32 origin[3] = {0.0f, 0.0f, 0.0f};
    game_80006970(calculation_top(), GUEST_ADDRESS(origin), out);
}

/* The chain's segments hang from each other on the calculation matrix. The level pushed there
   first is left for the frame loop's reset of both stacks. */
PATCH_REPLACEMENT(patch_draw_chain_8018bcd4, 4, 0x8018BCD4, void,
                  (u32 angles, f32 first_angle, f32 second_angle, u32 out, u32 flag, f32 length, u32 count,
                   f32 shade)) {
    f32 fade = load_f32(CHAIN_FADE);
    if (fade == 0.0f) {
        return;
    }
    render_preset(0x17);
    if (fade == 255.0f) {
        if (flag != 0) {
            render_preset(0x1B);
            primitive_colour(shade < 18.0f ? 0xFF00FFFFu : 0xFFFF00FFu);
        }
    } else {
        render_preset(0x47);
        primitive_colour(0xFFFFFF00u | (u32)(s32)fade);
    }
    display_push();
    game_80005708(CALCULATION_MATRIX);
    game_80005680(calculation_top(), CHAIN_BASE_MATRIX);
    game_80005FE0(calculation_top(), first_angle * DEGREES, MULTIPLY);
    game_80005B00(calculation_top(), 0.0f, 100.0f, -223.0f, MULTIPLY);
    game_80005D44(calculation_top(), second_angle * DEGREES, MULTIPLY);
    /* Each segment is drawn from the current joint, and only then do its two angles and the length
       move the matrix on to the next joint. A table entry therefore bends the segment after it,
       while first_angle and second_angle set the first. */
    for (u32 i = 0; i < count; i++) {
        display_push();
        /* The scale goes on a copy of the calculation matrix that is dropped after drawing;
           otherwise every later joint would be scaled again. */
        game_80005708(CALCULATION_MATRIX);
        patch_open_group(GROUP_ID_CHAIN_SEGMENT | ((i & 0xFF) << 16) | (angles & 0xFFFF), GROUP_OBJECT);
        /* The end piece is tied to index 11, not to count - 1, so a chain shorter than 12 ends in
           an ordinary segment. */
        u32 last = i == 11;
        calculation_scale(last ? 1.5f : 2.0f);
        game_80005754(display_top(), calculation_top(), MULTIPLY);
        append_matrix();
        cull_back_faces(last);
        call_list(last ? 0x0600F1F0u : 0x06015EE0u);
        /* A full chain of 12 writes out once, at its end piece. For other counts every segment
           writes it and the last one stands; a count of zero writes nothing. */
        if (last || count != 12) {
            calculation_origin_into(out);
        }
        display_pop();
        game_80005740(CALCULATION_MATRIX);
        u32 segment = angles + 12 * i;
        game_80005E90(calculation_top(), load_f32(segment + 4) * DEGREES, MULTIPLY);
        game_80005D44(calculation_top(), load_f32(segment) * DEGREES, MULTIPLY);
        game_80005B00(calculation_top(), 0.0f, 0.0f, length, MULTIPLY);
        patch_close_group();
    }
    display_pop();
}
