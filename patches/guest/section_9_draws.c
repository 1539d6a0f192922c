/* Game section 9's props and its timed models: each record places a skeleton with its animation,
   or a scrolling display list, by a time count with rates and a wobble. The props and the scrolling
   model are grouped by their display list's address; four skeletons are drawn with their vertices
   blended, the others limb by limb. */
#include "drawing.h"

#define PROPS 0x80196D08u
#define PROP_SIZE 64u
#define PROP_COUNT 4u
#define PROP_LIST 0x06041070u
/* A display list's address as an id: the top four and low three bits cleared. */
#define LIST_GROUP_ID(list) ((list)&0x0FFFFFF8u)
#define JOINTS 0x80198600u
#define MODEL_VIEW_TRANSFORM 0x800C4660u

PATCH_REPLACEMENT(patch_draw_props_801876a4, 9, 0x801876A4, void, (void)) {
    for (u32 k = 0; k < PROP_COUNT; k++) {
        u32 prop = PROPS + PROP_SIZE * k;
        display_push();
        patch_open_group(LIST_GROUP_ID(PROP_LIST) + k, GROUP_OBJECT);
        render_preset(0x3E);
        primitive_colour(0xFFFFFFF0u);
        display_translate(load_f32(prop + 0x0C), load_f32(prop + 0x10), load_f32(prop + 0x14));
        display_scale(load_f32(prop + 0x24) + 4.0f, load_f32(prop + 0x28) + 4.0f,
                      load_f32(prop + 0x2C) + 4.0f);
        display_rotate_y(load_f32(prop + 0x1C) * DEGREES);
        display_rotate_x((load_f32(prop + 0x18) + 5.0f) * DEGREES);
        display_rotate_z(load_f32(prop + 0x20) * DEGREES);
        append_matrix();
        call_list(PROP_LIST);
        patch_close_group();
        display_pop();
    }
}

/* The timed model record. */
#define TIMED_ANIMATION 0x00u
#define TIMED_SKELETON 0x04u
#define TIMED_SETUP 0x08u
#define TIMED_START 0x0Cu
#define TIMED_SPEED 0x14u
#define TIMED_POSITION 0x18u
#define TIMED_ANGLES 0x24u
#define TIMED_SCALE 0x30u
#define TIMED_VELOCITY 0x3Cu
#define TIMED_RATES 0x48u
#define TIMED_WOBBLE 0x54u
#define TIMED_FOG_COLOUR 0x60u
#define TIMED_FOG_NEAR 0x64u
#define TIMED_FOG_FAR 0x66u
#define TIMED_ENVIRONMENT 0x68u
#define TIMED_PRIMITIVE 0x6Cu
#define TIMED_PHASE 0x70u

/* The game's conversion of a float to an unsigned word: from 2^31 on, of the value less 2^31 with
   bit 31 set, so a frame number past the signed range stays a frame number. */
#define TWO_TO_31 2147483648.0f
static u32 float_to_unsigned(f32 value) {
    if (value >= TWO_TO_31) {
        return (u32)(s32)(value - TWO_TO_31) | 0x80000000u;
    }
    return (u32)(s32)value;
}

static f32 vector_at(u32 at, u32 axis) {
    return load_f32(at + 4 * axis);
}

/* The set-up both record routines share, up to the colours: the record's set-up list, its fog. */
static void timed_setup(u32 record) {
    render_preset((u32)load_s16(record + TIMED_SETUP));
    patch_append_fog_range(load_s16(record + TIMED_FOG_NEAR), load_s16(record + TIMED_FOG_FAR));
    display_list_append(0xF8000000u, (u32)load_u8(record + TIMED_FOG_COLOUR) << 24 |
                                         (u32)load_u8(record + TIMED_FOG_COLOUR + 1) << 16 |
                                         (u32)load_u8(record + TIMED_FOG_COLOUR + 2) << 8);
}

/* The record's place at time t: moved by its velocity since its start, turned by its rates and its
   wobble. */
