/* The per-record draws of the object tables' walks: each places its record, tests it against the
   view where the game does, draws it and leaves its view position for the walk and the game. Only
   the scenery writes a group of its own, nested in its walk's: the rotation is held in the frame
   after the record's facing flipped, when its matrix turns at once. */
#include "drawing.h"

#define VERTICAL_OFFSET 0x8017847Cu
#define CAMERA_Z_OFFSET 0x80177D20u
#define WIDE_SCENERY_OFFSET_OFF 0x80177C98u
#define VIEW_MODE 0x80177880u
#define BOSS_PLACEMENT 0x801615F0u
#define BOSS_VIEW 0x801615D0u
/* The flag lies at BOSS_VIEW + 4, the y slot of the boss's view position. Writing it destroys the
   view height, so every test or copy that needs the height has to come first. */
#define BOSS_VISIBLE 0x801615D4u
#define ACTOR_VIEW 0x801615E0u
#define ACTOR_DRAWN 0x801615ECu
#define KEPT_VIEW_POSITIONS 0x80177E98u
#define KEPT_VIEW_POSITION_COUNT 10
#define PLAYER_MARKERS 0x80161578u

#define DRAW_CALLBACK 0x1Cu
#define DRAW_MODE 0x20u
#define FACING_FLIPPED 0x7Cu

typedef void (*RecordDraw)(u32 record);

/* The callback word is a guest address; taking the bias off gives the pointer this code can call.
   Nothing here tests for 0, so a caller whose record may lack a callback has to test first. */
static void call_record_draw(u32 record) {
    RecordDraw draw = (RecordDraw)(uintptr_t)(load_u32(record + DRAW_CALLBACK) - PATCH_ADDRESS_BIAS);
    draw(record);
}
static u32 kind_of(u32 record) {
    return load_u16(record + 0x02);
}
static f32 record_x(u32 record) {
    return load_f32(record + 0x04);
}
static f32 record_y(u32 record) {
    return load_f32(record + 0x08);
}
static f32 record_z(u32 record) {
    return load_f32(record + 0x0C);
}
static void store_view_position(u32 to, u32 view) {
    game_8005F290(to, view);
}
static void copy_vector(u32 to, u32 from) {
    for (u32 axis = 0; axis < 3; axis++) {
        store_f32(to + 4 * axis, load_f32(from + 4 * axis));
    }
}
/* The x reach of the items and effect objects: |1.5 z| + 500. */
static f32 near_reach(u32 view) {
    /* The reach widens with distance: a view z of -2000 gives 3000 + 500 = 3500. */
    return __builtin_fabsf(1.5f * load_f32(view + 8)) + 500.0f;
}

/* The limits chosen first matter only on stages 5, 9 and 0x12; on other stages the record is drawn
   wherever it lies. The view position serves the test alone and is not stored in the record. */
PATCH_REPLACEMENT(patch_draw_wide_scenery_8005f2f4, 1, 0x8005F2F4, void, (u32 record)) {
    u32 kind = kind_of(record), stage = load_u32(STAGE);
    f32 near = 1000.0f, far = -12000.0f, k = 0.5f, margin = 3000.0f;
    /* The order settles overlaps: kind 0x9C keeps its own limits even on stage 9, while kind 0x8F
       takes the stage's limits there. */
    if (kind == 0x9C) {
        near = 4000.0f, far = -13000.0f, margin = 4500.0f;
    } else if (stage == 9) {
        far = -20000.0f, k = 0.4f;
    } else if (kind == 0x8F) {
        near = 6000.0f, far = -20000.0f, k = 0.9f, margin = 6000.0f;
    }
    f32 y = record_y(record);
    /* The offset goes into a local, so the record's y stays as it was. Stage 0x11 adds it even
       when the byte is set. */
    if (load_u8(WIDE_SCENERY_OFFSET_OFF) == 0 || stage == 0x11) {
        y += load_f32(VERTICAL_OFFSET);
    }
    display_translate(record_x(record), y, record_z(record));
    f32 view[3];
    view_position_of_origin(GUEST_ADDRESS(view));
    if (stage == 5 || stage == 9 || stage == 0x12) {
        if (stage == 0x12) {
            /* Stage 0x12 replaces all four values, including any picked by kind above. */
            near = 6000.0f, far = -40000.0f, k = 0.9f, margin = 12000.0f;
        }
        /* The last argument is the x reach. With k 0.5, margin 3000 and a view z of -4000 it is
           3000 + |-2000 + 1| = 4999. */
        if (!in_view(GUEST_ADDRESS(view), near, far, k, margin,
                     margin + __builtin_fabsf(k * view[2] + 1.0f))) {
            return;
        }
    }
    game_8005F670(record + 0x04);
    if (kind == 0x83) {
        display_rotate_by_record(record);
        /* The quarter turn comes before the shift, so the 551 units run along the turned x axis.
           This kind draws a fixed list and does not use its callback word. */
        display_rotate_y(PI / 2.0f);
        display_translate(-551.0f, 0.0f, 0.0f);
        append_matrix();
        call_list(0x06007650u);
    } else {
        display_rotate_y(load_f32(record + 0x14) * DEGREES);
        append_matrix();
        call_list(load_u32(record + DRAW_CALLBACK));
    }
}

