/* What the player-control routines share: the stick with its Y signed as the player's option asks,
   rotations and transform of the scratch matrix, and the player's fields. */
#ifndef PATCHES_CONTROLS_H
#define PATCHES_CONTROLS_H

#include "hud.h"

#define CONTROLLER_RECORD 0x8017797Cu
#define BUTTONS 0x80177974u
#define BUTTON_Z 0x2000u
#define BUTTON_R 0x0010u
#define STEP_LIMIT 0x80177968u
#define STICK_GAIN 0x80177970u
#define FLOOR_HEIGHT 0x80177940u
#define STAGE 0x80178234u
#define DEGREES 0.017453292f
#define PLAYER_SOUND_SOURCE 0x460u

typedef struct {
    s32 x;
    s32 y; /* signed as the option asks */
} Stick;

enum { PLUS_Y_WHEN_ON, MINUS_Y_WHEN_ON };

/* One read of the controller and one question to the host: with the option On the stick's Y keeps
   its sign (or, MINUS_Y_WHEN_ON, loses it); Off gives the other. */
static inline Stick read_stick(u32 sense) {
    u32 record = load_u32(CONTROLLER_RECORD);
    Stick stick = {load_s8(record + 2), load_s8(record + 3)};
    u32 on = zorvek_get_invert_y_axis_mode() == 1;
    if (on == (sense == MINUS_Y_WHEN_ON)) {
        stick.y = -stick.y;
    }
    return stick;
}

static inline u32 buttons_held(u32 buttons) {
    return (load_u16(load_u32(BUTTONS)) & buttons) != 0;
}

static inline f32 field(u32 player, u32 offset) {
    return load_f32(player + offset);
}
static inline void set_field(u32 player, u32 offset, f32 value) {
    store_f32(player + offset, value);
}

static inline u32 scratch_matrix(void) {
    return load_u32(CALCULATION_MATRIX);
}
static inline void rotate_y(f32 degrees, u32 mode) {
    game_80005E90(scratch_matrix(), degrees * DEGREES, mode);
}
static inline void rotate_x(f32 degrees, u32 mode) {
    game_80005D44(scratch_matrix(), degrees * DEGREES, mode);
}

typedef struct {
    f32 x, y, z;
} Vector;

static inline Vector transform(Vector in) {
    Vector out;
    game_80006A20(scratch_matrix(), GUEST_ADDRESS(&in), GUEST_ADDRESS(&out));
    return out;
}

static inline f32 random_unit(void) {
    return game_80004EB0();
}

static inline void player_sound(u32 player, u32 id) {
    hud_sound(id, player + PLAYER_SOUND_SOURCE, 0);
}

/* The velocity of section 1's free mover and section 4's controls into P+0xC0, +0xC4, +0xC8: the
   speed P+0xD0 turned by `heading` and `pitch` (degrees; the pitch negative), its x and y widened by
   1.4, then through the player's frame (P+0x114, P+0x120), plus the push P+0x110 backwards, its x
   and y scaled by P+0x150. */
void patch_player_velocity(u32 player, f32 heading, f32 pitch);

#endif
