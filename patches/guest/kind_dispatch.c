/* The object draw by draw kind: what the game's dispatcher draws, with every per-kind draw it
   reaches being the patch set's own, so their pieces land in their groups. It opens no group: what
   it draws itself lands in the group its caller has open. */
#include "drawing.h"

/* Draws one object by the 16-bit kind it carries, first looking for it in a table of single lists
   and then in a switch; a kind found in neither draws nothing. Many cases change the display
   matrix without a push of their own, so the caller has to have pushed it, and a case that alters
   the matrix for its own list appends it before calling that list. Several cases also fade, grow
   or ease fields of the object, so a draw is an animation step too. The same offset can mean
   different things by kind: 0x50 is an alpha for 11 and 43, a red for 37 and an animation input
   for 44. */
#define DRAW_KIND 0xB6u
#define MODEL_VIEW_TRANSFORM 0x800C4660u
#define CAMERA_Z_OFFSET 0x80177D20u
#define STAGE_STATE_WORD 0x80177A80u
#define FOG_NEAR_WORD 0x801783D8u
#define FLARE_LIST 0x01024AC0u

static void other_mode(u32 value) {
    display_list_append(0xBA000C02u, value);
}

/* The four words at `at` as one colour, a byte each. */
static u32 colour_of(u32 at) {
    /* The masks keep a word above 255 from spilling into its neighbours; the first needs none, as
       the shift drops its upper bits. Words 255, 128, 0, 64 give 0xFF800040. */
    return load_u32(at) << 24 | ((load_u32(at + 4) << 16) & 0xFF0000u) | ((load_u32(at + 8) << 8) & 0xFF00u) |
           (load_u32(at + 12) & 0xFFu);
}

/* Kinds that draw one display list and nothing else. */
typedef struct {
    u16 kind;
    u32 list;
} ListKind;
/* The table is searched before the switch, so a kind listed here never reaches a case there. */
static const ListKind list_kinds[] = {
    {20, 0x0400AAE0u}, {32, 0x06008770u}, {34, 0x06001530u}, {40, 0x060132A0u},
    {42, 0x06014A40u}, {46, 0x0601DE60u}, {47, 0x0602B4C0u},
};

/* The fog's position for stage 18's lights, its far plane fixed. */
static void fog_position(void) {
    patch_append_fog_range(load_s32(FOG_NEAR_WORD), 1005);
}

#define SPARKS 30u
static void draw_sparks(u32 object) {
    static const f32 shapes[4][2] = {{1.0f, 0.3f}, {0.3f, 1.0f}, {1.0f, 0.5f}, {0.5f, 1.0f}};
    render_preset(0x37);
    geometry_mode(0, 0x2000);
    /* The same seed each frame: the same sparks. */
    game_80004FC8(1, 0x7148, 0x2694);
    f32 spread = load_f32(object + 0x164);
    f32 frame = frame_number();
    for (u32 s = 0; s < SPARKS; s++) {
        f32 r[7];
        for (u32 i = 0; i < 7; i++) {
            /* Each spark takes its seven numbers before using them. One draw more or less would
               shift the sequence and change all the sparks after it. */
            r[i] = game_80004FE8();
        }
        display_push();
        /* The offset is centred on the object: r = 0.75 with a spread of 0.5 gives 0.25 * 3000 *
           0.5 = 375. As the random numbers repeat, only the spread and the frame's turn move the
           sparks. */
        display_translate((r[0] - 0.5f) * 3000.0f * spread, (r[1] - 0.5f) * 3000.0f * spread,
                          (r[2] - 0.5f) * 3000.0f * spread);
        display_rotate_y(r[3] * 2.0f * PI);
        display_rotate_z(2.0f * frame * DEGREES);
        display_rotate_x(r[4] * 2.0f * PI);
        display_scale(shapes[s & 3][0], shapes[s & 3][1], 1.0f);
        display_scale(r[5] * 8.0f + 8.0f, r[6] * 8.0f + 8.0f, 10.0f);
        /* The matrix is pushed and popped for each spark, so the placements do not build on one
           another. */
        append_matrix();
        call_list(0x01021E20u);
        display_pop();
    }
}

