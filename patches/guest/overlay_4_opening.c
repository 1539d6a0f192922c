/* Stage 7's opening scene in state 2: the player flies in under a scripted camera among effects, by
   the scene frame counter, until the screen fill hands control to the player. The dispatcher paces
   it; the scene itself never writes the video frames. */
#include "scenes.h"

/* Runs the scene one frame at a time as a step machine whose step number lives in the player
   record. Each call counts down two words, runs the handler for the current step, then has the
   camera follow its targets and moves the player along its heading. Handlers pass state on through
   shared words: the camera targets, the easing rate in S0, and the fill's level, target and step.
   The approach and low pass end on exact counter values, the descent ends when the camera has come
   far enough, and the hand-over ends when the fill level reads 255. */
#define COUNTDOWN_A 0x80177A10u
#define COUNTDOWN_B 0x80177A14u
#define SCENE_DISTANCE 0x80177CE8u
#define SECOND_TABLE 0x80170130u
#define SECOND_TABLE_RECORDS 100u
#define SECOND_TABLE_RECORD_SIZE 0x8Cu
#define SECOND_TABLE_SOUND_SOURCE 0x80u
#define CAMERA_FLOATS 0x801779A8u /* one a controller */
#define CAMERA_FLOAT_COUNT 4u
#define MAIN_CONTROLLER 0x80177AF8u
#define SOUND_BANK 0x801778A3u
#define PLAYER_SPEED_AFTER 0x80161A54u
#define HAND_OVER_WORD 0x80177838u
#define HAND_OVER_FLOAT 0x80177950u
#define MESSAGE_WORD 0x80178488u
#define HAND_OVER_SOUND_SOURCE 0x800C5D28u

#define APPROACH_SOUND 0x3140807Eu
#define PLAYER_STATE_PLAYING 3

/* S0, the rate the camera eases by. */
enum { EASING = 0 };

/* These values are stored in the player record, so the numbers matter. Steps 5 to 9 would reach
   the dispatcher's default case, which still follows the camera and moves the player. */
enum { STEP_START, STEP_APPROACH, STEP_DESCENT, STEP_LOW_PASS, STEP_HAND_OVER, STEP_DRIFT = 10 };

static u32 object(u32 slot) {
    return object_slot(slot);
}
static void remove_slot(u32 slot) {
    scene_remove(object(slot), object(slot) + OBJECT_SOUND_SOURCE);
}
static void add_distance(f32 distance) {
    store_f32(SCENE_DISTANCE, load_f32(SCENE_DISTANCE) + distance);
}
/* Leaves FILL_LEVEL alone, so the fill starts from whatever level it has. Code that needs a full
   screen at once stores 255 in the level itself. */
static void set_fill(s32 colour, s32 target, s32 step) {
    scene_fill_colour(colour);
    store_s32(FILL_TARGET, target);
    store_s32(FILL_STEP, step);
}
/* Effects of size 20 to 40 scattered over the scene ahead; the random draws are taken in the order
   of the coordinates. */
static void scatter_high_effect(void) {
    /* Each coordinate gets its own statement because C does not fix the order in which call
       arguments are evaluated, and the draws must stay in sequence. Draws of 0.5 give x = 0, y =
       -90, z = -5000 plus the scroll offset, and size 30. */
    f32 x = (random_unit() - 0.5f) * 6000.0f;
    f32 y = (random_unit() - 0.5f) * 5.0f - 90.0f;
    f32 z = random_unit() * 2000.0f - 6000.0f + load_f32(SCROLL_OFFSET);
    game_s4_8019E8B8(x, y, z, 20.0f + 20.0f * random_unit());
}
static void scatter_low_effect(f32 y) {
    f32 x = (random_unit() - 0.5f) * 6000.0f;
    f32 z = (random_unit() - 0.5f) * 2000.0f + 500.0f + load_f32(SCROLL_OFFSET);
    game_s4_8019E8B8(x, y, z, 20.0f + 20.0f * random_unit());
}

/* Resets the counter, but the dispatcher has already read it, so the handlers first see the new
   count on the next call. Zeroing +0x0D0 makes the velocity worked out in fly zero. */
static void start(u32 player) {
    set_field(player, PLAYER_Z, 10000.0f);
    store_s32(SCENE_COUNTER, 0);
    game_80004FC8(1, 0x71AC, 0x263A);
    scene_set_player_camera(
        player, &(const CameraTargets){{-2000.0f, 120.0f, -1800.0f}, {-1000.0f, 1400.0f, -2300.0f}});
    scene_set_camera_targets(
        &(const CameraTargets){{-2800.0f, 120.0f, -2800.0f}, {-1000.0f, 400.0f, -2300.0f}});
    set_scene(EASING, 0.0045f);
    set_field(player, 0x0D0, 0.0f);
    set_field(player, 0x034, 0.0f);
    store_s32(FILL_LEVEL, 255);
    store_s32(FILL_TARGET, 0);
    game_s4_801A0DF8(-750.0f, -2600.0f, 300.0f, 2, 1.0f);
    player_sound(player, APPROACH_SOUND);
    store_s32(player + PLAYER_SCENE_STEP, STEP_APPROACH);
}

