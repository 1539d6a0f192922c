/* Player controls that honour the inverted-Y option: the flying controls of the main segment and the
   Z and R trigger rolls. */
#include "controls.h"

/* Updates a player record from the stick and the Z and R buttons. One routine turns the stick into
   heading, speed and position, holds the player between the side limits and animates textures. The
   other turns the triggers into a roll angle, two lean values, sounds and sparks. They communicate
   through the record: the trigger routine writes 0x16C, 0x170, 0xD4, 0xE4 and 0x110, which the
   flying routine reads, and it sums the 0xC4 that the flying routine updates. */
#define SCROLLED_TEXTURES 4

static void scroll_player_textures(void) {
    static const u32 commands[SCROLLED_TEXTURES] = {0x03000370u, 0x030004F8u, 0x03000540u, 0x03000618u};
    for (u32 i = 0; i < SCROLLED_TEXTURES; i++) {
        patch_scroll_texture(commands[i], 32, 32, 0, 1);
    }
}

/* A field moves by 3 toward its target: up when below it, then down when above it, so that a value
   that would pass the target on the way up stays where it was. */
static void step_toward(u32 address, f32 target) {
    /* With target 0, a value of -7 goes to -4 and then -1. There it stays, since -1 rises to 2 and
       the second test takes it back to -1. */
    f32 value = load_f32(address);
    if (value < target) {
        value += 3.0f;
    }
    if (value > target) {
        value -= 3.0f;
    }
    store_f32(address, value);
}

static f32 frame_angle(void) {
    return (f32)load_s32(FRAME_COUNTER_WORD) * -55.0f;
}

static void turn_stage_12_texture(void) {
    if (load_u32(STAGE) == 12 && load_u32(0x80178284u) == 0) {
        game_80043280(0x03005EA8u, 0x06009BB8u, frame_angle());
    }
}

