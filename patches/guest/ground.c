/* The stage's ground: planes of repeated pieces whose texture scrolls with time and with the viewing
   player, or square tiles around the origin, or a grid of cells. Every plane and tile is a matrix
   group, so that its pieces and its scroll interpolate between game frames. */
#include "drawing.h"

/* Draws the stage's ground by appending words to the display list. The entry routine,
   patch_draw_ground_80040ce4, may return early or hand over to the grid of cells; otherwise it
   places one parent matrix and branches by stage to a flat plane, a moving surface or the square
   tiles, which build on that matrix. A plane loads its texture, lets scroll set the tile's origin,
   then places its pieces through helpers that push, append and pop their own matrices. A matrix
   group has to be open before the matrix it tags is appended, and the last piece of a plane closes
   it. The viewing player's float at +0xAC is shared state: it shifts the parent matrix sideways
   and also feeds the scroll. */
#define GROUND_HEIGHT 0x8017847Cu
#define GROUND_ENABLED 0x80177A98u
#define CELLS_INSTEAD 0x800C9C34u
#define DEPTH_SELECTOR 0x801784ACu
#define VIEW_MODE 0x80177880u
#define WIDENED 0x80177C70u
#define FIRST_FOG 0x8017812Cu
#define TEXTURE_SCROLL 0x80177CE8u
#define GROUND_PASS 0x8015F964u
#define STAGE_13_PHASE 0x80177AC8u
#define STAGE_0_VARIANT 0x80161A88u
#define STAGE_0_TEXTURE 0x80161A36u
#define STAGE_13_HEIGHT 0x8015F970u
#define STAGE_13_COLOUR 0x8015F974u
#define STAGE_13_ALPHA 0x801C4188u
#define STAGE_VARIANT 0x8017789Cu
#define GRID_YAW 0x8016F124u
#define BLINKING_CELLS 0x8016F518u
#define FOG_COLOUR 0x80178320u
#define FOG_NEAR 0x801783D8u
#define FOG_FAR 0x801783DCu

enum { STATE_INTRO = 2, STATE_DOWN = 7 };

#define TILES 16u
/* Read in pairs with tile_z, the entries give the centres of a 4 by 4 grid with 11998 between
   neighbours. Indices 0 to 3 are the inner square and 4 to 15 the ring around it. The masks below
   and the group ids depend on this order, so entries cannot be rearranged on their own. */
static const f32 tile_x[TILES] = {5999.0f,   -5999.0f,  5999.0f,   -5999.0f, 17997.0f, 5999.0f,
                                  -5999.0f,  -17997.0f, -17997.0f, -5999.0f, 5999.0f,  17997.0f,
                                  -17997.0f, -17997.0f, 17997.0f,  17997.0f};
static const f32 tile_z[TILES] = {5999.0f,  5999.0f,  -5999.0f,  -5999.0f,  17997.0f,  17997.0f,
                                  17997.0f, 17997.0f, -17997.0f, -17997.0f, -17997.0f, -17997.0f,
                                  -5999.0f, 5999.0f,  -5999.0f,  5999.0f};
/* The tiles on the camera's side, by the quadrant it is in: the inner four and five outer ones. */
#define TILE(i) (1u << (i))
#define INNER_TILES (TILE(0) | TILE(1) | TILE(2) | TILE(3))
/* Each quadrant's five outer tiles are its corner, two more along the same z edge and two more
   along the same x edge. TILES_BEHIND_LEFT, for x and z both negative, adds tile 8 at (-17997,
   -17997), 9 and 10 on its row, and 12 and 13 on its column. */
