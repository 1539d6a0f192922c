/* The HUD's counters and status panels: the rolling three-digit hit counter, the gauge panel that
   slides in at the left, the stock counter at the right and the tally panel, each the game's own
   logic bracketed by alignments. */
#include "hud.h"

/* Advances and draws four HUD pieces whose state sits in fixed words of game memory, so a draw is
   also an animation step and a second call in one frame would move it on again. The hit counter,
   gauge and stock counter draw shown values that chase the real ones. The tally is a state machine
   from 0 to 8: its first step commits the new score and lives, and later ones count them up on
   screen and raise the bonus words. An alignment set for a piece must be reset afterwards, or
   later drawing would inherit it. */
#define UNSCALED 1.0f

static void plain_image(u32 texture, u32 width, u32 height, f32 x, f32 y, f32 x_scale, f32 y_scale) {
    game_8009D994(DISPLAY_LIST_CURSOR, texture, width, height, x, y, x_scale, y_scale);
}

#define HIT_COUNT_SHOWN 0x8016172Cu
#define HIT_COUNT 0x80161A98u
#define HIT_FLIP_FRACTIONS 0x80161720u
#define HIT_MILESTONE 0x80161A62u
/* Counts 3, 8, 13, 18, 23 and 28: the ones the game marks as they are reached. */
#define HIT_MILESTONES 0x10842108u

static void draw_hit_digit(s32 digit, f32 x, f32 y, f32 x_scale) {
    /* The digit images follow one another 0xF0 bytes apart, which is 16 by 15 at a byte a pixel,
       so digit 3 is at 0x0500A230. */
    plain_image(0x05009F60u + 0xF0u * (u32)digit, 16, 15, x, y, x_scale, UNSCALED);
}

/* A digit whose shown value differs from the next one turns over in steps of 0.4: it narrows to
   nothing, is hidden a moment, and its successor widens back. */
static void flip_hit_digit(s32 digit, u32 fraction_address, f32 x, f32 y) {
    s32 next = (digit + 1) % 10;
    /* From a stored 0, five calls give v = 0.4, 0.8, 1.2, 1.6 and 2.0. Two draw the old digit at
       widths 0.6 and 0.2, two its successor at 0.2 and 0.6, and the last draws it full and stores
       0, which the caller reads as at rest. */
    f32 v = load_f32(fraction_address) + 0.4f;
    if (v <= 0.9f) {
        /* Moving right by 8 * v keeps the 16-wide digit centred: at v = 0.4 it is 9.6 wide and
           starts 3.2 further right. */
        draw_hit_digit(digit, x + 8.0f * v, y, 1.0f - v);
    } else if (v >= 1.1f && v < 2.0f) {
        draw_hit_digit(next, x + 8.0f * (2.0f - v), y, v - 1.0f);
    }
    if (v < 2.0f) {
        store_f32(fraction_address, v);
    } else {
        store_f32(fraction_address, 0.0f);
        draw_hit_digit(next, x, y, UNSCALED);
    }
}

