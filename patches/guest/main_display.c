/* The play view's frame: the camera, the decision whether it cut, the frame's projection group,
   everything drawn in its fixed order, and the frame pacing of two sequences. */
#include "drawing.h"

#define GAME_STATE 0x80177854u
#define VIEW_MODE 0x80177880u
#define EYE 0x801779D8u
#define LOOK_AT 0x801779E8u
#define STAR_COUNT 0x80178410u
#define STAR_ROLL 0x80178428u
#define MIRRORED_MODE 0x80161A88u
#define DRAW_LAYER 0x80161410u
#define GROUND_PASS 0x8015F964u
/* The same byte that listed_objects.c reads as WIDE_SCENERY_OFFSET_OFF, so a change to it affects
   both the main ground pass and the height of wide scenery. */
#define BACKDROP_MODE 0x80177C98u
#define LATE_GROUND_REQUESTED 0x80177AC8u
#define PLAYER_DRAW_FLAGS 0x800CA224u
#define FLASH_REQUESTED 0x800CA228u
#define WOBBLE 0x800CA230u
#define FRONT_MARKERS_SHOWN 0x800D2860u
#define VIDEO_FRAMES_PER_GAME_FRAME 0x80137E78u
#define STAGE_3_BOSS_STATUS 0x8016F110u
#define STAGE_3_BOSS_STATE 0x8016F15Eu

#define MIRRORED 2

/* Player states of record 0 that the frame tests. */
enum { STATE_INTRO = 2, STATE_PLAYING = 3, STATE_LEAVING = 5, STATE_DOWN = 7, STATE_CLEARED = 8 };

static u32 cut_count;
static s32 last_game_state;
static s32 pacing_counter_a;
/* Unlike counter A, this one is not reset by pace_frames. It is not static, so code outside this
   file can reach it. */
s32 pacing_counter_b;

/* Each entry is a frame count, a zero byte and the counter value at which it takes effect. Entries
   have to stay in ascending order, because the last one is taken as the end of the sequence. */
static const PacingEntry pacing_a[] = {{2, 0, 1},   {3, 0, 3},   {4, 0, 4},   {3, 0, 8},   {2, 0, 9},
                                       {3, 0, 52},  {2, 0, 54},  {3, 0, 69},  {2, 0, 70},  {3, 0, 75},
                                       {2, 0, 76},  {3, 0, 79},  {2, 0, 117}, {3, 0, 118}, {2, 0, 120},
                                       {3, 0, 145}, {2, 0, 215}, {3, 0, 216}, {2, 0, 230}};
static const PacingEntry pacing_b[] = {{3, 0, 0},  {4, 0, 3},  {5, 0, 6},  {4, 0, 37},
                                       {5, 0, 38}, {4, 0, 44}, {3, 0, 53}, {4, 0, 54},
                                       {3, 0, 57}, {4, 0, 58}, {3, 0, 59}, {2, 0, 170}};
#define ENTRIES(table) (s32)(sizeof table / sizeof table[0])

/* Writes the rate only when an entry matches the counter exactly; between entries the last rate
   stands. In table A, counter 4 sets 4, values 5 to 7 change nothing and 8 sets 3. Both table and
   counter are guest addresses. */
void patch_apply_pacing_table(u32 table, s32 count, u32 counter) {
    if (count <= 0) {
        return;
    }
    s32 frame = load_s32(counter);
    /* Past the last entry there is nothing left to match: table A ends at 230, so a counter of 231
       returns here and the rate stays at 2. */
    if ((s32)load_u16(table + 4 * (u32)(count - 1) + 2) < frame) {
        return;
    }
    for (s32 i = 0; i < count; i++) {
        u32 entry = table + 4 * (u32)i;
        if ((s32)load_u16(entry + 2) == frame) {
            store_u8(VIDEO_FRAMES_PER_GAME_FRAME, load_u8(entry));
        }
    }
}

static u32 draw_flag(u32 index) {
    return load_u8(PLAYER_DRAW_FLAGS + index);
}

