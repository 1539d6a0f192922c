// The images of a context's documents: one texture per source, shared by every element that shows
// it.
//
// Elements hold their texture by a shared pointer, which they may drop on any thread (an element of
// a hidden document removed by the thread that builds it); only the thread that updates the context
// loads and releases textures. A texture no element holds any more is released by the next update,
// between frames, so a frame never loses a texture it draws with. Releasing a source makes every
// holder load it again at its next layout.
#pragma once

#include "uidoc/render_interface.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace uidoc {

class Context;

struct SharedTexture {
    std::string source;
    TextureHandle handle = 0; // 0: the source could not be loaded
    Vector2 size;
    bool released = false; // released by source: its holders load it again
};

class TextureCache {
public:
    // The texture of the source, loaded now if no element holds it. Failures are logged once.
    std::shared_ptr<const SharedTexture> acquire(const std::string& source, Context& context);
    // Releases the source's texture for every holder; true when one was loaded.
    bool release(std::string_view source, RenderInterface& render);
    // Releases the textures that no element holds.
    void sweep(RenderInterface& render);
    void clear(RenderInterface& render);
    // Counts releases by source: documents that have not seen the last one look for holders.
    uint64_t release_generation() const { return release_generation_; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::shared_ptr<SharedTexture>, Hash, std::equal_to<>> entries_;
    uint64_t release_generation_ = 0;
};

} // namespace uidoc