PATCH_REPLACEMENT(patch_draw_hit_counter_80094d20, 1, 0x80094D20, void, (f32 x, f32 y)) {
    hud_align_rect(HUD_ALIGN_LEFT);
    s32 shown = load_s32(HIT_COUNT_SHOWN);
    s32 target = load_s32(HIT_COUNT);
    s32 next = shown < target ? shown + 1 : target;
    static const s32 places[3] = {100, 10, 1};
    u32 leading = 1;
    for (u32 k = 0; k < 3; k++) {
        s32 shown_digit = shown % 1000 / places[k] % 10;
        s32 next_digit = next % 1000 / places[k] % 10;
        f32 digit_x = x + 13.0f * (f32)k;
        f32 digit_y = y + 3.0f;
        /* Zeros ahead of the next value's first nonzero digit are drawn flat and do not turn; k <
           2 leaves the units out of this. From 99 to 100 the next hundreds digit is 1, so all
           three places turn. */
        leading = leading && k < 2 && next_digit == 0;
        if (leading) {
            draw_hit_digit(0, digit_x, digit_y, UNSCALED);
        } else if (shown_digit == next_digit) {
            draw_hit_digit(shown_digit, digit_x, digit_y, UNSCALED);
        } else {
            flip_hit_digit(shown_digit, HIT_FLIP_FRACTIONS + 4 * k, digit_x, digit_y);
        }
    }
    /* The loop has already stepped the fractions, so three zeros here mean a turn has just ended.
       Places that turn together, as two do from 9 to 10, end in the same call; moving the shown
       count sooner would swap a digit halfway through its turn. */
    if (shown != target && load_f32(HIT_FLIP_FRACTIONS) == 0.0f && load_f32(HIT_FLIP_FRACTIONS + 4) == 0.0f &&
        load_f32(HIT_FLIP_FRACTIONS + 8) == 0.0f) {
        store_s32(HIT_COUNT_SHOWN, shown + 1);
        /* The mask is tested with the count before the step, and the word stored is the count
           after it: leaving 3 stores 4. The unsigned compare rejects negative counts and keeps the
           shift below 29. */
        if ((u32)shown < 29 && (HIT_MILESTONES >> shown & 1) != 0) {
            store_s16(HIT_MILESTONE, (s16)(shown + 1));
        }
    }
    hud_align_rect(HUD_ALIGN_RESET);
}

#define GAUGE_SHOWN 0x80161734u
#define GAUGE_TRACKED 0x801778B8u
#define GAUGE_VALUE 0x80177848u
#define GAUGE_REFERENCE 0x801616BCu
#define GAUGE_SLIDE 0x801616C0u
#define GAUGE_OPENING 0x801616C4u
#define GAUGE_LEVEL 0x801616C8u
#define GAUGE_FULL 2.76f
#define SOUND_SOURCE 0x800C5D28u

static void draw_sliding_gauge(void) {
    /* Hiding the gauge puts its four animation words back, so the next showing starts from closed.
       A reference of -1 marks that state. */
    if (load_u32(GAUGE_SHOWN) != 1 || load_s32(GAUGE_TRACKED) <= 0) {
        store_f32(GAUGE_REFERENCE, -1.0f);
        store_f32(GAUGE_SLIDE, 0.0f);
        store_f32(GAUGE_OPENING, 0.0f);
        store_f32(GAUGE_LEVEL, 0.0f);
        return;
    }
    s32 value = load_s32(GAUGE_VALUE);
    /* Storing 255 removes the -1 tested here, so the sound plays once for each opening. */
    if (value >= 0 && load_f32(GAUGE_REFERENCE) == -1.0f) {
        hud_sound(0x4900C028u, SOUND_SOURCE, 4);
        store_f32(GAUGE_REFERENCE, 255.0f);
    }
    game_8009BC2C(GAUGE_SLIDE, 25.0f, 0.3f, 4.0f, 4.0f);
    f32 slide = load_f32(GAUGE_SLIDE);
    hud_setup(0x4E);
    hud_primitive_color(OPAQUE_WHITE);
    hud_image(0x01011A40u, 0x01011AB0u, 32, 7, slide + 5.0f, 55.0f);
    hud_setup(0x4C);
    plain_image(0x01002040u, 40, 12, slide, 52.0f, UNSCALED, UNSCALED);
    /* The stages run in order: the panel slides in to 25, its body opens to 0.88, and only then is
       the level drawn. */
    if (slide >= 25.0f) {
        game_8009BC2C(GAUGE_OPENING, 0.88f, 0.3f, 0.2f, 0.1f);
        f32 opening = load_f32(GAUGE_OPENING);
        if (opening >= 0.1f) {
            hud_setup(0x4E);
            hud_primitive_color(OPAQUE_WHITE);
            game_8009D0BC(DISPLAY_LIST_CURSOR, 0x010129C0u, 0x01013090u, 16, 109, slide + 6.0f, 62.0f,
                          UNSCALED, opening);
        }
    }
    hud_setup(0x4C);
    hud_primitive_color(0x000000FFu);
    f32 reference = load_f32(GAUGE_REFERENCE);
    if (reference <= 0.0f) {
        store_f32(GAUGE_LEVEL, GAUGE_FULL);
    } else {
        /* The level is the share of the reference the value has not taken: at 255 with a value of
           100 it is 2.76 * 155 / 255, about 1.68. The clamps catch a value above the reference or
           below zero. */
        f32 target = GAUGE_FULL / reference * (reference - (f32)value);
        target = target > GAUGE_FULL ? GAUGE_FULL : target;
        target = target < 0.0f ? 0.0f : target;
        game_8009BC2C(GAUGE_LEVEL, target, 0.2f, 1000.0f, 0.01f);
    }
    f32 level = load_f32(GAUGE_LEVEL);
    if (load_f32(GAUGE_OPENING) >= 0.88f && level > 0.0f) {
        /* y goes from 153 at level 0 to 65 at level 2.76 while the 32-high image scales to about
           88, so the fill grows upward from a nearly fixed bottom edge. */
        game_8009D418(DISPLAY_LIST_CURSOR, 0x800D99F8u, 32, 32, slide + 8.0f,
                      level * -31.884058f + 101.0f + 52.0f, 0.2f, level);
    }
}

