/*
 * Plays a small game written as native functions against the runtime's OS calls, and supplies the
 * image, code tables and fake shell it needs. The entry function starts an idle thread, which
 * starts the main thread; that one runs a fixed script of checks and then saves in a loop without
 * returning. Each check leaves a line in a shared trace, ending in "wrong" on failure, while the
 * fake renderer, audio and input callbacks count their calls in observed(). The script compares
 * some of those counts with exact values, so they must be zero when it starts.
 */
#include "test_cartridge.hpp"

#include "kavrin/audio.hpp"
#include "kavrin/controller.hpp"
#include "kavrin/events.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/message_queue.hpp"
#include "kavrin/renderer/renderer_context.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/threads.hpp"
#include "kavrin/time.hpp"
#include "kavrin/video.hpp"
#include "zorvek/cartridge_natives.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/saves.hpp"
#include "zorvek/start.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <mutex>

namespace zorvek::test_cartridge {
namespace {

// Third argument of osRecvMesg: wait until a message arrives instead of returning at once from an
// empty queue.
constexpr uint32_t block = 1;
// The script places its guest objects at fixed addresses, so a new or larger one must not reach
// into its neighbour. A queue made by create_queue takes 0x40 bytes from its address.
constexpr uint32_t idle_record = 0x80200000;
constexpr uint32_t main_record = 0x80200200;
constexpr uint32_t waiter_record = 0x80200400;
constexpr uint32_t waiter_stack = 0x802A0000;
constexpr uint32_t waiter_queue = 0x80300B00;
constexpr uint32_t idle_stack = 0x80280000; // stack pointers; the natives' stack arguments lie above
constexpr uint32_t main_stack = 0x80290000;
constexpr uint32_t queue = 0x80300000;
constexpr uint32_t queue_ring = 0x80300020;
constexpr uint32_t message_slot = 0x80300100;
constexpr uint32_t io_message = 0x80300200;
constexpr uint32_t dma_buffer = 0x80310000;
constexpr uint32_t eeprom_buffer = 0x80320000;
constexpr uint32_t vi_queue = 0x80300400;
constexpr uint32_t timer_queue = 0x80300500;
constexpr uint32_t task_queue = 0x80300600;
constexpr uint32_t si_queue = 0x80300700;
constexpr uint32_t timer_record = 0x80300800;
constexpr uint32_t task_record = 0x80300900;
constexpr uint32_t pad_entries = 0x80300A00;
constexpr uint32_t audio_buffer = 0x80330000;
// The guest counter runs at 46.875 MHz, which makes 46875 ticks in a millisecond.
constexpr uint32_t ticks_per_millisecond = 46875;
// The image must reach at least 0x2100 bytes, since the comparison after the transfer indexes it
// without a bounds check.
constexpr uint32_t dma_image_offset = 0x2000;
constexpr uint32_t dma_size = 0x100;

// Guest threads add lines while a test may read them, so lines is touched only with the mutex
// held.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> lines;
};

Trace& shared_trace() {
    static Trace instance;
    return instance;
}

void note(std::string line) {
    std::lock_guard lock{shared_trace().mutex};
    shared_trace().lines.push_back(std::move(line));
}

// Passes arguments as MIPS guest code does: the first four in r4 to r7, the others on the stack
// from r29 + 16. The fifth lands at r29 + 16 and the eighth at r29 + 28, so r29 must already point
// to usable guest memory. The registers are not restored afterwards.
uint32_t call(zorvek_func* native, uint8_t* rdram, zorvek_context* ctx,
              std::initializer_list<uint32_t> arguments) {
    unsigned n = 0;
    for (const uint32_t argument : arguments) {
        if (n < 4) {
            // Registers are 64 bits wide and hold 32-bit values sign-extended; a guest address
            // such as 0x80300000 needs this to be a valid pointer for the native.
            reg(*ctx, 4 + n) = sign_extend(argument);
        } else {
            store_u32(rdram, ctx->r29 + 16 + 4 * (n - 4), argument);
        }
        n++;
    }
    native(rdram, ctx);
    return static_cast<uint32_t>(ctx->r2);
}

// Offsets count from the start of the loaded big-endian image. The caller must keep offset + size
// within it.
bool guest_holds_image(uint8_t* rdram, uint32_t guest, uint32_t offset, uint32_t size) {
    const std::span<const uint8_t> image = get_rom();
    for (uint32_t i = 0; i < size; ++i) {
        if (load_u8(rdram, sign_extend_address(guest + i)) != image[offset + i]) {
            return false;
        }
    }
    return true;
}

void check_boot_state(uint8_t* rdram) {
    const bool words = load_u32(rdram, sign_extend_address(0x80000300)) == 1 &&
                       load_u32(rdram, sign_extend_address(0x80000308)) == 0xB0000000 &&
                       load_u32(rdram, sign_extend_address(0x80000318)) == 0x800000;
    note(words ? "boot words" : "boot words wrong");
    // The boot copy begins at image offset 0x1000 and lands at the entry address.
    note(guest_holds_image(rdram, entry_address, 0x1000, boot_copy_size) ? "boot copy" : "boot copy wrong");
    // The expected word is the first four bytes of Code::patch_image read as big-endian, so it
    // proves that the patch image was copied to its address.
    note(load_u32(rdram, sign_extend_address(patch_image_address)) == 0x5A0A7C11 ? "patch image"
                                                                                 : "patch image wrong");
}

// Fills in the request record by hand: return queue at +4, guest destination at +8, cartridge
// offset at +12 and size at +16. The queue must exist before this runs, because the end of the
// transfer is announced there.
void cartridge_dma(uint8_t* rdram, zorvek_context* ctx) {
    const uint32_t handle = call(osCartRomInit_zorvek, rdram, ctx, {});
    store_u32(rdram, sign_extend_address(io_message + 4), queue);
    store_u32(rdram, sign_extend_address(io_message + 8), dma_buffer);
    store_u32(rdram, sign_extend_address(io_message + 12), dma_image_offset);
    store_u32(rdram, sign_extend_address(io_message + 16), dma_size);
    call(osEPiStartDma_zorvek, rdram, ctx, {handle, io_message, 0});
    // The completion comes as a posted message, delivered through the idle thread.
    store_u32(rdram, sign_extend_address(message_slot), 0xFFFFFFFF);
    call(kavrin::osRecvMesg_zorvek, rdram, ctx, {queue, message_slot, block});
    // The slot held 0xFFFFFFFF before the wait, so a zero can only come from the received message.
    // The data is compared after that message, when the transfer has ended.
    const bool done = load_u32(rdram, sign_extend_address(message_slot)) == 0 &&
                      guest_holds_image(rdram, dma_buffer, dma_image_offset, dma_size);
    note(done ? "dma" : "dma wrong");
}

void eeprom_saves(uint8_t* rdram, zorvek_context* ctx) {
    const uint32_t detected = call(eeprom_type_query_zorvek, rdram, ctx, {queue});
    for (uint32_t n = 0; n < eeprom_blocks_written; ++n) {
        for (uint32_t i = 0; i < eeprom_block_size; ++i) {
            // Byte i of block n is n + i, so neighbouring blocks differ and a block written to the
            // wrong place is noticed.
            store_u8(rdram, sign_extend_address(eeprom_buffer + n * 8 + i), static_cast<uint8_t>(n + i));
        }
        call(osEepromWrite_zorvek, rdram, ctx, {queue, n, eeprom_buffer + n * 8});
    }
    // Reads into a separate buffer 0x1000 further on, so the check cannot see the bytes prepared
    // for writing. The last byte of block 63 must be 63 + 7 = 70.
    call(osEepromRead_zorvek, rdram, ctx, {queue, 63, eeprom_buffer + 0x1000});
    const bool read_back = load_u8(rdram, sign_extend_address(eeprom_buffer + 0x1000 + 7)) == 63 + 7;
    note(detected == 1 && read_back ? "eeprom" : "eeprom wrong");
}

// Blocks the calling guest thread until a message comes. The message passes through the one
// message_slot, so its value has to be taken before the next receive.
uint32_t receive(uint8_t* rdram, zorvek_context* ctx, uint32_t from) {
    call(kavrin::osRecvMesg_zorvek, rdram, ctx, {from, message_slot, block});
    return load_u32(rdram, sign_extend_address(message_slot));
}

// The ring of 8 four-byte messages follows the queue record at +0x20 and ends at +0x40.
void create_queue(uint8_t* rdram, zorvek_context* ctx, uint32_t address) {
    call(kavrin::osCreateMesgQueue_zorvek, rdram, ctx, {address, address + 0x20, 8});
}

void video_and_timers(uint8_t* rdram, zorvek_context* ctx) {
    create_queue(rdram, ctx, vi_queue);
    create_queue(rdram, ctx, timer_queue);
    call(kavrin::osViSetEvent_zorvek, rdram, ctx, {vi_queue, 0x11, 1});
    // Two messages are needed to show that the event repeats and was not sent just once.
    const bool vi = receive(rdram, ctx, vi_queue) == 0x11 && receive(rdram, ctx, vi_queue) == 0x11;
    note(vi ? "vi events" : "vi events wrong");
    // One-shot, then periodic, each 1 ms.
    call(kavrin::osSetTimer_zorvek, rdram, ctx,
         {timer_record, 0, 0, ticks_per_millisecond, 0, 0, timer_queue, 0x22});
    bool timers = receive(rdram, ctx, timer_queue) == 0x22;
    // A 64-bit argument starts at an even register, so the first 0 only fills r5. The countdown is
    // in r6 and r7, the interval at r29 + 16 and + 20, then come queue and message. The timer
    // before had interval 0 and fired once.
    call(kavrin::osSetTimer_zorvek, rdram, ctx,
         {timer_record, 0, 0, ticks_per_millisecond, 0, ticks_per_millisecond, timer_queue, 0x23});
    for (int tick = 0; tick < 3; ++tick) {
        // After a wrong message the short circuit skips the remaining waits.
        timers = timers && receive(rdram, ctx, timer_queue) == 0x23;
    }
    // The same record is used again by play_until_the_end, so the timer must be stopped before it
    // is set anew.
    call(kavrin::osStopTimer_zorvek, rdram, ctx, {timer_record});
    note(timers ? "timers" : "timers wrong");
}

void run_task(uint8_t* rdram, zorvek_context* ctx, uint32_t type) {
    const gpr task = sign_extend_address(task_record);
    // Clearing the whole record keeps fields of the previous task out of this one, as both tasks
    // share task_record.
    fill_guest(rdram, task, 0, sizeof(OSTask));
    store_u32(rdram, task + offsetof(OSTask, type), type);
    store_u32(rdram, task + offsetof(OSTask, data_ptr), 0x80340000);
    call(kavrin::osSpTaskStartGo_zorvek, rdram, ctx, {task_record});
}

void tasks(uint8_t* rdram, zorvek_context* ctx) {
    create_queue(rdram, ctx, task_queue);
    call(kavrin::osSetEventMesg_zorvek, rdram, ctx,
         {static_cast<uint32_t>(kavrin::OsEvent::sp), task_queue, 0x33});
    call(kavrin::osSetEventMesg_zorvek, rdram, ctx,
         {static_cast<uint32_t>(kavrin::OsEvent::dp), task_queue, 0x44});
    run_task(rdram, ctx, task_type_graphics);
    // A graphics task reports twice, first from the signal processor and then from the display
    // processor. Waiting for both also keeps task_record untouched until the task is over; the
    // audio task below sends only the first message.
    const bool graphics = receive(rdram, ctx, task_queue) == 0x33 && receive(rdram, ctx, task_queue) == 0x44;
    note(graphics && observed().display_lists == 1 ? "graphics task" : "graphics task wrong");
    run_task(rdram, ctx, task_type_audio);
    const bool audio = receive(rdram, ctx, task_queue) == 0x33;
    note(audio && observed().audio_tasks == 1 ? "audio task" : "audio task wrong");
}

void audio_and_input(uint8_t* rdram, zorvek_context* ctx) {
    call(kavrin::osAiSetFrequency_zorvek, rdram, ctx, {32000});
    call(kavrin::osAiSetNextBuffer_zorvek, rdram, ctx, {audio_buffer, 64});
    call(kavrin::osAiGetLength_zorvek, rdram, ctx, {});
    // 64 bytes are 32 samples of 16 bits, the unit in which the callback counts.
    note(observed().queued_samples == 32 ? "audio" : "audio wrong");
    create_queue(rdram, ctx, si_queue);
    call(kavrin::osSetEventMesg_zorvek, rdram, ctx,
         {static_cast<uint32_t>(kavrin::OsEvent::si), si_queue, 0x55});
    // The two result addresses behind the pad entries start at 0x80300B00, which is also
    // waiter_queue. This call therefore has to come before play_until_the_end creates that queue.
    call(kavrin::osContInit_zorvek, rdram, ctx, {si_queue, pad_entries + 0x100, pad_entries + 0x110});
    call(kavrin::osContStartReadData_zorvek, rdram, ctx, {si_queue});
    const bool si = receive(rdram, ctx, si_queue) == 0x55;
    call(kavrin::osContGetReadData_zorvek, rdram, ctx, {pad_entries});
    // The first halfword of the first entry holds the buttons of port 0, which the fake shell
    // reports as 0x8000.
    const bool pressed = load_u16(rdram, sign_extend_address(pad_entries)) == 0x8000;
    note(si && pressed && observed().input_polls > 0 ? "controller" : "controller wrong");
}

void heap(uint8_t* rdram, zorvek_context* ctx) {
    zorvek_func* alloc = overlays::get_base_export("zorvek_alloc");
    zorvek_func* free = overlays::get_base_export("zorvek_free");
    const uint32_t first = call(alloc, rdram, ctx, {100});
    const uint32_t second = call(alloc, rdram, ctx, {100});
    call(free, rdram, ctx, {first});
    call(free, rdram, ctx, {second});
    // Only the returned addresses are compared, so freeing the blocks first does no harm. The
    // numbers fix the allocator's layout: nothing may be allocated before, and a request of 100
    // bytes moves the next block on by 128. A change of header size or rounding changes them.
    note(first == observed().heap_start + 0xB0 && second == first + 128 ? "heap" : "heap wrong");
}

// Gives no verdict of its own: each function found adds its line, and the order of the lines is
// the result. Both overlays use the same guest address, so the second lookup there must find
// overlay b once that one is loaded.
void lookups(uint8_t* rdram, zorvek_context* ctx) {
    get_function(hidden_function_address)(rdram, ctx);
    overlays::load_overlays(overlay_a_rom, overlay_address, 0x100);
    get_function(overlay_address)(rdram, ctx);
    overlays::load_overlays(overlay_b_rom, overlay_address, 0x100);
    get_function(overlay_address)(rdram, ctx);
    overlays::get_base_export(patch_export_name)(rdram, ctx);
}

// One whole save, every block carrying the generation's byte; the quit may come in the middle.
void write_save_generation(uint8_t* rdram, zorvek_context* ctx, uint32_t generation, bool quit_midway) {
    // Gives values from 1 to 250, never the 0 of a blank save: generation 1 writes 2, generation
    // 249 writes 250, and generation 250 starts again at 1.
    const auto byte = static_cast<uint8_t>(generation % 250 + 1);
    for (uint32_t n = 0; n < eeprom_blocks_written; ++n) {
        if (quit_midway && n == eeprom_blocks_written / 2) {
            // The line is added before the request, so the trace shows it ahead of whatever the
            // shutdown causes. The loop then goes on, and the second half of this save is written
            // after the quit.
            note("quit");
            quit();
        }
        fill_guest(rdram, sign_extend_address(eeprom_buffer + n * 8), byte, eeprom_block_size);
        call(osEepromWrite_zorvek, rdram, ctx, {queue, n, eeprom_buffer + n * 8});
    }
    // Set only after the last block, so the value names a generation whose blocks were all handed
    // to the save memory.
    observed().last_whole_save.store(byte);
}

// Nothing in this cartridge sends to waiter_queue, so the thread stays blocked here. For the same
// reason it can name the main thread's message_slot without disturbing it.
void waiter_thread(uint8_t* rdram, zorvek_context* ctx) {
    call(kavrin::osRecvMesg_zorvek, rdram, ctx, {waiter_queue, message_slot, block});
}

// A game's life as the program's end meets it: a thread that waits for ever, a periodic timer left
// running, and a whole save written at every tick, the quit coming in the middle of one.
[[noreturn]] void play_until_the_end(uint8_t* rdram, zorvek_context* ctx) {
    create_queue(rdram, ctx, waiter_queue);
    // Priority 5 is below the main thread's 10, so the waiter gets to run when the main thread
    // blocks in receive.
    call(kavrin::osCreateThread_zorvek, rdram, ctx,
         {waiter_record, 4, entry_address + 0x40, 0, waiter_stack, 5});
    call(kavrin::osStartThread_zorvek, rdram, ctx, {waiter_record});
    call(kavrin::osSetTimer_zorvek, rdram, ctx,
         {timer_record, 0, 0, ticks_per_millisecond, 0, ticks_per_millisecond, timer_queue, 0x66});
    // The value of the received message is ignored, so a tick left over from the earlier timer
    // merely starts a round sooner. The third generation is the one that asks for the quit.
    for (uint32_t generation = 1;; ++generation) {
        receive(rdram, ctx, timer_queue);
        write_save_generation(rdram, ctx, generation, generation == 3);
        observed().rounds_after_script++;
    }
}

// The order matters: the boot state is looked at before the script changes guest memory, and queue
// is created before the cartridge and EEPROM steps use it. The last call does not return.
void main_thread(uint8_t* rdram, zorvek_context* ctx) {
    note("main thread");
    check_boot_state(rdram);
    call(kavrin::osCreateMesgQueue_zorvek, rdram, ctx, {queue, queue_ring, 8});
    cartridge_dma(rdram, ctx);
    video_and_timers(rdram, ctx);
    tasks(rdram, ctx);
    audio_and_input(rdram, ctx);
    eeprom_saves(rdram, ctx);
    heap(rdram, ctx);
    lookups(rdram, ctx);
    play_until_the_end(rdram, ctx);
}

void idle_thread(uint8_t* rdram, zorvek_context* ctx) {
    note("idle thread");
    // The thread starts by address: entry_address + 0x20 leads to main_thread through the table in
    // Code, so the offsets here and there must agree.
    call(kavrin::osCreateThread_zorvek, rdram, ctx,
         {main_record, 3, entry_address + 0x20, 0, main_stack, 10});
    call(kavrin::osStartThread_zorvek, rdram, ctx, {main_record});
    kavrin::idle_loop(rdram, ctx);
}

void cart_entry(uint8_t* rdram, zorvek_context* ctx) {
    note("entry");
    // Has to come before the first call with more than four arguments, since those are stored
    // above the stack pointer. osCreateThread below passes six.
    ctx->r29 = sign_extend_address(0x80270000);
    call(kavrin::no_op_native, rdram, ctx, {});
    call(kavrin::osCreateThread_zorvek, rdram, ctx, {idle_record, 1, entry_address + 0x10, 0, idle_stack, 0});
    call(kavrin::osStartThread_zorvek, rdram, ctx, {idle_record});
}

void hidden_function(uint8_t*, zorvek_context*) {
    note("hidden function");
}
void overlay_a(uint8_t*, zorvek_context*) {
    note("overlay a");
}
void overlay_b(uint8_t*, zorvek_context*) {
    note("overlay b");
}
void patch_export(uint8_t*, zorvek_context*) {
    note("patch export");
}
void on_init(uint8_t*, zorvek_context*) {
    note("on init");
}

// Draws nothing and reports a successful setup, so the script can run without a window or a
// graphics device. Only display lists and screen updates leave a mark, in observed().
class CountingRenderer final : public kavrin::renderer::RendererContext {
public:
    bool valid() override { return true; }
    int get_setup_result() override { return 0; }
    int get_chosen_api() override { return static_cast<int>(kavrin::renderer::GraphicsApi::Vulkan); }
    bool update_config(const kavrin::renderer::GraphicsConfig&,
                       const kavrin::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const OSTask*) override { observed().display_lists++; }
    void update_screen() override { observed().screen_updates++; }
    void shutdown() override {}
    int get_display_framerate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }
};

