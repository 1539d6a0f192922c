/* Stage 17's script of section 5, a frame at a time: its messages and enemy waves on the stage
   counter, the end of the stage and the hand-over sequence, and a view of whichever escort slot is
   present; and the orbit camera that flies around a large object for a scripted view. */
#include "drawing.h"

#define STAGE_COUNTER 0x8015F928u
/* 0 until the hand-over, 1 from there until the slot view is set up, then 2. play sets up the view
   only in phase 1, which makes it happen once. A restart with a nonzero phase goes back to 1. */
#define PHASE 0x8015F924u
#define MESSAGE_COUNTDOWN 0x8015F908u
#define SLOT_VIEW_START 0x800C9B4Cu
#define OVERLAY_COUNTER 0x801A0530u
#define SCORE 0x80161A98u
#define SAVED_SCORE 0x80161A9Cu
#define SEPARATE_DRAW 0x800C9C34u
#define PRESSED_BUTTONS 0x800DD898u
#define START_BIT 0x10u
#define SOUND_DEFAULTS 0x800C5D34u, 0x800C5D34u, 0x800C5D3Cu

#define OBJECTS 0x80163FE0u
#define OBJECT_SIZE 0x2F4u
#define FIRST_ENEMY 10u
#define LAST_ENEMY 29u
#define SLOT_PRESENT 0x80177CD0u

#define LARGE_OBJECT_0 0x8016F110u
#define LARGE_OBJECT_1 0x8016F518u
#define LARGE_OBJECT_2 0x8016F920u

/* The controller object's fields. */
#define SCORE_MARK 0x054u
#define CONTROLLER_STATE 0x0B8u
#define CONTROLLER_TIMER 0x0BCu
#define CONTROLLER_SOURCE 0x100u

/* The player's. */
#define EYE 0x040u
#define LOOK_AT 0x04Cu

enum { PLAY = 2, SLOT_VIEW = 3, STAGE_END = 6, HAND_OVER = 10 };

static u32 slot(u32 k) {
    return OBJECTS + OBJECT_SIZE * k;
}
static u32 player(void) {
    return load_u32(PLAYER_RECORDS);
}
static void message(u32 record, u32 value) {
    game_800BA808(record, value);
}
static void set_vector(u32 address, f32 x, f32 y, f32 z) {
    store_f32(address, x);
    store_f32(address + 4, y);
    store_f32(address + 8, z);
}
static void move_vector(u32 address, f32 dx, f32 dy, f32 dz) {
    set_vector(address, load_f32(address) + dx, load_f32(address + 4) + dy, load_f32(address + 8) + dz);
}
static void end_music(void) {
    game_800182F4(0x100100FFu);
    game_800182F4(0x110100FFu);
}
/* The player back in play after a view or the hand-over. */
static void resume_play(u32 controller) {
    store_u16(controller + CONTROLLER_STATE, PLAY);
    u32 p = player();
    store_s32(p + 0x1C8, 3);
    game_800B7184(p, 1);
    store_f32(p + 0x014, 0.0f);
}

/* Runs from controller state 0, and the entry point goes on to play in the same call. The branch
   for a nonzero phase rebuilds what hand_over saved. */
static void start(u32 controller) {
    store_u16(MESSAGE_COUNTDOWN, 0);
    store_s32(SLOT_VIEW_START, 500000);
    store_s32(STAGE_COUNTER, 0);
    store_u16(controller + CONTROLLER_STATE, PLAY);
    if (load_s32(PHASE) == 0) {
        store_u32(0x801A03DCu, 6);
        store_f32(LARGE_OBJECT_0 + 0x0DC, 0.3f);
    } else {
        /* Resumed after the hand-over. */
        store_s32(PHASE, 1);
        /* 3000 lies past the last entry of play's timeline, 2500, so the opening messages do not
           come again. The score mark equals the restored score, so the five points that play waits
           for count from here. */
        store_s32(STAGE_COUNTER, 3000);
        store_s32(SCORE, load_s32(SAVED_SCORE));
        store_u16(LARGE_OBJECT_1 + 0x04E, 2);
        store_s32(controller + SCORE_MARK, load_s32(SAVED_SCORE));
    }
    for (u32 i = 0; i < 6; i++) {
        store_u32(SLOT_PRESENT + 4 * i, load_u32(0x80177CF0u + 4 * i));
    }
}

