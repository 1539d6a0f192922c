/* Stage set-up and the per-frame object tests that decide what stays: the set-up widens the moving
   surfaces of stages 7 and 8 so their edges stay out of a wide screen, the visibility test and the
   stage-object cull reach three times as far sideways as the game's own, and the large object of
   section 4 restarts the frame count its stage's pacing table replays. */
#include "drawing.h"

#define SUB_STAGE 0x8017827Cu
#define MODE_WORD 0x80177880u
#define LARGE_OBJECT_STATE 0x80178284u
#define STAGE_FRAME_COUNTER 0x801613A0u
#define FRAME_DIVISOR 0x80137E78u
#define FOG_NEAR 0x801783D8u
#define VISIBILITY_BYTES 0x800CA224u
#define CULL_DEPTH_OFFSET 0x80177D20u
#define FLOOR_HEIGHT 0x80177940u
#define SOUND_DEFAULTS 0x800C5D34u, 0x800C5D34u, 0x800C5D3Cu

/* The widened meshes: 289 vertices whose edges at 1600 move out to 2800. */
#define MESH_VERTICES 289u
#define MESH_EDGE 1600
#define WIDENED_EDGE 2800
#define MESH_OFFSET_MASK 0x00FFFFF8u

/* Only vertices exactly on an edge move, so a mesh widened before is left as it is, its edges
   being at 2800 by then. In z only the -1600 edge moves; the +1600 one stays. A corner at (1600,
   -1600) becomes (2800, -2800). */
static void widen_mesh(u32 segmented) {
    u32 mesh = patch_segmented_address(segmented, MESH_OFFSET_MASK);
    /* A mesh that does not lie whole in guest memory is left alone. */
    if (mesh == 0 || mesh > GUEST_MEMORY_END - MESH_VERTICES * sizeof(Vertex)) {
        return;
    }
    for (u32 at = mesh; at < mesh + MESH_VERTICES * sizeof(Vertex); at += sizeof(Vertex)) {
        s16 x = load_s16(at + 0), z = load_s16(at + 4);
        if (x == MESH_EDGE || x == -MESH_EDGE) {
            store_s16(at + 0, x < 0 ? -WIDENED_EDGE : WIDENED_EDGE);
        }
        if (z == -MESH_EDGE) {
            store_s16(at + 4, -WIDENED_EDGE);
        }
    }
}

/* A block of the game's pool at the pointer word, cleared a word (or a byte) at a time. */
static void allocate_cleared(u32 pointer_word, u32 size, u32 unit) {
    u32 block = game_80006F38(size);
    store_u32(pointer_word, block);
    for (u32 at = block; at < block + size; at += unit) {
        if (unit == 4) {
            store_u32(at, 0);
        } else {
            store_u8(at, 0);
        }
    }
}

static void set_up_surface_stage(u32 stage) {
    store_u32(0x80178294u, 1);
    store_f32(FLOOR_HEIGHT, -20000.0f);
    /* Five pointer words, 8 bytes apart, each get a block of 1156 bytes, which is 289 words, as
       many as a mesh has vertices. */
    for (u32 pointer = 0x801782CCu; pointer <= 0x801782ECu; pointer += 8) {
        allocate_cleared(pointer, 1156, 4);
    }
    widen_mesh(stage == 7 ? 0x06001C50u : 0x06009ED0u);
    widen_mesh(stage == 7 ? 0x06004500u : 0x0600C780u);
}

PATCH_REPLACEMENT(patch_stage_setup_800ab334, 1, 0x800AB334, void, (void)) {
    s32 stage = load_s32(STAGE);
    if (stage == 6 || stage == 19) {
        game_8001DC6C(0, 6);
    } else if (stage == 9) {
        game_8001DC6C(0, 15);
        game_8001D400(0);
        store_s32(0x8017796Cu, -1);
    } else if (stage == 10) {
        game_8001DC6C(0, 0x1C);
        store_s32(0x8017796Cu, -1);
    }
    /* Cleared for every stage before the switch, since set_up_surface_stage stores 1 here for
       stages 7 and 8. */
    store_u32(0x80178294u, 0);
    switch (stage) {
    case 1:
    case 2:
        if (load_s32(SUB_STAGE) == 1) {
            static const u32 lights[][2] = {
                {0x80178328u, 190}, {0x80178320u, 178}, {0x80178330u, 90},
                {0x80178548u, 200}, {0x8017854Cu, 200}, {0x80178550u, 120},
                {0x80178558u, 50},  {0x8017855Cu, 100}, {0x80178554u, 0},
            };
            for (u32 i = 0; i < sizeof lights / sizeof lights[0]; i++) {
                store_u32(lights[i][0], lights[i][1]);
            }
        }
        break;
    case 8:
        allocate_cleared(0x801782C4u, 4800, 1);
        store_u32(0x801784A4u, 0);
        set_up_surface_stage(8);
        break;
    case 7:
        set_up_surface_stage(7);
        break;
    case 9:
        store_u8(0x80177AB0u, 6);
        store_u8(0x80177A98u, 0);
        for (u32 word = 0x801A7F58u; word <= 0x801A7F78u; word += 8) {
            store_u32(word, 0);
        }
        break;
    case 11:
        game_s6_80199920();
        break;
    case 12:
        game_s6_80188F30();
        store_s32(0x801778B8u, -2);
        break;
    case 13:
        store_f32(0x8015F970u, 1600.0f);
        store_u8(FRAME_DIVISOR, 3);
        store_f32(0x801C4188u, 128.0f);
        game_s4_801A9824();
        break;
    case 18:
        store_u8(0x80177B8Cu, 1);
        break;
    default:
        break;
    }
}

