/* The radio message box at the lower left: its state machine, and its drawing and portrait pinned
   to the left edge of a wide screen when the radio-box option is Expand (the host answers 1), or
   left in the 4:3 middle with Original. */
#include "hud.h"

/* Runs the message box once per call: timers are counted down, one step of the state machine runs,
   and the box is drawn from the resulting state. A message normally goes from starting through
   opening, widening, speaking, narrowing and closing back to state 0. A page mark leads instead
   from speaking to the next message and back to speaking, with the panel still open. Drawing and
   logic share the guest words for state, portrait and widths. Alignment commands issued before
   drawing are reset before returning. */
#define BOX_STATE 0x8017829Cu
#define BOX_TIMER 0x801782ACu
#define SECOND_TIMER 0x801782B4u
#define PORTRAIT 0x801782A4u
#define SPEAKER 0x80177D68u
#define OPENING 0x80177D38u
#define PANEL_WIDTH 0x80177D50u
#define MESSAGE 0x80178308u
#define MESSAGE_POSITION 0x801782D8u
#define MESSAGE_LIST 0x80178720u
#define MESSAGE_INDEX 0x80178724u
#define MESSAGE_NUMBER 0x801782E8u
#define MESSAGE_BEEPS 0x801782F8u
#define BOX_HIDDEN 0x80178300u
#define BOX_MAY_OPEN 0x801778A8u
#define SPEAKER_COUNTERS 0x801778B0u
#define TEAM_RECORDS 0x80163FE0u
#define TEAM_RECORD_SIZE 0x2F4u
#define RETRACES_PER_FRAME 0x80137E78u
#define BOX_CLOSED_WORD 0x800D4A70u
#define PAGE_END 0x0F
#define LAST_POSITION 60
#define NO_COUNTER_PORTRAIT 1000
#define MODE_NO_ALIGNMENT 8

/* These numbers are stored in guest memory, so they cannot be renumbered freely. State 0, unnamed
   here, is the closed box: it takes no step and is not drawn. */
enum {
    BOX_OPENING = 1,
    BOX_OPENED = 2,
    BOX_WIDENING = 3,
    BOX_SPEAKING = 4,
    BOX_SPOKEN = 5,
    BOX_NARROWING = 6,
    BOX_CLOSING = 7,
    BOX_OPEN_AT_ONCE = 8,
    BOX_PAGE_END = 31,
    BOX_NEXT_MESSAGE = 32,
    BOX_STARTING = 100,
};

/* Patch data: set when a box starts (for the game's code that reads it), and a flag that flips on
   every call while a message speaks. */
u32 patch_radio_box_started;
static u32 speaking_phase;

static const char down_text[] = HUD_DOWN_TEXT;

static void close_box_commands(void) {
    hud_align_rect(HUD_ALIGN_RESET);
    hud_align_viewport(HUD_ALIGN_RESET);
    hud_reload_viewport();
}

/* Stops at 0 and leaves a negative value alone, so a finished timer keeps reading 0. */
static void count_down(u32 address) {
    s32 value = load_s32(address);
    if (value > 0) {
        store_s32(address, value - 1);
    }
}

/* Gives 2 and 3 on alternate frames, two of the portrait values that portrait_shows_counters
   rejects. */
static u32 blinking_portrait(void) {
    return (load_u32(FRAME_COUNTER_WORD) & 1) | 2;
}

static u32 speaker_portrait(void) {
    return (u32)(s32)load_f32(SPEAKER);
}

static void speak(u32 voice_busy) {
    /* Acts only on every second call. The phase is 0 when a message starts, so the first call only
       flips it. */
    if (speaking_phase != 0) {
        u32 number = load_u32(MESSAGE_NUMBER);
        if (number >= 23000 && number <= 23032) {
            if (load_u32(MESSAGE_BEEPS) != 0) {
                store_u32(SECOND_TIMER, 2);
                hud_sound(0x49000017u, 0x800C5D28u, 4);
            }
        } else {
            /* A value of 2 is counted to 1 and then 0 over the next two calls, after which this
               runs again. The portrait therefore alternates between its two pictures while the
               voice is busy. */
            store_u32(SECOND_TIMER, voice_busy == 1 ? 2 : 0);
        }
    }
    speaking_phase ^= 1;
}

