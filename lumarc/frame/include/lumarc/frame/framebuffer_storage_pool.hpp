// Conversion textures for guest framebuffer contents on their way into render targets: a value
// texture (colour, or depth as R32_FLOAT) and a mask of the pixels that changed, reused from frame
// to frame by kind and by size raised to multiples of 32. Entries are marked free, never freed,
// until the pool is destroyed. One thread at a time (its owner's lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <quarn/render_interface.hpp>

namespace Lumarc {

struct FramebufferChangesDrawDescriptorSet;
struct FramebufferChangesOutputDescriptorSet;

struct FramebufferStorageEntry {
    uint64_t id = 0;
    bool depth = false;
    uint32_t width = 0; // multiples of 32
    uint32_t height = 0;
    bool inUse = false;
    std::unique_ptr<quarn::RenderTexture> valueTexture;
    std::unique_ptr<quarn::RenderTexture> maskTexture;
    std::unique_ptr<FramebufferChangesDrawDescriptorSet> drawSet;     // samples both
    std::unique_ptr<FramebufferChangesOutputDescriptorSet> outputSet; // writes both

    FramebufferStorageEntry();
    FramebufferStorageEntry(FramebufferStorageEntry&&) noexcept;
    ~FramebufferStorageEntry();
};

class FramebufferStoragePool {
public:
    // A free entry of the kind and (rounded) size, marked in use; a new one when none is free.
    // Null, after a line on stderr, when its textures cannot be made (nothing is kept then).
    FramebufferStorageEntry* acquire(quarn::RenderDevice* device, bool depth, uint32_t width, uint32_t height,
                                     bool highPrecision);
    FramebufferStorageEntry* find(uint64_t id);
    void release(uint64_t id);
    void releaseAll();

    std::map<uint64_t, FramebufferStorageEntry> entries;
    uint64_t nextId = 1;
};

} // namespace Lumarc
