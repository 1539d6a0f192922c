/* Moving textures: the set-tile-size command that sizes a texture's tile in a resident display list
   is rewritten one texel further each call, so the renderer sees new texture coordinates and the
   texels stay as they are; and the game's per-object updates that move their textures so. */
#include "f3dex.h"
#include "hud.h"

/* Word 0 of the command: the opcode in the top byte, then the upper-left s and t in 12 bits each. */
#define SET_TILE_SIZE_WORD0 0xF2000000u
/* The other axis keeps its low 7 bits: extents up to 32 texels, all any caller scrolls. */
#define KEPT_T_AXIS 0x0707F000u
/* Bits 24 to 26 in both masks carry the command's tile number, which has to survive the rewrite of
   word 1. */
#define KEPT_S_AXIS 0x0700007Fu

enum { SCROLL_T_DOWN, SCROLL_T_UP, SCROLL_S_UP, SCROLL_S_DOWN };

/* Moves the tile's upper-left corner by 4 on one axis and puts the lower-right corner a constant
   distance past it. Coordinates count quarter texels, so 4 is one texel. The mask wraps the
   corner, which needs an extent that is a power of two: with height 16 the mask is 63,
   SCROLL_T_DOWN takes t from 0 to 60, and the lower edge becomes 60 + 63 = 123. Sixteen calls
   bring t back to 0. */
void patch_scroll_texture(u32 command, s32 width, s32 height, s32 direction, s32 segmented) {
    if (command == 0) {
        return;
    }
    if (segmented != 0) {
        command = patch_segmented_address(command, 0x00FFFFFFu);
        if (command == 0) {
            return;
        }
    }
    if ((u32)direction > SCROLL_S_DOWN) {
        return;
    }
    u32 along_t = direction == SCROLL_T_DOWN || direction == SCROLL_T_UP;
    u32 mask = (u32)(along_t ? height : width) * 4 - 1;
    u32 word0 = load_u32(command);
    u32 word1 = load_u32(command + 4);
    if (along_t) {
        u32 t = ((word0 & 0xFFF) + (direction == SCROLL_T_DOWN ? -4u : 4u)) & mask;
        /* Word 0 is rebuilt from the opcode and the moving coordinate alone, so the other axis's
           upper-left coordinate becomes 0; the S branch does the same to T. */
        store_u32(command, SET_TILE_SIZE_WORD0 | t);
        store_u32(command + 4, (word1 & KEPT_T_AXIS) | ((t + mask) & 0xFFF));
    } else {
        u32 s = (((word0 >> 12) & 0xFFF) + (direction == SCROLL_S_UP ? 4u : -4u)) & mask;
        store_u32(command, SET_TILE_SIZE_WORD0 | s << 12);
        store_u32(command + 4, (word1 & KEPT_S_AXIS) | (((s + mask) << 12) & 0x00FFF000u));
    }
}

#define DEGREES_TO_RADIANS 0.017453292f
#define RECORD_TABLE 0x80161B00u
#define RECORD_SIZE 128u
#define SCROLLED_OBJECT_WORD 0x8017812Cu

static void scroll_segmented(u32 command, s32 width, s32 height, s32 direction) {
    patch_scroll_texture(command, width, height, direction, 1);
}

/* A work table for the limbs one animation sample poses. */
#define ANIMATION_LIMBS 64
static f32 animation_work[ANIMATION_LIMBS][3];

/* Samples the animation at the signed frame number in +0xB6, then passes the table and the
   returned count on with the object's +0x18C. All actors share the table and each call reuses it,
   so the two steps have to stay together. */
static void pose_skeleton(u32 object, u32 animation) {
    u32 work = GUEST_ADDRESS(animation_work);
    u32 count = game_8009AA20(animation, (u32)(s32)load_s16(object + 0xB6), work);
    game_8009BEEC(work, load_u32(object + 0x18C), 0, count, 1.0f, 1.0f, 1.0f);
}