static void step_box(u32 mode) {
    /* The state is read once, so a new state stored below is acted on at the next call, although
       the caller already draws with it. */
    u32 state = load_u32(BOX_STATE);
    switch (state) {
    case BOX_STARTING:
        store_u32(PORTRAIT, NO_COUNTER_PORTRAIT);
        patch_radio_box_started = 1;
        store_f32(OPENING, 0.0f);
        store_f32(PANEL_WIDTH, 0.0f);
        speaking_phase = 0;
        store_u32(MESSAGE_POSITION, 0);
        /* Unless the word is exactly 1, the box goes straight to closed. */
        store_u32(BOX_STATE, load_u32(BOX_MAY_OPEN) == 1 ? BOX_OPENING : 0);
        break;
    case BOX_OPENING: {
        f32 opening = load_f32(OPENING) + 0.25f;
        store_f32(OPENING, opening);
        /* The exact comparison works because 0.25 has no rounding error: four calls from 0 reach
           precisely 1.0. A step such as 0.1 could miss it, and the box would never open. */
        if (opening == 1.0f) {
            store_u32(BOX_TIMER, 10);
            store_u32(BOX_STATE, BOX_OPENED);
        }
        store_u32(PORTRAIT, blinking_portrait());
        break;
    }
    case BOX_OPENED:
        if (load_u32(BOX_TIMER) == 0) {
            store_u32(BOX_TIMER, 10);
            store_u32(BOX_STATE, BOX_WIDENING);
        }
        store_u32(PORTRAIT, blinking_portrait());
        break;
    case BOX_WIDENING: {
        if (load_u32(BOX_TIMER) == 0) {
            store_u32(BOX_STATE, BOX_SPEAKING);
            u32 length = game_800C28DC(load_u32(MESSAGE));
            /* For length 30 the timer is 46 when the byte is 3, and 76 otherwise. Modes 8 and 2
               use 60 in either case. */
            u32 timer = load_u8(RETRACES_PER_FRAME) == 3 ? length + 16 : 2 * length + 16;
            store_u32(BOX_TIMER, mode == 8 || mode == 2 ? 2 * length : timer);
        }
        store_u32(PORTRAIT, speaker_portrait());
        f32 width = load_f32(PANEL_WIDTH) + 0.26f;
        /* Five steps of 0.26 make 1.3, and the cap absorbs any rounding. The state itself waits
           for the timer, not for the width. */
        store_f32(PANEL_WIDTH, width > 1.3f ? 1.3f : width);
        break;
    }
    case BOX_SPEAKING: {
        u32 voice_done = game_8001AE78();
        /* Both conditions are needed: the timer must run out and game_8001AE78 must return 0, so
           whichever lasts longer keeps the box speaking. */
        if (voice_done == 0 && load_u32(BOX_TIMER) == 0) {
            store_u32(BOX_STATE, BOX_NARROWING);
            store_u32(BOX_TIMER, 10);
        }
        store_u32(PORTRAIT, speaker_portrait() + (load_s32(SECOND_TIMER) > 0 ? 1 : 0));
        u32 voice_busy = game_8001AED4();
        u32 position = load_u32(MESSAGE_POSITION);
        if (position < LAST_POSITION) {
            /* Looks one 2-byte character ahead, so the position stops just before a page mark and
               waits there until the voice is idle. This store follows the one to BOX_NARROWING
               above, so the page end wins if both happen. */
            if (load_u16(load_u32(MESSAGE) + 2 * (position + 1)) == PAGE_END) {
                if (voice_busy == 0) {
                    store_u32(BOX_STATE, BOX_PAGE_END);
                }
            } else {
                store_u32(MESSAGE_POSITION, position + 1);
            }
        }
        speak(voice_busy);
        break;
    }
    case BOX_SPOKEN:
        if (load_u32(BOX_TIMER) == 0) {
            store_u32(BOX_TIMER, 10);
            store_u32(BOX_STATE, BOX_NARROWING);
        }
        store_u32(PORTRAIT, speaker_portrait());
        break;
    case BOX_NARROWING: {
        if (load_u32(BOX_TIMER) == 0) {
            if (mode != 8) {
                game_8001ACDC(0);
            } else {
                game_8001AE58();
            }
            store_u32(BOX_STATE, BOX_CLOSING);
        }
        f32 width = load_f32(PANEL_WIDTH) - 0.26f;
        store_f32(PANEL_WIDTH, width < 0.0f ? 0.0f : width);
        store_u32(PORTRAIT, blinking_portrait());
        break;
    }
    case BOX_CLOSING: {
        f32 opening = load_f32(OPENING) - 0.25f;
        store_f32(OPENING, opening);
        /* Four steps of 0.25 from 1.0 land exactly on 0.0, which this comparison relies on. */
        if (opening == 0.0f) {
            store_u32(BOX_CLOSED_WORD, 0);
            store_u32(BOX_HIDDEN, 0);
            store_u32(BOX_STATE, 0);
        }
        store_u32(PORTRAIT, blinking_portrait());
        break;
    }
    /* Sets the full size directly and does not leave this state by itself. */
    case BOX_OPEN_AT_ONCE:
        store_f32(OPENING, 1.0f);
        store_f32(PANEL_WIDTH, 1.3f);
        store_u32(PORTRAIT, speaker_portrait());
        break;
    case BOX_PAGE_END:
        store_u32(BOX_STATE, BOX_NEXT_MESSAGE);
        store_u32(BOX_TIMER, 80 - load_u32(BOX_TIMER));
        break;
    case BOX_NEXT_MESSAGE:
        if (game_8001AE78() == 0) {
            /* The index is raised before the list of 4-byte addresses is read, so it names the
               message now being spoken. */
            u32 index = load_u32(MESSAGE_INDEX) + 1;
            store_u32(MESSAGE_INDEX, index);
            u32 message = load_u32(load_u32(MESSAGE_LIST) + 4 * index);
            store_u32(MESSAGE, message);
            game_8001ACDC(game_800C2890(message));
            speaking_phase = 0;
            store_u32(MESSAGE_POSITION, 0);
            u32 length = game_800C28DC(load_u32(MESSAGE));
            /* Goes straight back to speaking, skipping the opening steps because the panel is
               already wide. */
            store_u32(BOX_STATE, BOX_SPEAKING);
            store_u32(BOX_TIMER, 2 * length);
        }
        break;
    default:
        break;
    }
}