enum {
    TILES_BEHIND_LEFT = INNER_TILES | TILE(8) | TILE(9) | TILE(10) | TILE(12) | TILE(13),
    TILES_AHEAD_LEFT = INNER_TILES | TILE(5) | TILE(6) | TILE(7) | TILE(12) | TILE(13),
    TILES_BEHIND_RIGHT = INNER_TILES | TILE(9) | TILE(10) | TILE(11) | TILE(14) | TILE(15),
    TILES_AHEAD_RIGHT = INNER_TILES | TILE(4) | TILE(5) | TILE(6) | TILE(14) | TILE(15),
    ALL_TILES = 0xFFFF
};
/* The tiles' model by stage; stage 20's depends on its variant. */
#define TILE_STAGES 21u
/* Stages without an entry hold 0, which the drawing loop takes as no model to call. */
static const u32 tile_lists[TILE_STAGES] = {[0] = 0x0601EAA0u,  [10] = 0x06005880u, [14] = 0x06001360u,
                                            [16] = 0x06009250u, [17] = 0x0600A810u, [19] = 0x06010700u};

static u32 visible_tiles(f32 x, f32 z) {
    /* On an axis no quadrant applies, so nothing is left out. Off the axes nine of the sixteen
       tiles are drawn. */
    if (x == 0.0f || z == 0.0f) {
        return ALL_TILES;
    }
    if (x < 0.0f) {
        return z < 0.0f ? TILES_BEHIND_LEFT : TILES_AHEAD_LEFT;
    }
    return z < 0.0f ? TILES_BEHIND_RIGHT : TILES_AHEAD_RIGHT;
}

static u32 tile_list(u32 stage) {
    if (stage == 20) {
        return load_u32(STAGE_VARIANT) != 0 ? 0x030160A0u : 0x03018800u;
    }
    /* The bound keeps a stage number past the table from reading beyond it; such a stage gets 0,
       as an unlisted one does. */
    return stage < TILE_STAGES ? tile_lists[stage] : 0;
}

/* Tiles are placed relative to the matrix on top of the display stack, so the caller's shift and
   depth move them too. The quadrant comes from player record 0, not from the viewing player. */
void patch_draw_ground_tiles(void) {
    u32 q = player_record(0);
    u32 visible = visible_tiles(load_f32(q + 0x74), load_f32(q + 0x7C));
    u32 stage = load_u32(STAGE);
    u32 list = tile_list(stage);
    for (u32 i = 0; i < TILES; i++) {
        if ((visible & TILE(i)) == 0) {
            continue;
        }
        display_push();
        /* The id follows the tile's index and not the order of drawing, so a tile keeps its
           identity between frames when the visible set changes around it. */
        patch_open_group_or_cut(GROUP_ID_GROUND_TILE + (i << 16), GROUP_OBJECT);
        display_translate(tile_x[i], 0.0f, tile_z[i]);
        /* The scale comes after the translation, so it stretches the model along x and leaves the
           tile's centre where it was. */
        if (stage == 10) {
            display_scale(1.5f, 1.0f, 1.0f);
        }
        append_matrix();
        if (list != 0) {
            call_list(list);
        }
        display_pop();
        patch_close_group();
    }
}

/* Equal near and far words would divide by 0, which the console's division does not trap: a junk
   word; the difference counts as 1 then. */
void patch_append_fog_range(s32 near, s32 far) {
    s32 range = far - near != 0 ? far - near : 1;
    /* The high half of the word is the fog multiplier and the low half the offset, which may be
       negative and is cut to 16 bits. For near 996 and far 1000 the range is 4, the multiplier
       32000 (0x7D00) and the offset -31744 (0x8400), giving 0x7D008400. */
    u32 scale = (u32)(128000 / range) << 16;
    display_list_append(0xBC000008u, scale | ((u32)((128000 - near * 256) / range) & 0xFFFF));
}

static void fog_range(void) {
    patch_append_fog_range(load_s32(FOG_NEAR), load_s32(FOG_FAR));
}

/* The colour channels lie 8 bytes apart in memory. All the routines take the same six values, so
   the kind selects just the routine; a kind not named here falls to the last one. */
