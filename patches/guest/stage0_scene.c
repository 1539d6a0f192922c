/* Stage 0's opening (section 2): the player and three escorts descend together while the camera
   visits each escort in turn, the escorts peel away one by one, and a fade to white hands the player
   to state 3; every frame the background texture scrolls with the camera's turn. */
#include "scenes.h"

/* Runs the scene as a state machine, one call a frame. Each call refreshes shared motion in
   every_frame, runs the current step's function with the timer read beforehand, and ends in tail,
   where the camera follows the targets and easing now in force. Steps hand on through next, while
   peel_away and end write step and timer themselves. The scene words carry state between frames,
   and start has to run first to place player, camera and escorts. Many tests match one exact timer
   value, so the timer must fall by one a frame. */
#define BACKGROUND_TEXTURE 0x030184D8u
#define BACKGROUND_WIDTH 64
#define BACKGROUND_HEIGHT 32
#define SCROLL_STEPS_MOST 40
#define HEADING_SIGN 0x80177950u
#define BLINKING 0x801782F8u
#define GAME_FRAME_LOW_BYTE 0x80177DB3u
#define AUDIO_VALUE 0x80177C90u
#define PLAYER_STATE_WORD 0x1C8u
#define PLAYER_SPEED 0x004u
#define PLAYER_BOB 0x080u
#define PLAYER_GLOW 0x4CCu
#define ESCORT_SPIN 0x160u
#define ESCORT_GLOW 0x164u
#define SOUND_ENGINE_CHANGE 0x09000002u

/* S1 and S2 the targets the player's sway eases to, S3 the camera's pan, S4 and S5 the camera's last
   yaw and pitch in degrees, S6 and S7 their turn not yet scrolled, S8 the camera's height. */
enum { EASING, SWAY_A, SWAY_B, PAN, LAST_YAW, LAST_PITCH, YAW_TURN, PITCH_TURN, HEIGHT };

static f32 absolute(f32 x) {
    return x < 0.0f ? -x : x;
}
/* One correction is enough for the difference of two angles within 0 to 360: going from 359 to 1
   gives -358, which becomes 2. */
static f32 wrap_half_turn(f32 degrees) {
    if (degrees > 180.0f) {
        return degrees - 360.0f;
    }
    return degrees < -180.0f ? degrees + 360.0f : degrees;
}
static void scroll_background(u32 direction) {
    game_80099A2C(BACKGROUND_TEXTURE, BACKGROUND_WIDTH, BACKGROUND_HEIGHT, direction);
}
/* Turns of `step` degrees each, as long as `turn` holds one, at most 40 a frame. */
static void scroll_turn(u32 accumulator, f32 step, u32 direction) {
    /* The cap limits a frame to 8 degrees of yaw or 12 of pitch, and the rest stays in the
       accumulator for later frames. A turn of 0.5 with a step of 0.2 scrolls twice and leaves 0.1. */
    for (u32 steps = 0; steps < SCROLL_STEPS_MOST && load_f32(accumulator) >= step; steps++) {
        scroll_background(direction);
        add_f32(accumulator, -step);
    }
}

/* The focus the background turns about: the player, then the escort the camera visits. */
static Vector focus(u32 player, s32 c) {
    if (c < 815) {
        return (Vector){field(player, PLAYER_X), field(player, PLAYER_Y), field(player, PLAYER_EFFECTIVE_Z)};
    }
    /* These limits are on the scene counter, not the step, so changing a timer given to next means
       moving them too. The order matches the visits, escort 0, 2, then 1: 1009 - 815 is 194, close
       to the 190 and 5 frames given to the first escort's two steps. */
    u32 escort = object_slot(c < 1009 ? 0 : c < 1198 ? 2 : 1);
    return (Vector){field(escort, 0x04), field(escort, 0x08), field(escort, 0x0C)};
}

