/* The console library functions the cartridge's game code calls, and their records. The program
   does not define the functions: they are declared weak so that the link leaves them undefined,
   the ELF tool makes them imports, and the host binds each one by name (the OS layer's native of
   the same name, or one of the test's host functions) before the code runs. */
#ifndef CARTRIDGE_OS_H
#define CARTRIDGE_OS_H

#include "results.h"

typedef unsigned short u16;
typedef unsigned char u8;
typedef signed char s8;
typedef void* OSMesg;
typedef u64 OSTime;

/* The OS layer keeps its fields inside these records (a host pointer among them, hence 8-byte
   alignment); the game only passes their addresses. */
typedef struct {
    u64 words[0x1B0 / 8];
} OSThread;
typedef struct {
    u32 words[6];
} OSMesgQueue;
typedef struct {
    u64 words[4];
} OSTimer;
typedef struct {
    u16 type;
    u8 status;
    u8 error;
} OSContStatus;
typedef struct {
    u16 button;
    s8 stick_x;
    s8 stick_y;
    u8 error;
} OSContPad;
/* The signal-processor task record, sixteen words. */
typedef struct {
    u32 type, flags, ucode_boot, ucode_boot_size, ucode, ucode_size, ucode_data, ucode_data_size;
    u32 dram_stack, dram_stack_size, output_buff, output_buff_size, data_ptr, data_size;
    u32 yield_data_ptr, yield_data_size;
} OSTask;

#define OS_MESG_NOBLOCK 0
#define OS_MESG_BLOCK 1
#define OS_EVENT_SP 4
#define OS_EVENT_SI 5
#define OS_EVENT_DP 9
#define M_GFXTASK 1
#define MAX_CONTROLLERS 4
/* Counter ticks of one millisecond. */
#define TICKS_PER_MILLISECOND 46875

#define IMPORTED __attribute__((weak))

IMPORTED void osCreateThread(OSThread* thread, s32 id, void (*entry)(void*), void* arg, void* stack_top,
                             s32 priority);
IMPORTED void osStartThread(OSThread* thread);
IMPORTED void osCreateMesgQueue(OSMesgQueue* queue, OSMesg* ring, s32 count);
IMPORTED s32 osSendMesg(OSMesgQueue* queue, OSMesg message, s32 flag);
IMPORTED s32 osRecvMesg(OSMesgQueue* queue, OSMesg* message, s32 flag);
IMPORTED void osSetEventMesg(u32 event, OSMesgQueue* queue, OSMesg message);
IMPORTED void osViSetEvent(OSMesgQueue* queue, OSMesg message, u32 retrace_count);
IMPORTED OSTime osGetTime(void);
IMPORTED s32 osSetTimer(OSTimer* timer, OSTime countdown, OSTime interval, OSMesgQueue* queue,
                        OSMesg message);
IMPORTED s32 osContInit(OSMesgQueue* queue, u8* pattern, OSContStatus* status);
IMPORTED s32 osContStartReadData(OSMesgQueue* queue);
IMPORTED void osContGetReadData(OSContPad* pads);
IMPORTED void osSpTaskStartGo(OSTask* task);
/* A video mode record (the console library's layout: a type byte, then the registers), and the image
   shown from the next retrace on. */
IMPORTED void osViSetMode(const void* mode);
IMPORTED void osViSwapBuffer(void* framebuffer);

/* Thread stacks, of the size entry.S gives the boot stack. */
#define STACK_SIZE 0x2000
#define STACK_WORDS (STACK_SIZE / 8)

static inline void* stack_top(u64* stack) {
    return stack + STACK_WORDS;
}

/* Waits for a queue's next message and gives it as a word. */
static inline u32 receive(OSMesgQueue* queue) {
    OSMesg message = 0;
    osRecvMesg(queue, &message, OS_MESG_BLOCK);
    return (u32)message;
}

/* The test's host functions: hand the result buffer over, and end the program. */
IMPORTED void cart_report(const void* results, u32 size);
IMPORTED void cart_quit(void);

#endif
