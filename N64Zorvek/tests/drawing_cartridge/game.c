/* The drawing cartridge's game code. The boot starts an idle thread, which starts the main thread.
   The main thread sets the console's NTSC low-resolution mode and draws DRAWING_FRAMES frames into two
   colour images in turn: each frame's display list goes to the signal processor as a graphics task,
   and once its DP event came the thread reads pixels of the colour and depth images the renderer
   wrote back, then shows the image from the next retrace on, one image every second retrace (30
   frames a second). After the last frame it reports what it read (drawing.h) and waits; the host
   ends the program. */
#include "f3dex2.h"
#include "frame_list.h"
#include "os.h"

#define KSEG0 0x80000000u
#define RETRACES_PER_FRAME 2

enum {
    VI_MESSAGE = 0x11,
    SP_MESSAGE = 0x44,
    DP_MESSAGE = 0x66,
};

/* The console library's NTSC mode LPN1 (320 x 240, 16-bit, point sampled, not interlaced): type, then
   control, width, burst, vertical sync, horizontal sync, leap, horizontal start, x scale, current
   line, and per field origin, y scale, vertical start, vertical burst and interrupt line. */
static const u32 ntsc_lpn1[20] = {
    0x02000000, 0x0000311E, 0x00000140, 0x03E52239, 0x0000020D, 0x00000C15, 0x0C150C15,
    0x006C02EC, 0x00000200, 0x00000000, 0x00000280, 0x00000400, 0x002501FF, 0x000E0204,
    0x00000002, 0x00000280, 0x00000400, 0x002501FF, 0x000E0204, 0x00000002,
};

u64 boot_stack[STACK_WORDS];
static u64 idle_stack[STACK_WORDS], main_stack[STACK_WORDS];
static OSThread idle_thread, main_thread_record;
static OSMesgQueue vi_queue, sp_queue, dp_queue, never;
static OSMesg vi_ring[8], sp_ring[1], dp_ring[1], never_ring[1];

static OSTask task __attribute__((aligned(8)));
static u32 display_list[FRAME_LIST_WORDS] __attribute__((aligned(8)));
static u8 records[FRAME_RECORDS_SIZE] __attribute__((aligned(8)));
static u8 texture[FRAME_TEXTURE_BYTES] __attribute__((aligned(8)));
static u32 colors[DRAWING_SAMPLES], depths[DRAWING_SAMPLES];
static unsigned char report[4 * DRAWING_REPORT_WORDS] __attribute__((aligned(8)));

static u32 physical(const void* pointer) {
    return (u32)pointer & 0x1FFFFFFF;
}

static u32 pixel(u32 image, u32 x, u32 y) {
    return ((const volatile u16*)(KSEG0 | image))[y * DRAWING_WIDTH + x];
}

static void draw(u32 frame, u32 image) {
    const struct frame_places places = {image, DRAWING_DEPTH_IMAGE, physical(texture), physical(records)};
    const u32 words = frame_encode(display_list, records, &places, frame);
    task.type = M_GFXTASK;
    task.ucode = (u32)drawing_microcode_text;
    task.ucode_size = sizeof drawing_microcode_text;
    task.ucode_data = (u32)drawing_microcode_data;
    task.ucode_data_size = sizeof drawing_microcode_data;
    task.data_ptr = (u32)display_list;
    task.data_size = 4 * words;
    osSpTaskStartGo(&task);
    receive(&sp_queue);
    receive(&dp_queue);
    for (u32 i = 0; i < DRAWING_SAMPLES; i++) {
        colors[i] = pixel(image, drawing_samples[i][0], drawing_samples[i][1]);
        depths[i] = pixel(DRAWING_DEPTH_IMAGE, drawing_samples[i][0], drawing_samples[i][1]);
    }
}

static void main_thread(void* arg) {
    (void)arg;
    osCreateMesgQueue(&vi_queue, vi_ring, 8);
    osCreateMesgQueue(&sp_queue, sp_ring, 1);
    osCreateMesgQueue(&dp_queue, dp_ring, 1);
    osViSetMode(ntsc_lpn1);
    osViSetEvent(&vi_queue, (OSMesg)VI_MESSAGE, 1);
    osSetEventMesg(OS_EVENT_SP, &sp_queue, (OSMesg)SP_MESSAGE);
    osSetEventMesg(OS_EVENT_DP, &dp_queue, (OSMesg)DP_MESSAGE);
    frame_fill_texture(texture);

    /* Retraces counted since the last swap, the ones that came while a frame was drawn included. */
    u32 retraces = 0;
    u32 frame = 0;
    for (; frame < DRAWING_FRAMES; frame++) {
        const u32 image = (frame & 1) != 0 ? DRAWING_COLOR_IMAGE_1 : DRAWING_COLOR_IMAGE_0;
        draw(frame, image);
        for (; retraces < RETRACES_PER_FRAME; retraces++) {
            receive(&vi_queue);
        }
        osViSwapBuffer((void*)(KSEG0 | image));
        retraces = 0;
    }

    struct results r = {report};
    put32(&r, frame);
    put32(&r, frame - 1);
    for (u32 i = 0; i < DRAWING_SAMPLES; i++) {
        put32(&r, colors[i]);
    }
    for (u32 i = 0; i < DRAWING_SAMPLES; i++) {
        put32(&r, depths[i]);
    }
    cart_report(report, (u32)(r.at - report));
    osCreateMesgQueue(&never, never_ring, 1);
    receive(&never);
}

static void idle_thread_main(void* arg) {
    (void)arg;
    osCreateThread(&main_thread_record, 3, main_thread, 0, stack_top(main_stack), 10);
    osStartThread(&main_thread_record);
    for (;;) {
    }
}

/* Runs on the game start thread, which runs no guest thread: it starts the idle thread and ends. */
void boot(void) {
    osCreateThread(&idle_thread, 1, idle_thread_main, 0, stack_top(idle_stack), 0);
    osStartThread(&idle_thread);
}