PATCH_REPLACEMENT(patch_draw_sliding_gauge_8008de68, 1, 0x8008DE68, void, (void)) {
    hud_align_rect(HUD_ALIGN_LEFT);
    /* The drawing is a function of its own so that its early return still reaches the alignment
       reset. */
    draw_sliding_gauge();
    hud_align_rect(HUD_ALIGN_RESET);
}

#define STOCK_COUNTS 0x80177DA0u
#define STOCK_MAXIMUM 9
#define STOCK_SHOWN 0x800D19F4u
#define STOCK_STATE 0x800D19F8u
#define STOCK_SLIDE 0x800D19F0u
#define STOCK_COLORS 0x80161770u
#define STOCK_DIMMED 0x801746E0u
#define STOCK_ALPHA 0x8016170Bu
#define STAGE 0x80178234u

/* Moves the slide toward `target`; 1 once it is there. */
static u32 stock_slide_to(f32 target, f32 smallest_step) {
    return game_8009BC2C(STOCK_SLIDE, target, 0.3f, 10.0f, smallest_step) == 0.0f;
}

/* The counter's animation: one step by its state; the result is how to draw it. */
static u32 step_stock_animation(s32 stock) {
    s32 shown = load_s32(STOCK_SHOWN);
    u32 state = load_u32(STOCK_STATE);
    u32 mode = 0;
    /* State 0 takes the stock over without animation, 1 waits, 2 takes one away, 3 and 4 play a
       loss, 5 a gain, and 6 and 7 turn four icons into a number. The shown count moves by one at a
       time, so losing two plays two losses in turn. */
    switch (state) {
    case 0:
        state = 1;
        shown = stock;
        break;
    case 1:
        if (stock > shown) {
            shown++;
            /* shown is already raised, so shown - 1 is the old count. Below five the new icon
               slides in, and reaching 5 folds the row into a number; from five up only the number
               changes. */
            if (shown - 1 < 5) {
                store_f32(STOCK_SLIDE, 0.0f);
                state = shown == 5 ? 6 : 5;
                mode = shown == 5 ? 4 : 3;
            }
        } else if (stock < shown) {
            state = 2;
        }
        break;
    case 2:
        state = 1;
        shown--;
        /* The old count decides here too: 4 or fewer slides an icon out, 5 spreads the number back
           into four icons, and more only lowers the number. */
        if (shown + 1 < 5) {
            state = 4;
            store_f32(STOCK_SLIDE, 0.0f);
            mode = 2;
        } else if (shown == 4) {
            state = 3;
            store_f32(STOCK_SLIDE, 0.0f);
            mode = 1;
        }
        break;
    case 3:
    case 4:
        mode = state == 3 ? 1 : 2;
        if (stock_slide_to(10.0f, 0.1f)) {
            store_f32(STOCK_SLIDE, 10.0f);
            state = 1;
        }
        break;
    case 5: {
        /* The new icon starts at x + 50 and travels 10 * shown + 10 to the left end of the row. A
           second icon travels 30 and stops at x + 20, beside the one at x + 30. */
        f32 target = 10.0f * (f32)shown - 10.0f + 20.0f;
        mode = 3;
        if (stock_slide_to(target, 0.001f)) {
            store_f32(STOCK_SLIDE, target);
            state = 1;
        }
        break;
    }
    case 6:
        mode = 4;
        if (stock_slide_to(10.0f, 0.1f)) {
            state = 7;
            store_f32(STOCK_SLIDE, 0.0f);
            /* The mode has to change along with the slide's reset: mode 4 with a slide of 0 would
               show the row spread out again for a frame. State 7 ends the same way. */
            mode = 5;
        }
        break;
    case 7:
        mode = 5;
        if (stock_slide_to(12.0f, 5.0f)) {
            state = 1;
            store_f32(STOCK_SLIDE, 0.0f);
            mode = 0;
        }
        break;
    default: /* the steps above never reach it: nothing moves */
        break;
    }
    store_s32(STOCK_SHOWN, shown);
    store_u32(STOCK_STATE, state);
    return mode;
}

