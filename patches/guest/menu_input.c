/* Menu input: each step turns the stick of the controller that drives the menu into a step of a
   menu value and takes the D-pad for the same step, so that menus can be driven without an
   analogue stick. The selection step, the vertical step and the toggle read the D-pad from the
   pad table's first record, as the game's routines do, whichever controller's stick they read;
   the slider and the scroll step read stick and buttons from the main controller's record. The
   menus are driven from one controller, where both are the same record. */
#include "patches.h"

#define PAD_RECORDS 0x800DD898u
#define HOLD_RECORDS 0x800DD880u
#define PAD_RECORD_SIZE 6u
#define MAIN_CONTROLLER 0x80177AF8u
#define MENU_CONTROLLER_RECORD 0x8017797Cu

#define BUTTON_UP 0x0800u
#define BUTTON_DOWN 0x0400u
#define BUTTON_LEFT 0x0200u
#define BUTTON_RIGHT 0x0100u

#define VERTICAL_LATCH 0x80161818u
#define VERTICAL_HOLD 0x80161820u
#define TOGGLE_COUNTDOWN 0x801B91A0u
#define SCROLL_LAST_STEP 0x801CEFD4u

#define MENU_SOUND_SOURCE 0x800C5D28u
#define SLIDER_SOUND 0x49004007u
#define SCROLL_SOUND 0x49000002u

/* The frames for which left or right has been held on the slider. */
s32 slider_hold_frames;

/* A caller's repeat state: two words, the extra delay before the next repeat and the frames until
   one. */
#define REPEAT_DELAY(state) ((state) + 0u)
#define REPEAT_COUNTDOWN(state) ((state) + 4u)

static u32 pad_record(u32 controller) {
    return PAD_RECORDS + PAD_RECORD_SIZE * controller;
}
static u32 main_pad_record(void) {
    return pad_record(load_u32(MAIN_CONTROLLER));
}
static s32 stick_x(u32 record) {
    return load_s8(record + 2);
}
static s32 stick_y(u32 record) {
    return load_s8(record + 3);
}
static u32 pressed(u32 record, u32 buttons) {
    return (load_u16(record) & buttons) != 0;
}
static s32 magnitude(s32 v) {
    return v < 0 ? -v : v;
}
static s32 sign(s32 v) {
    return v < 0 ? -1 : 1;
}
static void menu_sound(u32 id) {
    game_80019218(id, MENU_SOUND_SOURCE, 4, 0x800C5D34u, 0x800C5D34u, 0x800C5D3Cu);
}

/* One step of a selection from 0 to last, wrapping unless clamped. */
static s32 step_selection(s32 selection, s32 step, s32 last, s32 clamp) {
    if (step > 0) {
        return selection < last ? selection + 1 : (clamp ? last : 0);
    }
    return selection > 0 ? selection - 1 : (clamp ? 0 : last);
}

/* A step starts a wait: the extra delay and the repeat wait, the extra delay shrinking as it repeats. */
static void start_repeat(u32 state, s32 repeat_wait, s32 first_extra_delay) {
    s32 delay = load_s32(REPEAT_DELAY(state));
    store_s32(REPEAT_COUNTDOWN(state), delay + repeat_wait);
    if (delay > 0) {
        store_s32(REPEAT_DELAY(state), delay - first_extra_delay);
    }
}

static void count_down(u32 address) {
    s32 countdown = load_s32(address);
    if (countdown > 0) {
        store_s32(address, countdown - 1);
    }
}

PATCH_REPLACEMENT(patch_menu_step_8019c418, 8, 0x8019C418, u32,
                  (u32 selection, s32 last, s32 axis, s32 clamp, s32 dead_zone, s32 repeat_wait,
                   s32 first_extra_delay, u32 controller, u32 state)) {
    if (last == 0) {
        return 0;
    }
    u32 record = pad_record(controller);
    s32 value;
    if (axis == 1) {
        if (magnitude(stick_x(record)) >= 41) {
            return 0;
        }
        value = -stick_y(record);
    } else {
        if (magnitude(stick_y(record)) >= 41) {
            return 0;
        }
        value = stick_x(record);
    }
    if (value < dead_zone && value > -dead_zone) {
        value = 0;
    }
    s32 entry = load_s32(selection);
    s32 current = entry;
    if (load_s32(REPEAT_COUNTDOWN(state)) == 0) {
        if (value == 0) {
            store_s32(REPEAT_COUNTDOWN(state), 0);
            store_s32(REPEAT_DELAY(state), first_extra_delay);
        } else {
            current = step_selection(current, value, last, clamp);
            start_repeat(state, repeat_wait, first_extra_delay);
        }
    }
    if (axis == 0 || axis == 1) {
        u32 forward = axis == 1 ? BUTTON_DOWN : BUTTON_RIGHT;
        u32 back = axis == 1 ? BUTTON_UP : BUTTON_LEFT;
        if (pressed(PAD_RECORDS, forward)) {
            current = step_selection(current, 1, last, clamp);
            start_repeat(state, repeat_wait, first_extra_delay);
        }
        if (pressed(PAD_RECORDS, back)) {
            current = step_selection(current, -1, last, clamp);
            start_repeat(state, repeat_wait, first_extra_delay);
        }
    }
    store_s32(selection, current);
    count_down(REPEAT_COUNTDOWN(state));
    return current != entry;
}

