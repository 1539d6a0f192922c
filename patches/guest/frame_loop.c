/* The game's graphics thread: each frame's display lists are built in one of two pools above the
   console's 8 MB, checked for overflow once the frame's draw is done, and submitted behind a
   preamble that enables the renderer's extended commands; the loop tells the renderer the frame
   rate and may add film grain. */
#include "f3dex.h"
#include "patches.h"

#define OS_MESG_NOBLOCK 0u
#define OS_MESG_BLOCK 1u

#define TASK_QUEUE 0x800E21E0u
#define THREAD_8_REQUESTS 0x800E22C0u
#define THREAD_8_REPLIES 0x800E22F8u
#define TASK_DONE_QUEUE 0x800E22A0u
#define RETRACE_QUEUE 0x800E2278u
#define QUEUE_VALID_COUNT 8u

#define FRAME_COUNTER 0x80137E7Cu
#define RETRACES_PER_FRAME 0x80137E78u
#define RESET_PENDING 0x80137E80u
#define SWAP_SUPPRESSED 0x80137E8Au
#define FOURTH_CONTROLLER_PRESSED 0x800DD8AAu
#define POOL_START_WORD 0x80137E54u

#define FRAME_BUFFERS 0x8038F800u
#define FRAME_BUFFER_SIZE 0x25800u
#define CURRENT_FRAME_BUFFER 0x80137E70u

/* The frame preambles, one per pool, at a fixed place below the image. */
#define FRAME_PREAMBLES 0x80800800u
#define PREAMBLE_SIZE 24u

#define POOL_SIZE 0x2AD050u
/* Words after each pool that hold a pattern: a frame that wrote past its pool changed them. */
#define GUARD_WORDS 64u
#define GUARD_PATTERN 0x5AFEC0DEu

typedef struct {
    u8 bytes[POOL_SIZE];
    u32 guard[GUARD_WORDS];
} GuardedPool;

static GuardedPool pools[2] __attribute__((aligned(16)));
static u32 current_pool;

/* The areas of a pool and the game's cursor word of each. */
enum { TASK_AREA_END = 0x50, LIST_2 = 2, MAIN_LIST = 3, LIST_3 = 4, AREAS = 6 };
static const u32 area_starts[AREAS] = {0x50u, 0x1050u, 0x121050u, 0x12D050u, 0x1C9050u, 0x235050u};
static const u32 area_ends[AREAS] = {0x1050u, 0x121050u, 0x12D050u, 0x1C9050u, 0x235050u, POOL_SIZE};
#define AREA_CURSOR(area) (0x80137E58u + 4 * (area))

static u32 pool_address(u32 frame) {
    return GUEST_ADDRESS(pools[frame & 1].bytes);
}

static void append(u32 area, u32 word0, u32 word1) {
    u32 at = load_u32(AREA_CURSOR(area));
    store_u32(AREA_CURSOR(area), at + 8);
    store_u32(at, word0);
    store_u32(at + 4, word1);
}

PATCH_REPLACEMENT(patch_setup_gfx_pool_80003dc0, 1, 0x80003DC0, void, (u32 frame)) {
    u32 pool = pool_address(frame);
    store_u32(0x80137E74u, 0x80387800u);
    store_u32(0x8013B3C0u, 0x8013B3C8u);
    store_u32(0x8013BBC8u, 0x8013BBD0u);
    store_u32(0x80178710u, 0x80178580u);
    store_u32(POOL_START_WORD, pool);
    current_pool = pool;
    /* A new list starts with the renderer's default: no origin, no offsets. */
    const LumarcExtendedSetViewportAlign no_alignment = {0x800u, 0, 0};
    patch_viewport_alignment = no_alignment;
    for (u32 area = 0; area < AREAS; area++) {
        store_u32(AREA_CURSOR(area), pool + area_starts[area]);
    }
    store_u32(CURRENT_FRAME_BUFFER, FRAME_BUFFERS + (frame % 3) * FRAME_BUFFER_SIZE);
}

