/* Stage 7's closing scene (section 4): the player rises and turns while the screen fades to white,
   starts again below and climbs while the section's two objects come and go, three escorts join it,
   the camera orbits it, and the scene fades to black and hands the player to state 6. */
#include "scenes.h"

/* A z in the player's record becomes a z for the camera once SCROLL is added, so a stored z of 500
   - scroll reads as 500 to the eye and look-at. */
#define SCROLL 0x80177D20u
#define DISTANCE 0x80177CE8u
#define ORBIT_ANGLE 0x80177A4Cu
#define ORBIT_RATE 0x80177A50u
#define SIDE 0x80177A6Cu
#define ORBIT_HEIGHT 0x801C2774u
#define REFERENCE_X 0x8016F114u
#define REFERENCE_Z 0x8016F11Cu
#define BLINKING 0x801782F8u
#define GAME_FRAME 0x80177DB0u
#define STAGE_RESULT 0x800D3187u
#define PLAYER_STATE_WORD 0x1C8u
#define SPEED 0x0D0u
#define PITCH 0x0E4u
#define YAW 0x0E8u
#define ROLL 0x0ECu

static f32 player(u32 record, u32 offset) {
    return load_f32(record + offset);
}
static f32 scroll(void) {
    return load_f32(SCROLL);
}
static void remove_object(u32 slot) {
    game_80060FBC(object_slot(slot), object_slot(slot) + OBJECT_SOUND_SOURCE);
}
static void audio_fade_commands(void) {
    game_800182F4(0x103200FFu);
    game_800182F4(0x113200FFu);
}

static void set_target(u32 n, f32 value) {
    store_f32(scene_target(n), value);
}

/* The look-at targets and the player's look-at, both at once. */
static void look_at_now(u32 record, f32 x, f32 y, f32 z) {
    const f32 look_at[3] = {x, y, z};
    for (u32 axis = 0; axis < 3; axis++) {
        set_target(TARGET_LOOK_AT_X + axis, look_at[axis]);
        store_f32(record + PLAYER_CAMERA + 12 + 4 * axis, look_at[axis]);
    }
}

/* Zeroes the counter that the later steps compare against and do not reset, so their thresholds
   share one clock to the end. */
static void start(u32 record) {
    store_s32(SCENE_COUNTER, 0);
    store_f32(record + SPEED, 40.0f);
    store_s32(record + 0x234, 1);
    static const u16 cleared[] = {0x4AC, 0x130, 0x12C, 0x110, 0x034, 0x4D8, 0x4A8, 0x4A4, 0x4A0};
    for (u32 i = 0; i < sizeof(cleared) / sizeof(cleared[0]); i++) {
        store_u32(record + cleared[i], 0);
    }
    /* Copying the camera's own eye and look-at into the six targets gives the follow in motion
       nothing to catch up on, so the view does not jump. */
    for (u32 n = 0; n < 6; n++) {
        set_target(n, player(record, PLAYER_CAMERA + 4 * n));
    }
    for (u32 slot = 10; slot < OBJECT_COUNT; slot++) {
        if (load_u16(object_slot(slot) + 0xB6) == 0) {
            remove_object(slot);
        }
    }
    for (u32 slot = 2; slot <= 4; slot++) {
        remove_object(slot);
    }
    store_s32(record + PLAYER_SCENE_STEP, 1);
    /* motion passes scene float 0 to scene_follow_camera on each call; restart sets it to 0 and
       orbit raises it toward 0.5. */
    set_scene(0, 0.1f);
    store_f32(SIDE, random_unit() <= 0.5f ? 1.0f : -1.0f);
}