/* Events are matched with ==, so each fires only if the handler runs on that exact count. The fill
   is sent to 255 at 370 so that the screen can be covered before the camera cut at 410. */
static void approach_step(u32 player, s32 c) {
    add_distance(30.0f);
    if (c == 140) {
        game_s4_801A0DF8(-400.0f, -2000.0f, 45.0f, 3, 1.0f);
    }
    if (c == 280) {
        game_s4_801A0DF8(-1730.0f, -2300.0f, 250.0f, 1, 1.0f);
    }
    if (c == 100) {
        remove_slot(4);
    }
    if (c == 240) {
        remove_slot(5);
    }
    if (c == 380) {
        remove_slot(6);
    }
    if (c < 3) {
        store_s32(FILL_LEVEL, 255);
    }
    if (c == 370) {
        set_fill(255, 255, 8);
    }
    if (every_nth_frame(7)) {
        scatter_high_effect();
    }
    if (c == 380) {
        for (u32 i = 0; i < SECOND_TABLE_RECORDS; i++) {
            u32 record = SECOND_TABLE + SECOND_TABLE_RECORD_SIZE * i;
            scene_remove(record, record + SECOND_TABLE_SOUND_SOURCE);
        }
        game_s4_801A0DF8(400.0f, -2800.0f, 340.0f, 1, 1.0f);
    }
    if (c == 410) {
        store_s32(player + PLAYER_SCENE_STEP, STEP_DESCENT);
        /* Uses the player's height from before the cut. PLAYER_Y becomes 1200 a few lines below,
           so moving that write up would raise this eye target. */
        scene_set_camera_targets(&(const CameraTargets){{800.0f, field(player, PLAYER_Y) + 200.0f, -3400.0f},
                                                        {200.0f, 1200.0f, -3000.0f}});
        scene_set_player_camera(player,
                                &(const CameraTargets){{200.0f, 140.0f, 400.0f}, {400.0f, 140.0f, -500.0f}});
        set_field(player, PLAYER_Y, 1200.0f);
        set_field(player, PLAYER_Z, -2500.0f);
        for (u32 slot = 0; slot < 3; slot++) {
            game_s4_801A0FD4(object(slot), slot);
        }
        game_8001A55C(player + PLAYER_SOUND_SOURCE, APPROACH_SOUND);
        game_8001D444(0, 0x33, 0, 255);
        game_80057814(player);
        game_8001C8B8(load_u8(SOUND_BANK));
        set_scene(EASING, 0.01f);
    }
}

static void descent(u32 player, s32 c) {
    /* Written on every call of this step, which undoes the fill to 255 begun at count 370 and
       uncovers the new shot. */
    store_s32(FILL_STEP, 8);
    store_s32(FILL_TARGET, 0);
    add_distance(60.0f);
    approach(scene_float(EASING), 0.02f, 1.0f, 0.0000003f, 0.0f);
    if (c == 525) {
        game_800BA808(0x8017F94Cu, 0);
    }
    if (c == 550) {
        remove_slot(5);
        game_s4_801A0DF8(30.0f, -1500.0f, 160.0f, 3, 2.0f);
    }
    /* Tests the camera's z, which the cut at 410 set to 400, instead of the counter. The test has
       to pass before count 615, because low_pass leaves its step only on that exact count. */
    if (field(player, PLAYER_CAMERA + 8) <= -2465.0f) {
        store_s32(player + PLAYER_SCENE_STEP, STEP_LOW_PASS);
        /* Replaces four of the six target components. Eye z stays at -3400 and look-at y at 1200,
           as approach_step left them. */
        scene_set_target(TARGET_EYE_Y, field(player, PLAYER_Y) + 180.0f);
        scene_set_target(TARGET_LOOK_AT_Z, -2800.0f);
        scene_set_target(TARGET_LOOK_AT_X, 0.0f);
        scene_set_target(TARGET_EYE_X, 0.0f);
        set_scene(EASING, 0.06f);
    }
}

static void low_pass(u32 player, s32 c) {
    add_distance(60.0f);
    if (every_nth_frame(3)) {
        /* The effect height falls as the camera rises: a camera y of 1380 gives -400, and 1480
           gives -430. */
        scatter_low_effect((field(player, PLAYER_CAMERA + 4) - 1380.0f) * -0.3f - 400.0f);
    }
    if (c == 615) {
        game_800A6028(player + PLAYER_SOUND_SOURCE, 0x09000002);
        for (u32 slot = 0; slot < 3; slot++) {
            set_field(object(slot), 0x188, 5.0f);
            /* Slots 0, 1 and 2 receive 3, 2 and 1. */
            store_u16(object(slot) + 0x0B8, (u16)(3 - slot));
        }
        set_field(player, 0x190, 5.0f);
        set_field(player, 0x194, 5.0f);
        store_s32(player + 0x1F8, 3);
        store_s32(player + PLAYER_SCENE_STEP, STEP_HAND_OVER);
    }
}

