/* Stage 9's scene of state 7 (section 7): the player turns back in a half loop while the large target
   explodes, a run of debris follows it, the game moves to stage 19, rings of effects spread while the
   star field comes up, and a space scene of radio messages ends in a fade to black and the game's
   next screen. */
#include "scenes.h"

#define TARGET 0x8016F110u
#define TARGET_SOUND_SOURCE 0x3FCu
#define SCROLL 0x80177D20u
#define GAME_FRAME 0x80177DB0u
#define STAGE 0x80178234u
#define SUB_STAGE 0x8017827Cu
#define MODE_WORD 0x80177880u
#define VARIANT 0x800D2F68u
#define SCENE_MARK 0x80177AB0u
#define STAR_COUNT 0x80178410u
/* STAR_X, STAR_Y, STAR_COLOURS and ENTRIES are words that hold the address of an array, so they
   must be loaded before indexing. */
#define STAR_X 0x80178288u
#define STAR_Y 0x80178290u
#define STAR_COLOURS 0x80178298u
#define STAR_COLOUR_TABLE 0x800C9C3Cu
#define ENTRIES 0x801782A8u
#define ENTRY_COUNT 200u
#define ENTRY_SIZE 0x58u
#define EFFECT_RECORDS 0x80170130u
#define EFFECT_RECORD_SIZE 0x8Cu
#define EFFECT_RECORD_COUNT 100u
#define LIGHT_FLOATS 0x801A7F40u
#define LIGHT_WORDS 0x80178548u
#define LIGHTS 6u
#define SUBJECT 10u
#define PLAYER_STATE_WORD 0x1C8u
#define PITCH 0x0E4u
#define YAW 0x0E8u
#define VELOCITY 0x0C0u
#define SOUND_DEBRIS 0x11403071u
#define STEP_END 100

/* Indices of scene floats that change meaning from step to step: S2 is the camera's share of the
   player's speed in debris_run, the ring radius in rings and a turn angle in space. Each hand-over
   therefore has to reset the ones the next step reads. */
enum { EASING, S1, S2, S3, S4, S5, S6, S7, S8 };

/* With random_unit between 0 and 1 the result is spread evenly about zero: a scale of 150 gives
   -75 to 75. */
static f32 centred(f32 scale) {
    return (random_unit() - 0.5f) * scale;
}
static f32 game_frame(void) {
    return (f32)load_s32(GAME_FRAME);
}
static f32 sin_degrees(f32 degrees) {
    return sinf(degrees * DEGREES);
}
static Vector at(u32 record) {
    return (Vector){field(record, 0x04), field(record, 0x08), field(record, 0x0C)};
}
static void set_target(u32 n, f32 value) {
    store_f32(scene_target(n), value);
}
static void look_at_targets(f32 x, f32 y, f32 z) {
    set_target(TARGET_LOOK_AT_X, x);
    set_target(TARGET_LOOK_AT_Y, y);
    set_target(TARGET_LOOK_AT_Z, z);
}
static void fill_black(s32 level) {
    store_s32(FILL_TARGET, level);
    store_s32(FILL_LEVEL, level);
    scene_fill_colour(0);
}
/* Only the first byte of each entry is zeroed; the other 87 keep their contents. ENTRIES must
   already point at the block, which stage_change allocates just before its call. */
static void clear_entries(void) {
    u32 entries = load_u32(ENTRIES);
    for (u32 i = 0; i < ENTRY_COUNT; i++) {
        store_u8(entries + ENTRY_SIZE * i, 0);
    }
}
/* The effect rising from or around a point, of size `size` + 5.5 r. */
static void rising_effect(Vector around, f32 spread, f32 size) {
    /* The draws go into locals because C does not fix the order in which arguments are evaluated.
       This way x, z, vx, vz and size always take their random numbers in that order. */
    f32 x = around.x + centred(spread);
    f32 z = around.z + centred(spread);
    f32 vx = centred(10.0f);
    f32 vz = centred(10.0f);
    game_8007797C(x, around.y + 500.0f, z, vx, 60.0f, vz, size + 5.5f * random_unit());
}