/* The game's render set-up from three triples of words; set-up 1 and set-up 2 share the last. */
static void render_setup(u32 first, s32 second, u32 third, u32 light) {
    /* The second word is passed as a value while the others are read through addresses, so that
       the mirrored pass can negate it. */
    game_8000372C(DISPLAY_LIST_CURSOR, load_u32(first), (u32)second, load_u32(third), load_u32(light),
                  load_u32(light + 4), load_u32(light + 8), load_u32(0x80178554u), load_u32(0x80178558u),
                  load_u32(0x8017855Cu));
}
/* The frame calls this twice, because draw_players switches to set-up 2 in between. */
void patch_light_setup(void) {
    render_setup(0x801784DCu, load_s32(0x801784E0u), 0x801784E4u, 0x80178548u);
}
static void render_setup_2(s32 second) {
    render_setup(0x80178504u, second, 0x8017850Cu, 0x80178564u);
}

/* Stretches the picture along a turning axis. It leaves two matrices pushed, and
   patch_draw_frame_80057d00 pops them near its end; a change to the pushes here has to be matched
   there. */
static void wobble_screen(u32 q) {
    display_push();
    f32 target = load_s32(STAGE) == 13 && player_state(q) == STATE_PLAYING ? 0.01f : 0.0f;
    game_8009BC2C(WOBBLE, target, 0.2f, 0.002f, 0.0f);
    f32 wobble = load_f32(WOBBLE);
    f32 frame = frame_number();
    /* Ten degrees a frame brings the axis round in 36 frames. The opposite turn below undoes the
       rotation, so a wobble of 0 leaves the picture unchanged, while 0.01 scales by 1.01 and 0.99. */
    game_80005FE0(display_top(), frame * 10.0f * DEGREES, MULTIPLY);
    game_80005C34(display_top(), 1.0f + wobble, 1.0f - wobble, 1.0f, MULTIPLY);
    game_80005FE0(display_top(), frame * -10.0f * DEGREES, MULTIPLY);
    game_80005C34(display_top(), 1.0f + wobble, 1.0f - wobble, 1.0f, MULTIPLY);
    display_push();
}

/* The record's point at `offset`, turned about the player's position by `turn`. */
static void turned_point(u32 turn, u32 p, u32 offset, const f32* base, u32 out) {
    /* The matrix turns about the origin, so the base is taken off first and added back afterwards. */
    f32 relative[3];
    for (u32 i = 0; i < 3; i++) {
        relative[i] = load_f32(p + offset + 4 * i) - base[i];
    }
    game_80006970(turn, GUEST_ADDRESS(relative), out);
    for (u32 i = 0; i < 3; i++) {
        store_f32(out + 4 * i, load_f32(out + 4 * i) + base[i]);
    }
}

/* Fills EYE and LOOK_AT for the frame. The cut decision, the view angles, the star field and the
   view matrix all read them, so this has to run before those steps. */
static void place_camera(u32 p) {
    if (load_u32(VIEW_MODE) != 0) {
        if (player_state(p) == STATE_DOWN) {
            game_800578C4(p);
            return;
        }
        for (u32 i = 0; i < 3; i++) {
            store_f32(EYE + 4 * i, load_f32(p + 0x40 + 4 * i));
            store_f32(LOOK_AT + 4 * i, load_f32(p + 0x4C + 4 * i));
        }
        return;
    }
    /* The first call replaces the calculation matrix and the second multiplies into it. Both
       points below are turned by the result, so nothing may change that matrix between them. */
    game_80005E90(calculation_top(), load_f32(p + 0x114) * DEGREES, REPLACE);
    game_80005D44(calculation_top(), load_f32(p + 0x120) * DEGREES, MULTIPLY);
    const f32 base[3] = {load_f32(p + 0x74), load_f32(p + 0x78), load_f32(p + 0x138) + load_f32(p + 0x144)};
    turned_point(calculation_top(), p, 0x40, base, EYE);
    turned_point(calculation_top(), p, 0x4C, base, LOOK_AT);
    f32 shake = load_f32(p + 0x110);
    if (load_u32(p + 0x238) != 0 && shake > 5.0f) {
        f32 frame = frame_number();
        /* Only the x of the look-at point moves. A shake of 10 swings it by at most 10 * 0.2 = 2
           units, and at 150 degrees a frame the pattern repeats every 12 frames. */
        store_f32(LOOK_AT, load_f32(LOOK_AT) + sinf(frame * 150.0f * DEGREES) * shake * 0.2f);
    }
}

