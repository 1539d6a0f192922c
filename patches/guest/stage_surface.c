/* The game's per-stage update, and the animated surface of stages 7 and 8 (289 vertices whose
   heights and normals the game computes anew each update, double-buffered by frame parity), which
   the patch set also draws mirrored: it keeps copies of the surface with every normal x negated,
   and lists that draw them, built from the game's own lists of the surface. */
#include "hud.h"

#define STAGE 0x80178234u
#define STAGE_PHASE 0x8017827Cu
#define SURFACE_UPDATES 0x801782FCu
#define SURFACE_ARRAYS 0x801782CCu /* A to E, 8 bytes apart */
#define SCROLL_ACCUMULATOR 0x80177CE8u
#define DEGREES_TO_RADIANS 0.017453292f
#define SURFACE_BYTES (SURFACE_VERTICES * SURFACE_VERTEX_SIZE)
#define NORMAL_X 0xCu
#define SEGMENT_6 (SEGMENT_TABLE + 4 * 6)
#define SOUND_SOURCE 0x800C5D28u
#define CLEAR_ALPHA_BYTE 0x80161A38u

enum { PARITY_EVEN, PARITY_ODD };

typedef struct {
    u32 vertices[2]; /* by parity, segmented */
    u32 indices;
    u32 copy_texture;
    u32 game_tile_sizes[2]; /* the game's set-tile-size commands of the surface, segmented */
    f32 rate, step_gain, angle_factor, target_range;
    u32 reseed_mask;
    f32 scroll_threshold;
} SurfaceStage;

static const SurfaceStage surface_stages[2] = {
    {{0x06004500u, 0x06001C50u},
     0x06022760u,
     0x06005710u,
     {0x060005C0u, 0x06002E70u},
     0.1f,
     0.5f,
     2.2f,
     70.0f,
     15,
     10.0f},
    {{0x0600C780u, 0x06009ED0u},
     0x0602AC50u,
     0x0600D990u,
     {0x06008840u, 0x0600B0F0u},
     0.2f,
     2.0f,
     1.0f,
     40.0f,
     7,
     20.0f},
};

u8 patch_surface_copies[2][2][SURFACE_BYTES] __attribute__((aligned(8)));
/* Until built from the game's lists, each list ends at once and draws nothing. */
u32 patch_surface_lists[2][2][2 * SURFACE_LIST_COMMANDS] __attribute__((aligned(8))) = {
    {{F3DEX_WORD0(F3DEX_END_DISPLAY_LIST)}, {F3DEX_WORD0(F3DEX_END_DISPLAY_LIST)}},
    {{F3DEX_WORD0(F3DEX_END_DISPLAY_LIST)}, {F3DEX_WORD0(F3DEX_END_DISPLAY_LIST)}},
};
/* The segment-6 base each stage's lists were last built from (or refused at). */
static u32 built_from[2];
static u32 attempted[2];

#define LIST_SET_UP_COMMANDS 8u
#define LIST_TILE_SIZE 2u
#define LIST_TEXTURE_IMAGE 3u
#define LIST_VERTEX_LOADS 203u

static u32 opcode(u32 list, u32 command) {
    return load_u32(list + 8 * command) >> 24;
}

/* The parity of the game's array every vertex load of a game list points into, or -1 when the
   list is not the surface's: its set-up, 203 loads within one array among 512 triangles, its end. */
