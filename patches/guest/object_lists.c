/* The frame's walks of the game's object tables: every drawn record in one group whose id names its
   table (the top nibble), its kind and its slot (or its address), so that the renderer pairs the
   record's matrices from frame to frame. The mirrored pass walks the same records under the same
   ids. The records themselves are drawn by the per-record draws, called by game address. */
#include "drawing.h"

#define WIDE_SCENERY_TABLE 0x801782A8u /* a word holding the table's address */
#define SCENERY_TABLE 0x80161B00u
#define BOSS_TABLE 0x8016F110u
#define SPRITE_TABLE 0x80163400u
#define ACTOR_TABLE 0x80163FE0u
#define ITEM_TABLE 0x801737E0u
#define EFFECT_TABLE 0x80170130u

#define VIEW_MODE 0x80177880u
#define SUB_MODE 0x80177AB0u
#define BOSS_VISIBLE 0x801615D4u
#define ACTOR_VIEW_DEPTH 0x801615E8u
#define ACTOR_DRAWN 0x801615ECu
#define STAGE_17_TRANSFORM 0x8019EE80u
#define FIRST_BOSS_YAW 0x8016F124u

#define DRAWN_STATE 2u
#define CULLING_OFF_SUB_MODE 5u
#define SKIPPED_WIDE_SCENERY_KIND 0x93u
#define LATE_BOSS_KIND 0x136u
#define FAR_SPRITES -12000.0f
#define CAMERA_FACING 1u
#define SHADOWED_EFFECT_KIND 0x176u

/* Here first is a guest address and size the bytes from one record to the next. Scenery, sprites,
   actors, bosses, effects and items lie back to back in that order: 50 scenery records of 0x80
   bytes end at 0x80163400, where the sprites begin. Too large a count or size therefore runs into
   the next table. */
typedef struct {
    u32 first, count, size;
} ObjectTable;
/* The first field is 0 because the address is loaded from WIDE_SCENERY_TABLE on each walk; this
   row only supplies count and size. */
static const ObjectTable wide_scenery = {0, 200, 0x58};
static const ObjectTable scenery = {SCENERY_TABLE, 50, 0x80};
static const ObjectTable bosses = {BOSS_TABLE, 4, 0x408};
static const ObjectTable sprites = {SPRITE_TABLE, 40, 0x4C};
static const ObjectTable actors = {ACTOR_TABLE, 60, 0x2F4};
static const ObjectTable items = {ITEM_TABLE, 20, 0x6C};
static const ObjectTable effects = {EFFECT_TABLE, 100, 0x8C};

static u32 record_of(const ObjectTable* table, u32 first, u32 i) {
    return first + table->size * i;
}
/* States above 2 count as drawn here, while the wide scenery accepts only 2. */
static u32 drawn(u32 record) {
    return load_u8(record) >= DRAWN_STATE;
}
static u32 kind_of(u32 record) {
    return load_u16(record + 0x02);
}
/* The kind and the word at 0x40 must stay the same while a record lives, or its id changes between
   frames. */
static void open_tagged_group(u32 family, u32 record) {
    patch_open_group_or_cut(family | GROUP_ID_TAG(kind_of(record), load_u32(record + 0x40)), GROUP_OBJECT);
}
/* The id is the record's address with the family in place of its top nibble, so a record reused
   for another object keeps the id. */
static void open_addressed_group(u32 family, u32 record) {
    patch_open_group_or_cut(family | (record & 0x0FFFFFFFu), GROUP_OBJECT);
}
static u32 view_mode(void) {
    return load_u32(VIEW_MODE);
}

/* A listed record's shadow, in a group of its own inside whatever is open. */
static void draw_shadow(u32 index, u32 record) {
    display_push();
    game_8005ECD8(index, record);
    display_pop();
}

