// Draws the displayed image into the swap chain's texture the way the video interface would place
// it: scaled to fit the window without cropping, centred, with the VI's gamma. Used by the present
// thread only.
#pragma once

#include "lumarc/user_configuration.hpp"
#include "lumarc/video_interface.hpp"

#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>

namespace Lumarc {

class ShaderLibrary;
struct VideoInterfaceDescriptorSet;

struct VIRenderParams {
    quarn::RenderDevice* device = nullptr;
    quarn::RenderCommandList* commandList = nullptr;
    const quarn::RenderTexture* texture = nullptr; // the displayed image, in the shader-read layout
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    const ShaderLibrary* shaderLibrary = nullptr;
    float scale[4] = {1.0f, 1.0f, 0.0f, 0.0f}; // the render target's resolution scale (x, y)
    uint32_t divisor = 1;                      // the target's downsample factor
    uint32_t textureSize[2] = {};
    UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Nearest;
    VI vi{};
    bool useVISize = false; // show only what the VI shows ("Remove Black Borders")
};

// The push constants of the video-interface pipelines.
struct VideoInterfaceCB {
    float videoResolution[2];
    float textureResolution[2];
    float gamma;
};
static_assert(sizeof(VideoInterfaceCB) == 20);

class VIRenderer {
public:
    VIRenderer();
    ~VIRenderer();

    // The part of the swap chain that shows the image. The image is the VI's displayed size with
    // useVISize (320 x 240 when the VI shows nothing) or else the console's 320 x 240, times the
    // scale and over the divisor (at least 1).
    static void computeOutputRect(uint32_t swapChainWidth, uint32_t swapChainHeight, const VI& vi,
                                  float scaleX, float scaleY, uint32_t divisor, bool useVISize,
                                  quarn::RenderViewport& viewport, quarn::RenderRect& scissor);
    // Records the draw of the image (a full-screen triangle clipped to the output rectangle) into
    // the command list, whose framebuffer is the swap chain's.
    void render(const VIRenderParams& params);

private:
    std::unique_ptr<VideoInterfaceDescriptorSet> descriptorSet;
    const quarn::RenderSampler* descriptorSampler = nullptr;
};

} // namespace Lumarc
