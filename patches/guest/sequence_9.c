/* Section 9's scripted sequence: its per-frame update with its fixed pacing, its scene draw with the
   message box and the side bars, and two routines its event records point to, a model and a
   full-screen fade. */
#include "scenes.h"

/* Steps a state word from 0 through 1, 3, 5 and 6 and draws by the same word. The update moves the
   state on when a counter or a routine's answer allows it, then runs three closing routines in
   every state and applies the pacing table. The scene draw sets the camera from the shared scene
   targets, then picks at most one routine by state. The model and the fade work from the event
   record handed to them and never touch the state word. */
#define SEQUENCE_STATE 0x80196D00u
#define DRAW_COUNTER 0x80196D04u
#define SEQUENCE_COUNTER 0x80192E70u
#define STEP_WORD 0x80196F8Cu
#define SEQUENCE_PHASE 0x80177820u
#define SEQUENCE_WORD 0x8017829Cu
#define MODEL_ANGLE_X 0x801985F0u
#define MODEL_ANGLE_Y 0x801985F4u
#define MODEL_ANGLE_Z 0x801985F8u

#define SEQUENCE_COUNTER_OF_THE_TEST 2800
#define SEQUENCE_COUNTER_OF_THE_MODEL 1700
#define SIDE_BARS_MODE 8u

/* The third values rise strictly from 0 to 6799 and are on the scale of FRAME, the count the table
   is applied with, so a new row belongs in its place by that value. */
static const PacingEntry pacing_sequence_9[] = {
    {2, 0, 0},    {5, 0, 1},    {2, 0, 2},    {3, 0, 277},  {2, 0, 278},  {3, 0, 340},  {2, 0, 397},
    {3, 0, 537},  {2, 0, 538},  {3, 0, 548},  {2, 0, 549},  {3, 0, 568},  {2, 0, 569},  {3, 0, 620},
    {2, 0, 623},  {3, 0, 803},  {2, 0, 806},  {3, 0, 814},  {2, 0, 823},  {3, 0, 1282}, {2, 0, 1284},
    {5, 0, 3703}, {2, 0, 3704}, {4, 0, 3904}, {2, 0, 3905}, {3, 0, 4782}, {2, 0, 4783}, {3, 0, 4785},
    {2, 0, 4820}, {3, 0, 4986}, {2, 0, 6779}, {5, 0, 6780}, {2, 0, 6781}, {3, 0, 6785}, {4, 0, 6786},
    {3, 0, 6793}, {2, 0, 6799}};

PATCH_REPLACEMENT(patch_sequence_update_8018a96c, 9, 0x8018A96C, void, (void)) {
    store_s32(SCENE_COUNTER, load_s32(SCENE_COUNTER) + 1);
    store_s32(FRAME, load_s32(FRAME) + 1);
    switch (load_s32(SEQUENCE_STATE)) {
    case 0:
        store_s32(SEQUENCE_STATE, 1);
        /* FRAME was already raised above, so clearing it here makes this update apply the pacing
           for frame 0 and the next one for frame 1. */
        store_s32(FRAME, 0);
        store_u32(SEQUENCE_WORD, 0);
        store_u32(SEQUENCE_PHASE, 0);
        scene_set_camera_targets(&(const CameraTargets){{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -100.0f}});
        break;
    case 1:
        if (load_s32(SEQUENCE_COUNTER) < SEQUENCE_COUNTER_OF_THE_TEST) {
            break;
        }
        /* fall through */
    case 2:
        store_s32(SEQUENCE_STATE, 3);
        /* The scene counter restarts when the wait on the sequence counter ends, not at state 0,
           so state 3 begins counting from zero. */
        store_s32(SCENE_COUNTER, 0);
        /* fall through */
    case 3:
        if (game_s9_8018BCB0() == 0) {
            break;
        }
        /* fall through */
    case 4:
        /* The break holds state 5 until the next update; a scene drawn in between matches no case
           and gets only the parts common to all states. */
        store_s32(SEQUENCE_STATE, 5);
        store_u32(SEQUENCE_PHASE, 2);
        break;
    case 5:
        store_s32(SEQUENCE_STATE, 6);
        /* Cleared once, on the way into state 6, before that state's routine first runs; later
           updates enter at case 6 and keep the word. */
        store_u32(STEP_WORD, 0);
        /* fall through */
    case 6:
        game_s9_8018A570();
        break;
    default:
        break;
    }
    game_s9_8018A8FC();
    game_s9_8018B3D8();
    game_s9_8018ABE8();
    patch_apply_pacing_table(GUEST_ADDRESS(pacing_sequence_9), (s32)PACING_ENTRIES(pacing_sequence_9), FRAME);
}

