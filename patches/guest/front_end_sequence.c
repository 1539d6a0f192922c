/* Section 8's animated sequence of phase 4: a wait, four emitters that fire in turn, a light ramp
   under a screen fill with the camera drifting, a flash, and the hand-over to phase 5. Where it
   jumps the camera it asks the screen's display routine for a camera cut, so that the frame after
   the jump is not blended with the frame before it. */
#include "patches.h"

/* Runs one step of a timed sequence per call, chosen by STEP, which goes 0, 10, 1, 2, 3, 4 and
   back to 0 when PHASE becomes 5. COUNTER counts the calls inside a step, while TIMER is set by
   one step and waited on at zero by the next. The steps share the camera, light and fill words:
   they set or ease them, and move_camera hands the camera's values on. After the step, the call
   passes on the two angles and counts a frame. */
#define PHASE 0x801B82C4u
#define STEP 0x801B82C0u
#define COUNTER 0x801B82B4u
#define TIMER 0x801B82A8u
#define FRAMES 0x801B7BECu

#define EMITTERS 0x801B84E8u
#define EMITTER_SIZE 0x5Cu
#define EMITTER_COUNT 4u
#define EMITTER_FRACTION 0x10u
#define EMITTER_SECOND_EASED 0x24u
#define EMITTER_FIRST_EASED 0x28u
#define EMITTER_TIMER 0x38u
#define EMITTER_SOURCE 0x50u

/* The camera's values, handed to the camera routine. */
#define CAMERA_A8 0x801B86A8u
#define CAMERA_AC 0x801B86ACu
#define CAMERA_B4 0x801B86B4u
#define CAMERA_B8 0x801B86B8u
#define CAMERA_DISTANCE 0x801B86BCu
#define CAMERA_C0 0x801B86C0u
#define CAMERA_C4 0x801B86C4u
#define ANGLE_FIRST 0x801B86C8u
#define ANGLE_SECOND 0x801B86CCu

#define LIGHT_COLOUR 0x801B82ECu
#define LIGHT_WORDS 0x80178548u
#define RAMP_RATE 0x801B8640u
#define HAND_OVER_VALUE 0x801B8604u
#define FALLING_VALUE 0x801B9048u
#define DRIFT_RECORD 0x801B8294u
#define DRIFT_RATE 0x801B8290u
#define FILL_LEVEL 0x80178340u
#define STAR_COUNT 0x80178410u

#define SOUND_SOURCE 0x800C5D28u
#define EMITTER_SOUND 0x1950107Au
#define FLASH_SOUND 0x0100001Eu
#define SOUND_DEFAULTS 0x800C5D34u, 0x800C5D34u, 0x800C5D3Cu

enum { STEP_START = 0, STEP_EMITTERS = 1, STEP_RAMP = 2, STEP_FLASH = 3, STEP_HAND_OVER = 4, STEP_WAIT = 10 };

static u32 emitter(u32 i) {
    return EMITTERS + EMITTER_SIZE * i;
}

static void sound(u32 id, u32 source, u32 mode) {
    game_80019218(id, source, mode, SOUND_DEFAULTS);
}

/* The offset counts for this call and leaves the stored distance alone: the ramp passes 9, so a
   stored 105 is used as 114. */
static void move_camera(f32 distance_offset) {
    game_s8_801914AC(load_f32(CAMERA_DISTANCE) + distance_offset, load_f32(CAMERA_C0), load_f32(CAMERA_C4),
                     0x80177978u, 0x80177980u, 0x80177988u, load_f32(CAMERA_B4), 0x801779A0u, 0x801779B8u,
                     0x801779C0u, load_f32(CAMERA_B8), load_f32(CAMERA_A8), load_f32(CAMERA_AC));
}

static void set_light(f32 red, f32 green, f32 blue) {
    store_f32(LIGHT_COLOUR, red);
    store_f32(LIGHT_COLOUR + 4, green);
    store_f32(LIGHT_COLOUR + 8, blue);
}

static void start(void) {
    store_u32(FRAMES, 0);
    store_u32(0x80177D80u, 0);
    game_s8_8018B058();
    game_8001D400(0x68);
    store_s32(TIMER, 30);
    /* The last emitter starts first: its 70 comes to 1 on the 69th call of STEP_EMITTERS, and the
       first one's 171 on the 170th, before the counter reaches 226 and ends the step. */
    static const s32 start_timers[EMITTER_COUNT] = {171, 132, 102, 70};
    for (u32 i = 0; i < EMITTER_COUNT; i++) {
        store_s32(emitter(i) + EMITTER_TIMER, start_timers[i]);
    }
    store_u32(DRIFT_RECORD, 0x801B6C60u);
    store_u32(0x801B8298u, 0);
    store_u32(0x801B828Cu, 0);
    store_f32(DRIFT_RATE, 0.024f);
    store_s32(STEP, STEP_WAIT);
}