static void stock_icon(f32 x, f32 y) {
    hud_image(0x010116B0u, 0x01011730u, 16, 16, x, y);
}

/* The cross at `cross_x` and the count at `count_x`, in the counter's colours. */
static void stock_number(f32 cross_x, f32 count_x, f32 y, s32 shown) {
    u32 red = load_u32(STOCK_COLORS + 0xC), green = load_u32(STOCK_COLORS + 0x10),
        blue = load_u32(STOCK_COLORS + 0x14);
    game_8008DCB0(cross_x, y + 2.0f, red, green, blue);
    game_8008DD78(count_x, y + 1.0f, (u32)shown, red, green, blue);
}

static void draw_stock(u32 mode, f32 x, f32 y, s32 shown) {
    f32 slide = load_f32(STOCK_SLIDE);
    switch (mode) {
    case 0:
        if (shown >= 5) {
            stock_icon(x, y);
            stock_number(x + 14.0f, x + 29.0f, y, shown);
        } else {
            for (s32 k = 0; k < shown; k++) {
                /* The row is held at its right end, so two icons stand at x + 20 and x + 30. Modes
                   1 to 3 finish on these same places, which makes the return to mode 0 seamless. */
                stock_icon(x + (f32)(30 - 10 * (shown - 1 - k)), y);
            }
        }
        break;
    case 1:
        for (s32 k = 3; k >= 0; k--) {
            stock_icon(x + (f32)k * slide, y);
        }
        break;
    case 2:
        for (s32 k = 0; k < shown; k++) {
            /* shown is already the lower count. The icons left move 10 right to close up while the
               lost one leaves x + 30 four times as fast. */
            stock_icon(x + (f32)(30 - 10 * (shown - k)) + slide, y);
        }
        if (shown >= 0) {
            stock_icon(x + 30.0f + 4.0f * slide, y);
        }
        break;
    case 3:
        for (s32 k = 0; k <= shown - 2; k++) {
            stock_icon(x + (f32)(30 - (10 * shown - 20 - 10 * k)), y);
        }
        stock_icon(x + 50.0f - slide, y);
        break;
    case 4:
        for (s32 k = 3; k >= 1; k--) {
            stock_icon(x + 10.0f * (f32)k - (f32)k * slide, y);
        }
        stock_icon(x, y);
        break;
    case 5:
        stock_number(x + slide, x + 15.0f + slide, y, shown);
        stock_icon(x, y);
        break;
    default:
        hud_setup(0x4E);
        hud_primitive_color(OPAQUE_WHITE);
        hud_image(0x03000090u, 0x03000120u, 32, 9, x + 1.0f, y);
        break;
    }
}

