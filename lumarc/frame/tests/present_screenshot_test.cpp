// The present thread on a real swap chain under Xvfb, on lavapipe under the validation layers: a
// present whose VI shows a 320 x 240 image the renderer drew lands in a 1920 x 1080 window as a
// 1440 x 1080 picture with black bars, as ImageMagick's screenshot of the window shows; a present
// whose VI shows nothing leaves the window black; a workload drawn twice, as frame interpolation
// does, shows its blended frame after the game's own.
#include "lumarc/frame/present_pass.hpp"
#include "lumarc/frame/present_queue.hpp"
#include "lumarc/frame/render_target.hpp"
#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/frame/workload_queue.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/shared_resources.hpp"
#include "private_display.hpp"
#include "screenshots.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
using RGB = std::array<uint8_t, 3>;

constexpr uint32_t windowWidth = 1920, windowHeight = 1080;
constexpr uint32_t imageWidth = 320, imageHeight = 240;
constexpr uint32_t imageAddress = 0x100000;
// The four quarters of the drawn image: top left, top right, bottom left, bottom right.
constexpr RGB quarters[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// A console video mode that shows a 320 x 240 16-bit image at imageAddress.
VI videoMode320x240() {
    VI vi{};
    vi.status = 2;
    vi.width = imageWidth;
    vi.origin = imageAddress + imageWidth * 2;
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// The image as the CPU would write it into guest memory: 16-bit RGBA5551 pixels in the console's byte
// order, kept as guest memory keeps them (32-bit words in host order, guest byte A at A ^ 3).
std::vector<uint8_t> guestImage() {
    constexpr uint16_t pixels[4] = {0xF801, 0x07C1, 0x003F, 0xFFFF};
    std::vector<uint8_t> words(imageWidth * imageHeight * 2);
    for (uint32_t y = 0; y < imageHeight; y++) {
        for (uint32_t x = 0; x < imageWidth; x++) {
            const uint16_t pixel = pixels[(y >= imageHeight / 2 ? 2 : 0) + (x >= imageWidth / 2 ? 1 : 0)];
            const uint32_t byte = (y * imageWidth + x) * 2;
            words[byte ^ 3] = static_cast<uint8_t>(pixel >> 8);
            words[(byte + 1) ^ 3] = static_cast<uint8_t>(pixel);
        }
    }
    return words;
}

// The picture the window must hold: the image scaled by 4.5 (nearest) into the middle 1440 columns.
void writeExpected(const fs::path& path, bool imageShown) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << windowWidth << " " << windowHeight << "\n255\n";
    constexpr uint32_t left = 240, shownWidth = 1440;
    for (uint32_t y = 0; y < windowHeight; y++) {
        for (uint32_t x = 0; x < windowWidth; x++) {
            RGB pixel = {0, 0, 0};
            if (imageShown && x >= left && x < left + shownWidth) {
                const uint32_t texelX = (x - left) * imageWidth / shownWidth;
                const uint32_t texelY = y * imageHeight / windowHeight;
                pixel = quarters[(texelY >= imageHeight / 2 ? 2 : 0) + (texelX >= imageWidth / 2 ? 1 : 0)];
            }
            out.write(reinterpret_cast<const char*>(pixel.data()), 3);
        }
    }
}

class PresentScreenshotTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        if (!zorvek::testing::has_tool("Xvfb") || !zorvek::testing::has_tool("import") ||
            !zorvek::testing::has_tool("compare")) {
            GTEST_SKIP() << "needs Xvfb and ImageMagick (xvfb, imagemagick)";
        }
        // A screen of its own: windows of tests running beside this one cannot cover the picture.
        display = std::make_unique<zorvek::testing::PrivateDisplay>();
        ASSERT_TRUE(display->up());
        VulkanGpuTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("present test", 0, 0, windowWidth, windowHeight,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        createDevice();
        presentWorker = std::make_unique<RenderWorker>(device.get(), "Present Graphics",
                                                       quarn::RenderCommandListType::DIRECT);
        drawWorker =
            std::make_unique<RenderWorker>(device.get(), "Draw", quarn::RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        ASSERT_TRUE(library->setupCommonShaders(renderInterface.get(), device.get()));
        ASSERT_TRUE(library->setupMultisamplingShaders(renderInterface.get(), device.get(), {}));
        swapChain =
            presentWorker->commandQueue->createSwapChain(window, 2, quarn::RenderFormat::B8G8R8A8_UNORM, 2);
        ASSERT_NE(swapChain, nullptr);
        ASSERT_TRUE(swapChain->resize());
        shared.setSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
        {
            std::lock_guard lock(shared.configurationMutex);
            shared.userConfig.filtering = UserConfiguration::Filtering::Nearest;
        }
        presentQueue = std::make_unique<PresentQueue>();
        workloadQueue = std::make_unique<WorkloadQueue>();
        PresentPass::Setup setup;
        setup.device = device.get();
        setup.swapChain = swapChain.get();
        setup.worker = presentWorker.get();
        setup.sharedResources = &shared;
        setup.shaderLibrary = library.get();
        setup.queue = presentQueue.get();
        pass = std::make_unique<PresentPass>(setup);
        presentQueue->start({workloadQueue.get(), &shared, pass.get()});
    }

    void TearDown() override {
        // The thread ends (and is joined) before what it presents with goes.
        presentQueue.reset();
        workloadQueue.reset();
        if (pass != nullptr) {
            pass->releaseFramebuffers();
        }
        swapChain.reset();
        pass.reset();
        shared.renderTargetManager.destroyAll();
        shared.interpolatedTargets.clear();
        library.reset();
        drawWorker.reset();
        presentWorker.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        VulkanGpuTest::TearDown();
        display.reset();
    }

    // The renderer drew the image at imageAddress into its render target, in four coloured quarters.
    void drawImage() {
        std::lock_guard lock(shared.framebufferMutex);
        shared.framebufferManager.get(imageAddress, 2, imageWidth, imageHeight);
        RenderTarget* target = shared.renderTargetManager.get(
            RenderTargetKey(imageAddress, imageWidth, 2, RenderTargetKind::Color));
        target->resize(drawWorker.get(), imageWidth, imageHeight);
        RenderWorkerExecution execution(drawWorker.get());
        target->clearColor(drawWorker.get());
        for (uint32_t quarter = 0; quarter < 4; quarter++) {
            const int32_t left = (quarter & 1) * imageWidth / 2, top = (quarter >> 1) * imageHeight / 2;
            const quarn::RenderRect rect = {left, top, left + int32_t{imageWidth / 2},
                                            top + int32_t{imageHeight / 2}};
            const RGB& c = quarters[quarter];
            drawWorker->commandList->clearColor(0, {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f}, &rect,
                                                1);
        }
    }

    // Starts the workload thread on the pass, without idle work.
    void startWorkloads(WorkloadPass& workloadPass) {
        WorkloadQueue::Setup workloadSetup;
        workloadSetup.presentQueue = presentQueue.get();
        workloadSetup.sharedResources = &shared;
        workloadSetup.processor = &workloadPass;
        {
            std::lock_guard lock(shared.configurationMutex);
            shared.userConfig.idleWorkActive = false;
        }
        workloadQueue->start(workloadSetup);
    }

    void presentAndWait(const VI& vi, const std::vector<uint8_t>& displayedBytes = {},
                        uint64_t workloadId = 0) {
        Present& present = presentQueue->writeSlot();
        present.vi = vi;
        present.displayedBytes = displayedBytes;
        present.presentId = ++presentId;
        present.workloadId = workloadId;
        presentQueue->commit();
        presentQueue->waitForPresentId(presentId);
        presentQueue->waitUntilIdle();
    }

    long screenshotDifference(bool imageShown) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        EXPECT_TRUE(SDL_GetWindowWMInfo(window, &info));
        const fs::path folder = fs::temp_directory_path() / ("lumarc_present_" + std::to_string(getpid()));
        fs::create_directories(folder);
        const fs::path shot = folder / "shot.png", expected = folder / "expected.ppm";
        const std::string command =
            "import -window " + std::to_string(info.info.x11.window) + " '" + shot.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        writeExpected(expected, imageShown);
        const long difference = zorvek::testing::differing_pixels(expected, shot);
        fs::remove_all(folder);
        return difference;
    }

    std::unique_ptr<zorvek::testing::PrivateDisplay> display;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderWorker> presentWorker;
    std::unique_ptr<RenderWorker> drawWorker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<quarn::RenderSwapChain> swapChain;
    SharedResources shared;
    std::unique_ptr<PresentPass> pass;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    uint64_t presentId = 0;
};