static void draw_wide_scenery(void) {
    if (view_mode() != 1 || load_u32(STAGE) == 0x10) {
        return;
    }
    if (load_u8(SUB_MODE) == CULLING_OFF_SUB_MODE) {
        geometry_mode(0, 0x00002000u);
    }
    u32 first = load_u32(WIDE_SCENERY_TABLE);
    for (u32 i = 0; i < wide_scenery.count; i++) {
        u32 record = record_of(&wide_scenery, first, i);
        if (load_u8(record) != DRAWN_STATE || kind_of(record) == SKIPPED_WIDE_SCENERY_KIND) {
            continue;
        }
        if (load_u32(STAGE) == 0x11) {
            /* In stage 17 the placement is worked out again before each draw. The anchor at 0x48
               is handed on as a copy, and the angle at 0x14 is the record's own 0x54 plus the
               first boss's angle, so the angle does not accumulate from frame to frame. */
            f32 anchor[3];
            for (u32 axis = 0; axis < 3; axis++) {
                anchor[axis] = load_f32(record + 0x48 + 4 * axis);
            }
            game_80006A20(STAGE_17_TRANSFORM, GUEST_ADDRESS(anchor), record + 0x04);
            store_f32(record + 0x14, load_f32(record + 0x54) + load_f32(FIRST_BOSS_YAW));
        }
        open_addressed_group(GROUP_ID_WIDE_SCENERY, record);
        display_push();
        game_8005F2F4(record);
        display_pop();
        patch_close_group();
    }
}

static void draw_scenery(s32 pass) {
    for (u32 i = 0; i < scenery.count; i++) {
        u32 record = record_of(&scenery, scenery.first, i);
        if (!drawn(record)) {
            continue;
        }
        if (pass > 0) {
            game_8005F670(record + 0x04);
        }
        open_tagged_group(GROUP_ID_SCENERY, record);
        display_push();
        game_8005D654(record, (u32)pass);
        display_pop();
        patch_close_group();
        game_8005F1EC(record + 0x70);
    }
}

/* A boss or an actor lit by the fog, or flashing in a flat colour. */
static void flat_colour(u32 colour) {
    game_800BA400();
    primitive_colour(colour);
}
static void boss_setup(u32 record) {
    if ((load_u8(record + 0x5D) & 1) == 0) {
        patch_fog_setup(FOG_FIRST);
    } else {
        flat_colour(0x4040FFFFu);
    }
}

static void draw_boss(u32 record, s32 pass) {
    open_tagged_group(GROUP_ID_BOSS, record);
    display_push();
    game_8005E1B8(record, (u32)pass);
    display_pop();
    patch_close_group();
}

/* The late kind is drawn by the effects' walk instead, after the effects. */
static void draw_bosses(s32 pass, u32 late) {
    for (u32 i = 0; i < bosses.count; i++) {
        u32 record = record_of(&bosses, bosses.first, i);
        /* The comparison on the left gives 0 or 1, so late must be exactly 0 or 1. A given kind
           passes in just one of the two walks. */
        if (!drawn(record) || (kind_of(record) == LATE_BOSS_KIND) != late) {
            continue;
        }
        /* Set anew for each boss, since the one before may have left the flat colour on. */
        boss_setup(record);
        if (late) {
            draw_boss(record, pass);
            continue;
        }
        game_800597C0((u32)pass);
        draw_boss(record, pass);
        if (load_u8(record + 0x5E) != 0 && load_f32(BOSS_VISIBLE) > 0.0f) {
            draw_shadow(i, record);
        }
    }
}

static void draw_sprites(s32 pass) {
    patch_light_setup();
    for (u32 i = 0; i < sprites.count; i++) {
        u32 record = record_of(&sprites, sprites.first, i);
        if (!drawn(record) || game_80060FE4(record + 0x04, FAR_SPRITES) == 0) {
            continue;
        }
        /* Family 0 leaves the address without its top nibble as the id. */
        open_addressed_group(0, record);
        display_push();
        u32 kind = kind_of(record);
        patch_fog_setup(kind == 0xA5 || kind == 0xA6 ? FOG_GLOW : FOG_CHAIN);
        game_8005D8B8(record, (u32)pass);
        display_pop();
        patch_close_group();
    }
}