PATCH_REPLACEMENT(patch_draw_stock_counter_8008ea14, 1, 0x8008EA14, void, (f32 x, f32 y)) {
    hud_align_rect(HUD_ALIGN_RIGHT);
    hud_align_viewport(HUD_ALIGN_RIGHT);
    u32 stock_address = STOCK_COUNTS + 4 * load_u32(PLAYER_INDEX);
    s32 stock = load_s32(stock_address);
    if (stock > STOCK_MAXIMUM) {
        /* The cap is written back, so the game's own count is held to 9 and not just the drawing. */
        stock = STOCK_MAXIMUM;
        store_s32(stock_address, stock);
    }
    u32 mode = step_stock_animation(stock);
    u32 dimmed = load_u8(STOCK_DIMMED) != 0;
    /* The first three words colour the icons and the last three the number, whose blue is 0 in
       both rows: white with yellow, or dark red with 40, 40, 0 when dimmed. */
    static const u32 colors[2][5] = {{255, 255, 255, 255, 255}, {100, 0, 0, 40, 40}};
    for (u32 i = 0; i < 5; i++) {
        store_u32(STOCK_COLORS + 4 * i, colors[dimmed][i]);
    }
    store_u32(STOCK_COLORS + 0x14, 0);
    game_800BA4F0();
    hud_primitive_color(load_u32(STOCK_COLORS) << 24 | (load_u32(STOCK_COLORS + 4) << 16 & 0xFF0000) |
                        (load_u32(STOCK_COLORS + 8) << 8 & 0xFF00) | load_u8(STOCK_ALPHA));
    if (load_u32(STAGE) == 13) {
        /* The override follows the animation step, so the states still advance on stage 13 while
           only the fixed image is drawn. */
        mode = 6;
    }
    draw_stock(mode, x, y, load_s32(STOCK_SHOWN));
    hud_align_rect(HUD_ALIGN_RESET);
    hud_align_viewport(HUD_ALIGN_RESET);
}

#define TALLY_STATE 0x801617C0u
#define TALLY_SHOWN_HITS 0x801617C4u
#define TALLY_SHOWN_SCORE 0x801617C8u
#define TALLY_SHOWN_LIVES 0x801617CCu
#define TALLY_BONUS_STEPS 0x801617D0u
#define TALLY_HITS_TO_COUNT 0x801617D4u
#define TALLY_BLINK 0x801617D8u
#define TALLY_DELAY 0x801617E8u
#define TALLY_SHOWN 0x80177830u
#define SCORE 0x80161714u
#define LIVES 0x80161AA0u
#define BONUS_WORDS 0x801778B4u
#define TALLY_SOUND 0x41007012u
#define MAXIMUM_LIVES 99
#define TALLY_STATES 8

static u32 lives_address(void) {
    return LIVES + 2 * load_u32(PLAYER_INDEX);
}

static void end_tally_sound(void) {
    game_8001A838(TALLY_SOUND);
}

