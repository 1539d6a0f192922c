/* Single effect records the game draws through its function table: one of thirteen subtypes in a
   group of the effect list's tag with the subtype added, and the ring's segments in a group each.
   Neither looks at the camera cut. */
#include "drawing.h"

/* Subtypes 4 and 6 take their alpha from the byte at 0x4B, subtypes 9 and 11 from the float at
   0x6C, so the record's two alpha fields are not interchangeable. */
#define SUBTYPE 0x4Eu
#define SIZE 0x70u
#define ALPHA_BYTE 0x4Bu
#define ALPHA_FLOAT 0x6Cu
#define GAME_STATE 0x80177854u
#define SCROLL_STOPPED_STATE 100u
#define SEGMENT_ANGLES 0x800D1534u
#define RING_SEGMENTS 10u
#define FLARE_LIST 0x01024AC0u
#define GLOW_LIST 0x01023750u
#define WHITE 0xFFFFFFFFu

static u32 effect_tag(u32 record) {
    return GROUP_ID_EFFECT_OBJECT | GROUP_ID_TAG(load_u16(record + 0x02), load_u32(record + 0x40));
}
static f32 size_of(u32 record) {
    return load_f32(record + SIZE);
}

/* The flare, scaled and written, in a primitive and an environment colour. */
static void draw_flare(f32 x, f32 y, f32 z, u32 primitive, u32 environment) {
    render_preset(0x31);
    display_scale(x, y, z);
    append_matrix();
    primitive_colour(primitive);
    environment_colour(environment);
    call_list(FLARE_LIST);
}

static void draw_uniform_flare(u32 record, u32 primitive, u32 environment) {
    f32 size = size_of(record);
    draw_flare(size, size, size, primitive, environment);
}

static void draw_subtype(u32 record, u32 subtype) {
    u32 stage = load_u32(STAGE);
    switch (subtype) {
    case 0:
        draw_flare(0.7f, 0.7f, 1.0f, WHITE, 0x2020FFFFu);
        break;
    case 1:
        render_preset(0x29);
        primitive_colour(WHITE);
        game_8005980C(size_of(record));
        call_list(0x0101C2E0u);
        break;
    case 2:
        draw_uniform_flare(record, WHITE, 0x2020FFFFu);
        break;
    case 3:
        patch_fog_setup(FOG_CHAIN);
        call_list(0x0601A120u);
        break;
    case 4:
        game_8005980C(size_of(record));
        render_preset(0x44);
        /* The colour word runs red, green, blue, alpha from its high byte down, so a byte of 0x80
           alone gives black with alpha 0x80; subtype 6 adds full green for the same list. */
        primitive_colour(load_u8(record + ALPHA_BYTE));
        environment_colour(0);
        call_list(GLOW_LIST);
        break;
    case 5:
    case 7:
        game_8005980C(size_of(record));
        render_preset(0x3C);
        /* In other stages the scale and preset are still set, but no list is drawn. */
        if (stage == 0x0D) {
            call_list(0x0600A220u);
        } else if (stage == 8) {
            call_list(0x06016880u);
        }
        break;
    case 6:
        game_8005980C(size_of(record));
        if (stage == 8) {
            game_8005980C(size_of(record));
        }
        render_preset(0x40);
        primitive_colour(0x00FF0000u | load_u8(record + ALPHA_BYTE));
        call_list(GLOW_LIST);
        break;
    case 8:
        draw_uniform_flare(record, WHITE, 0xFF0080FFu);
        break;
    case 9:
        draw_uniform_flare(record, 0xFFFFFF00u | (u32)load_f32(record + ALPHA_FLOAT), 0xFFFF80FFu);
        break;
    case 10:
        /* State 100 holds the texture still, while the list below is drawn all the same. */
        if (load_u32(GAME_STATE) != SCROLL_STOPPED_STATE) {
            patch_scroll_texture(0x06012580u, 16, 16, 0, 1);
        }
        render_preset(0x35);
        display_scale(load_f32(record + 0x60), load_f32(record + 0x64), load_f32(record + 0x68));
        append_matrix();
        geometry_mode(0, 0x00002000u);
        call_list(0x06012550u);
        break;
    case 11:
        render_preset(0x43);
        /* Going through s32 keeps the conversion of a negative float defined, and the mask keeps a
           large one out of the blue byte: 300.0 becomes 0x12C, then 0x2C. */
        primitive_colour(0x6F6F6F00u | ((u32)(s32)load_f32(record + ALPHA_FLOAT) & 0xFFu));
        environment_colour(WHITE);
        game_8005980C(size_of(record));
        call_list(FLARE_LIST);
        break;
    case 12:
        game_8007A3C0(record);
        break;
    default:
        break;
    }
}

PATCH_REPLACEMENT(patch_draw_effect_80082f78, 1, 0x80082F78, void, (u32 record)) {
    /* The subtype is added as a signed halfword: -1 lowers the id, while it draws nothing. */
    patch_open_group(effect_tag(record) + (u32)(s32)load_s16(record + SUBTYPE), GROUP_OBJECT);
    /* Read unsigned here, so -1 arrives as 0xFFFF and takes the default case; from 0 to 12 the two
       readings agree. */
    draw_subtype(record, load_u16(record + SUBTYPE));
    render_preset(0x40);
    patch_close_group();
}

PATCH_REPLACEMENT(patch_draw_effect_ring_800780f8, 1, 0x800780F8, void, (u32 record)) {
    /* Adding the word at 0x40 puts records with odd and even words in opposite phases, so they do
       not change colour together. */
    u32 even = ((load_u32(FRAME) + load_u32(record + 0x40)) & 1) == 0;
    if (load_s16(record + 0x4A) > 10) {
        primitive_colour(even ? 0xFF808020u : 0xFF808080u);
    } else {
        primitive_colour(even ? 0xFFFFFFFFu : 0x6060FFFFu);
    }
    game_8005980C(size_of(record));
    s32 first = load_s16(record + 0x48), end = load_s16(record + 0x46);
    /* One set of angles is ten floats, 40 bytes: a byte of 2 at 0x4C starts 80 bytes into the
       table. */
    u32 angles = SEGMENT_ANGLES + 40 * load_u8(record + 0x4C);
    for (u32 n = 0; n < RING_SEGMENTS; n++) {
        /* The end is exclusive: a first of 3 and an end of 6 draw segments 3, 4 and 5. The
           comparison is signed, so a negative end draws nothing. */
        if (first <= (s32)n && (s32)n < end) {
            /* The half step of -60 and the stretch belong to this segment alone; without the push
               and pop they would build up along the chain. */
            display_push();
            display_translate(0.0f, -60.0f, 0.0f);
            display_scale(0.8f, 3.0f, 1.0f);
            patch_open_group(effect_tag(record) | n, GROUP_OBJECT);
            append_matrix();
            call_list(0x0102F5E0u);
            display_pop();
            patch_close_group();
        }
        /* The step and the turn run for undrawn segments too, so segment 3 keeps its place whether
           or not 0 to 2 are drawn. */
        display_translate(0.0f, -120.0f, 0.0f);
        display_rotate_z(load_f32(angles + 4 * n) * DEGREES);
    }
}
