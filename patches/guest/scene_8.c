/* Game section 8's scene: its view, the item table, two billboard sets, fifteen numbered entries in
   the scene's draw order with their sprites and particles, and the markers, each moving part in a
   group of its own so that it is followed from frame to frame. What is drawn and when is the
   game's; the groups are the patch set's. */
#include "drawing.h"

/* Draws one frame of the scene from state kept at fixed guest addresses. patch_draw_scene_801a01a8
   is the root: it puts the view on the display matrix, draws items, billboards and entries under
   it, pops it, and finishes with the loose parts and the texture steps. Each entry in turn draws
   its own sprite and particles. The selected entry, the scene state and the blink switch decide
   what shows. Drawing also advances sprite spins, particle lives and texture phases, so a second
   call in one frame would run those animations faster. */
#define SELECTED_ENTRY 0x801CD954u
#define SCENE_STATE 0x801CD944u
#define BLINK_SWITCH 0x801CD95Cu
#define ENTRIES 0x801AF4A0u
#define ENTRY_SIZE 0x38u
#define ENTRY_COUNT 15u
#define ENTRY_MARKER_SHAPE 0x00u
#define ENTRY_MARKER_ANGLE 0x0Cu
#define ENTRY_VISIBLE_LEVEL 0x24u
#define ENTRY_CLASS 0x28u
#define CLASS_WITH_EXTRAS 4u
#define SHAPE_LISTS 0x801B68F8u
#define LIGHT_TARGET 0x801CEA08u
#define VIEW_PITCH 0x801CDA0Cu
#define VIEW_YAW 0x801CDA10u
#define SPRITE_LIST 0x0604D680u

/* Guest address of an entry's record: entry 2 is at 0x801AF4A0 + 0x70 = 0x801AF510. */
static u32 entry(u32 e) {
    return ENTRIES + ENTRY_SIZE * e;
}
static u32 visible_level(u32 e) {
    return load_u32(entry(e) + ENTRY_VISIBLE_LEVEL);
}
static u32 selected(u32 e) {
    return load_u32(SELECTED_ENTRY) == e;
}
/* Frames in which a part blinking with `mask` shows, the others are all shown. */
static u32 shown_with(u32 mask) {
    /* A mask of 1 shows the odd values of the frame counter. A mask of 0x10 shows values 16 to 31
       and hides 32 to 47. With all bits set any nonzero counter passes. */
    return (load_u32(FRAME) & mask) != 0;
}
/* The selected entry blinks in scene state 2 while the blink switch is on. */
static u32 blink_mask(u32 e) {
    /* The whole chain of conditions picks between the two masks, since ?: binds more loosely than
       &&. The mask 1 hides every other frame value, and all ones leaves the entry steady. */
    return selected(e) && load_u32(SCENE_STATE) == 2 && load_u32(BLINK_SWITCH) != 0 ? 1u : 0xFFFFFFFFu;
}

/* The scene's routines of one entry (or none) inside a group, as one call; always inlined so that
   each call stays a direct call of its routine. */
static inline __attribute__((always_inline)) void grouped(u32 id, u32 flags, void (*draw)(u32), u32 e) {
    patch_open_group(id, flags);
    draw(e);
    patch_close_group();
}
static inline __attribute__((always_inline)) void grouped_part(u32 id, void (*draw)(void)) {
    patch_open_group(id, GROUP_OBJECT);
    draw();
    patch_close_group();
}

/* Lights the model under the display matrix's top from the light target: the light's direction
   is the vector (0, 0, length) turned by the target's yaw and pitch from the model less the view's. */