/* The hits and the bonus words counted over to the score, a step a call. */
static void count_tally(void) {
    s32 hits = load_s32(TALLY_HITS_TO_COUNT);
    s32 bonus = load_s32(TALLY_BONUS_STEPS);
    if (hits == 0 && bonus == 0) {
        end_tally_sound();
        store_u32(TALLY_DELAY, 30);
        store_u32(TALLY_STATE, 3);
        return;
    }
    if (hits > 0) {
        hud_sound(0x49004007u, SOUND_SOURCE, 4);
        /* Hits move by hundreds while at least 100 are left and then singly: 250 takes two calls
           to reach 50 and fifty more to reach 0. */
        s32 moved = hits > 99 ? 100 : 1;
        store_s32(TALLY_HITS_TO_COUNT, hits - moved);
        store_s32(TALLY_SHOWN_SCORE, load_s32(TALLY_SHOWN_SCORE) + moved);
    }
    if (bonus > 0) {
        s32 added = bonus >= 4 ? 4 : 1;
        u32 below_full = 0;
        /* Words at zero are left alone and the others stop at 255. The bonus ends early only when
           all three are at 255, since a zero word still counts as below full. The second word is
           the one the gauge reads as GAUGE_TRACKED. */
        for (u32 i = 0; i < 3; i++) {
            s32 word = load_s32(BONUS_WORDS + 4 * i);
            if (word > 0) {
                word = word + added > 255 ? 255 : word + added;
                store_s32(BONUS_WORDS + 4 * i, word);
            }
            below_full |= word < 255;
        }
        bonus -= bonus > 3 ? 4 : 1;
        store_s32(TALLY_BONUS_STEPS, bonus);
        if (bonus <= 0 || !below_full) {
            store_s32(TALLY_BONUS_STEPS, 0);
            end_tally_sound();
        }
    }
}

/* The shown lives count up to the lives, one every other frame. */
static void count_lives(u32 state) {
    s32 shown = load_s32(TALLY_SHOWN_LIVES);
    s32 lives = load_s16(lives_address());
    if (shown < lives) {
        /* Only the first call with lives to add starts the blink; restarting it on each call would
           keep it from running down. */
        if (state != 5) {
            store_u32(TALLY_BLINK, 30);
            store_u32(TALLY_STATE, 5);
        }
        if ((load_u32(FRAME_COUNTER_WORD) & 1) == 0) {
            hud_sound(0x4900C024u, SOUND_SOURCE, 4);
            store_s32(TALLY_SHOWN_LIVES, shown + 1);
        }
    } else {
        store_u32(TALLY_DELAY, 10);
        store_u32(TALLY_STATE, 6);
        store_s16(lives_address(), (s16)shown);
    }
}

static u32 bonus_words_in_play(void) {
    for (u32 i = 0; i < 3; i++) {
        u32 word = load_u32(BONUS_WORDS + 4 * i);
        /* The tally waits in state 1 until all three words lie in 1 to 254. Read unsigned, a
           negative word counts as too large. */
        if (word < 1 || word > 254) {
            return 0;
        }
    }
    return 1;
}

static void step_tally(void) {
    u32 state = load_u32(TALLY_STATE);
    switch (state) {
    case 0: {
        s32 hits = load_s32(HIT_COUNT);
        s32 score = load_s32(SCORE);
        s32 lives = load_s16(lives_address());
        store_u32(TALLY_DELAY, 10);
        store_u32(TALLY_STATE, 1);
        store_s32(TALLY_HITS_TO_COUNT, hits);
        store_s32(TALLY_SHOWN_HITS, hits);
        store_s32(TALLY_SHOWN_SCORE, score);
        /* Score and lives get their final values here while the shown ones keep the old, so
           cutting the tally short loses neither. */
        store_s32(SCORE, score + hits);
        store_s32(TALLY_SHOWN_LIVES, lives);
        store_s32(TALLY_BONUS_STEPS, hits / 2);
        store_u32(TALLY_BLINK, 0);
        /* A life is added for each hundred the score passes: from 250 with 180 hits, (50 + 180) /
           100 gives 2, for 300 and 400. */
        lives += (score % 100 + hits) / 100;
        store_s16(lives_address(), (s16)(lives > MAXIMUM_LIVES ? MAXIMUM_LIVES : lives));
        game_800884E4();
        break;
    }
    case 1:
        if (bonus_words_in_play()) {
            hud_sound(TALLY_SOUND, SOUND_SOURCE, 4);
            store_u32(TALLY_STATE, 2);
            /* Counting starts in this same call, so a tally without hits ends its sound at once
               and goes on to state 3. */
            count_tally();
        }
        break;
    case 2:
        count_tally();
        break;
    case 3:
    case 4:
    case 5:
        count_lives(state);
        break;
    default:
        /* States 6 and 7 only pass on; at 8 the entry stops stepping and the finished tally stays
           drawn until its flag is cleared. */
        store_u32(TALLY_STATE, state + 1);
        store_s32(TALLY_SHOWN_HITS, load_s32(HIT_COUNT));
        break;
    }
}

