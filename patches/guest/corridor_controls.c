/* Game section 4's player controls and camera, in its corridor: the stick's Y signed as the
   inverted-Y option asks (the camera's the other way round). */
#include "controls.h"

#define SECTION_FLOATS 0x801C41B8u
#define FOLLOW_ROLL (SECTION_FLOATS + 0x0C)
#define FOLLOW_PITCH (SECTION_FLOATS + 0x10)
#define SIDE_SWAY (SECTION_FLOATS + 0x24)
#define LIFT (SECTION_FLOATS + 0x28)
#define BOB_STEP (SECTION_FLOATS + 0x60)
#define SECTION_WORDS 0x801C4190u
#define DIVING (SECTION_WORDS + 0x18)
#define SPLASHED (SECTION_WORDS + 0x1C)
#define DIVE_SPEED 0x801BFB60u
#define WATER_HEIGHT 0x80177CC0u
#define EYE_TARGET 0x80177978u /* x, y and z 8 bytes apart */
#define LOOK_AT_TARGET_X 0x801779A0u
#define LOOK_AT_TARGET_Y 0x801779B8u
#define LOOK_AT_TARGET_Z 0x801779C0u
#define LOOK_AT_DEPTH 0x80177D20u
#define CAMERA_STATE 3

/* Steers the camera only while the player's state is 3; in other states both stick inputs count as
   zero, so the pan at 0x30 and tilt at 0x2C ease back to rest. Eye and look-at targets are built
   from the player's position and from the sway and lift that patch_player_controls_801aacf8
   maintains, then the camera's own points at 0x40 and 0x4C ease toward them. */
PATCH_REPLACEMENT(patch_player_camera_801aa8e8, 4, 0x801AA8E8, void, (u32 player)) {
    Stick stick = read_stick(MINUS_Y_WHEN_ON);
    u32 steering = load_u32(player + PLAYER_STATE) == CAMERA_STATE;
    approach(player + 0x30, steering ? (f32)stick.x : 0.0f, 0.05f, 1.0f, 0.05f);
    f32 y = steering ? (f32)stick.y : 0.0f;
    /* Within 50 of the floor the tilt follows only 0.3 of the stick, at half the step limit: a Y
       of 60 aims for 18. */
    if (field(player, 0x78) < load_f32(FLOOR_HEIGHT) + 50.0f) {
        approach(player + 0x2C, y * 0.3f, 0.05f, 1.0f, 0.05f);
    } else {
        approach(player + 0x2C, y, 0.05f, 2.0f, 0.05f);
    }
    /* Scales the sideways offset so that a player at the wall counts as 600 out, whatever the
       corridor's half-width at 0x9C: a half-width of 300 gives k = 2, and an offset of 150 becomes
       300. 0x9C and 0xA0 are divisors and must not be zero. */
    f32 k = 600.0f / field(player, 0x9C);
    f32 centre = field(player, 0xAC), dx = field(player, 0x74) - centre;
    f32 sway = load_f32(SIDE_SWAY), lift = load_f32(LIFT);
    f32 look = field(player, 0x30), tilt = field(player, 0x2C);
    f32 eye[3] = {centre + sway + k * dx - 1.5f * look,
                  field(player, 0x78) * (740.0f / field(player, 0xA0)) - (tilt - 50.0f) + field(player, 0xB0),
                  240.0f};
    f32 look_at_y = 10.0f * field(player, 0x60) +
                    (750.0f / field(player, 0xA0)) * (field(player, 0x78) - field(player, 0xB0)) +
                    0.55f * tilt + field(player, 0xB0) + lift;
    /* Sway moves the two points in opposite directions, so it turns the view: with k = 2, a sway
       of 30 shifts the eye by +30 and this point by -60. */
    f32 look_at[3] = {centre + k * (dx - sway) - 2.0f * field(player, 0x84) - 0.5f * look,
                      look_at_y > 20.0f ? look_at_y : 20.0f,
                      field(player, 0x138) + load_f32(LOOK_AT_DEPTH) - 1.0f};
    /* The look-at words are not evenly spaced as the eye's are, hence a table. */
    static const u32 look_at_targets[3] = {LOOK_AT_TARGET_X, LOOK_AT_TARGET_Y, LOOK_AT_TARGET_Z};
    for (u32 axis = 0; axis < 3; axis++) {
        store_f32(EYE_TARGET + 8 * axis, eye[axis]);
        store_f32(look_at_targets[axis], look_at[axis]);
    }
    /* Read before 0x14 is eased toward 1 below, so a change in the rate first counts on the next
       call. */
    f32 rate = field(player, 0x14);
    approach(player + 0x40, eye[0], rate, 1000.0f, 0.0f);
    approach(player + 0x44, eye[1], rate, 1000.0f, 0.0f);
    approach(player + 0x48, eye[2], 0.2f, 30.0f, 0.0f);
    for (u32 axis = 0; axis < 3; axis++) {
        approach(player + 0x4C + 4 * axis, look_at[axis], rate, 1000.0f, 0.0f);
    }
    approach(player + 0x14, 1.0f, 1.0f, 0.05f, 0.0f);
    approach(player + 0x34, field(player, 0xEC) * -0.3f, 0.1f, 1.5f, 0.0f);
}

