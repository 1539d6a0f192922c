/* A bootable stand-in of the supported game's own code around the patch set: the boot starts an
   idle thread, which starts game thread 3 at the game's address of its entry (where the patch set's
   replacement runs), and the game routines that the replaced start-up, scheduler and frame loop
   rely on, each named by the guest address it answers for. They keep to the protocol the patches
   expect: the scheduler's queues and console events, the graphics task started once it is current
   and its completion message sent when it is done, thread 8's reply to every request of the frame
   loop, and a frame draw that appends through the display-list cursor by calling game routines the
   patch set replaces. The game's worker threads 5 and 7 only wait. */
#include "os.h"

#define GAME_WORD(address) (*(volatile u32*)(address))
#define GAME_BYTE(address) (*(volatile u8*)(address))
#define GAME_QUEUE(address) ((OSMesgQueue*)(address))
/* A call by guest address, through the function table: a replaced routine runs its replacement. */
#define GAME_CALL(type, address) ((type)(address))

enum {
    SCHEDULER_QUEUE = 0x800E2148, /* 32 messages, fed by the console events */
    TASK_QUEUE = 0x800E21E0,
    RETRACE_QUEUE_A = 0x800E2238,
    RETRACE_QUEUE_B = 0x800E2278,
    TASK_DONE_QUEUE = 0x800E22A0,
    REQUEST_QUEUE = 0x800E22C0, /* thread 8's */
    REPLY_QUEUE = 0x800E22F8,
    CURRENT_GRAPHICS_TASK = 0x800E1FB8,
    NEXT_GRAPHICS_TASK = 0x800E1FBC,
    DISPLAY_LIST_CURSOR = 0x80137E64,
    SETUP_LIST = 0x800DBAA0,     /* the list the clears call first */
    PLAYER_RECORDS = 0x80178280, /* where the player records are */
    PLAYER_RECORDS_AT = 0x80200000,
    FRAME_REQUEST = 10,
    FRAME_REPLY = 16,
    MESSAGE_SP_DONE = 1,
    MESSAGE_DP_DONE = 2,
    MESSAGE_RETRACE = 3,
    MESSAGE_PRE_RESET = 4,
    OS_EVENT_PRENMI = 14,
    MAIN_THREAD_ENTRY = 0x80004ABC,
    MAIN_THREAD_PRIORITY = 100,
    CLEAR_FRAME = 0x800A1C14,
    DRAW_FRAME = 0x80057D00,
};

static u64 idle_stack[STACK_WORDS], main_stack[STACK_WORDS];
static OSThread idle_thread_record, main_thread_record;
static OSMesgQueue never;
static OSMesg never_ring[1], scheduler_ring[32], task_ring[8], retrace_ring_a[8], retrace_ring_b[8],
    task_done_ring[8], request_ring[8], reply_ring[8];
/* The graphics task on the signal processor, until its completion message. */
static u32 running_task;

/* Nothing is ever sent to `never`. */
static void wait_for_ever(void) {
    receive(&never);
}

/* Creates the scheduler's queues and registers the console events that feed its own. */
void game_80004560(void) {
    osCreateMesgQueue(GAME_QUEUE(SCHEDULER_QUEUE), scheduler_ring, 32);
    osCreateMesgQueue(GAME_QUEUE(TASK_QUEUE), task_ring, 8);
    osCreateMesgQueue(GAME_QUEUE(RETRACE_QUEUE_A), retrace_ring_a, 8);
    osCreateMesgQueue(GAME_QUEUE(RETRACE_QUEUE_B), retrace_ring_b, 8);
    osCreateMesgQueue(GAME_QUEUE(TASK_DONE_QUEUE), task_done_ring, 8);
    osCreateMesgQueue(GAME_QUEUE(REQUEST_QUEUE), request_ring, 8);
    osCreateMesgQueue(GAME_QUEUE(REPLY_QUEUE), reply_ring, 8);
    osSetEventMesg(OS_EVENT_SP, GAME_QUEUE(SCHEDULER_QUEUE), (OSMesg)MESSAGE_SP_DONE);
    osSetEventMesg(OS_EVENT_DP, GAME_QUEUE(SCHEDULER_QUEUE), (OSMesg)MESSAGE_DP_DONE);
    osSetEventMesg(OS_EVENT_PRENMI, GAME_QUEUE(SCHEDULER_QUEUE), (OSMesg)MESSAGE_PRE_RESET);
    osViSetEvent(GAME_QUEUE(SCHEDULER_QUEUE), (OSMesg)MESSAGE_RETRACE, 1);
}

/* The pass after every scheduler message: a current graphics task not yet started starts. */
void game_800049D4(void) {
    u32 task = GAME_WORD(CURRENT_GRAPHICS_TASK);
    if (task != 0 && running_task == 0) {
        running_task = task;
        osSpTaskStartGo((OSTask*)task);
    }
}

/* The signal processor is done: the task's own message goes to its queue, and the next task
   becomes current. */
void game_80004798(void) {
    u32 task = running_task;
    if (task == 0) {
        return;
    }
    running_task = 0;
    osSendMesg((OSMesgQueue*)GAME_WORD(task + 0x40), (OSMesg)GAME_WORD(task + 0x44), OS_MESG_NOBLOCK);
    if (GAME_WORD(CURRENT_GRAPHICS_TASK) == task) {
        GAME_WORD(CURRENT_GRAPHICS_TASK) = GAME_WORD(NEXT_GRAPHICS_TASK);
        GAME_WORD(NEXT_GRAPHICS_TASK) = 0;
    }
}

/* The display processor is done: nothing waits for it here. */
void game_80004714(void) {}

/* Threads 5 and 7. */
void game_80003B48(void* arg) {
    (void)arg;
    wait_for_ever();
}

void game_800040D4(void* arg) {
    (void)arg;
    wait_for_ever();
}

/* Thread 8: every frame request is answered. */
void game_80003FEC(void* arg) {
    (void)arg;
    for (;;) {
        if (receive(GAME_QUEUE(REQUEST_QUEUE)) == FRAME_REQUEST) {
            osSendMesg(GAME_QUEUE(REPLY_QUEUE), (OSMesg)FRAME_REPLY, OS_MESG_NOBLOCK);
        }
    }
}

/* The game's start-up routine of the frame loop: the list the clears call ends at once, and the
   play view has its player records, all zero. */
void game_800A18B0(void) {
    GAME_WORD(SETUP_LIST) = 0xB8000000u;
    GAME_WORD(SETUP_LIST + 4) = 0;
    GAME_WORD(PLAYER_RECORDS) = PLAYER_RECORDS_AT;
}

/* The frame draw: the clear and the main display routine, both replaced by the patch set. */
void game_800A26C0(void) {
    GAME_CALL(void (*)(u32), CLEAR_FRAME)(DISPLAY_LIST_CURSOR);
    GAME_CALL(void (*)(void), DRAW_FRAME)();
}

static void idle_thread(void* arg) {
    osCreateThread(&main_thread_record, 3, GAME_CALL(void (*)(void*), MAIN_THREAD_ENTRY), arg,
                   stack_top(main_stack), MAIN_THREAD_PRIORITY);
    osStartThread(&main_thread_record);
    /* The idle loop: the runtime's own while it stays the only thread ready. */
    for (;;) {
    }
}

/* Runs on the game start thread: it starts the idle thread and ends. */
void fake_game_boot(void) {
    osCreateMesgQueue(&never, never_ring, 1);
    osCreateThread(&idle_thread_record, 1, idle_thread, 0, stack_top(idle_stack), 0);
    osStartThread(&idle_thread_record);
}
