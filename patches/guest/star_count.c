/* How many of the star field's dots a stage shows: a count per stage and game state, scaled by the
   field's aspect against 4:3 so a wider field keeps its density, and capped at 1000 of the 3000
   built. */
#include "drawing.h"

#define GAME_MODE 0x80177834u
#define STAR_COUNT 0x80178410u
#define SCROLL_X 0x80178420u
#define SCROLL_Y 0x80178424u
#define FLOOR_HEIGHT 0x80177940u
#define NO_STARS 0x801778E8u
#define SCENE_EVENT_WORD 0x80177820u
#define STAR_COUNT_CAP 1000

static s32 scaled_count(f32 aspect, f32 per_field) {
    s32 count = (s32)(aspect * per_field);
    return count < STAR_COUNT_CAP ? count : STAR_COUNT_CAP;
}

PATCH_REPLACEMENT(patch_star_field_setup_800a5ebc, 1, 0x800A5EBC, void, (void)) {
    f32 width = star_field_width, height = star_field_height;
    f32 aspect = (width * height) / (height * (height * 4.0f / 3.0f));
    patch_init_star_field_800a5d6c();
    store_f32(FLOOR_HEIGHT, -25000.0f);
    s32 stage = load_s32(STAGE);
    s32 count = scaled_count(aspect, 600.0f);
    if (stage == 3) {
        count = scaled_count(aspect, 300.0f);
    } else if (stage == 15) {
        count = scaled_count(aspect, 400.0f);
    }
    if (load_u32(GAME_MODE) != 7) {
        count = scaled_count(aspect, 800.0f);
    }
    if (stage == 14) {
        count = scaled_count(aspect, 500.0f);
    }
    if (load_u32(NO_STARS) != 0) {
        count = 0;
    }
    if (stage == 17 || stage == 10) {
        count = scaled_count(aspect, stage == 17 ? 300.0f : 800.0f);
        store_f32(FLOOR_HEIGHT, -0.0f);
    }
    store_s32(STAR_COUNT, count);
    store_f32(SCROLL_Y, height);
    store_f32(SCROLL_X, width);
}

PATCH_REPLACEMENT(patch_set_star_count_8018d250, 9, 0x8018D250, void, (u32 unused, u32 event)) {
    (void)unused;
    store_s32(SCENE_EVENT_WORD, load_s16(event + 0x08));
    store_s32(STAR_COUNT, (s32)load_f32(event + 0x14));
}
