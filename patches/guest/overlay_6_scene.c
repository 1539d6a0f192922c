/* Section 6's scripted scene of state 7: the camera on a large target object that moves and bursts
   apart in timed explosions, then the player flying under a swinging camera until the fade hands it
   to state 6. Each call does the work of the scene step, then the frame timeline, the player's drift
   and camera follow, and the end test. */
#include "scenes.h"

/* Plays the scene as a chain of steps stored in the player record, with a separate timeline keyed
   only to the frame counter. Object P leads the first half: its speed at +0x0F0 drives the scroll
   offset, the distance travelled and the player's position, and the camera targets are placed from
   P. After the bursts the player takes over and the camera circles it, until the view turns to
   slot 3. Steps set targets and rates, and the drift and camera code that runs after them in the
   same call uses those values, so the order step, timeline, drift, end test matters. Scene floats
   are reused between steps, so each step sets the ones it depends on. */
#define OBJECT_P_SLOT 0x801BE314u
#define OBJECT_Q_SLOT 0x801BE316u
#define OBJECT_R_SLOT 0x801BE318u
#define SCENE_DISTANCE 0x80177CE8u
#define FORWARD_SPEED 0x80177D08u
#define DRIFT_X_RESULT 0x801779E4u
#define DRIFT_Y_RESULT 0x801779F4u
#define OBJECT_SLOWING 0x801BA1DCu
#define EYE_LIFT 0x8017847Cu
#define FLOOR_LEVEL 0x80177940u
#define MOTION_EXCUSED 0x80178480u
#define MESSAGE_WORD 0x80178488u
#define RESULT_BYTE 0x800D318Bu
#define EVENTS_ENABLED 0x800D3188u
#define SLOT_3 3u

/* The scene floats: S0 the camera's easing rate, S3 the swing angle, S4 and S5 the effect's two
   parameters (S5 also a rate), S6 to S8 the camera's rates and offsets. */
enum { EASING = 0, SWING = 3, EFFECT_A = 4, EFFECT_B = 5, RATE = 6, OFFSET_X = 7, OFFSET_Z = 8 };

/* The player record's drift: the values, their targets, the rate and the timer. */
#define DRIFT_X 0x0ACu
#define DRIFT_Y 0x0B0u
#define DRIFT_RATE 0x0B4u
#define DRIFT_X_TARGET 0x0B8u
#define DRIFT_Y_TARGET 0x0BCu
#define DRIFT_TIMER 0x210u
#define FORWARD 0x140u
#define TRAVELLED 0x144u

/* The order is part of the logic: drift_and_follow compares the step with STEP_BURST to decide
   whether to lift the eye, so new steps must keep the later ones above it. */
enum { STEP_ENTRY, STEP_WAIT, STEP_EASE_IN, STEP_RIDE, STEP_FLASH, STEP_SLOW_DOWN, STEP_BURST, STEP_FLY };

static u32 object_at(u32 slot_word) {
    return object_slot(load_u16(slot_word));
}
static f32 px(u32 object) {
    return load_f32(object + 0x04);
}
static f32 py(u32 object) {
    return load_f32(object + 0x08);
}
static f32 pz(u32 object) {
    return load_f32(object + 0x0C);
}
static void place(u32 object, f32 x, f32 y, f32 z) {
    store_f32(object + 0x04, x);
    store_f32(object + 0x08, y);
    store_f32(object + 0x0C, z);
}
static f32 scroll(void) {
    return load_f32(SCROLL_OFFSET);
}
static f32 target(u32 n) {
    return load_f32(scene_target(n));
}
/* Writes a 32-bit zero, which is both integer 0 and float 0.0, so one list can mix counters such
   as the drift timer at 0x210 with float fields. */
static void zero_fields(u32 player, const u16* offsets, u32 count) {
    for (u32 i = 0; i < count; i++) {
        store_u32(player + offsets[i], 0);
    }
}
/* Takes the length from sizeof, so offsets must be a real array in scope. A pointer would give a
   wrong count. */
#define ZERO_FIELDS(player, offsets) zero_fields(player, offsets, sizeof offsets / sizeof offsets[0])
/* r ± s: a fresh draw for each use. */
static f32 around(f32 r, f32 s) {
    /* A draw of 0.75 with r = 100 and s = 20 gives 110, and a draw of 0.5 gives r itself. */
    return r + (random_unit() - 0.5f) * 2.0f * s;
}
/* Gives the camera and its targets the same values, which makes a hard cut: there is no distance
   left to ease over. */
static void both_camera(u32 player, const CameraTargets* camera) {
    scene_set_camera_targets(camera);
    scene_set_player_camera(player, camera);
}
/* Does not touch FILL_LEVEL. Callers that want to fade down from a covered screen store 255 in the
   level first. */
static void fill(s32 colour, s32 target_level, s32 step) {
    scene_fill_colour(colour);
    store_s32(FILL_TARGET, target_level);
    store_s32(FILL_STEP, step);
}
static void sound_at(u32 object, u32 id) {
    hud_sound(id, object + OBJECT_SOUND_SOURCE, 4);
}

/* Sets the scene up and resets the counter. The dispatcher then runs wait in the same call with a
   count of 0. The easing rate starts at 0 and is not raised until the ease-in step. */