static void start(u32 player) {
    store_s32(SCENE_COUNTER, 0);
    store_u8(player + 0x4C8, 1);
    set_scene(EASING, 0.0f);
    /* Brings the angle to the near side of zero, so that 270 becomes -90 before tail eases it to
       0. */
    if (field(player, 0x4D8) > 180.0f) {
        add_f32(player + 0x4D8, -360.0f);
    }
    /* These 50 timer units are the level part of the flight; half_loop begins the turn when the
       timer reads 0. */
    store_s32(player + PLAYER_TIMER, 50);
    store_s32(player + PLAYER_SCENE_STEP, 1);
    store_f32(player + VELOCITY + 8, -40.0f);
}

/* The half loop while the target explodes. */
static void half_loop(u32 player) {
    approach(player + 0x12C, 0.0f, 0.1f, 15.0f, 0.0f);
    approach(TARGET + 0x74, -40.0f, 1.0f, 1.0f, 0.0f);
    approach(player + YAW, 0.0f, 0.1f, 10.0f, 0.0f);
    approach(player + VELOCITY, 0.0f, 1.0f, 3.0f, 0.0f);
    approach(player + VELOCITY + 4, 0.0f, 1.0f, 3.0f, 0.0f);
    approach(player + PLAYER_CAMERA, field(player, PLAYER_X), 0.1f, 15.0f, 0.0f);
    approach(player + PLAYER_CAMERA + 4, field(player, PLAYER_Y) + 30.0f, 0.1f, 15.0f, 0.0f);
    /* While the timer runs the nose is levelled. After that pitch heads for 180 and the z velocity
       from -40 toward 40, so the player ends up flying back the way it came. */
    if (load_s32(player + PLAYER_TIMER) != 0) {
        approach(player + 0x8C, 0.0f, 1.0f, 5.0f, 0.0f);
        approach(player + PITCH, 0.0f, 0.1f, 10.0f, 0.0f);
    } else {
        /* The climb follows the sine of the pitch: nothing at 0, 15 a call at 90 and nothing again
           at 180, which rounds the loop off at both ends. */
        add_f32(player + PLAYER_Y, 15.0f * sin_degrees(field(player, PITCH)));
        approach(player + PITCH, 180.0f, 0.1f, 5.0f, 0.0f);
        approach(player + VELOCITY + 8, 40.0f, 1.0f, 2.0f, 0.0f);
    }
    /* The camera travels at half the player's z velocity, so at -40 it moves by -20 and the player
       draws ahead. */
    add_f32(player + PLAYER_CAMERA + 8, 0.5f * field(player, VELOCITY + 8));
    s32 c = load_s32(SCENE_COUNTER);
    Vector r = at(TARGET);
    if (c == 80) {
        game_8007A568(r.x, r.y, r.z, 40.0f);
        game_8007A6F0(TARGET + 0x04, 0x2940C00Au);
    }
    if (c == 80 || c == 85 || c == 90) {
        game_8007B344(r.x, r.y, r.z, 250.0f, 6);
    } else if (c == 86) {
        /* The target goes in the middle of its explosions. Its position is still read from the
           record afterwards, for the burst at 90, the look-at and the rising effects of later
           steps. */
        game_80060FBC(TARGET, TARGET + TARGET_SOUND_SOURCE);
        store_u8(SCENE_MARK, 0);
    } else if (c == 111) {
        store_s32(player + PLAYER_SCENE_STEP, 2);
        player_sound(player, 0x09000002u);
        store_f32(player + 0x190, 7.0f);
        store_f32(player + 0x194, 7.0f);
        set_scene(S3, 1000.0f);
        set_scene(S2, 0.5f);
        set_scene(S8, 1.5f);
        static const u8 cleared[] = {EASING, S1, S4, S5, S6, S7};
        /* The array holds bytes, so its sizeof is also its element count; a wider element type
           would need a division here. */
        for (u32 i = 0; i < sizeof(cleared); i++) {
            set_scene(cleared[i], 0.0f);
        }
        /* debris_run counts from zero again, so its thresholds are unrelated to the ones above. */
        store_s32(SCENE_COUNTER, 0);
    }
    look_at_targets(r.x, r.y, r.z + load_f32(SCROLL));
    approach(player + 0x34, 0.0f, 0.1f, 3.0f, 0.0f);
}

/* The first effect record of kind 383 that is active, if any, is removed. */
static void remove_first_debris(void) {
    for (u32 k = 0; k < EFFECT_RECORD_COUNT; k++) {
        u32 record = EFFECT_RECORDS + EFFECT_RECORD_SIZE * k;
        if (load_u16(record + 2) == 383 && load_u8(record) == 2) {
            game_80060FBC(record, record + 0x80);
            return;
        }
    }
}

