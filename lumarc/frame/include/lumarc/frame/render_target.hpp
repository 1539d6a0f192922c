// A GPU image standing for one N64 colour or depth image at the output resolution, and the drawing
// steps performed on it: clears, conversions between the colour and depth targets of one image, the
// draw of guest-memory changes, resolves of multisampled targets and the box-filtered downsample.
//
// A target is empty until its first resize, grows and never shrinks; each growth re-creates every
// texture, view, framebuffer and descriptor set, so cached framebuffers over it must be dropped. Each
// step records its own barriers on the worker's list. A target has no lock: it is used by one thread
// at a time (the shared ones under the SharedResources framebuffer mutex).
#pragma once

#include "lumarc/shaders/descriptor_sets.hpp"

#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>

namespace Lumarc {

class RenderWorker;
class ShaderLibrary;

enum class RenderTargetKind : uint32_t { Color = 1, Depth = 2 };

class RenderTarget {
public:
    // Push constants of the conversions between colour and depth targets.
    struct CopyConstants {
        uint32_t usesHDR;
    };
    static_assert(sizeof(CopyConstants) == 4);
    struct TextureCopyConstants {
        float uvScroll[2];
        float uvScale[2];
    };
    static_assert(sizeof(TextureCopyConstants) == 16);
    struct BoxFilterConstants {
        int32_t resolution[2];
        int32_t resolutionScale[2];
        int32_t misalignment[2];
    };
    static_assert(sizeof(BoxFilterConstants) == 24);

    // The size a side of a target may take.
    static constexpr uint32_t minSide = 1;
    static constexpr uint32_t maxSide = 16384;

    RenderTarget(uint32_t address, RenderTargetKind kind, const quarn::RenderMultisampling& multisampling,
                 bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    static quarn::RenderFormat colorBufferFormat(bool usesHDR) {
        return usesHDR ? quarn::RenderFormat::R16G16B16A16_UNORM : quarn::RenderFormat::R8G8B8A8_UNORM;
    }
    static quarn::RenderFormat depthBufferFormat() { return quarn::RenderFormat::D32_FLOAT; }
    // A 2D view of the texture in the given format; null without a texture.
    static std::unique_ptr<quarn::RenderTextureView> makeView(quarn::RenderTexture* texture,
                                                              quarn::RenderFormat format);

    // The size of an image of width x height at the scale, each side in [1, 16384], and the shift
    // that puts the centred image, scaled at the vertical scale, on a multiple of the integer
    // vertical scale.
    static void computeScaledSize(uint32_t width, uint32_t height, const float scale[2],
                                  uint32_t& scaledWidth, uint32_t& scaledHeight,
                                  int32_t& horizontalMisalignment);
    // Adjusts the x scale so that the scaled width is even.
    static void computeFixedResolutionScale(uint32_t width, float scale[2]);

    // Grows the textures to at least width x height; true when they were re-created.
    bool resize(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupColor(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupDepth(RenderWorker* worker, uint32_t width, uint32_t height);
    void releaseTextures();
    void setupDummy(RenderWorker* worker);

    // Converts the source (a depth target into this colour target, or a colour target into this
    // depth target) over the rectangle. Any other pairing records nothing and says so in one line.
    void copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, int32_t y, int32_t width,
                        int32_t height, const ShaderLibrary* library);
    // Resolves the multisampled source into this single-sample colour target, taking over its scale.
    void resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* library);
    // Draws the set's texture into the resolved texture (or the texture when there is none); records
    // no barriers.
    void drawTextureCopy(RenderWorker* worker, TextureCopyDescriptorSet* set, uint32_t x, uint32_t y,
                         uint32_t width, uint32_t height, const ShaderLibrary* library);
    // Draws the pixels of a converted guest-memory image whose changed flag is set: width x height N64
    // pixels from row rowOffset, at the target's resolution scale.
    void copyFromStorage(RenderWorker* worker, quarn::RenderTexture* valueTexture,
                         quarn::RenderTexture* maskTexture, FramebufferChangesDrawDescriptorSet* drawSet,
                         uint32_t width, uint32_t height, uint32_t rowOffset, const ShaderLibrary* library);
    void clearColor(RenderWorker* worker);
    void clearDepth(RenderWorker* worker);
    void markNeedsResolve() { needsResolve = true; }
    void resolveTarget(RenderWorker* worker, const ShaderLibrary* library);
    void downsample(RenderWorker* worker, const ShaderLibrary* library);

    quarn::RenderTexture* getResolvedTexture() const {
        return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
    }
    quarn::RenderTextureView* getResolvedTextureView() const {
        return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
    }
    bool isEmpty() const { return texture == nullptr; }
    bool isColor() const { return kind == RenderTargetKind::Color; }

    // Release order is the reverse of this list: descriptor sets first, the texture last.
    std::unique_ptr<quarn::RenderTexture> texture;
    std::unique_ptr<quarn::RenderTexture> resolvedTexture;
    std::unique_ptr<quarn::RenderTextureView> textureView;
    std::unique_ptr<quarn::RenderTextureView> resolvedTextureView;
    std::unique_ptr<quarn::RenderTexture> downsampledTexture;
    uint32_t downsampledMultiplier = 0;
    std::unique_ptr<quarn::RenderTexture> dummyTexture;
    std::unique_ptr<quarn::RenderFramebuffer> framebuffer;
    std::unique_ptr<quarn::RenderFramebuffer> resolvedFramebuffer;
    quarn::RenderMultisampling multisampling;
    quarn::RenderFormat format = quarn::RenderFormat::UNKNOWN;
    std::unique_ptr<TextureCopyDescriptorSet> textureCopySet;
    std::unique_ptr<TextureCopyDescriptorSet> tileCopySet;
    std::unique_ptr<TextureCopyDescriptorSet> resolveSet;
    std::unique_ptr<TextureInOutDescriptorSet> downsampleSet;
    std::unique_ptr<FramebufferToRamInputDescriptorSet> readbackSet;
    uint32_t address;
    uint32_t width = 0;
    uint32_t height = 0;
    RenderTargetKind kind;
    float resolutionScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t downsampleMultiplier = 1;
    int32_t horizontalMisalignment = 0;
    int32_t downsampleMisalignment = 0;
    bool needsResolve = false;
    bool usesHDR;

private:
    quarn::RenderFormat colorFormat() const { return colorBufferFormat(usesHDR); }
    // The framebuffer of the target's own texture (with the dummy colour texture for a depth
    // target), made on first need.
    void ensureFramebuffer(quarn::RenderDevice* device);
    // The source's set binding its texture for reading, made on first use.
    static TextureCopyDescriptorSet* readSet(quarn::RenderDevice* device, RenderTarget* source,
                                             std::unique_ptr<TextureCopyDescriptorSet>& set);
    std::unique_ptr<quarn::RenderTexture> makeTexture(quarn::RenderDevice* device,
                                                      const quarn::RenderMultisampling& samples,
                                                      quarn::RenderFormat textureFormat,
                                                      const quarn::RenderClearValue* clearValue,
                                                      quarn::RenderTextureFlags flags, uint32_t textureWidth,
                                                      uint32_t textureHeight, bool committed);
};

} // namespace Lumarc
