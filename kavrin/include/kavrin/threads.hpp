// Guest threads on host threads.
//
// Every guest thread gets a host thread of its own, but only one of them runs guest code at a
// time: the one that holds the turn. A thread gives the turn away by signalling exactly one other
// thread's run semaphore and then waiting on its own (the scheduler, kavrin/scheduler.hpp). The
// semaphores count, so a signal that arrives before its target waits is kept, never lost. A thread
// that ends signals the next thread without waiting; a thread destroyed by another signals nothing
// and unwinds its guest code with thread_terminated. Any other error that escapes guest code ends the
// program through the fatal-error path.
#pragma once

#include "kavrin/thread_record.hpp"
#include "zorvek/context.hpp"

// The semaphore header relies on the queue header's definitions.
#include <atomic>
#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>
#include <exception>
#include <string>
#include <thread>

namespace kavrin {

// The host side of one guest thread, owned by the OS layer from creation until the cleanup thread
// frees it. The guest record points to it until the thread ends or is destroyed.
struct KavrinThreadContext {
    std::thread host_thread;
    // Signalled to give this thread the turn. A cache line of its own: every hand-over moves it
    // between two cores, and nothing else should have to travel with it or be pulled away by it.
    alignas(64) moodycamel::LightweightSemaphore run_semaphore;
    // True while this thread holds the turn. Written only by the thread itself, in the line its run
    // semaphore already brings to it; read by the orderly end, which waits for every turn to park.
    std::atomic<bool> holds_turn{false};
    // Signalled once by the new host thread when it has named itself and waits for its first turn.
    alignas(64) moodycamel::LightweightSemaphore ready_semaphore;
    // Set by the thread that destroys this one, before it signals the run semaphore, so that the
    // woken thread learns it without reading a record the game may already reuse.
    std::atomic<bool> destroyed{false};
    // The thread's name in full; the host thread's own name may be shortened.
    std::string name;
};

// Thrown on a game thread to unwind its guest code when the thread has to end.
struct thread_terminated : std::exception {
    const char* what() const noexcept override { return "guest thread terminated"; }
};

// Natives of the console's thread calls (translated-code signature). Thread record 0 means the
// calling thread; on a thread that runs no guest thread that is fatal.
//
// a0 record, a1 id, a2 entry, a3 argument, stack pointer at sp+0x10, priority at sp+0x14. Returns
// once the new host thread has named itself and waits for its first turn.
void osCreateThread_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 record. From a guest thread: makes it ready and preempts when it outranks the caller. From any
// other thread (the boot): the thread runs at once beside the caller. A thread that is already on a
// queue, running, or ended is left alone.
void osStartThread_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 record. Stops the caller until another thread starts it; any other thread is left alone.
void osStopThread_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 record. Ends the thread: the caller unwinds with thread_terminated and hands over; another
// thread is taken off its queue and ends without running again.
void osDestroyThread_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 record, a1 priority. The same priority changes nothing.
void osSetThreadPri_zorvek(uint8_t* rdram, zorvek_context* ctx);
// a0 record; v0 = its priority.
void osGetThreadPri_zorvek(uint8_t* rdram, zorvek_context* ctx);
// The boot code's call before it creates its first thread; does nothing.
void no_op_native(uint8_t* rdram, zorvek_context* ctx);

// The cleanup thread joins the host threads of ended guest threads and frees their contexts. It
// stops once bit 0 of the exit flag is set, after freeing what was already queued. Started and
// joined by the runtime's start and shutdown.
void start_cleanup_thread();
void join_cleanup_thread();

} // namespace kavrin
