/* The game's update of its four sequence players, once per frame, with the host's volume settings
   applied to each player's volume as it is sent to the audio engine. */
#include "patches.h"

/* Walks four player records, each paired with an engine state, and turns what waits in them into
   command words for the engine. Volume, tempo and channel fades share one step routine. A start,
   tempo change or queue that cannot be handled yet normally stays in its record for a later frame.
   Queued commands run last for a player and may write another player's record, so a later player
   sees the change in the same frame and an earlier one in the next. */
#define PLAYERS 4u
#define PLAYER_RECORD(i) (0x8014ADA8u + (i)*0x258u)
#define ENGINE_STATE(i) (0x8014E538u + (i)*0x14Cu)
#define CHANNELS 16u
#define MAX_TEMPO 300u

/* The setting of the player's category: music for players 0 and 1, sound effects, voices. */
static f32 category_volume(u32 player) {
    return player < 2    ? zorvek_get_bgm_volume()
           : player == 2 ? zorvek_get_sfx_volume()
                         : zorvek_get_voice_volume();
}

static void start_pending(u32 r) {
    if (load_u8(r + 0x254) == 0) {
        return;
    }
    u32 state = 0;
    u32 loaded = game_8001ECAC(GUEST_ADDRESS(&state));
    /* Any other answer leaves the flag set, so the start is tried again on the next frame. */
    if (loaded >= 1 && loaded <= 4) {
        store_u8(r + 0x254, 0);
        game_800177C8(load_u32(r + 0x250));
    }
}

static void post_level(u32 i, u32 r) {
    if (load_u8(r + 0x12) == 0) {
        return;
    }
    /* Three factors of 0 to 127 multiply as fractions: 64, 64 and 127 give 32.25, sent as 32. The
       flag at 0x12 must be set again for a changed factor to be sent. */
    f32 level =
        (load_u8(r + 0x0F) / 127.0f) * (load_u8(r + 0x0E) / 127.0f) * (load_u8(r + 0x10) / 127.0f) * 127.0f;
    game_800182F4(0x40000000u + (i << 24 | (u32)load_u8(r + 0x11) << 16 | (u32)(s32)level));
    store_u8(r + 0x12, 0);
}

/* One step of a fade {current, target, step, frames left}: the new current value. */
static f32 fade_step(u32 fade, u32 frames_left) {
    u16 frames = load_u16(frames_left);
    if (frames == 0) {
        return load_f32(fade);
    }
    store_u16(frames_left, --frames);
    /* The last frame takes the target itself, so rounding in the step cannot leave the fade short.
       From 100 to 40 in 3 frames with step 20 the values are 80, 60, 40. */
    f32 value = frames != 0 ? load_f32(fade) - load_f32(fade + 8) : load_f32(fade + 4);
    store_f32(fade, value);
    return value;
}

static void request_tempo(u32 r, u32 e) {
    u32 word = load_u32(r + 0x14);
    if (word == 0 || load_s8(e) >= 0) {
        return;
    }
    /* The seven-bit field counts in twos, so 16 gives 32 frames and 127 gives 254; an empty field
       gives 1, which keeps the division below from dividing by zero. */
    u32 frames = (word & 0x007F0000u) == 0 ? 1 : ((word >> 15) & 0x1FFFEu) & 0xFF;
    /* A division by 48 done as a multiply and shift: 5760 gives 120. */
    u32 tempo = (load_u16(e + 8) * 0xAAABu) >> 21;
    u32 amount = word & 0xFFF;
    u32 saved = load_u16(r + 0x18);
    u32 target;
    switch ((word >> 12) & 0xF) {
    case 1:
        target = tempo + amount;
        break;
    case 2:
        target = amount < tempo ? tempo - amount : amount;
        break;
    case 3:
        target = (u32)(s32)((f32)amount / 100.0f * (f32)tempo);
        break;
    case 4:
        target = saved != 0 ? saved : tempo;
        break;
    default:
        target = amount;
        break;
    }
    target = (u16)target;
    if (target > MAX_TEMPO) {
        target = MAX_TEMPO;
    }
    /* Only the first request saves the tempo, so operation 4 can return to it after several
       changes. */
    if (saved == 0) {
        store_u16(r + 0x18, tempo);
    }
    store_u16(r + 0x28, frames);
    store_f32(r + 0x1C, (f32)tempo);
    store_f32(r + 0x20, (f32)target);
    /* The difference is taken as signed because a rising tempo needs a negative step, which the
       fade subtracts: 120 to 180 in 32 frames gives -1.875. */
    store_f32(r + 0x24, (f32)(s16)(tempo - target) / (f32)frames);
    store_u32(r + 0x14, 0);
}