void patch_fog_setup(u32 kind) {
    u32 red = load_u32(FOG_COLOUR), green = load_u32(FOG_COLOUR + 8), blue = load_u32(FOG_COLOUR + 16);
    u32 alpha = load_u32(FOG_COLOUR + 24), near = load_u32(FOG_NEAR), far = load_u32(FOG_FAR);
    if (kind == FOG_FIRST) {
        game_800BA1D0(red, green, blue, alpha, near, far);
    } else if (kind == FOG_SECOND) {
        game_800B9618(red, green, blue, alpha, near, far);
    } else if (kind == FOG_SHORE) {
        game_800B9FC8(red, green, blue, alpha, near, far);
    } else if (kind == FOG_CHAIN) {
        game_800B9B38(red, green, blue, alpha, near, far);
    } else if (kind == FOG_GLOW) {
        game_800B9EB0(red, green, blue, alpha, near, far);
    } else {
        game_800BA2E8(red, green, blue, alpha, near, far);
    }
}

void patch_fog_colour_and_range(void) {
    u32 red = load_u32(FOG_COLOUR), green = load_u32(FOG_COLOUR + 8), blue = load_u32(FOG_COLOUR + 16);
    /* Red needs no mask, as the shift by 24 drops its upper bits; the other channels are masked so
       that they cannot spill into a neighbour. Channels 0x12, 0x34, 0x56 and 0xFF pack to
       0x123456FF. */
    display_list_append(0xF8000000u, red << 24 | (green << 16 & 0xFF0000) | (blue << 8 & 0xFF00) |
                                         (load_u32(FOG_COLOUR + 24) & 0xFF));
    fog_range();
}

PATCH_REPLACEMENT(patch_draw_ground_cells_80192264, 5, 0x80192264, void, (void)) {
    patch_fog_colour_and_range();
    if (load_u8(BLINKING_CELLS) == 2) {
        render_preset(0x22);
        primitive_colour((load_u32(FRAME) & 1) != 0 ? 0xFF80A0FFu : 0xFFC0E0FFu);
    } else {
        render_preset(0x21);
    }
    display_push();
    /* This has to stay ahead of the loop, with the same constants, because the cells' values are
       taken in sequence after it. */
    game_80004FC8(1, 0x71AC, 0x263A);
    display_translate(0.0f, load_f32(GROUND_HEIGHT), 0.0f);
    display_rotate_y(load_f32(GRID_YAW) * DEGREES);
    /* The scale also spreads the cells: the loops' steps of 800 become 4000, and the nine by nine
       grid reaches 16000 to each side of its centre. */
    display_scale(5.0f, 1.0f, 5.0f);
    for (s32 z = -3200; z <= 3200; z += 800) {
        for (s32 x = -3200; x <= 3200; x += 800) {
            /* Drawn or not, each cell takes its value, so the pattern holds still as the view moves. */
            f32 r = game_80004FE8();
            display_push();
            display_translate((f32)x, 0.0f, (f32)z);
            const f32 origin[3] = {0.0f, 0.0f, 0.0f};
            f32 view[3];
            /* The cell's origin goes through the matrix just built, so the test below works on its
               position relative to the view. */
            game_80006970(display_top(), GUEST_ADDRESS(origin), GUEST_ADDRESS(view));
            f32 vx = view[0] < 0 ? -view[0] : view[0], vy = view[1] < 0 ? -view[1] : view[1], vz = view[2];
            f32 wide = vz * 0.7f, high = vz * 0.5f;
            /* The limits widen with depth, and the fixed margins allow for a cell that reaches
               into view while its origin is outside. At a depth of -10000 the origin may lie up to
               16000 sideways (7000 + 9000) and 9000 vertically (5000 + 4000). */
            if (vz < 3000.0f && vz > -13000.0f && vx < (wide < 0 ? -wide : wide) + 9000.0f &&
                vy < (high < 0 ? -high : high) + 4000.0f) {
                display_list_append(0xFD100000u, r < 0.3f ? 0x06008BB8u : 0x0600AD80u);
                display_list_append(0xE8000000u, 0);
                display_list_append(0xF5100000u, 0x07000000u);
                display_list_append(0xE6000000u, 0);
                display_list_append(0xF3000000u, 0x073FF100u);
                append_matrix();
                call_list(0x0600BEC0u);
            }
            display_pop();
        }
    }
    display_pop();
}