static u32 any_slot_present(void) {
    for (u32 i = 0; i < 4; i++) {
        if (load_u32(SLOT_PRESENT + 4 * i) != 0) {
            return 1;
        }
    }
    return 0;
}

static void end_stage(u32 controller) {
    end_music();
    u32 p = player();
    s32 state = load_s32(p + 0x1C8);
    if (state == 5 || state == 3) {
        store_s32(p + 0x1F8, 30);
        store_s32(p + 0x1C8, 7);
        store_s32(p + 0x1D0, 0);
        store_u32(p + 0x000, 0);
    }
    game_8002EE34();
    /* Leaving PLAY keeps play from running again, so the music, the sounds and the enemy changes
       happen once. */
    store_u16(controller + CONTROLLER_STATE, STAGE_END);
    game_80019218(0x31009063u, controller + CONTROLLER_SOURCE, 0, SOUND_DEFAULTS);
    game_80019218(0x2940D09Au, controller + CONTROLLER_SOURCE, 4, SOUND_DEFAULTS);
    store_u16(0x80161A60u, 8);
    for (u32 k = FIRST_ENEMY; k <= LAST_ENEMY; k++) {
        if (load_u8(slot(k)) == 2) {
            store_u16(slot(k) + 0x0BC, 30);
            store_u8(slot(k), 3);
        }
    }
}

static void start_hand_over(u32 controller) {
    store_u16(controller + CONTROLLER_TIMER, 150);
    store_u16(controller + CONTROLLER_STATE, HAND_OVER);
    store_s32(controller + SCORE_MARK, load_s32(SCORE));
    u32 p = player();
    store_s32(p + 0x1C8, 0);
    game_8001D444(0, 0x801C, 0, 255);
    game_8002EE34();
    set_vector(p + EYE, 400.0f, 50.0f, 3000.0f);
    set_vector(p + LOOK_AT, 0.0f, 0.0f, 0.0f);
    for (u32 k = FIRST_ENEMY; k <= LAST_ENEMY; k++) {
        game_80060FBC(slot(k), slot(k) + 0x100);
    }
}

/* Play; whether the frame's message countdown is to be skipped. */
static u32 play(u32 controller) {
    game_s5_8018BD60(controller);
    static const u32 timeline[][3] = {
        {300, 0x8017FE94u, 30},  {600, 0x8017FED8u, 10},  {900, 0x8017FF08u, 20},  {1500, 0x801801A8u, 20},
        {1800, 0x801801ECu, 10}, {2300, 0x80180278u, 20}, {2500, 0x80180238u, 30},
    };
    /* The messages fire on exact counts, so a count that is jumped over loses its message. start
       and hand_over rely on this when they set 3000. */
    s32 counter = load_s32(STAGE_COUNTER);
    for (u32 i = 0; i < sizeof timeline / sizeof timeline[0]; i++) {
        if (counter == (s32)timeline[i][0]) {
            message(timeline[i][1], timeline[i][2]);
        }
    }
    s32 overlay_counter = load_s32(OVERLAY_COUNTER);
    /* Bit 0x400 is set for 1024 counts and clear for the next 1024, so the call is made at 1024 to
       2047, 3072 to 4095 and so on, the last stretch being cut off after 9599. */
    if (overlay_counter < 9600 && (overlay_counter & 0x400) != 0) {
        game_s5_8018BEF8(controller, 8);
    }
    if (load_u16(LARGE_OBJECT_2 + 0x04E) == 10) {
        end_stage(controller);
    } else if (load_u16(LARGE_OBJECT_1 + 0x04E) == 2 && load_u8(LARGE_OBJECT_1) == 2) {
        start_hand_over(controller);
    } else if (load_s32(PHASE) == 1 &&
               (load_s32(SCORE) - load_s32(controller + SCORE_MARK) >= 5 || overlay_counter == 4000)) {
        store_s32(PHASE, 2);
        store_s32(controller + SCORE_MARK, load_s32(SCORE));
        if (any_slot_present()) {
            /* 999 is above every entry in count_down_messages, and returning 1 skips the countdown
               for this frame, so counting starts on the next call. With the stage counter at 3600,
               the view start becomes 3720. */
            store_u16(MESSAGE_COUNTDOWN, 999);
            store_s32(SLOT_VIEW_START, counter + 120);
            return 1;
        }
    }
    return 0;
}