static void light_toward_target(f32 length, u32 red, u32 green, u32 blue) {
    const f32 origin[3] = {0.0f, 0.0f, 0.0f};
    const f32 forward[3] = {0.0f, 0.0f, length};
    f32 at[3], light[3];
    /* The model's own origin goes through the display matrix, which gives the position the
       differences below are measured from. The caller must therefore have finished placing the
       model. */
    game_80006970(display_top(), GUEST_ADDRESS(origin), GUEST_ADDRESS(at));
    f32 dx = load_f32(LIGHT_TARGET) - at[0], dz = load_f32(LIGHT_TARGET + 8) - at[2];
    /* Height difference against horizontal distance gives the pitch, and the two horizontal
       differences give the yaw. Both come back in the unit of the view's angles, because the
       view's are subtracted before DEGREES is applied. */
    f32 pitch = game_80005100(load_f32(LIGHT_TARGET + 4) - at[1], zorvek_sqrtf(dx * dx + dz * dz));
    f32 yaw = game_80005100(dx, dz);
    /* The turn is built in the calculation matrix, so the display matrix the model is drawn with
       stays as it is. The yaw replaces what was there and the pitch is multiplied on, so the order
       of the two calls matters. */
    u32 turn = calculation_top();
    game_80005E90(turn, (yaw - load_f32(VIEW_YAW)) * DEGREES, REPLACE);
    game_80005D44(turn, (-load_f32(VIEW_PITCH) - pitch) * DEGREES, MULTIPLY);
    game_80006970(turn, GUEST_ADDRESS(forward), GUEST_ADDRESS(light));
    /* The casts drop the fraction, so `length` sets how finely the direction is kept: a component
       of 0.25 becomes 25 at length 100 but 2 at length 10. */
    set_lights((s32)light[0], (s32)light[1], (s32)light[2], red, green, blue, 0, 0, 0);
}

/* The two billboard sets: records of angle (degrees), x, y and scale, shown with entry `owner`. */
typedef struct {
    u32 owner;
    /* Guest address of the first record and the number of them. A record is four floats, 16 bytes. */
    u32 records, count;
    /* Record k is drawn in group first_id + k, so two sets need id ranges that do not overlap. */
    u32 first_id;
    /* Render presets. The second is followed by a primitive colour carrying the owner's visible
       level as its alpha; the first is used without one. */
    u32 owner_setup, other_setup;
    u32 owner_setup_unless_state_7; /* the owner's set-up only outside scene state 7 */
    u32 lit;                        /* turned and lit toward the light target */
    u32 list;                       /* 0: the backdrop's list word */
} BillboardSet;

/* -22 degrees in radians. */
#define BILLBOARD_TURN -0.38397244f

/* Draws every record of a set in a group of its own, with the render set-up chosen once from the
   owner's state and shared by them all. */
static void draw_billboards(const BillboardSet* set) {
    /* A selected owner keeps its set on screen even at level 0. */
    if (visible_level(set->owner) == 0 && !selected(set->owner)) {
        return;
    }
    u32 mask = blink_mask(set->owner);
    u32 state = load_u32(SCENE_STATE);
    /* Scene state 3 takes the owner's set-up whatever is selected. In other states the owner must
       be selected, and a set with the state 7 exception falls back to the other set-up there. */
    u32 owner_setup = selected(set->owner) && !(set->owner_setup_unless_state_7 && state == 7);
    if (state == 3 || owner_setup) {
        render_preset(set->owner_setup);
    } else {
        render_preset(set->other_setup);
        /* The level fills the alpha byte: 0x80 gives 0xFFFFFF80. It is expected to fit in 8 bits,
           as higher bits would vanish into the white above it. */
        primitive_colour(0xFFFFFF00u | visible_level(set->owner));
    }
    /* The set-up above is issued even in a hidden frame; the blink leaves out just the groups and
       their models. */
    if (!shown_with(mask)) {
        return;
    }
    for (u32 k = 0; k < set->count; k++) {
        u32 record = set->records + 16 * k;
        f32 angle = load_f32(record);
        patch_open_group(set->first_id + k, GROUP_OBJECT);
        display_push();
        /* Turning, moving and turning back by the same angle swings the position around the y axis
           while the model keeps its orientation. Dropping the second turn would make each
           billboard face along its own angle. */
        display_rotate_y(angle * DEGREES);
        display_translate(load_f32(record + 4), load_f32(record + 8), 0.0f);
        display_rotate_y(angle * -DEGREES);
        game_s8_801AD048();
        if (set->lit) {
            display_rotate_y(BILLBOARD_TURN);
        }
        display_scale_uniform(load_f32(record + 12));
        append_matrix();
        /* The light is worked out from the display matrix, so this has to follow the placing above
           and precede the list that draws with it. */
        if (set->lit) {
            light_toward_target(100.0f, 80, 80, 60);
        }
        call_list(set->list != 0 ? set->list : load_u32(SHAPE_LISTS));
        display_pop();
        patch_close_group();
    }
}

