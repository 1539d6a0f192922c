// The renderer's set-up costs and the uploaders' copy phase. Runs on whatever device the loader
// offers (lavapipe on CI machines); the set-up benchmarks need a display for their window.
#include "lumarc/application.hpp"
#include "lumarc/buffer_uploader.hpp"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <quarn/vulkan.hpp>
#include <vector>

namespace {

using namespace Lumarc;

// Both copy benchmarks report their rate as iterations times this total, so the uploads below have
// to add up to it exactly.
constexpr uint64_t totalBytes = 64ull << 20;
constexpr size_t uploadCount = 23;

// The device is null when either the interface or the device could not be made, so a benchmark
// needs only the one check. The interface is declared first because the device is made from it
// and, members being destroyed in reverse, goes before it.
struct Device {
    std::unique_ptr<quarn::RenderInterface> renderInterface = quarn::createVulkanInterface();
    std::unique_ptr<quarn::RenderDevice> device =
        renderInterface != nullptr ? renderInterface->createDevice() : nullptr;
};

// 64 MiB of source bytes in 23 uploads of about the same size, each into a pair of its own.
struct Uploads {
    std::vector<uint8_t> source = std::vector<uint8_t>(totalBytes, 0x5A);
    // Held through pointers because each upload keeps the raw address of its pair, which must not
    // move while this vector grows.
    std::vector<std::unique_ptr<BufferPair>> pairs;
    std::vector<BufferUpload> uploads;

