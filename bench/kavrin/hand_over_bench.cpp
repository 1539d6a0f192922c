// The guest hand-over against its floor, and what a waiting guest program costs.
//
// Guest ping-pong: two guest threads of equal priority exchange a message through blocking sends
// and receives; every round trip is two hand-overs. The floor is the same exchange between two
// plain host threads on two of the same semaphores. Both are driven in batches from the benchmark
// thread, so both carry the same small per-batch cost.
//
// The line ping-pong shows what one cache line moving between the same two cores and back costs on
// this machine: every line of guest state that the turn carries along adds about that much.
//
// Idle: one guest thread waits on a message that a host thread posts after one second, while the
// idle thread sleeps on the posted messages; the counter is the process's CPU time over that second.
#include "kavrin/message_queue.hpp"
#include "kavrin/posted_messages.hpp"
#include "kavrin/scheduler.hpp"
#include "kavrin/threads.hpp"
#include "support/scenario.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <semaphore>
#include <thread>

namespace {

using kavrin::test::Scenario;

constexpr int64_t round_trips_per_batch = 1000;
constexpr uint32_t block = 1;

// Both ping-pongs run their two sides on the same two cores, so that they are compared on equal
// terms and the scheduler's migrations do not blur the figures.
constexpr int ping_core = 2;
constexpr int pong_core = 3;

// Pins the calling thread; returns the cores it could run on before.
cpu_set_t pin_to_core(int core) {
    cpu_set_t before;
    pthread_getaffinity_np(pthread_self(), sizeof(before), &before);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(core % static_cast<int>(std::thread::hardware_concurrency()), &cores);
    pthread_setaffinity_np(pthread_self(), sizeof(cores), &cores);
    return before;
}

void count_round_trips(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * round_trips_per_batch);
    state.counters["round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations() * round_trips_per_batch),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RawSemaphorePingPong(benchmark::State& state) {
    moodycamel::LightweightSemaphore to_pong, to_ping;
    std::counting_semaphore<> go{0}, done{0};
    std::atomic<bool> stop{false};
    std::thread pong([&] {
        pin_to_core(pong_core);
        for (;;) {
            to_pong.wait();
            if (stop.load(std::memory_order_relaxed)) {
                return;
            }
            to_ping.signal();
        }
    });
    std::thread ping([&] {
        pin_to_core(ping_core);
        for (;;) {
            go.acquire();
            if (stop.load(std::memory_order_relaxed)) {
                return;
            }
            for (int64_t i = 0; i < round_trips_per_batch; i++) {
                to_pong.signal();
                to_ping.wait();
            }
            done.release();
        }
    });
    for (auto _ : state) {
        go.release();
        done.acquire();
    }
    stop = true;
    go.release();
    to_pong.signal();
    ping.join();
    pong.join();
    count_round_trips(state);
}
BENCHMARK(BM_RawSemaphorePingPong)->UseRealTime();

void BM_CacheLinePingPong(benchmark::State& state) {
    alignas(64) std::atomic<int64_t> line{0};
    std::atomic<bool> stop{false};
    std::thread pong([&] {
        pin_to_core(pong_core);
        int64_t expected = 1;
        while (!stop.load(std::memory_order_relaxed)) {
            if (line.load(std::memory_order_acquire) == expected) {
                line.store(expected + 1, std::memory_order_release);
                expected += 2;
            }
        }
    });
    cpu_set_t benchmark_cores = pin_to_core(ping_core);
    int64_t next = 1;
    for (auto _ : state) {
        for (int64_t i = 0; i < round_trips_per_batch; i++) {
            line.store(next, std::memory_order_release);
            while (line.load(std::memory_order_acquire) != next + 1) {
            }
            next += 2;
        }
    }
    stop = true;
    pong.join();
    pthread_setaffinity_np(pthread_self(), sizeof(benchmark_cores), &benchmark_cores);
    count_round_trips(state);
}
BENCHMARK(BM_CacheLinePingPong)->UseRealTime();

struct GuestPingPong {
    uint32_t ping_queue, pong_queue, pong;
    std::counting_semaphore<> go{0}, done{0};
    std::atomic<bool> stop{false};
};
GuestPingPong* guest_ping_pong;

void guest_ping(uint8_t*, zorvek_context* ctx) {
    Scenario& s = Scenario::current();
    GuestPingPong& shared = *guest_ping_pong;
    pin_to_core(ping_core);
    s.call(kavrin::osStartThread_zorvek, *ctx, {shared.pong});
    for (;;) {
        shared.go.acquire();
        if (shared.stop.load(std::memory_order_relaxed)) {
            s.finish(*ctx);
        }
        for (int64_t i = 0; i < round_trips_per_batch; i++) {
            s.call(kavrin::osSendMesg_zorvek, *ctx, {shared.ping_queue, static_cast<uint32_t>(i), block});
            s.call(kavrin::osRecvMesg_zorvek, *ctx, {shared.pong_queue, 0, block});
        }
        shared.done.release();
    }
}
void guest_pong(uint8_t*, zorvek_context* ctx) {
    Scenario& s = Scenario::current();
    pin_to_core(pong_core);
    for (;;) {
        s.call(kavrin::osRecvMesg_zorvek, *ctx, {guest_ping_pong->ping_queue, 0, block});
        s.call(kavrin::osSendMesg_zorvek, *ctx, {guest_ping_pong->pong_queue, 0, block});
    }
}

void BM_GuestPingPong(benchmark::State& state) {
    GuestPingPong shared;
    guest_ping_pong = &shared;
    Scenario s{{guest_ping, guest_pong}};
    shared.ping_queue = s.new_message_queue(1);
    shared.pong_queue = s.new_message_queue(1);
    uint32_t ping = s.create_thread(1, guest_ping, 10);
    shared.pong = s.create_thread(2, guest_pong, 10);
    s.call(kavrin::osStartThread_zorvek, {ping});
    for (auto _ : state) {
        shared.go.release();
        shared.done.acquire();
    }
    shared.stop = true;
    shared.go.release();
    if (!s.run_until_finished()) {
        state.SkipWithError("the guest threads did not finish");
    }
    count_round_trips(state);
}
BENCHMARK(BM_GuestPingPong)->UseRealTime();

// The idle measurement.
struct IdleWait {
    uint32_t queue, idle;
    double cpu_seconds = 0, wall_seconds = 0;
};
IdleWait* idle_wait;

double process_cpu_seconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void idle_thread(uint8_t* rdram, zorvek_context* ctx) {
    kavrin::idle_loop(rdram, ctx);
}
void waiting_thread(uint8_t*, zorvek_context* ctx) {
    Scenario& s = Scenario::current();
    s.call(kavrin::osStartThread_zorvek, *ctx, {idle_wait->idle});
    double cpu_before = process_cpu_seconds();
    auto wall_before = std::chrono::steady_clock::now();
    s.call(kavrin::osRecvMesg_zorvek, *ctx, {idle_wait->queue, 0, block});
    idle_wait->cpu_seconds = process_cpu_seconds() - cpu_before;
    idle_wait->wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    s.finish(*ctx);
}

void BM_IdleWaitForOneSecond(benchmark::State& state) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        IdleWait shared;
        idle_wait = &shared;
        Scenario s{{idle_thread, waiting_thread}};
        shared.queue = s.new_message_queue(1);
        shared.idle = s.create_thread(1, idle_thread, 1);
        uint32_t waiter = s.create_thread(2, waiting_thread, 10);
        s.call(kavrin::osStartThread_zorvek, {waiter});
        std::thread timer([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            kavrin::post_message(shared.queue, 1, false, kavrin::EventKind::timer);
        });
        bool finished = s.run_until_finished();
        timer.join();
        if (!finished) {
            state.SkipWithError("the guest threads did not finish");
            return;
        }
        cpu += shared.cpu_seconds;
        wall += shared.wall_seconds;
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_IdleWaitForOneSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