static void entry(u32 player) {
    store_s32(MESSAGE_WORD, 1);
    store_s32(SCENE_COUNTER, 0);
    store_s32(player + 0x234, 0);
    game_800182F4(0x101E00FFu);
    game_800182F4(0x111E00FFu);
    set_scene(EFFECT_B, 240.0f);
    set_scene(EFFECT_A, -60.0f);
    set_scene(EASING, 0.0f);
    store_s32(player + PLAYER_SCENE_STEP, STEP_WAIT);
    set_field(player, 0x0D4, 3.0f);
    static const u16 cleared[] = {0x0D0, 0x0C8, 0x0C4, 0x0C0};
    ZERO_FIELDS(player, cleared);
    store_u32(EYE_LIFT, 0);
    /* Raises zero and negative values to 1 and leaves positive ones alone. */
    if (load_s32(player + 0x264) <= 0) {
        store_s32(player + 0x264, 1);
    }
    u32 r = object_at(OBJECT_R_SLOT);
    /* Object z values do not include the scroll, while camera z values do, so the scroll offset is
       added whenever a camera point is taken from an object. */
    f32 x = px(r), y = py(r), z = pz(r) + scroll();
    both_camera(player, &(const CameraTargets){{x - 250.0f, y + 150.0f, z + 500.0f}, {x, y + 200.0f, z}});
    set_field(player, PLAYER_Y, -3.0f);
    set_field(player, PLAYER_X, 500.0f);
    store_f32(OBJECT_SLOWING, 0.0f);
    static const u16 also_cleared[] = {0x4AC, 0x130, 0x12C, 0x110, 0x034, 0x4D8, 0x4A8,
                                       0x4A4, 0x4A0, 0x170, 0x16C, 0x0F0, 0x080};
    ZERO_FIELDS(player, also_cleared);
}

/* A slot word past the table names no object: the scene's writes to it are skipped, where they
   would land on the records after the table. */
static u32 names_an_object(u32 slot_word) {
    return load_u16(slot_word) < OBJECT_COUNT;
}

/* Pins P and Q to fixed places. It runs at count 70 and then on each ease-in call before 160, so
   neither can wander before the ride. Clearing +0x0F0 also gives P a speed of 0, which the ease-in
   step copies to the player. */
static void hold_p_and_q(void) {
    if (names_an_object(OBJECT_P_SLOT)) {
        u32 p = object_at(OBJECT_P_SLOT);
        place(p, -431.0f, 0.0f, -111174.0f);
        static const u16 still[] = {0x0E8, 0x0EC, 0x0F0};
        ZERO_FIELDS(p, still);
    }
    if (names_an_object(OBJECT_Q_SLOT)) {
        place(object_at(OBJECT_Q_SLOT), -864.0f, 874.0f, -109864.0f);
    }
}

static void wait(u32 player, s32 c) {
    store_u32(0x80161734u, 0);
    /* The set-up below happens on count 70 alone. Earlier calls only clear the word above. */
    if (c != 70) {
        return;
    }
    store_s32(0x80177DC8u, 498);
    /* Steps +0x0B8 of the first object whose kind is 0xDF and stops there. If there is none,
       nothing changes. */
    for (u32 slot = 0; slot < OBJECT_COUNT; slot++) {
        u32 object = object_slot(slot);
        if (load_u16(object + 0x02) == 0xDF) {
            store_u16(object + 0x0B8, (u16)(load_u16(object + 0x0B8) + 1));
            break;
        }
    }
    store_s32(player + PLAYER_SCENE_STEP, STEP_EASE_IN);
    /* The targets and the camera share a look-at point but have different eyes, so the camera
       glides from the second eye to the first once the dispatcher raises the easing rate from
       count 106. */
    scene_set_camera_targets(&(const CameraTargets){{-100.0f, 250.0f, 2090.0f}, {-250.0f, 10.0f, -3210.0f}});
    scene_set_player_camera(player,
                            &(const CameraTargets){{-250.0f, 50.0f, 1580.0f}, {-250.0f, 10.0f, -3210.0f}});
    store_u8(0x801BE312u, 1);
    set_field(player, PLAYER_EFFECTIVE_Z, -111130.0f);
    set_field(player, PLAYER_Z, -111130.0f);
    set_field(player, PLAYER_Y, -3.0f);
    set_field(player, PLAYER_X, 500.0f);
    store_f32(SCROLL_OFFSET, 115930.0f);
    /* TRAVELLED and SCROLL_OFFSET start equal. Later steps add the movement to TRAVELLED and copy
       it to the scroll, so a difference here would show up as a jump. */
    set_field(player, TRAVELLED, 115930.0f);
    store_s32(player + 0x228, 16);
    store_s32(0x80161680u, 330);
    store_f32(OBJECT_SLOWING, 0.0f);
    hold_p_and_q();
}

/* Carries the player along with P. P's speed v is subtracted, so a negative v moves the scene
   forward: v = -40 takes TRAVELLED from 115930 to 115970 and puts the player's z at -116180.
   Before count 252 only the speed is copied. */
