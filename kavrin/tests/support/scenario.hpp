// Scripted guest-thread scenarios without a translator.
//
// A Scenario registers a handful of host functions written in the translated-code convention as a
// small section table of test code, registers a test game so that new guest threads find their
// entry, and lets the constructing thread play the game start thread: it creates guest threads and
// starts the first one directly. Guest functions record what they do in the trace and call natives
// through call().
//
// Every scenario ends the same way: the guest thread that runs last calls finish(), which destroys
// every other guest thread and parks; run_until_finished() then destroys the parked thread from the
// outside, so that no thread has to hand the turn to an empty run queue, and waits until the cleanup
// thread has freed every context.
#pragma once

#include "zorvek/context.hpp"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace kavrin::test {

class Scenario {
public:
    // The functions get guest addresses in the given order (see entry()).
    explicit Scenario(std::initializer_list<zorvek_func*> functions);
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // The scenario alive now; guest functions reach it through this.
    static Scenario& current();

    uint8_t* rdram() { return reinterpret_cast<uint8_t*>(memory_.data()); }
    zorvek_context& boot_context() { return boot_context_; }

    // The guest address of a registered function.
    uint32_t entry(zorvek_func* function) const;
    // A fresh thread record, and a fresh message queue with its ring (created through the native on
    // the boot context, so only before the first thread starts).
    uint32_t new_thread_record();
    uint32_t new_message_queue(int32_t capacity);

    // Creates a guest thread through osCreateThread on the calling thread (the boot, or guest code
    // with its own context) and returns its record.
    uint32_t create_thread(zorvek_context& caller, int32_t id, zorvek_func* function, int32_t priority,
                           uint32_t argument = 0);
    uint32_t create_thread(int32_t id, zorvek_func* function, int32_t priority, uint32_t argument = 0) {
        return create_thread(boot_context_, id, function, priority, argument);
    }
    // Calls a native with the arguments in a0.. and on the caller's stack; returns v0.
    uint32_t call(zorvek_func* native, zorvek_context& caller, std::initializer_list<uint32_t> arguments);
    uint32_t call(zorvek_func* native, std::initializer_list<uint32_t> arguments) {
        return call(native, boot_context_, arguments);
    }

    void trace(std::string event);
    std::vector<std::string> trace_so_far();

    // From the guest thread that runs last: destroys every other thread, then parks. Never returns.
    [[noreturn]] void finish(zorvek_context& caller);
    // On the constructing thread: waits for finish(), ends the parked thread and waits until every
    // host thread is gone. False on a time-out; the scenario cannot be torn down then.
    bool run_until_finished(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::vector<uint64_t> memory_;
    zorvek_context boot_context_;
    std::vector<zorvek_func*> functions_;
    std::vector<uint32_t> threads_;
    uint32_t next_record_;
    uint32_t next_queue_;
    uint32_t next_stack_;
    std::mutex trace_mutex_;
    std::vector<std::string> trace_;
    uint32_t parked_thread_ = 0;
    std::binary_semaphore parked_{0};
    std::binary_semaphore released_{0};
    bool finished_ = false;
};

} // namespace kavrin::test
