/* HUD alignment on wide screens: the HUD patches write an alignment, draw with the game's own 2D
   routines as the game does, and reset the alignment when the element is done. With the game's
   320-pixel colour image Left and Right leave an element where the game draws it (Right's -1280
   quarter pixels cancel the right-edge origin); on a wider target Left keeps its distance to the
   left edge and Right to the right edge. */
#include "hud.h"

#define ORIGIN_LEFT 0x000u
#define ORIGIN_RIGHT 0x400u
#define ORIGIN_NONE 0x800u
#define SCREEN_WIDTH_QUARTERS 1280
#define VIEWPORT_SLOT 0x80137E58u
#define F3DEX_MOVE_MEMORY_VIEWPORT 0x03800010u

void hud_align_rect(HudAlignment alignment) {
    static const LumarcExtendedSetRectAlign alignments[] = {
        [HUD_ALIGN_LEFT] = {ORIGIN_LEFT, ORIGIN_LEFT, 0, 0, 0, 0},
        [HUD_ALIGN_RIGHT] = {ORIGIN_RIGHT, ORIGIN_RIGHT, (u32)-SCREEN_WIDTH_QUARTERS, 0,
                             (u32)-SCREEN_WIDTH_QUARTERS, 0},
        [HUD_ALIGN_RESET] = {ORIGIN_NONE, ORIGIN_NONE, 0, 0, 0, 0},
    };
    PATCH_APPEND_EXTENDED(SetRectAlign, alignments[alignment]);
}

LumarcExtendedSetViewportAlign patch_viewport_alignment;

void patch_align_viewport_to(u32 origin, s32 offset_x, s32 offset_y) {
    patch_viewport_alignment.origin = origin;
    patch_viewport_alignment.offsetX = (u32)offset_x;
    patch_viewport_alignment.offsetY = (u32)offset_y;
    PATCH_APPEND_EXTENDED(SetViewportAlign, patch_viewport_alignment);
}

void hud_align_viewport(HudAlignment alignment) {
    switch (alignment) {
    case HUD_ALIGN_LEFT:
        patch_align_viewport_to(ORIGIN_LEFT, 0, 0);
        break;
    case HUD_ALIGN_RIGHT:
        patch_align_viewport_to(ORIGIN_RIGHT, -SCREEN_WIDTH_QUARTERS, 0);
        break;
    case HUD_ALIGN_RESET:
        patch_align_viewport_to(ORIGIN_NONE, 0, 0);
        break;
    }
}

void hud_reload_viewport(void) {
    display_list_append(F3DEX_MOVE_MEMORY_VIEWPORT, load_u32(VIEWPORT_SLOT));
}

PATCH_REPLACEMENT(patch_draw_bar_gauge_8008b5b0, 1, 0x8008B5B0, void, (f32 x, f32 y)) {
    hud_align_rect(HUD_ALIGN_LEFT);
    hud_setup(0x4B);
    hud_primitive_color(OPAQUE_WHITE);
    game_800856C0(x + 8.0f, y + 2.0f, load_f32(0x801617A8u), 1.0f, load_f32(0x801617ACu));
    hud_setup(0x4C);
    hud_primitive_color((load_u32(0x800D1EB4u) & 0xFF) << 24 | (load_u32(0x800D1EB8u) & 0xFF) << 16 |
                        (load_u32(0x800D1EBCu) & 0xFF) << 8 | 0xFF);
    game_80085618(x, y, 1.0f, 1.0f);
    f32 frame_x = x + 7.0f;
    f32 length = load_f32(0x801617A8u) * 6.0f;
    game_800855C4(length * 8.0f + frame_x, y, 1.0f, 1.0f);
    game_8008566C(frame_x, y, length, 1.0f);
    hud_align_rect(HUD_ALIGN_RESET);
}

