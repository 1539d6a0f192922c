/*
 * Boots a small guest environment inside the test process and takes it down again. The constructor
 * registers the test code, starts the game and the cleanup thread, and publishes itself through
 * `alive` so that guest functions can find it. Two semaphores order the end: finish() releases
 * `parked_` and waits on `released_`, while run_until_finished() waits on `parked_`, destroys that
 * thread and then releases `released_`. Records, queues and stacks come from running addresses
 * that are not given back.
 */
#include "scenario.hpp"

#include "kavrin/message_queue.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/testing/thread_hooks.hpp"
#include "kavrin/threads.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kavrin::test {
namespace {

constexpr size_t memory_bytes = 8 << 20;
constexpr uint32_t code_base = 0x80100000;
constexpr uint32_t code_rom = 0x1000;
constexpr uint32_t function_stride = 0x10;
constexpr uint32_t records_base = 0x80200000;
constexpr uint32_t record_stride = 0x200;
constexpr uint32_t queues_base = 0x80300000;
// Thread stacks are handed out downward: the first thread gets 0x806FF000 as its stack address,
// the second 0x806FE000. The boot context starts above them at 0x80701000.
constexpr uint32_t stacks_top = 0x80700000;
constexpr uint32_t stack_size = 0x1000;
constexpr const char* game_id = "kavrin-scenario";

Scenario* alive = nullptr;

// The section table of the test code: one section whose functions sit function_stride apart.
struct TestCode {
    std::vector<FuncEntry> functions;
    SectionTableEntry section{};
};

// The registered section table points into this object, so static storage keeps those pointers
// valid beyond the life of one Scenario.
TestCode& test_code() {
    static TestCode instance;
    return instance;
}

void register_test_code(const std::vector<zorvek_func*>& functions) {
    TestCode& code = test_code();
    code.functions.clear();
    for (size_t i = 0; i < functions.size(); i++) {
        code.functions.push_back(
            FuncEntry{functions[i], static_cast<uint32_t>(i * function_stride), function_stride});
    }
    auto size = static_cast<uint32_t>(functions.size() * function_stride);
    // The pointer to the entries is taken after the loop because push_back can move them. Three
    // functions give offsets 0, 0x10 and 0x20 and a section of 0x30 bytes.
    code.section = SectionTableEntry{code_rom, code_base, size, code.functions.data(), code.functions.size(),
                                     nullptr,  0,         0};
    // An earlier scenario in the same process may have registered its table, so the old state goes
    // before the new one is added.
    zorvek::overlays::reset_for_tests();
    zorvek::overlays::register_overlays(SectionTableData{&code.section, 1, 1}, nullptr, 0);
    zorvek::overlays::init_overlays();
    zorvek::overlays::load_overlays(code_rom, code_base, size);
}

} // namespace

Scenario::Scenario(std::initializer_list<zorvek_func*> functions)
    : memory_(memory_bytes / sizeof(uint64_t)), functions_(functions), next_record_(records_base),
      next_queue_(queues_base), next_stack_(stacks_top) {
    alive = this;
    zorvek::init_context(boot_context_);
    boot_context_.r29 = zorvek::sign_extend(stacks_top + stack_size);
    register_test_code(functions_);
    zorvek::GameEntry game;
    game.game_id = game_id;
    zorvek::register_game(game);
    zorvek::start_game(game_id);
    mark_game_start_thread();
    // Cleared before the cleanup thread starts, since the destructor uses the exit bit in this
    // flag to end that thread.
    zorvek::exit_flag().store(0);
    start_cleanup_thread();
}

Scenario::~Scenario() {
    // Guest threads could still be using the memory and semaphores owned here, so an unfinished
    // scenario ends the process instead of destroying them. A scenario that created no threads
    // needs no finish().
    if (!finished_ && !threads_.empty()) {
        std::fprintf(stderr, "The scenario did not finish; its threads cannot be torn down.\n");
        std::_Exit(1);
    }
    zorvek::exit_flag().store(zorvek::exit_requested_bit);
    join_cleanup_thread();
    zorvek::exit_flag().store(0);
    testing::set_turn_wait_hook(nullptr);
    alive = nullptr;
}