/* The beacon's colour, eased toward the target of the frame's quarter; black at load. */
static f32 beacon_colour[3];

static void draw_beacon(void) {
    static const f32 targets[4][3] = {
        {255.0f, 0.0f, 0.0f}, {0.0f, 255.0f, 0.0f}, {0.0f, 0.0f, 255.0f}, {255.0f, 255.0f, 0.0f}};
    s32 state = player_state(player_record(0));
    u32 frame = load_u32(FRAME);
    if (state == 2) {
        display_push();
        display_rotate_x(0.34906584f);
        display_rotate_y((f32)frame * 0.5f * DEGREES);
        display_scale_uniform(2.0f);
    } else {
        display_rotate_x(-0.17453292f);
        display_rotate_y((f32)frame * 0.3f * DEGREES);
        display_scale_uniform(4.0f);
        /* Here the push follows the turn and the scale, where state 2 pushes before them. The two
           pops at the end therefore undo everything in state 2 but leave this turn and scale on
           the caller's matrix. */
        display_push();
    }
    display_translate(0.0f, -590.0f, 0.0f);
    append_matrix();
    call_list(0x0600BAA0u);
    display_push();
    render_preset(0x40);
    /* Each target holds for 8 frames and the round takes 32: frame 20 gives 20 >> 3 = 2, the blue
       one. */
    const f32* target = targets[(frame >> 3) & 3];
    for (u32 c = 0; c < 3; c++) {
        /* The colour is one static array, so it carries over between calls, and a second beacon in
           the same frame would ease it again. */
        game_8009BC2C(GUEST_ADDRESS(&beacon_colour[c]), target[c], 1.0f, 20.0f, 0.0f);
    }
    primitive_colour((u32)(s32)beacon_colour[0] << 24 | (((u32)(s32)beacon_colour[1] << 16) & 0xFF0000u) |
                     (((u32)(s32)beacon_colour[2] << 8) & 0xFF00u) | 0x80u);
    /* The second list is drawn over the first a little larger in state 2 and a little smaller
       otherwise. Its mode of 0 holds for that list alone, with 0x2000 set right after. */
    display_scale_uniform(state == 2 ? 1.02f : 0.97f);
    append_matrix();
    other_mode(0);
    call_list(0x06000D80u);
    other_mode(0x2000);
    display_pop();
    display_pop();
    if (state == 7) {
        /* Nothing is drawn after this scale; it stays on the caller's matrix on top of the 4.0
           above, 0.3 in all. */
        display_scale_uniform(0.075f);
    }
}

/* Turns the display matrix from the object toward the first player. */
static void aim_at_player(u32 object) {
    u32 player = player_record(0);
    f32 dx = load_f32(player + 0x40) - load_f32(object + 0x04);
    f32 dz = load_f32(player + 0x48) - (load_f32(object + 0x0C) + load_f32(CAMERA_Z_OFFSET));
    f32 yaw = game_80005100(dx, dz);
    /* The pitch is taken from the height difference and the level distance: dx = 3 and dz = 4 give
       a distance of 5. The yaw is applied first, so the pitch tilts along the direction already
       faced. */
    f32 pitch =
        game_80005100(load_f32(player + 0x44) - load_f32(object + 0x08), zorvek_sqrtf(dx * dx + dz * dz));
    display_rotate_y(yaw);
    display_rotate_x(-pitch);
}

static void flash(u32 environment) {
    game_800BA5B0();
    primitive_colour(0xFFFFFFFFu);
    environment_colour(environment);
}

