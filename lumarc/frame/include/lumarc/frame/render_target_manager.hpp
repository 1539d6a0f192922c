// The render target of every N64 image the renderer draws into, found by its key and made on first
// use, and the cache of the quarn framebuffers that bind a colour and a depth target together.
//
// Both are keyed by the XXH3-64 hash of their key bytes alone. Neither locks: the front's pair is
// used by its thread, the shared manager under the SharedResources framebuffer mutex, the workload
// queue's cache by the workload thread.
#pragma once

#include "lumarc/frame/render_target.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>
#include <unordered_map>

namespace Lumarc {

struct RenderTargetKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    uint32_t kind = 0; // 1 colour, 2 depth

    RenderTargetKey() = default;
    RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, RenderTargetKind kind)
        : address(address), width(width), siz(siz), kind(static_cast<uint32_t>(kind)) {}
    bool isEmpty() const { return width == 0 || kind == 0; }
    uint64_t hash() const;
};
static_assert(sizeof(RenderTargetKey) == 16);

class RenderTargetManager {
public:
    void setMultisampling(const quarn::RenderMultisampling& newMultisampling) {
        multisampling = newMultisampling;
    }
    void setUsesHDR(bool value) { usesHDR = value; }
    // The key's target (an override standing in for it unless skipOverrides), made empty on first use.
    RenderTarget* get(const RenderTargetKey& key, bool skipOverrides = false);
    void setOverride(const RenderTargetKey& key, RenderTarget* target);
    size_t removeOverride(const RenderTargetKey& key);
    // Destroys every owned target; the overrides stay.
    void destroyAll() { targets.clear(); }

    std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
    std::unordered_map<uint64_t, RenderTarget*> overrides;
    quarn::RenderMultisampling multisampling;
    bool usesHDR = false;
};

// What the workload pass describes a framebuffer with: the colour and depth keys and one value of
// its own. Opaque to the cache.
using RenderFramebufferDescription = std::array<uint8_t, 36>;

struct RenderFramebufferEntry {
    RenderFramebufferDescription description{};
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::unique_ptr<quarn::RenderFramebuffer> framebuffer;
    std::unique_ptr<quarn::RenderFramebuffer> framebufferReadOnlyDepth;
};

class RenderFramebufferCache {
public:
    explicit RenderFramebufferCache(quarn::RenderDevice* device) : device(device) {}

    // The entry of the description, made on first use over the targets' current textures. None when
    // its framebuffer could not be made: such an entry is not kept, so a later call tries again.
    const RenderFramebufferEntry* getFramebuffer(const RenderFramebufferDescription& description,
                                                 RenderTarget* colorTarget, RenderTarget* depthTarget);
    void reset() { entries.clear(); }
    // Forgets every entry over the target (its textures were re-created).
    void removeTarget(const RenderTarget* target);
    size_t size() const { return entries.size(); }

private:
    quarn::RenderDevice* device;
    std::unordered_map<uint64_t, RenderFramebufferEntry> entries;
};

} // namespace Lumarc