static void ride(u32 player, s32 c) {
    u32 p = object_at(OBJECT_P_SLOT);
    f32 v = load_f32(p + 0x0F0);
    set_field(player, 0x0C8, v);
    if (c == 252) {
        scene_set_target(TARGET_EYE_Y, 570.0f);
        set_field(player, 0x118, -23.0f);
        set_field(player, DRIFT_X_TARGET, 20000.0f);
        store_s32(player + DRIFT_TIMER, 1000);
        set_field(player, DRIFT_RATE, 0.0f);
    }
    if (c < 252) {
        return;
    }
    set_field(player, TRAVELLED, field(player, TRAVELLED) - v);
    set_field(player, FORWARD, -v);
    set_field(player, PLAYER_X, px(p) + 500.0f);
    store_f32(SCROLL_OFFSET, field(player, TRAVELLED));
    store_f32(FORWARD_SPEED, -v);
    store_f32(SCENE_DISTANCE, load_f32(SCENE_DISTANCE) - v);
    f32 z = -(field(player, TRAVELLED) + 210.0f);
    set_field(player, PLAYER_Z, z);
    set_field(player, PLAYER_EFFECTIVE_Z, z);
    approach(scene_float(EASING), 1.0f, 0.1f, 0.00025f, 0.0f);
    scene_set_target(TARGET_LOOK_AT_X, px(p) + 2500.0f);
    /* The eye is derived from the look-at target just written, so the look-at must come first. The
       eye ends up at P's x + 160 and at P's scrolled z - 590. */
    scene_set_target(TARGET_EYE_X, target(TARGET_LOOK_AT_X) - 2340.0f);
    scene_set_target(TARGET_LOOK_AT_Z, pz(p) + scroll() - 2000.0f);
    scene_set_target(TARGET_EYE_Z, target(TARGET_LOOK_AT_Z) + 1410.0f);
    /* Cuts to a fixed shot and stops the movement. Setting the drift timer to 0 makes
       drift_and_follow ease +0x114 back towards 0 from this call on. */
    if (c == 389) {
        store_s32(player + PLAYER_SCENE_STEP, STEP_FLASH);
        set_field(player, FORWARD, 0.0f);
        set_field(player, 0x0C8, 0.0f);
        store_f32(DRIFT_Y_RESULT, 0.0f);
        store_f32(DRIFT_X_RESULT, 0.0f);
        store_s32(player + DRIFT_TIMER, 0);
        both_camera(player, &(const CameraTargets){{2750.0f, 50.0f, -620.0f}, {-650.0f, 30.0f, 1900.0f}});
        set_field(player, 0x114, 0.0f);
        store_f32(OBJECT_SLOWING, -100.0f);
        game_8001A838(0x31078085u);
        sound_at(p, 0x31408095u);
        store_u8(0x801BE313u, 0);
    }
}

static void flash(u32 player, s32 c) {
    /* The fill starts 13 counts before the cut at 416 so that it can hide the jump in scroll and
       camera. The cut then sends it back to 0 with a much larger step. */
    if (c == 403) {
        fill(255, 255, 20);
    }
    if (c != 416) {
        return;
    }
    u32 p = object_at(OBJECT_P_SLOT);
    store_s32(player + PLAYER_SCENE_STEP, STEP_SLOW_DOWN);
    set_scene(EASING, 1.0f);
    set_field(player, DRIFT_X, 4600.0f);
    set_field(player, 0x114, 30.0f);
    store_f32(OBJECT_SLOWING, -80.0f);
    /* The scroll jumps by 300 first. TRAVELLED and look_z are both taken from the new value, so
       the three stay in agreement. */
    store_f32(SCROLL_OFFSET, scroll() + 300.0f);
    set_field(player, TRAVELLED, scroll());
    /* These offsets equal the eye offsets used in the cut below, so slow_down, which rebuilds the
       eye from them on each call, carries on from the same picture. */
    set_scene(OFFSET_Z, 2400.0f);
    set_scene(OFFSET_X, 1560.0f);
    set_scene(RATE, 0.5f);
    set_scene(EFFECT_B, 0.0f);
    f32 look_z = scroll() + pz(p) - 2000.0f;
    both_camera(player,
                &(const CameraTargets){{px(p) + 1560.0f, 50.0f, look_z + 2400.0f}, {px(p), 10.0f, look_z}});
    set_field(player, 0x118, -30.0f);
    store_s32(player + DRIFT_TIMER, 1000);
    set_field(player, DRIFT_X_TARGET, 10014.0f);
    set_field(player, DRIFT_RATE, 0.0f);
    store_s32(FILL_STEP, 127);
    store_s32(FILL_TARGET, 0);
}

/* Keeps the player's z tied to the scroll and its x 500 to the side of P. Both z fields get the
   same value, so no offset is left between them. */
static void behind_p(u32 player, u32 p) {
    f32 z = -(scroll() + 210.0f);
    set_field(player, PLAYER_Z, z);
    set_field(player, PLAYER_EFFECTIVE_Z, z);
    set_field(player, PLAYER_X, px(p) + 500.0f);
}

/* Works in overlapping ranges of the counter. From 430 the camera pulls back and rises, before 506
   the player and camera are locked to P, and from 506 the scene coasts to a stop. Count 630 closes
   the step. */
