// The guest test cartridge booted through zorvek::start with the renderer's own context factory and
// no program window: the renderer makes its own window, the cartridge's graphics task reaches the
// renderer's display-list entry, and nothing of it draws a message from the validation layers.
#include "guest_cartridge.hpp"
#include "lumarc/application.hpp"
#include "lumarc/lumarc_context.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/os_task.hpp"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

// Boots the guest once and judges the run afterwards from three sources: the notes a wrapping
// context takes while it forwards calls, the report the guest wrote, and the messages a Vulkan
// debug callback collected. The environment, the debug options and the context factory must be set
// before boot, because the renderer is created inside it. The notes and messages are globals,
// since the callback and the factory are plain functions without access to the test's locals.
extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek {
namespace {

namespace fs = std::filesystem;

// Guards messages: Vulkan calls the debug callback on whichever thread made the offending call.
std::mutex messagesMutex;
std::vector<std::string> messages;

void onMessage(void*, uint32_t, const char* message) {
    std::lock_guard lock(messagesMutex);
    messages.emplace_back(message);
}

// Atomic because the renderer's calls need not come from the thread that runs the test and reads
// these.
struct Seen {
    std::atomic<bool> valid{false};
    std::atomic<int> tasks{0};
    std::atomic<uint32_t> displayListSamples{0};
    std::atomic<uint32_t> taskAddress{0};
};
Seen seen;

// Hands every call to the renderer's own context and notes what the test checks.
class ObservedContext : public kavrin::renderer::RendererContext {
public:
    // The parameter hides the member of the same name and is empty once moved from, hence
    // this->context. The downcast relies on the factory handing over a LumarcContext.
    explicit ObservedContext(std::unique_ptr<kavrin::renderer::RendererContext> context)
        : context(std::move(context)),
          lumarc(static_cast<merva64::renderer::LumarcContext*>(this->context.get())) {
        seen.valid = this->context->valid();
    }
    bool valid() override { return context->valid(); }
    int get_setup_result() override { return context->get_setup_result(); }
    int get_chosen_api() override { return context->get_chosen_api(); }
    bool update_config(const kavrin::renderer::GraphicsConfig& oldConfig,
                       const kavrin::renderer::GraphicsConfig& newConfig) override {
        return context->update_config(oldConfig, newConfig);
    }
    void enable_instant_present() override { context->enable_instant_present(); }
    // Noted before forwarding, so a task counts even if the renderer fails on it.
    void send_dl(const OSTask* task) override {
        seen.tasks++;
        seen.taskAddress = task->data_ptr;
        context->send_dl(task);
    }
    void update_screen() override { context->update_screen(); }
    void shutdown() override {
        // Read before the shutdown is passed on, while the application and its timer still exist.
        seen.displayListSamples = lumarc->application()->displayListTimer.nextIndex();
        context->shutdown();
    }
    int get_display_framerate() override { return context->get_display_framerate(); }
    float get_resolution_scale() override { return context->get_resolution_scale(); }

private:
    std::unique_ptr<kavrin::renderer::RendererContext> context;
    // Borrowed from context, which owns the object. It must stay declared after context, because
    // members are initialised in that order.
    merva64::renderer::LumarcContext* lumarc;
};

TEST(CartridgeOnTheRenderer, TheGraphicsTaskReachesTheRendererAndTheRunEndsCleanly) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    // Pins the software driver where it is installed; the Vulkan loader knows the setting under an
    // older and a newer name, so both are set.
    if (fs::exists(lavapipe)) {
        ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
        ::setenv("VK_DRIVER_FILES", lavapipe, 1);
    }
    // The process id keeps test processes that run side by side out of each other's data.
    const fs::path dataHome = fs::temp_directory_path() / ("lumarc-cartridge-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    quarn::VulkanDebugOptions options;
    options.validation = true;
    // Adds reports of accesses that no barrier orders, which the core checks do not cover.
    options.synchronizationValidation = true;
    options.messageCallback = onMessage;
    Lumarc::setVulkanDebugOptions(options);

    Configuration configuration = test_cartridge::fake_shell_configuration();
    configuration.renderer_callbacks.create_render_context =
        [](uint8_t* rdram, WindowHandle window,
           bool developerMode) -> std::unique_ptr<kavrin::renderer::RendererContext> {
        EXPECT_EQ(window.window, nullptr);
        return std::make_unique<ObservedContext>(
            merva64::renderer::create_render_context(rdram, window, developerMode));
    };
    guest_cartridge::BootResult run = guest_cartridge::boot(guest_cartridge_program, configuration);
    // Comes before the first assertion, so a failed boot leaves no folder behind.
    fs::remove_all(dataHome);
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(seen.valid);
    EXPECT_EQ(seen.tasks, 1);
    // KSEG0 starts at 0x80000000, so physical 0x1000 would show as 0x80001000: the address arrives
    // untranslated.
    EXPECT_GE(seen.taskAddress, 0x80000000u) << "the game hands over KSEG0 addresses";
    EXPECT_EQ(seen.displayListSamples, 1u);

    // The cartridge saw its task taken and finished.
    ASSERT_GE(run.report.size(), 8u);
    // Four bytes to a word, with the two event marks last. The size check above keeps words - 2
    // from wrapping below zero: 8 bytes give 2 words, at indices 0 and 1.
    size_t words = run.report.size() / 4;
    EXPECT_EQ(guest_cartridge::word_at(run.report, words - 2), 0x44u) << "SP event";
    EXPECT_EQ(guest_cartridge::word_at(run.report, words - 1), 0x66u) << "DP event";

    std::lock_guard lock(messagesMutex);
    // Adds one failure per message instead of stopping at the first, so a run lists them all.
    for (const std::string& message : messages) {
        ADD_FAILURE() << "Validation: " << message;
    }
}

} // namespace
} // namespace zorvek