static void stage_change(u32 player) {
    game_8001A55C(player + PLAYER_SOUND_SOURCE, SOUND_DEBRIS);
    game_8001D400(0);
    store_u8(0x80161A38u, 255);
    store_u8(VARIANT, 0);
    store_s32(STAGE, 19);
    store_s32(SUB_STAGE, 1);
    store_s32(MODE_WORD, 1);
    store_s32(player + PLAYER_SCENE_STEP, 3);
    /* With SCROLL at 0 a record's z and the camera's z agree, which is why arrival and rings set
       their look-at without adding it. */
    store_f32(SCROLL, 0.0f);
    store_s32(player + 0x144, 0);
    store_u8(SCENE_MARK, 1);
    store_u8(0x80177A98u, 1);
    static const f32 eye[3] = {1200.0f, 1800.0f, 1200.0f};
    for (u32 axis = 0; axis < 3; axis++) {
        store_f32(player + PLAYER_CAMERA + 4 * axis, eye[axis]);
    }
    look_at_targets(0.0f, 620.0f, 0.0f);
    store_s32(player + 0x234, 0);
    store_f32(player + 0x34, 0.0f);
    set_scene(EASING, 1.0f);
    game_800A6148();
    /* The block is 200 entries of 88 bytes, 17600 in all, and has to exist before clear_entries
       writes through the pointer. */
    store_u32(ENTRIES, game_80006F38(ENTRY_COUNT * ENTRY_SIZE));
    clear_entries();
    game_s7_80193710();
    store_s32(0x8017782Cu, 1);
    game_800A594C();
    fill_black(255);
    /* arrival holds the screen black until this timer reads 0, which hides the switch to the new
       camera position. */
    store_s32(player + PLAYER_TIMER, 2);
    set_scene(S1, 0.0f);
    store_s32(SCENE_COUNTER, 0);
}

/* The debris run behind the player. */
static void debris_run(u32 player) {
    s32 c = load_s32(SCENE_COUNTER);
    store_f32(player + 0x190, scene(S8));
    /* Both draws are made on every call, even from 151 on where the ring below replaces them.
       Moving them into a branch would shift all later random numbers. */
    f32 ox = centred(150.0f);
    f32 oy = centred(150.0f);
    if (c == 50) {
        player_sound(player, SOUND_DEBRIS);
        game_8001D400(0);
    }
    /* S2 is the share of the player's z velocity given to the camera. At a velocity of 40, a share
       of 0.5 moves it 20 a call and 0.95 moves it 38, so it first drops back and then nearly keeps
       pace. */
    if (c < 30) {
        approach(scene_float(S2), 0.5f, 1.0f, 0.05f, 0.0f);
    } else if (c <= 150) {
        approach(scene_float(S1), 300.0f, 0.1f, scene(S5), 0.0f);
        approach(scene_float(S2), 0.95f, 1.0f, 0.05f, 0.0f);
        approach(scene_float(S3), 300.0f, 0.1f, 5.0f, 0.0f);
        if (c == 150) {
            /* S5 sets the pace of the camera's sideways swing and builds up toward 3. Clearing it
               here lets the swing back from 300 start as gently as the swing out did. */
            set_scene(S5, 0.0f);
        }
    } else {
        approach(scene_float(S1), 0.0f, 0.1f, scene(S5), 0.0f);
        approach(scene_float(S2), 0.85f, 1.0f, 0.01f, 0.0f);
        approach(scene_float(S3), 200.0f, 0.1f, 5.0f, 0.0f);
        store_u8(SCENE_MARK, 2);
        add_f32(scene_float(S4), 4.5f);
        /* From 151 the debris leaves the middle free: a random angle in radians and a radius of
           120 to 170 put each piece on a ring around the player. */
        game_80005FE0(load_u32(CALCULATION_MATRIX), 2.0f * PI * random_unit(), 0);
        Vector o = transform((Vector){50.0f * random_unit() + 120.0f, 0.0f, 0.0f});
        ox = o.x;
        oy = o.y;
    }
    approach(scene_float(S5), 3.0f, 1.0f, 0.05f, 0.0f);
    add_f32(player + PLAYER_CAMERA + 8, field(player, VELOCITY + 8) * scene(S2));
    if (c >= 231) {
        /* tail adds 0x8C to z for the effective z, so this makes the player fall back without
           changing its real position. */
        add_f32(player + 0x8C, -7.0f);
        approach(scene_float(S7), 3.0f, 1.0f, 0.1f, 0.0f);
        add_f32(player + 0x34, -scene(S7));
    }
    f32 x = field(player, PLAYER_X), y = field(player, PLAYER_Y);
    /* Debris starts behind the player by S3 + S4 with a z velocity of 50, against the 40 the
       player was brought toward, so it overtakes. S4 gains 4.5 a call from 151, so later pieces
       start farther back. */
    if (c >= 41) {
        game_8007797C(x + ox, y + oy, field(player, PLAYER_Z) - (scene(S3) + scene(S4)), 0.0f, 0.0f, 50.0f,
                      2.5f + 2.5f * random_unit());
    }
    approach(player + PLAYER_CAMERA, x + scene(S1), 0.1f, 15.0f, 0.0f);
    approach(player + PLAYER_CAMERA + 4, y + 30.0f, 0.1f, 15.0f, 0.0f);
    approach(player + 0xEC, -180.0f, 0.02f, scene(S6), 0.0f);
    approach(scene_float(S6), 3.0f, 1.0f, 0.05f, 0.0f);
    look_at_targets(x, y, field(player, PLAYER_EFFECTIVE_Z) + load_f32(SCROLL));
    if (c >= 201) {
        f32 glow = field(player, 0x25C) + 0.03f;
        /* Rises by 0.03 a call and stops at 0.6, which takes 20 calls from 0. */
        store_f32(player + 0x25C, glow > 0.6f ? 0.6f : glow);
        approach(player + 0x34, 3.0f, 0.5f, 0.1f, 0.0f);
        approach(0x801779A8u, 70.0f, 1.0f, 2.0f, 0.0f);
    }
    if (c == 25) {
        /* Subtracting SCROLL turns the camera's z back into a record's z. The twelve objects then
           stand 2195 apart, the last one 24145 beyond the first. */
        f32 z = field(player, PLAYER_CAMERA + 8) - load_f32(SCROLL);
        for (u32 i = 0; i < 12; i++) {
            game_s7_80193668(0x80161B00u + 0x80 * i, x, y, z + 2195.0f * (f32)i, i);
        }
    } else if (c == 60) {
        remove_first_debris();
    } else if (c == 150) {
        hud_sound(0x1900602Au, 0x800C5D28u, 0);
    } else if (c == 340) {
        /* Comes last in the step because it overwrites the camera, the look-at and the scene
           floats that the lines above have just updated. */
        stage_change(player);
    }
}