PATCH_REPLACEMENT(patch_setup_large_object_80187754, 4, 0x80187754, void, (u32 record)) {
    /* patch_object_cull_800696f8 stops its ordinary removal while this word is 2. */
    store_u32(LARGE_OBJECT_STATE, 1);
    pacing_counter_b = 1;
    store_f32(0x80161A44u, 25000.0f);
    store_u32(STAGE_FRAME_COUNTER, 0);
    store_u16(record + 0xA6, 40);
    store_u16(record + 0xA8, 40);
    store_f32(record + 0x160, 2.0f);
    store_u16(record + 0x60, 780);
    store_f32(record + 0x164, 1.2f);
    store_f32(record + 0xE0, 2.0f);
    store_u16(record + 0xBA, 3);
    store_u16(record + 0xAA, 40);
    store_u16(record + 0xB0, 3);
    store_u16(record + 0xAC, 3);
    store_u16(record + 0xAE, 3);
    for (u32 i = 0; i < 40; i++) {
        store_u32(0x801C2250u + 4 * i, 0);
    }
    /* Four floats start at 255; the first is the CHAIN_FADE that patch_draw_chain_8018bcd4 reads,
       so the chain starts out without any fading. */
    for (u32 at = 0x801C2314u; at <= 0x801C2320u; at += 4) {
        store_f32(at, 255.0f);
    }
    store_u32(0x801C2324u, 0);
    store_u16(record + 0xBE, 0);
    store_u16(record + 0xC0, 0);
    store_u16(record + 0xC2, 0);
    store_f32(record + 0x14C, 255.0f);
    store_u16(record + 0xB8, 255);
    store_u16(record + 0xB4, 32);
    store_u16(record + 0xB6, 32);
    store_f32(record + 0x158, 1.0f);
    store_f32(record + 0xEC, 30.0f);
    store_f32(record + 0xE4, -1700.0f);
    store_u16(record + 0x50, 500);
    /* Three lights, each red, green and blue 8 bytes apart. */
    u32 colours = load_u32(record + 0x28);
    /* The word at record + 0x28 must already point to the colour block. The lights are 0x18 bytes
       apart, so the third has its red at 0x20 + 0x30 = 0x50. */
    for (u32 light = 0; light < 3; light++) {
        store_f32(colours + 0x20 + 0x18 * light, 195.0f);
        store_f32(colours + 0x28 + 0x18 * light, 147.0f);
        store_f32(colours + 0x30 + 0x18 * light, 153.0f);
    }
    game_800182F4(0x102800FFu);
    game_800182F4(0x112800FFu);
    game_80019218(0x11002050u, record + 0x3FC, 4, SOUND_DEFAULTS);
}

static f32 absolute(f32 x) {
    return x < 0.0f ? -x : x;
}

/* The display matrix carries the object's origin into view space, where negative z lies ahead. At
   z = -1000 the limits are 2000 to either side and 1000 up or down; the fixed 500 keeps an object
   whose origin is just outside. A nonzero no_store gives the answer without touching the stored
   byte. */
PATCH_REPLACEMENT(patch_visibility_test_800563b4, 1, 0x800563B4, u32, (u32 index, u32 no_store)) {
    f32 origin[3] = {0.0f, 0.0f, 0.0f};
    f32 view[3];
    game_80006970(display_top(), GUEST_ADDRESS(origin), GUEST_ADDRESS(view));
    f32 x = view[0], y = view[1], z = view[2];
    /* Three times as far sideways as up and down: a wide screen's edges. */
    u32 visible = z < 200.0f && z > -12000.0f && absolute(x) < absolute(z * 1.5f) + 500.0f &&
                  absolute(y) < absolute(z * 0.5f) + 500.0f;
    if (no_store == 0) {
        store_u8(VISIBILITY_BYTES + index, (u8)visible);
    }
    return visible;
}