PATCH_REPLACEMENT(patch_submit_gfx_task_80003c50, 1, 0x80003C50, void, (void)) {
    u32 frame = load_u32(FRAME_COUNTER);
    u32 pool = current_pool;
    u32 preamble = FRAME_PREAMBLES + (frame & 1) * PREAMBLE_SIZE;
    uint32_t* out = (uint32_t*)GUEST_POINTER(u32, preamble);
    out = lumarc_marker(out, F3DEX_NOOP, LUMARC_MARKER_ENABLE, PATCH_EXTENDED_OPCODE);
    const LumarcExtendedSetRDRAMExtended extended = {1};
    out = lumarc_extended_SetRDRAMExtended(out, PATCH_EXTENDED_OPCODE, &extended);
    out[0] = F3DEX_BRANCH_WORD0;
    out[1] = pool + area_starts[MAIN_LIST];
    const u32 task[] = {1,
                        0,
                        0x80000450u,
                        0xD0u,
                        0x80001410u,
                        0x1000u,
                        0x800C3DD0u,
                        0x800u,
                        0x80281000u,
                        0x400u,
                        0x802A7800u,
                        0x802D7800u,
                        preamble,
                        load_u32(AREA_CURSOR(MAIN_LIST)) - (pool + area_starts[MAIN_LIST]),
                        0x80281400u,
                        0xC00u,
                        TASK_DONE_QUEUE,
                        2};
    for (u32 i = 0; i < sizeof task / sizeof task[0]; i++) {
        store_u32(pool + 4 * i, task[i]);
    }
    zorvek_empty_function();
    osSendMesg_zorvek(TASK_QUEUE, pool, OS_MESG_NOBLOCK);
}

/* Retraces per game frame: at most 4 asked for, at least one more than already wait; kept within
   1..255 so that the frame rate it divides is never divided by 0. */
static u32 retraces(void) {
    s32 asked = load_u8(RETRACES_PER_FRAME);
    s32 waiting = load_s32(RETRACE_QUEUE + QUEUE_VALID_COUNT) + 1;
    s32 count = asked < 4 ? asked : 4;
    count = count > waiting ? count : waiting;
    return count < 1 ? 1 : count > 255 ? 255 : (u32)count;
}

/* After the frame's draw: every cursor within its area and the pool's guard words untouched, or the
   game stops before the frame is submitted. */
static void check_pool(void) {
    u32 pool = current_pool;
    u32 overflowed = 0;
    for (u32 area = 0; area < AREAS; area++) {
        overflowed |= load_u32(AREA_CURSOR(area)) > pool + area_ends[area];
    }
    const GuardedPool* guarded = &pools[pool == pool_address(1)];
    for (u32 i = 0; i < GUARD_WORDS; i++) {
        overflowed |= guarded->guard[i] != GUARD_PATTERN;
    }
    if (overflowed) {
        zorvek_printf("GfxPool out of bounds!\n");
        __asm__ volatile("break");
    }
}

static void end_lists(void) {
    append(LIST_2, F3DEX_WORD0(F3DEX_END_DISPLAY_LIST), 0);
    append(LIST_3, F3DEX_WORD0(F3DEX_END_DISPLAY_LIST), 0);
    append(MAIN_LIST, F3DEX_CALL_WORD0, current_pool + area_starts[LIST_3]);
}

static void end_main_list(void) {
    append(MAIN_LIST, F3DEX_WORD0(F3DEX_FULL_SYNC), 0);
    append(MAIN_LIST, F3DEX_WORD0(F3DEX_END_DISPLAY_LIST), 0);
}

static const u32 film_grain[][2] = {
    {0xE7000000u, 0}, {0xFA000000u, 0xAFAFAF02u}, {0xBA000602u, 0x00000080u}, {0xBA000402u, 0x00000020u},
    {0xBA001402u, 0}, {0xFCFFFFFFu, 0xFFFDF6FBu}, {0xB900031Du, 0x00504340u}, {0xF65003C0u, 0},
};

