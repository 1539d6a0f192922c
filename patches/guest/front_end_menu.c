/* Section 8's card menu and its animated scene: the menu's set-up (the cards, the choices the save
   unlocks, the star field behind), its per-frame update stepping the cards with the stick or the
   D-pad, two bars drawn under the display matrix, and the scene whose camera turns the star field. */
#include "drawing.h"

/* Builds six card records at fixed guest addresses and runs a menu over them as a state machine,
   one state per update. The set-up fills the target tables, reads how the menu was entered and
   leaves MENU_STATE at the opening check. The update eases the cards to their targets, lets input
   move SELECTED, and on a choice closes the cards and puts the result in NEXT_STAGE. Counters and
   poses stay in guest words between calls, so one state relies on what an earlier one stored. The
   bars and the scene update work apart from that machine. */
#define CARDS 0x801AE638u
#define CARD_SIZE 0x60u
#define CARD_COUNT 6u
#define CARD_TEXTURE 0x08u
#define CARD_WIDTH 0x10u
#define CARD_HEIGHT 0x14u
#define CARD_X 0x18u
#define CARD_Y 0x1Cu
#define CARD_SHOWN 0x20u
#define CARD_24 0x24u
#define CARD_ANGLE 0x3Cu
#define CARD_SIZE_A 0x44u
#define CARD_SIZE_B 0x48u
#define CARD_FLAG_A 0x58u
#define CARD_FLAG_B 0x5Cu

#define ANGLE_TARGETS 0x801AE570u
#define X_TARGETS 0x801AE5B8u
#define Y_TARGETS 0x801AE5D0u
#define X_STEPS 0x801AE620u
#define CLOSING_STEPS 0x801AE608u

#define MENU_STATE 0x801B912Cu
#define SELECTED 0x801B91A4u
#define CARD_0_CHOICE 0x801B91B0u
#define CARD_4_CHOICE 0x801B91ACu
#define EXTRA_CHOICES 0x801B91C8u
#define NEXT_STAGE 0x801B9124u
#define OPEN_COUNTER 0x801B9178u
#define CLOSE_COUNTER 0x801B917Cu
#define LEAVE_COUNTER 0x801B8284u
#define FADE 0x80161A38u
#define ENTRY 0x80161A34u
#define PROGRESS 0x80178870u
#define CARD_0_VARIANT 0x801779F8u
#define RUN_SLOT 0x80177B48u
#define RUN_STATES 0x80177B90u
#define RUN_EXTRAS 0x80177BB0u
#define RUN_SLOTS 8u /* the words from RUN_STATES up to RUN_EXTRAS */
#define GAME_FRAME 0x80177DB0u
#define FRAME_DIVISOR 0x80137E78u
#define MAIN_CONTROLLER 0x80177AF8u
#define PAD_RECORDS 0x800DD898u

#define SCROLL_X 0x80178420u
#define SCROLL_Y 0x80178424u
#define SCROLL_BASE_X 0x8017842Cu
#define STAR_COUNT 0x80178410u

#define MENU_SOUND_SOURCE 0x800C5D28u
#define STEP_SOUND 0x49000022u

/* The path is 0, then 1 either directly or by way of 1000, then 11 and 12 for a choice or 100 for
   leaving. MENU_CHOSEN lasts a single update. */
enum {
    MENU_OPENING_CHECK = 0,
    MENU_INPUT = 1,
    MENU_CHOSEN = 11,
    MENU_CLOSING = 12,
    MENU_LEAVING = 100,
    MENU_OPENING = 1000
};

static u32 card(u32 k) {
    return CARDS + CARD_SIZE * k;
}
static void menu_sound(u32 id) {
    game_80019218(id, MENU_SOUND_SOURCE, 4, 0x800C5D34u, 0x800C5D34u, 0x800C5D3Cu);
}
static void add_f32(u32 address, f32 delta) {
    store_f32(address, load_f32(address) + delta);
}
static void set_texture(u32 k, u32 texture, u32 width, u32 height) {
    store_u32(card(k) + CARD_TEXTURE, texture);
    store_u32(card(k) + CARD_WIDTH, width);
    store_u32(card(k) + CARD_HEIGHT, height);
}

