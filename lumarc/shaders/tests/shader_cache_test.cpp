// The shader cache's queue, deduplication and hand-over with a stand-in builder, so that the
// threads' behaviour is tested without a device (and under ThreadSanitizer).
#include "lumarc/shaders/shader_cache.hpp"
#include "shader_cache_waits.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Lumarc {
namespace {

// Runs ShaderCache's compile threads against a fake builder that records each description it gets
// and then blocks on a gate. Most tests close or open the gate, submit descriptions, wait on the
// cache's own state and only then read shaders and counts. One mutex and one condition variable
// serve both the compile threads and the test thread. The builder function points back to its
// FakeBuilder, so tests declare the fake before the cache, and the cache is destroyed first.
struct FakePipeline : quarn::RenderPipeline {
    void setName(const std::string&) const override {}
    quarn::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

// Builds shaders around fake pipelines; a closed gate holds every build until it opens.
class FakeBuilder {
public:
    explicit FakeBuilder(bool gateOpen = true) : open(gateOpen) {}

    ShaderCache::ShaderBuilder builder() {
        return [this](const ShaderDescription& description) {
            std::unique_lock lock(mutex);
            // Recorded before the gate is tested, so waitForStarts can return while this build is
            // still held.
            started.push_back(description);
            // notify_all, because held builds and waitForStarts sleep on the same condition
            // variable; a single wake-up could go to the wrong one.
            changed.notify_all();
            // Waiting releases the mutex, so openGate, starts and further builds can still take it
            // while this build is held.
            changed.wait(lock, [this] { return open; });
            if (description.flags == ThrowingFlags) {
                throw std::runtime_error("no shader for you");
            }
            // The second way to fail: no exception, but a shader that holds a null pipeline.
            if (description.flags == EmptyFlags) {
                return std::make_unique<RasterShader>(description, nullptr);
            }
            return std::make_unique<RasterShader>(description, std::make_unique<FakePipeline>());
        };
    }

    void openGate() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }

    void waitForStarts(size_t count) {
        std::unique_lock lock(mutex);
        // The list only grows, so a count already reached returns at once.
        changed.wait(lock, [&] { return started.size() >= count; });
    }

    std::vector<ShaderDescription> starts() {
        std::lock_guard lock(mutex);
        return started;
    }

    static constexpr uint32_t ThrowingFlags = 0xDEAD;
    static constexpr uint32_t EmptyFlags = 0xE4417;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open;
    std::vector<ShaderDescription> started;
};

// Only the flags vary between keys; the other four words stay fixed.
ShaderDescription description(uint32_t flags) {
    return {0xFC272C04u, 0x1F0C93FFu, 0xC8112078u, 0x00182C00u, flags};
}

TEST(ShaderCache, SameKeyIsBuiltOnceAndNullUntilStored) {
    FakeBuilder fake(false);
    ShaderCache cache(3, 1);
    cache.setShaderBuilder(fake.builder());
    const ShaderDescription first = description(1);
    const ShaderDescription equal = description(1);
    cache.submit(first);
    cache.submit(equal);
    fake.waitForStarts(1);
    // The build has started but is held at the gate, so a key being built must still read as null.
    EXPECT_EQ(cache.getSpecializedShader(first), nullptr);
    fake.openGate();
    waitUntilBuilt(cache);
    RasterShader* shader = cache.getSpecializedShader(equal);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader, cache.getSpecializedShader(first));
    EXPECT_EQ(shader->description, first);
    EXPECT_EQ(fake.starts().size(), 1u);
    EXPECT_EQ(cache.specializedShaderCount(), 1u);
}

TEST(ShaderCache, OneBitApartIsTwoShaders) {
    FakeBuilder fake;
    ShaderCache cache(2, 1);
    cache.setShaderBuilder(fake.builder());
    ShaderDescription other = description(1);
    // Flips the top bit of one word and leaves the rest equal, so the whole word has to count in
    // the key.
    other.otherModeH ^= 1u << 31;
    cache.submit(description(1));
    cache.submit(other);
    waitUntilBuilt(cache);
    EXPECT_NE(cache.getSpecializedShader(description(1)), cache.getSpecializedShader(other));
}