static void draw_actor(u32 index, u32 record, s32 pass) {
    if ((load_u8(record + 0xC7) & 1) == 0) {
        if (load_u32(STAGE) == 0x0F) {
            game_800BA1A0();
        } else {
            patch_fog_setup(FOG_FIRST);
        }
    } else {
        /* The sign of the value at 0x110 picks the flash: below zero the colour the bosses flash
           in, otherwise red. */
        flat_colour(load_f32(record + 0x110) < 0.0f ? 0x4040FFFFu : 0xFF0000FFu);
    }
    u32 shadowed = load_u8(record + 0xC9) != 0;
    switch (view_mode()) {
    case 1:
        display_push();
        game_8005DBC0(record);
        display_pop();
        /* In stage 16 an actor's shadow is left out at a depth of -4000 or less; -3999 still gets
           one. ACTOR_DRAWN is read after the actor's draw call, not before. */
        if (shadowed && load_u32(ACTOR_DRAWN) != 0 &&
            !(load_u32(STAGE) == 0x10 && load_f32(ACTOR_VIEW_DEPTH) <= -4000.0f)) {
            draw_shadow(index, record);
        }
        break;
    case 0:
    case 2: {
        display_push();
        s32 state = player_state(player_record(0));
        if (state == 2 || state == 7 || load_u32(STAGE) == 0x0D) {
            game_8005F670(record + 0x04);
        }
        game_800597C0((u32)pass);
        game_8005D954(record);
        display_pop();
        if (shadowed) {
            draw_shadow(index, record);
        }
        break;
    }
    /* Other view modes draw nothing, though the set-up above has run and draw_actors still opens
       and closes the group. */
    default:
        break;
    }
}

static void draw_actors(s32 pass) {
    for (u32 i = 0; i < actors.count; i++) {
        u32 record = record_of(&actors, actors.first, i);
        if (!drawn(record)) {
            continue;
        }
        open_tagged_group(GROUP_ID_ACTOR, record);
        /* The shadow is drawn in here too, so unlike a boss's it falls inside the record's group. */
        draw_actor(i, record, pass);
        patch_close_group();
    }
}

static void draw_items(s32 pass) {
    patch_fog_colour_and_range();
    /* Made once for the whole walk. The casts carry -60 through unsigned parameters with its bits
       unchanged. */
    game_8000372C(DISPLAY_LIST_CURSOR, (u32)-60, (u32)-60, 60, 150, 150, 150, 20, 20, 20);
    for (u32 i = 0; i < items.count; i++) {
        u32 record = record_of(&items, items.first, i);
        if (!drawn(record)) {
            continue;
        }
        open_tagged_group(GROUP_ID_ITEM, record);
        display_push();
        render_preset(0x1D);
        game_800597C0((u32)pass);
        game_8005E7B8(record, (u32)pass);
        display_pop();
        patch_close_group();
    }
}

/* The bosses' walk gets 0 for late, leaving the late kind to patch_draw_effects_8006046c. The
   closing light set-up must stay after the items, whose walk begins with a set-up call of its own. */
PATCH_REPLACEMENT(patch_draw_object_lists_8005fb70, 1, 0x8005FB70, void, (s32 pass)) {
    patch_fog_setup(FOG_FIRST);
    draw_wide_scenery();
    draw_scenery(pass);
    draw_bosses(pass, 0);
    draw_sprites(pass);
    draw_actors(pass);
    draw_items(pass);
    patch_light_setup();
}

PATCH_REPLACEMENT(patch_draw_effects_8006046c, 1, 0x8006046C, void, (s32 pass)) {
    render_preset(0x40);
    for (u32 i = 0; i < effects.count; i++) {
        u32 record = record_of(&effects, effects.first, i);
        if (!drawn(record)) {
            continue;
        }
        /* Done before the group is opened and the record drawn, as the call works on the record
           itself. */
        if (load_u16(record + 0x30) == CAMERA_FACING) {
            face_viewing_camera(record);
        }
        open_tagged_group(GROUP_ID_EFFECT_OBJECT, record);
        display_push();
        /* View mode 1 takes a draw that is not given the pass, and skips both the call on 0x80 and
           the shadow. */
        if (view_mode() == 1) {
            game_8005E538(record);
            display_pop();
        } else {
            game_8005E454(record, (u32)pass);
            display_pop();
            game_8005F1EC(record + 0x80);
            if (kind_of(record) == SHADOWED_EFFECT_KIND) {
                draw_shadow(i, record);
            }
        }
        patch_close_group();
    }
    /* Runs even when no effect is drawn, since this is the walk that draws the late boss kind. */
    draw_bosses(pass, 1);
}