PATCH_REPLACEMENT(patch_draw_backdrop_801a9224, 8, 0x801A9224, void, (void)) {
    /* 42 records give the ids 0x40 to 0x69. They end at 0x801AFA38 + 0x2A0 = 0x801AFCD8, where the
       lit set's records begin, so a larger count would read those. */
    static const BillboardSet backdrop = {0, 0x801AFA38u, 42, GROUP_ID_SCENE_8 | 0x0040u, 0x35, 0x40,
                                          1, 0,           0};
    draw_billboards(&backdrop);
}

PATCH_REPLACEMENT(patch_draw_lit_billboards_801a9448, 8, 0x801A9448, void, (void)) {
    /* Four records, with ids 0x2081 to 0x2084. They end at 0x801AFD18, the start of the item
       table. */
    static const BillboardSet lit = {1, 0x801AFCD8u, 4,          GROUP_ID_SCENE_8 | 0x2081u, 0x17, 0x2E,
                                     0, 1,           0x0601E9A0u};
    draw_billboards(&lit);
}

#define ITEM_TABLE 0x801AFD18u
#define ITEM_SIZE 0x1Cu
#define ITEM_STATE 0x14u
#define ITEM_HELD_STATE 2u
#define ITEM_FADE 0x801CEEA8u
#define ITEM_OPAQUE 0xFFu

/* Every item's model shares one id: only one is in view at a time. */
PATCH_REPLACEMENT(patch_draw_table_sprite_801ac530, 8, 0x801AC530, void, (u32 item)) {
    u32 fade = load_u32(ITEM_FADE);
    /* At full fade the preset is used without a colour. Below that, another preset takes the fade
       as the alpha of a white primitive colour. */
    if (fade == ITEM_OPAQUE) {
        render_preset(0x17);
    } else {
        render_preset(0x2E);
        primitive_colour(0xFFFFFF00u | fade);
    }
    u32 held = load_u32(ITEM_TABLE + ITEM_SIZE * item + ITEM_STATE) == ITEM_HELD_STATE;
    patch_open_group(GROUP_ID_SCENE_8 | 0x2022u, held ? GROUP_HELD : GROUP_OBJECT);
    /* One 0x30-byte record per item holds its two angles: item 2 reads from 0x801747B0. */
    u32 model = 0x80174750u + 0x30u * item;
    display_push();
    display_translate(load_f32(0x801CEEB0u), load_f32(0x801CEEB4u), load_f32(0x801CEEB8u));
    display_rotate_y(load_f32(model + 0x20));
    /* A fixed quarter turn about x comes before the item's own x angle. Both are about the same
       axis, so they simply add up. */
    display_rotate_x(-PI / 2.0f);
    display_rotate_x(load_f32(model + 0x1C));
    display_scale_uniform(0.8f);
    append_matrix();
    light_toward_target(10.0f, 50, 50, 40);
    call_list(0x0604A9F0u);
    display_pop();
    patch_close_group();
}

#define MARKER_MODE 0x80177834u
#define MARKER_BLINKS 4u
#define MARKER_EXTRAS 0x80177BB0u

/* One shape of the entry at (x, y) turned by its angle, at the given scale. */
static void marker_shape(f32 x, f32 y, f32 angle, f32 scale, u32 shape) {
    display_translate(x, y, 0.0f);
    display_rotate_z(angle);
    display_scale_uniform(scale);
    append_matrix();
    call_list(shape);
}

/* Draws the marker of one entry, choosing preset, colour and size by entry number. The push and
   pop around the switch let each case change the matrix freely. */