/* The facing scenery: its list by kind 0x0E to 0x11. */
static const u32 facing_lists[4] = {0x0601B560u, 0x060361F0u, 0x06018E80u, 0x06035F10u};
#define FIRST_FACING_KIND 0x0Eu
#define FACING_KINDS 4u

static void draw_facing_scenery(u32 record, u32 kind) {
    /* The flag read here was left by the record's previous draw, so the group has to be opened
       before the flag is rewritten below. */
    patch_open_group(GROUP_ID_SCENERY | GROUP_ID_TAG(kind, load_u32(record + 0x40)),
                     load_u32(record + FACING_FLIPPED) != 0 ? GROUP_FLIPPED : GROUP_OBJECT);
    /* The new angle shows when the record's matrix is next built: that frame's group holds the
       rotation. */
    f32 facing = load_f32(player_record(0) + 0x40) < record_x(record) ? 271.0f : 0.0f;
    /* The comparison has to precede the store, or the flag would be 0 every time. If the stored
       angle is 0 and the player's value moves below the record's x, the flag becomes 1 and the
       angle 271; the next draw on the same side sets the flag back to 0. */
    store_u32(record + FACING_FLIPPED, load_f32(record + 0x14) != facing);
    store_f32(record + 0x14, facing);
    call_list(facing_lists[kind - FIRST_FACING_KIND]);
    patch_close_group();
}

/* Handles one scenery record for one pass. The record is placed first, even when nothing is drawn
   afterwards; then the draw mode, the kind and the sign of the pass choose the set-up calls and
   what is drawn. */
PATCH_REPLACEMENT(patch_draw_scenery_8005d654, 1, 0x8005D654, void, (u32 record, s32 pass)) {
    f32 offset = load_f32(VERTICAL_OFFSET);
    /* The record's y carries the offset only during the placement call, and the same amount is
       taken off right after, so it does not build up from frame to frame. */
    store_f32(record + 0x08, record_y(record) + offset);
    game_8005D008(record, load_u8(record + DRAW_MODE));
    store_f32(record + 0x08, record_y(record) - offset);
    /* The draw mode decides what the callback word means: with a non-zero mode it is a function to
       call, with mode 0 it is the address of a display list. */
    if (load_u8(record + DRAW_MODE) != 0) {
        if (load_u32(record + DRAW_CALLBACK) != 0) {
            game_800597C0((u32)pass);
            call_record_draw(record);
        }
        return;
    }
    u32 kind = kind_of(record);
    if (kind == 8) {
        /* Kind 8 draws nothing on a negative pass. The return comes before the fog is changed, so
           there is nothing to restore. */
        if (pass < 0) {
            return;
        }
        patch_fog_setup(FOG_CHAIN);
        game_800597C0((u32)pass);
    } else if (kind == 9 || kind == 0x13 || kind == 0x32 || kind == 0x37) {
        /* These kinds bring their own fog, skip game_800597C0 and put FOG_FIRST back before
           returning, so the next record does not inherit the glow fog. */
        patch_fog_setup(FOG_GLOW);
        geometry_mode(0, 0x00002000u);
        if (pass < 0) {
            game_800596C0();
        }
        call_list(load_u32(record + DRAW_CALLBACK));
        patch_fog_setup(FOG_FIRST);
        return;
    } else {
        game_800597C0((u32)pass);
        if (pass < 0) {
            game_800596C0();
        }
    }
    /* The subtraction is unsigned, so one comparison checks both ends: kind 0x10 gives 2 and
       passes, while kind 8 wraps to a huge value and fails. */
    if (kind - FIRST_FACING_KIND < FACING_KINDS) {
        draw_facing_scenery(record, kind);
        geometry_mode(0, 0x00040000u);
        return;
    }
    call_list(load_u32(record + DRAW_CALLBACK));
    geometry_mode(0, 0x00040000u);
    if (kind == 8) {
        patch_fog_setup(FOG_FIRST);
    }
}