/* Takes +0x4E from 0 to 1 once the word at 0x801A03DC is zero, and from 1 to 2 once +0x52, started
   at 130, reads zero; this function never lowers +0x52 itself. The state is read once, so a call
   makes at most one step. */
PATCH_REPLACEMENT(patch_update_object_80191bac, 5, 0x80191BAC, void, (u32 object)) {
    store_u32(0x801A0530u, 0);
    game_8009BC2C(object + 0xD8, (f32)load_s32(0x801A03DCu) * 9.0f + 10.0f, 1.0f, 10.0f, 0.0f);
    scroll_segmented(0x0600C4F0u, 16, 16, SCROLL_T_DOWN);
    u32 state = load_u16(object + 0x4E);
    if (state == 0 && load_u32(0x801A03DCu) == 0) {
        store_u16(object + 0x4E, 1);
        store_u16(object + 0x52, 130);
        game_800BA808(0x8017FF38u, 0);
        game_800182F4(0x100100FFu);
        game_800182F4(0x110100FFu);
    } else if (state == 1) {
        game_8009BC2C(0x8016F1ECu, 0.0f, 1.0f, 0.01f, 0.001f);
        if (load_u16(object + 0x52) == 0) {
            store_u16(object + 0x4E, 2);
            hud_sound(0x19401048u, object + 0x3FC, 0);
        }
    }
    /* patch_update_object_8007a28c sets this word to 2 on each call and to 0 when its fade ends,
       so this block is skipped in between. */
    if (load_u32(SCROLLED_OBJECT_WORD) == 0) {
        store_f32(0x8017836Cu, (load_u32(FRAME_COUNTER_WORD) & 1) != 0 ? 0.5f : 0.0f);
        for (u32 axis = 0; axis < 3; axis++) {
            store_f32(0x80178370u + 4 * axis, load_f32(object + 0x04 + 4 * axis));
        }
        store_u32(0x80178368u, 128);
        store_u32(0x80178364u, 128);
        store_u32(0x80178360u, 255);
    }
}

PATCH_REPLACEMENT(patch_update_object_8007a28c, 1, 0x8007A28C, void, (u32 object)) {
    scroll_segmented(0x010182F0u, 16, 32, SCROLL_T_DOWN);
    /* Stored before the fade below, whose last step sets the word back to 0 in the same call. */
    store_u32(SCROLLED_OBJECT_WORD, 2);
    store_f32(object + 0x14, load_f32(object + 0x14) + 1.0f);
    game_8009BC2C(object + 0x70, load_f32(object + 0x6C), 0.05f, 1.5f, 0.001f);
    s32 n = load_s16(object + 0x50);
    if (n >= 11) {
        store_f32(0x801779A8u, 60.0f);
        if (n == 48) {
            store_u32(0x80178340u, 150);
        }
        if (n >= 46) {
            store_u32(0x80178354u, 255);
            store_u32(0x80178350u, 255);
            store_u32(0x80178348u, 255);
            store_u32(0x80178358u, 0);
        }
        store_u32(0x8017835Cu, 3);
    } else {
        store_u32(0x8017835Cu, 3);
        if (n == 0) {
            s32 fade = load_s16(object + 0x44) - 2;
            store_s16(object + 0x44, (s16)fade);
            /* Reaching 0 does not end the fade: from 4 it goes to 2, then 0, and ends on the third
               call, when -2 is replaced by 0. */
            if (fade < 0) {
                store_s16(object + 0x44, 0);
                game_80060FBC(object, object + 0x80);
                store_u32(SCROLLED_OBJECT_WORD, 0);
            }
        }
    }
}

