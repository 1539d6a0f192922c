// Test support: the drawing cartridge booted on the real renderer in a window of a private X
// server, with the UI's hooks. The renderer's Vulkan messages are kept; the cartridge's report says
// that it has drawn its frames, after which its last frame stays the renderer's last workload and
// the renderer can be paused on it, so that the window's screenshots show that frame and the UI.
#pragma once

#include "guest_cartridge.hpp"
#include "reference_rasteriser.hpp"
#include "support/drawing_cartridge_rows.hpp"
#include "support/forwarding_context.hpp"
#include "support/paused_window.hpp"
#include "test_cartridge/test_cartridge.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace zorvek::testing {

inline std::mutex renderer_messages_mutex;
inline std::vector<std::string> renderer_messages;

inline void on_renderer_message(void*, uint32_t, const char* message) {
    std::lock_guard lock(renderer_messages_mutex);
    renderer_messages.emplace_back(message);
}

inline Lumarc::testing::RendererPause renderer_pause;

class PausableContext final : public Lumarc::testing::ForwardingContext {
public:
    PausableContext(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode)
        : ForwardingContext(rdram, window, developerMode, Lumarc::testing::drawingCartridgeDatabase()) {}
    void update_screen() override {
        renderer_pause.applyPending(*inner.application());
        inner.update_screen();
        renderer_pause.countScreenUpdate();
    }
};

struct CartridgeReport {
    std::mutex mutex;
    std::condition_variable reported;
    bool has_reported = false;

    // False when the cartridge did not report in time.
    bool wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return reported.wait_for(lock, limit, [this] { return has_reported; });
    }
};
inline CartridgeReport cartridge_report;

// The shell's configuration for booting the drawing cartridge into the window, paused through
// renderer_pause and reporting to cartridge_report.
inline zorvek::Configuration cartridge_window_configuration(SDL_Window* window) {
    zorvek::Configuration configuration = zorvek::test_cartridge::fake_shell_configuration();
    configuration.window_handle = {window, static_cast<uint32_t>(::gettid())};
    configuration.renderer_callbacks.create_render_context =
        [](uint8_t* rdram, zorvek::WindowHandle handle,
           bool developerMode) -> std::unique_ptr<kavrin::renderer::RendererContext> {
        return std::make_unique<PausableContext>(rdram, handle, developerMode);
    };
    zorvek::guest_cartridge::set_report_listener([](const std::vector<uint8_t>&) {
        std::lock_guard lock(cartridge_report.mutex);
        cartridge_report.has_reported = true;
        cartridge_report.reported.notify_all();
    });
    return configuration;
}

// An ImageMagick screenshot in the binary PPM form, read back (empty when unreadable). ImageMagick
// writes 16 bits a sample from a 24-bit screen, each the 8-bit value twice.
inline zorvekui::testing::ReferenceImage read_ppm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    if (!in || magic != "P6" || (maximum != 255 && maximum != 65535)) {
        return {};
    }
    const size_t sampleBytes = maximum == 255 ? 1 : 2;
    std::vector<uint8_t> bytes(size_t(width) * height * 3 * sampleBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in) {
        return {};
    }
    zorvekui::testing::ReferenceImage image{width, height, {}};
    for (size_t i = 0; i < bytes.size(); i += 3 * sampleBytes) {
        image.pixels.push_back({bytes[i], bytes[i + sampleBytes], bytes[i + 2 * sampleBytes], 255});
    }
    return image;
}

} // namespace zorvek::testing
