/* The small things of the play view, each object in its own matrix group: particles, the stage-13
   marker model, the effect records, one marker per player and two in front of the viewing one. */
#include "drawing.h"

/* Builds display-list commands for small objects from records and fields at fixed guest addresses.
   The routines share one pattern: open a group, place the object on the display matrix, append
   that matrix, then call a model list, with the matrix push balanced by a pop. Group ids come from
   a slot index, a record address or a player index, so an object keeps its id between frames.
   Running these routines also changes game state: sizes and angles are handed by address to
   game_8009BC2C, and the player marker points are overwritten after use. */
#define PARTICLES 0x80174750u
#define PARTICLE_SIZE 0x30u
#define PARTICLE_COUNT 100u
#define DEPTH_SHIFT 0x80177D20u
#define EFFECT_RECORDS 0x80176438u
#define EFFECT_RECORD_SIZE 0x1Cu
#define EFFECT_RECORD_COUNT 10u
#define MARKER_POSITION 0x801C41B8u
#define MARKER_SIZE 0x801C41CCu
#define MARKER_FIRST_FORM 0x801C419Cu
#define MARKER_CENTRED 0x801C4190u
#define PLAYER_MARKER_POINTS 0x80161578u
#define PLAYER_MARKER_ANGLES 0x801615A8u
#define PLAYER_MARKER_SCALES 0x801615B8u
#define FRONT_MARKER_POINTS 0x801613E0u
#define FRONT_MARKER_COUNTERS 0x801779C8u
#define FRONT_MARKER_SIZES 0x800CA298u
#define GAME_STATE 0x80177854u
#define GAME_MODE 0x80177834u

/* The render-state set-ups of the effect records and the markers. */
#define MARKER_SETUP(combine_0, combine_1, geometry, modes)                                                  \
    {                                                                                                        \
        0xE7000000u, 0x00000000u, 0xB6000000u, 0x001F3205u, 0xBB000001u, 0xFFFFFFFFu,                        \
            0xFC000000u | (combine_0), (combine_1), 0xB7000000u, (geometry), 0xB9000003u, 0x00000000u,       \
            0xB900031Du, (modes), 0xBA000018u, 0x00080C00u, 0xB8000000u, 0x00000000u                         \
    }
/* The macro's 18 words form nine commands of 8 bytes, which is why these arrays are 8-byte
   aligned. The final 0xB8000000 pair ends the list, so call_list returns to the commands that
   follow it. */
static const u32 effect_setup[18] __attribute__((aligned(8))) =
    MARKER_SETUP(0x119623u, 0xFF2FFFFFu, 0x00000000u, 0x00504340u);
static const u32 player_marker_setup[18] __attribute__((aligned(8))) =
    MARKER_SETUP(0x309661u, 0x552EFF7Fu, 0x00000205u, 0x00504B50u);
static const u32 bright_front_marker_setup[18] __attribute__((aligned(8))) =
    MARKER_SETUP(0x309661u, 0x552EFF7Fu, 0x00000204u, 0x00504340u);
/* Used while the counter is below 20. That path sets neither a primitive nor an environment
   colour, unlike the bright one. */
static const u32 dim_front_marker_setup[18] __attribute__((aligned(8))) =
    MARKER_SETUP(0xFFFFFFu, 0xFFFCF279u, 0x00000000u, 0x00504240u);

static u32 odd_frame(void) {
    return (load_u32(FRAME) & 1) != 0;
}

static void draw_particle(u32 record, u32 stage) {
    display_push();
    display_translate(load_f32(record + 0x04), load_f32(record + 0x08),
                      load_f32(record + 0x0C) + load_f32(DEPTH_SHIFT));
    /* These angles go in as stored, without the DEGREES factor that the spin further down needs. */
    display_rotate_y(load_f32(record + 0x20));
    display_rotate_x(load_f32(record + 0x1C));
    display_rotate_z(load_f32(record + 0x20));
    display_scale(load_f32(record + 0x28), load_f32(record + 0x28), load_f32(record + 0x24));
    if (stage == 9 || stage == 13) {
        /* Only the alpha byte alternates, 0xB4 on odd frames and 0x32 on even ones, which makes
           the particle flicker. */
        primitive_colour(odd_frame() ? 0xFFFFFFB4u : 0xFFFFFF32u);
        if (stage == 9) {
            display_scale(1.0f, 1.0f, 0.0025f);
        } else {
            display_scale(0.01f, 0.3f, 0.0025f);
        }
        /* The shift comes after the depth scale of 0.0025, so it amounts to -200 * 0.0025 = -0.5
           before the record's own depth scale. */
        display_translate(0.0f, 0.0f, -200.0f);
        /* The spin is 25 degrees per frame on stage 9 and 5 on stage 13, so a full turn takes 14.4
           or 72 frames. */
        display_rotate_z(frame_number() * (stage == 9 ? 25.0f : 5.0f) * DEGREES);
        append_matrix();
        call_list(stage == 9 ? 0x0C017440u : 0x060119A0u);
    } else {
        append_matrix();
        if (stage == 11) {
            call_list(0x06012C00u);
        } else {
            primitive_colour(load_u32(record + 0x2C));
            call_list(0x800CFD80u);
        }
    }
    display_pop();
}

