/* Developer tools for the game that nothing in the system calls: a stage chooser for the map screen
   and an object spawner that places any object of the game's object lists in front of the player,
   with the counts of the objects in use. Both draw with the game's
   text routines into the main display list, so a caller runs it once per frame while that list is open. Its
   texts stand in for the game's own words. */
#include "f3dex.h"
#include "patches.h"

/* The stage chooser moves a row and column through a table, writes the stage found there to the
   map screen's word and runs two game routines when it changed. The spawner keeps a category and
   an id between calls: it updates them from the buttons, draws them, hands the id to the
   category's spawn routine and then draws the counts of slots in use. The spawn routines share one
   pattern: test the button, get a free slot, give up quietly if there is none, and fill it in. */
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

/* Columns 0 and 1 repeat in the two-column rows, and row 0 is one choice three times, so a column
   kept while changing rows still lands on a valid entry. */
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
        /* In a two-column row, 0 goes to 2 rather than to its twin in column 1, where the press
           would seem to do nothing. */
        if (two_columns(chooser_row) && column == 1) {
            column = 2;
        }
    } else if ((pressed & BUTTON_D_DOWN) && chooser_row != 0) {
        /* Two-column rows step by 2: column 2 goes to 0, while 0 or 1 falls below 0 and wraps to
           2. The column is signed for this test. */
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
    /* Choices 13 and 15 both give stage 13, so moving between them changes the name drawn but
       neither runs the game's routines nor drops the label. */
    if (load_u32(MAP_SCREEN_STAGE) != stage) {
        store_u32(MAP_SCREEN_STAGE, stage);
        chooser_label = 0;
        game_s8_801A6368();
        game_s8_801A914C();
    }
    if (pressed & BUTTON_L) {
        chooser_label ^= 1;
    }
    /* The stage from the table is at most 14, so the test below can stop the drawing only when the
       word read back differs from what was chosen. */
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
/* Holds the address of the list, which must be loaded first; the lists in the table below lie at
   fixed addresses. */
#define WIDE_SCENERY_LIST 0x801782A8u
#define WIDE_SCENERY_SLOTS 200u
#define WIDE_SCENERY_SIZE 0x58u

typedef struct {
    u32 list, slots, size, clear_size;
} ObjectList;

/* These index object_lists and also fix the field order of the count record, so a change of order
   must reach both. */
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
        /* Visits free slots as well as used ones. The end is exclusive: 40 sprites of 0x4C bytes
           run from 0x80163400 up to 0x80163FE0, where the actors begin. */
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
            /* Zeroing the first byte is enough to free a slot; the rest of it keeps its old
               contents. */
            store_u8(wide + slot * WIDE_SCENERY_SIZE, 0);
        }
    }
}

void patch_debug_set_state(void) {
    store_u32(0x80177DA0u, 9);
    store_u32(0x80161AA8u, 2);
    store_u16(0x80161AA0u, 9);
}

/* The spawner. */
#define GAME_MODE 0x80177834u
#define PLAY_STATE 0x80177854u
#define HELD_BUTTONS 0x800DD880u
#define BUTTON_C_RIGHT 0x0001u
#define WHITE 0xFFFFFFFFu
#define PLAYER_RECORDS 0x80178280u
#define SPAWN_A 0x801613E0u
#define SPAWN_B 0x801613E4u
#define PLAYER_SPEED_DEFAULT 0x80161A54u
#define WIDE_SCENERY_HEIGHT_SOURCE 0x80177C98u
#define WIDE_SCENERY_HEIGHT 0x80177940u
#define HOLD_REPEAT 16u
#define CATEGORIES 8u

/* spawner_pressed and spawner_held hold the addresses of the selected controller's halfwords, not
   button bits. The other four carry over from call to call, starting at scenery with id 0. */
static u32 spawner_freeze, spawner_hold, spawner_pressed, spawner_held, spawner_id, spawner_category;

/* The order must match categories and spawners, which are indexed by it. It differs from the order
   of the object lists: scenery is category 0 but list 2. */
enum {
    SCENERY_CATEGORY,
    WIDE_SCENERY_CATEGORY,
    SPRITE_CATEGORY,
    ACTOR_CATEGORY,
    BOSS_CATEGORY,
    ITEM_CATEGORY,
    EFFECT_CATEGORY,
    EVENT_CATEGORY
};