static void slow_down(u32 player, s32 c) {
    u32 p = object_at(OBJECT_P_SLOT);
    if (c < 626) {
        approach(OBJECT_SLOWING, 0.0f, 0.1f, 0.05f, 0.0f);
    }
    if (c >= 430) {
        /* RATE is eased first because the next two calls use it as their rate, so the pull-back
           itself gathers pace. */
        approach(scene_float(RATE), 22.0f, 0.1f, 1.0f, 0.0f);
        approach(scene_float(OFFSET_X), 2600.0f, 0.1f, scene(RATE), 0.0f);
        approach(scene_float(OFFSET_Z), 3800.0f, 0.1f, scene(RATE), 0.0f);
        approach(scene_target(TARGET_EYE_Y), 1300.0f, 0.1f, 17.0f, 0.0f);
    }
    if (c < 506) {
        scene_set_target(TARGET_LOOK_AT_Z, pz(p) + scroll() - 2000.0f);
        scene_set_target(TARGET_LOOK_AT_X, px(p));
        behind_p(player, p);
        set_field(player, 0x0C8, load_f32(p + 0x0F0));
        /* The last value written here, at count 505, is the speed from which the coasting branch
           slows down. */
        set_field(player, FORWARD, -load_f32(p + 0x0F0));
        scene_set_target(TARGET_EYE_X, px(p) + scene(OFFSET_X));
        scene_set_target(TARGET_EYE_Z, target(TARGET_LOOK_AT_Z) + scene(OFFSET_Z));
        game_8007C120(px(p) + 480.0f, py(p) + 15.0f, pz(p) - 400.0f, load_f32(p + 0x0E8), load_f32(p + 0x0EC),
                      0.0f, 0.2f, 10);
    } else {
        /* From here the eye's x and z targets are no longer rewritten and stay where count 505
           left them. Only the eye's height and the look-at point keep moving. */
        set_field(player, 0x0C8, 0.0f);
        if (every_nth_frame(15)) {
            store_s32(0x80178320u, load_s32(0x80178320u) - 1);
            store_s32(0x80178328u, load_s32(0x80178328u) - 1);
            store_s32(0x80178330u, load_s32(0x80178330u) - 2);
        }
        approach(player + FORWARD, 0.0f, 1.0f, 0.6f, 0.0f);
        approach(scene_target(TARGET_LOOK_AT_X), 11700.0f, 0.1f, 50.0f, 0.0f);
        approach(scene_float(EFFECT_B), 30.0f, 0.1f, 0.05f, 0.0f);
        approach(scene_target(TARGET_LOOK_AT_Y), 1600.0f, 0.1f, scene(EFFECT_B), 0.0f);
        /* Once the scene has almost stopped, the drift target becomes the current drift value,
           which ends the sideways drift. Until then the player keeps its place beside P. */
        if (field(player, FORWARD) < 2.5f) {
            set_field(player, DRIFT_X_TARGET, field(player, DRIFT_X));
            store_f32(DRIFT_X_RESULT, 0.0f);
        } else {
            behind_p(player, p);
        }
        static const f32 exhausts[4][3] = {{190.0f, 30.0f, -100.0f},
                                           {190.0f, 30.0f, -120.0f},
                                           {-190.0f, 30.0f, -100.0f},
                                           {-190.0f, 30.0f, -120.0f}};
        for (u32 i = 0; i < 4; i++) {
            game_8007BC7C(px(p) + exhausts[i][0], py(p) + exhausts[i][1], pz(p) + exhausts[i][2], 6.0f);
        }
    }
    /* Both branches leave the frame's movement in FORWARD, and it is applied once here to the
       distance, the scroll and the speed word that drift_and_follow reads. */
    f32 forward = field(player, FORWARD);
    set_field(player, TRAVELLED, field(player, TRAVELLED) + forward);
    store_f32(SCROLL_OFFSET, field(player, TRAVELLED));
    store_f32(SCENE_DISTANCE, load_f32(SCENE_DISTANCE) + forward);
    store_f32(FORWARD_SPEED, forward);
    if (c == 630) {
        game_8001A55C(p + OBJECT_SOUND_SOURCE, 0x31408095u);
        sound_at(p, 0x2940C00Au);
        store_s32(player + PLAYER_SCENE_STEP, STEP_BURST);
        set_field(player, FORWARD, 0.0f);
        set_field(player, 0x0C8, 0.0f);
        store_f32(DRIFT_X_RESULT, 0.0f);
        store_f32(FORWARD_SPEED, 0.0f);
        store_f32(DRIFT_Y_RESULT, 0.0f);
        /* Long enough to last until fly_entry clears the timer at count 940. */
        store_s32(player + DRIFT_TIMER, 10000);
        set_scene(EASING, 1.0f);
        store_u8(0x80137E84u, 1);
        store_u16(0x80177BD0u, 10);
        store_s32(MOTION_EXCUSED, 10);
        set_scene(EFFECT_B, 280.0f);
        set_scene(EFFECT_A, -70.0f);
        store_f32(OBJECT_SLOWING, 0.0f);
    }
}

/* An explosion at P and its offsets, r ± 350 on each axis. */
static void explosion_around(u32 p, f32 dx, f32 dy, f32 dz) {
    /* Separate statements keep the random draws in x, y, z order, which call arguments would not
       guarantee. */
    f32 x = around(px(p) + dx, 350.0f);
    f32 y = around(py(p) + dy, 350.0f);
    f32 z = around(pz(p) + dz, 350.0f);
    game_8007D0E0(x, y, z, 30.0f);
}
/* A piece of P's debris near it and one of the overlay's far off. */
static void debris_pairs(u32 p, u32 count, f32 bx, f32 by, f32 bz) {
    /* Each pass takes four draws, in the order near x, near z, far x, far z. The far piece ignores
       P and lands around x = 11250, z = -139000. */
    for (u32 i = 0; i < count; i++) {
        f32 x = around(px(p) + bx, 500.0f);
        f32 z = around(pz(p) + bz, 500.0f);
        game_800794CC(x, py(p) + by, z, 6.0f);
        f32 far_x = around(11250.0f, 325.0f);
        f32 far_z = around(-139000.0f, 325.0f);
        game_s6_801AF70C(far_x, 300.0f, far_z, 0.7f);
    }
}
static void shock_wave(u32 p) {
    game_8007D9DC(px(p) + 1000.0f, py(p) + 20.0f, -138500.0f, 100.0f, 1000.0f, 0.0f);
}