static void draw_marker_of(u32 e, f32 x, f32 y) {
    u32 shape = load_u32(SHAPE_LISTS + 4 * load_u32(entry(e) + ENTRY_MARKER_SHAPE));
    f32 angle = load_f32(entry(e) + ENTRY_MARKER_ANGLE) * DEGREES;
    display_push();
    switch (e) {
    case 0:
        render_preset(0x3E);
        primitive_colour(0xFFFFFFFFu);
        marker_shape(x - 0.4f, y + 0.9f, angle, 0.1f, shape);
        /* This move happens inside the marker's own turn and its scale of 0.1, so (18, -20) shifts
           the second copy by 1.8 and -2.0 before the turn. */
        display_translate(18.0f, -20.0f, 0.0f);
        append_matrix();
        call_list(shape);
        break;
    case 1:
    case 2:
        render_preset(0x17);
        set_lights(0, 0, 100, 50, 50, 40, 100, 100, 100);
        display_translate(x, y, 0.0f);
        /* 20 degrees in radians. The y angle that follows is read from a separate word for each of
           the two entries. */
        display_rotate_x(0.34906584f);
        display_rotate_y(load_f32(e == 1 ? 0x801AFFFCu : 0x801AFFF4u) * DEGREES);
        display_rotate_z(angle);
        display_scale_uniform(e == 1 ? 0.003f : 0.004f);
        append_matrix();
        call_list(shape);
        break;
    case 3:
    case 4:
    case 5:
        render_preset(0x3E);
        primitive_colour(0xFFFFFF90u);
        marker_shape(x, y, angle, 0.09f, shape);
        break;
    case 14:
        render_preset(0x43);
        primitive_colour(0xF00000FFu);
        environment_colour(0x1F000000u);
        marker_shape(x, y, angle, 0.11f, shape);
        primitive_colour(0xFFFFFF80u);
        environment_colour(0x1F000000u);
        /* Scales the matrix left by the first shape, so the second copy comes out at 0.11 * 0.8 =
           0.088. */
        display_scale_uniform(0.8f);
        append_matrix();
        call_list(shape);
        break;
    default:
        /* Entries 6 to 13 come here. Those of the extras class get up to two more lists on top of
           the shape: 11 and 13 skip the first, and entry 7 draws it in dark grey. */
        render_preset(0x3E);
        primitive_colour(0xFFFFFFFFu);
        marker_shape(x, y, angle, 0.1f, shape);
        if (load_u32(entry(e) + ENTRY_CLASS) == CLASS_WITH_EXTRAS) {
            if (e != 13 && e != 11) {
                append_matrix();
                primitive_colour(e == 7 ? 0x404040FFu : 0xFFFFFFFFu);
                call_list(0x801B4A40u);
            }
            /* Multiplies the 0.1 already in the matrix, giving 0.16 for the last list. */
            display_scale_uniform(1.6f);
            append_matrix();
            call_list(0x0605C230u);
        }
        break;
    }
    display_pop();
}

/* The marker's group is written in every frame, the blink hiding only what it holds. */
PATCH_REPLACEMENT(patch_draw_marker_801aa778, 8, 0x801AA778, void, (u32 n, f32 x, f32 y, u32 e)) {
    /* A slower blink than the entry's own: bit 4 of the frame counter instead of bit 0. */
    u32 mask = load_u32(MARKER_MODE) == MARKER_BLINKS && selected(e) ? 0x10u : 0xFFFFFFFFu;
    patch_open_group(GROUP_ID_SCENE_8 | 0x2023u, GROUP_HELD);
    if (shown_with(mask)) {
        draw_marker_of(e, x, y);
    }
    patch_close_group();
    /* The extra part has its own switch word and group id per marker number n, and it does not
       follow the blink. */
    if (load_u32(MARKER_EXTRAS + 4 * n) != 0) {
        patch_open_group(GROUP_ID_SCENE_8 | (0x2060u + n), GROUP_HELD);
        game_s8_801AB17C(x, y);
        patch_close_group();
    }
}

/* An entry's sprite, drawn with its own matrix; its spin always and its pulse without the alpha
   override advance. */
#define SPRITE_ALPHA_OVERRIDE 0x801CD980u
#define SPRITE_OVERRIDE_ALPHA 0x801CD984u
PATCH_REPLACEMENT(patch_draw_entry_sprite_801a7f1c, 8, 0x801A7F1C, void, (u32 e)) {
    u32 own_alpha = 0x801CD900u + 4 * e;
    u32 alpha;
    if (load_u32(SPRITE_ALPHA_OVERRIDE) == 1) {
        /* While the override is on, the entry's own alpha is set to full, so the sprite is opaque
           once the override ends. */
        store_u32(own_alpha, 0xFF);
        alpha = load_u32(SPRITE_OVERRIDE_ALPHA);
    } else {
        alpha = load_u32(own_alpha);
    }
    /* An invisible sprite returns before the advances at the end, so its spin and pulse stand
       still too. */
    if (alpha == 0) {
        return;
    }
    patch_open_group(GROUP_ID_SCENE_8 | (0x203Fu + e), GROUP_HELD);
    render_preset(0x43);
    primitive_colour(0xFFFFFF00u | alpha);
    environment_colour(0x50500000u);
    display_push();
    game_80005680(display_top(), 0x801CE1E0u + 0x40u * e);
    append_matrix();
    call_list(SPRITE_LIST);
    patch_close_group();
    display_pop();
    u32 spin = 0x801CEAB8u + 4 * e, pulse = 0x801CEAF8u + 4 * e;
    store_f32(spin, load_f32(spin) + 45.0f);
    /* The override alpha needs the value 1 and the pulse needs 0. Any other value would draw with
       the entry's own alpha and hold the pulse. */
    if (load_u32(SPRITE_ALPHA_OVERRIDE) == 0) {
        store_f32(pulse, load_f32(pulse) + 5.0f);
    }
}

