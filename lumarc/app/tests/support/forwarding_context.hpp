// A renderer context that hands every call to a renderer context of its own, made with the test's
// microcode rows: tests derive from it to watch or steer single calls on the Gfx Thread.
#pragma once

#include "kavrin/renderer/renderer_context.hpp"
#include "lumarc/lumarc_context.hpp"

namespace Lumarc::testing {

class ForwardingContext : public kavrin::renderer::RendererContext {
public:
    ForwardingContext(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode, GBIDatabase database)
        : inner(rdram, window, developerMode, std::move(database)) {}

    bool valid() override { return inner.valid(); }
    int get_setup_result() override { return inner.get_setup_result(); }
    int get_chosen_api() override { return inner.get_chosen_api(); }
    bool update_config(const kavrin::renderer::GraphicsConfig& oldConfig,
                       const kavrin::renderer::GraphicsConfig& newConfig) override {
        return inner.update_config(oldConfig, newConfig);
    }
    void enable_instant_present() override { inner.enable_instant_present(); }
    void send_dl(const OSTask* task) override { inner.send_dl(task); }
    void update_screen() override { inner.update_screen(); }
    void shutdown() override { inner.shutdown(); }
    int get_display_framerate() override { return inner.get_display_framerate(); }
    float get_resolution_scale() override { return inner.get_resolution_scale(); }

protected:
    merva64::renderer::LumarcContext inner;
};

} // namespace Lumarc::testing