/* One timed burst: offset places the explosion relative to P, and debris is the centre for the
   pieces. Each pair makes two pieces, so the row with 11 pairs throws 22. */
typedef struct {
    s16 counter, pairs;
    f32 offset[3], size, debris[3];
} Burst;
static const Burst bursts[] = {
    {800, 8, {-3000.0f, 500.0f, 1600.0f}, 10000.0f, {-3000.0f, 700.0f, 1600.0f}},
    {820, 8, {0.0f, 500.0f, 3300.0f}, 14000.0f, {500.0f, 900.0f, 3300.0f}},
    {835, 8, {-1500.0f, 500.0f, 2000.0f}, 80.0f, {-1500.0f, 1200.0f, 2000.0f}},
    {845, 11, {-500.0f, 500.0f, 2800.0f}, 10000.0f, {-500.0f, 900.0f, 2800.0f}},
    {853, 8, {-3500.0f, 500.0f, 2500.0f}, 14000.0f, {-3500.0f, 900.0f, 1500.0f}},
    {860, 8, {-1500.0f, 700.0f, 3000.0f}, 180.0f, {-1500.0f, 1300.0f, 2500.0f}},
};
/* The periodic explosions, each row from its counter on. */
typedef struct {
    s16 from;
    f32 offset[3];
} Explosions;
/* Rows must stay in ascending order, because the loop in burst stops at the first one that is not
   due. At count 745 the first three rows are active. */
static const Explosions periodic[] = {{711, {500.0f, 500.0f, 3000.0f}},
                                      {726, {-1500.0f, 1000.0f, 1700.0f}},
                                      {741, {-3500.0f, 600.0f, 1200.0f}},
                                      {756, {-3000.0f, 400.0f, 1300.0f}}};
#define BURSTS (sizeof bursts / sizeof bursts[0])
#define PERIODIC (sizeof periodic / sizeof periodic[0])

/* Moves the scene from P's destruction to the player's flight behind a full fill that then fades.
   Clearing 0x210 ends the drift, and zeroing the scene floats lets fly build its swing and climb
   from nothing. */
static void fly_entry(u32 player) {
    store_s32(player + PLAYER_SCENE_STEP, STEP_FLY);
    game_800A6148();
    set_field(player, PLAYER_X, field(player, DRIFT_X));
    f32 z = -(scroll() + 210.0f);
    set_field(player, PLAYER_Z, z);
    set_field(player, PLAYER_EFFECTIVE_Z, z);
    game_8007A568(field(player, DRIFT_X) - 1800.0f, -50.0f, 5000.0f - (scroll() + 210.0f), 40.0f);
    store_s32(FILL_LEVEL, 255);
    fill(255, 0, 8);
    set_scene(EASING, 0.0f);
    store_s32(player + 0x234, 1);
    f32 x = field(player, PLAYER_X), y = field(player, PLAYER_Y);
    /* The player's z was just set to -(scroll + 210), so adding the scroll gives a look-at z of
       -210 and an eye z of -510, however far the scene has travelled. */
    f32 look_z = field(player, PLAYER_EFFECTIVE_Z) + scroll();
    both_camera(player, &(const CameraTargets){{x, y + 30.0f, look_z - 300.0f}, {x, y + 70.0f, look_z}});
    static const u16 cleared[] = {0x210, 0x198, 0x4AC, 0x130, 0x12C, 0x110, 0x4A8, 0x4A4, 0x4A0, 0x170,
                                  0x16C, 0x0F0, 0x080, 0x180, 0x17C, 0x178, 0x174, 0x4D8, 0x034};
    ZERO_FIELDS(player, cleared);
    set_field(player, 0x0D0, 5.0f);
    static const u16 also_cleared[] = {0x18C, 0x118, 0x114, 0x194, 0x188, 0x190};
    ZERO_FIELDS(player, also_cleared);
    set_scene(OFFSET_X, 0.0f);
    set_scene(OFFSET_Z, 0.0f);
    set_scene(RATE, 0.0f);
    set_scene(SWING, 0.0f);
    store_s32(player + 0x1D4, 1);
    store_s32(player + 0x1F4, 0);
    set_field(player, 0x0C4, -3.0f);
    /* Written after the camera cut, which therefore uses the player's earlier height. */
    set_field(player, PLAYER_Y, load_f32(FLOOR_LEVEL) - 3.0f);
    store_u8(player + 0x48C, 0);
    static const u16 last_cleared[] = {0x104, 0x10C, 0x0E8, 0x0E4, 0x2BC, 0x184, 0x108, 0x2B4, 0x1DC, 0x1E0};
    ZERO_FIELDS(player, last_cleared);
}