/* The view of the first escort slot present; whether the call ends (no slot to view). */
static u32 view_slot(u32 controller) {
    store_u16(SEPARATE_DRAW, 0);
    u32 viewed = 0;
    for (u32 i = 0; i < 4 && viewed == 0; i++) {
        if (load_u32(SLOT_PRESENT + 4 * i) != 0) {
            /* Presence words 0 to 3 belong to object slots 4 to 7. Zero serves as the mark for
               none found, since no slot address is zero. */
            viewed = slot(4 + i);
        }
    }
    u32 p = player();
    if (viewed == 0) {
        store_u16(controller + CONTROLLER_STATE, PLAY);
        store_s32(p + 0x1C8, 3);
        return 1;
    }
    move_vector(p + EYE, load_f32(viewed + 0x0E8) * 0.23f, load_f32(viewed + 0x0EC) * 0.23f,
                load_f32(viewed + 0x0F0) * 0.23f);
    for (u32 axis = 0; axis < 3; axis++) {
        approach(p + LOOK_AT + 4 * axis, load_f32(viewed + 0x004 + 4 * axis), 1.0f, 20000.0f, 0.0f);
    }
    approach(p + 0x034, 0.0f, 0.1f, 0.2f, 0.0f);
    /* The start button ends the view early; otherwise it ends 300 counts after its start, on an
       exact match. A start of 3720 ends at 4020. */
    if ((load_u8(PRESSED_BUTTONS) & START_BIT) != 0 ||
        load_s32(STAGE_COUNTER) == load_s32(SLOT_VIEW_START) + 300) {
        resume_play(controller);
        store_u32(0x80161708u, 0);
    }
    store_u8(0x801779BCu, 0);
    return 0;
}

/* Runs in every frame of the ending, so these fields are held at their values even if other code
   changes them between calls. */
static void close_stage(void) {
    for (u32 k = 1; k <= 3; k++) {
        store_u16(slot(k) + 0x0B8, 2);
        store_u16(slot(k) + 0x0E6, 0);
    }
    for (u32 k = 4; k <= 7; k++) {
        store_u16(slot(k) + 0x0E6, 0xFFFF);
    }
}

static void hand_over(u32 controller) {
    if (load_u8(LARGE_OBJECT_1) != 0) {
        f32 step = approach(LARGE_OBJECT_1 + 0x3F8, 0.0f, 1.0f, 0.05f, 0.001f);
        if (step < 0.05f && step > -0.05f) {
            game_80060FBC(LARGE_OBJECT_1, LARGE_OBJECT_0 + 0x3FC);
            static const u32 lights[][2] = {{0x8017854Cu, 100}, {0x80178548u, 100}, {0x80178550u, 80},
                                            {0x80178558u, 15},  {0x8017855Cu, 30},  {0x80178554u, 0}};
            for (u32 i = 0; i < 6; i++) {
                store_u32(lights[i][0], lights[i][1]);
            }
        }
    }
    store_f32(LARGE_OBJECT_0 + 0x014, 0.0f);
    store_f32(LARGE_OBJECT_0 + 0x0DC, 0.0f);
    u32 p = player();
    /* The camera flies by fixed steps per call from the points set in start_hand_over: after ten
       calls the eye has gone from (400, 50, 3000) to (340, 70, 2880) and the look-at point has
       risen by 80. */
    move_vector(p + EYE, -6.0f, 2.0f, -12.0f);
    move_vector(p + LOOK_AT, 0.0f, 8.0f, 0.0f);
    approach(p + 0x034, 0.0f, 1.0f, 1000.0f, 0.0f);
    u32 timer = load_u16(controller + CONTROLLER_TIMER);
    /* What start needs for a resume is stored here, early in the sequence: the nonzero phase and
       the score. The phase of 1 also lets play set up the slot view once the hand-over is done. */
    if (timer == 130) {
        message(0x8017FF8Cu, 10);
        store_s32(PHASE, 1);
        for (u32 i = 0; i < 3; i++) {
            store_u32(0x801778D4u + 4 * i, load_u32(0x801778B4u + 4 * i));
        }
        store_s32(SAVED_SCORE, load_s32(SCORE));
    }
    /* From 150 the timer meets multiples of eight at 144, 136 and so on down to 0. Zero is one of
       them, so the finish can sit inside this test. */
    if (timer % 8 == 0) {
        game_s5_8018BEF8(controller, 15);
        if (timer == 0) {
            store_s32(STAGE_COUNTER, 3000);
            resume_play(controller);
            game_8001A500(LARGE_OBJECT_1 + 0x3FC);
            store_s32(controller + SCORE_MARK, load_s32(SCORE));
        }
    }
}

