/* Free-movement player controls: the player moves along a velocity turned by its heading, pitch and
   roll, with the stick's Y signed as the inverted-Y option asks. */
#include "controls.h"

/* Turns one stick reading per call into eased player angles, a velocity and a new position, in two
   variants. Both begin with start_free_controls, which resets the step limit that later steps
   raise or read. The first adds up a heading, which wrap_degrees brings back by one full turn (365
   becomes 5), and returns the height softly to its bounds. The second gets its velocity from
   patch_player_velocity and stops x and y at a box. The rotations build on one scratch matrix, so
   a transform has to run before the next chain of rotations begins. */
static f32 wrap_degrees(f32 angle) {
    if (angle >= 360.0f) {
        angle -= 360.0f;
    }
    if (angle < 0.0f) {
        angle += 360.0f;
    }
    return angle;
}

/* Exactly one of Z and R held slows the sideways lean. */
static f32 lean_factor(u32 player, f32 low_factor, f32 high_factor) {
    /* Below 70 units over the floor the low factor applies. The 0.1 on the next line replaces this
       choice; it does not multiply it. */
    f32 factor = field(player, 0x78) < load_f32(FLOOR_HEIGHT) + 70.0f ? low_factor : high_factor;
    return buttons_held(BUTTON_Z) != buttons_held(BUTTON_R) ? 0.1f : factor;
}

/* Near the floor a downward pitch is held level; otherwise the pitch follows the stick. */
static void pitch_toward(u32 player, f32 stick_y) {
    f32 target = -stick_y * 0.68f;
    /* A centred stick gives a target of 0 and takes this branch too, so near the floor the pitch
       levels out by itself. A positive target, such as 34 from a stick_y of -50, is still
       followed. */
    if (target <= 0.0f && field(player, 0x78) < load_f32(FLOOR_HEIGHT) + 50.0f) {
        store_f32(STEP_LIMIT, 4.6f);
        approach(player + 0xE4, 0.0f, 0.2f, 4.6f, 0.03f);
    } else {
        approach(player + 0xE4, target, 0.1f, 2.3f, 0.03f);
    }
}

/* The stick through the roll, into the four wing flaps. */
static void flap_wings(u32 player, f32 sideways, f32 stick_y) {
    /* The y part moves all four targets alike, while x beyond 5 either way splits one pair: an o
       of (-20, 10) gives 10 and -30 for 0x4A0 and 0x4A4, and -10 for the other two. */
    game_80005FE0(scratch_matrix(), field(player, 0x12C) * -DEGREES, 0);
    Vector o = transform((Vector){sideways * 0.75f, stick_y * 0.75f, 0.0f});
    approach(player + 0x4C4, 0.0f, 0.1f, 100.0f, 0.0f);
    f32 a = o.x < -5.0f ? -o.x : 0.0f;
    approach(player + 0x4A0, a - o.y, 0.1f, 100.0f, 0.0f);
    approach(player + 0x4A4, -o.y - a, 0.1f, 100.0f, 0.0f);
    f32 b = o.x > 5.0f ? o.x : 0.0f;
    approach(player + 0x4A8, b - o.y, 0.1f, 100.0f, 0.0f);
    approach(player + 0x4AC, -o.y - b, 0.1f, 100.0f, 0.0f);
}

static void start_free_controls(u32 player, Stick* stick) {
    /* Has to come before the steering: an earlier call can leave the limit at 4.6 or 6.9, and a
       gentle turn would then ease too fast. */
    store_f32(STEP_LIMIT, 2.3f);
    store_f32(STICK_GAIN, 0.68f);
    *stick = read_stick(PLUS_Y_WHEN_ON);
    game_8009BD38(player + 0x4D8, 0.0f, 0.1f, 5.0f, 0.01f);
}

void patch_player_velocity(u32 player, f32 heading, f32 pitch) {
    rotate_y(heading, 0);
    game_80005D44(scratch_matrix(), pitch * -DEGREES, 1);
    Vector along = transform((Vector){0.0f, 0.0f, field(player, 0xD0)});
    /* Widens sideways and vertical travel without touching forward speed, so it has to happen
       before the next rotations mix the axes. */
    along.x *= 1.4f;
    along.y *= 1.4f;
    rotate_y(field(player, 0x114), 0);
    rotate_x(field(player, 0x120), 1);
    Vector turned = transform(along);
    /* The minus sign matches the half turn the caller adds to the heading: with the other angles
       at 0, a speed of 40 and a 0x110 of 10 give a z of -50. */
    Vector back = transform((Vector){0.0f, 0.0f, -field(player, 0x110)});
    set_field(player, 0xC0, (turned.x + back.x) * field(player, 0x150));
    set_field(player, 0xC4, (turned.y + back.y) * field(player, 0x150));
    set_field(player, 0xC8, turned.z + back.z);
}