/* The texture of a plane, by segmented address or resolved through the segment table. */
static void texture_image(u32 texture) {
    display_list_append(0xFD100000u, texture);
}
static u32 resolved(u32 segmented) {
    return patch_segmented_address(segmented, 0x00FFFFFEu);
}
/* Loads 1024 texels of 16 bits, a 32 by 32 texture, through tile 7. Tile 0, which scroll sets up,
   is not touched, so scroll may run before or after this. */
static void load_texture(u32 texture) {
    texture_image(texture);
    display_list_append(0xE8000000u, 0);
    display_list_append(0xF5100000u, 0x07000000u);
    display_list_append(0xE6000000u, 0);
    display_list_append(0xF3000000u, 0x073FF100u);
}
/* Besides loading through tile 7 this sets up tile 0 for drawing, with its origin at 0. A scroll
   that is to last must therefore come after it. */
static void load_wrapping_texture(u32 texture) {
    texture_image(texture);
    display_list_append(0xF5100000u, 0x07014050u);
    display_list_append(0xE6000000u, 0);
    display_list_append(0xF3000000u, 0x073FF100u);
    display_list_append(0xE7000000u, 0);
    display_list_append(0xF5101000u, 0x00014050u);
    display_list_append(0xF2000000u, 0x0007C07Cu);
}

/* Bit 31 kept as the console's conversion of a float of 2^31 or more keeps it. */
static u32 to_unsigned(f32 x) {
    /* A direct signed conversion cannot hold such a value, so 2^31 is taken off first and put back
       as bit 31: 3000000000 becomes 852516352, and the OR restores 3000000000. */
    return x >= 2147483648.0f ? (u32)(s32)(x - 2147483648.0f) | 0x80000000u : (u32)(s32)x;
}

/* The plane's texture scrolls with time along s and with the viewing player's side offset along t. */
static void scroll(u32 p) {
    f32 along = game_80004E20(2.0f * (0.21333334f * load_f32(TEXTURE_SCROLL)), 128.0f);
    u32 a = to_unsigned(along < 0.0f ? -along : along);
    u32 b = to_unsigned(game_80004E20((10000.0f - load_f32(p + 0xAC)) * 0.32f, 128.0f));
    display_list_append(0xE8000000u, 0);
    display_list_append(0xF5101000u, 0x00014050u);
    /* The time part, a, fills the low twelve bits, the t field of the tile-size word, and the
       player's part, b, the twelve above, the s field. The masks keep either from reaching the
       other or the command byte. */
    display_list_append(0xF2000000u | ((b << 12) & 0x00FFF000u) | (a & 0xFFF), 0x0007C07Cu);
}

static void cull_back_faces(u32 on) {
    display_list_append(on ? 0xB7000000u : 0xB6000000u, 0x00002000u);
}

/* One piece of a plane; the plane's group closes right after its last piece's model. */
static void piece(f32 x, f32 z, f32 sx, f32 sz, u32 list, u32 last) {
    display_push();
    display_translate(x, 0.0f, z);
    display_scale(sx, 1.0f, sz);
    append_matrix();
    call_list(list);
    if (last) {
        patch_close_group();
    }
    display_pop();
}

/* The six pieces of a plane in two rows of three, 8000 apart. */
static void six_pieces(f32 near_z, f32 far_z, u32 list) {
    const f32 xs[3] = {0.0f, -8000.0f, 8000.0f};
    for (u32 i = 0; i < 6; i++) {
        /* The remainder picks the column and the half picks the row: piece 4 lands at x -8000 in
           the far row. Piece 5 closes the group the caller opened. */
        piece(xs[i % 3], i < 3 ? near_z : far_z, 1.0f, 0.5f, list, i == 5);
    }
}