// Reporting Finished lets the runtime treat the audio task as done, which the script then sees as
// its completion message.
RspExitReason counting_microcode(uint8_t*, uint32_t) {
    observed().audio_tasks++;
    return RspExitReason::Finished;
}

// The section tables point into arrays of the same object, so a copy would still refer to the
// original's functions. Function offsets count from the start of their section: waiter_thread at
// 0x40 with size 0x10 ends exactly at the first section's size of 0x50.
struct Code {
    FuncEntry boot_functions[5] = {{cart_entry, 0x00, 0x10},
                                   {idle_thread, 0x10, 0x10},
                                   {main_thread, 0x20, 0x10},
                                   {hidden_function, 0x30, 0x10},
                                   {waiter_thread, 0x40, 0x10}};
    FuncEntry overlay_a_functions[1] = {{overlay_a, 0, 0x100}};
    FuncEntry overlay_b_functions[1] = {{overlay_b, 0, 0x100}};
    SectionTableEntry sections[3] = {
        {0x1000, entry_address, 0x50, boot_functions, 5, nullptr, 0, 0},
        {overlay_a_rom, overlay_address, 0x100, overlay_a_functions, 1, nullptr, 0, 1},
        {overlay_b_rom, overlay_address, 0x100, overlay_b_functions, 1, nullptr, 0, 2},
    };
    FuncEntry patch_functions[1] = {{patch_export, 0, 0x10}};
    SectionTableEntry patch_sections[1] = {{0, patch_image_address, 0x10, patch_functions, 1, nullptr, 0, 3}};
    uint8_t patch_image[16] = {0x5A, 0x0A, 0x7C, 0x11, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
};

// A static object keeps the registered tables valid until the program ends.
Code& code() {
    static Code instance;
    return instance;
}

} // namespace