/* Takes the current light words as starting values. rings eases these floats and writes them back
   as whole numbers, so the fractions are not lost between calls. */
static void light_floats_from_words(void) {
    for (u32 i = 0; i < LIGHTS; i++) {
        store_f32(LIGHT_FLOATS + 4 * i, (f32)load_s32(LIGHT_WORDS + 4 * i));
    }
}

/* Stage 19 comes up: effects rise from the target, the camera follows the subject up. */
static void arrival(u32 player) {
    s32 c = load_s32(SCENE_COUNTER);
    /* Target and level are set together, so black goes on and off as a cut and not as a fade. */
    fill_black(load_s32(player + PLAYER_TIMER) != 0 ? 255 : 0);
    if (c == 20 && load_u8(VARIANT) != 0) {
        game_s7_801939A0(1);
    } else if (c == 40) {
        game_s7_801939A0(SUBJECT);
        hud_sound(0x2940F026u, TARGET + TARGET_SOUND_SOURCE, 4);
        store_s32(0x80177820u, 1);
        store_s32(0x80178480u, 30);
        store_u16(0x80177BD0u, 30);
    }
    if (c <= 40) {
        approach(player + PLAYER_CAMERA + 8, 1640.0f, 0.05f, 50.0f, 0.0f);
        approach(player + PLAYER_CAMERA + 4, 110.0f, 0.05f, 50.0f, 0.0f);
        approach(player + PLAYER_CAMERA, 0.0f, 0.05f, 50.0f, 0.0f);
        approach(scene_target(TARGET_LOOK_AT_Y), 630.0f, 0.05f, 50.0f, 0.0f);
    } else {
        for (u32 i = 0; i < 3; i++) {
            rising_effect(at(TARGET), 150.0f, 5.5f);
        }
        /* S1 is the pace of the upward look. It starts at 0 and grows on each call, so the view
           leaves the ground slowly and then catches up with the subject. */
        approach(scene_target(TARGET_LOOK_AT_Y), field(object_slot(SUBJECT), 0x08), 1.0f, scene(S1), 0.0f);
        approach(scene_float(S1), 1000.0f, 1.0f, 5.0f, 0.0f);
    }
    if (c == 70) {
        game_8001D444(0, 0x8040, 0, 255);
    } else if (c == 150) {
        /* The counter is not reset here, so rings carries on from 151 and its thresholds belong to
           this step's clock. */
        store_s32(player + PLAYER_SCENE_STEP, 4);
        set_scene(S3, 1.0f);
        set_scene(S1, 1000.0f);
        set_scene(EASING, 1.0f);
        store_f32(object_slot(SUBJECT) + 0xFC, 180.0f);
        store_f32(object_slot(SUBJECT) + 0x08, 1500.0f);
        store_u8(SCENE_MARK, 0);
        store_s32(0x801783DCu, 0x406);
        light_floats_from_words();
        set_scene(S2, 0.0f);
        store_f32(0x801784D4u, -50.0f);
        store_u8(0x80177930u, 1);
        clear_entries();
    }
}