static void hand_over(u32 player) {
    /* Read before the player is moved below, so the last camera cut uses the old x and z with a
       height worked out from the new y. */
    f32 x = field(player, PLAYER_X), y = field(player, PLAYER_Y), z = field(player, PLAYER_EFFECTIVE_Z);
    scene_set_camera_targets(&(const CameraTargets){{x, y, z + 1000.0f}, {x, y, z + 1100.0f}});
    set_scene(EASING, 0.03f);
    /* A controller word past the four would write the camera targets after them. */
    u32 controller = load_u32(MAIN_CONTROLLER);
    if (controller < CAMERA_FLOAT_COUNT) {
        store_f32(CAMERA_FLOATS + 4 * controller, 60.0f);
    }
    set_field(player, 0x190, 2.0f);
    /* low_pass set this word to 3, and the fill starts only once it reads 0. Until the level
       reaches 255 the function returns here on each call, so the one-time hand-over below waits
       for a covered screen. The level must have dropped from 255 during the descent, or the
       hand-over would happen at once. */
    if (load_s32(player + 0x1F8) == 0) {
        set_fill(255, 255, 24);
    }
    if (load_s32(FILL_LEVEL) != 255) {
        return;
    }
    game_8001D444(0, 0x800B, 0, 255);
    set_field(player, PLAYER_Z, 0.0f);
    set_field(player, 0x0D0, load_f32(PLAYER_SPEED_AFTER));
    game_800A6148();
    store_s32(HAND_OVER_WORD, 50);
    store_s32(player + PLAYER_STATE, PLAYER_STATE_PLAYING);
    set_field(player, PLAYER_Y, 350.0f);
    f32 height = field(player, 0x148) * 350.0f;
    scene_set_player_camera(player,
                            &(const CameraTargets){{x, height + 50.0f, 30.0f}, {x, height + 20.0f, z}});
    store_s32(player + PLAYER_SCENE_STEP, STEP_START);
    store_f32(HAND_OVER_FLOAT, 1.0f);
    game_8001D1C8(255, 3);
    hud_sound(0x4100C023u, HAND_OVER_SOUND_SOURCE, 4);
    store_s32(MESSAGE_WORD, 1);
    store_s32(FILL_TARGET, 0);
    store_s32(player + 0x1F8, 15);
    store_s32(load_u32(PLAYER_RECORDS) + 0x264, 255);
}

/* The player moves along its heading: yaw + 180 about y, then the pitch, negated, about x. */
static void fly(u32 player) {
    /* REPLACE starts a new matrix and MULTIPLY adds the pitch to it, so the two calls cannot be
       swapped. With yaw and pitch 0 and a speed of 10, the half turn gives a velocity of (0, 0,
       -10). */
    rotate_y(field(player, 0x0E8) + 180.0f, REPLACE);
    rotate_x(-field(player, 0x0E4), MULTIPLY);
    Vector velocity = transform((Vector){0.0f, 0.0f, field(player, 0x0D0)});
    const f32* v = &velocity.x;
    for (u32 i = 0; i < 3; i++) {
        set_field(player, 0x0C0 + 4 * i, v[i]);
        set_field(player, PLAYER_X + 4 * i, field(player, PLAYER_X + 4 * i) + v[i]);
    }
    set_field(player, PLAYER_EFFECTIVE_Z, field(player, PLAYER_Z) + field(player, 0x08C));
}

PATCH_REPLACEMENT(patch_ovl4_sequence_801a10f4, 4, 0x801A10F4, void, (u32 player)) {
    count_down_word(COUNTDOWN_A);
    count_down_word(COUNTDOWN_B);
    s32 c = load_s32(SCENE_COUNTER);
    switch (load_s32(player + PLAYER_SCENE_STEP)) {
    case STEP_START:
        start(player);
        break;
    case STEP_APPROACH:
        approach_step(player, c);
        break;
    case STEP_DESCENT:
        descent(player, c);
        break;
    case STEP_LOW_PASS:
        low_pass(player, c);
        break;
    case STEP_HAND_OVER:
        hand_over(player);
        break;
    case STEP_DRIFT:
        add_distance(60.0f);
        break;
    default:
        break;
    }
    /* Runs after the handler, so targets and easing changed in this frame already count. The
       player moves afterwards, so the camera follows before this frame's movement is added. */
    scene_follow_camera(player, scene(EASING), 20000.0f, 0.0f);
    fly(player);
}