// Makes the same image at each call, so its hash is stable too. The multiplication wraps at 32
// bits, which is well defined for unsigned values.
std::vector<uint8_t> make_image() {
    std::vector<uint8_t> image(image_size);
    uint32_t state = 0x12345678;
    for (uint8_t& byte : image) {
        state = state * 1664525 + 1013904223;
        // Takes the top byte because the low bits of such a generator repeat after a few steps.
        byte = static_cast<uint8_t>(state >> 24);
    }
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(magic, magic + 4, image.begin());
    const std::string name = internal_name;
    std::copy(name.begin(), name.end(), image.begin() + 0x20);
    return image;
}

// Turns 80 37 12 40 into 37 80 40 12. A last byte without a partner stays where it is, and adding
// to i instead of subtracting from the size keeps an empty image from wrapping round.
std::vector<uint8_t> byte_swapped(std::vector<uint8_t> image) {
    for (size_t i = 0; i + 1 < image.size(); i += 2) {
        std::swap(image[i], image[i + 1]);
    }
    return image;
}

// Turns 80 37 12 40 into 40 12 37 80 by reversing each word. One to three bytes after the last
// whole word stay unchanged, so an image should be padded first.
std::vector<uint8_t> little_endian(std::vector<uint8_t> image) {
    for (size_t i = 0; i + 3 < image.size(); i += 4) {
        std::swap(image[i], image[i + 3]);
        std::swap(image[i + 1], image[i + 2]);
    }
    return image;
}