/* A follower first steps toward the leader by a share of the leader's size, at most 2 (with
   `step_down` only down from above it, else only up from below it), then eases toward `target`. */
static void follow(u32 follower, f32 leader, f32 share, u32 step_down, f32 target, f32 largest) {
    /* The absolute value keeps the step positive for a negative leader; a leader of -40 with a
       share of 0.5 gives 20, cut to 2. */
    f32 step = __builtin_fabsf(leader * share);
    step = step < 2.0f ? step : 2.0f;
    f32 value = load_f32(follower);
    if (step_down && value > leader) {
        store_f32(follower, value - step);
    }
    if (!step_down && value < leader) {
        store_f32(follower, value + step);
    }
    approach(follower, target, 0.1f, largest, 0.00001f);
}

static f32 half_random(void) {
    return random_unit() - 0.5f;
}

/* Turns the stick into roll and pitch, passes them through the lagging followers into the heading
   0xE8 and pitch 0xE4, and has patch_player_velocity make a velocity of them. Position is then
   advanced and held inside the corridor. The angles must be settled before the velocity call, and
   the velocity before the position. */
PATCH_REPLACEMENT(patch_player_controls_801aacf8, 4, 0x801AACF8, void, (u32 player)) {
    game_s4_801AA4BC(player);
    game_s4_801A99D4(player);
    game_s4_801A8E30();
    /* The same 0.68 is written out again in both stick scalings below, so a new gain has to be
       changed in all three places. */
    store_f32(STICK_GAIN, 0.68f);
    Stick stick = read_stick(PLUS_Y_WHEN_ON);
    approach(player + 0x180, (f32)-stick.x * 0.68f, 1.0f, 10.0f, 0.0001f);
    f32 roll = field(player, 0x180);
    follow(FOLLOW_ROLL, roll, 0.5f, roll < 0.0f, roll, 2.0f);
    f32 followed = load_f32(FOLLOW_ROLL);
    /* Besides limiting the heading's step, this word records whether a wall was met: the value 2
       set below is what later keeps the sway from easing back to 0, so the two must stay equal. */
    store_f32(STEP_LIMIT, 7.0f);
    f32 centre = field(player, 0xAC), half = field(player, 0x9C);
    if (field(player, 0x74) < centre - half + 10.0f && followed >= 20.0f) {
        store_f32(STEP_LIMIT, 2.0f);
        approach(SIDE_SWAY, 30.0f, 0.1f, 10.0f, 0.0001f);
    }
    if (field(player, 0x74) > centre + half - 10.0f && followed <= -20.0f) {
        store_f32(STEP_LIMIT, 2.0f);
        approach(SIDE_SWAY, -30.0f, 0.1f, 10.0f, 0.0001f);
    }
    approach(player + 0xE8, followed, 0.3f, load_f32(STEP_LIMIT), 0.00001f);
    if (load_f32(STEP_LIMIT) != 2.0f) {
        approach(SIDE_SWAY, 0.0f, 0.1f, 20.0f, 0.0001f);
    }
    approach(player + 0x17C, 0.68f * (f32)stick.y, 1.0f, 7.0f, 0.0001f);
    f32 pitch = field(player, 0x17C);
    /* The target is the negated pitch, and the extra step pulls the same way: with pitch 20 and a
       follower at 30, it steps by 1 to 29, then eases toward -20. */
    follow(FOLLOW_PITCH, pitch, 0.05f, pitch > 0.0f, -pitch, 3.0f);
    store_f32(STEP_LIMIT, 10.0f);
    f32 dive = load_f32(FOLLOW_PITCH) * 0.8f;
    f32 floor = load_f32(FLOOR_HEIGHT);
    if (field(player, 0x78) < floor + 50.0f) {
        /* Near the floor a zero or negative pitch is levelled out, slowly. SPLASHED lets the sound
           play once, until the player has risen 50 above the floor. */
        if (dive <= 0.0f) {
            store_f32(STEP_LIMIT, 2.0f);
            dive = 0.0f;
            if (load_u32(SPLASHED) == 0) {
                player_sound(player, 0x09404028u);
                store_u32(SPLASHED, 1);
            }
        }
    } else {
        store_u32(SPLASHED, 0);
    }
    /* Close to the ceiling with a negative pitch neither branch runs, and the lift keeps its
       value. */
    if (field(player, 0x78) < field(player, 0xA0) - 50.0f) {
        approach(LIFT, 0.0f, 0.1f, 1.0f, 0.00001f);
    } else if (dive >= 0.0f) {
        approach(LIFT, 30.0f, 1.0f, 1.0f, 0.00001f);
    }
    approach(player + 0xE4, dive, 1.0f, load_f32(STEP_LIMIT), 0.00001f);
    /* With the stick centred the bank changes at half the usual step limit. */
    approach(player + 0xEC, field(player, 0x180) * 0.7f, 0.08f, stick.x == 0 ? 1.0f : 2.0f, 0.0001f);
    set_field(player, 0xF8, field(player, 0xEC) + field(player, 0x12C) + field(player, 0x130));
    patch_player_velocity(player, field(player, 0x114) + field(player, 0xE8) + 180.0f,
                          field(player, 0xE4) + field(player, 0x120) + field(player, 0x4D8));
    f32 x = field(player, 0x74) + field(player, 0xC0);
    /* Clamping also clears the velocity on that axis. With centre 0 and half-width 500, 495 + 20
       ends at 500 with 0xC0 zero. */
    if (x < centre - half || x > centre + half) {
        x = x < centre - half ? centre - half : centre + half;
        set_field(player, 0xC0, 0.0f);
    }
    set_field(player, 0x74, x);
    f32 y = field(player, 0x78) + field(player, 0xC4);
    f32 top = field(player, 0xA0), bottom = field(player, 0xA4);
    if (y > top || y < bottom) {
        y = y > top ? top : bottom;
        set_field(player, 0xC4, 0.0f);
    }
    set_field(player, 0x78, y);
    /* 0x228 holds one code, not a set of bits: later tests overwrite earlier ones, so the right
       wall and the floor together leave 4. Away from every edge the old value stays. */
    if (x > centre + half - 100.0f) {
        store_u32(player + 0x228, 1);
    }
    if (x < centre - (half - 100.0f)) {
        store_u32(player + 0x228, 2);
    }
    if (y > top - 100.0f + field(player, 0xB0)) {
        store_u32(player + 0x228, 8);
    }
    if (y <= floor + 100.0f) {
        store_u32(player + 0x228, 4);
    }
    /* The speed set here comes too late for this call's velocity. DIVE_SPEED creeps toward -40 and
       is added to the depth velocity, which stops at zero and so never reverses: 12 with -15 gives
       0. */
    if (load_u32(DIVING) != 0) {
        set_field(player, 0xD0, 20.0f);
        approach(DIVE_SPEED, -40.0f, 0.01f, 0.1f, 0.0f);
        f32 sinking = field(player, 0xC8) + load_f32(DIVE_SPEED);
        set_field(player, 0xC8, sinking <= 0.0f ? 0.0f : sinking);
    }
    set_field(player, 0x7C, field(player, 0x7C) + field(player, 0xC8));
    set_field(player, 0x138, field(player, 0x7C));
    /* Uses the phase before it advances, while 0xF0 below uses it after. The camera multiplies
       this by 10, so the look-at point bobs by up to 5. */
    set_field(player, 0x60, sinf(field(player, 0xF4) * 0.7f * DEGREES) * 0.5f);
    set_field(player, 0x88, field(player, 0x88) + 10.0f);
    set_field(player, 0xF4, field(player, 0xF4) + load_f32(BOB_STEP) + 8.0f);
    set_field(player, 0x80, sinf(field(player, 0x88) * DEGREES) * -0.5f);
    set_field(player, 0xF0, sinf(field(player, 0xF4) * DEGREES) * 1.5f);
    if (field(player, 0x78) < load_f32(WATER_HEIGHT) + 50.0f) {
        /* The scratch matrix is shared, so both rotations must directly precede the transform.
           They turn a point 70 along z by the player's heading and pitch, giving the spray's
           offset from the player. */
        rotate_y(field(player, 0x114) + field(player, 0xE8), 0);
        rotate_x(field(player, 0xE4), 1);
        Vector o = transform((Vector){0.0f, 0.0f, 70.0f});
        /* Separate declarations fix the order of the three random draws, which call arguments
           would not. */
        f32 r1 = half_random(), r2 = half_random(), r3 = half_random();
        f32 splash_x = o.x + field(player, 0x74) + r1 * 10.0f,
            splash_y = o.y + field(player, 0x78) + r2 * 10.0f;
        /* Above 1 the push makes spray on each call; otherwise it appears only when the frame
           counter is a multiple of 8, with twice the random spread in depth. */
        if (field(player, 0x110) > 1.0f) {
            set_field(player, 0x178, field(player, 0x178) - 30.0f);
            game_s4_801AC8A8(splash_x, splash_y, field(player, 0x138) + r3 * 10.0f - o.z, 0.4f, 1);
        } else {
            set_field(player, 0x178, field(player, 0x178) - 10.0f);
            if ((load_u32(FRAME_COUNTER_WORD) & 7) == 0) {
                game_s4_801AC8A8(splash_x, splash_y, o.z + field(player, 0x138) + r3 * 20.0f, 0.4f, 0);
            }
        }
    }
}