/* The render state is chosen once for the whole loop. Its stage tests have to stay in step with
   those in draw_particle, which picks the model to suit. */
PATCH_REPLACEMENT(patch_draw_particles_80060968, 1, 0x80060968, void, (void)) {
    u32 stage = load_u32(STAGE);
    if (stage == 11) {
        render_preset(0x21);
        display_list_append(0xB6000000u, 0x00002000u);
    } else if (stage == 9 || stage == 13) {
        render_preset(0x29);
    } else {
        game_800B92F8();
    }
    for (u32 i = 0; i < PARTICLE_COUNT; i++) {
        u32 record = PARTICLES + PARTICLE_SIZE * i;
        /* The group is opened and closed for an empty slot too, so the same 100 ids appear on each
           call whichever particles are alive. */
        patch_open_group(GROUP_ID_PARTICLE + i, GROUP_OBJECT);
        if (load_u8(record) != 0) {
            draw_particle(record, stage);
        }
        patch_close_group();
    }
}

PATCH_REPLACEMENT(patch_draw_marker_801aa20c, 4, 0x801AA20C, void, (void)) {
    u32 q = player_record(0);
    if (load_u32(q + 0x234) == 0) {
        return;
    }
    display_push();
    /* This call receives the address of the size, so the size must be read after it. */
    game_8009BC2C(MARKER_SIZE, 3.0f, 1.0f, 4.0f, 0.0001f);
    render_preset(0x3D);
    f32 size = load_f32(MARKER_SIZE);
    f32 z = load_f32(MARKER_POSITION + 8) + load_f32(q + 0x144);
    /* Each branch opens exactly one group, and the single patch_close_group after them closes it.
       A new branch must keep that balance. */
    if (load_u32(MARKER_FIRST_FORM) != 0) {
        patch_open_group(GROUP_ID_MARKER + 7, GROUP_OBJECT);
        primitive_colour(0xFF0000FFu);
        display_translate(load_f32(MARKER_POSITION), load_f32(MARKER_POSITION + 4), z);
        display_scale(size, size, size);
        append_matrix();
        call_list(0x03000130u);
    } else {
        primitive_colour(0xFFFFFFFFu);
        u32 centred = load_u32(MARKER_CENTRED) != 0;
        f32 dx = centred ? 0.0f : -10.0f, dy = centred ? 0.0f : 10.0f;
        display_translate(load_f32(MARKER_POSITION) + dx, load_f32(MARKER_POSITION + 4) + dy, z);
        display_scale(size, size, size);
        patch_open_group(GROUP_ID_MARKER + 6, GROUP_OBJECT);
        /* The quarter turns and offsets accumulate, because the push and pop surround only the
           append and the draw. The fourth corner has therefore turned a full 360 degrees. When
           centred, dx and dy are 0 and the copies differ only by their turn. */
        for (u32 corner = 0; corner < 4; corner++) {
            display_rotate_z(PI / 2);
            display_translate(dx, dy, 0.0f);
            display_push();
            append_matrix();
            call_list(0x03000470u);
            display_pop();
        }
    }
    patch_close_group();
    display_pop();
}

PATCH_REPLACEMENT(patch_draw_effect_list_80077790, 1, 0x80077790, void, (void)) {
    call_list(GUEST_ADDRESS(effect_setup));
    primitive_colour(0xFFFFFFFFu);
    for (u32 i = 0; i < EFFECT_RECORD_COUNT; i++) {
        u32 record = EFFECT_RECORDS + EFFECT_RECORD_SIZE * i;
        u32 kind = load_u8(record);
        if (kind == 0) {
            continue;
        }
        /* The id holds the low half of the record's address above its kind: the first record, at
           0x80176438, with kind 5 gives 0x64380005. A slot reused for another kind thus gets a new
           id. */
        patch_open_group_or_cut(((record & 0xFFFF) << 16) + kind, GROUP_OBJECT);
        display_push();
        game_80077404(record);
        display_pop();
        patch_close_group();
    }
}

/* The upper limit is applied first. For a marker at distance 400, 400 * 0.0015 = 0.6 is raised to
   1.2, while distance 2000 gives 3.0. */