/* The escort messages while the countdown runs, each for a slot still present. */
static void count_down_messages(void) {
    u32 countdown = load_u16(MESSAGE_COUNTDOWN);
    if (countdown == 0) {
        return;
    }
    /* The zero check before this keeps the halfword from wrapping to 65535. The tests below use
       the value from before the decrement, so 999 is compared on the first counted call and 861 on
       the 139th. */
    store_u16(MESSAGE_COUNTDOWN, (u16)(countdown - 1));
    static const u32 slot_messages[4][3] = {
        {861, 0x8017FFCCu, 200}, {761, 0x8018000Cu, 220}, {671, 0x80180060u, 210}, {541, 0x801800B8u, 230}};
    for (u32 i = 0; i < 4; i++) {
        if (countdown == slot_messages[i][0] && load_u32(SLOT_PRESENT + 4 * i) != 0) {
            message(slot_messages[i][1], slot_messages[i][2]);
        }
    }
    if (countdown == 391) {
        message(load_u8(0x800D318Eu) != 0 ? 0x801802A4u : 0x8017EF50u, 0);
    }
}

PATCH_REPLACEMENT(patch_stage_script_8018c158, 5, 0x8018C158, void, (u32 controller)) {
    /* Set before the state is handled, since view_slot overrides it with 0. The overlay counter
       below advances on every call, in every state. */
    store_u16(SEPARATE_DRAW, 1);
    store_s32(OVERLAY_COUNTER, load_s32(OVERLAY_COUNTER) + 1);
    switch (load_u16(controller + CONTROLLER_STATE)) {
    case 0:
        start(controller);
        if (play(controller)) {
            return;
        }
        break;
    case PLAY:
        if (play(controller)) {
            return;
        }
        break;
    case SLOT_VIEW:
        if (view_slot(controller)) {
            return;
        }
        break;
    case STAGE_END:
        close_stage();
        break;
    case HAND_OVER:
        hand_over(controller);
        break;
    default:
        break;
    }
    count_down_messages();
}

/* The orbit object's fields. */
#define ORBIT_TIMER 0x050u
#define ORBIT_MODE 0x088u
#define ORBIT_STATE 0x08Au
#define CAMERA_POINT 0x0E8u
#define YAW 0x0F4u
#define PITCH 0x0F8u
#define RADIUS 0x0FCu

/* Past a full circle the yaw snaps to 0 rather than keeping the remainder: 358 + 3 = 361 is stored
   as 0. */
static void turn(u32 object, f32 degrees) {
    f32 yaw = load_f32(object + YAW) + degrees;
    store_f32(object + YAW, yaw >= 360.0f ? 0.0f : yaw);
}

/* The camera point eases toward an offset from the object. */
static void fly_toward(u32 object, f32 dx, f32 dy, f32 dz) {
    /* The target is taken from the object's position in each call, so the camera point follows a
       moving object. */
    const f32 offsets[3] = {dx, dy, dz};
    for (u32 axis = 0; axis < 3; axis++) {
        approach(object + CAMERA_POINT + 4 * axis, load_f32(object + 0x004 + 4 * axis) + offsets[axis], 0.02f,
                 10000.0f, 0.0f);
    }
}