Scenario& Scenario::current() {
    return *alive;
}

uint32_t Scenario::entry(zorvek_func* function) const {
    for (size_t i = 0; i < functions_.size(); i++) {
        if (functions_[i] == function) {
            // The position in the constructor's list decides the address: index 2 gives 0x80100000
            // + 0x20 = 0x80100020.
            return code_base + static_cast<uint32_t>(i * function_stride);
        }
    }
    std::fprintf(stderr, "A scenario function was not registered.\n");
    std::abort();
}

uint32_t Scenario::new_thread_record() {
    uint32_t record = next_record_;
    next_record_ += record_stride;
    return record;
}

uint32_t Scenario::new_message_queue(int32_t capacity) {
    uint32_t queue = next_queue_;
    uint32_t ring = queue + 0x20;
    // The ring holds one 4-byte word per message and follows the queue structure. With capacity 16
    // the first queue is at 0x80300000, its ring at 0x80300020, and the next queue at 0x80300080.
    next_queue_ = ring + 4 * static_cast<uint32_t>(capacity) + 0x20;
    call(osCreateMesgQueue_zorvek, {queue, ring, static_cast<uint32_t>(capacity)});
    return queue;
}

uint32_t Scenario::create_thread(zorvek_context& caller, int32_t id, zorvek_func* function, int32_t priority,
                                 uint32_t argument) {
    uint32_t record = new_thread_record();
    next_stack_ -= stack_size;
    threads_.push_back(record);
    call(osCreateThread_zorvek, caller,
         {record, static_cast<uint32_t>(id), entry(function), argument, next_stack_,
          static_cast<uint32_t>(priority)});
    return record;
}

uint32_t Scenario::call(zorvek_func* native, zorvek_context& caller,
                        std::initializer_list<uint32_t> arguments) {
    unsigned n = 0;
    for (uint32_t argument : arguments) {
        // The first four arguments go sign-extended into r4 to r7. The fifth goes to r29 + 16 and
        // the sixth to r29 + 20, above the 16 bytes the calling convention reserves for the
        // register arguments.
        if (n < 4) {
            zorvek::reg(caller, 4 + n) = zorvek::sign_extend(argument);
        } else {
            zorvek::store_u32(rdram(), caller.r29 + 16 + 4 * (n - 4), argument);
        }
        n++;
    }
    native(rdram(), &caller);
    return static_cast<uint32_t>(caller.r2);
}

void Scenario::trace(std::string event) {
    std::lock_guard lock{trace_mutex_};
    trace_.push_back(std::move(event));
}

std::vector<std::string> Scenario::trace_so_far() {
    std::lock_guard lock{trace_mutex_};
    // The copy is made under the lock, so the caller can inspect it while guest threads go on
    // tracing.
    return trace_;
}

void Scenario::finish(zorvek_context& caller) {
    uint32_t self = current_thread();
    for (uint32_t thread : threads_) {
        if (thread != self) {
            call(osDestroyThread_zorvek, caller, {thread});
        }
    }
    // Written before the release, whose pairing with the acquire in run_until_finished() makes the
    // value visible there.
    parked_thread_ = self;
    parked_.release();
    released_.acquire();
    throw thread_terminated{};
}

bool Scenario::run_until_finished(std::chrono::milliseconds timeout) {
    // The constructing thread's part of the boot is over.
    end_boot();
    if (!parked_.try_acquire_for(timeout)) {
        return false;
    }
    // The thread cannot get past its acquire yet, so it is destroyed while parked and only then
    // let go to unwind.
    call(osDestroyThread_zorvek, {parked_thread_});
    released_.release();
    // The deadline starts afresh here, so the whole call can take about twice `timeout`.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (testing::unfreed_thread_contexts() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished_ = true;
    return true;
}

} // namespace kavrin::test
