// The renderer's side of the runtime's renderer context: the Gfx Thread makes one through
// create_render_context and drives the renderer application through it.
#pragma once

#include "kavrin/renderer/renderer_context.hpp"
#include "lumarc/application.hpp"
#include "lumarc/user_configuration.hpp"
#include "zorvek/game_entry.hpp"

#include <cstdint>
#include <memory>
#include <quarn/render_interface_types.hpp>
#include <string>
#include <unordered_set>

namespace merva64::renderer {

class LumarcContext : public kavrin::renderer::RendererContext {
public:
    // The microcode database defaults to the built-in one; tests hand in the rows of their own builds.
    LumarcContext(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode,
                  Lumarc::GBIDatabase gbiDatabase = Lumarc::builtInGBIDatabase());
    ~LumarcContext() override;

    bool valid() override;
    int get_setup_result() override;
    int get_chosen_api() override;
    bool update_config(const kavrin::renderer::GraphicsConfig& oldConfig,
                       const kavrin::renderer::GraphicsConfig& newConfig) override;
    void enable_instant_present() override;
    void send_dl(const OSTask* task) override;
    void update_screen() override;
    void shutdown() override;
    int get_display_framerate() override;
    float get_resolution_scale() override;

    // None when set-up failed.
    Lumarc::Application* application() const { return app.get(); }

    // Applies the queued texture-pack actions and, when any arrived, replaces the texture cache's
    // packs with the enabled ones (clears them when none is left). Before each graphics task.
    void apply_texture_pack_actions();

private:
    int32_t setupResult = 0;
    int32_t chosenAPI = 0;
    std::unique_ptr<Lumarc::Application> app;
    // Mod ids; an id may be switched off by its mod without being enabled.
    std::unordered_set<std::string> enabledTexturePacks;
    std::unordered_set<std::string> secondaryDisabledTexturePacks;
};

std::unique_ptr<kavrin::renderer::RendererContext>
create_render_context(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode);

// Facts about the graphics device, written by a successful set-up; 0 and false before.
// The highest antialiasing level of both the colour and the depth format: 0 none, 1 2x, 2 4x, 3 8x.
int lumarc_max_msaa();
bool lumarc_sample_positions_supported();
bool lumarc_high_precision_fb_enabled();

// The runtime's graphics options in the renderer's settings; the manual refresh rate is kept to
// 10..1000 frames per second.
void map_graphics_config(const kavrin::renderer::GraphicsConfig& config,
                         Lumarc::UserConfiguration& userConfig);
// The antialiasing level for the sample counts that both target formats support.
int max_msaa_level(quarn::RenderSampleCounts sampleCounts, bool sampleLocationsSupported);
// The internal resolution's scale for a swap chain of that height.
float resolution_scale(const Lumarc::UserConfiguration& userConfig, uint32_t swapChainHeight);

} // namespace merva64::renderer