static const f32 light_targets[LIGHTS] = {130.0f, 160.0f, 80.0f, 10.0f, 10.0f, 10.0f};
static const f32 light_steps[LIGHTS] = {10.0f, 10.0f, 10.0f, 5.0f, 5.0f, 5.0f};

static void team_arrives(void) {
    game_s7_80193AE4(0);
    /* Member 0 is brought in without a test; members 1 to 3 need escort words 0 to 2 to be above
       zero. */
    for (u32 member = 1; member <= 3; member++) {
        if (escort_word(member - 1) > 0) {
            game_s7_80193AE4(member);
        }
    }
}

static void into_space(u32 player) {
    /* Turning the counter back from 360 to 340 leaves 60 counts before the first message at 400. */
    store_s32(SCENE_COUNTER, 340);
    store_s32(player + PLAYER_SCENE_STEP, 5);
    set_scene(EASING, 1.0f);
    const CameraTargets camera = {{100.0f, 14800.0f, -1500.0f}, {0.0f, 15000.0f, 0.0f}};
    scene_set_camera_targets(&camera);
    /* Eye and targets get the same values, so space opens on a still camera instead of one gliding
       up from the old scene. */
    for (u32 axis = 0; axis < 3; axis++) {
        store_f32(player + PLAYER_CAMERA + 4 * axis, camera.eye[axis]);
    }
    /* Relies on S1 to S4 being consecutive in the enum. */
    for (u32 n = S1; n <= S4; n++) {
        set_scene(n, 0.0f);
    }
    store_f32(player + 0x34, 0.0f);
    u32 subject = object_slot(SUBJECT);
    store_u16(subject + 0xB8, 101);
    store_f32(subject + 0xFC, 70.0f);
    store_f32(subject + 0x08, 14500.0f);
    store_f32(subject + 0x114, 0.0f);
    store_f32(subject + 0xF8, 0.0f);
    store_f32(subject + 0xF4, 0.0f);
    fill_black(255);
    store_s32(player + PLAYER_TIMER, 3);
    store_s32(STAR_COUNT, 500);
}