/* The boss kinds with limits of their own, from the first; the rest take the default row. */
typedef struct {
    /* The row order differs from the argument order of in_view, which takes near, far, k and
       margin, so the values are passed by field name. */
    f32 margin, k, near, far;
} BossLimits;
/* Indexed by kind minus 0x139, so the five rows serve kinds 0x139 to 0x13D; kind 0x13C, for
   example, takes row 3 with its margin of 6000. */
static const BossLimits boss_limits[] = {
    {3000.0f, 0.7f, 2000.0f, -25000.0f}, {2000.0f, 0.5f, 1000.0f, -15000.0f},
    {2000.0f, 0.5f, 1000.0f, -15000.0f}, {6000.0f, 0.9f, 6000.0f, -20000.0f},
    {6000.0f, 0.9f, 6000.0f, -20000.0f},
};
static const BossLimits default_boss_limits = {2000.0f, 0.5f, 1000.0f, -15000.0f};
#define FIRST_LIMITED_BOSS 0x139u
#define ALWAYS_DRAWN_BOSS 0x135u

/* The middle word copied is the visible flag, 1 or -1, and not a height, because the flag has
   replaced the view y. The caller therefore has to write the flag before calling. */
static void draw_always_drawn_boss(u32 record) {
    store_f32(record + 0x308, load_f32(BOSS_VIEW));
    store_f32(record + 0x30C, load_f32(BOSS_VISIBLE));
    store_f32(record + 0x310, load_f32(BOSS_VIEW + 8));
    game_8005F670(record + 0x04);
    append_matrix();
    call_record_draw(record);
}

PATCH_REPLACEMENT(patch_draw_boss_8005e1b8, 1, 0x8005E1B8, void, (u32 record, s32 pass)) {
    u32 kind = kind_of(record), mode = load_u8(record + DRAW_MODE);
    if (load_u8(record + 0x35) != 0) {
        /* The same lift is added and taken off around the placement call, so it has to be read
           once and kept in a local. */
        f32 lift = load_f32(record + 0x68) + load_f32(VERTICAL_OFFSET);
        store_f32(record + 0x08, record_y(record) + lift);
        game_8005D1F0(record, mode);
        store_f32(record + 0x08, record_y(record) - lift);
    } else {
        game_8005D1F0(record, mode);
    }
    const f32 origin[3] = {0.0f, 0.0f, 0.0f};
    /* Transforming the origin leaves just the placement's offset, which is the boss's view
       position. */
    game_80006970(BOSS_PLACEMENT, GUEST_ADDRESS(origin), BOSS_VIEW);
    /* The full position is stored in the record while BOSS_VIEW still holds the height; each path
       below overwrites that with the flag. */
    store_view_position(record + 0x3FC, BOSS_VIEW);
    const BossLimits* limits = kind - FIRST_LIMITED_BOSS < sizeof boss_limits / sizeof boss_limits[0]
                                   ? &boss_limits[kind - FIRST_LIMITED_BOSS]
                                   : &default_boss_limits;
    u32 stage = load_u32(STAGE);
    /* The limits apply on stages 0x10 and 5 only. With the default row and a view z of -4000 the x
       reach is 2000 + |1.5 * -4000| = 8000. */
    if ((stage == 0x10 || stage == 5) &&
        !in_view(BOSS_VIEW, limits->near, limits->far, limits->k, limits->margin,
                 limits->margin + __builtin_fabsf((limits->k + 1.0f) * load_f32(BOSS_VIEW + 8)))) {
        store_f32(BOSS_VISIBLE, -1.0f);
        if (kind == ALWAYS_DRAWN_BOSS) {
            draw_always_drawn_boss(record);
        }
        return;
    }
    if (kind == ALWAYS_DRAWN_BOSS) {
        store_f32(BOSS_VISIBLE, 1.0f);
        draw_always_drawn_boss(record);
        return;
    }
    if (kind != 0x13C) {
        game_8005F670(record + 0x04);
    }
    if (mode != 2) {
        append_matrix();
    }
    if (pass < 0) {
        game_800596C0();
    }
    call_record_draw(record);
    /* The flag is set after the callback here, so during the call BOSS_VIEW still holds the real
       height; for kind 0x135 it is set before. */
    store_f32(BOSS_VISIBLE, 1.0f);
}

