// The shared image textures of a context.
#include "texture_cache.hpp"

#include "uidoc/context.hpp"

namespace uidoc {

// An entry stays in the map even when its load failed, so a later call for the same source gets
// the same object with handle 0, without a second attempt or warning, until sweep, release or
// clear removes it.
std::shared_ptr<const SharedTexture> TextureCache::acquire(const std::string& source, Context& context) {
    // Looking up an unknown source inserts an empty pointer, which the reference then fills below.
    std::shared_ptr<SharedTexture>& entry = entries_[source];
    if (entry)
        return entry;
    entry = std::make_shared<SharedTexture>();
    entry->source = source;
    int width = 0, height = 0;
    TextureHandle handle = 0;
    if (context.render_interface().load_texture(handle, width, height, source)) {
        entry->handle = handle;
        entry->size = {float(width), float(height)};
    } else {
        context.log(LogType::Warning, "cannot load image '" + source + "'");
    }
    return entry;
}

bool TextureCache::release(std::string_view source, RenderInterface& render) {
    const auto found = entries_.find(source);
    if (found == entries_.end())
        return false;
    SharedTexture& entry = *found->second;
    const bool loaded = entry.handle != 0;
    if (loaded)
        render.release_texture(entry.handle);
    // Holders still share this object after the map drops it, so the zero handle and the flag are
    // how they learn that the texture is gone.
    entry.handle = 0;
    entry.released = true;
    entries_.erase(found);
    ++release_generation_;
    return loaded;
}

void TextureCache::sweep(RenderInterface& render) {
    std::erase_if(entries_, [&](const auto& entry) {
        // A count of one is the map's own pointer, so no element holds the texture.
        if (entry.second.use_count() > 1)
            return false;
        if (entry.second->handle != 0)
            render.release_texture(entry.second->handle);
        return true;
    });
}

void TextureCache::clear(RenderInterface& render) {
    for (const auto& [source, entry] : entries_) {
        if (entry->handle != 0)
            render.release_texture(entry->handle);
    }
    entries_.clear();
}

} // namespace uidoc