/* Every entry but the fifteenth of the progress record has its second bit: the extra choices. */
static u32 extra_choices_unlocked(void) {
    for (u32 i = 0; i < 16; i++) {
        /* The fifteenth entry is left out because record_progress gives it 0x05 or 0x0C, and
           neither holds the 0x02 bit, so those writes could not meet this test. */
        if (i != 0x0E && (load_u8(PROGRESS + i) & 0x02) == 0) {
            return 0;
        }
    }
    return 1;
}

static void open_on_card_2(void) {
    store_u32(SELECTED, 2);
    store_u32(0x801B91A8u, load_u32(0x801778ACu));
    for (u32 k = 0; k < CARD_COUNT; k++) {
        u32 c = card(k), chosen = k == 2;
        /* Gives card 2 the pose in which close_cards leaves it, angle 90 and y 25, and the others
           the tiny size and the x of 158 they close to, so the menu opens from where it closed. */
        store_f32(c + CARD_SIZE_B, 0.21f);
        store_f32(c + CARD_SIZE_A, chosen ? 0.4f : 0.01f);
        store_f32(c + CARD_ANGLE, chosen ? 90.0f : load_f32(ANGLE_TARGETS + 4 * k));
        store_f32(c + CARD_24, 1.0f);
        store_f32(c + CARD_SHOWN, chosen ? 1.0f : 0.01f);
        store_f32(c + CARD_X, chosen ? 145.0f : 158.0f);
        store_f32(c + CARD_Y, chosen ? 25.0f : load_f32(Y_TARGETS + 4 * k));
        store_u32(c + CARD_FLAG_A, chosen);
        store_u32(c + CARD_FLAG_B, chosen);
    }
}

/* The menu's return after a stage of the map: its result chooses the next stage's word. */
static u32 after_map(void) {
    game_s8_80188010();
    s32 result = (s32)game_s8_8019C8C4();
    store_s32(0x801B9094u, result);
    return result == -1 ? 300 : 200;
}

/* The save's progress after a finished run: its bits, the higher ones when the card-0 variant was on. */
static void record_progress(u32 variant) {
    /* A slot word past the arrays would write into the next one's words: those stores are skipped. */
    u32 slot = load_u32(RUN_SLOT);
    u32 slot_known = slot < RUN_SLOTS;
    if (slot_known) {
        store_u32(RUN_STATES + 4 * slot, 13);
    }
    patch_side_bar_counter = 0;
    u32 ending = load_u8(0x800D3189u);
    if (ending == 2) {
        if (slot_known) {
            store_u32(RUN_EXTRAS + 4 * slot, 1);
        }
        /* Bits are added, not replaced: a run with the variant off and a later one with it on
           leave 0x07 | 0x1C = 0x1F. */
        store_u8(PROGRESS + 0x0F, load_u8(PROGRESS + 0x0F) | (variant != 0 ? 0x1C : 0x07));
    } else if (ending == 1) {
        store_u8(PROGRESS + 0x0E, load_u8(PROGRESS + 0x0E) | (variant != 0 ? 0x0C : 0x05));
    }
    if (ending == 1 || ending == 2) {
        game_800C3084();
    }
}

static void clear_choices(void) {
    store_u32(CARD_0_CHOICE, 0);
    store_u32(CARD_4_CHOICE, 0);
    store_u32(GAME_FRAME, 0);
    store_u32(LEAVE_COUNTER, 0);
    store_u32(OPEN_COUNTER, 0);
    store_u32(CLOSE_COUNTER, 0);
}