/* The game keeps the view positions of some actors in a table of ten, by the actor's entry number;
   an entry outside the table is not kept, where the game wrote it over its own data. */
static void keep_view_position(s32 entry) {
    if (entry >= 0 && entry < KEPT_VIEW_POSITION_COUNT) {
        copy_vector(KEPT_VIEW_POSITIONS + 12 * (u32)entry, ACTOR_VIEW);
    }
}

/* The view position is worked out before the record's draw function runs, then shared by the kept
   table, the player markers and the record itself. ACTOR_DRAWN starts at 0 and is copied into the
   record at the end. */
PATCH_REPLACEMENT(patch_draw_actor_8005dbc0, 1, 0x8005DBC0, void, (u32 record)) {
    u32 kind = kind_of(record);
    u32 keeping = player_state(player_record(0)) == 3;
    s32 entry = load_s16(record + 0xE4);
    store_u32(ACTOR_DRAWN, 0);
    if (load_u8(record + DRAW_MODE) == 2) {
        display_translate(0.0f, 0.0f, load_f32(CAMERA_Z_OFFSET));
        u32 scratch = calculation_top();
        game_80005B00(scratch, record_x(record), record_y(record), record_z(record), REPLACE);
        /* The push and pop let the placement be multiplied in just long enough to measure the view
           position. The display matrix then goes back to holding only the camera offset, and the
           full placement is finished in the calculation matrix. */
        display_push();
        game_80005754(display_top(), scratch, MULTIPLY);
        view_position_of_origin(ACTOR_VIEW);
        display_pop();
        game_80005E90(scratch, load_f32(record + 0x14) * DEGREES, MULTIPLY);
        game_80005D44(scratch, load_f32(record + 0x10) * DEGREES, MULTIPLY);
        game_80005FE0(scratch, load_f32(record + 0x18) * DEGREES, MULTIPLY);
        call_record_draw(record);
        store_u32(ACTOR_DRAWN, 1);
        /* The value 0xC8 lies far outside the table of ten, so this record is given slot 0
           explicitly. */
        if (keeping && kind == 0xC5 && load_u16(record + 0xE4) == 0xC8) {
            keep_view_position(0);
        }
    } else {
        display_translate(record_x(record), record_y(record), record_z(record));
        view_position_of_origin(ACTOR_VIEW);
        if (load_u32(record + DRAW_CALLBACK) != 0) {
            display_rotate_by_record(record);
            append_matrix();
            call_record_draw(record);
            store_u32(ACTOR_DRAWN, 1);
            if (keeping && (kind == 0xC6 || (kind == 0xC5 && (entry < 4 || entry == 8 || entry == 9)))) {
                keep_view_position(entry);
            }
        } else {
            /* Clearing the viewing player's byte makes the loop below skip that player's marker,
               since nothing was drawn. */
            store_u8(record + 0xCA + load_u32(VIEWING_PLAYER), 0);
            if (kind == 0x11E || kind == 0xBD) {
                game_80060FBC(record, record + 0x100);
            }
        }
    }
    u32 players = load_u32(PLAYER_COUNT);
    for (u32 i = 0; i < players; i++) {
        if (load_u8(record + 0xCA + i) == 0) {
            continue;
        }
        u32 marker = PLAYER_MARKERS + 12 * i;
        copy_vector(marker, ACTOR_VIEW);
        store_f32(marker + 4, load_f32(marker + 4) + load_f32(record + 0x38));
        /* Distance runs along negative z, so this catches an actor nearer than 300 units or behind
           the eye. Its marker has already been written; the cleared byte takes effect at the next
           draw. */
        if (i == load_u32(VIEWING_PLAYER) && load_f32(marker + 8) > -300.0f) {
            store_u8(record + 0xCA + i, 0);
        }
    }
    store_view_position(record + 0x100, ACTOR_VIEW);
    store_u32(record + 0xB0, load_u32(ACTOR_DRAWN));
}

