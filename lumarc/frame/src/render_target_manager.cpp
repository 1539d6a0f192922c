/*
 * Hands out render targets by the hash of their key and caches the framebuffers built on top of
 * them. A target lookup consults the overrides first, then the owned targets, creating one on a
 * miss. Framebuffers are cached by the hash of their description, and a hit is returned without
 * comparing the targets passed in. Entries keep raw target pointers, so removeTarget has to drop
 * them before a target goes away.
 */
#include "lumarc/frame/render_target_manager.hpp"

#include <cstdio>
#include <xxhash.h>

namespace Lumarc {

uint64_t RenderTargetKey::hash() const {
    // The raw bytes of the key are hashed, so two keys match only when every byte agrees, any
    // padding included.
    return XXH3_64bits(this, sizeof(*this));
}

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool skipOverrides) {
    const uint64_t hash = key.hash();
    if (!skipOverrides) {
        if (auto found = overrides.find(hash); found != overrides.end()) {
            return found->second;
        }
    }
    // A miss inserts an empty slot that is filled right below. The multisampling and usesHDR
    // settings are read only at that moment, so an existing target keeps what it was created with.
    std::unique_ptr<RenderTarget>& target = targets[hash];
    if (target == nullptr) {
        target = std::make_unique<RenderTarget>(key.address, static_cast<RenderTargetKind>(key.kind),
                                                multisampling, usesHDR);
    }
    return target.get();
}

void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) {
    // The override is not owned here and must outlive its registration. A second call for the same
    // key replaces the first.
    overrides[key.hash()] = target;
}

size_t RenderTargetManager::removeOverride(const RenderTargetKey& key) {
    return overrides.erase(key.hash());
}

namespace {

// None when a given target has no texture (it was never sized, or its creation failed).
std::unique_ptr<quarn::RenderFramebuffer> makeFramebuffer(quarn::RenderDevice* device,
                                                          RenderTarget* colorTarget,
                                                          RenderTarget* depthTarget, bool readOnlyDepth) {
    // A null target is allowed and just leaves its attachment out.
    if ((colorTarget != nullptr && colorTarget->isEmpty()) ||
        (depthTarget != nullptr && depthTarget->isEmpty())) {
        return nullptr;
    }
    quarn::RenderFramebufferDesc desc;
    const quarn::RenderTexture* colorAttachment =
        colorTarget != nullptr ? colorTarget->texture.get() : nullptr;
    if (colorAttachment != nullptr) {
        // The description points at the local variable, which therefore has to live until
        // createFramebuffer returns.
        desc.colorAttachments = &colorAttachment;
        desc.colorAttachmentsCount = 1;
    }
    desc.depthAttachment = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
    desc.depthAttachmentReadOnly = readOnlyDepth;
    return device->createFramebuffer(desc);
}

} // namespace

const RenderFramebufferEntry*
RenderFramebufferCache::getFramebuffer(const RenderFramebufferDescription& description,
                                       RenderTarget* colorTarget, RenderTarget* depthTarget) {
    const uint64_t hash = XXH3_64bits(description.data(), description.size());
    if (auto found = entries.find(hash); found != entries.end()) {
        return &found->second;
    }
    RenderFramebufferEntry entry;
    entry.description = description;
    entry.colorTarget = colorTarget;
    entry.depthTarget = depthTarget;
    entry.framebuffer = makeFramebuffer(device, colorTarget, depthTarget, false);
    // Without a depth target the read-only variant stays null, which does not count as a failure.
    if (depthTarget != nullptr) {
        entry.framebufferReadOnlyDepth = makeFramebuffer(device, colorTarget, depthTarget, true);
    }
    const bool made =
        entry.framebuffer != nullptr && (depthTarget == nullptr || entry.framebufferReadOnlyDepth != nullptr);
    if (!made) {
        std::fprintf(stderr,
                     "Unable to create the framebuffer of render targets #%u and #%u; its pass is skipped.\n",
                     colorTarget != nullptr ? colorTarget->address : 0u,
                     depthTarget != nullptr ? depthTarget->address : 0u);
        // Failures are not cached, so the next request tries again and can succeed once the
        // targets have textures.
        return nullptr;
    }
    return &entries.emplace(hash, std::move(entry)).first->second;
}

void RenderFramebufferCache::removeTarget(const RenderTarget* target) {
    std::erase_if(entries, [target](const auto& item) {
        return item.second.colorTarget == target || item.second.depthTarget == target;
    });
}

} // namespace Lumarc
