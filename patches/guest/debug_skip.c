/* A developer's aid nothing calls: from the first controller during play it moves the player along
   its track and jumps the current stage's script ahead, with a cool-down counter shown on screen. */
#include "drawing.h"

/* Each call checks that play is on, draws the cool-down count, refreshes two game words and then
   reads the buttons. Up and down change a float in the player's record; the skip button picks a
   handler by stage number, which writes to fixed addresses, many of them in an object list of
   0x408-byte slots. The handlers for stages 2, 5 and 14 wait for the cool-down and then set a new
   one, while those for 0, 1 and 16 ignore it. */
#define GAME_MODE 0x80177834u
#define GAME_STATE 0x80177854u
#define VIEW_MODE 0x80177880u
#define BUTTONS 0x800DD898u
#define VIDEO_FRAMES_PER_GAME_FRAME 0x80137E78u
#define PLAY_MODE 7u

enum { BUTTON_UP = 0x0800, BUTTON_DOWN = 0x0400, BUTTON_START = 0x1000, BUTTON_SKIP = 0x0020 };

static s32 cool_down;
static u8 toggle;

/* Unavailable unless the mode word is 7 and the state is at least 2. The state is compared as
   signed, so a negative one counts as too early. */
u32 patch_debug_skip_unavailable(void) {
    return load_u32(GAME_MODE) != PLAY_MODE || load_s32(GAME_STATE) < 2;
}

/* Game frames of `video_frames` video frames. The scheduler's reset leaves the divisor at 0, which
   counts as 1 here rather than dividing by 0. */
static s32 in_game_frames(s32 video_frames) {
    u32 divisor = load_u8(VIDEO_FRAMES_PER_GAME_FRAME);
    /* Whole-number division drops the remainder: 200 video frames at a divisor of 3 give 66 game
       frames. */
    return video_frames / (s32)(divisor != 0 ? divisor : 1);
}

static void set_bytes(const u32* addresses, u32 count, u8 value) {
    for (u32 i = 0; i < count; i++) {
        store_u8(addresses[i], value);
    }
}
static void set_halfwords(const u32* addresses, u32 count, u16 value) {
    for (u32 i = 0; i < count; i++) {
        store_u16(addresses[i], value);
    }
}
#define COUNT(array) (sizeof array / sizeof array[0])

static void skip_stage_0(void) {
    if (load_u8(0x8016F110u) != 2) {
        return;
    }
    u32 view_mode = load_u32(VIEW_MODE);
    if (view_mode == 0) {
        static const u32 started[] = {0x8016F172u, 0x8016F57Au, 0x8016F982u, 0x8016FD8Au};
        static const u32 cleared[] = {0x8016F170u, 0x8016F578u, 0x8016F980u, 0x8016FD88u};
        /* The same halfword, +0x4E, in slots 1 to 3: 0x8016F110 + 0x408 + 0x4E is 0x8016F566. Slot
           0's own, 0x8016F15E, takes 7 below instead of 1. */
        static const u32 armed[] = {0x8016F566u, 0x8016F96Eu, 0x8016FD76u};
        set_bytes(started, COUNT(started), 1);
        set_halfwords(cleared, COUNT(cleared), 0);
        set_halfwords(armed, COUNT(armed), 1);
        store_u16(0x8016F15Eu, 7);
        store_u32(0x80161734u, 0);
    } else if (view_mode == 1) {
        store_u16(0x8016F1D2u, 0xFFFF);
        store_u8(0x8016F172u, 1);
        store_u32(0x80161734u, 0);
    }
}

static void skip_stage_1(void) {
    static const u32 cleared[] = {0x8016F1A6u, 0x8016F1A7u, 0x8016F1A8u, 0x8016F1A9u};
    set_bytes(cleared, COUNT(cleared), 0);
    store_u16(0x8016F176u, 7);
    store_u8(0x8016F172u, 1);
    store_u16(0x8016F170u, 0);
    store_u16(0x8016F15Eu, 9);
}

static void skip_stage_2(u32 ready) {
    if (load_u8(0x8016F110u) != 2 || !ready) {
        return;
    }
    /* Successive skips alternate between two steps, and toggle remembers which is next. At a
       divisor of 2 the first waits 60 game frames and the second 1700. */
    if (toggle == 0) {
        cool_down = in_game_frames(120);
        toggle = 1;
        store_u16(0x8016F19Eu, 0);
        store_u16(0x8016F198u, 1);
        store_u16(0x8016F176u, 0);
    } else if (toggle == 1) {
        cool_down = in_game_frames(3400);
        toggle = 0;
        store_u16(0x8016F198u, 2);
        store_u16(0x8016F176u, 0);
        store_u16(0x8016F170u, 0);
    } else {
        return;
    }
    store_u8(0x8016F172u, 1);
}

