/* What the scripted scenes and the escort placements share: the game's object table, the scene's
   counter and its pacing, the player record's scene fields, the camera targets, the screen fill and
   the escort words, and the one routine that places an escort from a member's description. */
#ifndef PATCHES_SCENES_H
#define PATCHES_SCENES_H

#include "controls.h"
#include "drawing.h"

#define OBJECT_TABLE 0x80163FE0u
#define OBJECT_SIZE 0x2F4u
#define OBJECT_COUNT 60u
#define OBJECT_SOUND_SOURCE 0x100u
#define ESCORT_KIND 0xC3u
/* Signed words, one per escort: a positive one lets that escort take part. */
#define ESCORT_WORDS 0x801778B4u

#define MODE_WORD 0x80177880u
#define SCROLL_OFFSET 0x80177D20u
#define PLAYER_SCENE_KIND 0x1CCu

/* The scripted scenes the dispatchers run. */
void patch_ovl2_sequence_8018f880(u32 player);
void patch_ovl3_sequence_8018cd8c(u32 player);
void patch_ovl4_sequence_801a10f4(u32 player);
void patch_ovl4_sequence_801a7930(u32 player);
void patch_ovl6_sequence_801af8f4(u32 player);
void patch_ovl7_sequence_80193c4c(u32 player);
/* The player's controls, which a scene hands the player to. */
void patch_player_controls_80044868(u32 player);

static inline void count_down_word(u32 address) {
    if (load_s32(address) != 0) {
        store_s32(address, load_s32(address) - 1);
    }
}
/* The game's global frame count's low byte: its low bits pace periodic effects. */
static inline u32 every_nth_frame(u32 mask) {
    return (load_u8(FRAME + 3) & mask) == 0;
}
static inline void scene_remove(u32 record, u32 sound_source) {
    game_80060FBC(record, sound_source);
}

static inline u32 object_slot(u32 slot) {
    return OBJECT_TABLE + OBJECT_SIZE * slot;
}
static inline s32 escort_word(u32 escort) {
    return load_s32(ESCORT_WORDS + 4 * escort);
}

static inline void add_f32(u32 address, f32 value) {
    store_f32(address, load_f32(address) + value);
}

/* The scene's frame counter, which the dispatcher advances before each call and a scene restarts. */
#define SCENE_COUNTER 0x80177A80u
#define PACING_ENTRIES(table) (u32)(sizeof table / sizeof table[0])
/* Paces a scene by the scene frame counter just advanced: a table applies while the count before the
   advance was below its last frame, which is the new count not beyond it. */
static inline void pace_scene(u32 table, u32 entries) {
    patch_apply_pacing_table(table, (s32)entries, SCENE_COUNTER);
}
/* The scene floats S0 to S8; S0 is the rate the player's camera eases toward its targets by. */
#define SCENE_FLOATS 0x80177A48u
static inline u32 scene_float(u32 n) {
    return SCENE_FLOATS + 4 * n;
}
static inline f32 scene(u32 n) {
    return load_f32(scene_float(n));
}
static inline void set_scene(u32 n, f32 value) {
    store_f32(scene_float(n), value);
}
/* The player record's fields the scenes drive. */
#define PLAYER_CAMERA 0x040u /* eye x, y, z, then look-at x, y, z */
#define PLAYER_X 0x074u
#define PLAYER_Y 0x078u
#define PLAYER_Z 0x07Cu
#define PLAYER_EFFECTIVE_Z 0x138u
#define PLAYER_SCENE_STEP 0x1D0u
#define PLAYER_TIMER 0x1F8u
#define PLAYER_SECOND_TIMER 0x1FCu

/* The camera targets: eye x, y, z and look-at x, y, z. */
typedef struct {
    f32 eye[3], look_at[3];
} CameraTargets;
enum { TARGET_EYE_X, TARGET_EYE_Y, TARGET_EYE_Z, TARGET_LOOK_AT_X, TARGET_LOOK_AT_Y, TARGET_LOOK_AT_Z };
/* The address of camera target n. */
u32 scene_target(u32 n);
static inline void scene_set_target(u32 n, f32 value) {
    store_f32(scene_target(n), value);
}
void scene_set_camera_targets(const CameraTargets* targets);
/* Sets the player's camera to the targets at once. */
void scene_set_player_camera(u32 player, const CameraTargets* targets);
/* Eases the player's six camera floats toward the targets, the eye's y target raised and the
   look-at's lowered by `bob`. */
void scene_follow_camera(u32 player, f32 fraction, f32 largest, f32 bob);

/* The screen fill the game's fade routine moves toward its target. */
#define FILL_LEVEL 0x80178340u
#define FILL_COLOUR 0x80178348u /* and 0x80178350, 0x80178354 */
#define FILL_TARGET 0x80178358u
#define FILL_STEP 0x8017835Cu
void scene_fill_colour(s32 value);

/* How a member of the escort family places one escort: its position, the work fields it writes, the
   rule that picks the standard or the alternative set-up for an index, and what each set-up adds. */