static void burst(u32 player, s32 c) {
    u32 p = object_at(OBJECT_P_SLOT);
    approach(scene_float(EFFECT_A), -60.0f, 1.0f, 0.5f, 0.0f);
    approach(scene_float(EFFECT_B), 240.0f, 1.0f, 2.0f, 0.0f);
    if (every_nth_frame(1)) {
        game_8007797C(11000.0f, 200.0f, -139000.0f, scene(EFFECT_A), 4.0f, scene(EFFECT_B), 20.0f);
    }
    if (c == 710) {
        store_s32(FILL_LEVEL, 255);
        fill(255, 0, 128);
        shock_wave(p);
        game_8007A568(px(p) + 200.0f, py(p) + 700.0f, -137750.0f, 100.0f);
        debris_pairs(p, 8, 0.0f, 1300.0f, 700.0f);
        store_f32(0x8016EC38u, 0.8f);
        explosion_around(p, periodic[0].offset[0], periodic[0].offset[1], periodic[0].offset[2]);
    }
    if (c >= periodic[0].from && every_nth_frame(7)) {
        for (u32 i = 0; i < PERIODIC && c >= periodic[i].from; i++) {
            explosion_around(p, periodic[i].offset[0], periodic[i].offset[1], periodic[i].offset[2]);
        }
    }
    /* Skips the table search while nothing in it can be due: the first burst is at 800, and the
       later events are at 880 and 940. */
    if (c < 756) {
        return;
    }
    for (u32 i = 0; i < BURSTS; i++) {
        const Burst* b = &bursts[i];
        if (c != b->counter) {
            continue;
        }
        if (c == 860) {
            shock_wave(p);
        }
        game_8007A568(px(p) + b->offset[0], py(p) + b->offset[1], pz(p) + b->offset[2], b->size);
        debris_pairs(p, (u32)b->pairs, b->debris[0], b->debris[1], b->debris[2]);
        /* The timeline runs later in the same call and stores 20 in this word for the other burst
           counts. It has no entry for 853, so the 30 stays. */
        if (c == 853) {
            store_s32(MOTION_EXCUSED, 30);
        }
    }
    if (c == 880) {
        store_u16(0x80177BD0u, 10);
        store_u8(0x80137E84u, 1);
        fill(255, 255, 20);
        sound_at(p, 0x2940F026u);
        store_s32(MESSAGE_WORD, 0);
        store_s32(0x80178284u, 0);
    }
    if (c == 940) {
        fly_entry(player);
    }
}

/* Flies the player in stages set by the counter: the eye circles from 1059 to 2119, drifts away
   from 2120, the player climbs from 2160, and the view turns to slot 3 from 2175. The player's own
   update calls run on each frame. */
static void fly(u32 player, s32 c) {
    f32 x = field(player, PLAYER_X), z = field(player, PLAYER_Z);
    if (every_nth_frame(3)) {
        f32 ex = around(x - 1750.0f, 350.0f), ez = around(z + 5000.0f, 350.0f);
        game_8007D0E0(ex, 10.0f, ez, 5.0f);
        f32 sx = around(x - 1800.0f, 20.0f), sz = around(z + 5000.0f, 20.0f);
        game_8007C85C(sx, -100.0f, sz, 9.0f);
    }
    if (c >= 1059 && c <= 2119) {
        approach(scene_float(EASING), 1.0f, 1.0f, 0.005f, 0.0f);
        /* 1080 degrees is three full turns, so the eye ends where it began. An angle of 0 puts it
           300 from the player along z, which matches the cut in fly_entry and avoids a jump. */
        approach(scene_float(SWING), 1080.0f, 0.1f, scene(EASING) * 1.2f, 0.0f);
        rotate_y(-scene(SWING), REPLACE);
        Vector d = transform((Vector){0.0f, 0.0f, -300.0f});
        scene_set_target(TARGET_EYE_X, field(player, PLAYER_X) + d.x);
        scene_set_target(TARGET_EYE_Z, field(player, PLAYER_Z) + scroll() + d.z);
    }
    u32 controls_only = 0;
    if (c >= 2120) {
        approach(scene_float(EASING), 1.0f, 1.0f, 0.001f, 0.0f);
        approach(scene_float(OFFSET_Z), 20.0f, 0.1f, 0.1f, 0.0f);
        approach(scene_target(TARGET_EYE_X), field(player, PLAYER_X) - 2000.0f, 0.1f, scene(OFFSET_Z), 0.0f);
        scene_set_target(TARGET_EYE_Z, target(TARGET_EYE_Z) - 1.0f);
        if (c <= 2174) {
            approach(scene_target(TARGET_LOOK_AT_Y), field(player, PLAYER_Y) + 70.0f, 0.1f, 8.0f, 0.0f);
        }
        /* Easing restarts from 0 on this one frame, undoing the increase just above. The flag lets
           the player's update calls run but skips the look-at and height changes for this frame. */
        if (c == 2120) {
            set_scene(EASING, 0.0f);
            controls_only = 1;
        }
    }
    if (!controls_only && c >= 2160) {
        set_field(player, 0x0C4, 4.0f);
        approach(player + 0x170, 2.0f, 1.0f, 0.3f, 0.0f);
        approach(player + 0x16C, 2.0f, 1.0f, 0.3f, 0.0f);
        if (c >= 2165 && c <= 2180) {
            /* Each side draws its own numbers, so the two puffs are not mirror images. The second
               only has its x offset negated. */
            for (u32 side = 0; side < 2; side++) {
                f32 dx = (random_unit() - 0.5f) * 30.0f;
                f32 dz = (random_unit() - 0.5f) * 30.0f;
                f32 size = 2.0f * random_unit() + 3.5f;
                game_8007BC7C(field(player, PLAYER_X) + (side == 0 ? dx : -dx), 0.0f,
                              field(player, PLAYER_EFFECTIVE_Z) + dz, size);
            }
        }
        /* OFFSET_X serves here as the climb rate passed to the last line of this function.
           fly_entry set it to 0, and it starts to grow at count 2160. */
        approach(scene_float(OFFSET_X), 4.5f, 0.1f, 0.3f, 0.0f);
        set_field(player, PLAYER_EFFECTIVE_Z, field(player, PLAYER_Z));
    }
    game_80045130(player);
    patch_player_controls_80044868(player);
    game_800444BC(player);
    game_800ADF58(player);
    if (controls_only) {
        return;
    }
    /* The player's look-at height is followed up to 2174 and slot 3's from 2175, so the two never
       pull on the same target in one frame. */
    if (c >= 2175) {
        u32 slot_3 = object_slot(SLOT_3);
        approach(scene_target(TARGET_LOOK_AT_Z), pz(slot_3) + scroll() - 300.0f, 0.1f, 20.0f, 0.0f);
        approach(scene_target(TARGET_LOOK_AT_Y), py(slot_3) + 100.0f, 0.1f, 10.0f, 0.0f);
    } else {
        f32 look_z = field(player, PLAYER_EFFECTIVE_Z) + scroll();
        scene_set_target(TARGET_LOOK_AT_Z, look_z);
        /* Written to the camera as well as to the target, so the look-at z keeps up with the
           player without any easing lag. */
        set_field(player, PLAYER_CAMERA + 20, look_z);
    }
    approach(player + PLAYER_Y, 260.0f, 0.1f, scene(OFFSET_X), 0.0f);
}

