/* Stage 1's opening (section 3): four escorts and ten targets placed, the camera swinging in behind
   the player, the fourth escort's shots at chosen targets, the radio messages, and the hand-over to
   state 3 once the closing countdown has run out. */
#include "scenes.h"

/* Plays the scene in two steps, flight and closing, chosen by the player's step word, after start
   has filled object slots and scene words. flight moves the camera offsets and lets
   flight_timeline act on fixed values of the scene counter. A new shot goes through the player's
   target and countdown words to fire, then to explode when the countdown reads 1. closing waits
   for its timer and hands over camera and state. tail runs last, because it follows the targets
   and easing the step has set. The exact tests need a counter that advances by one a frame. */
#define SLOT_ESCORT_SHOOTER 3u
#define FIRST_TARGET_A 5u
#define FIRST_TARGET_B 4u
#define SHOT_TARGET 0x1D8u
#define SHOT_VECTOR 0x801955C4u
#define SHOT_KIND 100u
#define LANDED_RECORD 0x80174050u
#define LANDED_SOURCE 0x80174088u
#define PLAYER_STATE_WORD 0x1C8u
#define PLAYER_SCENE_FLAG 0x4C8u
#define PLAYER_DRIFT 0x0ECu
#define PLAYER_HEIGHT_FACTOR 0x148u
#define AUDIO_VALUE 0x80177C90u
#define HAND_OVER_WORD 0x80177838u
#define HAND_OVER_FLAG 0x80178488u
#define STEP_FLIGHT 1
#define STEP_CLOSING 2
#define CLOSING_FRAMES 40
#define CLOSING_COUNTER 811

/* S1 and S4: the eye's and look-at's z offsets, S2 the look-at's x offset, S3 the side of the shots. */
enum { EASING = 0, EYE_Z = 1, LOOK_AT_X = 2, SHOT_SIDE = 3, LOOK_AT_Z = 4 };

static f32 player_x(u32 player) {
    return load_f32(player + PLAYER_X);
}
static f32 player_y(u32 player) {
    return load_f32(player + PLAYER_Y);
}
static f32 player_z(u32 player) {
    return load_f32(player + PLAYER_EFFECTIVE_Z);
}

static void explode(u32 object) {
    game_8007D2C8(load_f32(object + 0x04), load_f32(object + 0x08), load_f32(object + 0x0C), 10.0f);
    /* Clearing the first byte is the same write second_field uses to empty slots, so the position
       has to be read before the slot can be reused. */
    store_u8(object, 0);
    game_s3_8018CCF8(object);
}

static void start(u32 player) {
    store_s32(SCENE_COUNTER, 0);
    for (u32 escort = 0; escort < 3; escort++) {
        /* An escort whose word is 0 or below leaves its slot unfilled. The shooter is placed in
           any case, since the shots start from it. */
        if (escort_word(escort) > 0) {
            patch_spawn_escort_8018c77c(object_slot(escort), escort);
        }
    }
    patch_spawn_escort_8018c77c(object_slot(SLOT_ESCORT_SHOOTER), SLOT_ESCORT_SHOOTER);
    game_s3_8018CAD8();
    for (u32 row = FIRST_TARGET_A; row < FIRST_TARGET_A + PLACEMENT_ROWS_A; row++) {
        /* The row number serves as the slot number too, so moving a row moves its object to
           another slot and the shot table has to follow. */
        patch_place_object_80802500(object_slot(row), 0, row);
    }
    /* These match the camera offsets below and are read by flight later in the same call, so
       change both together. */
    set_scene(LOOK_AT_Z, -22000.0f);
    set_scene(LOOK_AT_X, -13000.0f);
    set_scene(EYE_Z, -13000.0f);
    store_s32(player + PLAYER_SCENE_STEP, STEP_FLIGHT);
    f32 x = player_x(player), y = player_y(player), z = player_z(player);
    const CameraTargets camera = {{x + 100.0f, y, z - 13000.0f}, {x - 13000.0f, y, z - 22000.0f}};
    scene_set_player_camera(player, &camera);
    /* fire flips the side before using it, so the first shot leaves from -74 in x. */
    set_scene(SHOT_SIDE, 1.0f);
}

static void place_beside_shooter(u32 slot, f32 dx, f32 dy, f32 dz) {
    game_s3_8018CA10(object_slot(slot), object_slot(SLOT_ESCORT_SHOOTER), dx, dy, dz);
}

static void move_shooter(f32 dx, f32 dz) {
    u32 shooter = object_slot(SLOT_ESCORT_SHOOTER);
    store_f32(shooter + 0x04, load_f32(shooter + 0x04) + dx);
    store_f32(shooter + 0x0C, load_f32(shooter + 0x0C) + dz);
}