/* Rings of effects spread around the subject as the star field comes up. */
static void rings(u32 player) {
    s32 c = load_s32(SCENE_COUNTER);
    add_f32(player + 0x34, scene(S3));
    if (c >= 191) {
        approach(scene_float(S3), 0.3f, 0.05f, 0.02f, 0.0f);
    }
    for (u32 i = 0; i < LIGHTS; i++) {
        if (c >= 206) {
            approach(LIGHT_FLOATS + 4 * i, light_targets[i], 1.0f, light_steps[i], 0.0f);
        }
        /* The cast drops the fraction. The words are rewritten on each call, also before 206 when
           the floats are not yet moving. */
        store_s32(LIGHT_WORDS + 4 * i, (s32)load_f32(LIGHT_FLOATS + 4 * i));
    }
    /* S1 is the camera's height over the subject. It runs from 1000 toward -5000, so the view
       sinks past the subject and ends looking up at it. */
    approach(scene_float(S1), -5000.0f, 0.05f, 15.0f, 0.0f);
    Vector s = at(object_slot(SUBJECT));
    store_f32(player + PLAYER_CAMERA, s.x + 50.0f);
    store_f32(player + PLAYER_CAMERA + 4, s.y + scene(S1));
    store_f32(player + PLAYER_CAMERA + 8, s.z);
    look_at_targets(s.x, s.y + 50.0f, s.z);
    if ((load_s32(GAME_FRAME) & 3) == 0 && c < 215) {
        rising_effect(at(TARGET), 350.0f, 15.5f);
    }
    f32 a = 40.0f * random_unit();
    /* Eight effects 40 degrees apart cover 0 to 280 and leave a gap. The offset a, added in
       radians, turns the ring afresh on each call, and the centre is x 0, z 0. */
    for (u32 k = 0; k < 8; k++) {
        f32 angle = (f32)(40 * k) * DEGREES + a;
        game_8007797C(scene(S2) * sinf(angle), 300.0f, scene(S2) * cosf(angle), 0.0f, 0.0f, 0.0f,
                      15.5f + 5.5f * random_unit());
    }
    approach(scene_float(S2), 10000.0f, 0.05f, 20.0f, 0.0f);
    if (c == 200) {
        team_arrives();
    } else if (c == 190) {
        patch_init_star_field_800a5d6c();
        store_s32(STAR_COUNT, 1000);
        store_s32(player + 0x204, 0);
    } else if (c == 250) {
        store_s32(0x80177840u, 100);
    } else if (c == 360) {
        into_space(player);
    }
}

/* The subject's turns as the messages play, with the third escort's wobble from 920. */
typedef struct {
    s32 counter;
    f32 s3, s2;
} Turn;
static const Turn turns[] = {{600, -45.0f, 80.0f},
                             {680, -20.0f, 45.0f},
                             {750, -30.0f, 90.0f},
                             {780, -45.0f, 30.0f},
                             {830, -25.0f, -20.0f}};

static void subject_turns(u32 subject, s32 c) {
    /* With the third escort present, the wobble replaces the eased turns from 920 on, and 0x164 is
       no longer touched. */
    if (c >= 920 && escort_word(2) > 0) {
        if (c == 920) {
            store_s32(load_u32(PLAYER_RECORD) + PLAYER_TIMER, 25);
            /* 1000 is 40 times the 25 just put in the timer, so the next branch continues from the
               same phase. Each timer unit is worth 40 degrees, nine to a swing, and at timer 0 the
               wobble ends level. */
            store_f32(subject + 0x160, 5.0f * sin_degrees(1000.0f));
        } else {
            store_f32(subject + 0x160,
                      5.0f * sin_degrees(40.0f * (f32)load_s32(load_u32(PLAYER_RECORD) + PLAYER_TIMER)));
        }
        return;
    }
    /* A row's angles stay in S3 and S2 until the next row replaces them. At 650 only S2 returns to
       0, and from 881 both goals are 0 whatever the floats hold. */
    for (u32 i = 0; i < sizeof(turns) / sizeof(turns[0]); i++) {
        if (c == turns[i].counter) {
            set_scene(S3, turns[i].s3);
            set_scene(S2, turns[i].s2);
        }
    }
    if (c == 650) {
        set_scene(S2, 0.0f);
    }
    f32 spin = c >= 881 ? 0.0f : scene(S2), tilt = c >= 881 ? 0.0f : scene(S3);
    approach(subject + 0x160, spin, 0.2f, 2.0f, 0.0f);
    approach(subject + 0x164, tilt, 0.2f, 2.0f, 0.0f);
}

typedef struct {
    s32 counter;
    u32 message, number;
} Message;
static const Message messages_with_variant[] = {
    {400, 0x80182E58u, 30}, {500, 0x80182E7Cu, 20}, {600, 0x80182EA0u, 10}, {800, 0x80182ECCu, 30}};
static const Message messages_without[] = {
    {400, 0x8017E800u, 30}, {500, 0x8017E82Cu, 20}, {600, 0x8017E858u, 10}};

static void play_messages(const Message* messages, u32 count, s32 c) {
    for (u32 i = 0; i < count; i++) {
        if (c == messages[i].counter) {
            game_800BA808(messages[i].message, messages[i].number);
        }
    }
}

