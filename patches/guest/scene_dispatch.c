/* The scene dispatchers of player states 7 and 2: each game frame they advance the scene frame
   counter, pick the scripted scene of the stage (and in state 7 of the scene kind), pace it through
   its table of video frames, run it on the player and then the common player updates. */
#include "scenes.h"

/* Runs one game frame of a scripted scene for the player, with one entry point per player state.
   Both add one to the scene counter first, then choose a routine by stage, sub-stage and mode
   word. A scene with a table is paced just before its routine runs. The stage helpers return
   whether game_800AA800 should follow, so a new scene must choose its return value with that in
   mind. */
#define SUB_STAGE 0x8017827Cu
#define OVERLAY_6_SCENE_SELECTED 0x80177930u

/* State 7's scenes. */
static const PacingEntry pacing_common_scene[] = {
    {2, 0, 0},  {3, 0, 2},  {4, 0, 16}, {3, 0, 50},  {4, 0, 58},  {5, 0, 67}, {4, 0, 68},
    {5, 0, 71}, {4, 0, 73}, {5, 0, 74}, {4, 0, 106}, {3, 0, 146}, {2, 0, 194}};
/* In each of these tables the third number starts at 0 and rises from row to row; a new row has to
   keep that order. */
static const PacingEntry pacing_stage_0[] = {{2, 0, 0},   {3, 0, 1},   {2, 0, 5},   {3, 0, 7},   {2, 0, 52},
                                             {3, 0, 78},  {4, 0, 103}, {3, 0, 125}, {2, 0, 153}, {3, 0, 155},
                                             {2, 0, 157}, {3, 0, 158}, {2, 0, 160}};
static const PacingEntry pacing_stage_1[] = {{2, 0, 0}, {3, 0, 200}, {2, 0, 224}};
static const PacingEntry pacing_overlay_6_scene[] = {
    {2, 0, 0},   {3, 0, 2},   {2, 0, 31},  {3, 0, 400}, {2, 0, 418}, {3, 0, 433}, {4, 0, 435},
    {3, 0, 444}, {2, 0, 509}, {2, 0, 589}, {3, 0, 714}, {4, 0, 821}, {5, 0, 849}, {2, 0, 942}};
static const PacingEntry pacing_stage_5[] = {{2, 0, 0}, {3, 0, 129}, {2, 0, 230}};
static const PacingEntry pacing_stage_9_opening[] = {
    {3, 0, 0},   {2, 0, 8},   {3, 0, 19},  {2, 0, 35},  {3, 0, 156}, {2, 0, 166}, {3, 0, 193},
    {4, 0, 198}, {3, 0, 199}, {4, 0, 201}, {3, 0, 205}, {4, 0, 207}, {3, 0, 215}, {4, 0, 234},
    {4, 0, 237}, {3, 0, 239}, {4, 0, 244}, {4, 0, 246}, {4, 0, 274}, {4, 0, 292}, {4, 0, 301},
    {4, 0, 304}, {4, 0, 307}, {4, 0, 334}, {2, 0, 339}};
static const PacingEntry pacing_stage_9_closing[] = {
    {4, 0, 0},   {2, 0, 1},   {5, 0, 2},   {2, 0, 3},   {3, 0, 42},  {2, 0, 43},  {3, 0, 57},
    {2, 0, 58},  {3, 0, 63},  {2, 0, 69},  {3, 0, 158}, {4, 0, 161}, {5, 0, 163}, {4, 0, 182},
    {3, 0, 185}, {4, 0, 189}, {5, 0, 193}, {4, 0, 205}, {3, 0, 207}, {2, 0, 211}};
/* State 2's scene of stage 7. */
static const PacingEntry pacing_stage_7_opening[] = {
    {2, 0, 0},   {3, 0, 94},  {2, 0, 105}, {3, 0, 362}, {4, 0, 377}, {3, 0, 379}, {4, 0, 381}, {2, 0, 382},
    {3, 0, 443}, {2, 0, 444}, {3, 0, 456}, {2, 0, 492}, {3, 0, 494}, {2, 0, 499}, {3, 0, 552}, {2, 0, 629}};