/* The targets move on: the first field's survivors cleared, the second field placed, and the shooter
   shifted for the objects it places beside it and back. */
static void second_field(void) {
    move_shooter(1000.0f, 4000.0f);
    /* Has to come before the placing, because the new rows begin at slot 4 and would be wiped by
       it. */
    for (u32 slot = 4; slot <= 14; slot++) {
        store_u8(object_slot(slot), 0);
    }
    for (u32 row = FIRST_TARGET_B; row < FIRST_TARGET_B + PLACEMENT_ROWS_B; row++) {
        patch_place_object_8080259c(object_slot(row), 0, row);
    }
    /* The rows above are placed with the shooter shifted; slots 13 to 15 are placed from its
       restored position. */
    move_shooter(-1000.0f, -4000.0f);
    place_beside_shooter(13, 1500.0f, 200.0f, 100.0f);
    place_beside_shooter(14, 1200.0f, -200.0f, -500.0f);
    place_beside_shooter(15, 2000.0f, -100.0f, -1000.0f);
    store_u8(object_slot(50), 0);
    /* Slots 16 and 17 were filled at counter 600, so they last 60 frames. */
    store_u8(object_slot(16), 0);
    store_u8(object_slot(17), 0);
}

typedef struct {
    s32 counter;
    u32 target, countdown;
} ShotEvent;
/* The player holds one target and one countdown, so shots must not overlap: the closest two start
   10 frames apart and the longest countdown is 5. The shot at 190 counts 5, 4, 3, 2, 1 and lands
   at 194. */
static const ShotEvent shots[] = {{190, 10, 5}, {230, 6, 3}, {240, 11, 3}, {270, 12, 2}};

typedef struct {
    s32 counter;
    u32 slot, state;
} EscortEvent;
static const EscortEvent escort_events[] = {{680, 3, 10}, {720, 0, 11}, {750, 2, 12}, {780, 1, 13}};

/* The flight's timeline; 1 when it aims a new shot. */
static u32 flight_timeline(u32 player, s32 c) {
    for (u32 i = 0; i < sizeof(escort_events) / sizeof(escort_events[0]); i++) {
        if (c == escort_events[i].counter) {
            store_u16(object_slot(escort_events[i].slot) + 0xB8, (u16)escort_events[i].state);
            /* Returning here skips the clearing of this flag at the end of the chain, so it is
               repeated. */
            store_u8(player + PLAYER_SCENE_FLAG, 0);
            return 0;
        }
    }
    /* Tested as at or above, so the closing cannot be stepped over as an exact value could. */
    if (c >= CLOSING_COUNTER) {
        store_s32(player + PLAYER_SCENE_STEP, STEP_CLOSING);
        /* flight stores 0.1 before calling this function, so the 0 survives for closing to build
           on. */
        set_scene(EASING, 0.0f);
        store_s32(player + PLAYER_TIMER, CLOSING_FRAMES);
        store_u8(player + PLAYER_SCENE_FLAG, 0);
        return 0;
    }
    for (u32 i = 0; i < sizeof(shots) / sizeof(shots[0]); i++) {
        if (c == shots[i].counter) {
            store_u32(player + SHOT_TARGET, shots[i].target);
            store_s32(player + PLAYER_SECOND_TIMER, (s32)shots[i].countdown);
            return 1;
        }
    }
    if (c == 600) {
        place_beside_shooter(16, 100.0f, 500.0f, 1500.0f);
        place_beside_shooter(17, 300.0f, 400.0f, 2000.0f);
    } else if (c == 660) {
        second_field();
    } else if (c == 340) {
        explode(object_slot(8));
    } else if (c >= 661) {
        store_u8(player + PLAYER_SCENE_FLAG, 0);
    }
    return 0;
}

static void fire(u32 target) {
    set_scene(SHOT_SIDE, -scene(SHOT_SIDE));
    u32 shooter = object_slot(SLOT_ESCORT_SHOOTER);
    Vector muzzle = {load_f32(shooter + 0x04) + 74.0f * scene(SHOT_SIDE), load_f32(shooter + 0x08) - 232.0f,
                     load_f32(shooter + 0x0C) - 1190.0f};
    f32 dx = load_f32(target + 0x04) - muzzle.x, dz = load_f32(target + 0x0C) - muzzle.z;
    /* Yaw comes from the x and z offsets, pitch from the height over the level distance. The pitch
       is negated, so a target above the muzzle gives a negative angle. */
    f32 yaw = game_8009F768(game_80005100(dx, dz));
    f32 distance = zorvek_sqrtf(dx * dx + dz * dz);
    f32 pitch = game_8009F768(-game_80005100(load_f32(target + 0x08) - muzzle.y, distance));
    rotate_y(yaw, 0);
    rotate_x(pitch, 1);
    /* Both rotations have to be in place before this turns the stored shot vector to face the
       target. */
    Vector w =
        transform((Vector){load_f32(SHOT_VECTOR), load_f32(SHOT_VECTOR + 4), load_f32(SHOT_VECTOR + 8)});
    game_8006EFA0(SHOT_KIND, muzzle.x + 0.6f * w.x, muzzle.y + 0.8f * w.y, muzzle.z + 0.8f * w.z, w.x, w.y,
                  w.z, pitch, yaw, 0);
}

