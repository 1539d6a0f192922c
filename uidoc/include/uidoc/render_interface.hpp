// What the engine draws through. The application implements it on its graphics device; the engine
// calls it from Context::render, Context::update (which loads images and glyph atlas pages and
// releases what is no longer used, between frames) and Context::release_texture, on the thread that
// drives the context. No texture is released during a render.
#pragma once

#include "uidoc/property.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace uidoc {

using TextureHandle = uintptr_t; // 0: no texture (draw with plain white)

struct Vector2 {
    float x = 0.0f, y = 0.0f;
    friend bool operator==(const Vector2&, const Vector2&) = default;
};

// 20 bytes, the layout the render interface receives.
struct Vertex {
    Vector2 position;
    Colour colour; // premultiplied by nothing: straight alpha
    Vector2 tex_coord;
};
static_assert(sizeof(Vertex) == 20);
static_assert(offsetof(Vertex, colour) == 8);
static_assert(offsetof(Vertex, tex_coord) == 12);

class RenderInterface {
public:
    virtual ~RenderInterface() = default;

    // One indexed triangle list; `translation` is added to every vertex position.
    virtual void render_geometry(const Vertex* vertices, int vertex_count, const int* indices,
                                 int index_count, TextureHandle texture, Vector2 translation) = 0;
    virtual void enable_scissor_region(bool enable) = 0;
    virtual void set_scissor_region(int x, int y, int width, int height) = 0;
    // Loads an image file; returns false when it cannot. `source` is the path as the document gives it.
    virtual bool load_texture(TextureHandle& handle, int& width, int& height, const std::string& source) = 0;
    // Makes a texture of `width` x `height` RGBA pixels, 4 bytes each, rows top first.
    virtual bool generate_texture(TextureHandle& handle, const uint8_t* rgba, int width, int height) = 0;
    virtual void release_texture(TextureHandle handle) = 0;
    // A 4 x 4 column-major matrix applied after the translation, or null for the identity.
    virtual void set_transform(const float* matrix) = 0;
};

} // namespace uidoc