#define FIGURE_JOINTS 20u
static void draw_animated_figure(u32 object) {
    f32 joints[FIGURE_JOINTS][3];
    u32 animation = load_u32(0x800CA1F4u + 4 * load_u32(object + 0x60));
    u32 count = game_8009AA20(animation, load_u32(object + 0x64), GUEST_ADDRESS(joints));
    /* The new pose is handed over together with the object's own joints at 0x18C, and the skeleton
       is drawn from those, not from the local array. */
    game_8009BEEC(GUEST_ADDRESS(joints), object + 0x18C, 1, count, load_f32(object + 0x11C), 100.0f, 0.0f);
    patch_fog_setup(FOG_ACTOR);
    primitive_colour(0x96FF96FFu);
    patch_draw_skeleton_8009a72c(1, 0x0602D140u, object + 0x18C, 0, 0, object, MODEL_VIEW_TRANSFORM);
    f32 first = load_f32(object + 0x114);
    if (first != 0.0f) {
        flash(0xFF2020FFu);
        display_translate(10.0f, -5.0f, -40.0f);
        /* The object's own yaw, kept in degrees, is turned back first so that aiming does not add
           to it. */
        display_rotate_y(load_f32(object + 0x14) * -DEGREES);
        game_8005980C(1.0f);
        display_scale_uniform(first);
        aim_at_player(object);
        append_matrix();
        call_list(FLARE_LIST);
        /* The flare's size is its own switch: it eases toward 0 after each draw, and at exactly 0
           the block is skipped. */
        game_8009BC2C(object + 0x114, 0.0f, 0.1f, 0.2f, 0.05f);
    }
    f32 second = load_f32(object + 0x12C);
    if (second != 0.0f) {
        flash(0xFF3000FFu);
        /* The pop drops the first flare's changes and the push restores the depth the caller
           expects. The flare is then placed from the object's own position. */
        display_pop();
        display_push();
        /* REPLACE starts the calculation matrix afresh. The offset is turned by the yaw less 90
           degrees, so at a yaw of 90 it is added unturned as 210, 0, 40. */
        game_80005E90(calculation_top(), (load_f32(object + 0x14) - 90.0f) * DEGREES, REPLACE);
        const f32 offset[3] = {210.0f, 0.0f, 40.0f};
        f32 turned[3];
        game_80006A20(calculation_top(), GUEST_ADDRESS(offset), GUEST_ADDRESS(turned));
        display_translate(load_f32(object + 0x04) + turned[0], load_f32(object + 0x08) + turned[1],
                          load_f32(object + 0x0C) + turned[2]);
        display_scale_uniform(second);
        aim_at_player(object);
        append_matrix();
        call_list(FLARE_LIST);
        game_8009BC2C(object + 0x12C, 0.0f, 0.1f, 0.6f, 0.0f);
    }
}

static void draw_kind_39(u32 object) {
    call_list(0x060097E0u);
    game_8004FCB8(object, 4);
}

static void lit_object(u32 object, u32 list, u32 variant) {
    call_list(list);
    /* The shift comes after the list, so it moves only what the next call draws. */
    display_translate(0.0f, 0.0f, -60.0f);
    patch_draw_object_8005b1e8(object, variant);
}

static u32 draw_listed_kind(u32 kind) {
    for (u32 i = 0; i < sizeof list_kinds / sizeof list_kinds[0]; i++) {
        if (list_kinds[i].kind == kind) {
            call_list(list_kinds[i].list);
            return 1;
        }
    }
    return 0;
}

