/*
 * Prints fatal errors and ends the process through one chain: invariant_broken calls quick_exit,
 * which calls end_process. That runs the registered flushes, empties the stdio buffers and then
 * calls the test hook or _Exit. The callback, hook and flush slots are atomics, so threads may
 * report while others register.
 */
#include "kavrin/error_handling.hpp"

#include "kavrin/invariant.hpp"
#include "kavrin/testing/process_end.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kavrin::error_handling {
namespace {

std::atomic<void (*)(const char*)> stored_message_box{nullptr};
std::atomic<ProcessEndHook> process_end_hook{nullptr};

constexpr size_t max_exit_flushes = 8;
// Filled from the front and never cleared, so slot order is registration order and null means
// free.
std::atomic<ExitFlush> exit_flushes[max_exit_flushes];
// A second thread that ends the process while the first flushes waits for it, this long at most.
constexpr auto exit_flush_wait = std::chrono::seconds(3);
std::atomic<bool> flushing_anywhere{false};
// Tells a flush that ends the process on this same thread from an end on another thread.
thread_local bool flushing_here = false;

// True once this thread may run the flushes: no other runs them (any more).
bool take_flushing_turn() {
    const auto deadline = std::chrono::steady_clock::now() + exit_flush_wait;
    bool expected = false;
    while (!flushing_anywhere.compare_exchange_weak(expected, true)) {
        // A failed exchange writes the value it saw into expected. Left at true, the next try
        // would match the other thread's flag and take its turn.
        expected = false;
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void run_exit_flushes() {
    // The thread's own flag is tested first; otherwise a flush that ends the process would wait
    // the full three seconds for itself.
    if (flushing_here || !take_flushing_turn()) {
        return;
    }
    // A test's process-end hook may unwind through a flush that ended the process itself.
    struct Flushing {
        Flushing() { flushing_here = true; }
        ~Flushing() {
            flushing_here = false;
            flushing_anywhere.store(false);
        }
    } flushing;
    for (const auto& slot : exit_flushes) {
        if (ExitFlush flush = slot.load()) {
            flush();
        }
    }
}

} // namespace

void set_callbacks(const ErrorHandlingCallbacks& callbacks) {
    stored_message_box.store(callbacks.message_box);
}

void message_box(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (auto show = stored_message_box.load()) {
        show(text);
    }
}

void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function,
                 file, line);
    end_process(status);
}

void invariant_broken(const char* condition, const char* file, int line, const char* function) {
    std::fprintf(stderr, "Invariant broken: %s\n", condition);
    quick_exit(file, line, function, 1);
}

void end_process(int status) {
    // Flushes come before the stdio calls so that what they print is written too; _Exit does not
    // empty those buffers.
    run_exit_flushes();
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto hook = process_end_hook.load()) {
        hook(status);
    }
    std::_Exit(status);
}

void add_exit_flush(ExitFlush flush) {
    for (auto& slot : exit_flushes) {
        ExitFlush empty = nullptr;
        // If another thread takes the free slot first, the exchange fails and the search moves to
        // the next one.
        if (slot.load() == flush || slot.compare_exchange_strong(empty, flush)) {
            return;
        }
    }
    std::fputs("[WARN] No room for another exit flush\n", stderr);
}

void set_process_end_hook(ProcessEndHook hook) {
    process_end_hook.store(hook);
}

} // namespace kavrin::error_handling
