// The inspector's Vulkan and SDL back ends on lavapipe under validation (any message fails), over a
// window and swap chain in a private X server: what it draws into an image of the swap chain's
// format, and which of the window's events it consumes.
#include "frame_gpu_test.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "private_display.hpp"
#include "screenshots.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace Lumarc {
namespace {

// Builds ImGui frames through the inspector, draws them into an offscreen image and reads the
// pixels back, so nothing has to be presented. The fixture brings up the X server, SDL video, the
// window, the device and the swap chain in that order, each resting on what came before. Tests
// make their inspector from raw pointers to these and drop it before TearDown. The mouse test
// moves the real pointer but hands its hand-made events straight to the inspector.
constexpr uint32_t window_width = 640;
constexpr uint32_t window_height = 480;

class InspectorGpuTest : public testing::FrameGpuTest {
protected:
    void SetUp() override {
        if (!zorvek::testing::has_tool("Xvfb")) {
            GTEST_SKIP() << "needs Xvfb (xvfb)";
        }
        // SDL connects to a display when its video subsystem starts, so the private server has to
        // be up before that call.
        display = std::make_unique<zorvek::testing::PrivateDisplay>();
        ASSERT_TRUE(display->up());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("inspector test", 0, 0, window_width, window_height,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        FrameGpuTest::SetUp();
        swapChain = queue->createSwapChain(window, 2, quarn::RenderFormat::B8G8R8A8_UNORM, 2);
        ASSERT_NE(swapChain, nullptr);
        ASSERT_TRUE(swapChain->resize());
    }
    void TearDown() override {
        // The swap chain presents to the window and comes from the base's queue, so it goes before
        // both.
        swapChain.reset();
        FrameGpuTest::TearDown();
        // TearDown runs even when SetUp skipped or failed early, and then there may be no window.
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The server goes last, since SDL keeps its connection until video is shut down.
        display.reset();
    }

    std::unique_ptr<Inspector> makeInspector() {
        auto inspector = std::make_unique<Inspector>(device.get(), swapChain.get(), 1, window);
        ImGui::SetCurrentContext(inspector->imguiContext());
        ImGui::GetIO().IniFilename = nullptr;
        return inspector;
    }

    // One frame with a 200 x 100 "Game editor" window at (20, 30).
    static void buildFrame(Inspector& inspector) {
        // Position and size are set without a condition, so they hold in each frame: the window
        // covers x 20 to 220 and y 30 to 130, which the tests' pixel and mouse positions rely on.
        Inspector::Frame frame = inspector.newFrame();
        ImGui::SetNextWindowPos(ImVec2(20.0f, 30.0f));
        ImGui::SetNextWindowSize(ImVec2(200.0f, 100.0f));
        ImGui::Begin("Game editor");
        ImGui::TextUnformatted("Hello");
        ImGui::End();
        frame.end();
    }

    // The inspector drawn over black into an image of the swap chain's size and format.
    std::vector<uint8_t> drawnImage(Inspector& inspector) {
        auto target = makeTexture(window_width, window_height, quarn::RenderFormat::B8G8R8A8_UNORM,
                                  quarn::RenderTextureFlag::RENDER_TARGET);
        const quarn::RenderTexture* attachments[] = {target.get()};
        quarn::RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(desc);
        list->begin();
        const quarn::RenderTextureBarrier toWrite = {target.get(), quarn::RenderTextureLayout::COLOR_WRITE};
        list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list->setFramebuffer(framebuffer.get());
        // With the image cleared to black, a pixel of another colour can only come from the
        // inspector's draw.
        list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        inspector.draw(*list);
        return readTexture(target.get(), window_width, window_height, quarn::RenderFormat::B8G8R8A8_UNORM, 4);
    }

    static bool black(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
        // Four bytes a pixel in tightly packed rows: (100, 60) starts at (60 * 640 + 100) * 4 =
        // 154000. Alpha, the fourth byte, is ignored because the clear sets it to opaque. The
        // position must lie inside the image, as nothing checks it.
        const uint8_t* p = &pixels[(y * window_width + x) * 4];
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    }

    std::unique_ptr<zorvek::testing::PrivateDisplay> display;
    SDL_Window* window = nullptr;
    std::unique_ptr<quarn::RenderSwapChain> swapChain;
};

TEST_F(InspectorGpuTest, DrawsItsWindowOverTheImageAndNothingBeforeItsFirstFrame) {
    std::unique_ptr<Inspector> inspector = makeInspector();
    // Without both back ends the black image expected below would prove nothing.
    ASSERT_TRUE(inspector->hasRendererBackend());
    ASSERT_TRUE(inspector->hasPlatformBackend());
    const std::vector<uint8_t> before = drawnImage(*inspector);
    EXPECT_TRUE(black(before, 100, 60)) << "no frame was built yet";

    buildFrame(*inspector);
    const std::vector<uint8_t> pixels = drawnImage(*inspector);
    EXPECT_FALSE(black(pixels, 100, 60)) << "inside the window";
    EXPECT_FALSE(black(pixels, 25, 35)) << "its title bar";
    EXPECT_TRUE(black(pixels, 400, 300)) << "outside it";
    EXPECT_TRUE(black(pixels, 10, 10));
    // Destroyed before the messages are read, so that those its destruction raises are counted.
    inspector.reset();
    EXPECT_TRUE(validationMessages().empty());
}

TEST_F(InspectorGpuTest, ClosingAndOpeningAgainRebuildsTheBackEnds) {
    // Each round's inspector is destroyed at the end of the loop body, so the second is built on
    // the same device, swap chain and window after the first has gone.
    for (int round = 0; round < 2; round++) {
        std::unique_ptr<Inspector> inspector = makeInspector();
        buildFrame(*inspector);
        EXPECT_FALSE(black(drawnImage(*inspector), 100, 60)) << round;
    }
    EXPECT_TRUE(validationMessages().empty());
}

// ImGui sees every event; the mouse events its SDL back end takes are consumed only while it wants
// the mouse (over its window, as the last frame found it), and other events never.
TEST_F(InspectorGpuTest, MouseEventsAreConsumedOnlyWhileImGuiWantsTheMouse) {
    std::unique_ptr<Inspector> inspector = makeInspector();
    // The pumped motion events are not passed to the inspector here, so ImGui learns the position
    // from its SDL back end, which asks SDL for the pointer while the window has focus.
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
    const auto mouseAt = [&](int x, int y) {
        SDL_WarpMouseInWindow(window, x, y);
        // ImGui decides what is hovered at the start of a frame, from windows laid out in earlier
        // ones, so a single frame after the warp may not be enough.
        for (int frame = 0; frame < 3; frame++) {
            SDL_PumpEvents();
            buildFrame(*inspector);
        }
    };
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;

    // (100, 60) lies inside the window that buildFrame places; (500, 400), used further down, lies
    // outside it.
    mouseAt(100, 60);
    ASSERT_TRUE(ImGui::GetIO().WantCaptureMouse) << "the mouse is over the window";
    EXPECT_TRUE(inspector->handleSdlEvent(press));
    EXPECT_TRUE(inspector->handleSdlEvent(wheel));
    // The mouse is still over the window here, so the refusal comes from the kind of event and not
    // from the pointer's position.
    EXPECT_FALSE(inspector->handleSdlEvent(focus)) << "seen, but no mouse or key event";
    mouseAt(500, 400);
    ASSERT_FALSE(ImGui::GetIO().WantCaptureMouse);
    EXPECT_FALSE(inspector->handleSdlEvent(press)) << "seen by ImGui and passed on";
    EXPECT_FALSE(inspector->handleSdlEvent(wheel));
    inspector.reset();
    EXPECT_TRUE(validationMessages().empty());
}

} // namespace
} // namespace Lumarc