static void stage_0_plane(u32 p) {
    /* This path leaves before the plane's group is opened, as the tiles open their own. It also
       resets the variant to 0, so the plane starts from its first texture when the view mode
       returns to 0. */
    if (load_u32(VIEW_MODE) != 0) {
        store_u16(STAGE_0_TEXTURE, 0x845);
        store_u32(STAGE_0_VARIANT, 0);
        patch_draw_ground_tiles();
        return;
    }
    patch_open_group_or_cut(GROUP_ID_GROUND, GROUP_GROUND);
    texture_image(resolved(0x0601B6C0u));
    scroll(p);
    switch (load_u32(STAGE_0_VARIANT)) {
    case 0:
        load_texture(0x0601B6C0u);
        store_u16(STAGE_0_TEXTURE, 0x845);
        break;
    case 1:
        load_texture(0x06028260u);
        store_u16(STAGE_0_TEXTURE, 0x845);
        break;
    case 2:
        /* Replaces the fog that the entry routine set for this stage; the colour's alpha of 0x80
           applies to the six pieces drawn below. */
        patch_fog_setup(FOG_SHORE);
        primitive_colour(0xFFFFFF80u);
        load_texture(0x06028A60u);
        store_u16(STAGE_0_TEXTURE, 0x190F);
        break;
    /* Another variant loads nothing and leaves the stored texture value alone, so the pieces use
       whatever texture is already loaded. */
    default:
        break;
    }
    six_pieces(-3000.0f, 3000.0f, 0x0601B640u);
}

/* Stages 6 and 11: the side pieces mirrored, drawn without culling their back faces. */
static void mirrored_plane(u32 p, u32 texture, u32 list) {
    patch_fog_setup(FOG_FIRST);
    load_wrapping_texture(texture);
    patch_open_group_or_cut(GROUP_ID_GROUND, GROUP_OBJECT);
    /* Sets the image address without a load, so the texels loaded above stay in use. */
    texture_image(texture);
    scroll(p);
    piece(0.0f, -3000.0f, 1.0f, 0.5f, list, 0);
    cull_back_faces(0);
    piece(-8000.0f, -3000.0f, -1.0f, 0.5f, list, 0);
    cull_back_faces(1);
    piece(8000.0f, -3000.0f, 1.0f, 0.5f, list, 0);
    piece(0.0f, 3000.0f, 1.0f, 0.5f, list, 0);
    cull_back_faces(0);
    piece(-8000.0f, 3000.0f, -1.0f, 0.5f, list, 0);
    cull_back_faces(1);
    piece(8000.0f, 3000.0f, 1.0f, 0.5f, list, 1);
}

/* Stage 10's plane: one quad of six vertices, as two pairs of triangles. */
#define QUAD_VERTEX(x, z, s, t)                                                                              \
    { x, 0, z, 0, s, t, 0x00, 0x78, 0x00, 0xFF }
/* The middle pair of vertices splits the quad at z 0. As signed values t runs from -19923 through
   -9449 to 1023, so it advances nearly evenly over the two halves, by 10474 and 10472. */
static const Vertex ground_quad[6] __attribute__((aligned(8))) = {
    QUAD_VERTEX(4000, -6000, 0x51D3, (s16)0xB22D), QUAD_VERTEX(-4000, -6000, 0, (s16)0xB22D),
    QUAD_VERTEX(-4000, 0, 0, (s16)0xDB17),         QUAD_VERTEX(4000, 0, 0x51D3, (s16)0xDB17),
    QUAD_VERTEX(-4000, 6000, 0, 0x03FF),           QUAD_VERTEX(4000, 6000, 0x51D3, 0x03FF)};