/* The rise and turn, the fade to white from 230. */
static void rise(u32 record, s32 c) {
    add_f32(DISTANCE, 30.0f);
    approach(record + PITCH, 0.0f, 0.1f, 5.0f, 0.0f);
    approach(record + PLAYER_Y, 200.0f, 0.05f, 10.0f, 0.0f);
    /* Depth counts for a twentieth: an x offset of 100 weighs as much as 2000 in z, so the heading
       follows mostly the sideways offset. */
    f32 heading = game_8009F768(-game_80005100(player(record, PLAYER_X) - load_f32(REFERENCE_X),
                                               (player(record, PLAYER_Z) - load_f32(REFERENCE_Z)) * 0.05f));
    approach(scene_target(TARGET_EYE_Y), 300.0f, 1.0f, 20.0f, 0.0f);
    approach(scene_target(TARGET_LOOK_AT_Y), 290.0f, 1.0f, 20.0f, 0.0f);
    f32 turn = angle_approach(record + YAW, heading, 0.5f, 2.0f, 0.0001f) * 30.0f;
    /* The sign of the yaw step picks the side for a spin of 30 a call, a full 360 in 12 calls.
       From 14 on the same value is the bank to settle toward. */
    if (c < 14) {
        add_f32(record + ROLL, turn >= 0.0f ? 30.0f : -30.0f);
        return;
    }
    angle_approach(record + ROLL, turn, 0.1f, 5.0f, 0.0001f);
    set_target(TARGET_EYE_X, 0.0f);
    set_target(TARGET_LOOK_AT_X, 0.0f);
    if (c >= 200) {
        add_f32(record + PITCH, 1.0f);
        add_f32(record + YAW, 1.0f);
        add_f32(record + ROLL, 1.0f);
    }
    if (c >= 230) {
        store_s32(FILL_TARGET, 255);
        scene_fill_colour(255);
        /* The white fill is requested again on each call, but the audio commands must go out once. */
        if (c == 230) {
            audio_fade_commands();
        }
    }
    /* With SPEED at 0, motion adds no velocity. Until orbit raises it from 1461, the player moves
       only by the position changes in restart and climb_motion. */
    if (c == 400) {
        store_s32(record + PLAYER_SCENE_STEP, 2);
        game_800A6148();
        game_8001CA24(0);
        game_8001A500(record + PLAYER_SOUND_SOURCE);
        store_s32(record + PLAYER_TIMER, 20);
        store_s32(FILL_LEVEL, 250);
        store_f32(record + ROLL, 0.0f);
        store_f32(record + YAW, 0.0f);
        store_f32(record + PITCH, 0.0f);
        store_f32(record + SPEED, 0.0f);
    }
}

/* White: the player placed at the climb's start once the game's timer has run out. */
static void restart(u32 record) {
    add_f32(DISTANCE, 60.0f);
    if (load_s32(record + PLAYER_TIMER) != 0) {
        return;
    }
    /* The position must be stored before the camera is worked out from it. Here z + s comes to
       500, which puts the camera at height 280 and z -3500, and the eye target at z -4400. */
    store_f32(record + PLAYER_Y, 200.0f);
    store_f32(record + PLAYER_X, 0.0f);
    store_u8(record + 0x4C8, 1);
    store_s32(record + PLAYER_SCENE_STEP, 3);
    store_f32(record + PLAYER_Z, -(scroll() - 500.0f));
    game_8001C8B8(0);
    game_8001D444(0, 0x26, 0, 0xFF);
    store_u8(0x80177A98u, 1);
    game_800A6148();
    store_f32(ORBIT_RATE, 0.0f);
    store_f32(ORBIT_ANGLE, 0.0f);
    f32 z = player(record, PLAYER_Z), s = scroll();
    store_f32(record + PLAYER_CAMERA + 4, player(record, PLAYER_Y) + 80.0f);
    store_f32(record + PLAYER_CAMERA, 0.0f);
    store_f32(record + PLAYER_CAMERA + 8, z + s - 4000.0f);
    set_target(TARGET_EYE_Z, z + s - 4900.0f);
    look_at_now(record, 0.0f, 200.0f, z + s);
    set_scene(0, 0.0f);
    remove_object(4);
    remove_object(5);
}

