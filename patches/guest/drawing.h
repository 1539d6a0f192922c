/* What the drawing patches share: the game's display and calculation matrix stacks and the
   routines that work on their top matrices, the commands they append around the game's models, and
   the player records. */
#ifndef PATCHES_DRAWING_H
#define PATCHES_DRAWING_H

#include "f3dex.h"
#include "patches.h"

#define DISPLAY_MATRIX 0x8013B3C0u
#define CALCULATION_MATRIX 0x8013BBC8u
#define PLAYER_RECORDS 0x80178280u
#define PLAYER_RECORD_SIZE 0x4E0u
#define VIEWING_PLAYER 0x801778A0u
#define PLAYER_COUNT 0x801778A8u
#define STAGE 0x80178234u
#define FRAME 0x80177DB0u

#define PI 3.14159265f
#define DEGREES 0.017453292f
/* The matrix routines' last argument: multiply onto the top matrix, or replace it. */
#define MULTIPLY 1u
#define REPLACE 0u

static inline u32 display_top(void) {
    return load_u32(DISPLAY_MATRIX);
}
static inline u32 calculation_top(void) {
    return load_u32(CALCULATION_MATRIX);
}
static inline void display_push(void) {
    game_80005708(DISPLAY_MATRIX);
}
static inline void display_pop(void) {
    game_80005740(DISPLAY_MATRIX);
}
static inline void display_translate(f32 x, f32 y, f32 z) {
    game_80005B00(display_top(), x, y, z, MULTIPLY);
}
static inline void display_scale(f32 x, f32 y, f32 z) {
    game_80005C34(display_top(), x, y, z, MULTIPLY);
}
static inline void display_scale_uniform(f32 s) {
    display_scale(s, s, s);
}
static inline void display_rotate_x(f32 radians) {
    game_80005D44(display_top(), radians, MULTIPLY);
}
static inline void display_rotate_y(f32 radians) {
    game_80005E90(display_top(), radians, MULTIPLY);
}
static inline void display_rotate_z(f32 radians) {
    game_80005FE0(display_top(), radians, MULTIPLY);
}
/* The top display matrix as a matrix command at the cursor. */
static inline void append_matrix(void) {
    game_80006EB8(DISPLAY_LIST_CURSOR);
}
static inline void call_list(u32 list) {
    display_list_append(F3DEX_CALL_WORD0, list);
}
/* Sets (or clears) geometry-mode bits. */
static inline void geometry_mode(u32 set, u32 bits) {
    display_list_append(set ? 0xB7000000u : 0xB6000000u, bits);
}
static inline void primitive_colour(u32 colour) {
    display_list_append(F3DEX_WORD0(F3DEX_SET_PRIMITIVE_COLOR), colour);
}
static inline void environment_colour(u32 colour) {
    display_list_append(F3DEX_WORD0(F3DEX_SET_ENVIRONMENT_COLOR), colour);
}
/* The display matrix's origin in view space, stored at `view` (three floats). */
static inline void view_position_of_origin(u32 view) {
    const f32 origin[3] = {0.0f, 0.0f, 0.0f};
    game_80006970(display_top(), GUEST_ADDRESS(origin), view);
}
/* The view test of a view-space position (the camera looks toward -z), strict at every edge: between
   `near` and `far`, within margin + |k z| up and down and within `x_reach` sideways. */
static inline u32 in_view(u32 view, f32 near, f32 far, f32 k, f32 margin, f32 x_reach) {
    f32 x = load_f32(view), y = load_f32(view + 4), z = load_f32(view + 8);
    return z < near && z > far && __builtin_fabsf(y) < margin + __builtin_fabsf(k * z) &&
           __builtin_fabsf(x) < x_reach;
}
/* Turns the display matrix by a record's angles in degrees: +0x14 about Y, +0x10 about X, +0x18
   about Z. */
