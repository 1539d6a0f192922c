/* Full-screen drawing on targets wider than 4:3: the four-way split view, whose quarters widen with
   the target's aspect ratio, buffer clears scissored to the whole wide screen, a section-3 object
   placed farther out on wide targets, and the side bars that slide in during the mode that has
   them. The host gives the target's aspect ratio for the game's own 4:3. */
#include "hud.h"

/* Holds the address of the next free 16-byte viewport slot. The display list refers to a viewport
   by address, so the code that loads a slot also moves this past it; otherwise the next viewport
   would overwrite one the list still points to. */
#define VIEWPORT_CURSOR 0x80137E58u
#define COLOR_IMAGE 0x80137E70u
#define SPLIT_FACTOR 0x80161A14u
#define CLEAR_COLOR 0x80161A36u
#define CLEAR_ALPHA 0x80161A38u
#define GAME_ASPECT_RATIO 1.3333334f
#define VIEWPORT_SIZE 16u
#define ORIGIN_LEFT 0x000u
#define ORIGIN_CENTRE 0x200u
#define ORIGIN_RIGHT 0x400u
#define SCREEN_BOTTOM_QUARTERS 0x3C0u
#define SPLIT_MODE 4
#define SIDE_BAR_MODE 8

static const u32 setup_list_call[2] = {F3DEX_CALL_WORD0, 0x800DBAA0u};

static void load_viewport(u32 cursor, u32 slot) {
    cursor_append(cursor, 0x03800010u, slot);
    store_u32(VIEWPORT_CURSOR, slot + VIEWPORT_SIZE);
}

/* The whole wide screen, 240 pixels high. */
static void scissor_whole_wide_screen(void) {
    const LumarcExtendedSetScissor whole = {
        .leftOrigin = ORIGIN_LEFT, .rightOrigin = ORIGIN_RIGHT, .lry = SCREEN_BOTTOM_QUARTERS};
    PATCH_APPEND_EXTENDED(SetScissor, whole);
}

/* One quarter's viewport (translation x from the centre), projection group and scissor. */
static void set_split_viewport(u32 cursor, u32 view) {
    /* Values are in quarter pixels. With a split factor of 1.5 and a ratio of 4:3, the scales are
       320 and 240, so a view reaches 80 by 60 pixels from its own centre. That centre lies 320
       left or right of the screen's centre, and 240 or 720 below the top. */
    f32 split = load_f32(SPLIT_FACTOR);
    f32 scale_ratio = zorvek_get_target_aspect_ratio(GAME_ASPECT_RATIO);
    f32 scale = (split - 1.0f) * 240.0f * 2.0f;
    s32 scale_x = (s32)(scale * scale_ratio);
    s32 scale_y = (s32)scale;
    f32 translation_ratio = zorvek_get_target_aspect_ratio(GAME_ASPECT_RATIO);
    s32 translation_x = (view & 1) == 0 ? (s32)((2.0f - split) * 240.0f * 2.0f * -translation_ratio)
                                        : (s32)((split - 1.0f) * 240.0f * 2.0f * translation_ratio);
    s32 translation_y = view < 2 ? (s32)((2.0f - split) * 240.0f * 2.0f) : (s32)(split * 240.0f * 2.0f);
    u32 slot = load_u32(VIEWPORT_CURSOR);
    const s16 viewport[8] = {(s16)scale_x,       (s16)scale_y,       0x1FF, 0,
                             (s16)translation_x, (s16)translation_y, 0x1FF, 0};
    for (u32 i = 0; i < 8; i++) {
        store_s16(slot + 2 * i, viewport[i]);
    }
    static const u32 group_ids[4] = {0xFFFFAAAAu, 0xFFFFAAABu, 0xFFFFAAACu, 0xFFFFAAADu};
    patch_open_group(group_ids[view], GROUP_SPLIT_PROJECTION);
    s32 read_scale_x = load_s16(slot);
    u32 top = view < 2 ? 0 : 0x1E0u;
    /* x counts from the screen's centre and is negative for the left views. Dividing and
       multiplying by 4 drops a fraction of a pixel towards zero: at 16:9 and split factor 1.5 the
       left views span -852 to 0. Each half stays 120 pixels high whatever the split factor. */
    const LumarcExtendedSetScissor scissor = {.leftOrigin = ORIGIN_CENTRE,
                                              .rightOrigin = ORIGIN_CENTRE,
                                              .ulx = (u32)((translation_x - read_scale_x) / 4 * 4),
                                              .uly = top,
                                              .lrx = (u32)((translation_x + read_scale_x) / 4 * 4),
                                              .lry = top + 0x1E0u};
    PATCH_APPEND_EXTENDED_AT(cursor, SetScissor, scissor);
    const LumarcExtendedSetViewport load = {.origin = ORIGIN_CENTRE, .address = slot};
    PATCH_APPEND_EXTENDED_AT(cursor, SetViewport, load);
    store_u32(VIEWPORT_CURSOR, slot + VIEWPORT_SIZE);
}

