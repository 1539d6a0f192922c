/* Developer tools for the game that nothing in the system calls: a stage chooser for the map screen
   and the object lists' counts, clearing and the state the spawner writes. The chooser draws with the game's
   text routines into the main display list, so a caller runs it once per frame while that list is open. Its
   texts stand in for the game's own words. */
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

/* The game's object lists: where each lies, its slots and their size, and how many bytes removing
   an object clears (0: a sprite, removed by its own routine). A slot is free when its first byte is
   0. */
#define VIEW_MODE 0x80177880u
#define WIDE_SCENERY_LIST 0x801782A8u
#define WIDE_SCENERY_SLOTS 200u
#define WIDE_SCENERY_SIZE 0x58u

typedef struct {
    u32 list, slots, size, clear_size;
} ObjectList;

enum { ACTORS, BOSSES, SCENERY, SPRITES, EFFECTS, ITEMS, OBJECT_LISTS };
static const ObjectList object_lists[OBJECT_LISTS] = {
    {0x80163FE0u, 60, 0x2F4u, 0x100u}, {0x8016F110u, 4, 0x408u, 0x3FCu}, {0x80161B00u, 50, 0x80u, 0x70u},
    {0x80163400u, 40, 0x4Cu, 0},       {0x80170130u, 100, 0x8Cu, 0x80u}, {0x801737E0u, 20, 0x6Cu, 0x5Cu},
};

static u32 wide_scenery_shown(void) {
    return load_u32(VIEW_MODE) == 1;
}

static u32 slots_in_use(u32 list, u32 slots, u32 size) {
    u32 used = 0;
    for (u32 slot = 0; slot < slots; slot++) {
        used += load_u8(list + slot * size) != 0;
    }
    return used;
}

/* Per list, in the record's order (actors, bosses, scenery, sprites, effects, items), the slots in
   use; scenery counts the wide scenery too while it is shown. */
void patch_debug_count_objects(u32 record) {
    for (u32 k = 0; k < OBJECT_LISTS; k++) {
        const ObjectList* list = &object_lists[k];
        u32 used = slots_in_use(list->list, list->slots, list->size);
        if (k == SCENERY && wide_scenery_shown()) {
            used += slots_in_use(load_u32(WIDE_SCENERY_LIST), WIDE_SCENERY_SLOTS, WIDE_SCENERY_SIZE);
        }
        store_u32(record + 4 * k, used);
    }
}

void patch_debug_clear_objects(void) {
    for (u32 k = 0; k < OBJECT_LISTS; k++) {
        const ObjectList* list = &object_lists[k];
        for (u32 slot = list->list; slot < list->list + list->slots * list->size; slot += list->size) {
            if (list->clear_size != 0) {
                game_80060FBC(slot, slot + list->clear_size);
            } else {
                game_80061394(slot);
            }
        }
    }
    if (wide_scenery_shown()) {
        u32 wide = load_u32(WIDE_SCENERY_LIST);
        for (u32 slot = 0; slot < WIDE_SCENERY_SLOTS; slot++) {
            store_u8(wide + slot * WIDE_SCENERY_SIZE, 0);
        }
    }
}

void patch_debug_set_state(void) {
    store_u32(0x80177DA0u, 9);
    store_u32(0x80161AA8u, 2);
    store_u16(0x80161AA0u, 9);
}
