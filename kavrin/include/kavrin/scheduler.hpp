// The turn and its hand-over.
//
// The thread that holds the turn is the only one that reads or writes thread records, the run
// queue and guest message queues. It gives the turn away only here: by signalling one thread's run
// semaphore and waiting on its own (switch_to_next_ready, switch_to_thread), or, when it ends, by
// signalling without waiting. The one exception is the boot: the game start thread, a game thread
// without a guest thread, starts the first guest thread directly and runs beside it until it ends.
#pragma once

#include "kavrin/threads.hpp"

namespace kavrin {

// The OS layer's thread-local words are read at every native. It is linked into executables only,
// where the thread pointer plus a fixed offset reaches them in one instruction; the default model of
// position-independent code takes three.
#define KAVRIN_THREAD_LOCAL [[gnu::tls_model("local-exec")]] thread_local

namespace detail {
// The calling host thread's guest thread record and game-thread flag: read by every native, so
// they are read in place rather than through a call.
KAVRIN_THREAD_LOCAL inline uint32_t current_guest_thread = 0;
KAVRIN_THREAD_LOCAL inline bool game_thread_flag = false;
} // namespace detail

// The calling host thread's guest thread record, 0 on threads that run none.
inline uint32_t current_thread() {
    return detail::current_guest_thread;
}
// True on the host thread of every guest thread and on the game start thread.
inline bool is_game_thread() {
    return detail::game_thread_flag;
}
// Marks the calling host thread as a game thread that runs no guest thread (the game start thread).
void mark_game_start_thread();
// On the game start thread once the boot is over (the game's entry returned): from then on no thread
// changes the run queue beside the turn holder.
void end_boot();

// Puts the record on the run queue and sets its state to 1.
void make_ready(uint8_t* rdram, uint32_t thread);
// Waits on the context's run semaphore; throws thread_terminated when the thread was destroyed
// meanwhile.
void await_turn(KavrinThreadContext* context);
// Gives the turn to the first ready thread without putting the caller on any queue, and waits for
// the caller's next turn. Fatal when no thread is ready.
void switch_to_next_ready(uint8_t* rdram);
// Gives the turn to the thread (already taken off its queue) and waits for the caller's next turn.
void switch_to_thread(uint8_t* rdram, uint32_t thread);
// After anything that may have made a thread ready: when the first ready thread outranks the caller
// (strictly), the caller goes to the front of its priority group and the other thread runs.
void preempt_if_needed(uint8_t* rdram);
// The game's idle thread: applies posted messages as they come and hands over whenever a ready
// thread outranks it. Translated code calls it where a thread idles for ever; never returns.
[[noreturn]] void idle_loop(uint8_t* rdram, zorvek_context* ctx);

// At the entry of every native: a guest thread that calls a native must hold the turn. Fatal
// otherwise. Compiled in when KAVRIN_CHECK_TURN is defined, else it does nothing.
#ifdef KAVRIN_CHECK_TURN
void check_turn();
#else
inline void check_turn() {}
#endif

} // namespace kavrin