/* Where the menu opens, by how it was entered; the word handed to the overlay's next stage. */
static u32 choose_entry(void) {
    u32 entry = load_u16(ENTRY);
    u32 next = 1000;
    if (entry == 7 && load_s32(STAGE) == 10) {
        store_u32(SELECTED, 1);
        store_u16(ENTRY, 0);
        clear_choices();
        store_u32(CARD_0_VARIANT, 0);
    } else {
        clear_choices();
        /* Read before the word is cleared, because record_progress needs the old variant to pick
           its bits. */
        u32 variant = load_u32(CARD_0_VARIANT);
        store_u32(CARD_0_VARIANT, 0);
        if (entry == 5) {
            return after_map();
        }
        if (entry == 8) {
            record_progress(variant);
            return after_map();
        }
    }
    /* Entries 5 and 8 have returned by now. For entry 7 this overrides the card 1 selected above. */
    if (load_u32(0x800D2870u) != 0) {
        open_on_card_2();
        next = 2;
    }
    return next;
}

PATCH_REPLACEMENT(patch_menu_init_80191b20, 8, 0x80191B20, void, (void)) {
    for (u32 i = 0; i < CARD_COUNT; i++) {
        /* The targets are working copies: the update overwrites entries 0 and 4 to suit those
           cards' choices, so the set-up has to restore all six. */
        store_u32(X_TARGETS + 4 * i, load_u32(0x801AE588u + 4 * i));
        store_u32(Y_TARGETS + 4 * i, load_u32(0x801AE5A0u + 4 * i));
    }
    set_texture(0, 0x08003B50u, 0x48, 12);
    set_texture(4, 0x080046B0u, 0x40, 10);
    store_u8(FRAME_DIVISOR, 2);
    store_u32(EXTRA_CHOICES, extra_choices_unlocked());
    store_u8(FADE, 255);
    store_u16(0x80161A36u, 0);
    static const u32 fill_words[] = {0x80178340u, 0x80178348u, 0x80178350u, 0x80178354u};
    for (u32 i = 0; i < 4; i++) {
        store_u32(fill_words[i], 0);
    }
    /* Has to come before choose_entry, which may select card 1 or 2; the other order would put the
       menu back on card 0. */
    store_u32(SELECTED, 0);
    store_u32(NEXT_STAGE, choose_entry());
    store_u32(0x8017784Cu, 2);
    store_u32(MENU_STATE, MENU_OPENING_CHECK);
    store_u32(0x801B9134u, 0);
    store_u32(0x801B913Cu, 0);
    patch_set_extra_buffer_80006f20();
    store_f32(SCROLL_Y, 240.0f);
    store_f32(SCROLL_X, 320.0f);
    patch_init_star_field_800a5d6c();
    store_f32(0x80177988u, 10.0f);
    store_f32(0x801B9224u, -80.0f);
    for (u32 i = 0; i < 3; i++) {
        store_u32(0x801B922Cu + 4 * i, 225);
        store_u32(0x801B9238u + 4 * i, 30);
    }
    store_f32(0x801B91F8u, 0.1f);
    store_f32(0x801B91F4u, -130.0f);
    static const u32 zeroes[] = {0x80177978u, 0x80177980u, 0x801779A0u, 0x801779B8u, 0x801779C0u, 0x801B9228u,
                                 0x801B91FCu, 0x801B9200u, 0x801B91ECu, 0x801B9244u, 0x801B9248u};
    /* Writing 0.0f clears all 32 bits, so the update's integer test of 0x801B9244 also sees 0. */
    for (u32 i = 0; i < sizeof zeroes / sizeof zeroes[0]; i++) {
        store_f32(zeroes[i], 0.0f);
    }
    game_8001D444(0, 0x24, 0, 0xFF);
}

/* choice and repeat_state are guest addresses: callers load the new index from the choice word
   afterwards, and take a nonzero result to mean that it moved. */
static u32 step_choice(u32 choice, s32 last, u32 axis, u32 repeat_state) {
    return patch_menu_step_8019c418(choice, last, axis, 0, 20, 5, 4, load_u32(MAIN_CONTROLLER), repeat_state);
}