static s32 surface_list_parity(const SurfaceStage* stage, u32 list) {
    if (opcode(list, LIST_TILE_SIZE) != F3DEX_SET_TILE_SIZE ||
        opcode(list, LIST_TEXTURE_IMAGE) != F3DEX_SET_TEXTURE_IMAGE ||
        opcode(list, SURFACE_LIST_COMMANDS - 1) != F3DEX_END_DISPLAY_LIST) {
        return -1;
    }
    s32 parity = -1;
    u32 loads = 0;
    for (u32 command = LIST_SET_UP_COMMANDS; command < SURFACE_LIST_COMMANDS - 1; command++) {
        u32 code = opcode(list, command);
        if (code == F3DEX_TRIANGLE) {
            continue;
        }
        if (code != F3DEX_VERTEX) {
            return -1;
        }
        u32 address = load_u32(list + 8 * command + 4);
        s32 found = -1;
        for (s32 p = PARITY_EVEN; p <= PARITY_ODD; p++) {
            found = address - stage->vertices[p] < SURFACE_BYTES ? p : found;
        }
        if (found < 0 || (parity >= 0 && found != parity)) {
            return -1;
        }
        parity = found;
        loads++;
    }
    return loads == LIST_VERTEX_LOADS ? parity : -1;
}

/* Each patch list is its game list with the vertex loads pointed into the copy of the same parity
   and the copy's texture; the copies start as the game's arrays. */
static void build_surface_lists(u32 index) {
    const SurfaceStage* stage = &surface_stages[index];
    u32 lists[2];
    s32 parities[2];
    for (u32 k = 0; k < 2; k++) {
        lists[k] = patch_segmented_address(stage->game_tile_sizes[k] - 8 * LIST_TILE_SIZE, 0x00FFFFFFu);
        parities[k] = lists[k] == 0 ? -1 : surface_list_parity(stage, lists[k]);
    }
    if (parities[0] < 0 || parities[1] < 0 || parities[0] == parities[1]) {
        for (u32 parity = PARITY_EVEN; parity <= PARITY_ODD; parity++) {
            patch_surface_lists[index][parity][0] = F3DEX_WORD0(F3DEX_END_DISPLAY_LIST);
            patch_surface_lists[index][parity][1] = 0;
        }
        zorvek_printf(
            "The surface lists of stage %d are not the animated surface's; its mirror draws nothing\n",
            index == 0 ? 7 : 8);
        return;
    }
    for (u32 k = 0; k < 2; k++) {
        u32 parity = (u32)parities[k];
        u32 copy = GUEST_ADDRESS(patch_surface_copies[index][parity]);
        u32* out = patch_surface_lists[index][parity];
        for (u32 command = 0; command < SURFACE_LIST_COMMANDS; command++) {
            u32 word0 = load_u32(lists[k] + 8 * command);
            u32 word1 = load_u32(lists[k] + 8 * command + 4);
            if (word0 >> 24 == F3DEX_VERTEX) {
                word1 = copy + (word1 - stage->vertices[parity]);
            } else if (command == LIST_TEXTURE_IMAGE) {
                word1 = stage->copy_texture;
            }
            out[2 * command] = word0;
            out[2 * command + 1] = word1;
        }
        u32 game_array = patch_segmented_address(stage->vertices[parity], 0x00FFFFF8u);
        if (game_array != 0) {
            patch_memcpy(patch_surface_copies[index][parity], (const void*)GUEST_POINTER(u8, game_array),
                         SURFACE_BYTES);
        }
    }
}

static void keep_surface_lists(u32 index) {
    u32 base = load_u32(SEGMENT_6);
    if (attempted[index] && base == built_from[index]) {
        return;
    }
    attempted[index] = 1;
    built_from[index] = base;
    build_surface_lists(index);
}

static u32 surface_array(u32 letter, u32 i) {
    return load_u32(SURFACE_ARRAYS + 8 * letter) + 4 * i;
}
enum { SURFACE_A, SURFACE_B, SURFACE_C, SURFACE_D, SURFACE_E };

/* An index past the surface's 289 vertices would write past the game's array and the copy. */
static u32 vertex_index(u32 indices, u32 i) {
    return load_u16(indices + 2 * i);
}