PATCH_REPLACEMENT(patch_draw_sequence_scene_8018aac4, 9, 0x8018AAC4, void, (void)) {
    display_push();
    game_80006E3C(display_top(), load_f32(scene_target(TARGET_EYE_X)), load_f32(scene_target(TARGET_EYE_Y)),
                  load_f32(scene_target(TARGET_EYE_Z)), load_f32(scene_target(TARGET_LOOK_AT_X)),
                  load_f32(scene_target(TARGET_LOOK_AT_Y)), load_f32(scene_target(TARGET_LOOK_AT_Z)), 0.0f,
                  100.0f, 0.0f, REPLACE);
    switch (load_s32(SEQUENCE_STATE)) {
    case 1:
    case 7:
        game_s9_801926D4();
        break;
    case 3:
        game_s9_8018C21C();
        break;
    case 6:
        game_s9_8018A828();
        break;
    default:
        break;
    }
    /* The routine gets the count before it is raised, so a counter starting at 0 passes 0 on the
       first draw. */
    game_s9_8018CE20(load_u32(DRAW_COUNTER));
    store_u32(DRAW_COUNTER, load_u32(DRAW_COUNTER) + 1);
    patch_draw_radio_box_800bb5d0();
    if (load_u32(GAME_MODE) == SIDE_BARS_MODE) {
        patch_hud_helper_80801ad0();
    }
    display_pop();
}

/* Event records: the routine, a 16-bit parameter, start and duration, translation, scale, the two
   fade lengths and a colour. */
#define EVENT_PARAMETER 0x08u
#define EVENT_START 0x0Cu
#define EVENT_DURATION 0x10u
#define EVENT_TRANSLATION 0x18u
#define EVENT_SCALE 0x30u
#define EVENT_FADE_IN 0x64u
#define EVENT_FADE_OUT 0x66u
#define EVENT_RED 0x6Cu
#define EVENT_GREEN 0x6Du
#define EVENT_BLUE 0x6Eu

#define MODEL_LIST 0x07002120u

PATCH_REPLACEMENT(patch_draw_sequence_model_80190648, 9, 0x80190648, void, (u32 unused, u32 record)) {
    (void)unused;
    render_preset((u32)(s32)load_s16(record + EVENT_PARAMETER));
    /* REPLACE discards the matrix on top of the display stack, so this turn has to come first;
       placed after the others it would wipe them out. */
    game_80005E90(display_top(), load_f32(MODEL_ANGLE_Y) * DEGREES, REPLACE);
    display_rotate_x(load_f32(MODEL_ANGLE_X) * DEGREES);
    display_rotate_z(load_f32(MODEL_ANGLE_Z) * DEGREES);
    display_translate(load_f32(record + EVENT_TRANSLATION), load_f32(record + EVENT_TRANSLATION + 4),
                      load_f32(record + EVENT_TRANSLATION + 8));
    display_scale(load_f32(record + EVENT_SCALE), load_f32(record + EVENT_SCALE + 4),
                  load_f32(record + EVENT_SCALE + 8));
    append_matrix();
    /* From count 1700 on the list is withheld, but the preset and the matrix are still written. */
    if (load_s32(SEQUENCE_COUNTER) < SEQUENCE_COUNTER_OF_THE_MODEL) {
        call_list(MODEL_LIST);
    }
}

/* A ramp of no length is skipped, leaving the alpha full, where dividing by it gave a junk alpha. */
PATCH_REPLACEMENT(patch_draw_fade_8018d398, 9, 0x8018D398, void, (u32 time, u32 record)) {
    u32 start = load_u32(record + EVENT_START);
    u32 fade_in = (u32)(s32)load_s16(record + EVENT_FADE_IN);
    u32 fade_out = (u32)(s32)load_s16(record + EVENT_FADE_OUT);
    u32 alpha = 255;
    /* The ramp rises from 0 at the start: with start 100 and a fade-in of 20, time 110 gives 10 *
       255 / 20 = 127. The arithmetic is unsigned, so time must not be before the start. */
    if (fade_in != 0 && time < start + fade_in) {
        alpha = (time - start) * 255 / fade_in;
    }
    u32 end = start + load_u32(record + EVENT_DURATION);
    /* Tested second, so where the two ramps overlap the fade-out wins. With end 160 and a fade-out
       of 30, time 145 gives 15 * 255 / 30 = 127, and time 160 gives 0. */
    if (fade_out != 0 && end - fade_out < time) {
        alpha = (end - time) * 255 / fade_out;
    }
    /* The shared fill's level, target and step are zeroed on each call, so no earlier ramp is left
       in them beside this rectangle. */
    store_u32(FILL_LEVEL, 0);
    scene_fill_colour(0);
    store_u32(FILL_TARGET, 0);
    store_u32(FILL_STEP, 0);
    game_8009F574(DISPLAY_LIST_CURSOR, 0, 0, 320, 240, load_u8(record + EVENT_RED),
                  load_u8(record + EVENT_GREEN), load_u8(record + EVENT_BLUE), alpha & 0xFF);
}
