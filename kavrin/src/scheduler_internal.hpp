// Scheduler state shared by the OS layer's own sources.
#pragma once

#include "kavrin/invariant.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/testing/thread_hooks.hpp"
#include "kavrin/threads.hpp"
#include "zorvek/memory.hpp"

#include <array>
#include <atomic>
#include <cstdint>

namespace kavrin {

// The scheduler's words that every hand-over reads, in one cache line of their own.
struct alignas(64) TurnLine {
    // The head of the run queue as it stands between turns. The thread that takes the turn works
    // on a copy of its own (TurnView) and writes the word back as its turn ends, and only when it
    // changed: a turn that leaves the run queue as it found it, as one does that makes a thread
    // ready and then waits for it, leaves the line shared in both caches, so that the next holder
    // reads it without a transfer.
    uint32_t run_queue_head = 0;
    std::atomic<testing::TurnWaitHook> wait_hook{nullptr};
    // Set once by the orderly end: from then on no turn is handed out; every thread that holds one
    // parks at its next hand-over instead.
    std::atomic<bool> stopping{false};
    // While the game start thread boots, it changes the run queue beside the guest threads it started
    // directly: turns that begin meanwhile work on the shared head in place (TurnView).
    std::atomic<bool> booting{false};
};
inline TurnLine turn_line;

#ifdef KAVRIN_CHECK_TURN
// The record of the thread that last took the turn: written at every hand-over, so it has a line of
// its own rather than taking the run queue's along.
struct alignas(64) TurnHolder {
    std::atomic<uint32_t> record{0};
};
inline TurnHolder turn_holder;
#endif

// The run queue's head as the calling thread sees it: its own copy while it holds the turn, the
// shared word otherwise (on the game start thread, and on a guest thread between its turns).
class TurnView {
public:
    static uint32_t& run_queue_head() { return *head_; }
    // On a guest thread that has just taken the turn. During the boot the game start thread may
    // change the head beside it, which a copy written back at the end of the turn would undo.
    static void begin() {
        // A turn taken twice would hide the first copy's changes to the run queue.
        KAVRIN_ASSERT(head_ != &own_head_);
        if (turn_line.booting.load(std::memory_order_acquire)) {
            head_ = &turn_line.run_queue_head;
            return;
        }
        own_head_ = turn_line.run_queue_head;
        head_ = &own_head_;
    }
    // Before the turn goes to another thread, or when its holder unwinds; nothing outside a turn.
    static void end() {
        if (head_ == &own_head_) {
            if (turn_line.run_queue_head != own_head_) {
                turn_line.run_queue_head = own_head_;
            }
            head_ = &turn_line.run_queue_head;
        }
    }

private:
    KAVRIN_THREAD_LOCAL static inline uint32_t own_head_ = 0;
    KAVRIN_THREAD_LOCAL static inline uint32_t* head_ = &turn_line.run_queue_head;
};

// The guest lines a thread's natives touched during its turn (message queues, their message slots,
// the records of threads they made ready). By the time the thread gets the turn again, the threads
// that ran meanwhile have most likely written them; asked for all at once, their transfers overlap,
// where the code would otherwise wait for each in turn as it reaches it. One slot per line, chosen
// by the line's address, so that a line noted again takes no second slot; a later line may replace
// an earlier one.
class TurnWorkingSet {
public:
    // The guest address must lie in guest memory: one that a native has just read or written.
    void note(uint8_t* rdram, uint32_t address) {
        const uint8_t* byte = zorvek::host_pointer(rdram, zorvek::sign_extend_address(address));
        lines_[reinterpret_cast<uintptr_t>(byte) / line_bytes % lines_.size()] = byte;
    }
    // Asks for the turn line, the caller's own record and every noted line, and forgets the noted
    // ones: what the coming turn touches is noted afresh.
    void fetch(uint8_t* rdram, uint32_t own_record);

private:
    static constexpr uintptr_t line_bytes = 64;
    // Empty slots name the turn line, which is fetched anyway: cheaper than testing for them.
    static constexpr const void* empty = &turn_line;
    std::array<const void*, 8> lines_{empty, empty, empty, empty, empty, empty, empty, empty};
};
KAVRIN_THREAD_LOCAL inline TurnWorkingSet turn_working_set;

// The end of a turn when the orderly end has begun: the turn goes nowhere, and the thread waits for
// the process to end.
[[noreturn]] void park(KavrinThreadContext* own);
inline void park_if_stopping(KavrinThreadContext* own) {
    if (turn_line.stopping.load(std::memory_order_relaxed)) [[unlikely]] {
        park(own);
    }
}

// Sets the calling host thread's thread-local state for the guest thread it runs.
void become_guest_thread(uint32_t thread, KavrinThreadContext* context);

// The end of a thread that ended by itself: gives the turn to the first ready thread without
// waiting. Fatal when no thread is ready.
void hand_over_at_end(uint8_t* rdram, KavrinThreadContext* own);

// The record's thread when it is not 0, else the calling guest thread; fatal on a thread that runs
// no guest thread, naming the native.
uint32_t thread_or_caller(uint32_t thread, const char* native);

// Counts a context that the cleanup thread will free, and keeps it where the orderly end finds it.
void count_new_context(KavrinThreadContext* context);
// Whether a guest thread holds the turn, as the threads announce it (KavrinThreadContext).
bool any_thread_holds_turn();
// Hands a finished thread's context to the cleanup thread.
void queue_for_cleanup(KavrinThreadContext* context);

} // namespace kavrin