PATCH_REPLACEMENT(patch_player_controls_800ae4a4, 1, 0x800AE4A4, void, (u32 player)) {
    Stick stick;
    start_free_controls(player, &stick);
    f32 sideways = -(f32)stick.x;
    flap_wings(player, sideways, (f32)stick.y);
    f32 roll = field(player, 0x12C);
    u32 turning_hard = (roll > 10.0f && stick.x < 0) || (roll < -10.0f && stick.x > 0);
    if (turning_hard) {
        store_f32(STEP_LIMIT, 4.6f);
    }
    approach(player + 0xE8, sideways * 0.68f, turning_hard ? 0.2f : 0.1f, load_f32(STEP_LIMIT), 0.03f);
    /* The yaw sets how fast the heading turns: a settled yaw of 34 adds 34 * 0.03 = 1.02 degrees
       per call, or 1.7 in a hard turn. */
    approach(player + 0x11C, field(player, 0xE8) * (turning_hard ? 0.05f : 0.03f), 0.1f, 0.8f, 0.05f);
    set_field(player, 0x114, wrap_degrees(field(player, 0x114) + field(player, 0x11C)));
    store_f32(STEP_LIMIT, 2.3f);
    pitch_toward(player, (f32)stick.y);
    approach(player + 0xEC, sideways * 0.6f * lean_factor(player, 0.8f, 1.5f), 0.1f,
             stick.x == 0 ? 1.0f : 4.0f, 0.03f);
    set_field(player, 0xF8, field(player, 0xEC) + field(player, 0x12C) + field(player, 0x130));
    rotate_y(field(player, 0x114) + field(player, 0xE8) + 180.0f, 0);
    game_80005D44(scratch_matrix(),
                  (field(player, 0xE4) + field(player, 0x120) + field(player, 0x4D8)) * -DEGREES, 1);
    /* True means the byte is below 2, which is what brings the drift. The offset is in the
       player's own frame, so it is set before the transform. */
    u32 left_wing = load_u8(player + 0x49C) < 2, right_wing = load_u8(player + 0x49D) < 2;
    Vector drift = left_wing && right_wing ? (Vector){0.0f, -5.0f, 0.0f}
                   : left_wing             ? (Vector){-2.5f, -2.5f, 0.0f}
                   : right_wing            ? (Vector){2.5f, -2.5f, 0.0f}
                                           : (Vector){0.0f, 0.0f, 0.0f};
    drift.z = field(player, 0xD0) + field(player, 0x110);
    Vector v = transform(drift);
    set_field(player, 0xC0, v.x);
    set_field(player, 0xC4, v.y);
    set_field(player, 0xC8, v.z);
    set_field(player, 0x74, field(player, 0x74) + v.x);
    set_field(player, 0x78, field(player, 0x78) + v.y);
    f32 top = field(player, 0xA0), bottom = field(player, 0xA4);
    /* A soft ceiling, tested after the move: the cap on the step back grows with the climb, 20
       units for a v.y of 10. A player already sinking is left alone. */
    if (field(player, 0x78) > top && v.y >= 0.0f) {
        approach(player + 0x78, top, 0.1f, __builtin_fabsf(v.y * 1.5f) + 5.0f, 0.0f);
    }
    if (field(player, 0x78) < bottom && field(player, 0xC4) <= 0.0f) {
        if (bottom < 0.0f) {
            approach(player + 0x78, bottom, 0.1f, __builtin_fabsf(field(player, 0xC4) * 1.5f) + 5.0f, 0.0f);
        } else {
            set_field(player, 0x78, bottom);
        }
    }
    set_field(player, 0x7C, field(player, 0x7C) + field(player, 0xC8));
    if (field(player, 0x78) > top - 100.0f) {
        store_u32(player + 0x228, 8);
    }
    if (field(player, 0x78) < 100.0f - top) {
        store_u32(player + 0x228, 4);
    }
    game_800AE278(player);
    set_field(player, 0x138, field(player, 0x7C));
    game_800A4460(player);
    game_800A46A0(player);
}