/* The escort messages: the escort's word chooses between its three. */
typedef struct {
    s16 counter;
    u8 escort, frames_other;
    u32 lost, absent, other;
} EscortMessage;
static const EscortMessage escort_messages[] = {
    {1130, 1, 20, 0x80184A4Cu, 0x80184C68u, 0x80181DA4u},
    {1350, 2, 30, 0x80184A04u, 0x80184C1Cu, 0x80181D10u},
    {1660, 0, 10, 0x801849B8u, 0x80184B7Cu, 0x80181D54u},
};
/* The escorts' slots set up while their words are positive. */
typedef struct {
    s16 counter;
    u8 escort, slot;
} EscortSlotSetUp;
/* Row order matters, because the row index is passed to the set-up call: slots 5, 6 and 7 get 0, 1
   and 2. Slot 3 is set up separately in the timeline with 3. */
static const EscortSlotSetUp escort_set_ups[] = {{1060, 1, 5}, {1240, 2, 6}, {1640, 0, 7}};
/* Counters at which a slot's 16-bit +0x0B8 steps on. */
typedef struct {
    s16 counter, slot;
} SlotStep;
/* These steps do not check the escort words, so a slot's field moves on even if its escort was not
   set up. */
static const SlotStep slot_steps[] = {{2040, 5}, {2080, 6}, {2130, 7}, {2310, 3}};
#define COUNT(table) (sizeof table / sizeof table[0])

static void message(u32 record, u32 value) {
    game_800BA808(record, value);
}

/* Depends on the counter and not on the scene step. Single events share one else-if chain, while
   the three tables are searched on each call, so a table row can fire on the same count as a chain
   event. */
static void timeline(u32 player, s32 c) {
    if (c == 340) {
        message(0x801820E8u, 190);
    } else if (c == 520) {
        message(0x8018211Cu, 190);
    } else if (c == 710 || c == 800 || c == 820 || c == 835 || c == 845 || c == 860) {
        /* Runs after burst in the same call, so the larger effect values stand for this frame.
           Later burst calls ease them back towards 240 and -60. */
        store_s32(MOTION_EXCUSED, 20);
        set_scene(EFFECT_B, 360.0f);
        set_scene(EFFECT_A, -90.0f);
    } else if (c == 910) {
        game_8001D444(0, 0x26, 0, 0xFF);
    } else if (c == 973) {
        store_s32(0x80177840u, 100);
    } else if (c == 1040) {
        message(0x801833C0u, 0);
    } else if (c == 1310) {
        store_f32(0x801BA888u, 220.0f);
    } else if (c == 1420) {
        if (load_u8(EVENTS_ENABLED) != 0) {
            game_s6_801AF44C();
        }
    } else if (c == 1460) {
        store_f32(0x801BA88Cu, 170.0f);
    } else if (c == 1500) {
        if (load_u8(EVENTS_ENABLED) != 0) {
            message(0x80181CB4u, 40);
        }
    } else if (c == 1661) {
        store_f32(0x801BA86Cu, -0.5f);
    } else if (c == 1810) {
        u32 slot_8 = object_slot(8);
        game_80060FBC(slot_8, slot_8 + OBJECT_SOUND_SOURCE);
        store_s32(0x80177820u, 1);
    } else if (c == 1817) {
        store_u8(0x80177830u, 1);
    } else if (c == 1960) {
        u32 slot_3 = object_slot(SLOT_3);
        game_s6_801AF27C(slot_3, 3);
        /* A table entry the game never filled resolves outside guest memory: the word is left. */
        u32 resolved = patch_segmented_address(0x800CBF34u, 0x00FFFFFCu);
        if (resolved != 0) {
            store_u32(slot_3 + 0x028, resolved);
        }
    } else if (c == 2017) {
        store_u8(0x80177830u, 0);
    } else if (c == 2160) {
        /* Falls on the same count at which fly starts the player's climb. */
        store_f32(0x80161A44u, 30000.0f);
        store_s32(player + 0x240, 1);
        game_8001CA24(0);
        hud_sound(0x01008016u, player + PLAYER_SOUND_SOURCE, 0);
    } else if (c == 2440) {
        game_800182F4(0x103C00FFu);
        game_800182F4(0x113C00FFu);
    }
    for (u32 i = 0; i < COUNT(escort_set_ups); i++) {
        const EscortSlotSetUp* e = &escort_set_ups[i];
        if (c == e->counter && escort_word(e->escort) > 0) {
            game_s6_801AF27C(object_slot(e->slot), i);
        }
    }
    for (u32 i = 0; i < COUNT(escort_messages); i++) {
        const EscortMessage* m = &escort_messages[i];
        if (c == m->counter) {
            s32 word = escort_word(m->escort);
            if (word == -1) {
                message(m->lost, 90);
            } else if (word == 0) {
                message(m->absent, 90);
            } else {
                message(m->other, m->frames_other);
            }
        }
    }
    for (u32 i = 0; i < COUNT(slot_steps); i++) {
        if (c == slot_steps[i].counter) {
            u32 slot = object_slot((u32)slot_steps[i].slot);
            store_u16(slot + 0x0B8, (u16)(load_u16(slot + 0x0B8) + 1));
        }
    }
}