PATCH_REPLACEMENT(patch_player_controls_80044868, 1, 0x80044868, void, (u32 player)) {
    Stick stick = read_stick(PLUS_Y_WHEN_ON);
    /* A centred stick gives -8. The target is held between -40 and 0: y = 60 gives 34, cut to 0,
       and y = -60 gives -50, cut to -40. */
    f32 pitch_target = (f32)stick.y * 0.7f - 8.0f;
    pitch_target = pitch_target < -40.0f ? -40.0f : pitch_target > 0.0f ? 0.0f : pitch_target;
    step_toward(player + 0x17C, pitch_target);
    step_toward(player + 0x180, 0.0f);
    store_f32(STEP_LIMIT, 3.0f);
    store_f32(STICK_GAIN, 0.66f);
    /* Full deflection of 60 asks for a heading of -39.6. With the stick centred the step argument
       is halved to 1.5. */
    approach(player + 0xE8, (f32)stick.x * -0.66f, 0.1f, stick.x == 0 ? 1.5f : 3.0f, 0.1f);
    set_field(player, 0x108, field(player, 0xE8));
    /* The minimum of 3 on stage 11 applies only to this local copy. The later tests and the roll
       strengths use the stored 0xD0. */
    f32 speed = field(player, 0xD0);
    if (load_u32(STAGE) == 11 && speed < 3.0f) {
        speed = 3.0f;
    }
    /* R raises 0x16C and Z raises 0x170 in the trigger routine. With both above 0.2, both calls
       below run, toward opposite targets. */
    u32 rolling_left = field(player, 0x16C) > 0.2f, rolling_right = field(player, 0x170) > 0.2f;
    if (rolling_left) {
        approach(player + 0x184, field(player, 0xD0) * 0.5f, 1.0f, 1.0f, 0.0f);
    }
    if (rolling_right) {
        approach(player + 0x184, field(player, 0xD0) * -0.5f, 1.0f, 1.0f, 0.0f);
    }
    if (!rolling_left && !rolling_right && load_u32(player + 0x1D4) != 0) {
        approach(player + 0x184, 0.0f, 1.0f, 0.75f, 0.0f);
    }
    /* This comes after the approach calls because it overrides their result with a fixed 15 or
       -15. A side of 0 leaves 0x184 as they left it. */
    if (load_u32(player + 0x1DC) != 0) {
        s32 side = load_s32(player + 0x1EC);
        if (side < 0) {
            set_field(player, 0x184, 15.0f);
        } else if (side > 0) {
            set_field(player, 0x184, -15.0f);
        }
    }
    /* Forward is negative: at speed 10 with both angles 0 this stores -10. */
    set_field(player, 0xC8,
              speed * cosf(field(player, 0x104) * DEGREES) * -cosf(field(player, 0x108) * DEGREES));
    f32 sideways = field(player, 0xC0), pushed = field(player, 0x10C);
    f32 lean;
    /* A push beyond 30 takes over the sideways speed until it reaches 20 the other way. For
       example, a push of -40 aims at 20, and steering resumes once the sideways speed is 20 or
       more. */
    if ((sideways < 20.0f && pushed < -30.0f) || (sideways > -20.0f && pushed > 30.0f)) {
        approach(player + 0xC0, pushed * -0.5f, 0.2f, 3.0f, 0.0f);
        set_field(player, 0x184, 0.0f);
        lean = 0.0f;
    } else {
        approach(player + 0xC0, field(player, 0x184) - sinf(field(player, 0x108) * DEGREES) * speed, 0.5f,
                 5.0f, 0.0f);
        lean = field(player, 0x184) * 0.4f;
    }
    /* The absolute value makes a lean to either side add a positive amount, which slows forward
       motion. With 0x184 at 15 and 0xD0 at 15, the lean is 6 and 6 is added. */
    set_field(player, 0xC8, field(player, 0xC8) + __builtin_fabsf(lean * field(player, 0xD0) / 15.0f));
    if (field(player, 0x00) == 0.0f) {
        set_field(player, 0xC8,
                  field(player, 0xC8) + sinf(field(player, 0xE4) * DEGREES) * field(player, 0x110));
    }
    /* A non-zero byte replaces the whole forward speed worked out above, so it has to come last: 5
       gives 10. */
    u32 forced_climb = load_u8(0x800C9F00u);
    if (forced_climb != 0) {
        set_field(player, 0xC8, (f32)(2 * forced_climb));
    }
    f32 x = field(player, 0x74) + field(player, 0xC0);
    set_field(player, 0x74, x);
    f32 centre = field(player, 0xAC), half = field(player, 0x9C);
    /* The edge flag is set within 100 of a limit and is not cleared here. With centre 0 and half
       700, it becomes 1 beyond 600 and 2 below -600. */
    if (x > centre + (half - 100.0f)) {
        store_u32(player + 0x228, 1);
    }
    if (x < centre - (half - 100.0f)) {
        store_u32(player + 0x228, 2);
    }
    /* The limit tests use x from before any clamping. Zeroing 0xC0 stops the player from pressing
       further into the edge. */
    if (x > centre + half) {
        set_field(player, 0x74, centre + half);
        set_field(player, 0xC0, 0.0f);
    }
    if (x < centre - half) {
        set_field(player, 0x74, centre - half);
        set_field(player, 0xC0, 0.0f);
    }
    set_field(player, 0x7C, field(player, 0x7C) + field(player, 0xC8));
    set_field(player, 0x78, field(player, 0x78) + field(player, 0xC4));
    /* Position has already moved by the old 0xC4, so this change takes effect on the next call.
       The other routine normally leaves 3 in 0xD4, so 0xC4 falls by 3 per call, held between -50
       and 20. */
    f32 climb = field(player, 0xC4) - field(player, 0xD4);
    set_field(player, 0xC4, climb < -50.0f ? -50.0f : climb > 20.0f ? 20.0f : climb);
    if (load_u32(player + 0x1D4) != 0) {
        set_field(player, 0xF4, field(player, 0xF4) + field(player, 0xD0) * 5.0f);
        /* The zero word is also 0.0f. It restarts the sum that the trigger routine compares with
           300 while both rolls are held. */
        store_u32(player + 0xA0, 0);
        set_field(player, 0xF0, sinf(field(player, 0xF4) * DEGREES) * 0.7f);
        if (load_u8(0x800C9F04u) == 0) {
            if (field(player, 0xD0) != 0.0f) {
                game_80043B18(player);
            }
            if (load_u32(player + 0x1DC) != 0) {
                game_80043B18(player);
            }
        }
    }
    if (field(player, 0xD0) > 0.0f) {
        scroll_player_textures();
        turn_stage_12_texture();
        if (load_u32(STAGE) == 11 && load_u32(player + PLAYER_STATE) == 7) {
            game_80043280(0x03005EA8u, 0x800DACB8u, frame_angle());
        }
    }
    /* Above 10 this runs in addition to the block before it, so the textures are scrolled twice in
       one call. */
    if (field(player, 0xD0) > 10.0f) {
        scroll_player_textures();
        turn_stage_12_texture();
    }
    game_800A46A0(player);
}