static void flight(u32 player) {
    f32 x = player_x(player), y = player_y(player), z = player_z(player);
    /* Uses the offsets as the last call left them; the approaches below take effect on the next
       frame. */
    const CameraTargets camera = {{x + 100.0f, y, z + scene(EYE_Z)},
                                  {x + scene(LOOK_AT_X), y + 20.0f, z + scene(LOOK_AT_Z)}};
    scene_set_camera_targets(&camera);
    store_f32(object_slot(SLOT_ESCORT_SHOOTER) + 0xF0, 4.0f);
    approach(scene_float(EYE_Z), 8000.0f, 0.05f, 20.0f, 0.0f);
    approach(scene_float(LOOK_AT_X), 0.0f, 0.05f, 25.0f, 0.0f);
    approach(scene_float(LOOK_AT_Z), 0.0f, 0.05f, 200.0f, 0.0f);
    approach(player + PLAYER_DRIFT, 0.0f, 0.05f, 0.3f, 0.0f);
    set_scene(EASING, 0.1f);
    u32 new_shot = flight_timeline(player, load_s32(SCENE_COUNTER));
    /* Read after the timeline, so a shot aimed in this call is also fired in it, with its new
       target and countdown. */
    s32 countdown = load_s32(player + PLAYER_SECOND_TIMER);
    if (countdown == 0) {
        return;
    }
    u32 target = object_slot(load_u32(player + SHOT_TARGET));
    if (new_shot) {
        fire(target);
    }
    if (countdown == 1) {
        explode(target);
        game_80060FBC(LANDED_RECORD, LANDED_SOURCE);
    }
}

static void closing(u32 player) {
    f32 x = player_x(player), y = player_y(player), z = player_z(player);
    f32 m = load_f32(player + PLAYER_HEIGHT_FACTOR);
    const CameraTargets camera = {{x, y * m + 50.0f, 400.0f}, {x, y * m + 20.0f, z}};
    scene_set_camera_targets(&camera);
    approach(scene_float(EASING), 1.0f, 1.0f, 0.01f, 0.0f);
    /* Until the timer reads 0, only the targets and the easing change. The player then receives
       this same camera, so state 3 begins from the view the closing was moving to. */
    if (load_s32(player + PLAYER_TIMER) != 0) {
        return;
    }
    game_8001D444(0, load_u16(AUDIO_VALUE), 0, 255);
    store_s32(HAND_OVER_WORD, 80);
    store_s32(player + PLAYER_STATE_WORD, 3);
    scene_set_player_camera(player, &camera);
    store_s32(player + PLAYER_SECOND_TIMER, 0);
    store_s32(player + PLAYER_TIMER, 0);
    store_s32(player + PLAYER_SCENE_STEP, 0);
    /* The range includes slot 3, the shooter. */
    for (u32 slot = 0; slot <= SLOT_ESCORT_SHOOTER; slot++) {
        game_80060FBC(object_slot(slot), object_slot(slot) + OBJECT_SOUND_SOURCE);
    }
    store_s32(HAND_OVER_FLAG, 1);
}

/* Messages at fixed frames, the first two only with both wingmen flying. */
static void tail(u32 player) {
    s32 c = load_s32(SCENE_COUNTER);
    /* The same test start uses to fill slots 1 and 2. */
    u32 both_wingmen = escort_word(1) > 0 && escort_word(2) > 0;
    if (c == 500 && both_wingmen) {
        game_800BA808(0x8017B930u, 20);
    } else if (c == 600 && both_wingmen) {
        game_800BA808(0x8017B978u, 30);
    } else if (c == 700) {
        game_800BA808(0x8017B9B4u, 0);
    }
    scene_follow_camera(player, scene(EASING), 20000.0f, 0.0f);
}

PATCH_REPLACEMENT(patch_ovl3_sequence_8018cd8c, 3, 0x8018CD8C, void, (u32 player)) {
    store_s32(FILL_STEP, 4);
    switch (load_s32(player + PLAYER_SCENE_STEP)) {
    case 0:
        /* start and flight share the first call, so targets and easing are set before tail follows
           them. */
        start(player);
        flight(player);
        break;
    case STEP_FLIGHT:
        flight(player);
        break;
    case STEP_CLOSING:
        closing(player);
        break;
    default:
        break;
    }
    tail(player);
}