static void background(u32 player) {
    Vector f = focus(player, load_s32(SCENE_COUNTER));
    /* Both angles are measured from a point at z - 20 and y + 15 from the focus to the player's
       current camera. */
    f32 dx = field(player, PLAYER_CAMERA) - f.x, dz = field(player, PLAYER_CAMERA + 8) - (f.z - 20.0f);
    f32 yaw = game_80005100(dx, dz);
    f32 pitch =
        game_80005100(field(player, PLAYER_CAMERA + 4) - (f.y + 15.0f), zorvek_sqrtf(dx * dx + dz * dz));
    /* These two scrolls happen even when the camera is still; its turn adds more below. */
    scroll_background(yaw > 0.0f ? 3 : 2);
    scroll_background(yaw > 0.0f ? 3 : 2);
    f32 yaw_degrees = game_8009F768(-yaw), pitch_degrees = game_8009F768(-pitch);
    f32 yaw_turn = wrap_half_turn(yaw_degrees - scene(LAST_YAW));
    /* Only the size of the turn is summed. The direction comes from this frame's sign, so a
       remainder from a turn one way is scrolled the other way after a reversal. */
    add_f32(scene_float(YAW_TURN), absolute(yaw_turn));
    f32 pitch_turn = wrap_half_turn(pitch_degrees - scene(LAST_PITCH));
    add_f32(scene_float(PITCH_TURN), absolute(pitch_turn));
    scroll_turn(scene_float(YAW_TURN), 0.2f, yaw_turn < 0.0f ? 3 : 2);
    scroll_turn(scene_float(PITCH_TURN), 0.3f, pitch_turn < 0.0f ? 1 : 0);
    set_scene(LAST_YAW, yaw_degrees);
    set_scene(LAST_PITCH, pitch_degrees);
}

/* The tested bit gives two frames lit, then two unlit. This function never writes the unlit value,
   so the caller has to zero the field first, as every_frame and escort_glow do. */
static void blink(u32 address) {
    if (load_s32(BLINKING) != 0 && (load_u8(GAME_FRAME_LOW_BYTE) & 2) != 0) {
        store_f32(address, 5.0f);
    }
}

static void targets(Vector eye, Vector look_at) {
    const CameraTargets camera = {{eye.x, eye.y, eye.z}, {look_at.x, look_at.y, look_at.z}};
    scene_set_camera_targets(&camera);
}
/* Only the heights change, so eye and look-at keep the x and z that the previous step left in the
   targets. */
static void targets_y(f32 y) {
    store_f32(scene_target(TARGET_EYE_Y), y);
    store_f32(scene_target(TARGET_LOOK_AT_Y), y);
}
static Vector position(u32 record, u32 x) {
    return (Vector){field(record, x), field(record, x + 4), field(record, x + 8)};
}
static Vector player_position(u32 player) {
    return (Vector){field(player, PLAYER_X), field(player, PLAYER_Y), field(player, PLAYER_EFFECTIVE_Z)};
}
/* Where a hand-over zeroes EASING, the camera starts its next move slowly and gains pace as this
   climbs towards 0.1. */
static void ease_in(void) {
    approach(scene_float(EASING), 0.1f, 1.0f, 0.001f, 0.0f);
}
static void next(u32 player, s32 step, s32 timer) {
    store_s32(player + PLAYER_SCENE_STEP, step);
    store_s32(player + PLAYER_TIMER, timer);
}