/* An emitter's sound starts on the call its start timer comes to 1; from 0 on its two values ease to
   0 ever faster, and its sound stops once the second no longer moves. */
static void run_emitter(u32 e) {
    s32 timer = load_s32(e + EMITTER_TIMER);
    if (timer > 0) {
        timer--;
        store_s32(e + EMITTER_TIMER, timer);
    }
    /* The timer is 1 for a single call, so the sound starts once. At 0 it stays put, and the
       easing below repeats on later calls. */
    if (timer == 1) {
        sound(EMITTER_SOUND, e + EMITTER_SOURCE, 0);
    }
    if (timer == 0) {
        f32 fraction = load_f32(e + EMITTER_FRACTION);
        approach(e + EMITTER_FIRST_EASED, 0.0f, fraction, 100.0f, 0.01f);
        f32 step = approach(e + EMITTER_SECOND_EASED, 0.0f, fraction, 100.0f, 0.01f);
        store_f32(e + EMITTER_FRACTION, fraction * 1.04f);
        if (step == 0.0f) {
            game_8001A55C(e + EMITTER_SOURCE, EMITTER_SOUND);
        }
    }
}

static void set_light_words(const s32* words, u32 count) {
    for (u32 i = 0; i < count; i++) {
        store_s32(LIGHT_WORDS + 4 * i, words[i]);
    }
}

/* The jump to the ramp's camera: every value set anew, so the frame asks for a cut. */
static void jump_to_ramp(void) {
    store_u32(0x801B7BE4u, 0);
    for (u32 i = 0; i < EMITTER_COUNT; i++) {
        store_u32(emitter(i) + 0x48, 0);
    }
    store_u32(emitter(0) + 0x4C, 1);
    store_u32(emitter(1) + 0x4C, 1);
    store_u32(0x801B7BF0u, 0);
    sound(FLASH_SOUND, emitter(3) + EMITTER_SOURCE, 0);
    store_f32(CAMERA_DISTANCE, 105.0f);
    store_f32(CAMERA_C0, 0.0f);
    store_f32(CAMERA_C4, -12.0f);
    store_f32(CAMERA_A8, 9.4f);
    store_f32(CAMERA_AC, 110.0f);
    store_f32(CAMERA_B4, 36.0f);
    store_f32(CAMERA_B8, -70.0f);
    /* Has to follow the seven stores above, since move_camera loads its values from those words. */
    move_camera(0.0f);
    store_s32(COUNTER, 0);
    store_f32(RAMP_RATE, 0.0f);
    store_f32(ANGLE_FIRST, 60.0f);
    store_f32(ANGLE_SECOND, 0.0f);
    /* The floats and the first three integer words below hold the same colour, so ramp_light eases
       on from it without a jump. */
    set_light(60.0f, 45.0f, 60.0f);
    static const s32 light_words[6] = {60, 45, 60, 35, 24, 46};
    set_light_words(light_words, 6);
    store_s32(STEP, STEP_RAMP);
    screen_skip_request = 1;
}

static void run_emitters(void) {
    game_s8_80191798(CAMERA_A8, CAMERA_AC);
    game_s8_80191844(load_f32(CAMERA_A8), load_f32(CAMERA_AC));
    game_s8_8018CC30(load_u32(DRIFT_RECORD), 10, load_f32(DRIFT_RATE));
    f32 falling = load_f32(FALLING_VALUE);
    if (falling > 0.0f) {
        falling -= 0.41f;
        /* A value of 0.3 falls to -0.11, is set to 0 and starts the sound; the test above then
           keeps later calls out. */
        if (falling < 0.0f) {
            falling = 0.0f;
            sound(0x09002013u, SOUND_SOURCE, 4);
        }
        store_f32(FALLING_VALUE, falling);
    }
    s32 counter = load_s32(COUNTER);
    if (counter == 60) {
        store_u32(0x801B7BF0u, 2);
    }
    /* Runs from 3 down to 0. The test comes before the decrement, so the body never sees a wrapped
       index. */
    for (u32 i = EMITTER_COUNT; i-- > 0;) {
        run_emitter(emitter(i));
    }
    if (counter == 226) {
        jump_to_ramp();
    }
    /* Loaded again because jump_to_ramp may just have set it to 0; the ramp then begins at 1 and
       not at 227. */
    store_s32(COUNTER, load_s32(COUNTER) + 1);
}