static void timed_place(u32 t, u32 record) {
    f32 elapsed = (f32)(t - load_u32(record + TIMED_START));
    f32 wobble = sinf((f32)t * 0.1f + (f32)load_u8(record + TIMED_PHASE));
    display_translate(vector_at(record + TIMED_POSITION, 0) + elapsed * vector_at(record + TIMED_VELOCITY, 0),
                      vector_at(record + TIMED_POSITION, 1) + elapsed * vector_at(record + TIMED_VELOCITY, 1),
                      vector_at(record + TIMED_POSITION, 2) +
                          elapsed * vector_at(record + TIMED_VELOCITY, 2));
    display_scale(vector_at(record + TIMED_SCALE, 0), vector_at(record + TIMED_SCALE, 1),
                  vector_at(record + TIMED_SCALE, 2));
    f32 angles[3];
    for (u32 axis = 0; axis < 3; axis++) {
        angles[axis] =
            (vector_at(record + TIMED_ANGLES, axis) + wobble * vector_at(record + TIMED_WOBBLE, axis) +
             elapsed * vector_at(record + TIMED_RATES, axis)) *
            DEGREES;
    }
    display_rotate_y(angles[1]);
    display_rotate_x(angles[0]);
    display_rotate_z(angles[2]);
    append_matrix();
}

static u32 vertex_blended(u32 skeleton) {
    static const u32 skeletons[] = {0x060313ACu, 0x06032084u, 0x0602FBACu, 0x0603088Cu};
    for (u32 i = 0; i < sizeof skeletons / sizeof skeletons[0]; i++) {
        if (skeletons[i] == skeleton) {
            return 1;
        }
    }
    return 0;
}

PATCH_REPLACEMENT(patch_draw_animated_model_80191c7c, 9, 0x80191C7C, void, (u32 t, u32 record)) {
    timed_setup(record);
    environment_colour(load_u32(record + TIMED_ENVIRONMENT));
    primitive_colour(load_u32(record + TIMED_PRIMITIVE));
    timed_place(t, record);
    u32 animation = load_u32(record + TIMED_ANIMATION);
    f32 frame = load_f32(record + TIMED_SPEED) * (f32)(t + load_u8(record + TIMED_PHASE));
    /* An animation of no frames holds its first, where the division would trap. */
    u32 frames = game_8009ACDC(animation);
    game_8009AA20(animation, frames == 0 ? 0 : float_to_unsigned(frame) % frames, JOINTS);
    u32 skeleton = load_u32(record + TIMED_SKELETON);
    if (vertex_blended(skeleton)) {
        patch_draw_skeleton_vertex_interp(0, skeleton, JOINTS, 0, 0, 0, MODEL_VIEW_TRANSFORM);
    } else {
        patch_draw_skeleton_8009a72c(0, skeleton, JOINTS, 0, 0, 0, MODEL_VIEW_TRANSFORM);
    }
}

#define SCROLLING_LIST 0x0700E9E0u

/* One id for every record: the id is the model's list. */
PATCH_REPLACEMENT(patch_draw_scrolling_model_8018edb8, 9, 0x8018EDB8, void, (u32 t, u32 record)) {
    store_u32(0x80178410u, 0);
    timed_setup(record);
    primitive_colour(load_u32(record + TIMED_PRIMITIVE));
    timed_place(t, record);
    patch_open_group(LIST_GROUP_ID(SCROLLING_LIST), GROUP_OBJECT);
    static const u32 texture_setup[9][2] = {
        {0xFD100000u, 0x0700EA38u}, {0xF5100000u, 0x07014050u}, {0xE6000000u, 0},
        {0xF3000000u, 0x073FF100u}, {0xE7000000u, 0},           {0xF5101000u, 0x00014050u},
        {0xF2000000u, 0x0007C07Cu}, {0xE8000000u, 0},           {0xF5101000u, 0x00014050u},
    };
    for (u32 i = 0; i < 9; i++) {
        display_list_append(texture_setup[i][0], texture_setup[i][1]);
    }
    /* The last tile size moves the texture with the time. */
    display_list_append(0xF2000000u | ((t * 0xE000u) & 0x00FFE000u), 0x0007C07Cu);
    call_list(SCROLLING_LIST);
    patch_close_group();
}