static void input(void) {
    if (step_choice(SELECTED, 5, 1, 0x801B9180u)) {
        menu_sound(STEP_SOUND);
    }
    u32 selected = load_u32(SELECTED);
    /* step_choice stands last in the condition, so the choice cannot move while the extras are
       locked or another card is selected. */
    if (load_u32(EXTRA_CHOICES) != 0 && selected == 0 && step_choice(CARD_0_CHOICE, 1, 0, 0x801B9190u)) {
        menu_sound(STEP_SOUND);
        u32 choice = load_u32(CARD_0_CHOICE);
        store_u32(CARD_0_VARIANT, choice);
        set_texture(0, choice ? 0x08004C50u : 0x08003B50u, choice ? 0x50 : 0x48, 12);
        store_f32(card(0) + CARD_Y, choice ? 55.0f : 54.0f);
        store_f32(card(0) + CARD_X, choice ? 125.0f : 124.0f);
    }
    if (load_u32(EXTRA_CHOICES) != 0 && selected == 4 && step_choice(CARD_4_CHOICE, 1, 0, 0x801B9198u)) {
        menu_sound(STEP_SOUND);
        u32 choice = load_u32(CARD_4_CHOICE);
        store_f32(card(4) + CARD_Y, 151.0f);
        set_texture(4, choice ? 0x08004C50u : 0x080046B0u, choice ? 0x50 : 0x40, choice ? 12 : 10);
        store_f32(card(4) + CARD_X, choice ? 125.0f : 133.0f);
    }
    u32 pressed = load_u16(PAD_RECORDS + 6 * load_u32(MAIN_CONTROLLER));
    if ((pressed & 0x9000u) != 0) {
        /* Card 2 cannot be chosen: the frame ends here. */
        if (selected == 2) {
            return;
        }
        menu_sound(0x49000020u);
        store_f32(0x801B9208u, load_f32(ANGLE_TARGETS + 4 * selected));
        store_u32(0x801B91BCu, 0);
        store_u32(MENU_STATE, MENU_CHOSEN);
    }
    /* Tested after the choice, so when both kinds of button arrive in one call, leaving wins. On
       card 2 a choosing press has already ended the call. */
    if ((pressed & 0x4000u) != 0) {
        menu_sound(0x49000021u);
        store_u32(0x801B8280u, 1);
        store_u32(LEAVE_COUNTER, 0);
        store_u32(MENU_STATE, MENU_LEAVING);
    }
}

static void open_cards(void) {
    for (u32 k = 0; k < CARD_COUNT; k++) {
        u32 c = card(k);
        /* From 0.01 a card gains 0.04 per call and meets the 0.4 limit on the tenth. */
        f32 size = load_f32(c + CARD_SIZE_A) + 0.04f;
        store_f32(c + CARD_SIZE_A, size > 0.4f ? 0.4f : size);
        f32 shown = load_f32(c + CARD_SHOWN) + 0.1f;
        store_f32(c + CARD_SHOWN, shown > 1.0f ? 1.0f : shown);
        approach(c + CARD_Y, load_f32(Y_TARGETS + 4 * k), 0.15f, 100.0f, 0.1f);
        approach(c + CARD_ANGLE, load_f32(ANGLE_TARGETS + 4 * k), 0.15f, 100.0f, 0.1f);
        approach(c + CARD_X, load_f32(X_TARGETS + 4 * k), 0.2f, load_f32(X_STEPS + 4 * k), 0.1f);
    }
    store_u8(FADE, (u8)(load_u8(FADE) + 4));
    u32 selected = load_u32(SELECTED);
    /* The selected card's angle alone decides that the opening is over. All the cards then have X,
       Y and SHOWN set outright, so one still on its way jumps the rest. */
    if (load_f32(card(selected) + CARD_ANGLE) == load_f32(ANGLE_TARGETS + 4 * selected)) {
        for (u32 k = 0; k < CARD_COUNT; k++) {
            store_f32(card(k) + CARD_SHOWN, 1.0f);
            store_f32(card(k) + CARD_X, load_f32(X_TARGETS + 4 * k));
            store_f32(card(k) + CARD_Y, load_f32(Y_TARGETS + 4 * k));
        }
        store_u32(0x801B91BCu, 1);
        store_u8(FADE, 255);
        store_u32(MENU_STATE, MENU_INPUT);
    }
}