/* A clamp of one axis stops it: its two words (velocity and its own) go to 0. */
static void clamp_axis(u32 player, u32 position, f32 low, f32 high, u32 stop_word, u32 velocity) {
    f32 value = field(player, position);
    /* A value exactly on a bound keeps its velocity. Integer 0 stops the axis because its bits are
       those of 0.0f. */
    if (value < low || value > high) {
        set_field(player, position, value < low ? low : high);
        store_u32(player + stop_word, 0);
        store_u32(player + velocity, 0);
    }
}

PATCH_REPLACEMENT(patch_player_controls_800af07c, 1, 0x800AF07C, void, (u32 player)) {
    Stick stick;
    start_free_controls(player, &stick);
    f32 sideways = -(f32)stick.x;
    f32 stick_y = (f32)stick.y;
    /* With 0x238 set, the stick turned by the roll steers everything below, the hard-turn test
       included, and the flaps are not driven. */
    if (load_u32(player + 0x238) != 0) {
        game_80005FE0(scratch_matrix(), field(player, 0x12C) * DEGREES, 0);
        Vector in = {sideways, stick_y, 0.0f}, out;
        game_80006970(scratch_matrix(), GUEST_ADDRESS(&in), GUEST_ADDRESS(&out));
        sideways = out.x;
        stick_y = out.y;
    } else {
        flap_wings(player, sideways, stick_y);
    }
    f32 roll = field(player, 0x12C);
    u32 turning_hard = (roll > 10.0f && sideways > 0.0f) || (roll < -10.0f && sideways < 0.0f);
    f32 rate = turning_hard ? 0.2f : 0.1f;
    if (turning_hard) {
        store_f32(STEP_LIMIT, 4.6f);
    }
    if (load_u32(player + 0x1DC) != 0) {
        store_f32(STEP_LIMIT, 6.9f);
        rate = 0.2f;
    }
    approach(player + 0xE8, sideways * 0.68f, rate, load_f32(STEP_LIMIT), 0.03f);
    pitch_toward(player, stick_y);
    approach(player + 0xEC, sideways * 0.6f * lean_factor(player, 0.8f, 1.0f), 0.1f,
             sideways == 0.0f ? 1.0f : 4.0f, 0.03f);
    /* Leaves out 0x114 and 0x120 because patch_player_velocity applies them itself; adding them
       here would turn the velocity twice. */
    patch_player_velocity(player, field(player, 0xE8) + 180.0f, field(player, 0xE4) + field(player, 0x4D8));
    if (load_u32(STAGE) == 9) {
        set_field(player, 0xC8, field(player, 0xC8) + load_f32(0x801A7F58u));
    }
    /* Added to the finished velocity, so the x signs are opposite to the other variant's, where
       the half turn flips them. */
    if (load_u8(player + 0x49C) < 2) {
        set_field(player, 0xC0, field(player, 0xC0) + 2.5f);
        set_field(player, 0xC4, field(player, 0xC4) - 2.5f);
    }
    if (load_u8(player + 0x49D) < 2) {
        set_field(player, 0xC0, field(player, 0xC0) - 2.5f);
        set_field(player, 0xC4, field(player, 0xC4) - 2.5f);
    }
    f32 centre_x = field(player, 0xAC), centre_y = field(player, 0xB0);
    /* The marks lie 100 units inside the bounds and are tested on the position before the move.
       The tests share one word, so in a corner the vertical one wins. */
    f32 reach_x = field(player, 0x9C) - 100.0f, reach_y = field(player, 0xA0) - 100.0f;
    f32 x = field(player, 0x74), y = field(player, 0x78);
    if (x > centre_x + reach_x) {
        store_u32(player + 0x228, 1);
    }
    if (x < centre_x - reach_x) {
        store_u32(player + 0x228, 2);
    }
    if (y > centre_y + reach_y) {
        store_u32(player + 0x228, 8);
    }
    if (y < centre_y - reach_y) {
        store_u32(player + 0x228, 4);
    }
    set_field(player, 0x74, x + field(player, 0xC0));
    clamp_axis(player, 0x74, centre_x - field(player, 0x9C), centre_x + field(player, 0x9C), 0xD8, 0xC0);
    set_field(player, 0x78, y + field(player, 0xC4));
    /* 0xA4 is added, so a bound below the centre is negative. The clamp follows the move because
       it clears the velocity the move uses. */
    clamp_axis(player, 0x78, centre_y + field(player, 0xA4), centre_y + field(player, 0xA0), 0xDC, 0xC4);
    set_field(player, 0x7C, field(player, 0x7C) + field(player, 0xC8));
    game_800A4460(player);
}