static void start(u32 player) {
    store_f32(player + PLAYER_X, 0.1f);
    store_f32(player + PLAYER_Y, 6000.0f);
    /* The z read here is current, because every_frame renewed it earlier in the same call. */
    Vector p = player_position(player);
    const CameraTargets camera = {{p.x - 400.0f, p.y + 600.0f, p.z + 2000.0f}, {p.x, p.y, p.z + 300.0f}};
    /* The same camera goes to the targets and to the player, so the first frame has no gap to ease
       across. */
    scene_set_camera_targets(&camera);
    scene_set_player_camera(player, &camera);
    store_s32(SCENE_COUNTER, 0);
    next(player, 1, 600);
    for (u32 escort = 0; escort < 3; escort++) {
        game_s2_8018F6F8(object_slot(escort), escort);
        store_u32(object_slot(escort) + 0x88, escort + 2);
    }
    store_s32(FILL_TARGET, 255);
    store_s32(FILL_LEVEL, 255);
    scene_fill_colour(255);
    set_scene(EASING, 0.0f);
    set_scene(SWAY_A, 0.0f);
    set_scene(SWAY_B, 0.0f);
}

static void descent(u32 player, s32 t) {
    Vector p = player_position(player);
    targets((Vector){p.x - 150.0f, p.y - 70.0f, p.z + 150.0f}, p);
    /* The fill stays at full level for about the first 50 frames. Clearing 255 at 3 a step then
       takes 85 steps. */
    if (t < 550) {
        store_s32(FILL_STEP, 3);
        store_s32(FILL_TARGET, 0);
        approach(scene_float(EASING), 0.01f, 1.0f, 0.0005f, 0.0f);
    }
    if (t == 315) {
        store_f32(player + PLAYER_X, 0.0f);
    } else if (t == 270) {
        store_s32(0x80178300u, 0);
        game_800BA808(0x8017AC04u, 0);
    } else if (t == 180) {
        game_800A6028(player + PLAYER_SOUND_SOURCE, 0x09000007u);
    } else if (t == 120) {
        game_800A6028(player + PLAYER_SOUND_SOURCE, 0x09000013u);
    }
    if (t >= 151 && t <= 189) {
        approach(player + 0x4C0, 2.0f, 0.2f, 0.5f, 0.0f);
    }
    if (t < 150) {
        store_s32(player + 0x204, 0);
    }
    /* New sway targets within 30 either way are drawn every 16 frames, from 112 down to 0; a unit
       value of 0.75 gives 15. Later steps draw none, so the pair from t = 0 stays in force for the
       rest of the scene, with tail easing the player towards it. */
    if (t < 120 && t % 16 == 0) {
        set_scene(SWAY_A, (random_unit() - 0.5f) * 60.0f);
        set_scene(SWAY_B, (random_unit() - 0.5f) * 60.0f);
    }
    if (t == 0) {
        next(player, 2, 130);
        set_scene(EASING, 0.0f);
        store_s32(player + 0x204, 0);
    }
}

static void close_up(u32 player, s32 t) {
    Vector p = player_position(player);
    targets((Vector){p.x - 50.0f, p.y + 10.0f, p.z - 10.0f}, (Vector){p.x, p.y + 10.0f, p.z + 10.0f});
    ease_in();
    if (t == 20) {
        game_800BA808(0x8017AC28u, 0);
    } else if (t == 0) {
        next(player, 3, 180);
        store_f32(player + PLAYER_SPEED, 0.0f);
        for (u32 escort = 0; escort < 3; escort++) {
            store_u16(object_slot(escort) + 0xB8, 0);
        }
        /* Sets escort 0 at the start of the approach that first_escort_arrives makes: 300 further
           along z and 80 above the player. */
        add_f32(object_slot(0) + 0x0C, 300.0f);
        store_f32(object_slot(0) + 0x08, p.y + 80.0f);
    }
    blink(player + PLAYER_GLOW);
}

/* Ends on closeness, not on time: once approach returns less than 1 in size, the escort counts as
   arrived. The 180 that close_up puts in the timer is not read by this step. */
static void first_escort_arrives(u32 player) {
    targets_y(field(player, PLAYER_Y) + 10.0f);
    f32 step = approach(object_slot(0) + 0x0C, field(player, PLAYER_Z) + 100.0f, 0.05f, 15.0f, 0.0f);
    if (absolute(step) < 1.0f) {
        next(player, 4, 190);
        set_scene(EASING, 0.0f);
    }
    blink(player + PLAYER_GLOW);
}

