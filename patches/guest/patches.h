/* What every source of the patch set shares: its types, guest memory (through these accessors
   only, so that one source also builds rebased, linked 0x40000000 lower, to run under a user-mode
   emulator), the game's routines and the host's natives with their prototypes, the display-list
   cursor, the renderer's extended commands, and the markers that place a function in the image. */
#ifndef PATCHES_PATCHES_H
#define PATCHES_PATCHES_H

#include "lumarc/extended_gbi.h"
#include "routine_kinds.h"

#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef float f32;

/* Guest memory. A guest address is the console's KSEG0 address; the rebased build sees guest
   memory PATCH_ADDRESS_BIAS away from it. */
#ifdef PATCH_REBASED
#define PATCH_ADDRESS_BIAS 0x40000000u
#else
#define PATCH_ADDRESS_BIAS 0u
#endif
#define GUEST_POINTER(type, address) ((volatile type*)(uintptr_t)((u32)(address)-PATCH_ADDRESS_BIAS))
#define GUEST_ADDRESS(pointer) ((u32)(uintptr_t)(pointer) + PATCH_ADDRESS_BIAS)

/* load_<type>(address) and store_<type>(address, value) for each type guest data comes in. */
#define PATCH_GUEST_ACCESSORS(type)                                                                          \
    static inline type load_##type(u32 address) {                                                            \
        return *GUEST_POINTER(type, address);                                                                \
    }                                                                                                        \
    static inline void store_##type(u32 address, type value) {                                               \
        *GUEST_POINTER(type, address) = value;                                                               \
    }
PATCH_GUEST_ACCESSORS(u8)
PATCH_GUEST_ACCESSORS(s8)
PATCH_GUEST_ACCESSORS(u16)
PATCH_GUEST_ACCESSORS(s16)
PATCH_GUEST_ACCESSORS(u32)
PATCH_GUEST_ACCESSORS(s32)
PATCH_GUEST_ACCESSORS(f32)

/* The game's routines and the host's natives, from their tables. */
#define PATCH_KIND_V void
#define PATCH_KIND_W u32
#define PATCH_KIND_F f32
#define PATCH_ARGUMENT(kind) PATCH_KIND_##kind
#define GAME_SECTION(number, rom, vram, size)
#define GAME_ROUTINE(section, name, vram, result, ...)                                                       \
    PATCH_KIND_##result name(GAME_KINDS(PATCH_ARGUMENT, __VA_ARGS__));
#define NATIVE(name, address, result, ...) PATCH_KIND_##result name(GAME_KINDS(PATCH_ARGUMENT, __VA_ARGS__));
#include "game_routines.inc"
#include "natives.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
#undef NATIVE

/* The game's approach: steps the float at `address` a fraction of the way toward `target`, the step
   held between `smallest` and `largest`. */
static inline f32 approach(u32 address, f32 target, f32 fraction, f32 largest, f32 smallest) {
    return game_8009BC2C(address, target, fraction, largest, smallest);
}
/* The same for angles in degrees: the shorter way round. */
static inline f32 angle_approach(u32 address, f32 target, f32 fraction, f32 largest, f32 smallest) {
    return game_8009BD38(address, target, fraction, largest, smallest);
}

/* The game's display-list cursor: the guest address of the next free command of the frame's main
   display list. */
#define DISPLAY_LIST_CURSOR 0x80137E64u

/* Reserves `slots` 8-byte commands at the cursor whose guest word is at `cursor` and returns the
   guest address of the first. */
static inline u32 cursor_reserve(u32 cursor, u32 slots) {
    u32 at = load_u32(cursor);
    store_u32(cursor, at + 8 * slots);
    return at;
}
static inline void cursor_append(u32 cursor, u32 word0, u32 word1) {
    u32 at = cursor_reserve(cursor, 1);
    store_u32(at, word0);
    store_u32(at + 4, word1);
}
static inline u32 display_list_reserve(u32 slots) {
    return cursor_reserve(DISPLAY_LIST_CURSOR, slots);
}
static inline void display_list_append(u32 word0, u32 word1) {
    cursor_append(DISPLAY_LIST_CURSOR, word0, word1);
}

/* The renderer's extended commands carry this opcode, which the frame preamble enables. */
#define PATCH_EXTENDED_OPCODE LUMARC_EXTENDED_OPCODE