PATCH_REPLACEMENT(patch_menu_vertical_step_800886b8, 1, 0x800886B8, s32, (void)) {
    s32 y = stick_y(load_u32(MENU_CONTROLLER_RECORD));
    if (y != 0 && load_s32(VERTICAL_HOLD) != 0) {
        return 0;
    }
    store_s32(VERTICAL_HOLD, 0);
    /* A held direction steps every second frame: the latch takes the frame between. */
    if (magnitude(y) >= 30) {
        if (load_s32(VERTICAL_LATCH) != 0) {
            store_s32(VERTICAL_LATCH, 0);
            return 0;
        }
        store_s32(VERTICAL_LATCH, 1);
        return sign(y);
    }
    if (!pressed(PAD_RECORDS, BUTTON_UP | BUTTON_DOWN)) {
        store_s32(VERTICAL_LATCH, 0);
        return 0;
    }
    if (load_s32(VERTICAL_LATCH) != 0) {
        return 0;
    }
    store_s32(VERTICAL_LATCH, 1);
    return pressed(PAD_RECORDS, BUTTON_UP) ? 1 : -1;
}

static f32 clamp(f32 value, f32 minimum, f32 maximum) {
    value = value > maximum ? maximum : value;
    return value < minimum ? minimum : value;
}

#define SLIDER_FIRST_DELAY 7
#define SLIDER_REPEAT_FRAMES 16

static void reset_slider(u32 state) {
    store_s32(REPEAT_DELAY(state), SLIDER_FIRST_DELAY);
    store_s32(REPEAT_COUNTDOWN(state), 0);
}

PATCH_REPLACEMENT(patch_menu_slider_8019c66c, 8, 0x8019C66C, u32,
                  (u32 value_address, f32 minimum, f32 maximum, u32 state)) {
    u32 record = main_pad_record();
    u32 hold = HOLD_RECORDS + PAD_RECORD_SIZE * load_u32(MAIN_CONTROLLER);
    slider_hold_frames = pressed(hold, BUTTON_LEFT | BUTTON_RIGHT) ? slider_hold_frames + 1 : 0;
    if (magnitude(stick_y(record)) >= 11) {
        return 0;
    }
    f32 entry = load_f32(value_address);
    f32 value = entry;
    s32 x = stick_x(record);
    if (load_s32(REPEAT_COUNTDOWN(state)) == 0) {
        s32 beyond = magnitude(x) <= 9 ? 0 : x - 10 * sign(x);
        if (beyond == 0) {
            reset_slider(state);
        } else {
            s32 delay = load_s32(REPEAT_DELAY(state));
            store_s32(REPEAT_COUNTDOWN(state), delay);
            f32 step;
            if (delay == 0) {
                step = (f32)beyond / 20.0f;
            } else {
                step = (f32)sign(beyond);
                store_s32(REPEAT_DELAY(state), delay - SLIDER_FIRST_DELAY);
            }
            value = clamp(value + step, minimum, maximum);
        }
    }
    if (slider_hold_frames >= SLIDER_REPEAT_FRAMES) {
        value = clamp(value + (pressed(hold, BUTTON_LEFT) ? -1.0f : 1.0f), minimum, maximum);
    }
    if (pressed(record, BUTTON_LEFT)) {
        value = clamp(value - 1.0f, minimum, maximum);
    } else if (pressed(record, BUTTON_RIGHT)) {
        value = clamp(value + 1.0f, minimum, maximum);
    }
    store_f32(value_address, value);
    count_down(REPEAT_COUNTDOWN(state));
    if ((s32)entry != (s32)value) {
        menu_sound(SLIDER_SOUND);
        return 1;
    }
    return 0;
}

PATCH_REPLACEMENT(patch_menu_toggle_8019c5a0, 8, 0x8019C5A0, s32, (u32 choice_address)) {
    u32 record = main_pad_record();
    if (magnitude(stick_y(record)) >= 41) {
        return 0;
    }
    s32 x = stick_x(record);
    if (magnitude(x) <= 29) {
        x = 0;
    }
    s32 countdown = load_s32(TOGGLE_COUNTDOWN);
    if (countdown != 0) {
        if (countdown > 0) {
            store_s32(TOGGLE_COUNTDOWN, countdown - 1);
        }
        return 0;
    }
    s32 entry = load_s32(choice_address);
    s32 choice = entry, direction = 0;
    if (pressed(PAD_RECORDS, BUTTON_RIGHT)) {
        choice = 0;
        direction = 1;
    } else if (pressed(PAD_RECORDS, BUTTON_LEFT)) {
        choice = 1;
        direction = -1;
    }
    if (x != 0) {
        choice = x < 0 ? 1 : 0;
        direction = sign(x);
    }
    if (direction == 0) {
        return 0;
    }
    store_s32(TOGGLE_COUNTDOWN, 5);
    store_s32(choice_address, choice);
    return choice != entry ? direction : 0;
}

PATCH_REPLACEMENT(patch_menu_scroll_step_801a5770, 8, 0x801A5770, u32, (void)) {
    u32 record = main_pad_record();
    s32 last = load_s32(SCROLL_LAST_STEP);
    s32 v;
    if (pressed(record, BUTTON_DOWN)) {
        v = -30;
    } else if (pressed(record, BUTTON_UP)) {
        v = 30;
    } else {
        s32 y = stick_y(record);
        v = magnitude(y) >= 40 ? y : 0;
    }
    store_s32(SCROLL_LAST_STEP, v);
    if (v != 0 && last == 0) {
        menu_sound(SCROLL_SOUND);
        return 1;
    }
    return 0;
}