/* The camera on escort `slot`, from the eye and look-at offsets given. */
static void visit(u32 slot, Vector eye, Vector look_at) {
    Vector s = position(object_slot(slot), 0x04);
    targets((Vector){s.x + eye.x, s.y + eye.y, s.z + eye.z},
            (Vector){s.x + look_at.x, s.y + look_at.y, s.z + look_at.z});
    ease_in();
}
static void spin(u32 slot, f32 target) {
    approach(object_slot(slot) + ESCORT_SPIN, target, 0.1f, 3.0f, 0.01f);
}
static void escort_glow(u32 slot) {
    store_f32(object_slot(slot) + ESCORT_GLOW, 0.0f);
    blink(object_slot(slot) + ESCORT_GLOW);
}

static void first_escort(u32 player, s32 t) {
    visit(0, (Vector){-50.0f, 10.0f, -10.0f}, (Vector){0.0f, 10.0f, 10.0f});
    if (t == 80) {
        game_800BA808(0x8017AC6Cu, 10);
    }
    if (t < 100) {
        spin(0, 50.0f);
    }
    if (t == 0) {
        next(player, 5, 5);
    }
    escort_glow(0);
    blink(player + PLAYER_GLOW);
}

static void first_escort_leaves(u32 player, s32 t) {
    targets_y(field(object_slot(0), 0x08) + 10.0f);
    /* The spin starts easing back here and third_escort carries it on, since this step lasts only
       about five frames. */
    spin(0, 0.0f);
    if (t == 0) {
        next(player, 6, 190);
        set_scene(EASING, 0.0f);
    }
}

static void third_escort(u32 player, s32 t) {
    /* The look-at moves half as far as the eye, so the view swings round the escort while it
       slides. With PAN at -50 the eye is at x + 50 and the look-at at x - 5. */
    add_f32(scene_float(PAN), -0.5f);
    f32 pan = scene(PAN);
    visit(2, (Vector){100.0f + pan, 10.0f, -70.0f}, (Vector){20.0f + 0.5f * pan, 10.0f, 10.0f});
    spin(0, 0.0f);
    if (t == 80) {
        game_800BA808(0x8017ACA0u, 30);
    } else if (t == 0) {
        next(player, 7, 190);
        set_scene(EASING, 0.0f);
        /* The camera is on escort 2 at this point, so escort 0 can be put back level with the
           player and 240 ahead, ready for peel_away. */
        store_f32(object_slot(0) + 0x08, field(player, PLAYER_Y));
        store_f32(object_slot(0) + 0x0C, field(player, PLAYER_EFFECTIVE_Z) + 240.0f);
    }
    escort_glow(2);
}

static void second_escort(u32 player, s32 t) {
    visit(1, (Vector){20.0f, 10.0f, -50.0f}, (Vector){10.0f, 10.0f, 10.0f});
    if (t == 80) {
        game_800BA808(0x8017ACE4u, 20);
        store_f32(player + PLAYER_X, 0.1f);
    }
    if (t > 0 && t < 100) {
        spin(1, -20.0f);
    }
    if (t == 0) {
        next(player, 8, 300);
        set_scene(EASING, 0.0f);
        /* peel_away uses both words on its first frame, so they are set before it runs; clearing
           PAN also drops what third_escort's swing left there. */
        set_scene(HEIGHT, 50.0f);
        set_scene(PAN, 0.0f);
    }
    escort_glow(1);
}

static void engine_change(u32 player) {
    game_800A6028(player + PLAYER_SOUND_SOURCE, SOUND_ENGINE_CHANGE);
}