/* Appends the extended command Name (lumarc_extended_<Name>) with the given fields at the cursor
   (PATCH_APPEND_EXTENDED_AT: at the cursor whose guest word is at `cursor`):
   PATCH_APPEND_EXTENDED(SetRectAlign, {.leftOrigin = 0x800, .rightOrigin = 0x800}). */
#define PATCH_APPEND_EXTENDED(Name, ...) PATCH_APPEND_EXTENDED_AT(DISPLAY_LIST_CURSOR, Name, __VA_ARGS__)
#define PATCH_APPEND_EXTENDED_AT(cursor, Name, ...)                                                          \
    do {                                                                                                     \
        const LumarcExtended##Name fields_ = __VA_ARGS__;                                                    \
        u32 words_[6];                                                                                       \
        const u32 count_ = (u32)(lumarc_extended_##Name(words_, PATCH_EXTENDED_OPCODE, &fields_) - words_);  \
        const u32 at_ = cursor_reserve(cursor, count_ / 2);                                                  \
        for (u32 i_ = 0; i_ < count_; i_++) {                                                                \
            store_u32(at_ + 4 * i_, words_[i_]);                                                             \
        }                                                                                                    \
    } while (0)

/* Matrix groups: a flags word of group_flags.h opens a group of the given id (or, without the push
   bit, re-tags the projection in place); a close ends the innermost open group. */
#define PATCH_GROUP_FLAGS(name, word) enum { name = word };
#include "group_flags.h"
static inline void patch_open_group(u32 id, u32 flags) {
    u32 at = display_list_reserve(2);
    store_u32(at, PATCH_EXTENDED_OPCODE << 24 | LUMARC_EXTENDED_ID_MatrixGroup);
    store_u32(at + 4, id);
    store_u32(at + 8, flags);
    store_u32(at + 12, 0);
}
static inline void patch_close_group(void) {
    display_list_append(PATCH_EXTENDED_OPCODE << 24 | LUMARC_EXTENDED_ID_PopMatrixGroup, 1);
}

/* The game's segment table: segment n's base at entry n. */
#define SEGMENT_TABLE 0x800E1FD0u
/* Guest memory ends zorvek::rdram_size bytes above 0x80000000. */
#define GUEST_MEMORY_END 0xA0000000u
/* The guest address of a segmented address, its offset taken with the caller's mask; 0 when that
   lies outside guest memory (a table entry the game never filled), which callers skip. */
u32 patch_segmented_address(u32 address, u32 offset_mask);

/* Where a function lies in the image. A function of no marker is a new routine (the image's first
   code section). A replacement takes the place of the game's function at (section, vram) through
   the game's function table; an export is reached by mods under its name; an event's function
   fires the event it is named for when called (patch event k is the k-th event function). */
#define PATCH_REPLACEMENT_SECTION __attribute__((section(".patch.replacements")))
#define PATCH_EXPORT __attribute__((section(".patch.exports")))
#define PATCH_EVENT(name) __attribute__((section(".patch.events"), noinline, noipa)) void name(void)

typedef struct {
    u32 function;
    u32 section;
    u32 vram;
} PatchReplacementRecord;

#define PATCH_REPLACEMENT(name, game_section, game_vram, result, parameters)                                 \
    PATCH_REPLACEMENT_SECTION result name parameters;                                                        \
    static const PatchReplacementRecord name##_record                                                        \
        __attribute__((section(".patch.replacement_records"), used)) = {(u32)(uintptr_t)name, game_section,  \
                                                                        game_vram};                          \
    PATCH_REPLACEMENT_SECTION result name parameters

/* Opens a group with the camera-cut flags instead while this frame's camera cut. */
void patch_open_group_or_cut(u32 id, u32 flags);

/* Group-id families: the top bits name the family, the rest the thing drawn. A table object's tag
   is its kind and slot, GROUP_ID_TAG(kind halfword +0x02, slot word +0x40). */
#define GROUP_ID_TAG(kind, slot) ((((u32)(kind) << 16) & 0x0FFF0000u) | (((u32)(slot) << 8) & 0xFF00u))
#define GROUP_ID_ACTOR 0x10000000u
#define GROUP_ID_BOSS 0x30000000u
#define GROUP_ID_STRAND 0x31000000u
#define GROUP_ID_CHAIN_SEGMENT 0x35000000u
#define GROUP_ID_SCENERY 0x40000000u
#define GROUP_ID_WIDE_SCENERY 0x50000000u
#define GROUP_ID_EFFECT_OBJECT 0x60000000u
#define GROUP_ID_ITEM 0x70000000u
#define GROUP_ID_SPOKE 0x70000010u
#define GROUP_ID_LIMB 0x80000000u
#define GROUP_ID_SCENE_8 0xA0000000u
#define GROUP_ID_FIELD_OBJECT 0xC0000000u
#define GROUP_ID_FIELD_BILLBOARD 0xC1000000u
#define GROUP_ID_STAR 0xD0000000u
#define GROUP_ID_SKY_POINT 0xD1000000u
#define GROUP_ID_BACKDROP(stage) (0xD2000000u | ((u32)(stage) << 16))
#define GROUP_ID_FIGURE 0x100u
#define GROUP_ID_FLASH_LIGHTS 0x200u
#define GROUP_ID_EXHAUST 0x300u
#define GROUP_ID_POINT_SPRITE 0x400u
#define GROUP_ID_PLAYER_MODEL 0x500u
#define GROUP_ID_PARTICLE 0x600u
#define GROUP_ID_MARKER 0x700u
#define GROUP_ID_GROUND 0x1000u
#define GROUP_ID_GROUND_TILE 0x1001u
#define GROUP_ID_GROUND_SECOND 0x1010u
#define GROUP_ID_SHADOW 0x2000u
#define GROUP_ID_STATUS_ICON 0x2080u
#define GROUP_ID_EDGE_ARROW 0x2100u
#define GROUP_ID_PLAYER_SHADOW 0x3000u
#define GROUP_ID_PLAY_VIEW_PROJECTION 0xFFFF1992u
#define GROUP_ID_SPLIT_VIEW_PROJECTION 0xFFFFAAAAu

/* 1 in a game frame whose camera cut, else 0: written by the frame's display routine before any
   other drawing patch of the frame reads it. */
extern u32 camera_cut_flag;
/* Sets the frame's projection group (re-tagged in place, never pushed) and the camera-cut flag; a
   cut is printed with the count of cuts so far, which it then counts. */
void projection_group_for_frame(u32 cut, u32* cut_count);

/* The camera's continuity test and its vector helpers (vectors of 3 floats, by guest address). */
u32 patch_camera_continuous(u32 eye, u32 look_at);
void patch_vec3_sub(u32 a, u32 b, u32 out);
void patch_vec3_add(u32 a, u32 b, u32 out);
f32 patch_vec3_distance(u32 a, u32 b);

/* Frame pacing: entries {video frames per game frame, 0, frame}; the entries whose frame is the
   counter's set the video frames of this game frame. */
typedef struct {
    u8 video_frames;
    u8 zero;
    u16 frame;
} PacingEntry;
void patch_apply_pacing_table(u32 table, s32 count, u32 counter);
/* Patches that other patches call: the star-field scroll from a camera, the pool's extra buffer, a
   menu's step (selection, last index, axis, clamp, dead zone, repeat wait, first extra delay,
   controller, repeat state). */
void patch_800b6f50(f32 eye_x, f32 eye_y, f32 eye_z, f32 look_at_x, f32 look_at_y, f32 look_at_z);
void patch_set_extra_buffer_80006f20(void);
u32 patch_menu_step_8019c418(u32 selection, s32 last, s32 axis, s32 clamp, s32 dead_zone, s32 repeat_wait,
                             s32 first_extra_delay, u32 controller, u32 state);
/* The frame count of the stage-3 sequence, which the stage's set-up restarts. */
extern s32 pacing_counter_b;
/* Section 8's screen: its logic requests a camera cut, which the screen's display routine makes and
   counts. */
extern u32 screen_skip_request;
extern u32 screen_skip_count;

/* The ground's tiles around the origin, for the stages that have them. */
void patch_draw_ground_tiles(void);

/* The microcode's vertex. */
typedef struct {
    s16 x, y, z;
    u16 flag;
    s16 s, t;
    u8 red, green, blue, alpha;
} Vertex;
_Static_assert(sizeof(Vertex) == 16, "the microcode's vertex is 16 bytes");

/* The star field's virtual screen, and where each star was last drawn on it. */
#define STAR_HISTORY 3000u
extern const f32 star_field_width;
extern const f32 star_field_height;
extern f32 star_last_x[STAR_HISTORY];
extern f32 star_last_y[STAR_HISTORY];
/* Builds the 3000 dots afresh, the same field every time, and forgets where each was drawn. */
void patch_init_star_field_800a5d6c(void);

/* The events of the patch set, in event order. */
void zorvek_on_init(void);

/* Formatted output to the host's standard output, through the game's formatting engine. */
PATCH_EXPORT s32 zorvek_printf(const char* format, ...);
u32 patch_stdout_callback(u32 state, u32 text, u32 length);

/* The compiler's own calls for block copies and clears land here: the image links no C library. */
void* patch_memcpy(void* destination, const void* source, __SIZE_TYPE__ size);
void* patch_memset(void* destination, int value, __SIZE_TYPE__ size);
void* memcpy(void* destination, const void* source, __SIZE_TYPE__ size);
void* memset(void* destination, int value, __SIZE_TYPE__ size);

/* The scheduler and the frame loop. */
void patch_frame_loop_80004144(u32 argument);
void patch_collect_tasks_80004824(void);

/* HUD alignment on wide screens: the rectangle and viewport alignments the HUD patches bracket
   their drawing with. Every viewport alignment goes through patch_align_viewport_to, which keeps
   the one in force (reset with each frame's pool) for a draw that must restore it. */
typedef enum { HUD_ALIGN_LEFT, HUD_ALIGN_RIGHT, HUD_ALIGN_RESET } HudAlignment;
void hud_align_rect(HudAlignment alignment);
void hud_align_viewport(HudAlignment alignment);
void patch_align_viewport_to(u32 origin, s32 offset_x, s32 offset_y);
/* Loads the game's current viewport again, so that a viewport alignment reaches the renderer. */
void hud_reload_viewport(void);
extern LumarcExtendedSetViewportAlign patch_viewport_alignment;
void patch_draw_icon_count_80087530(f32 x, f32 y, s32 count);
void patch_draw_bar_gauge_8008b5b0(f32 x, f32 y);
void patch_draw_radio_box_800bb5d0(void);
void patch_hud_helper_80801ad0(void);
/* The side bars' frame count, which the map screen's set-up also clears. */
extern s32 patch_side_bar_counter;

/* Scrolls a texture one texel by rewriting its set-tile-size command; direction codes 0 and 1 move
   T down and up, 2 and 3 S up and down. */
void patch_scroll_texture(u32 command, s32 width, s32 height, s32 direction, s32 segmented);

/* The animated surface of stages 7 and 8 drawn mirrored: the patch set's copies of its vertices, the
   normal x of each negated, and the lists that draw them, by stage (0 for 7, 1 for 8) and frame
   parity (0 even); each list's set-tile-size command, which scrolls with the game's, is its third. */
#define SURFACE_VERTICES 289u
#define SURFACE_VERTEX_SIZE 16u
#define SURFACE_LIST_COMMANDS 724u
extern u8 patch_surface_copies[2][2][SURFACE_VERTICES * SURFACE_VERTEX_SIZE];
extern u32 patch_surface_lists[2][2][2 * SURFACE_LIST_COMMANDS];

/* Developer tools nothing calls. */
void patch_debug_stage_skip(void);
u32 patch_debug_skip_unavailable(void);
void patch_debug_stage_select(void);
void patch_debug_count_objects(u32 record);
void patch_debug_clear_objects(void);
void patch_debug_set_state(void);
void patch_debug_spawner(void);
void patch_debug_spawn_scenery(s32 id);
void patch_debug_spawn_wide_scenery(s32 id);
void patch_debug_spawn_sprite(s32 id);
void patch_debug_spawn_actor(s32 id);
void patch_debug_spawn_boss(s32 id);
void patch_debug_spawn_item(s32 id);
void patch_debug_spawn_effect(s32 id);
void patch_debug_spawn_event(s32 id);

/* Object placement rows (the helpers' tables, shared with the stage scenes): rows A are numbered
   from 5, rows B from 4. */
typedef struct {
    f32 x, y, z, value_10, value_14;
    u32 zero;
} PlacementRow;
#define PLACEMENT_FIRST_ROW_A 5u
#define PLACEMENT_ROWS_A 10u
#define PLACEMENT_FIRST_ROW_B 4u
#define PLACEMENT_ROWS_B 5u
extern const PlacementRow placement_rows_a[PLACEMENT_ROWS_A];
extern const PlacementRow placement_rows_b[PLACEMENT_ROWS_B];
void patch_place_object_80802500(u32 object, u32 unused, u32 row);
void patch_place_object_8080259c(u32 object, u32 unused, u32 row);
f32 patch_wrap_float(f32 x, f32 y);

#endif