PATCH_REPLACEMENT(patch_animate_surface_800a3fec, 1, 0x800A3FEC, void, (void)) {
    u32 stage_number = load_u32(STAGE);
    if (stage_number != 7 && stage_number != 8) {
        return;
    }
    u32 updates = load_u32(SURFACE_UPDATES) + 1;
    store_u32(SURFACE_UPDATES, updates);
    u32 index = stage_number - 7;
    const SurfaceStage* stage = &surface_stages[index];
    u32 parity = load_u32(FRAME_COUNTER_WORD) & 1;
    u32 vertices = patch_segmented_address(stage->vertices[parity], 0x00FFFFF8u);
    u32 indices = patch_segmented_address(stage->indices, 0x00FFFFFEu);
    if (vertices == 0 || indices == 0) {
        return;
    }
    u32 matrix = load_u32(CALCULATION_MATRIX);
    for (u32 i = 0; i < SURFACE_VERTICES; i++) {
        u32 a = surface_array(SURFACE_A, i), b = surface_array(SURFACE_B, i), c = surface_array(SURFACE_C, i),
            d = surface_array(SURFACE_D, i), e = surface_array(SURFACE_E, i);
        game_8009BC2C(a, load_f32(b), stage->rate, load_f32(c), 0.0f);
        game_8009BC2C(c, 100.0f, 1.0f, stage->step_gain, 0.0f);
        if (((updates ^ i) & stage->reseed_mask) == 0) {
            store_f32(b, game_80004EB0() * stage->target_range);
            store_f32(c, 0.0f);
        }
        store_f32(d, load_f32(d) + load_f32(e));
        store_f32(e, load_f32(e) - 0.5f);
        if (load_f32(d) < 0.0f) {
            store_f32(d, 0.0f);
            store_f32(e, 0.0f);
        }
        u32 vertex_number = vertex_index(indices, i);
        if (vertex_number >= SURFACE_VERTICES) {
            continue;
        }
        u32 vertex = vertices + SURFACE_VERTEX_SIZE * vertex_number;
        store_s16(vertex + 2, (s16)((s32)load_f32(d) + (s32)load_f32(a)));
        game_80005FE0(matrix, load_f32(a) * stage->angle_factor * DEGREES_TO_RADIANS, 0);
        f32 normal_in[3] = {120.0f, 0.0f, 0.0f};
        f32 normal[3];
        game_80006A20(matrix, GUEST_ADDRESS(normal_in), GUEST_ADDRESS(normal));
        for (u32 axis = 0; axis < 3; axis++) {
            store_s8(vertex + NORMAL_X + axis, (s8)(s32)normal[axis]);
        }
    }
    u8* copy = patch_surface_copies[index][parity];
    patch_memcpy(copy, (const void*)GUEST_POINTER(u8, vertices), SURFACE_BYTES);
    for (u32 i = 0; i < SURFACE_VERTICES; i++) {
        u32 vertex_number = vertex_index(indices, i);
        if (vertex_number < SURFACE_VERTICES) {
            u32 normal_x = GUEST_ADDRESS(copy) + SURFACE_VERTEX_SIZE * vertex_number + NORMAL_X;
            store_s8(normal_x, (s8)-load_s8(normal_x));
        }
    }
}

/* One update moves the texture at most a whole tile (the scroll wraps at 32 texels, so more shows
   nothing new); a larger backlog stays in the accumulator for the updates after. The bound also
   ends the loop for an accumulator the subtraction cannot lower: one whose float step is wider
   than the threshold. */
#define MAX_SCROLL_PASSES 32u

/* Takes the threshold from the accumulator as often as it holds it, up to the bound. An infinite
   or NaN accumulator, or a threshold that is not a positive number, has no count: nothing. */
static u32 take_scroll_passes(f32 threshold) {
    f32 accumulator = load_f32(SCROLL_ACCUMULATOR);
    if (!__builtin_isfinite(accumulator) || !(threshold > 0.0f)) {
        return 0;
    }
    u32 passes = 0;
    while (accumulator >= threshold && passes < MAX_SCROLL_PASSES) {
        accumulator -= threshold;
        passes++;
    }
    store_f32(SCROLL_ACCUMULATOR, accumulator);
    return passes;
}

/* The game's surface lists and the patch set's scroll together, once per threshold of the
   accumulator, once more while the player is in state 6. */
