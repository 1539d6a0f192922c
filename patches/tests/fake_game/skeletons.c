/* The game's skeleton lookup: a limb's place in its skeleton, the array of segmented limb addresses
   that ends with 0. */
#include "fake_game.h"

u32 game_8009A400(u32 limb, u32 skeleton) {
    for (u32 i = 0;; i++) {
        u32 entry = load_u32(skeleton + 4 * i);
        if (entry == 0) {
            return 0;
        }
        if (entry == limb) {
            return i + 1;
        }
    }
}

/* Limb callbacks as game code writes them, for tests that drive skeletons from a table: the data
   argument is the table's guest address, a record of four words per callback index (taken modulo
   LIMB_CALLBACK_RECORDS): what the callbacks do, a display list put in the limb's place, and
   amounts added to the limb's translation x and rotation y. */
#define LIMB_CALLBACK_RECORDS 32u
#define LIMB_CALLBACK_SKIPS 1u           /* the override answers nonzero */
#define LIMB_CALLBACK_MOVES 2u           /* the override translates the calculation matrix itself */
#define LIMB_CALLBACK_LIST 4u            /* the override puts the record's list in the limb's place */
#define LIMB_CALLBACK_TURNS 8u           /* the post callback turns the calculation matrix about z */
#define LIMB_CALLBACK_MARKER 0xE7000000u /* the post callback's command, the index in word 1 */
#define CALCULATION_TOP 0x8013BBC8u

static u32 limb_callback_record(s32 index, u32 table) {
    return table + 16u * ((u32)index % LIMB_CALLBACK_RECORDS);
}

u32 fake_limb_override(s32 index, u32 list, u32 translation, u32 rotation, u32 table) {
    u32 record = limb_callback_record(index, table);
    u32 actions = load_u32(record);
    if (actions & LIMB_CALLBACK_LIST) {
        store_u32(list, load_u32(record + 4));
    }
    store_f32(translation, load_f32(translation) + load_f32(record + 8));
    store_f32(rotation + 4, load_f32(rotation + 4) + load_f32(record + 12));
    if (actions & LIMB_CALLBACK_MOVES) {
        game_80005B00(load_u32(CALCULATION_TOP), load_f32(record + 8), 0.0f, 0.0f, 1);
    }
    return actions & LIMB_CALLBACK_SKIPS;
}

void fake_limb_post(s32 index, u32 rotation, u32 table) {
    u32 record = limb_callback_record(index, table);
    u32 at = load_u32(DISPLAY_LIST_CURSOR);
    store_u32(DISPLAY_LIST_CURSOR, at + 8);
    store_u32(at, LIMB_CALLBACK_MARKER);
    store_u32(at + 4, (u32)index);
    if (load_u32(record) & LIMB_CALLBACK_TURNS) {
        game_80005FE0(load_u32(CALCULATION_TOP), load_f32(rotation + 8) * 0.01f, 1);
    }
}