TEST_F(PresentScreenshotTest, TheDisplayedRenderTargetFillsTheWindowAtFourByThreeWithBlackBars) {
    drawImage();
    presentAndWait(videoMode320x240());
    EXPECT_EQ(screenshotDifference(true), 0);
    EXPECT_EQ(screenshotDifference(false), long{1440 * 1080});
    // A VI that shows nothing: one black image.
    presentAndWait(VI{});
    EXPECT_EQ(screenshotDifference(false), 0);
}

// An image only the CPU wrote is shown from the present's copy of guest memory; a copy shorter than
// the image shows black.
TEST_F(PresentScreenshotTest, AnImageOnlyTheCPUWroteIsShownFromGuestMemory) {
    const std::vector<uint8_t> image = guestImage();
    presentAndWait(videoMode320x240(), image);
    EXPECT_EQ(screenshotDifference(true), 0);
    presentAndWait(videoMode320x240(), std::vector<uint8_t>(image.begin(), image.begin() + image.size() / 2));
    EXPECT_EQ(screenshotDifference(false), 0);
}

constexpr uint16_t quarterFills[4] = {0xF801, 0x07C1, 0x003F, 0xFFFF};

// One framebuffer pair that fills the four quarters of the displayed image.
void fillQuarters(Workload& workload, uint64_t workloadId, uint64_t presentId) {
    workload.begin(workloadId);
    workload.addFramebufferPair(imageAddress, 0, 2, imageWidth, 0);
    FramebufferPair& pair = workload.fbPairs[0];
    const FixedPointRect whole = {0, 0, imageWidth * 4, imageHeight * 4};
    pair.addProjection(0, ProjectionKind::Rectangle);
    for (uint32_t quarter = 0; quarter < 4; quarter++) {
        DrawCall fill = makeDrawCall();
        const int32_t left = (quarter & 1) * imageWidth * 2, top = (quarter >> 1) * imageHeight * 2;
        fill.rect = {left, top, left + int32_t{imageWidth * 2}, top + int32_t{imageHeight * 2}};
        fill.scissorRect = whole;
        fill.rectLeftOrigin = fill.rectRightOrigin = 2048;
        fill.scissorLeftOrigin = fill.scissorRightOrigin = 2048;
        fill.shaderDescription[3] = 0x300000; // fill cycle
        fill.fillColor = (uint32_t{quarterFills[quarter]} << 16) | quarterFills[quarter];
        fill.highlightColor = 0;
        pair.addDrawCall(fill);
    }
    pair.projections[0].scissorRect = whole;
    pair.scissorRect = whole;
    pair.drawColorRect = whole;
    workload.viWidth = imageWidth;
    workload.viHeight = imageHeight;
    workload.workloadId = workloadId;
    workload.presentId = presentId;
}