#define ROLL_HELD_Z 0x800C9F20u
#define ROLL_PRESSES 0x800C9F14u
#define ROLL_SOUND 0x01004024u
#define ROLL_LIMIT 50.0f

/* Patch data: set by the first call with both rolls held, cleared by any other. */
static u8 both_rolls_started;

static void stop_roll_sounds(u32 player) {
    game_8001A55C(player + PLAYER_SOUND_SOURCE, 0x01008016u);
    game_8001A55C(player + PLAYER_SOUND_SOURCE, 0x1100000Au);
}

/* A released roll springs back through 0: a roll that overshoots by more than 3 bounces back with
   0.4 of its speed. `side` is 1 for Z's positive roll, -1 for R's. */
static void release_roll(u32 player, f32 side) {
    /* Multiplying by side makes both rolls positive here, so one body serves both. A roll on the
       other side comes out negative and is left for the other trigger's call. */
    f32 roll = field(player, 0x12C) * side;
    if (roll <= 0.0f) {
        return;
    }
    f32 speed = field(player, 0x188) + 1.5f;
    set_field(player, 0x188, speed);
    /* From roll 10 at rest, the speeds 1.5, 3, 4.5 and 6 give 8.5, 5.5, 1 and -5. The last passes
       0 at speed 6, so the roll restarts at 2.4 with speed -2.4. */
    roll -= speed;
    set_field(player, 0x12C, roll * side);
    if (roll <= 0.0f) {
        set_field(player, 0x12C, 0.0f);
        if (speed > 3.0f) {
            set_field(player, 0x188, speed * -0.4f);
            set_field(player, 0x12C, -speed * -0.4f * side);
        }
    }
}

/* A held roll: `held_time` counts its frames (its sound starts on the first), the roll grows by 4 up
   to 50 on its side, and `lean` leans toward 1. */
static void hold_roll(u32 player, u32 held_time, f32 side, u32 lean) {
    store_u32(ROLL_PRESSES, load_u32(ROLL_PRESSES) + 1);
    /* The count is raised only at the end, so the sound starts on the first held frame alone. The
       caller resets the count on release. */
    if (load_f32(held_time) == 0.0f) {
        player_sound(player, ROLL_SOUND);
    }
    /* From 0 the roll reaches 48 in 12 calls, and the thirteenth is cut from 52 to 50. */
    f32 roll = field(player, 0x12C) * side + 4.0f;
    set_field(player, 0x12C, (roll > ROLL_LIMIT ? ROLL_LIMIT : roll) * side);
    set_field(player, 0x188, 0.0f);
    approach(player + lean, 1.0f, 1.0f, 0.4f, 0.0f);
    store_f32(held_time, load_f32(held_time) + 1.0f);
}

static void spark(f32 x, f32 y, f32 z, f32 size, u32 kind, u32 flag) {
    game_8007A900(x, y, z, size, 255, kind, flag);
}