static void drift_and_follow(u32 player, s32 c) {
    /* From here the player is placed on slot 3 after the step has run, which overrides the
       position that fly worked out. */
    if (c >= 2300) {
        u32 slot_3 = object_slot(SLOT_3);
        set_field(player, PLAYER_X, px(slot_3));
        set_field(player, PLAYER_Y, py(slot_3));
        set_field(player, PLAYER_Z, pz(slot_3));
    }
    if (load_s32(player + DRIFT_TIMER) != 0) {
        store_s32(player + DRIFT_TIMER, load_s32(player + DRIFT_TIMER) - 1);
        approach(player + 0x114, -field(player, 0x118), 0.03f, 0.5f, 0.0001f);
        /* The rate is updated before the two drift values that use it. It heads for 0.3 of the
           forward speed, so a speed of 40 gives a rate target of 12, and the drift dies away as
           the scene stops. */
        approach(player + DRIFT_RATE, load_f32(FORWARD_SPEED) * 0.3f, 0.1f, 2.0f, 0.0001f);
        store_f32(DRIFT_X_RESULT, approach(player + DRIFT_X, field(player, DRIFT_X_TARGET), 0.1f,
                                           field(player, DRIFT_RATE), 0.0001f));
        store_f32(DRIFT_Y_RESULT, approach(player + DRIFT_Y, field(player, DRIFT_Y_TARGET), 0.1f,
                                           field(player, DRIFT_RATE), 0.0001f));
    } else {
        approach(player + 0x114, 0.0f, 0.03f, 0.5f, 0.0001f);
    }
    /* Comes after the step and the timeline, so the camera follows this frame's targets. The lift
       below is added afterwards and changes the camera itself, not the target. */
    scene_follow_camera(player, scene(EASING), 20000.0f, 0.0f);
    if (load_s32(player + PLAYER_SCENE_STEP) >= STEP_BURST) {
        set_field(player, PLAYER_CAMERA + 4, field(player, PLAYER_CAMERA + 4) + load_f32(EYE_LIFT) * 10.0f);
    }
}

#define PLAYER_STATE_AFTER_SCENE 6

/* Asks for a full fill on each call from count 2501 and changes the player's state only once the
   level reads 255. The fill step is not set here, so the last one written, 8 in fly_entry, stays
   in force unless something else changes it. */
static void end_of_scene(u32 player, s32 c) {
    if (c < 2501) {
        return;
    }
    scene_fill_colour(0);
    store_s32(FILL_TARGET, 255);
    if (load_s32(FILL_LEVEL) == 255) {
        store_s32(player + PLAYER_STATE, PLAYER_STATE_AFTER_SCENE);
        store_s32(0x8017837Cu, 4);
        game_800A6148();
        game_8001DBD0(10);
        store_u8(RESULT_BYTE, (u8)(1 + game_800A3F50(150)));
    }
}

PATCH_REPLACEMENT(patch_ovl6_sequence_801af8f4, 6, 0x801AF8F4, void, (u32 player)) {
    /* The counter is read once and the same value goes to the step, the timeline and the end test,
       so they agree on the frame even when a handler resets the counter. */
    s32 c = load_s32(SCENE_COUNTER);
    switch (load_s32(player + PLAYER_SCENE_STEP)) {
    case STEP_ENTRY:
        entry(player);
        /* entry has just reset the counter, but c still holds the old count. Without this, wait
           and the timeline could act on a stale number. */
        c = 0;
        /* fall through */
    case STEP_WAIT:
        wait(player, c);
        break;
    case STEP_EASE_IN:
        if (c >= 106) {
            approach(scene_float(EASING), 1.0f, 1.0f, 0.005f, 0.0f);
        }
        /* P and Q are held until count 160. On that count the easing goes back to 0 and ride runs
           in the same call, so no frame is lost between the two steps. */
        if (c < 160) {
            hold_p_and_q();
            set_field(player, 0x0C8, load_f32(object_at(OBJECT_P_SLOT) + 0x0F0));
            break;
        }
        store_f32(OBJECT_SLOWING, -40.0f);
        set_scene(EASING, 0.0f);
        store_s32(player + PLAYER_SCENE_STEP, STEP_RIDE);
        ride(player, c);
        break;
    case STEP_RIDE:
        ride(player, c);
        break;
    case STEP_FLASH:
        flash(player, c);
        break;
    case STEP_SLOW_DOWN:
        slow_down(player, c);
        break;
    case STEP_BURST:
        burst(player, c);
        break;
    case STEP_FLY:
        fly(player, c);
        break;
    default:
        break;
    }
    timeline(player, c);
    drift_and_follow(player, c);
    end_of_scene(player, c);
}