/* The escorts peel away: each is readied, marked and sent off with the player's engine change. */
static void peel_away(u32 player, s32 t) {
    Vector p = player_position(player);
    targets((Vector){p.x, p.y + scene(HEIGHT), p.z - 600.0f + scene(PAN)},
            (Vector){p.x, p.y + 20.0f, p.z + 100.0f});
    ease_in();
    if (t < 150) {
        /* PAN sums the speed, which close_up zeroed and the next line raises towards 2, so the eye
           gains on its starting offset of 600 behind the player. */
        add_f32(scene_float(PAN), field(player, PLAYER_SPEED));
        approach(player + PLAYER_SPEED, 2.0f, 1.0f, 0.2f, 0.0f);
    }
    if (t < 100) {
        approach(scene_float(HEIGHT), 10.0f, 0.1f, 0.7f, 0.0f);
    }
    if (t == 200) {
        game_800BA808(0x8017AD14u, 0);
    }
    blink(player + PLAYER_GLOW);
    /* The escorts go 20 frames apart: 80, 60 and 40 give slots 0, 1 and 2, and so do 70, 50 and 30
       below. Each gets 5 in one field, then 2 in another for nine frames, then a state of slot +
       1. Returning early loses nothing, as none of the later tests match these three frames. */
    if (t == 40 || t == 60 || t == 80) {
        store_f32(object_slot((u32)(80 - t) / 20) + 0x188, 5.0f);
        return;
    }
    if (t >= 71 && t <= 79) {
        store_u32(object_slot(0) + 0x7C, 2);
    } else if (t >= 51 && t <= 59) {
        store_u32(object_slot(1) + 0x7C, 2);
    }
    if (t >= 31 && t <= 39) {
        store_u32(object_slot(2) + 0x7C, 2);
    }
    if (t == 70 || t == 50 || t == 30) {
        u32 slot = (u32)(70 - t) / 20;
        store_u16(object_slot(slot) + 0xB8, (u16)(slot + 1));
        engine_change(player);
    } else if (t == 0) {
        store_s32(player + PLAYER_SCENE_STEP, 9);
        engine_change(player);
        store_f32(player + 0x194, 5.0f);
        store_s32(player + PLAYER_TIMER, 3);
        store_f32(player + 0x190, 5.0f);
    }
}

/* Hands the player to state 3. The caller's tail still runs in the same frame, so the height of
   350 stored here ends that frame at 347. */
static void end(u32 player) {
    game_8001D444(0, load_u16(AUDIO_VALUE), 0, 255);
    for (u32 slot = 0; slot < 3; slot++) {
        game_80060FBC(object_slot(slot), object_slot(slot) + OBJECT_SOUND_SOURCE);
    }
    store_s32(0x80177838u, 80);
    store_f32(player + PLAYER_Y, 350.0f);
    store_s32(player + PLAYER_STATE_WORD, 3);
    /* Repeats the 350 stored above, scaled by a player field; the two have to change together. */
    f32 x = field(player, PLAYER_X), height = 350.0f * field(player, 0x148);
    const CameraTargets camera = {{x, height + 50.0f, 30.0f},
                                  {x, height + 20.0f, field(player, PLAYER_EFFECTIVE_Z)}};
    scene_set_player_camera(player, &camera);
    /* With the step back at 0, another call would start the scene over, so the new state has to
       keep the sequence from being run again. */
    store_s32(player + PLAYER_SCENE_STEP, 0);
    store_f32(HEADING_SIGN, 1.0f);
    store_s32(0x80178488u, 1);
    for (u32 word = 0x80178380u; word <= 0x8017838Cu; word += 4) {
        store_s32(word, 0);
    }
    store_s32(FILL_TARGET, 0);
    store_s32(player + PLAYER_TIMER, 15);
}

