/* The game's main thread and the part of its scheduler that collects signal-processor tasks: the
   patch set announces the game's start to mods, starts the game's worker threads (the graphics
   thread running the patched frame loop) and keeps audio tasks apart from graphics tasks. */
#include "patches.h"

#define OS_MESG_NOBLOCK 0u
#define OS_MESG_BLOCK 1u

#define SCHEDULER_QUEUE 0x800E2148u
#define TASK_QUEUE 0x800E21E0u
#define RETRACE_QUEUE_A 0x800E2238u
#define RETRACE_QUEUE_B 0x800E2278u

#define RESET_PENDING 0x80137E80u
#define SKIP_PASS 0x80137E81u

#define CURRENT_AUDIO_TASK 0x800E1FB4u
#define CURRENT_GRAPHICS_TASK 0x800E1FB8u
#define NEXT_GRAPHICS_TASK 0x800E1FBCu
#define GRAPHICS_SLOTS 0x800E1FC8u

#define TASK_TYPE_GRAPHICS 1u
#define TASK_TYPE_AUDIO 2u
#define TASK_STATUS 0x48u
#define SLOTS_PER_TYPE 2u

enum { GRAPHICS, AUDIO, TASK_LISTS };

/* The audio tasks waiting to become current, oldest first: the game starts only the current one,
   so a task that arrives while another is current, or second in a pass, stays here for the passes
   after (clearing it would lose it with its completion message). Per list, a task that found the
   list full waits for a pass with room in it. */
static u32 audio_slots[SLOTS_PER_TYPE];
static u32 carried_over[TASK_LISTS];

typedef struct {
    u32 record, id, entry, stack_top, priority;
} GameThread;

PATCH_REPLACEMENT(patch_main_thread_80004abc, 1, 0x80004ABC, void, (u32 argument)) {
    /* Mods' start callbacks run before any worker thread or scheduler queue exists. */
    zorvek_on_init();
    const GameThread threads[] = {
        {0x8013B1F0u, 5, 0x80003B48u, 0x800DEAA0u, 80},
        {0x800DEAA0u, 6, GUEST_ADDRESS(patch_frame_loop_80004144), 0x800DFC50u, 40},
        {0x800DFC50u, 7, 0x800040D4u, 0x800E0E00u, 60},
        {0x800E0E00u, 8, 0x80003FECu, 0x800E1FB0u, 20},
    };
    for (u32 i = 0; i < sizeof threads / sizeof threads[0]; i++) {
        osCreateThread_zorvek(threads[i].record, threads[i].id, threads[i].entry, argument,
                              threads[i].stack_top, threads[i].priority);
        osStartThread_zorvek(threads[i].record);
    }
    game_80004560();
    for (;;) {
        u32 message = 0;
        osRecvMesg_zorvek(SCHEDULER_QUEUE, GUEST_ADDRESS(&message), OS_MESG_BLOCK);
        switch (message & 0xFF) {
        case 1:
            game_80004798();
            break;
        case 2:
            game_80004714();
            break;
        case 3:
            osSendMesg_zorvek(RETRACE_QUEUE_A, 3, OS_MESG_NOBLOCK);
            osSendMesg_zorvek(RETRACE_QUEUE_B, 3, OS_MESG_NOBLOCK);
            patch_collect_tasks_80004824();
            break;
        case 4:
            store_u8(RESET_PENDING, 1);
            break;
        default:
            break;
        }
        if (load_u8(SKIP_PASS) == 0) {
            game_800049D4();
        }
    }
}

static u32 slot_of(u32 list, u32 index) {
    return list == GRAPHICS ? GRAPHICS_SLOTS + 4 * index : GUEST_ADDRESS(&audio_slots[index]);
}

PATCH_REPLACEMENT(patch_collect_tasks_80004824, 1, 0x80004824, void, (void)) {
    u32 received[TASK_LISTS] = {0, 0};
    for (u32 i = 0; i < SLOTS_PER_TYPE; i++) {
        store_u32(slot_of(GRAPHICS, i), 0);
        received[AUDIO] += audio_slots[i] != 0;
    }
    for (u32 list = 0; list < TASK_LISTS; list++) {
        /* An audio task carried while both slots were still pending stays carried. */
        if (carried_over[list] != 0 && received[list] < SLOTS_PER_TYPE) {
            store_u32(slot_of(list, received[list]++), carried_over[list]);
            carried_over[list] = 0;
        }
    }
    /* Once a list is full and a task waits for the next pass, the rest of the queue waits with it. */
    while (carried_over[GRAPHICS] == 0 && carried_over[AUDIO] == 0) {
        u32 task = 0;
        if ((s32)osRecvMesg_zorvek(TASK_QUEUE, GUEST_ADDRESS(&task), OS_MESG_NOBLOCK) == -1) {
            break;
        }
        store_u32(task + TASK_STATUS, 0);
        u32 type = load_u32(task);
        u32 list = type == TASK_TYPE_GRAPHICS ? GRAPHICS : type == TASK_TYPE_AUDIO ? AUDIO : TASK_LISTS;
        if (list == TASK_LISTS) {
            continue; /* other types are dropped */
        }
        if (received[list] < SLOTS_PER_TYPE) {
            store_u32(slot_of(list, received[list]++), task);
        } else {
            carried_over[list] = task;
        }
    }
    if (load_u32(CURRENT_AUDIO_TASK) == 0 && audio_slots[0] != 0) {
        store_u32(CURRENT_AUDIO_TASK, audio_slots[0]);
        for (u32 i = 1; i < SLOTS_PER_TYPE; i++) {
            audio_slots[i - 1] = audio_slots[i];
        }
        audio_slots[SLOTS_PER_TYPE - 1] = 0;
    }
    if (load_u32(CURRENT_GRAPHICS_TASK) == 0) {
        store_u32(CURRENT_GRAPHICS_TASK, load_u32(GRAPHICS_SLOTS));
        store_u32(NEXT_GRAPHICS_TASK, load_u32(GRAPHICS_SLOTS + 4));
    } else if (load_u32(NEXT_GRAPHICS_TASK) == 0) {
        store_u32(NEXT_GRAPHICS_TASK, load_u32(GRAPHICS_SLOTS));
    }
}

PATCH_REPLACEMENT(patch_reset_scheduler_80003a50, 1, 0x80003A50, void, (void)) {
    const u32 bytes[] = {0x80137E78u, RESET_PENDING, SKIP_PASS};
    const u32 halfwords[] = {0x80137E88u, 0x80137E8Au};
    const u32 words[] = {0x80137E7Cu, 0x800E1FB0u, CURRENT_AUDIO_TASK, CURRENT_GRAPHICS_TASK,
                         NEXT_GRAPHICS_TASK};
    for (u32 i = 0; i < sizeof bytes / sizeof bytes[0]; i++) {
        store_u8(bytes[i], 0);
    }
    for (u32 i = 0; i < sizeof halfwords / sizeof halfwords[0]; i++) {
        store_u16(halfwords[i], 0);
    }
    for (u32 i = 0; i < sizeof words / sizeof words[0]; i++) {
        store_u32(words[i], 0);
    }
    for (u32 list = 0; list < TASK_LISTS; list++) {
        for (u32 i = 0; i < SLOTS_PER_TYPE; i++) {
            store_u32(slot_of(list, i), 0);
        }
        carried_over[list] = 0;
    }
}