/* One star of the field twinkles and drifts. */
static void twinkle(void) {
    u32 star = 1155;
    /* Masking with 15 keeps the index within 16 colours. The 16-bit colour is then put in both
       halves of the word, so 0x1234 becomes 0x12341234. */
    u32 colour = load_u16(STAR_COLOUR_TABLE + 2 * ((u32)(s32)(100.0f * random_unit()) & 15));
    store_u32(load_u32(STAR_COLOURS) + 4 * star, colour << 16 | colour);
    add_f32(load_u32(STAR_X) + 4 * star, 2.0f);
    add_f32(load_u32(STAR_Y) + 4 * star, 1.0f);
}

static void space(u32 player) {
    s32 c = load_s32(SCENE_COUNTER);
    /* The black set by into_space is lifted only on a timer value of exactly 1. */
    if (load_s32(player + PLAYER_TIMER) == 1) {
        store_s32(FILL_TARGET, 0);
        store_s32(FILL_LEVEL, 0);
    }
    u32 subject = object_slot(SUBJECT);
    u32 variant = load_u8(VARIANT) != 0;
    if (variant) {
        /* Up to 999 the eye goal is held 20 short of the subject in z. From 1000 it drifts away by
           S4, which itself grows toward 20, so the retreat starts slowly. */
        if (c < 1000) {
            set_target(TARGET_EYE_Z, field(subject, 0x0C) - 20.0f);
        } else {
            add_f32(scene_target(TARGET_EYE_Z), scene(S4));
            add_f32(scene_target(TARGET_LOOK_AT_X), 0.15f * scene(S4));
            approach(scene_float(S4), 20.0f, 1.0f, 0.1f, 0.0f);
        }
        subject_turns(subject, c);
        /* Stored on each call to undo the rise made at the top of the sequence. tail uses the same
           float, so the look-at is slowed along with the eye. */
        set_scene(EASING, 0.01f);
        approach(scene_float(S1), 10.0f, 1.0f, 0.1f, 0.0f);
        Vector s = at(subject);
        const f32 eye[3] = {s.x - 50.0f, s.y + 10.0f, load_f32(scene_target(TARGET_EYE_Z))};
        for (u32 axis = 0; axis < 3; axis++) {
            approach(player + PLAYER_CAMERA + 4 * axis, eye[axis], scene(EASING), scene(S1), 0.0f);
        }
        set_target(TARGET_LOOK_AT_Y, 15000.0f + sin_degrees(5.5f * game_frame()));
        play_messages(messages_with_variant, sizeof(messages_with_variant) / sizeof(messages_with_variant[0]),
                      c);
        if (c == 900 && escort_word(2) > 0) {
            game_800BA808(0x80182EF8u, 0);
        }
        if (c >= 1301) {
            twinkle();
        }
    } else {
        add_f32(scene_target(TARGET_EYE_X), -1.0f);
        add_f32(scene_target(TARGET_EYE_Y), 0.3f);
        add_f32(scene_target(TARGET_EYE_Z), 4.0f);
        set_target(TARGET_LOOK_AT_Y, 15000.0f + 10.0f * sin_degrees(1.5f * game_frame()));
        for (u32 axis = 0; axis < 3; axis++) {
            approach(player + PLAYER_CAMERA + 4 * axis, load_f32(scene_target(TARGET_EYE_X + axis)),
                     scene(EASING), 50000.0f, 0.0f);
        }
        play_messages(messages_without, sizeof(messages_without) / sizeof(messages_without[0]), c);
        if (c == 600) {
            /* Jumps to 830 and skips the stretch used only by the other variant. This call goes on
               with c at 600, as c was read before the jump. */
            store_s32(SCENE_COUNTER, c + 230);
        }
    }
    if (c == 1050 || c == 1250) {
        store_u8(0x80177830u, c == 1050);
    }
    if (c == 1400) {
        game_8001DBD0(40);
    } else if (c >= 1401) {
        store_s32(FILL_STEP, 4);
        scene_fill_colour(0);
        store_s32(FILL_TARGET, 255);
        /* The closing calls wait for the fill to reach full black, however many counts that takes. */
        if (load_s32(FILL_LEVEL) == 255) {
            store_u16(0x80161A32u, 8);
            store_u8(0x800D3189u, (u8)(game_800A3F50(200) + 1));
            game_8001DC6C(0, 27);
        }
    }
}