/* The particle sets of three entries: slot 0 belongs to entry 9, slot 1 to entry 6, slot 2 to
   entry 5. Mods may hook the count and the height choice: both are asked as the game asks. */
__attribute__((noipa)) s32 patch_particle_count(u32 e) {
    /* Ten is also the most a slot can hold: PARTICLE_SLOT_SIZE is 0x28 bytes, ten words. A higher
       count would run into the next slot's particles. */
    return e == 9 ? 10 : 5;
}
__attribute__((noipa)) u32 patch_particle_height_select(u32 slot) {
    /* Slot 1 picks the lower base height, 50, and the other slots 110. */
    return slot == 1;
}

#define PARTICLE_SWITCHES 0x801CEB48u
/* Each property is an array of three slots of ten words, 0x78 bytes in all: the states from
   0x801CEB58 end where the alphas begin, at 0x801CEBD0. */
#define PARTICLE_SLOT_SIZE 0x28u
#define PARTICLE_STATE 0x801CEB58u
#define PARTICLE_ALPHA 0x801CEBD0u
#define PARTICLE_SCALE 0x801CEC48u
#define PARTICLE_TARGET 0x801CECC0u
#define PARTICLE_HEIGHT 0x801CED38u
#define PARTICLE_ANGLE 0x801CEDB0u
#define PARTICLE_TIMER 0x801CEE28u
/* The order matters: a respawn draws a number from 0 to 2 and stores it as the next state, which
   must not land on PARTICLE_RESPAWN. */
enum { PARTICLE_GROWING, PARTICLE_HOLDING, PARTICLE_FADING, PARTICLE_RESPAWN };

/* Moves one particle a single step through its life. `at` is its byte offset, the same in every
   property array. */
static void update_particle(u32 slot, u32 at) {
    static const f32 base_heights[2] = {110.0f, 50.0f};
    switch (load_u32(PARTICLE_STATE + at)) {
    case PARTICLE_GROWING:
        if (grow_to_target(PARTICLE_SCALE + at, PARTICLE_TARGET + at, 0.1f)) {
            store_u32(PARTICLE_STATE + at, PARTICLE_HOLDING);
        }
        break;
    case PARTICLE_HOLDING: {
        /* The timer counts calls spent holding. It starts at a whole number, so a value of 1
           reaches 0 and begins the fade on the first call. */
        f32 timer = load_f32(PARTICLE_TIMER + at) + -1.0f;
        store_f32(PARTICLE_TIMER + at, timer);
        if (timer <= 0.0f) {
            store_u32(PARTICLE_STATE + at, PARTICLE_FADING);
        }
        break;
    }
    case PARTICLE_FADING: {
        s32 alpha = load_s32(PARTICLE_ALPHA + at);
        /* From 255 the alpha goes 207, 159, 111, 63, 15 and then 0 on the sixth call. The test
           before the subtraction keeps it from going negative. */
        if (alpha < 48) {
            store_s32(PARTICLE_ALPHA + at, 0);
            store_u32(PARTICLE_STATE + at, PARTICLE_RESPAWN);
        } else {
            store_s32(PARTICLE_ALPHA + at, alpha - 48);
        }
        break;
    }
    case PARTICLE_RESPAWN:
        /* Starting in a random state keeps the particles out of step. One that starts holding or
           fading stays at scale 0 until a later respawn lets it grow. */
        store_u32(PARTICLE_STATE + at, (u32)(s32)(game_80004EB0() * 3.0f));
        store_u32(PARTICLE_ALPHA + at, 0xFF);
        store_f32(PARTICLE_SCALE + at, 0.0f);
        /* With random values from 0 up to 1, the target scale lies between 0.5 and 0.8, the timer
           is 1 to 4, the height is the base plus 0 to 29, and the angle runs from -10 towards -70
           degrees. */
        store_f32(PARTICLE_TARGET + at, game_80004EB0() * 0.3f + 0.5f);
        store_f32(PARTICLE_TIMER + at, (f32)((s32)(game_80004EB0() * 4.0f) + 1));
        store_f32(PARTICLE_HEIGHT + at, base_heights[patch_particle_height_select(slot) == 1] +
                                            (f32)(s32)(game_80004EB0() * 30.0f));
        store_f32(PARTICLE_ANGLE + at, game_80004EB0() * -60.0f + -10.0f);
        break;
    default:
        break;
    }
}