/* The second word is filled with the vertices' address at draw time, which is why the list is not
   const. Vertex indices are stored doubled: 02 04 06 is the triangle of vertices 1, 2 and 3. */
static u32 ground_quad_list[8] __attribute__((aligned(8))) = {
    0x0400185Fu, 0, 0xB1020406u, 0x00020600u, 0xB1080A06u, 0x00080604u, 0xB8000000u, 0};

static void stage_10_plane(u32 p) {
    patch_open_group_or_cut(GROUP_ID_GROUND, GROUP_OBJECT);
    patch_fog_setup(FOG_FIRST);
    load_wrapping_texture(0x06005938u);
    patch_fog_setup(FOG_FIRST);
    /* The tiles are drawn inside the group opened above, so this path has to close it itself; on
       the other path the last piece does. */
    if (load_u32(VIEW_MODE) != 0) {
        patch_draw_ground_tiles();
        patch_close_group();
        return;
    }
    texture_image(0x06005938u);
    scroll(p);
    ground_quad_list[1] = GUEST_ADDRESS(ground_quad);
    u32 list = GUEST_ADDRESS(ground_quad_list);
    /* At half scale the quad is 6000 long, so this piece covers z -5500 to 500 and the next -11370
       to -5370, an overlap of 130. The mirrored side pieces meet the middle ones at x 4000 and
       -4000 with the same s coordinate on both sides. */
    piece(0.0f, -2500.0f, 1.0f, 0.5f, list, 0);
    piece(0.0f, -8370.0f, 1.0f, 0.5f, list, 0);
    cull_back_faces(0);
    piece(-8000.0f, -2500.0f, -1.0f, 0.5f, list, 0);
    piece(8000.0f, -2500.0f, -1.0f, 0.5f, list, 0);
    piece(-8000.0f, -8370.0f, -1.0f, 0.5f, list, 0);
    piece(8000.0f, -8370.0f, -1.0f, 0.5f, list, 1);
}

static u32 stage_13_colour(u32 q) {
    s32 state = player_state(q);
    if (state == STATE_DOWN) {
        /* These channels are 4 bytes apart, unlike the fog colour's 8. */
        u32 red = load_u32(STAGE_13_COLOUR), green = load_u32(STAGE_13_COLOUR + 4);
        u32 blue = load_u32(STAGE_13_COLOUR + 8), alpha = load_u32(STAGE_13_COLOUR + 12);
        return red << 24 | (green << 16 & 0xFF0000) | (blue << 8 & 0xFF00) | (alpha & 0xFF);
    }
    if (state == STATE_INTRO && load_s32(q + 0x1D0) < 2) {
        return 0xFFFFFFFFu;
    }
    /* The fraction is dropped and the low eight bits become the alpha: 127.9 gives 0xFFFFFF7F. */
    return 0xFFFFFF00u | (u32)(s32)load_f32(STAGE_13_ALPHA);
}

/* Stage 13: a plane in the main pass, and a second one of nine pieces at the stored height in the
   late pass, or right after the first in phase 0. */