/* Stage 5 jumps the first of its three large objects that is active (status 2) to its next step. */
typedef struct {
    u32 object;
    s32 cool_down;
    u32 started, cleared;
} StageObjectSkip;
/* Table order is the priority: slots 1 and 2 of the list are tried before slot 0. */
static const StageObjectSkip stage_5_skips[] = {{0x8016F518u, 200, 0x8016F57Au, 0x8016F578u},
                                                {0x8016F920u, 700, 0x8016F982u, 0x8016F980u},
                                                {0x8016F110u, 700, 0x8016F172u, 0x8016F170u}};

static void skip_stage_5(void) {
    for (u32 i = 0; i < COUNT(stage_5_skips); i++) {
        const StageObjectSkip* skip = &stage_5_skips[i];
        if (load_u8(skip->object) == 2) {
            cool_down = in_game_frames(skip->cool_down);
            /* This address lies in the slot at 0x8016F518, whichever object was picked. */
            store_u16(0x8016F5D2u, 1);
            store_u8(skip->started, 1);
            store_u16(skip->cleared, 0);
            game_s7_80198F5C(skip->object);
            return;
        }
    }
}

static void skip_stage_14(void) {
    if (toggle == 0) {
        cool_down = in_game_frames(6000);
        store_f32(0x8015F944u, 1.0f);
        toggle = 0;
        store_u32(0x8015F930u, 1);
        store_u32(0x8015F934u, 4);
        store_u32(0x8015F938u, 99);
        store_u32(0x8015F93Cu, 1);
        store_u32(0x8015F928u, 9200);
    } else {
        cool_down = in_game_frames(1000);
        for (u32 i = 0; i < 6; i++) {
            store_u32(0x80177CD0u + 4 * i, 1);
            store_u32(0x80177CF0u + 4 * i, 1);
        }
        toggle = 1;
        store_u32(0x800C9B4Cu, load_u32(0x8015F928u) + 2);
    }
}

static void skip_stage_16(void) {
    /* Raises the word to 7660 video frames' worth but never lowers it: at a divisor of 2, 3000
       becomes 3830 and 5000 stays. */
    s32 least = in_game_frames(7660);
    if (load_s32(0x8015F928u) < least) {
        store_u32(0x8015F928u, (u32)least);
    }
    /* Steps 0 and 2 to 5 are left alone. A step already past 12 is brought back to 12. */
    u16 step = load_u16(0x8016F566u);
    if (step == 1) {
        store_f32(0x8016F524u, 4499.0f);
    } else if (step >= 6) {
        store_u16(0x8016F566u, 12);
        store_u16(0x8016F568u, 10);
    }
}

void patch_debug_stage_skip(void) {
    if (patch_debug_skip_unavailable()) {
        return;
    }
    render_preset(0x53);
    primitive_colour(0xFFFF00FFu);
    /* Drawn before the count is updated, so the screen shows what the previous call left. */
    game_8009FEA0(20, 220, (u32)cool_down);
    u32 q = player_record(0);
    store_u32(q + 0x498, 1000);
    store_u32(0x80161AA8u, 2);
    u32 buttons = load_u16(BUTTONS);
    if (buttons & BUTTON_UP) {
        store_f32(q + 0xD0, load_f32(q + 0xD0) + 50.0f);
    }
    if (buttons & BUTTON_DOWN) {
        store_f32(q + 0xD0, load_f32(q + 0xD0) + -50.0f);
    }
    u32 ready = 1;
    /* START ends the wait within this call, as ready stays 1. Otherwise a count of 60 reaches 0 on
       the 60th call, which is itself ready. */
    if (buttons & BUTTON_START) {
        cool_down = 0;
    } else if (cool_down != 0) {
        cool_down--;
        ready = cool_down == 0;
    }
    if ((buttons & BUTTON_SKIP) == 0) {
        return;
    }
    switch (load_u32(STAGE)) {
    case 0:
        skip_stage_0();
        break;
    case 1:
        skip_stage_1();
        break;
    case 2:
        skip_stage_2(ready);
        break;
    case 5:
        if (ready) {
            skip_stage_5();
        }
        break;
    case 14:
        if (player_state(q) == 3 && ready) {
            skip_stage_14();
        }
        break;
    case 16:
        skip_stage_16();
        break;
    default:
        break;
    }
}
