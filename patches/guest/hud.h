/* What the HUD patches share: the game's words that steer them and its 2D drawing set-up. */
#ifndef PATCHES_HUD_H
#define PATCHES_HUD_H

#include "f3dex.h"
#include "patches.h"

#define PLAYER_RECORD 0x80178280u
#define PLAYER_INDEX 0x801778A0u
#define MULTI_VIEW 0x801778E8u
#define GAME_STATE 0x80177854u
#define GAME_STATE_SUPPRESSED 100
#define GAME_MODE 0x80177834u
#define FRAME_COUNTER_WORD 0x80177DB0u
#define FRAME_COUNTER_LOW_BYTE 0x80177DB3u
#define DISPLAY_MATRIX_STACK 0x8013B3C0u
#define CALCULATION_MATRIX 0x8013BBC8u
#define PLAYER_RECORD_SIZE 0x4E0u
#define PLAYER_STATE 0x1C8u

/* Stand-ins for texts of the game's image: its help text and its down notice. */
#define HUD_HELP_TEXT "HELP!!"
#define HUD_DOWN_TEXT "DOWN"

#define OPAQUE_WHITE 0xFFFFFFFFu
#define YELLOW 0xFFFF00FFu

#define SOUND_PARAMETERS 0x800C5D34u
#define SOUND_PARAMETERS_B 0x800C5D3Cu

static inline void hud_setup(u32 number) {
    game_800B8DD0(DISPLAY_LIST_CURSOR, number);
}
static inline void hud_primitive_color(u32 rgba) {
    display_list_append(F3DEX_WORD0(F3DEX_SET_PRIMITIVE_COLOR), rgba);
}
/* A sound from `source` with the game's usual parameters. */
static inline void hud_sound(u32 id, u32 source, u32 mode) {
    game_80019218(id, source, mode, SOUND_PARAMETERS, SOUND_PARAMETERS, SOUND_PARAMETERS_B);
}
static inline u32 current_player_record(void) {
    return load_u32(PLAYER_RECORD) + PLAYER_RECORD_SIZE * load_u32(PLAYER_INDEX);
}
/* The paletted image routine at scale 1. */
static inline void hud_image(u32 texture, u32 palette, u32 width, u32 height, f32 x, f32 y) {
    game_8009C320(DISPLAY_LIST_CURSOR, texture, palette, width, height, x, y, 1.0f, 1.0f);
}

#endif