/* The chosen card presses in, then swings up while the others shrink away. */
static void press(u32 c, f32 sign) {
    /* Sign 1 presses the card in and -1 takes back the same five amounts, so the two calls have to
       stay paired or the card ends up shifted. */
    add_f32(c + CARD_SIZE_A, -0.01f * sign);
    add_f32(c + CARD_SIZE_B, -0.01f * sign);
    add_f32(c + CARD_X, 4.0f * sign);
    add_f32(c + CARD_SHOWN, -0.1f * sign);
    add_f32(c + CARD_24, -0.1f * sign);
}

static void close_cards(void) {
    u32 selected = load_u32(SELECTED);
    /* Kept from before the step of 4 below, so the last call raises the fade by 3 and not by 7:
       from 40 it ends on 43. */
    u32 fade = load_u8(FADE);
    /* MENU_CHOSEN sets both counters to 3. The card is released when the open counter reads 1, and
       the swing waits until the close counter reads 0. */
    if (load_u32(OPEN_COUNTER) == 1) {
        press(card(selected), -1.0f);
        store_u32(0x801B9214u, 1);
    }
    for (u32 k = 0; k < CARD_COUNT; k++) {
        u32 c = card(k);
        if (k == selected) {
            continue;
        }
        /* A full size of 0.4 loses 0.05 per call, so a card is down after eight calls and drops
           its two flags on the ninth. */
        if (load_f32(c + CARD_SIZE_A) > 0.01f) {
            add_f32(c + CARD_SIZE_A, -0.05f);
            add_f32(c + CARD_SHOWN, -0.19f);
            approach(c + CARD_X, 158.0f, 0.2f, load_f32(CLOSING_STEPS + 4 * k), 0.1f);
        } else {
            store_u32(c + CARD_FLAG_A, 0);
            store_u32(c + CARD_FLAG_B, 0);
        }
    }
    if (load_u32(CLOSE_COUNTER) != 0) {
        return;
    }
    /* The first two cards swing to y 0 and 120 degrees, the others to y 25 and 90. Both easings
       have to come to rest before the stage word is written. */
    u32 first_two = selected < 2;
    f32 y_left = approach(card(selected) + CARD_Y, first_two ? 0.0f : 25.0f, 0.25f, 100.0f, 0.1f);
    f32 angle_left = approach(card(selected) + CARD_ANGLE, first_two ? 120.0f : 90.0f, 0.25f, 100.0f, 0.1f);
    store_u8(FADE, (u8)(load_u8(FADE) + 4));
    if (y_left == 0.0f && angle_left == 0.0f) {
        store_u8(FADE, (u8)(fade + 3));
        /* Card 4 with its second choice becomes 6, a number no card has; otherwise the card's own
           number is stored. */
        store_u32(NEXT_STAGE, selected == 4 && load_u32(CARD_4_CHOICE) == 1 ? 6 : selected);
        game_s8_801924C4();
    }
}

static void leave(void) {
    u32 counter = load_u32(LEAVE_COUNTER);
    /* Steps of 18 from 0 reach 126 in seven calls, so the stores below run on the eighth. */
    if (counter < 120) {
        store_u32(LEAVE_COUNTER, counter + 18);
        return;
    }
    store_u32(0x80177834u, 2);
    store_u32(0x8017783Cu, 2);
    store_u32(0x801B827Cu, 1);
    store_u32(0x800DD8B4u, 3);
    store_u32(STAR_COUNT, 0);
    store_u32(0x80177AE0u, 0);
    store_u32(0x80177898u, 0);
    store_u32(0x801B8280u, 0);
    store_u32(LEAVE_COUNTER, 0);
}