PATCH_REPLACEMENT(patch_draw_entry_particles_801a89bc, 8, 0x801A89BC, void, (u32 e, u32 slot)) {
    /* Nothing advances while the set is off, so the particles resume where they stopped. Unlike
       the entry's other parts, they need a visible level even when the entry is selected. */
    if (visible_level(e) == 0 || load_u32(PARTICLE_SWITCHES + 4 * slot) == 0) {
        return;
    }
    render_preset(0x43);
    environment_colour(0xFF000000u);
    for (s32 k = 0; k < patch_particle_count(e); k++) {
        u32 at = PARTICLE_SLOT_SIZE * slot + 4 * (u32)k;
        /* Every particle takes its step before the test below, since a hidden one has to keep
           moving to reach its respawn. */
        update_particle(slot, at);
        u32 alpha = load_u32(PARTICLE_ALPHA + at);
        /* A respawn gives a target of at least 0.5, so a target of 0 marks a particle that has not
           been through one yet. */
        if (load_f32(PARTICLE_TARGET + at) == 0.0f || alpha == 0) {
            continue;
        }
        primitive_colour(0xFFC8C800u | (alpha & 0xFF));
        /* The entry number sits above the low 16 bits, so equal particle numbers of different
           entries stay apart: entry 9 uses 0x92036 to 0x9203F. */
        patch_open_group(e << 16 | (0x2036u + (u32)k), GROUP_COPIES);
        display_push();
        game_80005754(display_top(), 0x801CDA60u + 0x40u * e, MULTIPLY);
        /* Turning before moving up places the particle at its height along a ray from the entry's
           centre, at its own angle. */
        display_rotate_z(load_f32(PARTICLE_ANGLE + at) * DEGREES);
        display_translate(0.0f, load_f32(PARTICLE_HEIGHT + at), 0.0f);
        display_scale_uniform(load_f32(PARTICLE_SCALE + at));
        append_matrix();
        call_list(0x060479D0u);
        display_pop();
        patch_close_group();
    }
}

/* Whether the entry's sprite lies behind it, drawn before its parts. */
static u32 sprite_behind(u32 e) {
    /* Compares the third float of the entry's 12-byte vector with a depth of its own. Equal values
       count as not behind. */
    return load_f32(0x801CE960u + 12 * e + 8) > load_f32(0x801CEA18u + 4 * e);
}

/* Values returned by game_s8_801A6DAC: FLAT leads to the entry's sprite routine and COPIES to
   game_s8_801A809C. */
enum { SPRITE_NONE, SPRITE_FLAT, SPRITE_COPIES };

/* Draws one entry back to front: a flat sprite goes before or after the parts by its depth,
   particles come after the parts, and sprite copies come last. */