static void ramp_light(void) {
    store_u32(STAR_COUNT, 800);
    s32 counter = load_s32(COUNTER);
    if (counter == 30) {
        store_u32(0x801B863Cu, 1);
    }
    if (counter == 40) {
        store_u32(0x801B8638u, 1);
    }
    if (counter >= 41) {
        /* Grows from the 0 set at the jump, so reaching the limit of 0.2 takes about a hundred
           calls. */
        f32 rate = load_f32(RAMP_RATE) + 0.002f;
        store_f32(RAMP_RATE, rate > 0.2f ? 0.2f : rate);
        static const f32 target[3] = {240.0f, 240.0f, 255.0f};
        s32 words[3];
        for (u32 i = 0; i < 3; i++) {
            approach(LIGHT_COLOUR + 4 * i, target[i], 0.06f, 2.0f, 0.01f);
            words[i] = (s32)load_f32(LIGHT_COLOUR + 4 * i);
        }
        /* Three words are written, so the last three keep the 35, 24 and 46 from jump_to_ramp. The
           cast drops the fraction: 61.9 is stored as 61. */
        set_light_words(words, 3);
    }
    if (counter >= 61) {
        s32 level = load_s32(FILL_LEVEL);
        if (level < 255) {
            store_s32(FILL_LEVEL, ++level);
        }
        /* Equality works because the level rises by 1; a larger step could pass over 128, and the
           flash would not start. From 0 this takes 128 calls, then the fill goes straight to 255. */
        if (level == 128) {
            store_s32(TIMER, 7);
            store_u32(0x801B8638u, 0);
            store_u32(0x801B863Cu, 0);
            store_s32(FILL_LEVEL, 255);
            store_s32(STEP, STEP_FLASH);
        }
    }
    if (counter == 200) {
        store_u32(emitter(0) + 0x4C, 0);
    }
    if (counter == 240) {
        store_u32(emitter(1) + 0x4C, 0);
    }
    approach(CAMERA_B4, 16.0f, 0.01f, 100.0f, 0.01f);
    approach(CAMERA_AC, 138.0f, 0.01f, 100.0f, 0.01f);
    move_camera(9.0f);
    store_s32(COUNTER, counter + 1);
    store_u32(STAR_COUNT, 800);
}

static void flash(void) {
    if (load_s32(TIMER) != 0) {
        return;
    }
    /* Stopping the sound takes the same id and source that jump_to_ramp started it with. */
    game_8001A55C(emitter(3) + EMITTER_SOURCE, FLASH_SOUND);
    sound(0x09000002u, emitter(3) + EMITTER_SOURCE, 0);
    store_s32(TIMER, 4);
    store_s32(FILL_LEVEL, 0);
    for (u32 i = 0; i < EMITTER_COUNT; i++) {
        store_u32(emitter(i) + 0x3C, 1);
        store_f32(emitter(i) + 0x44, 0.9f);
    }
    /* hand_over counts its own calls from this 0. */
    store_s32(COUNTER, 0);
    store_u32(STAR_COUNT, 800);
    store_s32(STEP, STEP_HAND_OVER);
}

/* The camera eases back for ten calls, then the overlay takes phase 5 from a new camera: a cut. */
static void hand_over(void) {
    if (load_s32(TIMER) != 0) {
        return;
    }
    store_f32(RAMP_RATE, 1.2f);
    approach(HAND_OVER_VALUE, 900.0f, 0.06f, 100.0f, 0.0001f);
    approach(CAMERA_AC, 154.0f, 0.2f, 100.0f, 0.01f);
    approach(CAMERA_A8, -5.0f, 0.2f, 100.0f, 0.01f);
    approach(CAMERA_DISTANCE, 100.0f, 0.2f, 100.0f, 0.01f);
    approach(CAMERA_B4, 40.0f, 0.2f, 100.0f, 0.01f);
    move_camera(0.0f);
    s32 counter = load_s32(COUNTER);
    /* The tenth call sees a counter of 9 and hands over. STEP goes back to STEP_START so that a
       later run sets everything up again. */
    if (counter > 8) {
        game_8001D400(0);
        store_s32(STEP, STEP_START);
        store_s32(PHASE, 5);
        screen_skip_request = 1;
    }
    store_s32(COUNTER, counter + 1);
}

PATCH_REPLACEMENT(patch_ovl8_sequence_8018b5c4, 8, 0x8018B5C4, void, (void)) {
    switch (load_s32(STEP)) {
    case STEP_START:
        start();
        break;
    case STEP_WAIT:
        if (load_s32(TIMER) == 0) {
            sound(0x0100001Du, SOUND_SOURCE, 4);
            store_s32(COUNTER, 0);
            store_s32(STEP, STEP_EMITTERS);
        }
        break;
    case STEP_EMITTERS:
        run_emitters();
        break;
    case STEP_RAMP:
        ramp_light();
        break;
    case STEP_FLASH:
        flash();
        break;
    case STEP_HAND_OVER:
        hand_over();
        break;
    default:
        break;
    }
    /* Comes after the switch, so angles set by a step, such as the 60 and 0 of jump_to_ramp, are
       used in the same call. */
    game_s8_80191674(load_f32(ANGLE_FIRST), load_f32(ANGLE_SECOND), 100.0f, 0x801B82E0u, 0x801B82E4u,
                     0x801B82E8u);
    /* start clears this word, so the call that ran it ends with 1. */
    store_u32(FRAMES, load_u32(FRAMES) + 1);
}