typedef struct {
    const char* label;
    s32 first_id, last_id; /* the ids that spawn; the first is where the category starts */
    u32 id_x;
} Category;

static const Category categories[CATEGORIES] = {
    {"SCENERY", 0, 160, 80},  {"WIDE SCENERY", 134, 160, 100}, {"SPRITE", 161, 175, 65},
    {"ACTOR", 176, 291, 60},  {"BOSS", 292, 321, 55},          {"ITEM", 322, 338, 50},
    {"EFFECT", 339, 405, 65}, {"EVENT", 0, 0x7FFFFFFF, 60},
};

/* Gives the address of the first player's depth, not its value; callers load the float from it. */
static u32 player_z(void) {
    return load_u32(PLAYER_RECORDS) + 0x7C;
}

/* The first free slot of a list, or 0. */
static u32 free_slot(u32 list, u32 slots, u32 size) {
    for (u32 slot = 0; slot < slots; slot++) {
        if (load_u8(list + slot * size) == 0) {
            return list + slot * size;
        }
    }
    return 0;
}

static u32 list_slot(u32 k) {
    return free_slot(object_lists[k].list, object_lists[k].slots, object_lists[k].size);
}

/* L newly pressed on controller 0 with the id in the category's range. */
static u32 spawn_asked(u32 category, s32 id) {
    /* Scrolling can take the id outside its category, where it still shows but spawns nothing:
       SPRITE accepts 161 to 175, so 176 is ignored. The button is read from controller 0 even when
       another controller moves the id. */
    return (load_u16(PRESSED_BUTTONS) & BUTTON_L) && id >= categories[category].first_id &&
           id <= categories[category].last_id;
}

/* The nine halfwords the game's spawn routines take, at `record`. */
static u32 spawn_record(u16* record, s32 id) {
    /* Going through s32 keeps negative positions: -10 x 1.7 becomes -17, stored as 0xFFEF.
       Converting a negative float straight to u16 would be undefined. */
    const u16 words[9] = {0, 0, (u16)(s32)(load_f32(SPAWN_A) * 1.7f), 200, 0, 0, 0, 0, (u16)id};
    for (u32 i = 0; i < 9; i++) {
        record[i] = words[i];
    }
    /* Points into the caller's array, so it must be used before that function returns. */
    return GUEST_ADDRESS(record);
}

static f32 spawn_depth(void) {
    return load_f32(player_z()) - 1500.0f;
}

/* Scenery, sprites, bosses and items: set up from the spawn record by the list's routine, then
   placed in depth. */
static void spawn_from_record(u32 category, u32 list, s32 id, f32 depth_factor) {
    if (!spawn_asked(category, id)) {
        return;
    }
    u32 slot = list_slot(list);
    if (slot == 0) {
        return;
    }
    u16 record[9];
    u32 at = spawn_record(record, id);
    switch (list) {
    case SCENERY:
        game_800614B4(slot, at);
        break;
    case SPRITES:
        game_800615A0(slot, at);
        break;
    case BOSSES:
        game_80061778(slot, at);
        break;
    default:
        game_80061864(slot, at);
        break;
    }
    /* Written after the set-up routine, so this depth is the one that stands. With the player at
       -2000 and SPAWN_B at 100, a factor of -1.7 gives -3500 - 170 = -3670. */
    store_f32(slot + 0x0C, spawn_depth() + load_f32(SPAWN_B) * depth_factor);
}

void patch_debug_spawn_scenery(s32 id) {
    spawn_from_record(SCENERY_CATEGORY, SCENERY, id, -4.7f);
}

void patch_debug_spawn_sprite(s32 id) {
    spawn_from_record(SPRITE_CATEGORY, SPRITES, id, -1.7f);
}

void patch_debug_spawn_boss(s32 id) {
    spawn_from_record(BOSS_CATEGORY, BOSSES, id, -1.7f);
}

void patch_debug_spawn_item(s32 id) {
    spawn_from_record(ITEM_CATEGORY, ITEMS, id, -1.7f);
}