/* Stages the climb by counter: a swerve toward x 400 from 520, the return from 585 and the rise
   toward 950 from 600. Meanwhile z plus scroll is drawn from 500 toward -4350, past the eye that
   restart left at -3500. */
static void climb_motion(u32 record, s32 c) {
    u32 eases_home = c >= 585;
    if (c >= 520 && c < 605) {
        approach(record + PLAYER_X, 400.0f, 0.1f, 10.0f, 0.1f);
        angle_approach(record + ROLL, c < 570 ? -30.0f : 0.0f, 0.1f, 5.0f, 0.1f);
    } else if (c >= 605 && c < 620) {
        /* Fifteen calls, 605 to 619, add 450: one whole roll and 90 more, which the later ranges
           ease toward 45 and then level. */
        add_f32(record + ROLL, 30.0f);
    } else if (c >= 620 && c < 640) {
        angle_approach(record + ROLL, 45.0f, 0.1f, 5.0f, 0.0f);
    } else if (c >= 640) {
        angle_approach(record + ROLL, 0.0f, 0.3f, 7.0f, 0.0f);
    }
    /* From 585 to 604 x is pulled toward 400 and then toward 0 in the same call, which blends the
       swerve into the return. */
    if (eases_home) {
        approach(record + PLAYER_X, 0.0f, 0.2f, 9.0f, 0.0f);
        if (c >= 600) {
            approach(record + PLAYER_Y, 950.0f, 0.1f, 10.0f, 0.0001f);
        }
    }
    approach(record + PLAYER_Z, -(scroll() + 4350.0f), 1.0f, 20.0f, 0.0001f);
    /* These goals read the player's y and z after this call's changes, so the block has to stay
       below them. */
    if (c >= 620) {
        approach(record + PLAYER_CAMERA, 0.0f, 1.0f, 10.0f, 0.0f);
        approach(record + PLAYER_CAMERA + 4, player(record, PLAYER_Y) + 52.0f, 1.0f, 16.0f, 0.0f);
        approach(record + PLAYER_CAMERA + 8, player(record, PLAYER_Z) + scroll() - 50.0f, 1.0f, 21.5f, 0.0f);
    }
    look_at_now(record, player(record, PLAYER_X), player(record, PLAYER_Y),
                player(record, PLAYER_Z) + scroll());
}

static void climb(u32 record, s32 c) {
    store_s32(FILL_STEP, 4);
    add_f32(DISTANCE, 60.0f);
    store_s32(FILL_TARGET, 0);
    if (load_s32(BLINKING) != 0) {
        /* The mask leaves 0 or 2, so the value flips between 0 and 5 every second frame: frames 4
           and 5 give 0, frames 6 and 7 give 5. */
        store_f32(record + 0x4CC, 2.5f * (f32)(load_s32(GAME_FRAME) & 2));
    }
    f32 s = scroll();
    /* The two calls take opposite sides, and each removal follows 100 counts later: 450 to 550 and
       545 to 645. */
    if (c == 450) {
        game_s4_801A0DF8(-1200.0f, -(s + 2500.0f), 90.0f, 2, 1.0f);
    } else if (c == 545) {
        game_s4_801A0DF8(1400.0f, -(s + 3250.0f), -90.0f, 3, 1.0f);
    } else if (c == 550) {
        remove_object(4);
    } else if (c == 645) {
        remove_object(5);
    } else if (c == 700) {
        /* ORBIT_HEIGHT must be set before step 4 runs, because orbit only eases it from this 1000
           down toward 500. */
        store_s32(record + PLAYER_SCENE_STEP, 4);
        patch_spawn_escorts_801a7750();
        store_f32(ORBIT_HEIGHT, 1000.0f);
    }
    climb_motion(record, c);
}

