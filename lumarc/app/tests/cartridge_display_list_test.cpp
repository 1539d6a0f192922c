// The guest test cartridge boots through zorvek::start with the renderer context on lavapipe under
// Xvfb. Its graphics task carries the F3DEX2 scene its own code encodes, and stand-in microcode
// segments whose rows a test factory hands the renderer context: the task is detected and walked to
// its end on the Gfx Thread, and the RSP and RDP state and the workload it leaves are the scene's.
#include "guest_cartridge.hpp"
#include "kavrin/renderer/renderer_context.hpp"
#include "lumarc/lumarc_context.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/workload_description.hpp"
#include "support/forwarding_context.hpp"
#include "support/scene.hpp"
#include "test_cartridge/test_cartridge.hpp"

#include <SDL.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
using namespace Lumarc::testing;

// The cartridge's stand-in microcode text and data (game.c), in the console's byte order.
const std::vector<uint8_t> cartridgeText = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0,
                                            0,    0,    0,    0,    1,    0,    0,    0,    0, 0, 0,
                                            0,    2,    0,    0,    0,    0,    0,    0,    0, 3};
const std::vector<uint8_t> cartridgeData = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
                                            0,    0,    0,    0,    0,    0,    0,    4};

// What the walk left, copied on the Gfx Thread right after the task.
struct Snapshot {
    std::mutex mutex;
    int tasks = 0;
    bool detected = false;
    uint32_t segment6 = 0;
    Matrix projection{};
    Matrix modelView{};
    int32_t modelViewLevels = 0;
    int32_t lights = 0;
    uint32_t geometryMode = 0;
    uint32_t otherModeL = 0;
    ColorImage colorImage{};
    uint32_t depthImage = 0;
    uint32_t textureImage = 0;
    uint32_t fillColor = 0;
    float blendAlpha = 0;
    float fogMul = 0;
    uint16_t tileLine = 0;
    size_t openCalls = 1;
    uint32_t spInterrupt = 0;
    std::vector<std::string> workload;
};

Snapshot& snapshot() {
    static Snapshot instance;
    return instance;
}

// The renderer context with the cartridge's rows, observed after each task.
class ObservedContext final : public ForwardingContext {
public:
    ObservedContext(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode)
        : ForwardingContext(rdram, window, developerMode,
                            databaseOf({segmentRow(cartridgeText, {"F3DEX2.fifo 2.08"})},
                                       {segmentRow(cartridgeData, {"F3DEX2.fifo 2.08"})})) {}

    void send_dl(const OSTask* task) override {
        inner.send_dl(task);
        const Application& app = *inner.application();
        const State& state = *app.state;
        Snapshot& taken = snapshot();
        std::lock_guard lock(taken.mutex);
        taken.tasks++;
        taken.detected = app.interpreter->currentGBI != nullptr;
        taken.segment6 = state.rsp->segments[6];
        taken.projection = state.rsp->projection();
        taken.modelView = state.rsp->modelView();
        taken.modelViewLevels = state.rsp->modelViewStackSize;
        taken.lights = state.rsp->numLights;
        taken.geometryMode = state.rsp->geometryMode();
        taken.fogMul = state.rsp->fog.mul;
        taken.otherModeL = state.rdp->otherModeL;
        taken.colorImage = state.rdp->colorImage;
        taken.depthImage = state.rdp->depthImageAddress;
        taken.textureImage = state.rdp->textureImage.address;
        taken.fillColor = state.rdp->fillColor();
        taken.blendAlpha = state.rdp->blendColor()[3];
        taken.tileLine = state.rdp->tiles[0].line;
        taken.openCalls = state.displayListStack.size();
        taken.spInterrupt = *state.miInterruptRegister & mi_interrupt_sp;
        inner.application()->state->flushDrawCall();
        taken.workload = describeWorkload(*state.workload);
    }
};

TEST(CartridgeDisplayList, TheGraphicsTaskIsDetectedAndWalkedToItsEnd) {
    const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(lavapipe)) {
        ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
        ::setenv("VK_DRIVER_FILES", lavapipe, 1);
    }
    const fs::path dataHome =
        fs::temp_directory_path() / ("lumarc-guest-cartridge-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    if (std::getenv("DISPLAY") == nullptr || SDL_Init(SDL_INIT_VIDEO) != 0) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb): " << SDL_GetError();
    }
    zorvek::Configuration configuration = zorvek::test_cartridge::fake_shell_configuration();
    configuration.renderer_callbacks.create_render_context =
        [](uint8_t* rdram, zorvek::WindowHandle window,
           bool developerMode) -> std::unique_ptr<kavrin::renderer::RendererContext> {
        return std::make_unique<ObservedContext>(rdram, window, developerMode);
    };
    const zorvek::guest_cartridge::BootResult run =
        zorvek::guest_cartridge::boot(guest_cartridge_program, configuration);
    SDL_Quit();
    fs::remove_all(dataHome);
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(run.status, 0);
    // The cartridge saw its task taken and finished.
    ASSERT_GE(run.report.size(), 8u);
    const size_t words = run.report.size() / 4;
    EXPECT_EQ(zorvek::guest_cartridge::word_at(run.report, words - 2), 0x44u) << "SP event";
    EXPECT_EQ(zorvek::guest_cartridge::word_at(run.report, words - 1), 0x66u) << "DP event";

    Snapshot& taken = snapshot();
    std::lock_guard lock(taken.mutex);
    ASSERT_EQ(taken.tasks, 1);
    EXPECT_TRUE(taken.detected);
    // The segment lies in the cartridge's data, at a physical address.
    EXPECT_NE(taken.segment6, 0u);
    EXPECT_LT(taken.segment6, 0x800000u);
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(taken.projection.m[i / 4][i % 4], sceneProjection()[i], 1.0 / 65536) << i;
        EXPECT_NEAR(taken.modelView.m[i / 4][i % 4], sceneModelView()[i], 1.0 / 65536) << i;
    }
    EXPECT_EQ(taken.modelViewLevels, 2);
    EXPECT_EQ(taken.lights, 1);
    EXPECT_EQ(taken.geometryMode, 0x220405u);
    EXPECT_EQ(taken.otherModeL, 0x00552078u);
    EXPECT_EQ(taken.colorImage.address, scene_color_image);
    EXPECT_EQ(taken.colorImage.width, 320);
    EXPECT_EQ(taken.depthImage, scene_depth_image);
    EXPECT_EQ(taken.textureImage, scene_texture_image);
    EXPECT_EQ(taken.tileLine, 8);
    // The sub-list's fill colour and fog, and the blend colour after the call: the walk reached G_ENDDL.
    EXPECT_EQ(taken.fillColor, 0xFFFEFFFEu);
    EXPECT_EQ(taken.fogMul, 3200.0f);
    EXPECT_EQ(taken.blendAlpha, 1.0f);
    EXPECT_EQ(taken.openCalls, 0u);
    EXPECT_EQ(taken.spInterrupt, mi_interrupt_sp);

    // The workload is the one the same list leaves in the tests' own walk.
    EXPECT_EQ(taken.workload, describeWorkload(walkScene()->workload));
    EXPECT_GE(taken.workload.size(), 8u);
}

} // namespace
} // namespace Lumarc