static void stage_13_planes(u32 p, u32 q) {
    render_preset(0x14);
    fog_range();
    u32 phase = load_u8(STAGE_13_PHASE);
    /* In pass 0, phase 2 draws the first plane alone, phase 0 goes on to the second, and other
       phases draw nothing. In a later pass the first plane is skipped and the second is drawn
       whatever the phase. */
    if (load_u8(GROUND_PASS) == 0) {
        if (phase != 0 && phase != 2) {
            return;
        }
        load_texture(resolved(0x0600AB68u));
        texture_image(resolved(0x0600AB68u));
        scroll(p);
        patch_open_group_or_cut(camera_cut_flag != 0 ? GROUP_ID_GROUND : GROUP_ID_GROUND_SECOND,
                                GROUP_OBJECT);
        six_pieces(-3000.0f, 3000.0f, 0x0600AB10u);
        if (phase != 0) {
            return;
        }
    }
    patch_open_group_or_cut(GROUP_ID_GROUND_SECOND, GROUP_GROUND);
    load_texture(resolved(0x0602ACC0u));
    texture_image(resolved(0x0602ACC0u));
    scroll(p);
    render_preset(phase == 0 ? 0x25 : 0x2F);
    primitive_colour(stage_13_colour(q));
    f32 height = load_f32(STAGE_13_HEIGHT);
    const f32 rows[3] = {-9000.0f, -3000.0f, 3000.0f}, columns[3] = {0.0f, -16000.0f, 16000.0f};
    for (u32 i = 0; i < 9; i++) {
        display_push();
        /* The height adds to that of the parent matrix. Piece 5 takes column 2 and row 1, so it
           stands at x 16000 and z -3000. */
        display_translate(columns[i % 3], height, rows[i / 3]);
        display_scale(2.0f, 1.0f, 0.5f);
        append_matrix();
        call_list(0x0602AC40u);
        if (i == 8) {
            patch_close_group();
        }
        display_pop();
    }
}

/* Stages 7 and 8: the stage's moving surface in the middle, its mirrored copies beside it; the
   frame's parity picks the lists whose vertices were filled on frames of that parity. */
static u32 parity(void) {
    return load_u32(FRAME) & 1;
}
/* Valid for stages 7 and 8 alone: the index is unsigned, so a smaller stage would wrap to a huge
   one. */
static u32 surface_list(u32 stage) {
    return GUEST_ADDRESS(patch_surface_lists[stage - 7][parity()]);
}

/* A tile_size of 0 leaves the tile's size as it was, and a group of 0 makes the piece part of the
   group its caller holds open. */
typedef struct {
    u32 tile_size; /* 0: none */
    u32 set_tile;
    u32 group; /* 0: none */
} SidePiece;

static void side_piece(u32 stage, f32 x, f32 z, const SidePiece* side) {
    display_push();
    display_translate(x, 0.0f, z);
    display_scale(-3.0f, 2.0f, 3.0f);
    if (side->group != 0) {
        patch_open_group_or_cut(camera_cut_flag != 0 ? GROUP_ID_GROUND : side->group, GROUP_GROUND);
    }
    append_matrix();
    /* The negative x scale reverses the winding, so with culling on the mirrored copy would lose
       its front faces. Culling goes back on before the return, for the centre pieces that follow. */
    cull_back_faces(0);
    display_list_append(0xBB000001u, 0xFFFFFFFFu);
    if (side->tile_size != 0) {
        display_list_append(side->tile_size, 0x0007C07Cu);
    }
    display_list_append(0xF5100000u, side->set_tile);
    call_list(surface_list(stage));
    if (side->group != 0) {
        patch_close_group();
    }
    cull_back_faces(1);
    display_pop();
}

static void centre_piece(f32 z, u32 even, u32 odd) {
    display_push();
    display_translate(0.0f, 0.0f, z);
    display_scale(3.0f, 2.0f, 3.0f);
    append_matrix();
    call_list(parity() == 0 ? even : odd);
    display_pop();
}

static void stage_7_surface(void) {
    patch_fog_setup(FOG_FIRST);
    patch_open_group_or_cut(GROUP_ID_GROUND, GROUP_GROUND);
    centre_piece(-2000.0f, 0x06002E60u, 0x060005B0u);
    patch_close_group();
    /* The two sides differ in the tile's origin, the left one starting four texels along s, and in
       their ids, which keep them apart from each other and from the centre. */
    const SidePiece left = {0xF2010000u, 0x00014150u, GROUP_ID_GROUND + 2};
    const SidePiece right = {0xF2000000u, 0x00014150u, GROUP_ID_GROUND + 4};
    side_piece(7, -4800.0f, -2000.0f, &left);
    side_piece(7, 4800.0f, -2000.0f, &right);
}