PATCH_REPLACEMENT(patch_draw_icon_count_80087530, 1, 0x80087530, void, (f32 x, f32 y, s32 count)) {
    u32 player = load_u32(PLAYER_RECORD);
    if (load_u32(player + PLAYER_STATE) != 7) {
        hud_align_rect(HUD_ALIGN_RIGHT);
        patch_align_viewport_to(ORIGIN_RIGHT, -SCREEN_WIDTH_QUARTERS, 960);
    }
    hud_setup(0x4E);
    hud_primitive_color(OPAQUE_WHITE);
    /* The game's icon tables hold one texture and palette for every selector. */
    static const u32 icon_textures[3] = {0x03000000u, 0x03000000u, 0x03000000u};
    static const u32 icon_palettes[3] = {0x03000080u, 0x03000080u, 0x03000080u};
    u32 kind = load_u32(player + 0x1CC);
    u32 selector = kind == 2 ? 2 : kind == 1 ? 1 : 0;
    hud_image(icon_textures[selector], icon_palettes[selector], 16, 16, x, y);
    hud_image(0x01011ED0u, 0x01011F08u, 16, 7, x + 16.0f, y + 9.0f);
    s32 shown = count < 1 ? 0 : count >= 99 ? 99 : count;
    s32 number_x = (s32)(x + 11.0f + (count < 10 ? 4.0f : 0.0f));
    s32 number_y = (s32)(y - 1.0f);
    hud_primitive_color(YELLOW);
    game_8009FC0C((u32)number_x, (u32)number_y, (u32)shown);
    hud_align_rect(HUD_ALIGN_RESET);
    hud_align_viewport(HUD_ALIGN_RESET);
}

PATCH_REPLACEMENT(patch_draw_charge_gauge_8008d4f0, 1, 0x8008D4F0, void, (f32 x, f32 y)) {
    hud_align_rect(HUD_ALIGN_RIGHT);
    hud_align_viewport(HUD_ALIGN_RIGHT);
    const f32 slot_x[5] = {110.0f, 270.0f, 110.0f, 270.0f, x};
    const f32 slot_y[5] = {16.0f, 16.0f, 136.0f, 136.0f, y};
    u32 multi_view = load_u32(MULTI_VIEW) != 0;
    u32 slot = multi_view ? load_u32(PLAYER_INDEX) : 4;
    f32 width_factor = multi_view ? 24.0f : 40.0f;
    f32 y_shift = multi_view ? 1.0f : 2.0f;
    u32 player = current_player_record();
    f32 fill = load_f32(player + 0x2BC) * 0.011111111f;
    f32 empty = 1.0f - fill;
    u32 brightness = 0x800D19ACu + 4 * slot;
    game_8009BC2C(brightness, load_u32(player + 0x2B4) == 0 ? 255.0f : 100.0f, 0.4f, 100.0f, 0.01f);
    u32 grey = (u32)(s32)load_f32(brightness);
    hud_setup(0x4E);
    hud_primitive_color(grey << 24 | (grey & 0xFF) << 16 | (grey & 0xFF) << 8 | 0xFF);
    if (empty > 0.01f) {
        game_80085890(width_factor * fill + slot_x[slot] + 2.0f, slot_y[slot] + y_shift, empty, 1.0f);
    }
    if (fill > 0.01f) {
        game_800857DC(slot_x[slot] + 2.0f + 1.0f, slot_y[slot] + y_shift, fill, 1.0f);
    }
    hud_setup(0x4C);
    hud_primitive_color(OPAQUE_WHITE);
    game_80085740(slot_x[slot], slot_y[slot], 1.0f, 1.0f);
    hud_align_rect(HUD_ALIGN_RESET);
    hud_align_viewport(HUD_ALIGN_RESET);
}

/* The map panel's closing alignment keeps the game's offsets of +320 and +240 quarter pixels with
   no origin: viewports loaded later in the frame rely on being moved by them. */
PATCH_REPLACEMENT(patch_draw_aligned_model_8008e5e8, 1, 0x8008E5E8, void, (void)) {
    u32 single_view = load_u32(MULTI_VIEW) == 0;
    if (single_view) {
        hud_align_rect(HUD_ALIGN_RIGHT);
        hud_align_viewport(HUD_ALIGN_RIGHT);
        hud_reload_viewport();
    } else {
        game_8008DC34();
    }
    game_8008A4DC();
    if (single_view) {
        patch_align_viewport_to(ORIGIN_NONE, 320, 240);
        hud_align_rect(HUD_ALIGN_RESET);
    }
}

#define COUNTER_VALUE 0x80177E80u

PATCH_REPLACEMENT(patch_draw_counter_801988e0, 2, 0x801988E0, void, (void)) {
    if (load_u32(COUNTER_VALUE) == 0) {
        return;
    }
    hud_setup(0x53);
    hud_primitive_color(OPAQUE_WHITE);
    hud_align_rect(HUD_ALIGN_RIGHT);
    game_800869A0(250.0f, 50.0f, load_u32(COUNTER_VALUE), 1.0f, 0, 999);
    hud_align_rect(HUD_ALIGN_RESET);
}