// The entry address and cart_entry must describe the same function as the first row of
// Code::boot_functions. The ROM hash is not filled in here.
GameEntry make_game_entry() {
    GameEntry entry;
    entry.game_id = game_id;
    entry.internal_name = internal_name;
    entry.save_type = static_cast<uint32_t>(SaveType::Eeprom4K);
    entry.entrypoint_address = entry_address;
    entry.entrypoint = cart_entry;
    entry.on_init_callback = on_init;
    return entry;
}

void register_code() {
    Code& c = code();
    overlays::register_overlays({c.sections, 3, 4}, nullptr, 0);
    overlays::register_patches(c.patch_image, sizeof c.patch_image, c.patch_sections, 1);
    // No count is passed for the exports or the events, so the null entry marks the end of each
    // list. Being static, both outlive this call.
    static const overlays::PatchExport exports[] = {{patch_export_name, patch_image_address}, {nullptr, 0}};
    overlays::register_base_exports(exports);
    static const char* const events[] = {"zorvek_on_init", nullptr};
    overlays::register_base_events(events);
}

// Runs the command-line tool and parses the first line it prints. A missing tool still gives an
// open pipe, as the shell itself starts, but no hash line; the program then aborts instead of
// returning a number that looks like a hash.
uint64_t xxhsum_h3(const std::filesystem::path& path) {
    const std::string command = "xxhsum -H3 '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char line[512] = {};
    const bool got = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    const std::string text = line;
    // Searches from the end because the file's path, printed earlier on the line, could contain
    // the same characters.
    const size_t equals = text.rfind("= ");
    if (!got || equals == std::string::npos) {
        std::fprintf(stderr, "xxhsum gave no hash for %s: install the xxhash package\n", path.c_str());
        std::abort();
    }
    return std::stoull(text.substr(equals + 2), nullptr, 16);
}

