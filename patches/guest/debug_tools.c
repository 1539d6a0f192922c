/* Developer tools for the game that nothing in the system calls: a stage chooser for the map screen.
   It draws with the game's text routines into the main display list, so a caller runs it once per
   frame while that list is open. Its texts stand in for the game's own words. */
#include "f3dex.h"
#include "patches.h"

#define SELECTED_CONTROLLER 0x80177AF8u
#define PRESSED_BUTTONS 0x800DD898u
#define CONTROLLER_RECORD 6u
#define BUTTON_D_UP 0x0800u
#define BUTTON_D_DOWN 0x0400u
#define BUTTON_D_LEFT 0x0200u
#define BUTTON_D_RIGHT 0x0100u
#define BUTTON_L 0x0020u

#define MAP_SCREEN_STAGE 0x801CD954u
#define TEXT_SET_UP 0x53u
#define YELLOW 0xFFFF00FFu
#define TEXT_Y 225u

#define CHOOSER_ROWS 7
#define CHOOSER_COLUMNS 3
#define CHOICES 16
#define HIDDEN_CHOICE 15u /* shown under its own name, chooses the stage of choice 13 */

static const u32 choices[CHOOSER_ROWS][CHOOSER_COLUMNS] = {
    {9, 9, 9}, {0, 0, 5}, {12, 6, 11}, {4, 14, 8}, {10, 7, 3}, {2, 2, 1}, {13, 13, 15},
};
static const char* const choice_names[CHOICES] = {
    "STAGE 0", "STAGE 1", "STAGE 2",  "STAGE 3",  "STAGE 4",  "STAGE 5",  "STAGE 6",  "STAGE 7",
    "STAGE 8", "STAGE 9", "STAGE 10", "STAGE 11", "STAGE 12", "STAGE 13", "STAGE 14", "STAGE 15",
};

static u32 chooser_row, chooser_column, chooser_label;

/* Rows 1, 5 and 6 have two distinct columns, 0 and 2. */
static u32 two_columns(u32 row) {
    return row == 1 || row == 5 || row == 6;
}

static void move_choice(u32 pressed) {
    s32 column = (s32)chooser_column;
    if (pressed & BUTTON_D_LEFT) {
        chooser_row = chooser_row == 0 ? CHOOSER_ROWS - 1 : chooser_row - 1;
    } else if (pressed & BUTTON_D_RIGHT) {
        chooser_row = chooser_row == CHOOSER_ROWS - 1 ? 0 : chooser_row + 1;
    } else if ((pressed & BUTTON_D_UP) && chooser_row != 0) {
        column = column == 2 ? 0 : column + 1;
        if (two_columns(chooser_row) && column == 1) {
            column = 2;
        }
    } else if ((pressed & BUTTON_D_DOWN) && chooser_row != 0) {
        column = two_columns(chooser_row) && column - 1 != 2 ? column - 2 : column - 1;
        if (column < 0) {
            column = 2;
        }
    }
    chooser_column = (u32)column;
}

static void print_text(u32 x, const char* text) {
    game_800A1200(x, TEXT_Y, 1.0f, 1.0f, GUEST_ADDRESS(text));
}

void patch_debug_stage_select(void) {
    u32 pressed = load_u16(PRESSED_BUTTONS + CONTROLLER_RECORD * load_u32(SELECTED_CONTROLLER));
    move_choice(pressed);
    u32 choice = choices[chooser_row][chooser_column];
    u32 stage = choice == HIDDEN_CHOICE ? 13 : choice;
    if (load_u32(MAP_SCREEN_STAGE) != stage) {
        store_u32(MAP_SCREEN_STAGE, stage);
        chooser_label = 0;
        game_s8_801A6368();
        game_s8_801A914C();
    }
    if (pressed & BUTTON_L) {
        chooser_label ^= 1;
    }
    stage = load_u32(MAP_SCREEN_STAGE);
    if (stage >= 15) {
        return;
    }
    game_800B8DD0(DISPLAY_LIST_CURSOR, TEXT_SET_UP);
    display_list_append(F3DEX_WORD0(F3DEX_SET_PRIMITIVE_COLOR), YELLOW);
    print_text(20, "STAGE SELECT");
    print_text(80, choice_names[choice]);
    if (chooser_label) {
        if (stage == 0 || stage == 4) {
            print_text(150, "LABEL A");
        } else if (stage == 1) {
            print_text(137, "LABEL B");
        } else if (stage == 13) {
            print_text(143, "LABEL C");
        }
    }
}