PATCH_REPLACEMENT(patch_update_object_8006aa98, 1, 0x8006AA98, void, (u32 object)) {
    scroll_segmented(0x06000ED0u, 32, 32, SCROLL_T_UP);
    if ((load_u8(FRAME_COUNTER_LOW_BYTE) & 3) != 0) {
        return;
    }
    u32 matrix = load_u32(CALCULATION_MATRIX);
    game_80005E90(matrix, load_f32(object + 0x14) * DEGREES_TO_RADIANS, 0);
    /* Separate statements make x take its value before y. A value of 0 gives x = -350, and a value
       of 1 gives 350. */
    f32 x = (game_80004EB0() - 0.5f) * 700.0f;
    f32 y = game_80004EB0() * 50.0f;
    f32 offset[3] = {x, y, 700.0f};
    f32 turned[3];
    game_80006A20(matrix, GUEST_ADDRESS(offset), GUEST_ADDRESS(turned));
    game_8006AA3C(load_f32(object + 0x04) + turned[0], load_f32(object + 0x08) + turned[1] + 50.0f,
                  load_f32(object + 0x0C) + turned[2]);
}

/* The actors' heading into their two velocity fields, by their speed at +0x114. */
static void head_actor(u32 object) {
    /* Speed 10 at a heading of 90 degrees gives about 10 in +0xE8 and 0 in +0xF0. The actor
       updates call this before their state switch, so a speed set there reaches these fields on
       the next call. */
    f32 angle = load_f32(object + 0x14) * DEGREES_TO_RADIANS;
    store_f32(object + 0xE8, sinf(angle) * load_f32(object + 0x114));
    store_f32(object + 0xF0, cosf(angle) * load_f32(object + 0x114));
}

static void add_f32(u32 address, f32 value) {
    store_f32(address, load_f32(address) + value);
}

static u32 actor_record(u32 object) {
    return RECORD_TABLE + RECORD_SIZE * load_u32(object + 0x50);
}

/* While the actor has not let go, its record follows its hold position and heading. */
static void carry_record(u32 object, u32 record, u32 heading) {
    /* patch_update_actor_8018b15c sets +0x54 when it throws the record; after that the record's
       own motion must not be overwritten from here. */
    if (load_u32(object + 0x54) != 0) {
        return;
    }
    store_f32(record + 0x04, load_f32(object + 0x11C));
    store_f32(record + 0x08, load_f32(object + 0x12C));
    store_f32(record + 0x0C, load_f32(object + 0x13C));
    store_f32(record + 0x14, load_f32(object + heading));
    store_u32(record + 0x68, 0);
}

#define ACTOR_STATE 0xB8u
#define ACTOR_FRAME 0xB6u

/* Poses the frame the previous call left, then runs the state: 0 gains 1 in speed a call up to 10
   and searches, 1 stops and plays the animation to its end, 2 rests on frame 0 and is not left
   here. */
PATCH_REPLACEMENT(patch_update_actor_8018aed0, 2, 0x8018AED0, void, (u32 object)) {
    game_s2_8018ACE0(object);
    pose_skeleton(object, 0x0602991Cu);
    head_actor(object);
    switch (load_u16(object + ACTOR_STATE)) {
    case 0: {
        add_f32(object + 0x118, 20.0f);
        scroll_segmented(0x060320A8u, 16, 16, SCROLL_T_UP);
        store_u16(object + ACTOR_FRAME, 0);
        f32 speed = load_f32(object + 0x114) + 1.0f;
        store_f32(object + 0x114, speed < 10.0f ? speed : 10.0f);
        u32 found = game_s2_8018AB64(object);
        store_u32(object + 0x50, found);
        if (found != 0) {
            store_u16(object + ACTOR_STATE, 1);
        }
        break;
    }
    case 1: {
        s32 frame = load_s16(object + ACTOR_FRAME) + 1;
        store_s16(object + ACTOR_FRAME, (s16)frame);
        add_f32(object + 0x118, 20.0f);
        store_f32(object + 0x114, 0.0f);
        if (frame == 50) {
            /* The search result counts from one, with 0 for nothing found, so the index is one
               record too far: result 1 marks the record at 0x80161B00. An animation shorter than
               50 frames would enter state 2 before reaching this. */
            store_u32(actor_record(object) - RECORD_SIZE + 0x48, 1);
        }
        if (frame >= (s32)game_8009ACDC(0x0602991Cu)) {
            store_u16(object + ACTOR_STATE, 2);
        }
        break;
    }
    case 2:
        store_u16(object + ACTOR_FRAME, 0);
        add_f32(object + 0x118, 20.0f);
        break;
    default:
        break;
    }
}