/* Mode 4 builds its viewport here; other modes load the slot the cursor names once game_800A1F44
   has returned. The check on view keeps the index within the four group ids, and a view past 3
   appends nothing here. */
PATCH_REPLACEMENT(patch_set_view_viewport_800a1fb0, 1, 0x800A1FB0, void, (u32 cursor, s32 mode, u32 view)) {
    if (mode != SPLIT_MODE) {
        game_800A1F44();
        load_viewport(cursor, load_u32(VIEWPORT_CURSOR));
        return;
    }
    if (view > 3) {
        game_800A1F44();
        return;
    }
    set_split_viewport(cursor, view);
}

static void append_all(u32 cursor, const u32 (*commands)[2], u32 count) {
    for (u32 i = 0; i < count; i++) {
        cursor_append(cursor, commands[i][0], commands[i][1]);
    }
}

static const u32 clear_tail[][2] = {{0xE7000000u, 0}, {0xBA000602u, 0}};

PATCH_REPLACEMENT(patch_clear_frame_800a1c14, 1, 0x800A1C14, void, (u32 cursor)) {
    cursor_append(cursor, setup_list_call[0], setup_list_call[1]);
    scissor_whole_wide_screen();
    /* The depth buffer is cleared by making it the colour image and filling it, so the real colour
       image has to be set again before the colour clear that follows. */
    static const u32 depth_clear[][2] = {
        {0xFE000000u, 0x80282000u}, {0xFF10013Fu, 0x80282000u}, {0xF7000000u, 0xFFFCFFFCu}, {0xF64FC3BCu, 0}};
    append_all(cursor, depth_clear, 4);
    cursor_append(cursor, 0xFF10013Fu, load_u32(COLOR_IMAGE));
    u32 color = load_u16(CLEAR_COLOR);
    u32 alpha = load_u8(CLEAR_ALPHA);
    if (alpha != 0xFF) {
        static const u32 translucent[][2] = {
            {0xE7000000u, 0}, {0xBA001402u, 0}, {0xFCFFFFFFu, 0xFFFDF6FBu}, {0xB900031Du, 0x00504240u}};
        append_all(cursor, translucent, 4);
        /* Each 5-bit channel moves to the top of its 8-bit field, with the low bits left 0: colour
           0xFFFE with alpha 0x80 gives 0xF8F8F880. */
        cursor_append(cursor, 0xFA000000u,
                      ((color << 16) & 0xF8000000u) | ((color << 13) & 0x00F80000u) |
                          ((color << 10) & 0x0000F800u) | alpha);
    } else {
        /* A fill colour holds two 16-bit pixels, each with its alpha bit set: 0xF800 gives
           0xF801F801. */
        cursor_append(cursor, 0xF7000000u, (color | 1) << 16 | (color | 1));
    }
    cursor_append(cursor, 0xF64FC3C0u, 0);
    append_all(cursor, clear_tail, 2);
}

PATCH_REPLACEMENT(patch_clear_buffer_800a1e68, 1, 0x800A1E68, void, (u32 cursor)) {
    cursor_append(cursor, setup_list_call[0], setup_list_call[1]);
    scissor_whole_wide_screen();
    static const u32 clear[][2] = {{0xF7000000u, 0x00010001u}, {0xFF10013Fu, 0x8038F800u}, {0xF64FCB3Cu, 0}};
    append_all(cursor, clear, 3);
    append_all(cursor, clear_tail, 2);
}

#define DEGREES_TO_RADIANS 0.017453292f
/* Wider than 16:10 (1.6): the escort's first slot moves out of the wider view's edge. */
#define WIDE_PLACEMENT_RATIO 1.65999997f