/* Entered by other code: the player flies off into state 3 under a chasing camera. */
static void fly_off(u32 player) {
    s32 boost = load_s32(0x80178380u) - 4;
    /* Falls by 4 a call and is held at 0, so 3 becomes 0 and not -1. */
    store_s32(0x80178380u, boost < 0 ? 0 : boost);
    rotate_y(field(player, YAW) + field(player, 0x114) + 180.0f, 0);
    rotate_x(-(field(player, PITCH) + field(player, 0x120) + field(player, 0x4D8)), 1);
    Vector v = transform((Vector){0.0f, 0.0f, field(player, 0xD0)});
    store_f32(player + VELOCITY, v.x);
    store_f32(player + VELOCITY + 4, v.y);
    store_f32(player + VELOCITY + 8, v.z);
    if (load_s32(player + PLAYER_TIMER) == 0) {
        store_s32(player + PLAYER_STATE_WORD, 3);
        store_f32(player + 0x1C, 0.05f);
        store_f32(player + 0x14, 0.2f);
        store_f32(player + 0x18, 0.0f);
        store_f32(0x80161A44u, 12800.0f);
        store_u8(SCENE_MARK, 6);
    }
    set_scene(EASING, 1.0f);
    f32 f = game_frame();
    /* The look-at shakes by up to 2 on each axis. Rates of 40, 30 and 50 degrees a frame keep the
       axes out of step with one another. */
    look_at_targets(field(player, PLAYER_X) + 2.0f * sin_degrees(40.0f * f),
                    field(player, PLAYER_Y) + 2.0f * sin_degrees(30.0f * f),
                    field(player, PLAYER_Z) + 2.0f * sin_degrees(50.0f * f));
    /* Uses the matrix built for the velocity above, so nothing in between may change it. S5 eases
       toward -400, which sets the eye behind the direction of flight. */
    Vector behind = transform((Vector){0.0f, 0.0f, scene(S5)});
    approach(scene_float(S5), -400.0f, 0.05f, 5.0f, 0.0f);
    const f32 eye[3] = {field(player, PLAYER_X) + behind.x, field(player, PLAYER_Y) + behind.y,
                        field(player, PLAYER_Z) + behind.z};
    for (u32 axis = 0; axis < 3; axis++) {
        set_target(TARGET_EYE_X + axis, eye[axis]);
        approach(player + PLAYER_CAMERA + 4 * axis, eye[axis], scene(EASING), 50000.0f, 0.0f);
    }
    approach(player + 0x12C, 0.0f, 0.1f, 0.7f, 0.0f);
    approach(player + 0x34, 0.0f, 0.1f, 0.4f, 0.0f);
}

/* Shared end of each call: the steps set velocities and look-at targets, and here the position,
   the effective z, the summed roll at 0xF8 and the camera's look-at are brought up to date. */
static void tail(u32 player) {
    for (u32 axis = 0; axis < 3; axis++) {
        add_f32(player + PLAYER_X + 4 * axis, field(player, VELOCITY + 4 * axis));
    }
    store_f32(player + PLAYER_EFFECTIVE_Z, field(player, PLAYER_Z) + field(player, 0x8C));
    store_f32(player + 0xF8, field(player, 0xEC) + field(player, 0x12C) + field(player, 0x130));
    approach(player + 0x130, 0.0f, 0.1f, 15.0f, 0.0f);
    angle_approach(player + 0x4D8, 0.0f, 0.1f, 20.0f, 0.0f);
    for (u32 axis = 0; axis < 3; axis++) {
        approach(player + PLAYER_CAMERA + 12 + 4 * axis, load_f32(scene_target(TARGET_LOOK_AT_X + axis)),
                 scene(EASING), 50000.0f, 0.0f);
    }
}

PATCH_REPLACEMENT(patch_ovl7_sequence_80193c4c, 7, 0x80193C4C, void, (u32 player)) {
    /* EASING creeps toward 1 before the step runs, so a value stored by the step wins for the rest
       of the call. */
    approach(scene_float(EASING), 1.0f, 1.0f, 0.01f, 0.0f);
    for (u32 word = 0x4A0; word <= 0x4AC; word += 4) {
        store_s32(player + word, 0);
    }
    switch (load_s32(player + PLAYER_SCENE_STEP)) {
    case 0:
        start(player);
        /* The first call also flies: half_loop reads the counter itself and so sees the zero that
           start has just stored. */
        half_loop(player);
        break;
    case 1:
        half_loop(player);
        break;
    case 2:
        debris_run(player);
        break;
    case 3:
        arrival(player);
        break;
    case 4:
        rings(player);
        break;
    case 5:
        space(player);
        break;
    case STEP_END:
        fly_off(player);
        break;
    default:
        break;
    }
    tail(player);
}