static void scroll_surface(u32 index, u32 player) {
    const SurfaceStage* stage = &surface_stages[index];
    u32 commands[4] = {stage->game_tile_sizes[0], stage->game_tile_sizes[1],
                       GUEST_ADDRESS(&patch_surface_lists[index][PARITY_ODD][2 * LIST_TILE_SIZE]),
                       GUEST_ADDRESS(&patch_surface_lists[index][PARITY_EVEN][2 * LIST_TILE_SIZE])};
    u32 passes = take_scroll_passes(stage->scroll_threshold);
    passes += load_u32(player + PLAYER_STATE) == 6;
    for (; passes != 0; passes--) {
        for (u32 k = 0; k < 4; k++) {
            patch_scroll_texture(commands[k], 32, 32, 1, k < 2);
        }
    }
}

static f32 random_float(void) {
    return game_80004EB0();
}

static void update_stage_7(u32 player) {
    game_80099E28(0x0601E1E8u, 0x06020F60u, 3);
    f32 height = load_f32(player + 0x78);
    u32 level = height > 600.0f   ? 5
                : height > 500.0f ? 4
                : height > 400.0f ? 3
                : height > 300.0f ? 2
                : height > 200.0f ? 1
                                  : 0;
    static const u32 level_masks[6] = {0, 1, 3, 3, 7, 7};
    if (load_u32(player + PLAYER_STATE) == 3 && (load_u32(FRAME_COUNTER_WORD) & level_masks[level]) == 0) {
        s32 air = load_s32(player + 0x264);
        air = air < 2 ? 0 : air - 1;
        store_s32(player + 0x264, air);
        if (load_u32(player + 0x26C) == 0 && (air == 50 || air == 100)) {
            hud_sound(air == 50 ? 0x49008011u : 0x49008010u, SOUND_SOURCE, 4);
        }
    }
    u32 air = load_u32(player + 0x264);
    game_8001D1C8(air > 255 ? 255 : air, level);
    if ((load_u8(FRAME_COUNTER_LOW_BYTE) & 7) == 0 && load_u32(player + PLAYER_STATE) != 7) {
        f32 r1 = random_float(), r2 = random_float(), r3 = random_float();
        game_s4_8019E8B8((r1 - 0.5f) * 6000.0f, -80.0f, load_f32(player + 0x138) + r2 * 2000.0f - 6000.0f,
                         r3 * 10.0f + 20.0f);
    }
    game_8008C104(0x060229A4u, 0x06010198u);
    if (load_u32(player + 0x264) == 0) {
        store_u8(0x80177B4Cu, 1);
    }
}

static void store_words(const u32 (*pairs)[2], u32 count) {
    for (u32 i = 0; i < count; i++) {
        store_u32(pairs[i][0], pairs[i][1]);
    }
}

static void update_stage_8(u32 player) {
    game_8008C104(0x0602C2CCu, 0x0600D990u);
    u32 results[2];
    u32 inside =
        game_800A73E4(GUEST_ADDRESS(&results[0]), GUEST_ADDRESS(&results[1]), load_f32(player + 0x40),
                      load_f32(player + 0x44), load_f32(player + 0x48) - load_f32(0x80177D20u));
    if (inside != 0) {
        static const u32 inside_words[][2] = {{0x8017854Cu, 7},   {0x80178550u, 10}, {0x801783D8u, 990},
                                              {0x801783DCu, 994}, {0x80178548u, 0},  {0x8017855Cu, 0},
                                              {0x80178558u, 0},   {0x80178554u, 0}};
        store_words(inside_words, 8);
        store_u16(0x80161A36u, 0x43);
    } else {
        static const u32 outside_words[][2] = {{0x80178548u, 90},   {0x8017854Cu, 100}, {0x80178550u, 50},
                                               {0x80178554u, 10},   {0x80178558u, 20},  {0x801783D8u, 996},
                                               {0x801783DCu, 1000}, {0x8017855Cu, 0}};
        store_words(outside_words, 8);
        store_u16(0x80161A36u, 0x4107);
    }
}