static void remove_stage_object(u32 object) {
    game_80060FBC(object, object + 0x70);
}

PATCH_REPLACEMENT(patch_object_cull_800696f8, 1, 0x800696F8, void, (u32 object)) {
    u32 player = load_u32(PLAYER_RECORDS);
    f32 size = load_f32(object + 0x2C);
    /* In player state 2 the object's z grows by its step at 0x60, and the object is removed once z
       passes one and a half times its size; the stage and side tests below are not reached. */
    if (player_state(player) == 2) {
        f32 z = load_f32(object + 0x0C) + load_f32(object + 0x60);
        store_f32(object + 0x0C, z);
        if (size * 1.5f < z) {
            remove_stage_object(object);
        }
        return;
    }
    if (load_u32(MODE_WORD) != 0 || load_u32(LARGE_OBJECT_STATE) == 2) {
        return;
    }
    s32 stage = load_s32(STAGE);
    u16 kind = load_u16(object + 0x02);
    /* Sideways distance counts only beyond this margin. An object 1500 to the side with a margin
       of 500 has a lateral of 1000, which can draw its removal limit in by 1700. */
    f32 margin = kind == 6 || kind == 7 ? 1000.0f : 500.0f;
    f32 lateral = absolute(load_f32(object + 0x04) - load_f32(player + 0x40)) - margin;
    f32 extra = 0.0f;
    /* An object within the margin, any object in stage 11, or a player value at 0x114 beyond 1
       either way leaves extra at zero, and depth alone decides. */
    if (lateral >= 0.0f && stage != 11 && absolute(load_f32(player + 0x114)) <= 1.0f) {
        extra = lateral * 1.7f;
    }
    f32 reach = stage == 12 ? 1.0f : 1.5f;
    /* The object goes once its depth passes the player's by more than size * reach, less extra.
       Size 2000 with reach 1.5 and extra 1700 gives 1300, where stage 12's reach of 1 gives 300. */
    if (size * reach + load_f32(player + 0x48) - extra <
        load_f32(object + 0x0C) + load_f32(CULL_DEPTH_OFFSET)) {
        remove_stage_object(object);
    }
}

/* Kinds 14 to 17 and 41 keep the angle they have. Others get 271 when the player's x is below the
   object's, and 0 when it is equal or above. */
PATCH_REPLACEMENT(patch_object_facing_80066ea8, 1, 0x80066EA8, void, (u32 object)) {
    u16 kind = load_u16(object + 0x02);
    if ((kind >= 14 && kind <= 17) || kind == 41) {
        return;
    }
    store_f32(object + 0x14,
              load_f32(load_u32(PLAYER_RECORDS) + 0x40) < load_f32(object + 0x04) ? 271.0f : 0.0f);
}

#define WOBBLE_DEGREES 0.01745329f

PATCH_REPLACEMENT(patch_draw_ovl5_object_801995b4, 5, 0x801995B4, void, (u32 object)) {
    store_u32(object + 0xAC, 0);
    s32 wobble = load_s32(object + 0x70);
    if (wobble != 0 && load_s16(object + 0xE4) < 100) {
        /* The counter sets both the phase and the size of the shake, so the shake is smaller at
           low counts. At 10 the sine is of 4000 degrees, the same as 40, or 0.643, and the angle
           is 6.43 degrees on each of the three axes. */
        f32 s = sinf((f32)wobble * 400.0f * WOBBLE_DEGREES);
        f32 angle = s * (f32)wobble * WOBBLE_DEGREES;
        display_rotate_y(angle);
        display_rotate_x(angle);
        display_rotate_z(angle);
        append_matrix();
    }
    render_preset(29);
    if ((load_u8(object + 0xC7) & 1) == 0) {
        patch_append_fog_range(load_s32(FOG_NEAR), 1005);
    }
    /* A model number other than 0 or 1 draws nothing, though the preset is already set by then. */
    s16 model = load_s16(object + 0xB6);
    if (model == 0) {
        call_list(0x06001530u);
    } else if (model == 1) {
        call_list(0x0601E050u);
        /* The first list is called before this shift and is not moved by it. There is no push, so
           the shift stays on the display matrix after the call. */
        display_translate(0.0f, 0.0f, -60.0f);
        patch_draw_object_8005b1e8(object, 0);
    }
}
