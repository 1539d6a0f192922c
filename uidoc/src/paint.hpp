// Painting: backgrounds, borders with per-corner radii, images, text and scrollbars, through the
// render interface. Geometry is built per element in its own coordinates, snapped to pixels, and kept
// until the element's paint values, layout or opacity change; scrolling only moves translations.
#pragma once

#include "uidoc/context.hpp"
#include "uidoc/font_engine.hpp"

#include <vector>

namespace uidoc {

// Appends vertices and the indices of their triangles to two lists.
struct PaintMesh {
    std::vector<Vertex>& vertices;
    std::vector<int>& indices;

    int add(float x, float y, Colour colour, float u = 0.0f, float v = 0.0f) {
        vertices.push_back({{x, y}, colour, {u, v}});
        return int(vertices.size()) - 1;
    }
    void quad(float l, float t, float r, float b, Colour colour, float u0 = 0, float v0 = 0, float u1 = 0,
              float v1 = 0) {
        if (r <= l || b <= t || colour.alpha == 0)
            return;
        const int a = add(l, t, colour, u0, v0), c = add(r, t, colour, u1, v0);
        const int d = add(r, b, colour, u1, v1), e = add(l, b, colour, u0, v1);
        indices.insert(indices.end(), {a, c, d, a, d, e});
    }
};

// Glyph quads drawn with one page of the glyph atlas.
struct TextMesh {
    std::vector<Vertex> vertices;
    std::vector<int> indices;
    int page = 0;
};

struct PaintCache {
    std::vector<Vertex> box_vertices; // background and border, untextured
    std::vector<int> box_indices;
    std::vector<Vertex> image_vertices;
    std::vector<int> image_indices;
    // Glyphs of the atlas page of the first glyph, and of further pages (rare: a page holds most
    // documents' glyphs), kept apart so that the common case reads no more memory than one mesh.
    TextMesh text;
    std::vector<TextMesh> other_text;
    Vector2 fraction;     // the fractional part of the origin the geometry was snapped for
    float opacity = 1.0f; // the opacity multiplied into the colours
    // Dropped geometry keeps its storage, so that building it again (a box moved by a fraction of a
    // pixel, say) allocates nothing.
    bool valid = false;
};

class Painter {
public:
    explicit Painter(Context& context) : context_(context) {}
    void paint_document(Document& document);
    // Drops the cached geometry of the element and of the box whose text it colours.
    static void invalidate(Element& element);

    // Glyphs shaped at `size`, the pen starting at `pen` on the baseline.
    struct GlyphRun {
        const std::vector<ShapedGlyph>* glyphs;
        float size;
        Vector2 pen;
        Colour colour;
    };
    // Appends the glyph quads of the runs, in coordinates relative to `origin` rounded to whole pixels,
    // with every glyph on whole pixels of the context, to the mesh of the glyph's atlas page.
    static void build_text(FontEngine& fonts, Vector2 origin, const std::vector<GlyphRun>& runs,
                           TextMesh& first, std::vector<TextMesh>& others);
    // Draws the meshes with their pages' textures.
    static void draw_text(FontEngine& fonts, RenderInterface& render, const TextMesh& first,
                          const std::vector<TextMesh>& others, Vector2 translation);

    struct Clip {
        float left = -1e9f, top = -1e9f, right = 1e9f, bottom = 1e9f;
        bool infinite = true;
        Clip intersect(float l, float t, float r, float b) const;
    };

private:
    struct Deferred {
        Element* element;
        Vector2 parent_origin;
        float parent_opacity;
        Clip clip, absolute_clip;
    };

    void paint_layer(Element& element, Vector2 parent_origin, float parent_opacity, Clip clip,
                     Clip absolute_clip);
    void paint_element(Element& element, Vector2 parent_origin, float parent_opacity, Clip clip,
                       Clip absolute_clip, std::vector<Deferred>& layer, bool is_layer_root);
    void build_cache(Element& element, Vector2 origin, float opacity);
    void draw_scrollbars(Element& element, Vector2 origin, float opacity);
    void apply_clip(const Clip& clip);

    Context& context_;
    bool scissor_on_ = false;
    int scissor_[4] = {0, 0, 0, 0};
};

} // namespace uidoc