// A workload whose one framebuffer pair fills the four quarters of the displayed image, then the
// present sent after it: the fills reach the screen through both queue threads.
TEST_F(PresentScreenshotTest, ACommittedWorkloadOfFillRectanglesBecomesThePresentedFrame) {
    WorkloadPass::Setup passSetup{device.get(), workloadQueue.get(), &shared, drawWorker.get(), nullptr};
    passSetup.library = library.get();
    WorkloadPass workloadPass(passSetup);
    startWorkloads(workloadPass);

    fillQuarters(workloadQueue->writeSlot(), 1, 0);
    workloadQueue->commit();
    workloadQueue->waitForWorkloadId(1);
    presentAndWait(videoMode320x240(), {}, 1);
    EXPECT_EQ(screenshotDifference(true), 0);
    workloadQueue->stop();
    workloadQueue->waitUntilIdle();
}

// Stands in for frame interpolation: blends only the fill colours, so that a display frame before
// the game frame (weight below 1) fills the whole image grey.
class GreyUntilTheGameFrame final : public WorkloadPass::Interpolation {
public:
    Flags prepare(Workload&) override { return {}; }
    void blend(Workload& workload, float weight, float, const Flags&,
               std::vector<BufferUploader*>&) override {
        Projection& projection = workload.fbPairs[0].projections[0];
        for (uint32_t quarter = 0; quarter < 4; quarter++) {
            const uint16_t fill = weight == 1.0f ? quarterFills[quarter] : 0x8421;
            projection.drawCalls[quarter].fillColor = (uint32_t{fill} << 16) | fill;
        }
    }
};

