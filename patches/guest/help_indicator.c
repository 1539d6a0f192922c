/* The help indicator: a caller's blinking notice, a text and an arrow model on the caller's side (on
   both sides when the caller is in view), everything on the left pinned to the left edge of a wide
   screen and everything on the right to the right edge. */
#include "hud.h"

#define CALLER 0x800CA234u
#define BLINK_TIMER 0x800CA238u
#define CALLER_DEPTH_OFFSET 0x80177D20u
#define CALLER_CALLING 2
#define PLAYER_NOTICE_STATE 3

static const char help_text[] = HUD_HELP_TEXT;
static const u32 arrow_colors[3] = {0x1E1EFFFFu, 0x00B343FFu, 0xFF1E00FFu};
enum { SIDE_LEFT, SIDE_RIGHT };
static const f32 arrow_offsets[2] = {-20.0f, 20.0f};
static const f32 arrow_angles[2] = {-1.5707964f, 1.5707964f};

/* In view when in front of the player's view, nearer than 12000 and within its cone. */
static u32 caller_in_view(u32 caller, u32 player) {
    u32 matrix = load_u32(CALCULATION_MATRIX);
    game_80005E90(matrix, load_f32(player + 0x58), 0);
    game_80005D44(matrix, load_f32(player + 0x5C), 1);
    f32 relative[3] = {load_f32(caller + 0x04) - load_f32(player + 0x40),
                       load_f32(caller + 0x08) - load_f32(player + 0x44),
                       load_f32(caller + 0x0C) + load_f32(CALLER_DEPTH_OFFSET) - load_f32(player + 0x48)};
    f32 seen[3];
    game_80006970(matrix, GUEST_ADDRESS(relative), GUEST_ADDRESS(seen));
    f32 reach = 0.4f * seen[2];
    return seen[2] < 0.0f && seen[2] > -12000.0f && __builtin_fabsf(seen[0]) < __builtin_fabsf(reach);
}

/* The arrow model with the given offset and angle; its viewport alignment goes between its matrix
   and its model. */
static void draw_arrow(f32 offset, f32 angle, HudAlignment alignment) {
    u32 stack = DISPLAY_MATRIX_STACK;
    game_80005708(stack);
    game_80005B00(load_u32(stack), offset, 0.0f, -50.0f, 1);
    game_80005FE0(load_u32(stack), angle, 1);
    game_80005C34(load_u32(stack), 0.03f, 0.03f, 0.03f, 1);
    game_80006EB8(DISPLAY_LIST_CURSOR);
    hud_align_viewport(alignment);
    hud_reload_viewport();
    display_list_append(F3DEX_CALL_WORD0, 0x01023700u);
    game_80005740(stack);
}

static void draw_text(u32 side) {
    hud_align_rect(side == SIDE_RIGHT ? HUD_ALIGN_RIGHT : HUD_ALIGN_LEFT);
    game_800A1200(side == SIDE_RIGHT ? 258 : 24, 106, 1.0f, 1.0f, GUEST_ADDRESS(help_text));
}

PATCH_REPLACEMENT(patch_draw_hud_80051b30, 1, 0x80051B30, void, (void)) {
    u32 caller = load_u32(CALLER);
    if (load_s32(GAME_STATE) == GAME_STATE_SUPPRESSED || caller == 0) {
        return;
    }
    u32 player = load_u32(PLAYER_RECORD);
    if (load_u8(caller) != CALLER_CALLING || load_u32(player + PLAYER_STATE) != PLAYER_NOTICE_STATE) {
        store_u32(BLINK_TIMER, 0);
        store_u32(CALLER, 0);
        return;
    }
    u32 timer = load_u32(BLINK_TIMER);
    if (timer != 0) {
        timer--;
        store_u32(BLINK_TIMER, timer);
        if (timer == 0) {
            store_u32(CALLER, 0);
            return;
        }
        if ((timer & 4) != 0) {
            return;
        }
    }
    u32 in_view = caller_in_view(caller, player);
    hud_setup(0x0C);
    u32 color = load_u16(caller + 0xE4);
    if (color >= 1 && color <= 3) {
        hud_primitive_color(arrow_colors[color - 1]);
    }
    u32 side = load_f32(caller + 0x100) > 0.0f ? SIDE_RIGHT : SIDE_LEFT;
    if (in_view) {
        draw_arrow(arrow_offsets[SIDE_RIGHT], arrow_angles[SIDE_LEFT], HUD_ALIGN_RIGHT);
        draw_arrow(arrow_offsets[SIDE_LEFT], arrow_angles[SIDE_RIGHT], HUD_ALIGN_LEFT);
    } else {
        draw_arrow(arrow_offsets[side], arrow_angles[side],
                   side == SIDE_RIGHT ? HUD_ALIGN_RIGHT : HUD_ALIGN_LEFT);
    }
    hud_align_viewport(HUD_ALIGN_RESET);
    hud_reload_viewport();
    hud_setup(0x4C);
    hud_primitive_color(YELLOW);
    if (in_view) {
        draw_text(SIDE_LEFT);
        draw_text(SIDE_RIGHT);
    } else {
        draw_text(side);
    }
    hud_align_rect(HUD_ALIGN_RESET);
}