PATCH_REPLACEMENT(patch_frame_loop_80004144, 1, 0x80004144, void, (u32 argument)) {
    (void)argument;
    for (u32 i = 0; i < GUARD_WORDS; i++) {
        pools[0].guard[i] = GUARD_PATTERN;
        pools[1].guard[i] = GUARD_PATTERN;
    }
    game_800A18B0();
    osSendMesg_zorvek(THREAD_8_REQUESTS, 10, OS_MESG_NOBLOCK);
    u32 frame = load_u32(FRAME_COUNTER);
    patch_setup_gfx_pool_80003dc0(frame);
    u32 pool = current_pool;
    store_u32(pool + area_starts[LIST_2], F3DEX_WORD0(F3DEX_MOVE_WORD) | 6);
    store_u32(pool + area_starts[LIST_2] + 4, 0);
    store_u32(pool + area_starts[MAIN_LIST], F3DEX_CALL_WORD0);
    store_u32(pool + area_starts[MAIN_LIST] + 4, pool + area_starts[LIST_2]);
    store_u32(AREA_CURSOR(LIST_2), pool + area_starts[LIST_2] + 8);
    store_u32(AREA_CURSOR(MAIN_LIST), pool + area_starts[MAIN_LIST] + 8);
    game_800A26C0();
    end_lists();
    end_main_list();
    check_pool();
    patch_submit_gfx_task_80003c50();

    for (u32 frames = 1;; frames++) {
        if (frames > 1) {
            game_8001DECC();
        }
        frame = load_u32(FRAME_COUNTER) + 1;
        store_u32(FRAME_COUNTER, frame);
        patch_setup_gfx_pool_80003dc0(frame);
        pool = current_pool;
        osRecvMesg_zorvek(THREAD_8_REPLIES, 0, OS_MESG_BLOCK);
        osSendMesg_zorvek(THREAD_8_REQUESTS, 13, OS_MESG_NOBLOCK);
        game_800029A8();
        osSendMesg_zorvek(THREAD_8_REQUESTS, 10, OS_MESG_NOBLOCK);
        if (load_u16(FOURTH_CONTROLLER_PRESSED) & 0x0800) {
            game_80003EE0();
        }
        u32 marker[2];
        lumarc_marker(marker, F3DEX_NOOP, LUMARC_MARKER_ENABLE, PATCH_EXTENDED_OPCODE);
        append(MAIN_LIST, marker[0], marker[1]);
        append(LIST_2, F3DEX_WORD0(F3DEX_MOVE_WORD) | 6, 0);
        append(MAIN_LIST, F3DEX_CALL_WORD0, pool + area_starts[LIST_2]);
        game_800A26C0();
        if (load_u8(RESET_PENDING) == 1) {
            game_800BC4B0();
        }
        end_lists();
        PATCH_APPEND_EXTENDED(SetRefreshRate, {60 / retraces()});
        if (zorvek_get_film_grain_enabled() != 0) {
            for (u32 i = 0; i < sizeof film_grain / sizeof film_grain[0]; i++) {
                append(MAIN_LIST, film_grain[i][0], film_grain[i][1]);
            }
        }
        end_main_list();
        osRecvMesg_zorvek(TASK_DONE_QUEUE, 0, OS_MESG_BLOCK);
        check_pool();
        patch_submit_gfx_task_80003c50();
        u32 shown = FRAME_BUFFERS + ((frame - 1) % 3) * FRAME_BUFFER_SIZE;
        if (load_u16(SWAP_SUPPRESSED) == 0) {
            osViSwapBuffer_zorvek(shown);
        }
        game_80007FE4(shown, 320, 16);
        for (u32 r = retraces(); r != 0; r--) {
            osRecvMesg_zorvek(RETRACE_QUEUE, 0, OS_MESG_BLOCK);
        }
    }
}