/* Stage 8: fifteen pieces in one group, opened before the first piece's matrix. */
static void stage_8_surface(void) {
    patch_fog_setup(FOG_FIRST);
    /* Written out instead of calling centre_piece, because the group has to open between the scale
       and the matrix. */
    display_push();
    display_translate(0.0f, 0.0f, -3000.0f);
    display_scale(3.0f, 2.0f, 3.0f);
    patch_open_group_or_cut(GROUP_ID_GROUND, GROUP_GROUND_PIECES);
    append_matrix();
    call_list(parity() == 0 ? 0x0600B0E0u : 0x06008830u);
    display_pop();
    /* The group of 0 keeps side_piece from opening or closing a group inside the one that spans
       all fifteen pieces. */
    const SidePiece side = {0, 0x00014050u, 0};
    side_piece(8, -4800.0f, -3000.0f, &side);
    side_piece(8, 4800.0f, -3000.0f, &side);
    const f32 rows[4] = {-6000.0f, -1500.0f, 0.0f, 1500.0f};
    for (u32 row = 0; row < 4; row++) {
        centre_piece(rows[row], 0x0600B0E0u, 0x06008830u);
        side_piece(8, -4800.0f, rows[row], &side);
        side_piece(8, 4800.0f, rows[row], &side);
    }
    patch_close_group();
}

static void tiled_ground(u32 stage) {
    patch_fog_setup(stage == 17 || load_u32(FIRST_FOG) != 0 ? FOG_FIRST : FOG_SECOND);
    patch_draw_ground_tiles();
}

PATCH_REPLACEMENT(patch_draw_ground_80040ce4, 1, 0x80040CE4, void, (void)) {
    u32 stage = load_u32(STAGE);
    u32 p = viewing_player(), q = player_record(0);
    /* Stage 19 is exempt from both the height limit and the enable flag. */
    if (stage != 19 && (load_f32(q + 0x44) > 4000.0f || load_u8(GROUND_ENABLED) == 0)) {
        return;
    }
    /* The grid applies its own height and rotation, so it runs before the parent matrix is pushed. */
    if (stage == 17 && load_u16(CELLS_INSTEAD) != 0) {
        patch_draw_ground_cells_80192264();
        return;
    }
    u32 selector = load_u32(DEPTH_SELECTOR);
    f32 depth = selector == 7 || selector == 10 || selector == 11 ? 0.0f : -4000.0f;
    /* This writes to the player's record, not to a copy, and must come before the translation and
       the scroll, which both read the value. The 7 here is the selector's, not the stage's. */
    if (selector == 7) {
        store_f32(p + 0xAC, 0.0f);
    }
    if (load_u32(VIEW_MODE) == 1) {
        store_f32(p + 0xAC, 0.0f);
        depth = 0.0f;
        game_80005E90(calculation_top(), -load_f32(p + 0x58), REPLACE);
    }
    display_push();
    /* The plane follows the viewing player sideways and lies 3 units below the stored ground
       height. */
    display_translate(load_f32(p + 0xAC), load_f32(GROUND_HEIGHT) - 3.0f, depth);
    if (load_u32(WIDENED) == 2) {
        display_scale(1.2f, 1.2f, 1.0f);
    }
    append_matrix();
    switch (stage) {
    case 0:
        patch_fog_setup(load_u32(FIRST_FOG) != 0 ? FOG_FIRST : FOG_SECOND);
        stage_0_plane(p);
        break;
    case 6:
        mirrored_plane(p, 0x06006750u, 0x060066D0u);
        break;
    case 11:
        mirrored_plane(p, 0x0602DCB8u, 0x060306D0u);
        break;
    case 7:
        stage_7_surface();
        break;
    case 8:
        stage_8_surface();
        break;
    case 10:
        stage_10_plane(p);
        break;
    case 13:
        stage_13_planes(p, q);
        break;
    case 14:
    case 16:
    case 17:
    case 19:
    case 20:
        tiled_ground(stage);
        break;
    default:
        break;
    }
    display_pop();
}