static void fade_channels(u32 i, u32 r, u32 mask_at, u32 fades, u32 command) {
    if (load_u16(r + mask_at) == 0) {
        return;
    }
    for (u32 c = 0; c < CHANNELS; c++) {
        u32 fade = r + fades + 32 * c;
        if (load_u16(fade + 12) == 0) {
            continue;
        }
        f32 value = fade_step(fade, fade + 12);
        /* The mask bit goes when the channel's fade ends, and an empty mask skips the whole scan
           on later frames. The final value is still sent below. */
        if (load_u16(fade + 12) == 0) {
            store_u16(r + mask_at, load_u16(r + mask_at) & ~(1u << c));
        }
        game_8001E8A8(command | i << 16 | c << 8, value);
    }
}

static void run_command(u32 i, u32 r, u32 w) {
    /* Bits 20 to 23 hold the operation and bits 16 to 19 the player it names, so 0x00210000 is
       operation 2 on player 1. Operations 1 and 6 act on the queue's own player instead. */
    u32 p = (w >> 16) & 0xF;
    u32 other = PLAYER_RECORD(p);
    switch ((w >> 20) & 0xF) {
    case 0:
        game_800185A0(p, 1, 0x7F, (w >> 8) & 0xFF);
        break;
    case 1:
        game_800182F4(0x30000000u + (i << 24 | load_u16(r + 0x248)));
        break;
    case 2:
        game_800182F4(p << 24 | 0x10000u | load_u16(other + 0x248));
        store_u8(other + 0x0F, 0x7F);
        store_u8(other + 0x12, 1);
        break;
    case 3:
        game_800182F4(0xB0003000u | p << 24 | ((w >> 8) & 0xFF) << 16 | (w & 0xFF));
        break;
    case 4:
        game_800182F4(0xB0004000u | p << 24 | (w & 0xFF) << 16);
        break;
    case 5:
        /* Uses up the byte that operation 6 left in the named player's record, so that operation
           has to run first. */
        game_800182F4(p << 24 | (u32)load_u8(other + 0x42) << 16 | (w & 0xFFFF));
        game_800185A0(p, 1, 0x7F, 0);
        store_u8(other + 0x42, 0);
        break;
    case 6:
        store_u8(r + 0x42, (w >> 8) & 0xFF);
        break;
    default:
        break;
    }
}

/* 0 when the whole update ends for this frame. */
static u32 run_queue(u32 i, u32 r, u32 e) {
    u32 count = load_u8(r + 0x41);
    if (count == 0) {
        return 1;
    }
    if (game_80018470(0xF0000000u, 0xF0000000u) == 0) {
        store_u8(r + 0x41, 0);
        return 0;
    }
    /* A delay of 2 passes two frames here and lets the commands run on the third at the earliest. */
    if (load_u8(r + 0x40) != 0) {
        store_u8(r + 0x40, load_u8(r + 0x40) - 1);
        return 1;
    }
    if (load_s8(e) < 0) {
        return 1;
    }
    /* The words fill 0x2C to 0x3F, just below the delay and the count, so a queue holds at most
       five. */
    for (u32 n = 0; n < count; n++) {
        run_command(i, r, load_u32(r + 0x2C + 4 * n));
    }
    store_u8(r + 0x41, 0);
    return 1;
}

PATCH_REPLACEMENT(patch_update_seq_players_800185f8, 1, 0x800185F8, void, (void)) {
    for (u32 i = 0; i < PLAYERS; i++) {
        u32 r = PLAYER_RECORD(i), e = ENGINE_STATE(i);
        start_pending(r);
        post_level(i, r);
        f32 volume = fade_step(r + 0x00, r + 0x0C);
        /* The host's setting scales only the value sent, never the record, so a changed setting is
           heard on the next update even with no fade running. */
        game_8001E8A8(0x41000000u | i << 16, volume * category_volume(i));
        request_tempo(r, e);
        /* Tested after the request, so a new tempo fade takes its first step in the same frame. */
        if (load_u16(r + 0x28) != 0) {
            f32 tempo = fade_step(r + 0x1C, r + 0x28);
            game_8001E8CC(0x47000000u | i << 16, (u32)(s32)tempo);
        }
        fade_channels(i, r, 0x246, 0x44, 0x01000000u);
        fade_channels(i, r, 0x244, 0x54, 0x04000000u);
        if (run_queue(i, r, e) == 0) {
            return;
        }
    }
}