/* State 1 backs away until +0xBC, started at 40, reads zero; state 2 plays the animation and
   throws the record near its end. The matrix is set up before the switch because the throw turns
   its vector by it, and the pose comes last, so it uses the frame stored in this call. */
PATCH_REPLACEMENT(patch_update_actor_8018b15c, 2, 0x8018B15C, void, (u32 object)) {
    game_s2_8018ACE0(object);
    head_actor(object);
    u32 matrix = load_u32(CALCULATION_MATRIX);
    game_80005E90(matrix, load_f32(object + 0x14) * DEGREES_TO_RADIANS, 0);
    u32 record = actor_record(object);
    switch (load_u16(object + ACTOR_STATE)) {
    case 0:
        store_u16(object + ACTOR_FRAME, 0);
        store_u16(object + ACTOR_STATE, 1);
        store_u16(object + 0xBC, 40);
        break;
    case 1:
        store_f32(object + 0x114, -10.0f);
        scroll_segmented(0x060320A8u, 16, 16, SCROLL_T_UP);
        if (load_u16(object + 0xBC) == 0) {
            store_u16(object + ACTOR_STATE, 2);
            store_s32(object + 0x58, (s32)(game_80004EB0() * 10.0f) + 10);
        }
        break;
    case 2: {
        store_f32(object + 0x114, -10.0f);
        scroll_segmented(0x060320A8u, 16, 16, SCROLL_T_UP);
        s32 frame = load_s16(object + ACTOR_FRAME) + 1;
        store_s16(object + ACTOR_FRAME, (s16)frame);
        s32 frames = (s32)game_8009ACDC(0x0602AA04u);
        if (frame >= frames) {
            store_u16(object + ACTOR_STATE, 3);
        }
        /* +0x58 is the number of frames left at the throw: with 60 frames and 15 in +0x58, it
           happens at frame 45. */
        if (frames - load_s32(object + 0x58) == frame) {
            /* Has to be set before carry_record runs below, which would otherwise zero +0x68, the
               middle component of the thrown vector. */
            store_u32(object + 0x54, 1);
            store_u32(record + 0x48, 1);
            f32 ahead[3] = {0.0f, 0.0f, 30.0f};
            f32 thrown[3];
            game_80006A20(matrix, GUEST_ADDRESS(ahead), GUEST_ADDRESS(thrown));
            for (u32 axis = 0; axis < 3; axis++) {
                store_f32(record + 0x64 + 4 * axis, thrown[axis]);
            }
            hud_sound(0x2902401Cu, object + 0x100, 4);
        }
        break;
    }
    default:
        break;
    }
    carry_record(object, record, 0x14);
    pose_skeleton(object, 0x0602AA04u);
}

PATCH_REPLACEMENT(patch_update_actor_8018b418, 2, 0x8018B418, void, (u32 object)) {
    game_s2_8018ACE0(object);
    head_actor(object);
    switch (load_u16(object + ACTOR_STATE)) {
    case 0:
        store_u16(object + ACTOR_STATE, 1);
        break;
    case 1: {
        store_f32(object + 0x114, 5.0f);
        add_f32(object + 0x118, 5.0f);
        scroll_segmented(0x060320A8u, 16, 16, SCROLL_T_UP);
        s32 frame = load_s16(object + ACTOR_FRAME) + 1;
        /* The animation loops: with 30 frames, 29 is followed by 0, and 30 is never stored. */
        store_s16(object + ACTOR_FRAME, (s16)(frame >= (s32)game_8009ACDC(0x0602A520u) ? 0 : frame));
        break;
    }
    default:
        break;
    }
    carry_record(object, actor_record(object), 0x118);
    pose_skeleton(object, 0x0602A520u);
}