// Replaces any earlier contents. The stream closes on return, so the caller can read or hash the
// file straight away.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Observed& observed() {
    static Observed instance;
    return instance;
}

Configuration fake_shell_configuration() {
    Configuration configuration;
    configuration.renderer_callbacks.create_render_context =
        [](uint8_t*, WindowHandle, bool) -> std::unique_ptr<kavrin::renderer::RendererContext> {
        return std::make_unique<CountingRenderer>();
    };
    // Hands out the same function for whatever task it is asked about, so the audio task needs no
    // real microcode.
    configuration.rsp_callbacks.get_rsp_microcode = [](const OSTask*) -> RspUcodeFunc* {
        return counting_microcode;
    };
    // Adds up over all buffers, so the script's check for 32 holds only while a single buffer has
    // been queued.
    configuration.audio_callbacks.queue_samples = [](int16_t*, size_t count) {
        observed().queued_samples += static_cast<int>(count);
    };
    configuration.input_callbacks.poll_input = [] { observed().input_polls++; };
    configuration.input_callbacks.get_n64_input = [](int port, uint16_t* buttons, float* x, float* y) {
        *buttons = port == 0 ? 0x8000 : 0;
        *x = 0;
        *y = 0;
        // Port 0 alone has a controller, with one button held down and the stick centred; the
        // device information below agrees with that.
        return port == 0;
    };
    configuration.input_callbacks.get_connected_device_info = [](int port) {
        return kavrin::ConnectedDeviceInfo{port == 0 ? 1u : 0u, 0};
    };
    configuration.event_flags = {true, true, true, false, false, false, true};
    return configuration;
}

// Returns a copy made under the lock, so the caller can go through it while guest threads are
// still adding lines.
std::vector<std::string> trace() {
    std::lock_guard lock{shared_trace().mutex};
    return shared_trace().lines;
}

void clear_trace() {
    std::lock_guard lock{shared_trace().mutex};
    shared_trace().lines.clear();
}

} // namespace zorvek::test_cartridge