static void orbit(u32 record, s32 c) {
    add_f32(ORBIT_ANGLE, load_f32(ORBIT_RATE) * 0.8f);
    add_f32(DISTANCE, 60.0f);
    store_s32(FILL_STEP, 4);
    store_s32(FILL_TARGET, 0);
    /* A vector of length 700 is turned about y, so at angle 0 the eye sits at z - 700. The turn
       leaves d.y at 0, and the height comes from ORBIT_HEIGHT. */
    rotate_y(load_f32(ORBIT_ANGLE), 0);
    Vector d = transform((Vector){0.0f, 0.0f, -700.0f});
    f32 z = player(record, PLAYER_Z) + scroll();
    /* 8 times 1400 is 11200, so the value starts from 0 without a jump and reaches 80 at 1410. It
       shifts the look-at, not the eye. */
    f32 pull_back = c >= 1400 ? 8.0f * (f32)c - 11200.0f : 0.0f;
    /* From 1440 the eye's y and z targets stay at their last values while the look-at keeps
       tracking the player, who then flies away from a standing camera. */
    if (c < 1440) {
        set_target(TARGET_EYE_X, d.x);
        set_target(TARGET_EYE_Y, load_f32(ORBIT_HEIGHT) + d.y);
        set_target(TARGET_LOOK_AT_X, 0.0f);
        set_target(TARGET_EYE_Z, z + d.z);
        set_target(TARGET_LOOK_AT_Y, player(record, PLAYER_Y) + 75.0f);
        approach(ORBIT_HEIGHT, 500.0f, 0.1f, 1.0f, 0.0001f);
    } else {
        approach(scene_target(TARGET_EYE_X), 0.0f, 0.1f, 1.0f, 0.0001f);
        set_target(TARGET_LOOK_AT_X, 0.0f);
        set_target(TARGET_LOOK_AT_Y, player(record, PLAYER_Y) + 75.0f);
    }
    set_target(TARGET_LOOK_AT_Z, z + 200.0f - pull_back);
    if (c < 1461) {
        approach(ORBIT_RATE, 0.23f, 1.0f, 0.001f, 0.0f);
        approach(scene_float(0), 0.5f, 0.1f, 0.0005f, 0.0f);
    } else {
        add_f32(record + SPEED, 2.0f);
        add_f32(record + PITCH, 0.2f);
        approach(ORBIT_RATE, 0.0f, 1.0f, 0.001f, 0.0f);
        store_f32(record + 0x190, 2.0f);
    }
    if (c == 1560) {
        game_800A6148();
    }
    /* Overrides the target and step stored at the top of this call. The hand-over waits for a fill
       level of 255, not for a count, so the state cannot change before the fade is complete. */
    if (c >= 1531) {
        scene_fill_colour(0);
        store_s32(FILL_TARGET, 255);
        store_s32(FILL_STEP, 8);
        if (load_s32(FILL_LEVEL) == 255) {
            game_8001CA24(0);
            game_8001DBD0(10);
            store_s32(record + PLAYER_STATE_WORD, 6);
            store_s32(record + PLAYER_TIMER, 0);
            store_s32(0x8017837Cu, 4);
            store_u8(STAGE_RESULT, (u8)(1 + game_800A3F50(100)));
        }
    }
}

/* A wingman's word at its call: -1 and 0 each have their message, any other calls the wingman. */
typedef struct {
    s32 counter;
    /* In each row wingman is escort + 1, as escort_word counts from 0. */
    u32 escort, missing_message, absent_message, wingman;
} WingmanCall;
static const WingmanCall wingman_calls[] = {{728, 1, 0x80184B2Cu, 0x80184C68u, 2},
                                            {875, 2, 0x80184AE0u, 0x80184C1Cu, 3},
                                            {1021, 0, 0x80184A94u, 0x80184BD0u, 1}};
/* The escorts' slots as the spawn fills them: slot 0 for the third escort word. */
typedef struct {
    s32 counter;
    u32 slot;
} EscortOrder;
static const EscortOrder escort_orders[] = {{1400, 0}, {1420, 1}, {1440, 2}};