static inline void display_rotate_by_record(u32 record) {
    display_rotate_y(load_f32(record + 0x14) * DEGREES);
    display_rotate_x(load_f32(record + 0x10) * DEGREES);
    display_rotate_z(load_f32(record + 0x18) * DEGREES);
}
/* The game's lights at the cursor: a direction, its colour and the ambient colour. */
static inline void set_lights(s32 x, s32 y, s32 z, u32 red, u32 green, u32 blue, u32 ambient_red,
                              u32 ambient_green, u32 ambient_blue) {
    game_8000372C(DISPLAY_LIST_CURSOR, (u32)x, (u32)y, (u32)z, red, green, blue, ambient_red, ambient_green,
                  ambient_blue);
}
/* Grows the float at `scale` by `step`, stopping at the float at `target`: 1 once it is there. */
static inline u32 grow_to_target(u32 scale, u32 target, f32 step) {
    f32 grown = load_f32(scale) + step;
    store_f32(scale, grown);
    if (grown >= load_f32(target)) {
        store_f32(scale, load_f32(target));
        return 1;
    }
    return 0;
}
/* The game's numbered render set-up at the cursor. */
static inline void render_preset(u32 number) {
    game_800B8DD0(DISPLAY_LIST_CURSOR, number);
}

static inline u32 player_record(u32 index) {
    return load_u32(PLAYER_RECORDS) + PLAYER_RECORD_SIZE * index;
}
static inline u32 viewing_player(void) {
    return player_record(load_u32(VIEWING_PLAYER));
}
static inline s32 player_state(u32 record) {
    return load_s32(record + 0x1C8);
}
/* Turns a record's angles (degrees, +0x14 about Y and +0x10 about X) to face the viewing player's
   camera. */
static inline void face_viewing_camera(u32 record) {
    u32 viewer = viewing_player();
    store_f32(record + 0x14, load_f32(viewer + 0x58) * -180.0f / PI);
    store_f32(record + 0x10, load_f32(viewer + 0x5C) * 180.0f / PI);
}
static inline u32 even_frame(void) {
    return (load_u32(FRAME) & 1) == 0;
}
static inline f32 frame_number(void) {
    return (f32)load_s32(FRAME);
}

/* The game flag of the second panel mode, under which what a player owns takes the player's tint. */
#define SECOND_PANEL_MODE 0x801778E8u
/* The environment colour of something player `owner` owns: `plain` without the second panel mode,
   else the owner's tint of four (none for an owner past the fourth). */
void owner_environment_colour(u32 owner, u32 plain, const u32* tints);
/* The players' tints of glows under the second panel mode. */
extern const u32 patch_player_glow_tints[4];
/* The sparkle: its model written turned by `spin` x 53 degrees, then again turned back by twice that. */
void patch_draw_sparkle(f32 spin);

/* The kind-0 figure record, which the figure draw fills before it draws; its word +0x3C is the
   object drawn, which the skeleton draws put into their limbs' ids when the record is their data. */
extern u32 patch_figure_record[16];

/* Draws that other draws call. */
void patch_draw_skeleton_8009a72c(s32 mode, u32 skeleton, u32 joints, u32 override, u32 post, u32 data,
                                  u32 matrix);
void patch_draw_skeleton_vertex_interp(s32 mode, u32 skeleton, u32 joints, u32 override, u32 post, u32 data,
                                       u32 matrix);
void patch_draw_object_effects_8005adac(u32 object);
void patch_draw_figure_80053658(u32 record);
void patch_draw_object_8005b1e8(u32 object, u32 variant);
void patch_draw_kind0_object_8005b388(u32 object);
void patch_draw_flash_lights_800515c4(void);

/* The game's fog set-ups from the fog colour and range words, called by name: a game routine's
   address is only ever a call's target. */
enum { FOG_FIRST, FOG_SECOND, FOG_SHORE, FOG_ACTOR, FOG_CHAIN, FOG_GLOW };
void patch_fog_setup(u32 kind);
/* The fog colour and the fog range commands from the same words, a range of 0 counting as 1. */
void patch_fog_colour_and_range(void);
/* The game's light set-up from the current light direction and colours. */
void patch_light_setup(void);
/* The microcode's fog position for the range from the near to the far word. */
void patch_append_fog_range(s32 near, s32 far);

/* The backdrop's sky: the stage's billboard and the field of points. */
void patch_draw_sky(u32 stage);

#endif
