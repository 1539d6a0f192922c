/* The test cartridge's game code. The boot starts an idle thread, which starts the main thread and
   then idles for ever. The main thread hands jobs to a worker thread of higher priority and collects
   its answers, starts a thread of lower priority that only runs while the main thread waits, takes
   video retrace events, runs a timer, reads the controllers through an SI event, hands one graphics
   task to the signal processor and waits for its SP and DP events, and reports a result buffer
   before it quits.

   Report layout, every value a big-endian word: the worker's answers in job order (WORK_COUNT
   words); the number of log entries and the entries, which record the order in which the threads
   ran; then the video, timer, controller and graphics-task results (see main_thread). */
#include "os.h"
#include "scene.h"
#include "work.h"

#define MAX_LOG 64

enum {
    MAIN_ARGUMENT = 0x1234,
    WORKER_ARGUMENT = 0x77,
    LOW_ARGUMENT = 0x55,
    VI_MESSAGE = 0x11,
    TIMER_MESSAGE = 0x22,
    SI_MESSAGE = 0x33,
    SP_MESSAGE = 0x44,
    DP_MESSAGE = 0x66,
    LOW_MESSAGE = 0x5A,
    VI_EVENTS_TAKEN = 2,
};

/* Log entries. */
enum {
    LOG_IDLE_STARTED = 1,
    LOG_MAIN_STARTED = 2,
    LOG_WORKER_STARTED = 3,
    LOG_WORKER_STARTED_BY_MAIN = 4,
    LOG_LOW_STARTED_BY_MAIN = 5,
    LOG_LOW_RUNS = 6,
    LOG_LOW_ANSWERED = 7,
    LOG_WORKER_JOB = 0x100,  /* + job number, when the worker has a job */
    LOG_MAIN_ANSWER = 0x200, /* + job number, when the main thread has its answer */
};

u64 boot_stack[STACK_WORDS];
static u64 idle_stack[STACK_WORDS], main_stack[STACK_WORDS], worker_stack[STACK_WORDS],
    low_stack[STACK_WORDS];
static OSThread idle_thread, main_thread_record, worker_thread, low_thread;
static OSMesgQueue jobs, answers, low_queue, vi_queue, timer_queue, si_queue, sp_queue, dp_queue, never;
static OSMesg job_ring[2], answer_ring[2], low_ring[1], vi_ring[4], timer_ring[1], si_ring[1], sp_ring[1],
    dp_ring[1], never_ring[1];
static OSTimer timer;
static OSContStatus controller_status[MAX_CONTROLLERS];
static OSContPad pads[MAX_CONTROLLERS];
static u8 controller_pattern;

/* A graphics task: stand-in microcode text and data (the renderer's tests declare them a build of
   the F3DEX2 family), and the scene's display list with the segment of records it reads. */
static OSTask graphics_task __attribute__((aligned(8)));
static u64 ucode_text[4] = {0x0123456789ABCDEFull, 1, 2, 3};
static u64 ucode_data[2] = {0xFEDCBA9876543210ull, 4};
static u32 display_list[SCENE_LIST_WORDS] __attribute__((aligned(8)));
static u8 scene_segment[SCENE_SEGMENT_SIZE] __attribute__((aligned(8)));

static u32 log_entries[MAX_LOG];
static u32 log_count;
static unsigned char report[1024] __attribute__((aligned(8)));

static void note(u32 entry) {
    if (log_count < MAX_LOG) {
        log_entries[log_count++] = entry;
    }
}

/* The worker reaches its work by address, as a game reaches much of its code through tables: a
   replacement put into the function table in its place runs instead. */
static u32 (*volatile work)(u32) = cart_work;

static void worker_thread_main(void* arg) {
    note(arg == (void*)WORKER_ARGUMENT ? LOG_WORKER_STARTED : 0);
    for (u32 job = 0;; job++) {
        u32 input = receive(&jobs);
        note(LOG_WORKER_JOB + job);
        osSendMesg(&answers, (OSMesg)work(input), OS_MESG_BLOCK);
    }
}

/* Runs only while every thread above it waits; its entry returns, which ends the thread. */
static void low_thread_main(void* arg) {
    note(arg == (void*)LOW_ARGUMENT ? LOG_LOW_RUNS : 0);
    osSendMesg(&low_queue, (OSMesg)LOW_MESSAGE, OS_MESG_NOBLOCK);
}