/* The game states between which the game switches shots without moving the camera. */
#define SHOT_STATE_A 2
#define SHOT_STATE_B 100

static void decide_camera_cut(void) {
    /* Called before the state tests and not inside them, so it runs every frame, even when the
       game states alone already make a cut. */
    u32 continuous = patch_camera_continuous(EYE, LOOK_AT);
    s32 state = load_s32(GAME_STATE);
    s32 last = last_game_state;
    u32 cut = (last == SHOT_STATE_B && state == SHOT_STATE_A) ||
              (last == SHOT_STATE_A && state == SHOT_STATE_B) || continuous == 0;
    projection_group_for_frame(cut, &cut_count);
    /* Updated after the comparison, so the next frame sees this frame's state as the last one. */
    last_game_state = state;
}

/* The viewing player's view angles, and the camera's up vector from them. */
static void view_angles(u32 p, u32 up) {
    f32 dx = load_f32(EYE) - load_f32(LOOK_AT);
    f32 dy = load_f32(EYE + 4) - load_f32(LOOK_AT + 4);
    f32 dz = load_f32(EYE + 8) - load_f32(LOOK_AT + 8);
    /* The two angles are stored in radians and go into the matrix below unscaled, whereas the roll
       at 0x34 is in degrees and needs the factor. */
    store_f32(p + 0x58, -game_80005100(dx, dz));
    store_f32(p + 0x5C, -game_80005100(dy, zorvek_sqrtf(dx * dx + dz * dz)));
    game_80005E90(calculation_top(), -load_f32(p + 0x58), REPLACE);
    game_80005D44(calculation_top(), load_f32(p + 0x5C), MULTIPLY);
    game_80005FE0(calculation_top(), load_f32(p + 0x34) * -DEGREES, MULTIPLY);
    const f32 straight_up[3] = {0.0f, 100.0f, 0.0f};
    game_80006970(calculation_top(), GUEST_ADDRESS(straight_up), up);
}

static void draw_star_field(u32 q) {
    if (load_u32(STAR_COUNT) == 0) {
        return;
    }
    /* The roll comes from player record 0, not from the viewing player, and is turned from degrees
       into radians: 90 becomes PI / 2. */
    store_f32(STAR_ROLL, load_f32(q + 0x34) / 180.0f * PI);
    game_800B6F50(load_f32(EYE), load_f32(EYE + 4), load_f32(EYE + 8), load_f32(LOOK_AT),
                  load_f32(LOOK_AT + 4), load_f32(LOOK_AT + 8));
    game_8003DAF0();
}

/* Leaves its matrix pushed, so that the scene is drawn through the camera until the first
   display_pop in the frame function. */
static void look_at(u32 up) {
    display_push();
    game_80006E3C(display_top(), load_f32(EYE), load_f32(EYE + 4), load_f32(EYE + 8), load_f32(LOOK_AT),
                  load_f32(LOOK_AT + 4), load_f32(LOOK_AT + 8), load_f32(up), load_f32(up + 4),
                  load_f32(up + 8), MULTIPLY);
}

static void draw_ground(u8 pass) {
    store_u8(GROUND_PASS, pass);
    game_80040CE4();
}