static void update_stage_2(u32 stage, u32 player) {
    u32 phase = load_u32(STAGE_PHASE);
    if (phase == 1) {
        store_u8(CLEAR_ALPHA_BYTE, 128);
        game_8009BC2C(0x8015F960u, load_u32(player + PLAYER_STATE) == 7 ? 0.0f : 128.0f, 1.0f, 1.0f, 0.0f);
    }
    if (stage == 2 && phase == 0 && load_u32(0x80177E80u) == 4) {
        store_u32(0x80177E80u, 5);
        store_u32(player + PLAYER_STATE, 8);
        store_u32(player + 0x1D0, 0);
        store_u32(0x80177820u, 1);
        hud_sound(0x1900602Au, SOUND_SOURCE, 0);
        store_u8(0x80177930u, 2);
        store_u8(0x800D3180u + stage, 1);
    }
}

static u32 all_zero(u32 words) {
    for (u32 i = 0; i < 4; i++) {
        if (load_u32(words + 4 * i) != 0) {
            return 0;
        }
    }
    return 1;
}

PATCH_REPLACEMENT(patch_update_stage_800b79b0, 1, 0x800B79B0, void, (void)) {
    u32 stage = load_u32(STAGE);
    u32 player = load_u32(PLAYER_RECORD);
    switch (stage) {
    case 0:
        game_8008C104(0x0603EB38u, 0x06028A60u);
        if ((load_u8(FRAME_COUNTER_LOW_BYTE) & 1) != 0) {
            game_80099A2C(0x0600CBD8u, 64, 32, 3);
        }
        break;
    case 1:
        patch_scroll_texture(0x0102FE90u, 8, 8, 1, 1);
        update_stage_2(stage, player);
        break;
    case 2:
        update_stage_2(stage, player);
        break;
    case 7:
    case 8:
        keep_surface_lists(stage - 7);
        patch_animate_surface_800a3fec();
        scroll_surface(stage - 7, player);
        if (stage == 7) {
            update_stage_7(player);
        } else {
            update_stage_8(player);
        }
        break;
    case 9: {
        game_s7_8018BDD8();
        store_f32(0x80177940u, -25000.0f);
        store_f32(player + 0xA4, -544.0f);
        store_f32(player + 0xA0, 612.0f);
        u32 countdown = load_u8(0x80177B44u);
        if (countdown != 0) {
            store_u8(0x80177B44u, (u8)(countdown - 1));
            if (countdown == 1) {
                game_s7_80189214();
            }
        }
        break;
    }
    case 10:
        if (load_u32(0x80177880u) == 1) {
            game_s2_8019949C();
        }
        break;
    case 13:
        game_8008C104(0x0603158Cu, 0x0602ACC0u);
        break;
    case 19:
        if (load_u32(player + PLAYER_STATE) != 7 && load_u32(STAGE_PHASE) == 2) {
            store_u32(player + 0x234, 1);
            store_u32(player + PLAYER_STATE, 7);
            store_f32(player + 0x7C, 15000.0f);
            store_u32(player + 0x1D0, 0);
            game_800B7184(player, 1);
            static const u32 lights[] = {0x8017835Cu, 0x80178340u, 0x80178358u,
                                         0x80178354u, 0x80178350u, 0x80178348u};
            for (u32 i = 0; i < 6; i++) {
                store_u32(lights[i], 255);
            }
        }
        break;
    case 20: {
        game_800C26C8();
        u32 count = load_u32(0x80177844u) + 1;
        store_u32(0x80177844u, count);
        if (count == 200 && all_zero(0x80161AA8u)) {
            game_800B852C(0x142, 0x801737E0u);
        }
        if (count == 400 && all_zero(0x80177DA0u)) {
            game_800B852C(0x147, 0x8017384Cu);
        }
        if (count == 500) {
            store_u32(0x80177844u, 0);
        }
        break;
    }
    default:
        break;
    }
}