static f32 digits_x(s32 value, f32 one_digit) {
    s32 digits = value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : 4;
    /* Each further digit starts the number 8 to the left, so its right edge stands still: 250 with
       a one-digit x of 156 starts at 140. */
    return one_digit - 8.0f * (f32)(digits - 1);
}

static s32 clamp_stored(u32 address, s32 maximum) {
    s32 value = load_s32(address);
    value = value < 0 ? 0 : value > maximum ? maximum : value;
    store_s32(address, value);
    return value;
}

static void draw_tally(void) {
    game_80086C08(124.0f, 26.0f, 2.9f, 3.6f);
    game_80086C08(40.0f, 92.0f, 10.0f, 1.0f);
    game_80086C08(101.0f, 122.0f, 5.2f, 1.0f);
    s32 shown_hits = clamp_stored(TALLY_SHOWN_HITS, 999);
    s32 shown_score = clamp_stored(TALLY_SHOWN_SCORE, 9999);
    hud_setup(0x4C);
    hud_align_rect(HUD_ALIGN_LEFT);
    hud_primitive_color(0x5AA0C8FFu);
    game_800869A0(24.0f, 33.0f, load_u32(TALLY_HITS_TO_COUNT), 1.0f, 0, 999);
    hud_align_rect(HUD_ALIGN_RESET);
    hud_primitive_color(OPAQUE_WHITE);
    plain_image(0x05001110u, 64, 25, 128.0f, 34.0f, UNSCALED, UNSCALED);
    game_800869A0(digits_x(shown_hits, 156.0f), 65.0f, (u32)shown_hits, 1.0f, 1, 999);
    plain_image(0x05001750u, 128, 10, 44.0f, 96.0f, UNSCALED, UNSCALED);
    game_800869A0(digits_x(shown_score, 199.0f), 93.0f, (u32)shown_score, 1.0f, 1, 9999);
    /* Odd blink values hide the lives. A blink that has run out is 0, which is even, so they end
       up steady. */
    if ((load_u32(TALLY_BLINK) & 1) == 0) {
        patch_draw_icon_count_80087530(232.0f, 90.0f, load_s32(TALLY_SHOWN_LIVES));
    }
    hud_setup(0x4C);
    hud_primitive_color(OPAQUE_WHITE);
    plain_image(0x05001C50u, 120, 12, 105.0f, 124.0f, UNSCALED, UNSCALED);
    game_80087788();
    game_80084B94(0);
    patch_draw_bar_gauge_8008b5b0(20.0f, 18.0f);
}

PATCH_REPLACEMENT(patch_draw_status_hud_80087b5c, 1, 0x80087B5C, void, (void)) {
    u32 flag = load_u8(TALLY_SHOWN);
    if (flag == 0) {
        end_tally_sound();
        store_u32(TALLY_STATE, 0);
    }
    /* A suppressed game state or a delay still running holds the state machine, but the blink and
       the drawing below go on. */
    if (load_s32(GAME_STATE) != GAME_STATE_SUPPRESSED && flag == 1 && load_u32(TALLY_DELAY) == 0 &&
        load_u32(TALLY_STATE) < TALLY_STATES) {
        step_tally();
    }
    s32 blink = load_s32(TALLY_BLINK);
    if (blink > 0) {
        store_s32(TALLY_BLINK, blink - 1);
    }
    if (flag == 1) {
        draw_tally();
    }
}