/* Returns 0 when the mode is not 1, 1 while the flight runs and 2 once it is over. States 1 to 3
   end on exact timer values, 930, 870 and 770, counted from the 1000 set in state 0: stretches of
   70, 60 and 100. */
PATCH_REPLACEMENT(patch_orbit_camera_80090200, 1, 0x80090200, u32, (u32 object)) {
    if (load_u16(object + ORBIT_MODE) != 1) {
        return 0;
    }
    game_8008FFF0(object, 0x2194);
    f32 x = load_f32(object + 0x004), y = load_f32(object + 0x008), z = load_f32(object + 0x00C);
    s32 timer = load_s16(object + ORBIT_TIMER);
    u32 p = player();
    switch (load_s16(object + ORBIT_STATE)) {
    case 0:
        game_80019218(0x11000011u, object + 0x3FC, 0, SOUND_DEFAULTS);
        game_80019218(0x3140402Eu, object + 0x3FC, 0, SOUND_DEFAULTS);
        game_800182F4(0x103200FFu);
        game_800182F4(0x113200FFu);
        set_vector(object + CAMERA_POINT, x, y + 500.0f, z + 4000.0f);
        set_vector(p + EYE, x, y + 500.0f, z + 4000.0f);
        set_vector(p + LOOK_AT, x, y, z);
        store_f32(object + RADIUS, 10.0f);
        store_s16(object + ORBIT_STATE, 1);
        store_s16(object + ORBIT_TIMER, 1000);
        store_f32(object + YAW, 0.0f);
        store_f32(object + PITCH, 0.0f);
        break;
    case 1:
        if (timer == 930) {
            store_s16(object + ORBIT_STATE, 2);
        }
        turn(object, 0.5f);
        approach(object + RADIUS, 80.0f, 0.01f, 10000.0f, 0.0f);
        fly_toward(object, 0.0f, 500.0f, 1500.0f);
        store_u16(0x80177BD0u, 60);
        break;
    case 2:
        if (timer == 870) {
            store_s16(object + ORBIT_STATE, 3);
        }
        turn(object, 3.0f);
        fly_toward(object, 0.0f, 1500.0f, 1500.0f);
        store_u16(0x80177BD0u, 60);
        break;
    case 3:
        if (timer == 770) {
            store_s16(object + ORBIT_STATE, 4);
        }
        approach(object + RADIUS, 10.0f, 0.01f, 10000.0f, 0.0f);
        fly_toward(object, 4000.0f, 2000.0f, 1500.0f);
        break;
    case 4:
        return 2;
    default:
        break;
    }
    /* The call that moves to state 4 leaves the camera where it was and still returns 1; the 2
       comes from the next call. */
    if (load_s16(object + ORBIT_STATE) >= 4) {
        return 1;
    }
    /* The camera point turned about the object by the yaw and pitch. */
    u32 matrix = calculation_top();
    /* REPLACE overwrites the top of the calculation stack without a push, so nothing may still be
       needed there. Translation comes first so that the turns act about the object, and the offset
       from the object is what gets transformed. */
    game_80005B00(matrix, x, y, z, REPLACE);
    game_80005E90(matrix, load_f32(object + YAW) * DEGREES, MULTIPLY);
    game_80005D44(matrix, load_f32(object + PITCH) * DEGREES, MULTIPLY);
    f32 relative[3];
    for (u32 axis = 0; axis < 3; axis++) {
        relative[axis] = load_f32(object + CAMERA_POINT + 4 * axis) - load_f32(object + 0x004 + 4 * axis);
    }
    game_80006970(matrix, GUEST_ADDRESS(relative), p + EYE);
    f32 radius = load_f32(object + RADIUS);
    /* Read again because state 0 may just have stored 1000. The look-at point shakes around the
       object: at t = 1000 the angles come to 240 and 80 degrees, so a radius of 10 gives x - 5 and
       y + 9.8. */
    f32 t = (f32)load_s16(object + ORBIT_TIMER);
    set_vector(p + LOOK_AT, x + cosf(t * 60.0f * DEGREES) * radius, y + sinf(t * 179.0f * DEGREES) * radius,
               z);
    return 1;
}