static void fade_out(u32 player, s32 t) {
    Vector p = player_position(player);
    targets((Vector){p.x, p.y, p.z + 1000.0f}, (Vector){p.x, p.y, p.z + 1100.0f});
    set_scene(EASING, 0.03f);
    store_f32(player + 0x190, 2.0f);
    if (t == 0) {
        /* At 48 a step the fill needs six steps to go from 0 to 255. */
        store_s32(FILL_STEP, 48);
        store_s32(FILL_TARGET, 255);
        scene_fill_colour(255);
    }
    /* The fill level decides the end, not the timer. It has to be below 255 when this step begins,
       which the clearing in descent provides; otherwise the hand-over would come at once. */
    if (load_s32(FILL_LEVEL) == 255) {
        end(player);
    }
}

static void every_frame(u32 player) {
    /* Runs before PLAYER_EFFECTIVE_Z is renewed below, so the background works with the previous
       frame's value. */
    background(player);
    store_s32(player + 0x228, 0);
    f32 heading = game_8009F768(field(load_u32(PLAYER_RECORD), 0x58));
    /* Gives 1 while the heading is within 90 degrees of 0 and -1 otherwise; exactly 90 and 270
       give -1. */
    store_f32(HEADING_SIGN, heading < 90.0f || heading > 270.0f ? 1.0f : -1.0f);
    store_f32(player + PLAYER_EFFECTIVE_Z, field(player, PLAYER_Z) + field(player, 0x8C));
    /* The phases are in degrees. Ten a frame makes a bob 36 frames long and 0.5 either way; the
       three a frame further down makes a swing of 120 frames and 1.5 either way. */
    add_f32(player + 0x88, 10.0f);
    store_s32(player + 0xC8, 0);
    store_f32(player + PLAYER_BOB, sinf(field(player, 0x88) * DEGREES) * -0.5f);
    add_f32(player + 0xF4, 3.0f);
    store_f32(player + 0xF0, sinf(field(player, 0xF4) * DEGREES) * 1.5f);
    game_s2_8018F678();
    /* Resets the glow before the step runs, so a step that does not blink leaves it dark. */
    store_f32(player + PLAYER_GLOW, 0.0f);
}

static void tail(u32 player) {
    scene_follow_camera(player, scene(EASING), 20000.0f, field(player, PLAYER_BOB));
    approach(player + 0x4A0, scene(SWAY_A), 0.2f, 1.0f, 0.0f);
    approach(player + 0x4A8, scene(SWAY_B), 0.2f, 1.0f, 0.0f);
    store_f32(player + 0x4A4, field(player, 0x4A0));
    store_f32(player + 0x4AC, field(player, 0x4A8));
    /* Player, escorts and these companion fields sink by the same 3 a frame, so the offsets
       between them hold. A height left out would drift away from the rest. The 600 frames of
       descent alone use up about 1800 of the 6000 set in start. */
    add_f32(player + 0x44, -3.0f);
    add_f32(player + 0x50, -3.0f);
    add_f32(player + PLAYER_Y, -3.0f);
    for (u32 slot = 0; slot < 3; slot++) {
        add_f32(object_slot(slot) + 0x08, -3.0f);
        add_f32(object_slot(slot) + 0x280, -3.0f);
    }
}

PATCH_REPLACEMENT(patch_ovl2_sequence_8018f880, 2, 0x8018F880, void, (u32 player)) {
    every_frame(player);
    /* Read once before the step, so a timer written by next counts only from the following call. */
    s32 t = load_s32(player + PLAYER_TIMER);
    switch (load_s32(player + PLAYER_SCENE_STEP)) {
    case 0:
        start(player);
        break;
    case 1:
        descent(player, t);
        break;
    case 2:
        close_up(player, t);
        break;
    case 3:
        first_escort_arrives(player);
        break;
    case 4:
        first_escort(player, t);
        break;
    case 5:
        first_escort_leaves(player, t);
        break;
    case 6:
        third_escort(player, t);
        break;
    case 7:
        second_escort(player, t);
        break;
    case 8:
        peel_away(player, t);
        break;
    case 9:
        fade_out(player, t);
        break;
    default:
        break;
    }
    tail(player);
}
