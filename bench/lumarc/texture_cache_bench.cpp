// The draw-call lookup of the texture cache (its lock, TextureMap::use with the move to the front of
// the access list), one draw at a time and batched as the workload pass makes it, over a frame of
// 10,000 draw calls while a stand-in for the upload thread publishes batches of new textures under
// the same lock (and the front's eviction once a frame), against std::unordered_map::find on the
// same keys without a lock. Each frame draws 1,000 distinct textures.
#include "lumarc/textures/texture_map.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <xxhash.h>

namespace {

constexpr uint32_t CallsPerFrame = 10000;
constexpr uint32_t TexturesPerFrame = 1000;

uint64_t textureHash(uint64_t index) {
    return XXH3_64bits(&index, sizeof(index));
}

std::unique_ptr<Lumarc::Texture> fakeTexture() {
    auto texture = std::make_unique<Lumarc::Texture>();
    texture->width = 32;
    texture->height = 32;
    return texture;
}

// The draw calls of a frame visit the frame's textures in a scattered order.
uint64_t drawnTexture(uint32_t call) {
    return textureHash((call * 7919u) % TexturesPerFrame);
}

// A texture map holding the frame's textures, and a stand-in for the upload thread publishing a
// batch of 8 uploads every 200 us under the map's lock, with once a frame the eviction that the
// renderer front runs at full synchronisation.
struct UploadsBusy {
    Lumarc::TextureMap map;
    std::mutex textureMapMutex;
    std::atomic<bool> running = true;
    std::atomic<uint64_t> frame = 1;
    std::thread uploads;

    UploadsBusy() {
        for (uint64_t i = 0; i < TexturesPerFrame; ++i) {
            map.add(textureHash(i), 0, fakeTexture());
        }
        uploads = std::thread([this] {
            uint64_t next = uint64_t(1) << 40;
            uint64_t evictedFrame = 0;
            std::vector<uint64_t> evicted;
            while (running) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::lock_guard lock(textureMapMutex);
                for (int i = 0; i < 8; ++i) {
                    map.add(textureHash(next++), frame, fakeTexture());
                }
                if (evictedFrame != frame) {
                    evictedFrame = frame;
                    map.evict(evictedFrame, evicted);
                    map.evictedTextures.clear();
                }
            }
        });
    }
    ~UploadsBusy() {
        running = false;
        uploads.join();
    }
};

void useTextureWithUploadsBusy(benchmark::State& state) {
    UploadsBusy busy;
    for (auto _ : state) {
        const uint64_t submissionFrame = busy.frame.fetch_add(1);
        for (uint32_t call = 0; call < CallsPerFrame; ++call) {
            uint32_t slot;
            std::array<float, 2> scale;
            std::array<float, 3> dimensions;
            bool replaced, hasMipmaps, shiftHalf;
            std::lock_guard lock(busy.textureMapMutex);
            const bool found = busy.map.use(drawnTexture(call), submissionFrame, slot, scale, dimensions,
                                            replaced, hasMipmaps, shiftHalf);
            benchmark::DoNotOptimize(found);
            benchmark::DoNotOptimize(slot);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CallsPerFrame);
}

// The same frames through the batched lookup the workload pass makes for all its draw-call tiles.
void useTexturesBatchedWithUploadsBusy(benchmark::State& state) {
    UploadsBusy busy;
    std::vector<Lumarc::TextureUse> uses(CallsPerFrame);
    for (auto _ : state) {
        const uint64_t submissionFrame = busy.frame.fetch_add(1);
        for (uint32_t call = 0; call < CallsPerFrame; ++call) {
            uses[call].hash = drawnTexture(call);
        }
        Lumarc::useTextures(busy.map, busy.textureMapMutex, submissionFrame, uses);
        benchmark::DoNotOptimize(uses.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CallsPerFrame);
}

void unorderedMapFind(benchmark::State& state) {
    std::unordered_map<uint64_t, uint32_t> map;
    for (uint64_t i = 0; i < TexturesPerFrame; ++i) {
        map.emplace(textureHash(i), uint32_t(i));
    }
    for (auto _ : state) {
        for (uint32_t call = 0; call < CallsPerFrame; ++call) {
            auto found = map.find(drawnTexture(call));
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CallsPerFrame);
}

BENCHMARK(useTextureWithUploadsBusy)->Unit(benchmark::kMicrosecond);
BENCHMARK(useTexturesBatchedWithUploadsBusy)->Unit(benchmark::kMicrosecond);
BENCHMARK(unorderedMapFind)->Unit(benchmark::kMicrosecond);

} // namespace