PATCH_REPLACEMENT(patch_draw_entry_801a6a98, 8, 0x801A6A98, void, (u32 e)) {
    if (visible_level(e) == 0 && !selected(e)) {
        return;
    }
    u32 mask = blink_mask(e);
    /* These three calls run in hidden blink frames as well; the blink skips just the drawing
       below. */
    u32 sprite = game_s8_801A6DAC(e);
    game_s8_801A6EC0(e);
    game_s8_801A7D3C(e);
    display_push();
    if (shown_with(mask)) {
        /* Entries 1 and 2 are left out of the depth choice, and their flat sprite is drawn after
           the parts. */
        u32 own_sprite_order = sprite == SPRITE_FLAT && e != 1 && e != 2;
        if (e == 10) {
            grouped(GROUP_ID_SCENE_8 | 0x2010u, GROUP_OBJECT, game_s8_801A791C, 10);
        }
        if (own_sprite_order && sprite_behind(e)) {
            patch_draw_entry_sprite_801a7f1c(e);
        }
        grouped(GROUP_ID_SCENE_8 | (0x20u + e), GROUP_OBJECT, game_s8_801A7230, e);
        if (e == 14) {
            grouped(GROUP_ID_SCENE_8 | (0x2050u + e), GROUP_OBJECT, game_s8_801A74F4, 14);
        }
        if (load_u32(entry(e) + ENTRY_CLASS) == CLASS_WITH_EXTRAS) {
            if (e != 13) {
                if (e != 10 && e != 11) {
                    grouped(GROUP_ID_SCENE_8 | (0x2026u + e), GROUP_OBJECT, game_s8_801A7684, e);
                }
                grouped(GROUP_ID_SCENE_8 | e, GROUP_OBJECT, game_s8_801A77B0, e);
            } else {
                /* The same routine draws two parts here, so the second needs an id of its own to
                   be followed separately. */
                patch_open_group(GROUP_ID_SCENE_8 | 0x2025u, GROUP_OBJECT);
                game_s8_801A7BEC(0x801CEEBCu, 0.1f, 3.1f);
                patch_close_group();
                patch_open_group(GROUP_ID_SCENE_8 | 0x12025u, GROUP_OBJECT);
                game_s8_801A7BEC(0x801CEEC0u, -0.1f, 2.9f);
                patch_close_group();
            }
        }
        if (e == 10) {
            grouped(GROUP_ID_SCENE_8 | 0x2011u, GROUP_OBJECT, game_s8_801A7A84, 10);
        }
        /* The index is the particle slot, so the order must match the slots the particle routine
           and its height choice use. */
        static const u8 particle_entries[3] = {9, 6, 5};
        for (u32 slot = 0; slot < 3; slot++) {
            if (e == particle_entries[slot] && load_u32(PARTICLE_SWITCHES + 4 * slot) != 0) {
                patch_draw_entry_particles_801a89bc(e, slot);
            }
        }
        /* The other half of the depth choice made before the parts, joined by the fixed late place
           of entries 1 and 2. */
        if ((own_sprite_order && !sprite_behind(e)) || (sprite == SPRITE_FLAT && (e == 1 || e == 2))) {
            patch_draw_entry_sprite_801a7f1c(e);
        }
        if (sprite == SPRITE_COPIES) {
            grouped(GROUP_ID_SCENE_8 | (0x2012u + e), GROUP_COPIES, game_s8_801A809C, e);
        }
    }
    display_pop();
}

#define ITEM_SWITCH 0x801CD974u
#define ITEMS_SHOWN 0x80177BD8u
#define ITEM_COUNT 24u
#define DRAW_ORDER 0x801CD8A0u
#define ITEM_GROUP 0x600u /* + the item's number: its own draw */
#define TEXTURE_COUNTDOWN 0x801CEEC8u
#define TEXTURE_PHASE 0x801CEEC4u
#define TEXTURE_PHASES 4u

/* Draws the items whose two switch words are both nonzero, and none at all in scene state 0. */
static void draw_items(void) {
    if (load_u32(ITEM_SWITCH) == 0 || load_u32(SCENE_STATE) == 0) {
        return;
    }
    for (u32 i = 0; i < ITEM_COUNT; i++) {
        u32 item = ITEM_TABLE + ITEM_SIZE * i;
        if (load_u32(ITEMS_SHOWN + 4 * i) == 0 || load_u32(item + 0x18) == 0) {
            continue;
        }
        game_s8_801AC9A0(i);
        /* The state is read after the call above, so whatever that call leaves there decides
           whether the next one runs. */
        if (load_u32(item + ITEM_STATE) != 0) {
            game_s8_801AC200(i);
        }
        patch_open_group(ITEM_GROUP + i, GROUP_OBJECT);
        game_80060D94(i);
        patch_close_group();
    }
}