// A game at 4 frames a second on an 8 Hz target: once a present showed the image, the next workload
// draws it twice, at weight 0.5 into its own target and at weight 1 into a blended-frame target, and
// the present after it shows both, the blended one last.
TEST_F(PresentScreenshotTest, TheBlendedFrameOfAWorkloadReachesTheSwapChainAfterTheGamesOwn) {
    {
        std::lock_guard lock(shared.configurationMutex);
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 8;
    }
    GreyUntilTheGameFrame interpolation;
    WorkloadPass::Setup passSetup{device.get(), workloadQueue.get(), &shared, drawWorker.get(), nullptr};
    passSetup.library = library.get();
    passSetup.interpolation = &interpolation;
    WorkloadPass workloadPass(passSetup);
    startWorkloads(workloadPass);

    for (uint64_t id = 1; id <= 2; id++) {
        Workload& workload = workloadQueue->writeSlot();
        fillQuarters(workload, id, id - 1);
        workload.gameFrameRate = 4;
        workloadQueue->commit();
        workloadQueue->waitForWorkloadId(id);
        presentAndWait(videoMode320x240(), {}, id);
    }
    {
        std::lock_guard lock(shared.handshakeMutex);
        const PresentHandshake& handshake = shared.currentHandshake();
        EXPECT_EQ(handshake.frameCount, 2u);
        ASSERT_EQ(handshake.ready, 1u) << "the blended frame missed its time slot";
        // Counted as ready counts them: the blended frames.
        EXPECT_EQ(handshake.presented, 1u);
    }
    {
        std::lock_guard lock(shared.framebufferMutex);
        EXPECT_EQ(shared.framebufferManager.find(imageAddress)->showsInterpolatedFrames, 1);
    }
    EXPECT_EQ(screenshotDifference(true), 0);
    workloadQueue->stop();
    workloadQueue->waitUntilIdle();
}

// A present that shows a workload's blended frames shows the game's own image first, from its
// render target, while the workload thread draws the blended frames: those of the image the workload
// interpolates go to blended-frame targets, but the other images it drew are drawn into their own
// targets again (and one whose size changed is made anew), and the present may show one of those
// (the video interface moved on to it). So the present reads that target under the framebuffer
// mutex, under which the workload pass draws. A stand-in for the workload thread keeps setting the
// target up for a display frame under that mutex while the present runs; ThreadSanitizer reports a
// read of the target outside it.
TEST_F(PresentScreenshotTest, TheGamesOwnImageOfABlendedPresentIsShownUnderTheFramebufferMutex) {
    drawImage();
    {
        std::lock_guard lock(shared.targetListMutex);
        shared.drawnColorAddresses = {imageAddress};
    }
    {
        std::lock_guard lock(shared.handshakeMutex);
        shared.currentHandshake() = PresentHandshake{};
        shared.currentHandshake().frameCount = 2;
    }
    RenderTarget* target =
        shared.renderTargetManager.get(RenderTargetKey(imageAddress, imageWidth, 2, RenderTargetKind::Color));
    std::atomic<bool> shown{false};
    std::thread workloadSide([&] {
        while (!shown) {
            // What the workload pass's preparation of each display frame sets on the target of every
            // image it draws.
            std::lock_guard lock(shared.framebufferMutex);
            target->resolutionScale[0] = target->resolutionScale[1] = 1.0f;
            target->downsampleMultiplier = 1;
        }
        // No blended frame follows.
        std::lock_guard lock(shared.handshakeMutex);
        shared.currentHandshake().done = 1;
        shared.handshakeCondition.notify_all();
    });
    Present& present = presentQueue->writeSlot();
    present.vi = videoMode320x240();
    present.presentId = ++presentId;
    present.workloadId = 0;
    presentQueue->commit();
    presentQueue->waitForPresentId(presentId);
    shown = true;
    workloadSide.join();
    presentQueue->waitUntilIdle();
    std::lock_guard lock(shared.framebufferMutex);
    EXPECT_EQ(shared.framebufferManager.find(imageAddress)->showsInterpolatedFrames, 1);
}

} // namespace
} // namespace Lumarc
