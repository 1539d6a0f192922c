// Writing a read-back framebuffer into guest memory: copyStorageToRAM of a 320 x 240 16-bit image
// against a plain memcpy of its bytes followed by the byte swap of every word (goal: within 1.2x);
// and the whole GPU write-back round trip (conversion, copy, submit and wait, placement) against a
// bare buffer copy with its submit and fence wait (goal: within 2x). On lavapipe.
#include "lumarc/frame/framebuffer_storage.hpp"
#include "support/bench_gpu.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <zorvek/memory.hpp>

namespace {

using namespace Lumarc;

constexpr uint32_t width = 320;
constexpr uint32_t height = 240;
constexpr uint32_t imageBytes = width * height * 2;
constexpr uint32_t address = 0x100000;

struct Device : bench::BenchGpu {
    std::unique_ptr<uint8_t, decltype(&std::free)> rdram{
        static_cast<uint8_t*>(std::calloc(zorvek::rdram_size, 1)), &std::free};
    FramebufferStoragePool pool;
    Framebuffer framebuffer;
    FramebufferStorageEntry* entry = nullptr;
    bool ready = false;

    Device() {
        if (!startGpu()) {
            return;
        }
        framebuffer.addressStart = address;
        framebuffer.siz = 2;
        framebuffer.width = width;
        framebuffer.height = height;
        framebuffer.addressEnd = address + imageBytes;
        for (uint32_t i = 0; i < imageBytes; i++) {
            rdram.get()[(address + i) ^ 3] = static_cast<uint8_t>(i * 7);
        }
        worker->commandList->begin();
        entry = uploadRAM(framebuffer, *worker, pool, ModifierKind::Color, 0,
                          GuestWordRun::block(rdram.get()), 0, height, *library);
        worker->commandList->end();
        worker->execute();
        worker->wait();
        ready = entry != nullptr;
    }
    ~Device() {
        pool.entries.clear();
        framebuffer.storage.reset();
    }
    // Converts the image back on the GPU and waits for it.
    void readBack() {
        advanceStorage(framebuffer);
        worker->commandList->begin();
        readbackTarget(framebuffer, *worker, entry->valueTexture.get(), 1, width, 0, height, 0, 0, *library);
        worker->commandList->end();
        worker->execute();
        worker->wait();
    }
};

Device& device() {
    static Device instance;
    return instance;
}

// Times `place` writing the rows of a fresh read-back into guest memory.
template <typename Place>
void timePlacement(benchmark::State& state, Place place) {
    Device& d = device();
    if (!d.ready) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        d.readBack();
        state.ResumeTiming();
        place(d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * imageBytes);
}

void BM_CopyStorageToRAM(benchmark::State& state) {
    timePlacement(state, [](Device& d) { copyStorageToRAM(d.framebuffer, d.rdram.get(), width, 0, height); });
}
BENCHMARK(BM_CopyStorageToRAM);

// The same bytes from the same mapped read-back buffer: memcpy, then every word swapped in place.
void BM_MemcpyAndByteSwap(benchmark::State& state) {
    timePlacement(state, [](Device& d) {
        FramebufferStorage& storage = framebufferStorage(d.framebuffer);
        const uint8_t* rows = storage.mapRows(0, height, width, 2);
        uint8_t* destination = d.rdram.get() + address;
        std::memcpy(destination, rows, imageBytes);
        for (uint32_t i = 0; i < imageBytes; i += 4) {
            uint32_t word;
            std::memcpy(&word, destination + i, 4);
            word = __builtin_bswap32(word);
            std::memcpy(destination + i, &word, 4);
        }
        storage.finishRows();
    });
}
BENCHMARK(BM_MemcpyAndByteSwap);

void BM_WriteBackRoundTrip(benchmark::State& state) {
    Device& d = device();
    if (!d.ready) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        d.readBack();
        copyStorageToRAM(d.framebuffer, d.rdram.get(), width, 0, height);
    }
}
BENCHMARK(BM_WriteBackRoundTrip)->Unit(benchmark::kMicrosecond);

// A buffer copy of the image's bytes with its submit and fence wait.
void BM_BufferCopyAndWait(benchmark::State& state) {
    Device& d = device();
    if (!d.ready) {
        state.SkipWithError("no device");
        return;
    }
    quarn::RenderBufferDesc desc;
    desc.size = imageBytes;
    desc.heapType = quarn::RenderHeapType::DEFAULT;
    auto source = d.device->createBuffer(desc);
    desc.heapType = quarn::RenderHeapType::READBACK;
    auto destination = d.device->createBuffer(desc);
    for (auto _ : state) {
        d.worker->commandList->begin();
        d.worker->commandList->copyBufferRegion(destination.get(), source.get(), imageBytes);
        d.worker->commandList->end();
        d.worker->execute();
        d.worker->wait();
    }
}
BENCHMARK(BM_BufferCopyAndWait)->Unit(benchmark::kMicrosecond);

} // namespace
