// Scheduler state shared by the OS layer's own sources.
#pragma once

#include "kavrin/threads.hpp"

#include <cstdint>

namespace kavrin {

// The head of the run queue: a host word, touched only by the thread that holds the turn.
uint32_t& run_queue_head();

// Sets the calling host thread's thread-local state for the guest thread it runs.
void become_guest_thread(uint32_t thread, KavrinThreadContext* context);

// The end of a thread that ended by itself: gives the turn to the first ready thread without
// waiting. Fatal when no thread is ready.
void hand_over_at_end(uint8_t* rdram);

// The record's thread when it is not 0, else the calling guest thread; fatal on a thread that runs
// no guest thread, naming the native.
uint32_t thread_or_caller(uint32_t thread, const char* native);

// Counts a context that the cleanup thread will free.
void count_new_context();
// Hands a finished thread's context to the cleanup thread.
void queue_for_cleanup(KavrinThreadContext* context);

} // namespace kavrin
