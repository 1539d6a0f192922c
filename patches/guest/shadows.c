/* Flat shadows on the ground, each in a group of its own blended as a whole matrix with its vertices.
   A listed record's shadow is keyed by its place in its table; the player's by the viewing player,
   whichever record it is given, and on a cut every shadow takes the player's id. */
#include "drawing.h"

#define GROUND_HEIGHT 0x80177940u
#define CAMERA_Z_OFFSET 0x80177D20u
#define VERTICAL_OFFSET 0x8017847Cu
#define SHADOW_SETTING 0x801784ACu
#define UPRIGHT_SHADOWS 4u /* the setting that leaves most kinds' shadows unflattened */
#define ACTOR_TABLE 0x80163FE0u
#define ACTOR_SIZE 0x2F4u
#define PLAYER_SHADOW_ALPHA 0x800CA2A8u
#define GAME_MODE_WORD 0x80161A88u
#define SHADOW_ALPHA_TARGET 0x23Cu
#define HEIGHT_ABOVE_GROUND 0x68u

static void open_shadow_group(u32 id) {
    if (camera_cut_flag != 0) {
        patch_open_group(GROUP_ID_PLAYER_SHADOW + load_u32(VIEWING_PLAYER), GROUP_CAMERA_CUT);
    } else {
        patch_open_group(id, GROUP_VERTEX_BLENDED);
    }
}

/* Lifts a shadow off the ground to its height: 2 over the ground, plus `lift`. */
static void place_on_ground(u32 record, f32 lift, f32 z_offset) {
    display_translate(load_f32(record + 0x04), load_f32(GROUND_HEIGHT) + 2.0f + lift,
                      load_f32(record + 0x0C) + z_offset);
}

static u32 flattened(u32 kind) {
    return load_u32(SHADOW_SETTING) != UPRIGHT_SHADOWS || kind == 0xC3 || kind == 0xC6 || kind == 0xC8;
}

PATCH_REPLACEMENT(patch_draw_shadow_8005ecd8, 1, 0x8005ECD8, void, (u32 index, u32 record)) {
    open_shadow_group(GROUP_ID_SHADOW + index);
    render_preset(0x42);
    primitive_colour(0x000000B4u);
    u32 kind = load_u16(record + 0x02);
    u32 actor = ACTOR_TABLE + ACTOR_SIZE * index;
    f32 z_offset = load_f32(CAMERA_Z_OFFSET);
    if (kind == 0xC5) {
        game_8005EA24(actor);
        patch_close_group();
        return;
    }
    if (kind == 0xE5 || kind == 0xE7) {
        place_on_ground(record, load_f32(actor + 0x114), z_offset);
    } else if (kind == 0xE6) {
        place_on_ground(record, load_f32(actor + 0x118), z_offset);
    } else if (kind == 0x13C) {
        place_on_ground(record, load_f32(VERTICAL_OFFSET), 0.0f);
    } else {
        place_on_ground(record, 0.0f, z_offset);
    }
    if (flattened(kind)) {
        display_scale(1.0f, 0.0f, 1.0f);
        display_rotate_y(load_f32(record + 0x14) * DEGREES);
    }
    if (kind < 0x124 && (kind < 0xE5 || kind > 0xE7)) {
        display_rotate_x(load_f32(record + 0x10) * DEGREES);
        display_rotate_z(load_f32(record + 0x18) * DEGREES);
    }
    append_matrix();
    game_8005BAB4(kind, index);
    patch_close_group();
}

PATCH_REPLACEMENT(patch_draw_player_shadow_80054300, 1, 0x80054300, void, (u32 record)) {
    game_8009BC2C(PLAYER_SHADOW_ALPHA, (f32)load_s32(record + SHADOW_ALPHA_TARGET), 1.0f, 10.0f, 0.0f);
    render_preset(0x42);
    primitive_colour((u32)(s32)load_f32(PLAYER_SHADOW_ALPHA) & 0xFFu);
    f32 height = load_f32(record + HEIGHT_ABOVE_GROUND);
    if (height > 30.0f) {
        geometry_mode(1, 0x00002000u);
    }
    store_u32(record + SHADOW_ALPHA_TARGET, load_u32(GAME_MODE_WORD) == 2 && height < 10.0f ? 90 : 180);
    open_shadow_group(GROUP_ID_PLAYER_SHADOW + load_u32(VIEWING_PLAYER));
    switch (load_u32(record + 0x1CC)) {
    case 0:
        display_scale(2.505f, 1.5f, 2.505f);
        display_translate(0.0f, 0.0f, 30.0f);
        append_matrix();
        call_list(0x01032780u);
        break;
    case 1:
        display_push();
        display_scale_uniform(1.17f);
        display_translate(0.0f, 0.0f, 20.0f);
        append_matrix();
        if (load_u32(STAGE) == 0x0B) {
            render_preset(0x41);
        }
        call_list(load_u32(SECOND_PANEL_MODE) == 0 ? 0x03008100u : 0x0301E570u);
        display_pop();
        break;
    case 3:
        display_push();
        display_scale_uniform(0.5f);
        display_rotate_x(PI / 2.0f);
        append_matrix();
        geometry_mode(0, 0x00002000u);
        call_list(0x0102A8A0u);
        geometry_mode(1, 0x00002000u);
        display_pop();
        break;
    default:
        break;
    }
    patch_close_group();
}