static u32 portrait_shows_counters(void) {
    /* The two blinking pictures and the starting value 1000 are excluded, so counters show only
       with a speaker's portrait. */
    u32 portrait = load_u32(PORTRAIT);
    return portrait != 2 && portrait != 3 && portrait != NO_COUNTER_PORTRAIT;
}

static u32 notice_blinks_on(void) {
    /* Bit 2 of the frame counter gives four frames on and four off. */
    return (load_u8(FRAME_COUNTER_LOW_BYTE) & 4) != 0;
}

static void draw_down_notice(void) {
    hud_setup(0x4C);
    hud_primitive_color(YELLOW);
    game_800A1200(31, 167, 1.0f, 1.0f, GUEST_ADDRESS(down_text));
}

/* The team record a speaker value selects, or 0. */
static u32 speaker_record(s32 speaker) {
    static const u8 records[4] = {4, 6, 5, 7};
    if (speaker >= 200 && speaker <= 270 && speaker % 10 == 0) {
        /* Speakers go up in tens and the table repeats after four: 200 and 240 select record 4,
           210 selects 6, 220 selects 5 and 230 selects 7. */
        return TEAM_RECORDS + TEAM_RECORD_SIZE * records[(speaker - 200) / 10 % 4];
    }
    return 0;
}

static void draw_box(void) {
    game_800BAAE8();
    game_800BB388();
    s32 speaker = (s32)load_f32(SPEAKER);
    u32 group = speaker == 10 ? 1 : speaker == 20 ? 2 : speaker == 30 ? 3 : 0;
    if (group != 0) {
        s32 counter = load_s32(SPEAKER_COUNTERS + 4 * group);
        /* A counter of -2 suppresses the notice, while 0 and other negative values show it. */
        if (counter <= 0 && notice_blinks_on() && counter != -2 && portrait_shows_counters()) {
            draw_down_notice();
            game_80084B94(1);
        }
        if (portrait_shows_counters()) {
            game_80086110(22.0f, 165.0f, (u32)counter);
        }
    }
    u32 record = speaker_record(speaker);
    if (record != 0) {
        if (load_u8(record) != 2 && notice_blinks_on() &&
            load_u32(load_u32(PLAYER_RECORD) + PLAYER_STATE) == 3 && portrait_shows_counters()) {
            draw_down_notice();
        }
        if (portrait_shows_counters()) {
            /* Rescales the field so that 100 becomes 255. */
            game_80086110(22.0f, 165.0f, (u32)(s32)((f32)load_s16(record + 0xCE) * 2.55f));
        }
    }
    if (portrait_shows_counters()) {
        game_8008AD94();
    }
}

PATCH_REPLACEMENT(patch_draw_radio_box_800bb5d0, 1, 0x800BB5D0, void, (void)) {
    game_800A1F44();
    u32 mode = load_u32(GAME_MODE);
    if (mode != MODE_NO_ALIGNMENT) {
        if (zorvek_get_radio_comm_box_mode() == 1) {
            hud_align_rect(HUD_ALIGN_LEFT);
            hud_align_viewport(HUD_ALIGN_LEFT);
            hud_reload_viewport();
        }
        /* Alignment may already have been issued, so it has to be reset before leaving. Timers and
           state are not stepped on this path. */
        if (load_s32(GAME_STATE) == GAME_STATE_SUPPRESSED) {
            close_box_commands();
            return;
        }
    }
    /* Timers are counted before the step, so one set to 10 is seen as 0 on the tenth call after
       that. */
    count_down(BOX_TIMER);
    count_down(SECOND_TIMER);
    step_box(mode);
    /* Read again because step_box may have changed it. This way a box that has just closed is not
       drawn. */
    u32 state = load_u32(BOX_STATE);
    u32 hidden = load_u32(BOX_HIDDEN);
    if (state > 0 && state != BOX_STARTING && hidden == 0) {
        draw_box();
    }
    if (hidden == 1) {
        game_800BA760();
    }
    close_box_commands();
}

PATCH_REPLACEMENT(patch_draw_radio_portrait_8008bc80, 1, 0x8008BC80, void, (void)) {
    /* Returns before any alignment is issued, so nothing needs to be reset here. */
    if (load_s32(GAME_STATE) == GAME_STATE_SUPPRESSED) {
        return;
    }
    game_8008B9E8();
    game_800A1F44();
    patch_align_viewport_to(zorvek_get_radio_comm_box_mode() == 1 ? 0x000u : 0x800u, 0, 0);
    /* The viewport is loaded again after each alignment change, here for the portrait and below to
       restore it for later drawing. */
    hud_reload_viewport();
    game_8008BAE4();
    hud_align_viewport(HUD_ALIGN_RESET);
    hud_reload_viewport();
}