PATCH_REPLACEMENT(patch_player_controls_80045678, 1, 0x80045678, void, (u32 player)) {
    /* This is the ordinary value. The branch for both rolls below replaces it with -0.4 or 0. */
    set_field(player, 0xD4, 3.0f);
    if (!buttons_held(BUTTON_Z)) {
        stop_roll_sounds(player);
    }
    u32 free_to_roll = load_u32(player + 0x2B4) == 0;
    if (buttons_held(BUTTON_Z) && free_to_roll) {
        hold_roll(player, ROLL_HELD_Z, 1.0f, 0x170);
    } else {
        store_f32(ROLL_HELD_Z, 0.0f);
        release_roll(player, 1.0f);
    }
    if (!buttons_held(BUTTON_R)) {
        stop_roll_sounds(player);
    }
    /* With both triggers held away from the limit, the two steps cancel: 10 becomes 14 under Z and
       returns to 10 under R. The sway below then decides the angle. */
    if (buttons_held(BUTTON_R) && free_to_roll) {
        /* R keeps its held count in the player record, whereas Z uses one fixed word shared by
           whichever player is passed in. */
        hold_roll(player, player + 0x2C0, -1.0f, 0x16C);
    } else {
        release_roll(player, -1.0f);
        set_field(player, 0x2C0, 0.0f);
    }
    approach(player + 0x110, 0.0f, 0.1f, 1.0f, 0.0f);
    u32 frame = load_u32(FRAME_COUNTER_WORD);
    u32 both = field(player, 0x16C) > 0.2f && field(player, 0x170) > 0.2f && load_u32(player + 0x220) == 0;
    if (both) {
        if (both_rolls_started == 0) {
            both_rolls_started = 1;
            game_8001A55C(player + PLAYER_SOUND_SOURCE, 0x1100000Au);
            game_8001A55C(player + PLAYER_SOUND_SOURCE, ROLL_SOUND);
            player_sound(player, 0x01008016u);
        }
        f32 roll = field(player, 0x12C);
        /* The roll moves a tenth of the way toward a swing of 10 degrees either side, which
           repeats every 45 frames. */
        set_field(player, 0x12C, roll + (cosf((f32)frame * 8.0f * DEGREES) * 10.0f - roll) * 0.1f);
        Stick stick = read_stick(MINUS_Y_WHEN_ON);
        approach(player + 0xE4, (f32)stick.y * 0.3f, 0.05f, 5.0f, 0.00001f);
        approach(player + 0x110, 15.0f, 0.5f, 5.0f, 0.0f);
        approach(player + 0xEC, 0.0f, 0.1f, 5.0f, 0.00001f);
        /* The flying routine subtracts 0xD4 from 0xC4, so a negative value makes the player rise.
           Once the summed rise passes 300, 0xD4 becomes 0 and 0xC4 is brought toward 0. */
        set_field(player, 0xD4, -0.4f);
        set_field(player, 0xA0, field(player, 0xA0) + field(player, 0xC4));
        if (field(player, 0xA0) > 300.0f) {
            set_field(player, 0xD4, 0.0f);
            approach(player + 0xC4, 0.0f, 0.1f, 2.0f, 0.0f);
        }
        if (load_u32(0x801778A8u) == 1 && (frame & 1) == 0) {
            f32 r1 = random_unit(), r2 = random_unit();
            spark(field(player, 0x74) + (r1 - 0.5f) * 20.0f, field(player, 0x68) + 10.0f,
                  field(player, 0x138) - 10.0f, r2 * 2.0f + 3.5f, 16, 1);
        }
        return;
    }
    /* This precedes the early return below, so the flag is cleared on every call that does not
       take the branch above, and the sounds can start again next time. */
    both_rolls_started = 0;
    if (load_u32(0x801778A8u) != 1 || (frame & 3) != 0 || load_u32(player + 0x1DC) != 0) {
        return;
    }
    static const u32 wing_leans[2] = {0x16C, 0x170};
    static const f32 wing_offsets[2] = {-57.0f, 57.0f};
    /* A single lean sparks on its own side, every fourth frame: 0x16C at x - 57 and 0x170 at x +
       57. */
    for (u32 wing = 0; wing < 2; wing++) {
        if (field(player, wing_leans[wing]) > 0.2f && load_u32(player + 0x220) == 0) {
            f32 r1 = random_unit(), r2 = random_unit();
            spark(field(player, 0x74) + wing_offsets[wing] + (r1 - 0.5f) * 10.0f, field(player, 0x68) + 10.0f,
                  field(player, 0x138) - 10.0f, r2 + 1.5f, 15, 0);
        }
    }
}
