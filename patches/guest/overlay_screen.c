/* The display routine of game section 8's screen: the play view's projection group in front of the
   screen's drawing, with one camera cut for each request the screen's logic makes. */
#include "drawing.h"

#define SCREEN_STATE 0x801B82C4u
#define MESSAGE_BOX_SHOWN 0x801B8348u
#define SECOND_DRAW_SHOWN 0x801B8344u
#define CLOSING 0x801B8284u

u32 screen_skip_request;
u32 screen_skip_count;

/* The screen's camera set-up pushes the display matrix; `draw` runs under it. */
static inline __attribute__((always_inline)) void under_screen_camera(void (*draw)(void)) {
    game_s8_801918FC();
    draw();
    display_pop();
}

static void draw_screen(u32 state) {
    switch (state) {
    case 0:
        under_screen_camera(game_s8_80189208);
        game_s8_8018F680();
        game_s8_8018F85C();
        game_s8_8018FC14();
        game_s8_8018F8E4();
        under_screen_camera(game_s8_8018F77C);
        break;
    case 1:
        if (load_u32(MESSAGE_BOX_SHOWN) != 0) {
            under_screen_camera(game_s8_8018A2F8);
            game_800BB5D0();
            game_s8_80190C9C();
        }
        game_s8_8018FF74();
        game_s8_801906A0();
        break;
    case 2:
        under_screen_camera(game_s8_8018A990);
        if (load_u32(SECOND_DRAW_SHOWN) != 0) {
            game_s8_8018FD08();
        }
        break;
    case 3:
        under_screen_camera(game_s8_8018B038);
        break;
    case 4:
        under_screen_camera(game_s8_8018C114);
        game_s8_80190C9C();
        break;
    case 5:
        under_screen_camera(game_s8_8018CB90);
        break;
    case 7:
        game_s8_80187CA8();
        break;
    default:
        break;
    }
}

PATCH_REPLACEMENT(patch_draw_overlay_screen_801878d8, 8, 0x801878D8, void, (void)) {
    u32 cut = screen_skip_request != 0;
    projection_group_for_frame(cut, &screen_skip_count);
    screen_skip_request = 0;
    draw_screen(load_u32(SCREEN_STATE));
    if (load_u32(CLOSING) != 0) {
        store_u32(0x80178348u, 0);
        store_u32(0x80178340u, 0);
        store_u32(0x80178350u, 0);
        store_u32(0x80178354u, 0);
        game_80084688(2);
    }
}