static f32 bounded(f32 x, f32 low, f32 high) {
    x = x > high ? high : x;
    return x < low ? low : x;
}

PATCH_REPLACEMENT(patch_draw_player_markers_80057504, 1, 0x80057504, void, (void)) {
    u32 count = load_u32(PLAYER_COUNT);
    for (u32 i = 0; i < count; i++) {
        u32 point = PLAYER_MARKER_POINTS + 12 * i;
        f32 x = load_f32(point), y = load_f32(point + 4), z = load_f32(point + 8);
        /* Only points with negative z are in front of the camera. The negated test also skips a
           NaN, as does the distance test below. */
        if (!(z < 0.0f)) {
            continue;
        }
        f32 distance = zorvek_sqrtf(x * x + y * y + z * z);
        if (!(distance < 20000.0f)) {
            continue;
        }
        u32 angle = PLAYER_MARKER_ANGLES + 4 * i, scale = PLAYER_MARKER_SCALES + 4 * i;
        display_push();
        /* Ids +0 and +1 belong to the front markers and +6 and +7 to the stage marker, so this
           range has room for four players before it collides. */
        patch_open_group(GROUP_ID_MARKER + 2 + i, GROUP_OBJECT);
        display_translate(x, y, z);
        f32 k = bounded(distance * 0.0015f, 1.2f, 100.0f);
        /* Only the viewing player's angle and scale are updated, and not in game state 100. Both
           are read after these calls, so the new values show at once. */
        if (load_s32(GAME_STATE) != 100 && i == load_u32(VIEWING_PLAYER)) {
            game_8009BC2C(angle, 0.0f, 0.5f, 20.0f, 0.0f);
            game_8009BC2C(scale, 1.0f, 0.5f, 0.2f, 0.0f);
        }
        /* At distance 2000 with a stored scale of 1, the size is 3.0 * 1 * 1.5 = 4.5. */
        f32 size = k * load_f32(scale) * 1.5f;
        display_scale(size, size, 1.0f);
        display_rotate_z(load_f32(angle) * DEGREES);
        append_matrix();
        call_list(GUEST_ADDRESS(player_marker_setup));
        primitive_colour(0xFF0000FFu);
        environment_colour(0xFF0000FFu);
        call_list(0x01024F60u);
        patch_close_group();
        display_pop();
    }
    /* A marker is drawn again only once the game stores a new point in front of the camera. */
    for (u32 i = 0; i < count; i++) {
        u32 point = PLAYER_MARKER_POINTS + 12 * i;
        store_f32(point, 0.0f);
        store_f32(point + 4, 0.0f);
        /* A z of 100 fails the z < 0 test above, so a point that is not refreshed is skipped on
           the next call. Skipped markers are reset as well. */
        store_f32(point + 8, 100.0f);
    }
}

PATCH_REPLACEMENT(patch_draw_front_markers_80053f7c, 1, 0x80053F7C, void, (u32 record)) {
    u32 index = load_u32(record + 0x1C4);
    u32 mode = load_u32(GAME_MODE);
    /* Only the viewing player's own record gets past this, so the pair is drawn for one player. */
    if (index != load_u32(VIEWING_PLAYER) || load_u32(record + 0x1CC) >= 2 || load_u32(record + 0x234) == 0 ||
        !(mode == 3 || (mode == 7 && player_state(record) == 3))) {
        return;
    }
    u32 size = FRONT_MARKER_SIZES + 4 * index;
    for (u32 far = 0; far < 2; far++) {
        u32 point = FRONT_MARKER_POINTS + 12 * far;
        display_push();
        patch_open_group(GROUP_ID_MARKER | far, GROUP_OBJECT);
        display_translate(load_f32(point), load_f32(point + 4), load_f32(point + 8));
        if (load_s32(FRONT_MARKER_COUNTERS + 4 * index) >= 20) {
            call_list(GUEST_ADDRESS(bright_front_marker_setup));
            u32 colour = far ? 0xFF0000FFu : 0xFFFF00FFu;
            primitive_colour(colour);
            environment_colour(colour);
            /* The far marker's size passes through game_8009BC2C before it is read for the scale,
               and again after it. The result of the second call shows only on the next draw. */
            if (far) {
                game_8009BC2C(size, 2.0f, 1.0f, 0.4f, 0.0f);
            }
        } else {
            call_list(GUEST_ADDRESS(dim_front_marker_setup));
        }
        if (far) {
            display_scale(load_f32(size), load_f32(size), 1.0f);
            game_8009BC2C(size, 1.0f, 1.0f, 0.2f, 0.0f);
        }
        display_scale(4.0f, 4.0f, 4.0f);
        append_matrix();
        call_list(0x01024F60u);
        patch_close_group();
        display_pop();
    }
}