static void main_thread(void* arg) {
    struct results r = {report};
    note(arg == (void*)MAIN_ARGUMENT ? LOG_MAIN_STARTED : 0);

    /* The worker outranks this thread: it runs as soon as it is started, and again whenever a job
       arrives, before the send returns. */
    osCreateMesgQueue(&jobs, job_ring, 2);
    osCreateMesgQueue(&answers, answer_ring, 2);
    osCreateThread(&worker_thread, 4, worker_thread_main, (void*)WORKER_ARGUMENT, stack_top(worker_stack),
                   20);
    osStartThread(&worker_thread);
    note(LOG_WORKER_STARTED_BY_MAIN);
    for (u32 job = 0; job < WORK_COUNT; job++) {
        osSendMesg(&jobs, (OSMesg)work_inputs[job], OS_MESG_BLOCK);
        put32(&r, receive(&answers));
        note(LOG_MAIN_ANSWER + job);
    }

    /* Below this thread but above the idle thread: it runs once this thread waits for it. */
    osCreateMesgQueue(&low_queue, low_ring, 1);
    osCreateThread(&low_thread, 5, low_thread_main, (void*)LOW_ARGUMENT, stack_top(low_stack), 5);
    osStartThread(&low_thread);
    note(LOG_LOW_STARTED_BY_MAIN);
    note(receive(&low_queue) == LOW_MESSAGE ? LOG_LOW_ANSWERED : 0);

    /* Video retraces: the number of retrace messages taken. */
    osCreateMesgQueue(&vi_queue, vi_ring, 4);
    osViSetEvent(&vi_queue, (OSMesg)VI_MESSAGE, 1);
    u32 retraces = 0;
    for (u32 i = 0; i < VI_EVENTS_TAKEN; i++) {
        retraces += receive(&vi_queue) == VI_MESSAGE;
    }

    /* A one-shot timer of one millisecond: its message, and whether the time read before and after
       it shows at least that much passing. */
    osCreateMesgQueue(&timer_queue, timer_ring, 1);
    OSTime before = osGetTime();
    osSetTimer(&timer, TICKS_PER_MILLISECOND, 0, &timer_queue, (OSMesg)TIMER_MESSAGE);
    u32 timer_message = receive(&timer_queue);
    u32 timer_waited = osGetTime() - before >= TICKS_PER_MILLISECOND;

    /* Controllers: the SI event of a read, then the buttons of port 0. */
    osCreateMesgQueue(&si_queue, si_ring, 1);
    osSetEventMesg(OS_EVENT_SI, &si_queue, (OSMesg)SI_MESSAGE);
    osContInit(&si_queue, &controller_pattern, controller_status);
    osContStartReadData(&si_queue);
    u32 si_message = receive(&si_queue);
    osContGetReadData(pads);

    /* One graphics task, its addresses in KSEG0 as a game gives them: the SP event comes when the
       task is taken, the DP event once its display list is done. */
    osCreateMesgQueue(&sp_queue, sp_ring, 1);
    osCreateMesgQueue(&dp_queue, dp_ring, 1);
    osSetEventMesg(OS_EVENT_SP, &sp_queue, (OSMesg)SP_MESSAGE);
    osSetEventMesg(OS_EVENT_DP, &dp_queue, (OSMesg)DP_MESSAGE);
    graphics_task.type = M_GFXTASK;
    graphics_task.ucode = (u32)ucode_text;
    graphics_task.ucode_size = sizeof ucode_text;
    graphics_task.ucode_data = (u32)ucode_data;
    graphics_task.ucode_data_size = sizeof ucode_data;
    graphics_task.data_size = 4 * scene_encode_list(display_list, (u32)scene_segment & 0x1FFFFFFF);
    scene_fill_segment(scene_segment);
    graphics_task.data_ptr = (u32)display_list;
    osSpTaskStartGo(&graphics_task);
    u32 sp_message = receive(&sp_queue);
    u32 dp_message = receive(&dp_queue);

    put32(&r, log_count);
    for (u32 i = 0; i < log_count; i++) {
        put32(&r, log_entries[i]);
    }
    put32(&r, retraces);
    put32(&r, timer_message);
    put32(&r, timer_waited);
    put32(&r, si_message);
    put32(&r, controller_pattern);
    put32(&r, pads[0].button);
    put32(&r, sp_message);
    put32(&r, dp_message);
    cart_report(report, (u32)(r.at - report));
    cart_quit();
    /* Like a game after its quit request, the thread waits for what never comes. */
    osCreateMesgQueue(&never, never_ring, 1);
    receive(&never);
}

static void idle_thread_main(void* arg) {
    (void)arg;
    note(LOG_IDLE_STARTED);
    osCreateThread(&main_thread_record, 3, main_thread, (void*)MAIN_ARGUMENT, stack_top(main_stack), 10);
    osStartThread(&main_thread_record);
    for (;;) {
    }
}

/* Runs on the game start thread, which runs no guest thread: it starts the idle thread and ends. */
void boot(void) {
    osCreateThread(&idle_thread, 1, idle_thread_main, 0, stack_top(idle_stack), 0);
    osStartThread(&idle_thread);
}