enum {
    ESCORT_SET_F32,            /* the float `value` */
    ESCORT_SET_U16,            /* the halfword `value` */
    ESCORT_TABLE_F32,          /* the float at `address` + 4 × row */
    ESCORT_TABLE_LOW_U16,      /* the low half of the word at `address` + 4 × row */
    ESCORT_PLAYER_F32,         /* the player's float at +`address` */
    ESCORT_NEGATED_PLAYER_F32, /* minus the player's float at +`address` */
    ESCORT_NEGATED_F32_AT,     /* minus the float at `address` */
    ESCORT_RANDOM_F32,         /* a draw of the game's unseeded generator times `value` */
    ESCORT_SEEDED_CENTRED_F32, /* (a draw of the seeded generator − 0.5) times `value` */
    ESCORT_INDEX_U16,          /* the index plus `address` */
    ESCORT_TURNED_F32,         /* component `address` of the member's second vector, turned */
    ESCORT_HOME_F32            /* component `address` of the position before its scatter */
};
typedef struct {
    u16 offset;
    u16 op;
    u32 address;
    union {
        f32 f;
        u32 w;
    } value;
} EscortField;

/* What the position is relative to. */
enum {
    ESCORT_ABSOLUTE,
    ESCORT_FROM_PLAYER,             /* +0x74, +0x78, +0x7C */
    ESCORT_FROM_PLAYER_EFFECTIVE_Z, /* +0x74, +0x78, +0x138 */
    ESCORT_FROM_PLAYER_TURNED,      /* +0x74, +0x78, +0x7C, the offset turned by +0xE8 */
    ESCORT_FROM_SLOT_0              /* object slot 0's position */
};
typedef struct {
    u8 base;
    u8 row_shift;         /* rows are numbered index + row_shift */
    u8 stride;            /* 4: one array per axis; 12: a row of three floats at table[0] */
    u8 halve_x;           /* the table's x taken at half its value */
    u32 mirror_flag;      /* when not 0: x negated while the byte there is 0 */
    u32 table[3];         /* 0: no table for that axis */
    f32 constant[3];      /* added */
    f32 scatter[3];       /* seeded draws: x (r − 0.5) × s, y and z r × s */
    u32 second_vector[3]; /* the turned member's second vector (one array per axis) */
} EscortPosition;

/* Which set-up an index takes. */
enum {
    ESCORT_ALWAYS_STANDARD,
    ESCORT_ALTERNATIVE_FROM_3,
    ESCORT_ALTERNATIVE_AT_3,
    ESCORT_ALTERNATIVE_WHEN_B6
};
/* The escort number +0x88. */
enum { ESCORT_NO_NUMBER, ESCORT_NUMBER_PLUS_2, ESCORT_NUMBER_PLUS_1, ESCORT_NUMBER_FROM_TABLE };
#define ESCORT_SOUNDS 3u
/* ESCORT_NUMBER_FROM_TABLE numbers indices 0 to 2. */
#define ESCORT_NUMBERED 3u
typedef struct {
    u32 id, mode;
} EscortSound;
typedef struct {
    u8 marks_escort; /* +0x7C = 1 */
    u8 numbering;
    u8 field_count;
    const EscortField* fields;         /* after the info record */
    EscortSound sounds[ESCORT_SOUNDS]; /* id 0 ends */
    const u32* numbers;                /* ESCORT_NUMBER_FROM_TABLE: by index */
} EscortSetUp;

typedef struct {
    u8 status;
    u8 rule;
    u8 needs_escort_word; /* nothing happens unless the index's escort word is positive */
    u8 field_count;
    EscortPosition position;
    const EscortField* fields; /* before the info record */
    EscortSetUp standard, alternative;
} EscortMember;

/* The standard escort's set-up: marked, numbered index + 2, its engine sound. */
#define ESCORT_SOUND_ENGINE                                                                                  \
    { 0x3100000Cu, 4 }
#define ESCORT_STANDARD                                                                                      \
    {                                                                                                        \
        1, ESCORT_NUMBER_PLUS_2, 0, 0, {                                                                     \
            ESCORT_SOUND_ENGINE                                                                              \
        }                                                                                                    \
    }
/* The alternative one: no number, its two sounds, and the member's fields. */
#define ESCORT_FIELDS(fields) sizeof(fields) / sizeof(fields[0]), fields
#define ESCORT_ALTERNATIVE(fields)                                                                           \
    { 0, ESCORT_NO_NUMBER, ESCORT_FIELDS(fields), {{0x11030010u, 0}, {0x31024059u, 0}}, 0 }

/* Places one escort in `record` as `member` describes it, in the game's order: cleared, kind and
   status, position and work fields, info record, number, sounds. */
void patch_place_escort(u32 record, u32 index, const EscortMember* member);

/* The groups' scatter: the seeded generator restarted, so every run scatters alike. */
void patch_reseed_escort_scatter(void);

void patch_spawn_escort_8018c77c(u32 record, u32 index);
void patch_spawn_escorts_801a7750(void);

#endif