TEST(ShaderCache, ClearedDescriptionsWaitForAReset) {
    FakeBuilder fake(false);
    ShaderCache cache(1, 1);
    cache.setShaderBuilder(fake.builder());
    cache.submit(description(1));
    // Once the first build has started it is out of the queue and holds the only compile thread,
    // so the next two descriptions stay queued.
    fake.waitForStarts(1);
    cache.submit(description(2));
    cache.submit(description(3));
    // Clearing waits for the held build, and only this thread opens the gate, so the call needs a
    // thread of its own.
    std::thread clearing([&] { cache.clearQueueAndWait(); });
    waitUntilQueueEmpty(cache); // the only compile thread is held by the gate
    // Opened only after the queue is seen empty; any earlier, the compile thread could take
    // description 2 and the starts would exceed one.
    fake.openGate();
    clearing.join();
    EXPECT_EQ(fake.starts().size(), 1u);
    EXPECT_EQ(cache.specializedShaderCount(), 1u);

    cache.submit(description(2)); // still requested: nothing happens
    cache.clearQueueAndWait();
    EXPECT_EQ(fake.starts().size(), 1u);

    cache.reset();
    EXPECT_EQ(cache.specializedShaderCount(), 0u);
    EXPECT_EQ(cache.getSpecializedShader(description(1)), nullptr);
    cache.submit(description(2));
    waitUntilBuilt(cache);
    EXPECT_NE(cache.getSpecializedShader(description(2)), nullptr);
}

TEST(ShaderCache, OneThreadBuildsInSubmissionOrder) {
    FakeBuilder fake(false);
    ShaderCache cache(1, 1);
    cache.setShaderBuilder(fake.builder());
    // Neither ascending nor descending, so building in key order would not pass.
    const uint32_t order[] = {7, 3, 9, 1, 5};
    for (uint32_t flags : order) {
        cache.submit(description(flags));
    }
    // 3 is still queued behind the held 7, so this repeat must not become a sixth start.
    cache.submit(description(3));
    fake.openGate();
    waitUntilBuilt(cache);
    const std::vector<ShaderDescription> starts = fake.starts();
    // Has to stop the test on a mismatch: the loop indexes the five-element array by the number of
    // starts.
    ASSERT_EQ(starts.size(), 5u);
    for (size_t index = 0; index < starts.size(); ++index) {
        EXPECT_EQ(starts[index].flags, order[index]);
    }
}

TEST(ShaderCache, FailedBuildsLeaveTheUbershaderDrawing) {
    FakeBuilder fake;
    ShaderCache cache(2, 1);
    cache.setShaderBuilder(fake.builder());
    testing::internal::CaptureStderr();
    cache.submit(description(FakeBuilder::ThrowingFlags));
    cache.submit(description(FakeBuilder::EmptyFlags));
    // Both builds must have started before the clear, which would otherwise drop a description
    // still in the queue. The clear then waits for them to finish, so the error text is written
    // before the capture ends.
    fake.waitForStarts(2);
    cache.clearQueueAndWait();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("no shader for you"), std::string::npos) << errors;
    EXPECT_EQ(cache.getSpecializedShader(description(FakeBuilder::ThrowingFlags)), nullptr);
    EXPECT_EQ(cache.getSpecializedShader(description(FakeBuilder::EmptyFlags)), nullptr);
    EXPECT_EQ(cache.specializedShaderCount(), 0u);
    // The keys stay requested: no second attempt before a reset.
    cache.submit(description(FakeBuilder::ThrowingFlags));
    cache.clearQueueAndWait();
    EXPECT_EQ(fake.starts().size(), 2u);
}

TEST(ShaderCache, EmptyQueueClearReturnsAndThreadCounts) {
    ShaderCache cache(4, 1);
    // Nothing was submitted and no builder is set, so the call must return without waiting for a
    // build to end.
    cache.clearQueueAndWait();
    EXPECT_EQ(cache.specializedShaderCount(), 0u);
    const struct {
        uint32_t hardware, compile, pipeline;
    } counts[] = {{1, 1, 1}, {3, 1, 1}, {8, 4, 6}, {16, 8, 14}};
    for (const auto& count : counts) {
        EXPECT_EQ(ShaderCache::compileThreadsFor(count.hardware), count.compile) << count.hardware;
        EXPECT_EQ(ShaderCache::pipelineThreadsFor(count.hardware), count.pipeline) << count.hardware;
    }
}

} // namespace
} // namespace Lumarc