static void main_ground_pass(u32 q) {
    s32 stage = load_s32(STAGE);
    /* Stage 17 draws its ground even with the backdrop byte set; on other stages the byte ends the
       pass here. */
    if (load_u8(BACKDROP_MODE) != 0 && stage != 17) {
        return;
    }
    /* Stage 12 has a ground of its own, except in the intro while the word at 0x19C is 0, when it
       falls through to the ordinary ground test. */
    if (stage == 12 && (player_state(q) != STATE_INTRO || load_u32(q + 0x19C) != 0)) {
        display_push();
        display_translate(0.0f, load_f32(0x8017847Cu), 0.0f);
        append_matrix();
        game_s6_801B58AC(DISPLAY_LIST_CURSOR, load_u32(0x80177CC8u));
        /* Cleared once it has been passed on, so a value serves one frame and has to be set again
           for the next. */
        store_u32(0x80177CC8u, 0);
        display_pop();
    } else if (load_s32(MIRRORED_MODE) != MIRRORED) {
        /* In mirrored mode the ground is left for late_passes, which draws it as pass 1 after the
           mirrored scene. */
        draw_ground(0);
    }
}

/* Flips heights about y = 0, so a point at 50 lands at -50. The caller has to pop the matrix. */
static void push_mirrored(void) {
    display_push();
    display_scale(1.0f, -1.0f, 1.0f);
}

static void draw_players(u32 count) {
    render_setup_2(load_s32(0x80178508u));
    for (u32 i = 0; i < count; i++) {
        u32 record = player_record(i);
        const f32 position[3] = {load_f32(record + 0x74), load_f32(record + 0x78), load_f32(record + 0x138)};
        game_8005F670(GUEST_ADDRESS(position));
        game_800564C0(record, 0);
        game_80057814(record);
    }
}

static void mirrored_players(u32 count) {
    /* The second word is negated in step with the flipped y axis. The frame function puts set-up 1
       back afterwards. */
    render_setup_2(-load_s32(0x80178508u));
    push_mirrored();
    for (u32 i = 0; i < count; i++) {
        game_800564C0(player_record(i), 1);
    }
    display_pop();
}

static void mirrored_scene(u32 count) {
    push_mirrored();
    store_u16(DRAW_LAYER, 0xFFFF);
    game_8003DA0C();
    display_pop();
    push_mirrored();
    for (u32 i = 0; i < count; i++) {
        if (draw_flag(i) != 0) {
            game_80055B58(player_record(i));
            game_80056230(player_record(i));
        }
    }
    display_pop();
}

/* game_8006089C(0) has a different place by stage: first on stage 13, last on most others. On
   stages 0 and 9 in the intro or down state it is left to the frame function, which calls it after
   the players. */
static void late_passes(u32 q) {
    s32 stage = load_s32(STAGE);
    if (stage == 13) {
        game_8006089C(0);
    }
    if (load_s32(MIRRORED_MODE) == MIRRORED || load_u8(LATE_GROUND_REQUESTED) != 0) {
        store_u8(GROUND_PASS, 1);
        game_8006089C(1);
        game_80040CE4();
    }
    s32 state = player_state(q);
    if (stage != 13 && !((stage == 0 || stage == 9) && (state == STATE_INTRO || state == STATE_DOWN))) {
        game_8006089C(0);
    }
}

static void front_markers(u32 count) {
    for (u32 i = 0; i < count; i++) {
        if (draw_flag(i) == 0) {
            continue;
        }
        u32 record = player_record(i);
        if (load_u32(FRONT_MARKERS_SHOWN + 4 * i) != 0) {
            game_80053F7C(record);
        }
        u32 kind = load_u32(record + 0x1CC);
        if (kind == 3) {
            game_80052584(record);
        } else if (kind == 1) {
            game_80052B80(record);
        }
    }
}

