/* The star field's dots, built at a stage's start: the same field every time (the game's seeded
   generator from fixed seeds), and no remembered positions, so that the interpolating draw takes no
   dot of the new field for a move from where a dot of the old one was drawn. */
#include "patches.h"

#define STAR_X 0x80178288u
#define STAR_Y 0x80178290u
#define STAR_COLOUR 0x80178298u
#define STAR_COLOUR_TABLE 0x800C9C3Cu
#define STAR_COLOURS 16u
#define STAR_ARRAY_BYTES (4u * STAR_HISTORY)

PATCH_REPLACEMENT(patch_init_star_field_800a5d6c, 1, 0x800A5D6C, void, (void)) {
    u32 xs = game_80006F38(STAR_ARRAY_BYTES);
    store_u32(STAR_X, xs);
    u32 ys = game_80006F38(STAR_ARRAY_BYTES);
    store_u32(STAR_Y, ys);
    u32 colours = game_80006F38(STAR_ARRAY_BYTES);
    store_u32(STAR_COLOUR, colours);
    game_80004FC8(1, 29000, 9876);
    for (u32 i = 0; i < STAR_HISTORY; i++) {
        /* x draws first: the order fixes the field. */
        store_f32(xs + 4 * i, star_field_width * game_80004FE8());
        store_f32(ys + 4 * i, star_field_height * game_80004FE8());
        u32 colour = load_u16(STAR_COLOUR_TABLE + 2 * (i % STAR_COLOURS));
        store_u32(colours + 4 * i, colour << 16 | colour);
        star_last_x[i] = 0.0f;
        star_last_y[i] = 0.0f;
    }
}