PATCH_REPLACEMENT(patch_place_object_801944d4, 3, 0x801944D4, void, (u32 object, u32 slot)) {
    u32 player = load_u32(PLAYER_RECORD);
    u32 matrix = load_u32(CALCULATION_MATRIX);
    game_80005E90(matrix, load_f32(player + 0xE8) * DEGREES_TO_RADIANS, 0);
    f32 offset_a[3], offset_b[3], rotated_a[3], rotated_b[3];
    for (u32 axis = 0; axis < 3; axis++) {
        /* Each axis has a row of four floats, one per slot: slot 2 on axis 1 reads 0x80195728. A
           slot above 3 would run into the next row. */
        offset_a[axis] = load_f32(0x80195710u + 0x10 * axis + 4 * slot);
        offset_b[axis] = load_f32(0x80195740u + 0x10 * axis + 4 * slot);
    }
    f32 ratio = zorvek_get_target_aspect_ratio(GAME_ASPECT_RATIO);
    /* Applied before the rotation, so the shift turns with the player's heading. 16:9 (about 1.78)
       passes the test; 16:10 and 4:3 keep the table's offset. */
    if (slot == 0 && ratio > WIDE_PLACEMENT_RATIO) {
        offset_a[2] += 1000.0f;
        offset_a[1] += -100.0f;
    }
    game_80006A20(matrix, GUEST_ADDRESS(offset_a), GUEST_ADDRESS(rotated_a));
    game_80006A20(matrix, GUEST_ADDRESS(offset_b), GUEST_ADDRESS(rotated_b));
    game_800613C4(object);
    store_f32(object + 0x04, load_f32(player + 0x74) + rotated_a[0]);
    store_f32(object + 0x08, load_f32(player + 0x78) + rotated_a[1]);
    store_f32(object + 0x0C, load_f32(player + 0x138) + rotated_a[2]);
    for (u32 axis = 0; axis < 3; axis++) {
        store_f32(object + 0x114 + 4 * axis, rotated_b[axis]);
    }
    store_f32(object + 0x130, game_80004EB0() * 360.0f);
    store_f32(object + 0x134, game_80004EB0() * 360.0f);
    for (u32 axis = 0; axis < 3; axis++) {
        store_f32(object + 0xE8 + 4 * axis, load_f32(player + 0xC0 + 4 * axis));
    }
    store_u8(object + 0x00, 1);
    store_u16(object + 0x02, 0xC3);
    game_800612B8(object + 0x1C, 0xC3);
    if (slot == 3) {
        store_u16(object + 0xB6, 0x0001);
        store_u16(object + 0xB8, 0x0014);
        store_f32(object + 0x10, -10.0f - load_f32(player + 0xE4));
        store_f32(object + 0x138, 10.0f);
        store_f32(object + 0x14, load_f32(player + 0xE8) + 180.0f - 10.0f);
    } else {
        store_u32(object + 0x7C, 1);
        /* The floats end at 0x8019577C, where the 16-bit values begin, so these tables serve slots
           0 to 2 and slot 3 has to take the other branch. */
        store_f32(object + 0x18, load_f32(0x80195770u + 4 * slot));
        store_s32(object + 0x88, load_s16(0x8019577Cu + 2 * slot));
        hud_sound(0x3100000Cu, object + 0x100, 4);
    }
}

/* Counts the calls made in mode 8; a call in another mode resets it, so the next slide starts
   over. It can stand at 1801 between calls, and the next call brings it back to 1800. */
s32 patch_side_bar_counter;

#define SIDE_BAR_STEPS 1800
#define SIDE_BAR_TRAVEL 1280.0f

/* x applies to both origins: the inner edge lies x from the centre, and the outer edge lies
   equally far beyond the screen's side. */
static void side_bar(u32 left_origin, u32 right_origin, s32 x) {
    const LumarcExtendedTexRect bar = {.leftOrigin = left_origin,
                                       .rightOrigin = right_origin,
                                       .ulx = (u32)x,
                                       .lrx = (u32)x,
                                       .lry = SCREEN_BOTTOM_QUARTERS};
    PATCH_APPEND_EXTENDED(TexRect, bar);
}

void patch_hud_helper_80801ad0(void) {
    if (load_u32(GAME_MODE) != SIDE_BAR_MODE) {
        patch_side_bar_counter = 0;
        return;
    }
    s32 steps = patch_side_bar_counter;
    if (steps > SIDE_BAR_STEPS) {
        steps = SIDE_BAR_STEPS;
        patch_side_bar_counter = steps;
    }
    game_800B8FA8();
    display_list_append(0xB900031Du, 0x0F0A4000u);
    display_list_append(0xFCFFFFFFu, 0xFFFDF6FBu);
    hud_primitive_color(0x000000FFu);
    /* In quarter pixels: at step 900 the bars have travelled 640 and their inner edges stand at
       -1238 and 1240 from the centre; from step 1800 on they rest at -598 and 600. */
    s32 travelled = (s32)((f32)steps / (f32)SIDE_BAR_STEPS * SIDE_BAR_TRAVEL);
    side_bar(ORIGIN_LEFT, ORIGIN_CENTRE, travelled - 0x756);
    side_bar(ORIGIN_CENTRE, ORIGIN_RIGHT, 0x758 - travelled);
    display_list_append(0xED000000u, 0x035003C0u);
    patch_side_bar_counter = steps + 1;
}