/* Takes address and length from the same array name, so the two cannot disagree. The argument must
   be the array itself. */
#define PACE(table) pace_scene(GUEST_ADDRESS(table), PACING_ENTRIES(table))
#define COMMON_SCENE_CUE 170

/* State 7, scene kind 0: the stage's scene, paced by its table; whether the player's rotations are
   built after it. */
static u32 run_state_7_stage_scene(u32 player) {
    s32 stage = load_s32(STAGE);
    s32 sub_stage = load_s32(SUB_STAGE);
    /* Checked ahead of the switch, so case 19 below sees just the other sub-stages. */
    if (stage == 9 || (stage == 19 && sub_stage == 1)) {
        s32 step = load_s32(player + PLAYER_SCENE_STEP);
        /* Steps below 3 use the opening table and steps 3 to 5 the closing one. From step 6 on the
           scene runs without pacing here. */
        if (step < 3) {
            PACE(pacing_stage_9_opening);
        } else if ((u32)step < 6) {
            PACE(pacing_stage_9_closing);
        }
        patch_ovl7_sequence_80193c4c(player);
        return 0;
    }
    switch (stage) {
    case 2:
        if (sub_stage == 0) {
            game_s3_80194728(player);
        } else {
            game_80048E40(player);
        }
        return 0;
    case 3:
        game_s4_8018ED78(player);
        return 0;
    case 5:
        PACE(pacing_stage_5);
        game_s7_8019EE60(player);
        return 1;
    case 7:
        patch_ovl4_sequence_801a7930(player);
        return 1;
    case 8:
        game_s4_8019D76C(player);
        return 1;
    case 14:
        game_8004C90C(player);
        return 1;
    case 16:
        game_s5_80197290(player);
        return 1;
    case 17:
        game_s5_8018F94C(player);
        return 1;
    case 18:
        game_s5_8019C85C(player);
        return 0;
    case 19:
        game_s7_80196D88(player);
        return 1;
    case 1:
        if (sub_stage == 0) {
            PACE(pacing_stage_1);
            game_s3_8018E084(player);
        } else {
            game_80048E40(player);
        }
        return 0;
    case 0:
        /* Any other mode word leaves the switch and plays the common scene. */
        if (load_u32(MODE_WORD) == 1) {
            PACE(pacing_stage_0);
            game_s2_80191160(player);
            return 1;
        }
        break;
    default:
        break;
    }
    /* Reached by stage 0 outside mode 1 and by stages without a case, such as 4 or 15. The counter
       moves by one per call, so the equality holds for a single frame of a run. */
    if (load_s32(SCENE_COUNTER) == COMMON_SCENE_CUE) {
        game_8001D444(0, 0x26, 0, 0xFF);
    }
    PACE(pacing_common_scene);
    game_8004B368(player);
    return 1;
}

/* The overlay-6 scenes play with the controller's buttons hidden and the second record's stick
   cleared; the buttons come back after the scene's update. */
static void run_overlay_6_scene(u32 player) {
    u32 first = load_u32(BUTTONS);
    u32 second = load_u32(CONTROLLER_RECORD);
    /* Both words are saved before either is cleared. Should the two pointers name the same record,
       a later save would read 0 and the buttons would be lost. */
    u16 first_buttons = load_u16(first);
    u16 second_buttons = load_u16(second);
    store_u16(first, 0);
    store_u16(second, 0);
    /* The two stick bytes are cleared for good; they are not among the values put back below. */
    store_u8(second + 2, 0);
    store_u8(second + 3, 0);
    if (load_s32(STAGE) == 12) {
        game_s6_801882CC(player);
    } else if (load_u8(OVERLAY_6_SCENE_SELECTED) != 0) {
        PACE(pacing_overlay_6_scene);
        patch_ovl6_sequence_801af8f4(player);
    } else {
        game_s6_801B3D04(player);
    }
    /* Still runs with the buttons hidden, so the restore has to stay after it. */
    game_80046358(player);
    store_u16(first, first_buttons);
    store_u16(second, second_buttons);
}