PATCH_REPLACEMENT(patch_menu_update_80192d58, 8, 0x80192D58, void, (void)) {
    switch (load_u32(MENU_STATE)) {
    case MENU_OPENING_CHECK:
        /* Has to run before the test of 0x801B9244, which the set-up cleared: if the word is still
           0, the opening animation is skipped. */
        game_s8_801929F0();
        if (load_u32(0x801B9244u) == 0) {
            store_u32(MENU_STATE, MENU_INPUT);
            break;
        }
        /* Each of these tables has two words, one per choice, so the choice has to be 0 or 1. The
           offset of 16 is entry 4 of the targets. */
        store_u32(X_TARGETS, load_u32(0x801AE5E8u + 4 * load_u32(CARD_0_CHOICE)));
        store_u32(Y_TARGETS, load_u32(0x801AE5F0u + 4 * load_u32(CARD_0_CHOICE)));
        store_u32(X_TARGETS + 16, load_u32(0x801AE5F8u + 4 * load_u32(CARD_4_CHOICE)));
        store_u32(Y_TARGETS + 16, load_u32(0x801AE600u + 4 * load_u32(CARD_4_CHOICE)));
        store_u32(MENU_STATE, MENU_OPENING);
        break;
    case MENU_OPENING:
        open_cards();
        break;
    case MENU_INPUT:
        input();
        break;
    case MENU_CHOSEN:
        press(card(load_u32(SELECTED)), 1.0f);
        store_u32(OPEN_COUNTER, 3);
        store_u32(CLOSE_COUNTER, 3);
        store_u8(FADE, 16);
        store_u32(MENU_STATE, MENU_CLOSING);
        break;
    case MENU_CLOSING:
        close_cards();
        break;
    case MENU_LEAVING:
        leave();
        break;
    default:
        break;
    }
}

PATCH_REPLACEMENT(patch_draw_menu_bars_80197914, 8, 0x80197914, void, (void)) {
    render_preset(0);
    /* These are addresses, not values, in the order x, y, x scale, y scale; the numbers are loaded
       at each draw, so a change to them shows at once. */
    static const u32 bars[2][4] = {{0x801AF100u, 0x801AF104u, 0x801AF118u, 0x801AF11Cu},
                                   {0x801AF10Cu, 0x801AF110u, 0x801AF124u, 0x801AF128u}};
    for (u32 i = 0; i < 2; i++) {
        /* The push and pop keep the first bar's translation and scale out of the second's. */
        display_push();
        display_translate(load_f32(bars[i][0]), load_f32(bars[i][1]), -500.0f);
        display_scale(load_f32(bars[i][2]) * 4.0f, load_f32(bars[i][3]) + 2.5f, 1.0f);
        append_matrix();
        call_list(0x801AEF30u);
        display_pop();
    }
}

#define SCENE_STATE 0x801CD944u
#define SCENE_TURN 0x801CDA1Cu
#define SCENE_EYE 0x801CD9F4u
#define SCENE_LOOK_AT 0x801CDA00u

PATCH_REPLACEMENT(patch_menu_scene_update_8019ff48, 8, 0x8019FF48, void, (void)) {
    game_s8_801A6694();
    game_s8_801A68E4();
    game_s8_801A6A24();
    switch (load_u32(SCENE_STATE)) {
    case 0:
        game_s8_801A0954();
        add_f32(SCROLL_BASE_X, 0.09f);
        break;
    case 1:
        game_s8_801A1528();
        add_f32(SCENE_TURN, 0.03f);
        break;
    case 2:
        game_s8_801A1C14();
        break;
    case 3:
        game_s8_801AD11C();
        add_f32(SCENE_TURN, 0.03f);
        break;
    case 4:
        game_s8_801A5E80();
        break;
    case 5:
        game_s8_801A2B8C();
        break;
    case 6:
        game_s8_801A4AE8();
        break;
    case 7:
        game_s8_801A36A8();
        break;
    default:
        break;
    }
    /* The orbiting states turn the star field with their camera. */
    u32 state = load_u32(SCENE_STATE);
    /* 0x8B has bits 0, 1, 3 and 7 set, so those four states pass, and the bound of 8 keeps the
       shift in range. The state was read after the switch, so a change made by a handler counts in
       the same call. */
    if (state < 8 && ((1u << state) & 0x8Bu) != 0) {
        game_s8_801AD718();
        patch_800b6f50(load_f32(SCENE_EYE), load_f32(SCENE_EYE + 4), load_f32(SCENE_EYE + 8),
                       load_f32(SCENE_LOOK_AT), load_f32(SCENE_LOOK_AT + 4), load_f32(SCENE_LOOK_AT + 8));
    }
    store_u32(GAME_FRAME, load_u32(GAME_FRAME) + 1);
}