void patch_debug_spawn_wide_scenery(s32 id) {
    if (!spawn_asked(WIDE_SCENERY_CATEGORY, id)) {
        return;
    }
    u32 slot = free_slot(load_u32(WIDE_SCENERY_LIST), WIDE_SCENERY_SLOTS, WIDE_SCENERY_SIZE);
    if (slot == 0) {
        return;
    }
    game_800A4F4C(slot);
    store_u16(slot + 0x02, (u16)id);
    store_u8(slot + 0x00, 2);
    /* Scaled by 5 instead of 1.7, and the depth below comes from SPAWN_B alone, without the
       player's. */
    store_f32(slot + 0x04, load_f32(SPAWN_A) * 5.0f);
    store_f32(slot + 0x0C, load_f32(SPAWN_B) * -5.0f);
    store_f32(slot + 0x08, load_u8(WIDE_SCENERY_HEIGHT_SOURCE) != 0
                               ? load_f32(load_u32(PLAYER_RECORDS) + 0x78)
                               : load_f32(WIDE_SCENERY_HEIGHT));
    store_u32(slot + 0x14, 0);
    game_800612B8(slot + 0x1C, (u32)id);
}

void patch_debug_spawn_actor(s32 id) {
    if (!spawn_asked(ACTOR_CATEGORY, id)) {
        return;
    }
    /* The game supplies the actor's slot from the id here, while the other spawns search a list
       themselves; 0 again means there is none. */
    u32 slot = game_800A3608((u32)id);
    if (slot == 0) {
        return;
    }
    store_f32(slot + 0x08, 200.0f);
    store_f32(slot + 0x04, load_f32(SPAWN_A) * 1.7f);
    store_u16(slot + 0xB8, 0);
    store_f32(slot + 0x0C, spawn_depth() - load_f32(SPAWN_B) * 1.7f);
}

void patch_debug_spawn_effect(s32 id) {
    if (!spawn_asked(EFFECT_CATEGORY, id)) {
        return;
    }
    u32 slot = list_slot(EFFECTS);
    if (slot == 0) {
        return;
    }
    game_80061474(slot);
    store_u8(slot + 0x00, 1);
    store_u16(slot + 0x02, (u16)id);
    store_f32(slot + 0x04, load_f32(SPAWN_A) * 1.7f);
    store_f32(slot + 0x08, 200.0f);
    /* Effects are placed 1000 from the player's depth, not the 1500 of spawn_depth. */
    store_f32(slot + 0x0C, load_f32(player_z()) - 1000.0f - load_f32(SPAWN_B) * 1.7f);
    const u32 cleared[] = {0x10, 0x14, 0x18, 0x54, 0x58, 0x5C};
    for (u32 i = 0; i < sizeof cleared / sizeof cleared[0]; i++) {
        store_u32(slot + cleared[i], 0);
    }
    game_800612B8(slot + 0x1C, (u32)id);
}

/* Any id: the event actor's record {z0, truncate(z0 + 300), truncate(A x 1.7), 0x00C80000, 0,
   id + 1000}. */
void patch_debug_spawn_event(s32 id) {
    if (!(load_u16(PRESSED_BUTTONS) & BUTTON_L)) {
        return;
    }
    u32 slot = list_slot(ACTORS);
    if (slot == 0) {
        return;
    }
    f32 z0 = spawn_depth() - load_f32(SPAWN_B) * 1.7f;
    u32 record[5];
    u32 at = GUEST_ADDRESS(record);
    store_f32(at, z0);
    store_u16(at + 4, (u16)(s32)(z0 + 300.0f));
    store_u16(at + 6, (u16)(s32)(load_f32(SPAWN_A) * 1.7f));
    store_u32(at + 8, 0x00C80000u);
    store_u32(at + 12, 0);
    /* Only the low 16 bits are kept, so id 5 gives 1005 and id 64536 wraps to 0. */
    store_u16(at + 16, (u16)(id + 1000));
    game_80061F0C(slot, at);
    /* Puts the untruncated depth in the slot once the routine has run, whatever it made of the
       record. */
    store_f32(slot + 0x0C, z0);
}

static void (*const spawners[CATEGORIES])(s32) = {
    patch_debug_spawn_scenery, patch_debug_spawn_wide_scenery, patch_debug_spawn_sprite,
    patch_debug_spawn_actor,   patch_debug_spawn_boss,         patch_debug_spawn_item,
    patch_debug_spawn_effect,  patch_debug_spawn_event,
};