enum { SCENE_KIND_STAGE = 0, SCENE_KIND_OVERLAY_6 = 1, SCENE_KIND_STAGE_13 = 2 };

PATCH_REPLACEMENT(patch_scene_script_8004c930, 1, 0x8004C930, void, (u32 player)) {
    /* Counted before the dispatch, so the scene and its pacing see the new frame number. */
    store_s32(SCENE_COUNTER, load_s32(SCENE_COUNTER) + 1);
    switch (load_s32(player + PLAYER_SCENE_KIND)) {
    case SCENE_KIND_STAGE_13:
        /* This kind does nothing on other stages, and it skips the player updates that the stage
           kind ends with. */
        if (load_s32(STAGE) == 13) {
            game_80095604(player);
        }
        break;
    case SCENE_KIND_OVERLAY_6:
        run_overlay_6_scene(player);
        break;
    case SCENE_KIND_STAGE:
        /* The rotations, when wanted, are built before game_800B2130, which runs for every stage
           of this kind. */
        if (run_state_7_stage_scene(player)) {
            game_800AA800(player);
        }
        game_800B2130(player);
        break;
    default:
        break;
    }
}

/* State 2 with the mode word 0, stages 0 to 13: the stage's scene; whether the player's rotations
   are built after it. */
static u32 run_state_2_first_table(u32 player, s32 stage) {
    /* Stages 0, 6 and 12 ask for the rotations. Stages 4, 9 and 10 have no scene here and return
       0, and stage 7 alone is paced. */
    switch (stage) {
    case 0:
        patch_ovl2_sequence_8018f880(player);
        return 1;
    case 1:
        patch_ovl3_sequence_8018cd8c(player);
        break;
    case 2:
        game_s3_80193A30(player);
        break;
    case 3:
        game_s4_8018DF74(player);
        break;
    case 5:
        game_s7_801A0AC0(player);
        break;
    case 6:
        game_s2_801988B8(player);
        return 1;
    case 7:
        PACE(pacing_stage_7_opening);
        patch_ovl4_sequence_801a10f4(player);
        break;
    case 8:
        game_s4_8019D428(player);
        break;
    case 11:
        game_s6_801AC754(player);
        break;
    case 12:
        game_s6_8018769C(player);
        return 1;
    case 13:
        game_800935E8(player);
        break;
    default:
        break;
    }
    return 0;
}

/* State 2 with the mode word set, stages 14 to 19. */
static u32 run_state_2_second_table(u32 player, s32 stage) {
    /* Stage 15 has no scene, and stage 18 runs one without asking for the rotations. */
    switch (stage) {
    case 14:
        game_8002ED60(player);
        return 1;
    case 16:
        game_s5_80192E20(player);
        return 1;
    case 17:
        game_s5_8018EF6C(player);
        return 1;
    case 18:
        game_s5_8019BA64(player);
        break;
    case 19:
        game_s7_80196BF8(player);
        return 1;
    default:
        break;
    }
    return 0;
}

PATCH_REPLACEMENT(patch_scene_script_8004a52c, 1, 0x8004A52C, void, (u32 player)) {
    store_s32(SCENE_COUNTER, load_s32(SCENE_COUNTER) + 1);
    s32 stage = load_s32(STAGE);
    if (load_u32(MODE_WORD) != 0) {
        /* The unsigned cast checks both ends at once: stage 13 gives -1, which becomes a huge
           number and fails, while 14 to 19 give 0 to 5. */
        if ((u32)(stage - 14) < 6 && run_state_2_second_table(player, stage)) {
            game_800AA800(player);
        }
        /* With the mode word set, the closing game_8004990C is skipped. */
        return;
    }
    /* A negative stage turns into a large unsigned number and is refused along with 14 and above. */
    if ((u32)stage < 14 && run_state_2_first_table(player, stage)) {
        game_800AA800(player);
    }
    game_8004990C(player);
}