PATCH_REPLACEMENT(patch_draw_item_8005e7b8, 1, 0x8005E7B8, void, (u32 record, s32 pass)) {
    (void)pass;
    display_translate(record_x(record), record_y(record), record_z(record) + load_f32(CAMERA_Z_OFFSET));
    f32 view[3];
    view_position_of_origin(GUEST_ADDRESS(view));
    u32 visible =
        in_view(GUEST_ADDRESS(view), 0.0f, -12000.0f, 0.5f, 500.0f, near_reach(GUEST_ADDRESS(view)));
    if (visible && load_u32(record + DRAW_CALLBACK) != 0) {
        display_rotate_by_record(record);
        append_matrix();
        if (load_u8(record + DRAW_MODE) != 0) {
            call_record_draw(record);
        } else {
            call_list(load_u32(record + DRAW_CALLBACK));
        }
    }
    /* Stored whether or not the item was drawn, and before game_80060FBC is handed the same field. */
    store_view_position(record + 0x5C, GUEST_ADDRESS(view));
    if (!visible && load_u32(VIEW_MODE) == 1 && load_u32(PLAYER_COUNT) == 1 && kind_of(record) < 0x150 &&
        load_u32(STAGE) != 9) {
        game_80060FBC(record, record + 0x5C);
    }
}

static const f32 effect_object_reach[2] = {-10000.0f, -20000.0f};

PATCH_REPLACEMENT(patch_draw_effect_object_8005e538, 1, 0x8005E538, void, (u32 record)) {
    f32 y = record_y(record);
    if (load_u16(record + 0x30) == 0xFFFF) {
        y += load_f32(VERTICAL_OFFSET);
    }
    display_translate(record_x(record), y, record_z(record) + load_f32(CAMERA_Z_OFFSET));
    f32 view[3];
    view_position_of_origin(GUEST_ADDRESS(view));
    u32 stage = load_u32(STAGE);
    /* The test yields 0 or 1 as the index: stages 0x11 and 0x12 reach to -20000, the others to
       -10000. */
    f32 far = effect_object_reach[stage == 0x11 || stage == 0x12];
    if (in_view(GUEST_ADDRESS(view), 0.0f, far, 0.5f, 500.0f, near_reach(GUEST_ADDRESS(view)))) {
        if (load_u32(record + DRAW_CALLBACK) != 0) {
            display_rotate_by_record(record);
            append_matrix();
            call_record_draw(record);
        }
        store_view_position(record + 0x80, GUEST_ADDRESS(view));
        return;
    }
    /* The out-of-view path stores the position too, ahead of the call below that receives its
       address. */
    store_view_position(record + 0x80, GUEST_ADDRESS(view));
    u32 kind = kind_of(record);
    if (kind != 0x160 && kind != 0x175 && load_u32(SECOND_PANEL_MODE) == 0) {
        game_80060FBC(record, record + 0x80);
    }
}