/* A source outside guest memory is skipped: the game never filled its segment. */
static void refresh_texture(u32 word, u32 segmented_source, u32 destination) {
    u32 source = patch_segmented_address(load_u32(segmented_source), 0x00FFFFFFu);
    if (source != 0) {
        game_s8_801A07E8(load_u32(word), source, destination);
    }
}

/* Animated textures: the phase's pair every call, the single one every sixth. */
static void animate_textures(void) {
    u32 countdown = load_u32(TEXTURE_COUNTDOWN);
    if (countdown != 0) {
        /* After a refresh the stored 5 is counted down over five calls, and the sixth finds 0 and
           refreshes again. */
        store_u32(TEXTURE_COUNTDOWN, countdown - 1);
    } else {
        refresh_texture(0x801B68D0u, 0x801B68F4u, 0x801CD838u);
        store_u32(TEXTURE_COUNTDOWN, 5);
    }
    /* A phase past the table would refresh words after it: none is refreshed, and it wraps. */
    u32 phase = load_u32(TEXTURE_PHASE);
    /* Each phase owns two words, 8 bytes: phase 2 uses offsets 16 and 20. The four phases fill
       0x20 bytes, and the single texture's words lie right behind them. */
    for (u32 half = 0; half < 8 && phase < TEXTURE_PHASES; half += 4) {
        u32 at = 8 * phase + half;
        refresh_texture(0x801B68B0u + at, 0x801B68D4u + at, 0x801CD818u + at);
    }
    /* Phases run 0, 1, 2, 3 and back to 0; anything larger also returns to 0. */
    store_u32(TEXTURE_PHASE, phase >= TEXTURE_PHASES - 1 ? 0 : phase + 1);
    game_80099E28(0x06047F80u, 0x06048F80u, 5);
}

static void draw_remaining_parts(void) {
    game_s8_801AB300();
    if (load_u32(0x801CEFC4u) != 0) {
        game_s8_801A5834();
    }
    if (load_u32(0x801CD964u) != 0) {
        game_s8_801A9910();
    }
    game_s8_801A9814();
    if (load_u32(0x801CD968u) != 0) {
        game_s8_801A9A8C();
    }
    game_s8_801A9DE8();
    game_s8_801A5C90();
    if (load_u32(SCENE_STATE) == 7 && load_u32(0x801CD948u) == 1) {
        game_s8_801A4650();
    }
    /* The state is read afresh after the calls above. In state 0 it is read once more after
       game_s8_801A0D14, so a change to state 1 runs that state's routine in the same frame. */
    switch (load_u32(SCENE_STATE)) {
    case 0:
        game_s8_801A0D14();
        if (load_u32(SCENE_STATE) == 1) {
            game_s8_801A19A8();
        }
        break;
    case 1:
        game_s8_801A19A8();
        break;
    default:
        break;
    }
}

PATCH_REPLACEMENT(patch_draw_scene_801a01a8, 8, 0x801A01A8, void, (void)) {
    display_push();
    /* The view is multiplied onto a pushed matrix, and everything up to the matching pop is placed
       relative to it. */
    game_80006E3C(display_top(), load_f32(0x801CD9F4u), load_f32(0x801CD9F8u), load_f32(0x801CD9FCu),
                  load_f32(0x801CDA00u), load_f32(0x801CDA04u), load_f32(0x801CDA08u), load_f32(0x801CDA20u),
                  load_f32(0x801CDA24u), load_f32(0x801CDA28u), MULTIPLY);
    display_translate(load_f32(0x801CEA58u), load_f32(0x801CEA5Cu), load_f32(0x801CEA60u));
    append_matrix();
    draw_items();
    game_s8_801A8F40();
    patch_draw_backdrop_801a9224();
    patch_draw_lit_billboards_801a9448();
    for (u32 i = 0; i < ENTRY_COUNT; i++) {
        /* The table holds entry numbers in drawing order, so the loop index is a place in that
           order and not an entry. */
        patch_draw_entry_801a6a98(load_u32(DRAW_ORDER + 4 * i));
    }
    grouped_part(GROUP_ID_SCENE_8 | 0x204Eu, game_s8_801A8738);
    /* The parts from here on are drawn without the scene's view on the matrix. */
    display_pop();
    if (load_u32(0x801CD96Cu) != 0) {
        grouped_part(GROUP_ID_SCENE_8 | 0x2071u, game_s8_801ABF1C);
    }
    draw_remaining_parts();
    animate_textures();
}