static void move_id(void) {
    u32 pressed = load_u16(spawner_pressed), held = load_u16(spawner_held);
    u32 first_pressed = load_u16(PRESSED_BUTTONS);
    s32 id = (s32)spawner_id;
    /* A press moves the id at once; holding moves it again on each call from the 16th on. Left
       wins over right, and a move of the id keeps the buttons tested below from acting in this
       call. */
    if (((held & BUTTON_D_LEFT) && spawner_hold >= HOLD_REPEAT) || (pressed & BUTTON_D_LEFT)) {
        id--;
    } else if (((held & BUTTON_D_RIGHT) && spawner_hold >= HOLD_REPEAT) || (pressed & BUTTON_D_RIGHT)) {
        id++;
    } else if (first_pressed & BUTTON_D_DOWN) {
        spawner_freeze ^= 1;
    } else if (first_pressed & BUTTON_D_UP) {
        patch_debug_clear_objects();
    } else if (first_pressed & BUTTON_C_RIGHT) {
        spawner_category = spawner_category + 1 >= CATEGORIES ? 0 : spawner_category + 1;
        id = categories[spawner_category].first_id;
    }
    /* Only the lower end is limited here; past the upper end, the range test of a category refuses
       the spawn. */
    spawner_id = (u32)(id < 0 ? 0 : id);
    if (spawner_category >= CATEGORIES) {
        spawner_category = 0;
    }
}

/* Scenery, sprites, actors, bosses, items, effects: the panel's rows and the count record's fields. */
static const struct {
    const char* label;
    u32 x, count;
} count_rows[] = {
    {"SCENERY", 231, SCENERY}, {"SPRITES", 235, SPRITES}, {"ACTORS", 239, ACTORS},
    {"BOSSES", 239, BOSSES},   {"ITEMS", 251, ITEMS},     {"EFFECTS", 231, EFFECTS},
};

void patch_debug_spawner(void) {
    if (load_u32(GAME_MODE) != 7 || load_s32(PLAY_STATE) < 2) {
        return;
    }
    patch_debug_set_state();
    u32 controller = load_u32(SELECTED_CONTROLLER);
    spawner_pressed = PRESSED_BUTTONS + CONTROLLER_RECORD * controller;
    spawner_held = HELD_BUTTONS + CONTROLLER_RECORD * controller;
    /* Left and right share one count, so changing from one to the other without a gap keeps the
       repeat running. It must be updated before move_id reads it. */
    spawner_hold = (load_u16(spawner_held) & (BUTTON_D_LEFT | BUTTON_D_RIGHT)) ? spawner_hold + 1 : 0;
    move_id();
    /* Written on each call and after move_id, so the default speed comes back in the same call
       that ends the freeze. */
    store_f32(load_u32(PLAYER_RECORDS) + 0xD0, spawner_freeze ? 0.0f : load_f32(PLAYER_SPEED_DEFAULT));
    game_800B8DD0(DISPLAY_LIST_CURSOR, TEXT_SET_UP);
    display_list_append(F3DEX_WORD0(F3DEX_SET_PRIMITIVE_COLOR), YELLOW);
    const Category* category = &categories[spawner_category];
    game_800A1200(10, 220, 1.0f, 1.0f, GUEST_ADDRESS(category->label));
    game_8009FEA0(category->id_x, 220, spawner_id);
    /* Runs after move_id and before the count, so the id just chosen is the one spawned and the
       new object can appear in this call's numbers. */
    spawners[spawner_category]((s32)spawner_id);
    display_list_append(F3DEX_WORD0(F3DEX_SET_PRIMITIVE_COLOR), WHITE);
    u32 counts[OBJECT_LISTS];
    patch_debug_count_objects(GUEST_ADDRESS(counts));
    for (u32 row = 0; row < sizeof count_rows / sizeof count_rows[0]; row++) {
        game_800A1200(count_rows[row].x, 173 + 10 * row, 1.0f, 1.0f, GUEST_ADDRESS(count_rows[row].label));
    }
    for (u32 row = 0; row < sizeof count_rows / sizeof count_rows[0]; row++) {
        game_8009FEA0(294, 173 + 10 * row, counts[count_rows[row].count]);
    }
}