static void pace_frames(u32 q) {
    if (player_state(q) == STATE_CLEARED) {
        /* The counter restarts at 1 while the word at 0x1D0 is 0, which matches table A's first
           entry. */
        pacing_counter_a = load_u32(q + 0x1D0) == 0 ? 1 : pacing_counter_a + 1;
        patch_apply_pacing_table(GUEST_ADDRESS(pacing_a), ENTRIES(pacing_a),
                                 GUEST_ADDRESS(&pacing_counter_a));
    }
    if (load_s32(STAGE) == 3 && load_u8(STAGE_3_BOSS_STATUS) == 2 && load_u16(STAGE_3_BOSS_STATE) == 11) {
        patch_apply_pacing_table(GUEST_ADDRESS(pacing_b), ENTRIES(pacing_b),
                                 GUEST_ADDRESS(&pacing_counter_b));
        /* Advanced after the table is applied, so a counter of 0 still meets table B's entry for
           0. */
        pacing_counter_b++;
    }
}

/* The order matters throughout: camera, cut decision and view matrix come before the scene, and
   light set-up and draw layer are restored after the passes that change them. The three matrices
   left pushed by wobble_screen and look_at are popped here. */
PATCH_REPLACEMENT(patch_draw_frame_80057d00, 1, 0x80057D00, void, (void)) {
    u32 viewing = load_u32(VIEWING_PLAYER);
    u32 count = load_u32(PLAYER_COUNT);
    u32 p = player_record(viewing);
    u32 q = player_record(0);
    /* Cleared before anything is drawn and tested after the scene, so only a request made during
       this frame counts. */
    store_u32(FLASH_REQUESTED, 0);
    store_u8(q + 0x4C8, 1);
    if (load_s32(0x80161A98u) >= 1000) {
        store_u32(0x80161A98u, 999);
    }
    wobble_screen(q);
    game_800B73E0(p);
    patch_light_setup();
    place_camera(p);
    decide_camera_cut();
    f32 up[3];
    view_angles(p, GUEST_ADDRESS(up));
    draw_star_field(q);
    game_8003E1E8();
    game_80040450();
    look_at(GUEST_ADDRESS(up));
    main_ground_pass(q);
    draw_players(count);
    u32 mirrored = load_s32(MIRRORED_MODE) == MIRRORED && player_state(q) != STATE_INTRO;
    if (mirrored) {
        mirrored_players(count);
    }
    patch_light_setup();
    game_80060714(1);
    game_80060968();
    store_u16(DRAW_LAYER, 1);
    game_8003DA0C();
    if (mirrored) {
        mirrored_scene(count);
    } else {
        /* Both branches leave the draw layer at 0xFFFF for late_passes; it goes back to 1 straight
           after. */
        store_u16(DRAW_LAYER, 0xFFFF);
    }
    late_passes(q);
    store_u16(DRAW_LAYER, 1);
    for (u32 i = 0; i < count; i++) {
        if (draw_flag(i) != 0) {
            game_80056E2C(player_record(i));
            game_80055B58(player_record(i));
            game_80056230(player_record(i));
        }
    }
    s32 stage = load_s32(STAGE);
    s32 state = player_state(q);
    if (stage == 13 && state == STATE_PLAYING) {
        game_s4_801AA20C();
    } else if ((stage == 0 || stage == 9) && (state == STATE_DOWN || state == STATE_INTRO)) {
        game_8006089C(0);
    }
    game_80077790();
    /* Drops the camera's matrix, so what follows is drawn without the view transform. */
    display_pop();
    game_80057248();
    game_80057504();
    if (load_u32(FLASH_REQUESTED) != 0) {
        game_80053B18();
    }
    front_markers(count);
    if (load_u32(VIEW_MODE) == 2 && player_state(q) == STATE_PLAYING) {
        game_s7_801A6164();
    }
    game_80040954();
    s32 viewing_state = player_state(p);
    if (count != 1 && (viewing_state == STATE_LEAVING || viewing_state == STATE_PLAYING)) {
        game_8008FA84();
        game_8008CA44();
    }
    display_pop();
    game_80051B30();
    /* Cleared last, because the player loops and front_markers above still read the flag. */
    store_u8(PLAYER_DRAW_FLAGS + viewing, 0);
    display_pop();
    pace_frames(q);
}
