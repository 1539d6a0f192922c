// The test cartridge boots through zorvek::start with the renderer context on lavapipe under Xvfb;
// its graphics task carries the tests' F3DEX2 scene and the microcode segments of a test build,
// whose rows a test factory hands the renderer context. The task is detected and walked to its end
// on the Gfx Thread, and the RSP and RDP state it leaves is the scene's.
#include "kavrin/renderer/renderer_context.hpp"
#include "lumarc/lumarc_context.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "support/scene.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/start.hpp"

#include <SDL.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
namespace cart = zorvek::test_cartridge;
using namespace Lumarc::testing;
using merva64::renderer::LumarcContext;

constexpr TestMicrocode cartridgeBuild{31, 0x1390, 0x420};

// What the walk left, copied on the Gfx Thread right after the task.
struct Snapshot {
    std::mutex mutex;
    bool detected = false;
    bool taken = false;
    uint32_t segment6 = 0;
    Matrix projection{};
    Matrix modelView{};
    int32_t modelViewLevels = 0;
    int32_t lights = 0;
    uint32_t geometryMode = 0;
    uint32_t otherModeL = 0;
    ColorImage colorImage{};
    uint32_t depthImage = 0;
    uint32_t fillColor = 0;
    float blendAlpha = 0;
    uint16_t tileLine = 0;
    size_t openCalls = 1;
    uint32_t spInterrupt = 0;
};

Snapshot& snapshot() {
    static Snapshot instance;
    return instance;
}

// The renderer context with the cartridge's rows, observed after each task.
class ObservedContext final : public kavrin::renderer::RendererContext {
public:
    ObservedContext(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode)
        : inner(rdram, window, developerMode, databaseFor(cartridgeBuild, "F3DEX2.fifo 2.08")) {}

    bool valid() override { return inner.valid(); }
    int get_setup_result() override { return inner.get_setup_result(); }
    int get_chosen_api() override { return inner.get_chosen_api(); }
    bool update_config(const kavrin::renderer::GraphicsConfig& a,
                       const kavrin::renderer::GraphicsConfig& b) override {
        return inner.update_config(a, b);
    }
    void enable_instant_present() override { inner.enable_instant_present(); }
    void send_dl(const OSTask* task) override {
        inner.send_dl(task);
        cart::observed().display_lists++;
        const Application& app = *inner.application();
        const State& state = *app.state;
        Snapshot& taken = snapshot();
        std::lock_guard lock(taken.mutex);
        taken.taken = true;
        taken.detected = app.interpreter->currentGBI != nullptr;
        taken.segment6 = state.rsp->segments[6];
        taken.projection = state.rsp->projection();
        taken.modelView = state.rsp->modelView();
        taken.modelViewLevels = state.rsp->modelViewStackSize;
        taken.lights = state.rsp->numLights;
        taken.geometryMode = state.rsp->geometryMode();
        taken.otherModeL = state.rdp->otherModeL;
        taken.colorImage = state.rdp->colorImage;
        taken.depthImage = state.rdp->depthImageAddress;
        taken.fillColor = state.rdp->fillColor();
        taken.blendAlpha = state.rdp->blendColor()[3];
        taken.tileLine = state.rdp->tiles[0].line;
        taken.openCalls = state.displayListStack.size();
        taken.spInterrupt = *state.miInterruptRegister & mi_interrupt_sp;
    }
    void update_screen() override { inner.update_screen(); }
    void shutdown() override { inner.shutdown(); }
    int get_display_framerate() override { return inner.get_display_framerate(); }
    float get_resolution_scale() override { return inner.get_resolution_scale(); }

private:
    LumarcContext inner;
};

// The scene's guest memory as the cartridge writes it: big-endian bytes at KSEG0 addresses.
cart::GraphicsTask sceneTask() {
    Harness harness;
    harness.placeMicrocode(cartridgeBuild);
    placeSceneRecords(harness);
    harness.writeWords(list_address, sceneList().words());
    cart::GraphicsTask task;
    task.ucode = 0x80000000 | text_address;
    task.ucode_data = 0x80000000 | data_address;
    task.data_ptr = 0x80000000 | list_address;
    for (const auto& [address, size] : sceneRegions(cartridgeBuild)) {
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; i++) {
            bytes[i] = harness.rdram()[(address + i) ^ 3];
        }
        task.memory.emplace_back(0x80000000 | address, std::move(bytes));
    }
    return task;
}

TEST(CartridgeDisplayList, TheGraphicsTaskIsDetectedAndWalkedToItsEnd) {
    const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(lavapipe)) {
        ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
        ::setenv("VK_DRIVER_FILES", lavapipe, 1);
    }
    const fs::path folder =
        fs::temp_directory_path() / ("lumarc_cartridge_test_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb): " << SDL_GetError();
    }
    zorvek::set_data_folder_path(folder);
    cart::write_file(folder / "image.z64", cart::make_image());
    zorvek::GameEntry entry = cart::make_game_entry();
    entry.rom_hash = cart::xxhsum_h3(folder / "image.z64");
    zorvek::register_game(entry);
    cart::register_code();
    cart::clear_trace();
    cart::set_graphics_task(sceneTask());
    ASSERT_EQ(zorvek::select_rom(folder / "image.z64", cart::game_id), zorvek::RomCheckResult::Accepted);

    zorvek::Configuration configuration = cart::fake_shell_configuration();
    configuration.renderer_callbacks.create_render_context =
        [](uint8_t* rdram, zorvek::WindowHandle window,
           bool developerMode) -> std::unique_ptr<kavrin::renderer::RendererContext> {
        return std::make_unique<ObservedContext>(rdram, window, developerMode);
    };
    configuration.gfx_callbacks.update_gfx = [](void*) { SDL_PumpEvents(); };
    zorvek::start_game(cart::game_id);
    EXPECT_EQ(zorvek::start(configuration), 0);
    SDL_Quit();
    fs::remove_all(folder);

    const std::vector<std::string> trace = cart::trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "graphics task"), trace.end());
    Snapshot& taken = snapshot();
    std::lock_guard lock(taken.mutex);
    ASSERT_TRUE(taken.taken);
    EXPECT_TRUE(taken.detected);
    EXPECT_EQ(taken.segment6, scene_segment_base);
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
    EXPECT_EQ(taken.tileLine, 8);
    // The sub-list's fill colour and the blend colour after the call: the walk reached G_ENDDL.
    EXPECT_EQ(taken.fillColor, 0xFFFEFFFEu);
    EXPECT_EQ(taken.blendAlpha, 1.0f);
    EXPECT_EQ(taken.openCalls, 0u);
    EXPECT_EQ(taken.spInterrupt, mi_interrupt_sp);
}

} // namespace
} // namespace Lumarc