    Uploads() {
        // Rounded down to whole strides of 16 bytes: 67,108,864 / 23 gives 2,917,776, or 182,361
        // strides. The last upload runs to the end of the source instead and takes up the
        // remainder, here 16 bytes, so it has 182,362 strides.
        uint64_t each = totalBytes / uploadCount / 16 * 16;
        for (size_t i = 0; i < uploadCount; i++) {
            pairs.push_back(std::make_unique<BufferPair>());
            BufferUpload upload;
            uint64_t begin = each * i;
            uint64_t end = i + 1 == uploadCount ? totalBytes : begin + each;
            upload.data = source.data() + begin;
            upload.begin = 0;
            // The range counts strides, not bytes. Dividing loses nothing, since each part is a
            // multiple of 16.
            upload.end = (end - begin) / 16;
            upload.stride = 16;
            upload.bufferPair = pairs.back().get();
            uploads.push_back(upload);
        }
    }
};

void BM_MemcpyOneThread(benchmark::State& state) {
    Device gpu;
    if (gpu.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Uploads work;
    RenderWorker worker(gpu.device.get(), "bench", quarn::RenderCommandListType::DIRECT);
    BufferUploader uploader(gpu.device.get());
    // The pairs start out default-constructed, so one untimed round through the uploader comes
    // first; the loop below maps the upload buffers it leaves in them.
    uploader.submit(worker, work.uploads);
    uploader.wait();
    std::vector<uint8_t*> mapped;
    for (auto& pair : work.pairs) {
        mapped.push_back(static_cast<uint8_t*>(pair->uploadBuffer->map()));
    }
    // The mappings are made before the loop and undone after it, so that only the copies are
    // timed: the floor for the uploaders' copy phase.
    for (auto _ : state) {
        for (size_t i = 0; i < work.uploads.size(); i++) {
            const BufferUpload& upload = work.uploads[i];
            // end * stride is the whole length only because every upload begins at 0.
            std::memcpy(mapped[i], upload.data, upload.end * upload.stride);
        }
        // Makes the compiler treat the copied bytes as read, so it cannot drop the copies.
        benchmark::ClobberMemory();
    }
    for (auto& pair : work.pairs) {
        pair->uploadBuffer->unmap();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes));
}
BENCHMARK(BM_MemcpyOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy phase only: submit the uploads, spread over the uploaders, and wait for all of them.
void BM_UploaderCopyPhase(benchmark::State& state) {
    Device gpu;
    if (gpu.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Uploads work;
    RenderWorker worker(gpu.device.get(), "bench", quarn::RenderCommandListType::DIRECT);
    size_t uploaderCount = size_t(state.range(0));
    std::vector<std::unique_ptr<BufferUploader>> uploaders;
    std::vector<std::vector<BufferUpload>> lists(uploaderCount);
    for (size_t i = 0; i < uploaderCount; i++) {
        uploaders.push_back(std::make_unique<BufferUploader>(gpu.device.get()));
    }
    // Dealt out in turn. With three uploaders the 23 uploads fall into lists of 8, 8 and 7; with
    // one, the single list holds them all.
    for (size_t i = 0; i < work.uploads.size(); i++) {
        lists[i % uploaderCount].push_back(work.uploads[i]);
    }
    // Sized once: the pairs do not grow in the timed rounds.
    for (size_t i = 0; i < uploaderCount; i++) {
        uploaders[i]->submit(worker, lists[i]);
        uploaders[i]->wait();
    }
    // Everything is submitted before the first wait, so that the uploaders can work at the same
    // time. Waiting inside the first loop would run them one after another and hide any gain from
    // having three.
    for (auto _ : state) {
        for (size_t i = 0; i < uploaderCount; i++) {
            uploaders[i]->submit(worker, lists[i]);
        }
        for (auto& uploader : uploaders) {
            uploader->wait();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes));
}
BENCHMARK(BM_UploaderCopyPhase)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Leaves window null when SDL has no video or cannot create the window, which the benchmarks take
// as having no display. SDL_Quit runs in either case; SDL allows it after a failed SDL_Init.
struct Window {
    SDL_Window* window = nullptr;
    Window() {
        if (SDL_Init(SDL_INIT_VIDEO) == 0) {
            window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
        }
    }
    ~Window() {
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }
};

void BM_ApplicationSetupAndEnd(benchmark::State& state) {
    Window window;
    if (window.window == nullptr) {
        state.SkipWithError("needs a display");
        return;
    }
    Application::Core core;
    core.windowHandle = window.window;
    Application::ApplicationConfiguration config;
    config.detectDataPath = false;
    // The window is made once, outside the timing. The application is constructed and destroyed
    // within each iteration, so those costs count along with setup and end.
    for (auto _ : state) {
        Application app(core, config);
        if (app.setup(0) != Application::SetupResult::Success) {
            state.SkipWithError("set-up failed");
            return;
        }
        app.end();
    }
}
BENCHMARK(BM_ApplicationSetupAndEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the set-up makes, through the render interface alone: interface, device, five queues with
// their lists and fences, the swap chain with its images and a semaphore.
void BM_SameObjectsThroughTheInterface(benchmark::State& state) {
    Window window;
    if (window.window == nullptr) {
        state.SkipWithError("needs a display");
        return;
    }
    using quarn::RenderCommandListType;
    // One queue per entry. The last must stay DIRECT, because the swap chain is made from the
    // queue at the back.
    const RenderCommandListType types[] = {RenderCommandListType::DIRECT, RenderCommandListType::DIRECT,
                                           RenderCommandListType::COPY, RenderCommandListType::DIRECT,
                                           RenderCommandListType::DIRECT};
    for (auto _ : state) {
        auto renderInterface = quarn::createVulkanInterface();
        auto device = renderInterface->createDevice();
        std::vector<std::unique_ptr<quarn::RenderCommandQueue>> queues;
        std::vector<std::unique_ptr<quarn::RenderCommandList>> lists;
        std::vector<std::unique_ptr<quarn::RenderCommandFence>> fences;
        for (RenderCommandListType type : types) {
            queues.push_back(device->createCommandQueue(type));
            lists.push_back(queues.back()->createCommandList());
            fences.push_back(device->createCommandFence());
        }
        auto swapChain =
            queues.back()->createSwapChain(window.window, 2, quarn::RenderFormat::B8G8R8A8_UNORM, 2);
        swapChain->resize();
        auto semaphore = device->createCommandSemaphore();
        // Taken down inside the timed loop, as the application's end is in the benchmark above.
        // The order is the reverse of creation: Vulkan wants a device's objects gone before the
        // device, and the device before its instance.
        semaphore.reset();
        swapChain.reset();
        fences.clear();
        lists.clear();
        queues.clear();
        device.reset();
        renderInterface.reset();
    }
}
BENCHMARK(BM_SameObjectsThroughTheInterface)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