/* Events fire on equality, so a counter value that is skipped loses its event and one seen twice
   fires it twice. */
static void timeline(u32 record, s32 c) {
    if (c == 440) {
        store_s32(0x80177840u, 100);
    } else if (c == 640) {
        game_800BA808(0x801833C0u, 0);
    } else if (c == 1186 || c == 1386) {
        store_u8(0x80177830u, c == 1186);
    } else if (c == 1460) {
        hud_sound(0x09000002u, record + PLAYER_SOUND_SOURCE, 0);
        /* orbit writes 2.0 here from 1461 on, so this 5.0 holds only until the next call. */
        store_f32(record + 0x190, 5.0f);
        store_f32(record + 0x194, 5.0f);
    } else if (c == 1500) {
        audio_fade_commands();
    }
    for (u32 i = 0; i < sizeof(wingman_calls) / sizeof(wingman_calls[0]); i++) {
        const WingmanCall* call = &wingman_calls[i];
        if (c != call->counter) {
            continue;
        }
        s32 word = escort_word(call->escort);
        if (word == -1) {
            game_800BA808(call->missing_message, 90);
        } else if (word == 0) {
            game_800BA808(call->absent_message, 90);
        } else {
            game_80048AC0(call->wingman);
        }
    }
    for (u32 i = 0; i < sizeof(escort_orders) / sizeof(escort_orders[0]); i++) {
        u32 slot = escort_orders[i].slot;
        /* Slots run against the escort words: slot 0 checks word 2 and slot 2 checks word 0. Words
           of 0 or -1 get no order. */
        if (c == escort_orders[i].counter && escort_word(2 - slot) > 0) {
            store_u16(object_slot(slot) + 0xB8, 2);
        }
    }
}

static void motion(u32 record) {
    /* The half turn makes yaw 0 point along -z, the way the climb's z goal lies. */
    rotate_y(player(record, YAW) + player(record, 0x114) + 180.0f, 0);
    rotate_x(-(player(record, 0x120) + player(record, PITCH)), 1);
    Vector v = transform((Vector){0.0f, 0.0f, player(record, SPEED)});
    store_f32(record + 0xC0, v.x);
    store_f32(record + 0xC8, v.z);
    store_f32(record + 0xC4, v.y);
    add_f32(record + PLAYER_X, v.x);
    add_f32(record + PLAYER_Z, v.z);
    store_f32(record + PLAYER_EFFECTIVE_Z, player(record, PLAYER_Z));
    store_f32(record + 0xF8, player(record, ROLL));
    add_f32(record + PLAYER_Y, v.y);
    scene_follow_camera(record, scene(0), 50000.0f, 0.0f);
    /* Two idle sways with separate phases: 10 degrees a call repeats after 36 calls, 8 degrees
       after 45. */
    add_f32(record + 0x88, 10.0f);
    store_f32(record + 0x80, -0.3f * sinf(player(record, 0x88) * DEGREES));
    add_f32(record + 0xF4, 8.0f);
    store_f32(record + 0xF0, sinf(player(record, 0xF4) * DEGREES));
}

PATCH_REPLACEMENT(patch_ovl4_sequence_801a7930, 4, 0x801A7930, void, (u32 record)) {
    s32 c = load_s32(SCENE_COUNTER);
    switch (load_s32(record + PLAYER_SCENE_STEP)) {
    case 0:
        start(record);
        break;
    case 1:
        rise(record, c);
        break;
    case 2:
        restart(record);
        break;
    case 3:
        climb(record, c);
        break;
    case 4:
        orbit(record, c);
        break;
    default:
        break;
    }
    /* The counter is read again because start may just have zeroed it, and the stale c could match
       an event. */
    timeline(record, load_s32(SCENE_COUNTER));
    motion(record);
}