PATCH_REPLACEMENT(patch_draw_object_by_kind_8004fec0, 1, 0x8004FEC0, void, (u32 object)) {
    u32 kind = load_u16(object + DRAW_KIND);
    u32 player = player_record(0);
    if (draw_listed_kind(kind)) {
        return;
    }
    switch (kind) {
    case 0:
        patch_draw_kind0_object_8005b388(object);
        break;
    case 1:
        if (load_u32(STAGE) == 18) {
            fog_position();
        }
        store_u8(object + 0x3C, 1);
        patch_draw_flash_lights_800515c4();
        break;
    case 10:
        game_800B99C0();
        display_scale(60.0f, 60.0f, 1.0f);
        append_matrix();
        call_list(0x06020810u);
        break;
    case 11: {
        u32 alpha = load_u32(object + 0x50);
        game_800BA170();
        primitive_colour(0xFFFFFFFFu);
        display_scale(60.0f, 60.0f, 1.0f);
        display_translate(0.0f, 0.0f, 10.0f);
        /* The scales multiply: a size of 0.5 at 0x110 gives 60 * 0.5 = 30 across. */
        display_scale(load_f32(object + 0x110), load_f32(object + 0x110), 1.0f);
        append_matrix();
        game_800BA5B0();
        primitive_colour(0xFFFFFF00u | alpha);
        environment_colour(0xFFFF0000u | (alpha & 0xFF));
        call_list(FLARE_LIST);
        /* This write happens only when the object is drawn, so skipping the draw would skip it
           too. */
        if (load_u32(STAGE_STATE_WORD) == 100) {
            store_u16(0x80177BD0u, 4);
        }
        break;
    }
    case 24:
        call_list(0x0D009A40u);
        patch_draw_object_effects_8005adac(object);
        break;
    case 25:
        call_list((load_u32(object + 0x40) & 1) == 0 ? 0x06001360u : 0x06001DA0u);
        break;
    case 26:
        lit_object(object, 0x06004FE0u, 2);
        break;
    case 28:
        lit_object(object, 0x0400AAE0u, 2);
        break;
    case 30:
        game_8005F670(object + 0x04);
        if (load_u16(object + 0x46) != 0) {
            draw_sparks(object);
        } else {
            draw_beacon();
        }
        break;
    case 31:
        game_800B9760();
        display_scale(1.0f, 1.0f, 2.0f);
        append_matrix();
        call_list(0x0101ABD0u);
        break;
    case 33:
        lit_object(object,
                   load_u32(object + 0x40) == 3 && player_state(player) == 7 ? 0x0D00B880u : 0x0600E050u, 0);
        break;
    case 35:
        display_scale_uniform(0.125f);
        append_matrix();
        draw_kind_39(object);
        break;
    case 36:
        display_scale_uniform(load_f32(object + 0x110));
        append_matrix();
        call_list(0x0601D730u);
        game_8004FCB8(object, 0);
        break;
    case 37:
        /* All three conditions must hold to hide the object; any one failing lets it draw. */
        if (load_u32(STAGE) == 5 && load_u32(STAGE_STATE_WORD) == 350 && load_s32(player + 0x1D0) == 2) {
            break;
        }
        game_800BA5B0();
        primitive_colour(colour_of(object + 0x50));
        environment_colour(colour_of(object + 0x60));
        display_scale(load_f32(object + 0x110), load_f32(object + 0x124), 1.0f);
        append_matrix();
        call_list(FLARE_LIST);
        break;
    case 38:
        draw_animated_figure(object);
        break;
    case 39:
        draw_kind_39(object);
        break;
    case 41:
        game_s4_801BE0F0(object);
        break;
    case 43: {
        game_800BA5B0();
        u32 alpha = load_u32(object + 0x50);
        primitive_colour(0xFFFFFF00u | alpha);
        environment_colour(0xFFC080FFu);
        display_rotate_y(game_80005100(load_f32(player + 0x40) - load_f32(player + 0x4C),
                                       load_f32(player + 0x48) - load_f32(player + 0x54)));
        display_scale_uniform(load_f32(object + 0x114));
        append_matrix();
        call_list(FLARE_LIST);
        if (alpha != 0) {
            /* The alpha drops by 7 with each draw, so 252 reaches 0 after 36 draws, while the
               scale below grows by 0.2 a draw even after that. */
            store_u32(object + 0x50, alpha - 7);
        }
        store_f32(object + 0x114, load_f32(object + 0x114) + 0.2f);
        break;
    }
    case 44:
        /* The pose goes straight into the object's joints, without the local array and the
           blending step of kind 38. */
        game_8009AA20(0x06020A40u, load_u32(object + 0x50), object + 0x18C);
        geometry_mode(0, 0x2000);
        patch_draw_skeleton_8009a72c(1, 0x06020C6Cu, object + 0x18C, 0, 0, object + 0x40,
                                     MODEL_VIEW_TRANSFORM);
        geometry_mode(1, 0x2000);
        break;
    case 45:
        display_scale_uniform(0.5f);
        append_matrix();
        call_list(0x0600EEF0u);
        break;
    case 1000: {
        u32 alpha = load_u16(object + 0x46);
        render_preset(0x2D);
        primitive_colour(0xFFFFFF00u | alpha);
        call_list(0x040018A0u);
        /* The effects stop before the model has faded out: at 51 they are drawn, at 50 only the
           list is. */
        if ((s16)alpha >= 51) {
            patch_draw_object_effects_8005adac(object);
        }
        break;
    }
    default:
        break;
    }
}
