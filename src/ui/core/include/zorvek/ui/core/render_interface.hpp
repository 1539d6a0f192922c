// What draws every shown document over the game image, on the renderer's own device: the holder the
// UI state keeps (made by the init hook, started and ended around each frame by the draw hook,
// emptied by the deinit hook), and the fronts through which any thread registers images under a
// texture path for documents to show.
//
// Images travel by value through a lock-free queue and are decoded and uploaded on the UI thread
// when a document first asks for their path; a path keeps the first image queued under it until
// release_image forgets it.
#pragma once

#include "zorvek/ui/core/ui_state.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvekui {

// One image queued under a texture path.
struct ImageFromBytes {
    enum Type : uint32_t { EncodedFile = 0, Rgba32 = 1 };
    uint32_t type = EncodedFile;
    int32_t width = 0;  // Rgba32 only
    int32_t height = 0; // Rgba32 only
    std::string path;
    // EncodedFile: a whole PNG or DDS file. Rgba32: width x height pixels, rows top first, 4 bytes
    // each (red, green, blue, alpha).
    std::vector<uint8_t> bytes;
};

class RmlRenderInterface_Lumarc_impl;

class RmlRenderInterface_Lumarc final : public UiRenderer {
public:
    RmlRenderInterface_Lumarc();
    ~RmlRenderInterface_Lumarc() override;

    // Makes a new implementation on the device, then drops the previous one. A device object that
    // cannot be made turns UI drawing off with one line on stderr; the UI still runs, undrawn.
    void init(quarn::RenderInterface* render_interface, quarn::RenderDevice* device) override;
    // Around the engine's update and render of one frame, on the UI thread; the list records the
    // presented frame with the swap-chain framebuffer set. The size is not 0.
    void start(quarn::RenderCommandList* command_list, int width, int height) override;
    void end(quarn::RenderCommandList* command_list, quarn::RenderFramebuffer* framebuffer) override;
    // Only after init.
    uidoc::RenderInterface& get_rml_interface() override;
    void reset();

private:
    std::unique_ptr<RmlRenderInterface_Lumarc_impl> impl;
};

// The renderer the init hook makes: register_renderer_hooks installs it unless a test installed its
// own factory.
std::unique_ptr<UiRenderer> make_lumarc_ui_renderer();

// Copy the image into the queue of the UI's render interface. Any thread (a short lock finds the
// queue, which itself takes no lock); dropped while no UI exists. What one thread queues and
// releases under a path keeps its order; what several threads do under one path does not.
void queue_image_from_bytes_file(std::string_view path, std::span<const uint8_t> bytes);
void queue_image_from_bytes_rgba32(std::string_view path, std::span<const uint8_t> bytes, int32_t width,
                                   int32_t height);
// Forgets the image queued under the path, so the next image queued under it is the one shown, and
// at the next frame releases the texture of the source for every document. Any thread. False while
// no UI exists (nothing is released).
bool release_image(std::string_view path);

} // namespace zorvekui
