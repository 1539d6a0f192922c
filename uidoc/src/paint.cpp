// Painting. Order within a layer: the element's background and border, its image and text, its
// in-flow children, its scrollbars; positioned descendants are set aside and painted after the
// layer's in-flow content, in tree order (stable by z-index), each as a layer of its own.
#include "paint.hpp"

#include "layout.hpp"
#include "uidoc/font_engine.hpp"

#include <algorithm>
#include <cmath>

namespace uidoc {
namespace {

constexpr float pi = 3.14159265358979f;

// Scales alpha alone and leaves the other channels as they are. Opacity must lie between 0 and 1,
// or the result would not fit a byte. Halves round up: 255 at 0.5 is 127.5 and becomes 128.
Colour with_opacity(Colour colour, float opacity) {
    colour.alpha = uint8_t(std::lround(float(colour.alpha) * opacity));
    return colour;
}

// Points of a rounded rectangle, corner by corner (top-left, top-right, bottom-right, bottom-left),
// `segments` + 1 points per corner, clockwise from the left end of the top-left arc.
void rounded_outline(float l, float t, float r, float b, const std::array<Vector2, 4>& radii, int segments,
                     std::vector<Vector2>& points) {
    // Each arc's centre lies inward from its corner by that corner's radii. A zero radius puts all
    // points of the corner on one spot but keeps their number, so two outlines with equal
    // `segments` pair up index by index.
    const std::array<Vector2, 4> centres{
        Vector2{l + radii[0].x, t + radii[0].y}, Vector2{r - radii[1].x, t + radii[1].y},
        Vector2{r - radii[2].x, b - radii[2].y}, Vector2{l + radii[3].x, b - radii[3].y}};
    for (int corner = 0; corner < 4; ++corner) {
        // Since y grows downward, rising angles run clockwise on screen. Corner 0 starts at pi,
        // the point (l, t + radius), and ends a quarter turn later at (l + radius, t).
        const float start = pi + float(corner) * pi / 2.0f;
        for (int s = 0; s <= segments; ++s) {
            const float angle = start + float(s) / float(segments) * pi / 2.0f;
            points.push_back({centres[corner].x + std::cos(angle) * radii[corner].x,
                              centres[corner].y + std::sin(angle) * radii[corner].y});
        }
    }
}

// Appends background and border to the mesh in coordinates local to the box, with its top-left
// corner at 0,0. Sizes are expected already snapped to whole pixels, as build_cache passes them.
void build_box(PaintMesh mesh, float width, float height, const std::array<float, 4>& border,
               const PaintStyle& paint, float opacity) {
    const Colour background = with_opacity(paint.background, opacity);
    std::array<Colour, 4> colours;
    for (int side = 0; side < 4; ++side)
        colours[side] = with_opacity(paint.border_colour[side], opacity);
    std::array<float, 4> radius;
    for (int corner = 0; corner < 4; ++corner)
        radius[corner] = std::max(0.0f, paint.radius[corner].resolve(std::min(width, height)));
    // Radii that do not fit their sides shrink together.
    float scale = 1.0f;
    // The tightest side sets one scale for all four corners, which keeps their proportions. With a
    // width of 100 and two radii of 80, the scale is 100 / 160 = 0.625 and both become 50. The
    // second test avoids dividing by zero.
    auto fit = [&](float side, float a, float b) {
        if (a + b > side && a + b > 0)
            scale = std::min(scale, side / (a + b));
    };
    fit(width, radius[0], radius[1]), fit(width, radius[3], radius[2]);
    fit(height, radius[0], radius[3]), fit(height, radius[1], radius[2]);
    for (float& r : radius)
        r *= scale;
    const bool rounded = std::any_of(radius.begin(), radius.end(), [](float r) { return r > 0.0f; });

    // The top and bottom strips span the full width and the side strips fit between them, so no
    // corner is covered twice; a translucent border would look darker there.
    if (!rounded) {
        mesh.quad(0, 0, width, height, background);
        mesh.quad(0, 0, width, border[Top], colours[Top]);
        mesh.quad(0, height - border[Bottom], width, height, colours[Bottom]);
        mesh.quad(0, border[Top], border[Left], height - border[Bottom], colours[Left]);
        mesh.quad(width - border[Right], border[Top], width, height - border[Bottom], colours[Right]);
        return;
    }
    // Half the largest radius, kept within 3 to 16: a radius of 4 gives 3 segments, 20 gives 10
    // and 40 gives 16. Both outlines must use the same number, as the ring joins them point by
    // point.
    const int segments = std::clamp(int(*std::max_element(radius.begin(), radius.end()) / 2.0f), 3, 16);
    std::vector<Vector2> outer, inner;
    rounded_outline(0, 0, width, height,
                    {Vector2{radius[0], radius[0]}, Vector2{radius[1], radius[1]},
                     Vector2{radius[2], radius[2]}, Vector2{radius[3], radius[3]}},
                    segments, outer);
    // Inner radii: the outer radius less the adjoining border widths.
    const std::array<Vector2, 4> inner_radii{
        Vector2{std::max(0.0f, radius[0] - border[Left]), std::max(0.0f, radius[0] - border[Top])},
        Vector2{std::max(0.0f, radius[1] - border[Right]), std::max(0.0f, radius[1] - border[Top])},
        Vector2{std::max(0.0f, radius[2] - border[Right]), std::max(0.0f, radius[2] - border[Bottom])},
        Vector2{std::max(0.0f, radius[3] - border[Left]), std::max(0.0f, radius[3] - border[Bottom])}};
    // A corner of radius 10 between a left border of 4 and a top border of 2 has an inner arc 6
    // wide and 8 high. Where the border is as thick as the radius or thicker, the inner corner is
    // sharp.
    rounded_outline(border[Left], border[Top], width - border[Right], height - border[Bottom], inner_radii,
                    segments, inner);
    if (background.alpha != 0) {
        // The background is a fan of triangles around the centre, which works because the outline
        // is convex. `first` is read after the centre was added, so it is the index of the first
        // outline point.
        const int centre = mesh.add(width / 2.0f, height / 2.0f, background);
        const int first = int(mesh.vertices.size());
        for (const Vector2& p : outer)
            mesh.add(p.x, p.y, background);
        const int count = int(outer.size());
        // The modulo closes the fan: with 16 points, the last triangle joins point 15 to point 0.
        for (int i = 0; i < count; ++i)
            mesh.indices.insert(mesh.indices.end(), {centre, first + i, first + (i + 1) % count});
    }
    if (border[Top] + border[Right] + border[Bottom] + border[Left] <= 0.0f)
        return;
    // The ring between the outlines; each corner's first half takes the colour of the side before it.
    static constexpr std::array<std::array<int, 2>, 4> corner_sides{
        {{Left, Top}, {Top, Right}, {Right, Bottom}, {Bottom, Left}}};
    const int per_corner = segments + 1;
    const int count = int(outer.size());
    for (int i = 0; i < count; ++i) {
        const int corner = i / per_corner, step = i % per_corner;
        const int next = (i + 1) % count;
        // With 3 segments a corner has 4 points: steps 0 and 1 take the side before it, 2 and 3
        // the side after. The last step leads to the next corner's first point, so its quad is the
        // straight part of that side.
        const int side = step < per_corner / 2 ? corner_sides[corner][0] : corner_sides[corner][1];
        const float width_here = border[side];
        if (width_here <= 0.0f || colours[side].alpha == 0)
            continue;
        // Each quad gets four vertices of its own. Shared ones would blend the colours of two
        // sides where they meet.
        const int a = mesh.add(outer[i].x, outer[i].y, colours[side]);
        const int b = mesh.add(outer[next].x, outer[next].y, colours[side]);
        const int c = mesh.add(inner[next].x, inner[next].y, colours[side]);
        const int d = mesh.add(inner[i].x, inner[i].y, colours[side]);
        mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
    }
}

// Product of the opacities from `source` up to, but without, `container`, whose own opacity the
// caller already has. A span at 0.5 inside one at 0.8 gives 0.4; `source` equal to `container`
// gives 1.
float effective_opacity_below(const Element* source, const Element* container) {
    float opacity = 1.0f;
    for (const Element* e = source; e != nullptr && e != container; e = e->parent())
        opacity *= e->computed().paint.opacity;
    return opacity;
}

} // namespace

// Rectangles that do not overlap give right < left or bottom < top; apply_clip turns that into a
// size of zero. The edges of an infinite clip go through the same comparisons, so they must lie
// beyond any real rectangle.
Painter::Clip Painter::Clip::intersect(float l, float t, float r, float b) const {
    Clip clip;
    clip.infinite = false;
    clip.left = std::max(left, l), clip.top = std::max(top, t);
    clip.right = std::min(right, r), clip.bottom = std::min(bottom, b);
    return clip;
}

void Painter::invalidate(Element& element) {
    // Text is drawn by the box that holds its lines: the nearest ancestor that is not inline.
    for (Element* e = &element; e != nullptr; e = e->parent()) {
        // Only marks the cache; paint_element rebuilds it at the next paint. An element not
        // painted yet has none.
        if (e->paint_cache_)
            e->paint_cache_->valid = false;
        // The element itself does not end the walk, so its parent is marked too. For a span inside
        // a bold span inside a block, all three are marked and the walk stops at the block.
        if (e != &element && !is_inline_level(*e))
            break;
    }
}

// Sends the renderer only what changed, tracked in scissor_on_ and scissor_. The last region is
// remembered while scissoring is off and not sent again if it is unchanged, so the renderer has to
// keep it.
void Painter::apply_clip(const Clip& clip) {
    RenderInterface& render = context_.render_interface();
    if (clip.infinite) {
        if (scissor_on_)
            render.enable_scissor_region(false);
        scissor_on_ = false;
        return;
    }
    // Edges are rounded, not sizes, so clips that share an edge meet on the same pixel: 10.4 to
    // 20.6 becomes 10 to 21, a width of 11. An inverted clip ends up with size 0.
    const int left = int(std::lround(clip.left)), top = int(std::lround(clip.top));
    const int width = std::max(0, int(std::lround(clip.right)) - left);
    const int height = std::max(0, int(std::lround(clip.bottom)) - top);
    if (!scissor_on_)
        render.enable_scissor_region(true);
    scissor_on_ = true;
    if (scissor_[0] != left || scissor_[1] != top || scissor_[2] != width || scissor_[3] != height) {
        render.set_scissor_region(left, top, width, height);
        scissor_[0] = left, scissor_[1] = top, scissor_[2] = width, scissor_[3] = height;
    }
}

void Painter::paint_document(Document& document) {
    context_.render_interface().set_transform(nullptr);
    scissor_on_ = true; // forces the first apply_clip to switch it off explicitly
    apply_clip(Clip{});
    paint_layer(document, {0.0f, 0.0f}, 1.0f, Clip{}, Clip{});
    // Leaves scissoring off, so drawing that follows the document is not cut by its last clip.
    apply_clip(Clip{});
}

// Every layer has a list of its own, so a z-index competes only with those set aside in the same
// layer. Even the lowest is painted after the layer's in-flow content. The list holds plain
// pointers, so the tree must not change while it is painted.
void Painter::paint_layer(Element& element, Vector2 parent_origin, float parent_opacity, Clip clip,
                          Clip absolute_clip) {
    std::vector<Deferred> layer;
    paint_element(element, parent_origin, parent_opacity, clip, absolute_clip, layer, true);
    std::stable_sort(layer.begin(), layer.end(), [](const Deferred& a, const Deferred& b) {
        return a.element->computed().paint.z_index < b.element->computed().paint.z_index;
    });
    for (const Deferred& deferred : layer)
        paint_layer(*deferred.element, deferred.parent_origin, deferred.parent_opacity, deferred.clip,
                    deferred.absolute_clip);
}

// `parent_origin` already includes the parent's scroll offset, and `parent_opacity` is the product
// of all opacities above. Positioned descendants go to `layer` instead of being painted.
void Painter::paint_element(Element& element, Vector2 parent_origin, float parent_opacity, Clip clip,
                            Clip absolute_clip, std::vector<Deferred>& layer, bool is_layer_root) {
    const LayoutStyle& layout = element.computed().layout;
    if (layout.display == Display::None || element.is_text())
        return;
    // Keeps the parent's origin, opacity and clips, so that the later paint_layer call puts the
    // element where it would be now. The root flag stops that call from setting the same element
    // aside again, which would recurse without end.
    if (!is_layer_root && layout.position != Position::Static) {
        layer.push_back({&element, parent_origin, parent_opacity,
                         layout.position == Position::Absolute ? absolute_clip : clip, absolute_clip});
        return;
    }
    const Box& box = element.box_;
    const Vector2 origin{parent_origin.x + box.offset.x, parent_origin.y + box.offset.y};
    const float opacity = parent_opacity * element.computed().paint.opacity;
    // Opacity multiplies down the tree, so the whole subtree is invisible, including positioned
    // descendants, which are then not queued either.
    if (opacity <= 0.0f)
        return;
    // An absolute element takes the clip of its nearest positioned ancestor or layer root, so a
    // static scroll container in between does not cut it.
    const Clip own_clip = layout.position == Position::Absolute ? absolute_clip : clip;

    // Geometry is stored relative to a whole-pixel origin. Moving from x 10.25 to 13.25 leaves the
    // fraction at 0.25, so the cache is reused and only the translation changes.
    const Vector2 snapped{std::round(origin.x), std::round(origin.y)};
    const Vector2 fraction{origin.x - snapped.x, origin.y - snapped.y};
    PaintCache* cache = element.paint_cache_.get();
    FontEngine& fonts = context_.fonts();
    // The fraction decides how edges round and the opacity is baked into the vertex colours, so a
    // change in either needs a rebuild. The pointer is fetched again because build_cache creates a
    // missing cache.
    if (cache == nullptr || !cache->valid || cache->fraction != fraction || cache->opacity != opacity) {
        build_cache(element, origin, opacity);
        cache = element.paint_cache_.get();
    }
    RenderInterface& render = context_.render_interface();
    if (!cache->box_vertices.empty() || !cache->image_vertices.empty() || !cache->text.vertices.empty())
        apply_clip(own_clip);
    if (!cache->box_vertices.empty())
        render.render_geometry(cache->box_vertices.data(), int(cache->box_vertices.size()),
                               cache->box_indices.data(), int(cache->box_indices.size()), 0, snapped);
    // The handle is read at each paint, not cached, so image geometry from an earlier build is
    // skipped once the handle is 0.
    if (!cache->image_vertices.empty() && element.image_handle() != 0)
        render.render_geometry(cache->image_vertices.data(), int(cache->image_vertices.size()),
                               cache->image_indices.data(), int(cache->image_indices.size()),
                               element.image_handle(), snapped);
    if (!cache->text.vertices.empty())
        draw_text(fonts, render, cache->text, cache->other_text, snapped);

    // Children are clipped to the padding box of a scroll container and move with its scroll offset.
    Clip child_clip = own_clip;
    // One axis that is not visible is enough to clip both. A box at x 10, 100 wide with borders of
    // 2, clips its children to 12 through 108.
    if (layout.overflow_x != Overflow::Visible || layout.overflow_y != Overflow::Visible) {
        child_clip = own_clip.intersect(origin.x + box.border[Left], origin.y + box.border[Top],
                                        origin.x + box.width - box.border[Right],
                                        origin.y + box.height - box.border[Bottom]);
    }
    // A positioned element or layer root is the reference for absolute descendants and hands them
    // its own child clip; a static one passes on what it received.
    const Clip child_absolute_clip =
        layout.position != Position::Static || is_layer_root ? child_clip : absolute_clip;
    // Only children move with the scroll offset; the element's own box, text and scrollbars use
    // the unscrolled origin.
    const Vector2 child_origin{origin.x - element.scroll_.x, origin.y - element.scroll_.y};
    for (const auto& child : element.children_) {
        if (!child->is_text()) // text is drawn by the box that holds its lines
            paint_element(*child, child_origin, opacity, child_clip, child_absolute_clip, layer, false);
    }
    if (element.computed().paint.visible && element.has_decorations()) {
        apply_clip(child_clip);
        element.render_decorations(context_.render_interface(), origin, opacity);
    }
    // Drawn after the children, so the bars lie over in-flow content. The clip must be set again,
    // since painting the children may have left another in place.
    if (box.vertical_scrollbar || box.horizontal_scrollbar) {
        apply_clip(own_clip);
        draw_scrollbars(element, snapped, opacity);
    }
}

// Refills the element's meshes and records the fraction and opacity they were built for, which
// paint_element compares. Clearing keeps the vectors' memory for the next rebuild.
void Painter::build_cache(Element& element, Vector2 origin, float opacity) {
    if (!element.paint_cache_)
        element.paint_cache_ = std::make_unique<PaintCache>();
    PaintCache* cache = element.paint_cache_.get();
    for (std::vector<Vertex>* vertices :
         {&cache->box_vertices, &cache->image_vertices, &cache->text.vertices})
        vertices->clear();
    for (std::vector<int>* indices : {&cache->box_indices, &cache->image_indices, &cache->text.indices})
        indices->clear();
    cache->text.page = 0;
    cache->other_text.clear();
    cache->valid = true;
    const Vector2 snapped{std::round(origin.x), std::round(origin.y)};
    cache->fraction = {origin.x - snapped.x, origin.y - snapped.y};
    cache->opacity = opacity;
    const Box& box = element.box_;
    const PaintStyle& paint = element.computed().paint;
    // Edges snap to whole pixels in context coordinates, then become local to the snapped origin.
    auto snap_x = [&](float x) { return std::round(origin.x + x) - snapped.x; };
    // With an origin of 10.4 and an edge at 20.3, 30.7 rounds to 31, so the local edge is 21. A
    // neighbour starting at 30.7 also rounds to 31, leaving neither gap nor overlap.
    auto snap_y = [&](float y) { return std::round(origin.y + y) - snapped.y; };
    if (paint.visible) {
        const float width = snap_x(box.width), height = snap_y(box.height);
        // Border widths are differences between snapped edges, so they fit the snapped box
        // exactly. A very thin border can round to 0: in a box 50 wide at a whole pixel, a right
        // border of 0.3 has both edges at 50.
        std::array<float, 4> border{snap_y(box.border[Top]), width - snap_x(box.width - box.border[Right]),
                                    height - snap_y(box.height - box.border[Bottom]),
                                    snap_x(box.border[Left])};
        build_box(PaintMesh{cache->box_vertices, cache->box_indices}, width, height, border, paint, opacity);
        if (element.image_handle() != 0) {
            // The image fills the content box, inside border and padding, with the whole texture
            // stretched over it.
            const float left = snap_x(box.border[Left] + box.padding[Left]);
            const float top = snap_y(box.border[Top] + box.padding[Top]);
            const float right = snap_x(box.width - box.border[Right] - box.padding[Right]);
            const float bottom = snap_y(box.height - box.border[Bottom] - box.padding[Bottom]);
            PaintMesh{cache->image_vertices, cache->image_indices}.quad(
                left, top, right, bottom, with_opacity(paint.image_color, opacity), 0, 0, 1, 1);
        }
    }
    // Text is handled outside the visibility test above because each run follows its own source
    // element: a visible span in a hidden box still shows.
    if (element.text_layout_) {
        thread_local std::vector<GlyphRun> runs; // kept for the next element's text
        runs.clear();
        // A run keeps a pointer to the layout's glyphs, so the list is valid only until build_text
        // has used it. Its opacity joins the box's with that of the inline elements between: 0.5
        // and 0.5 give 0.25.
        for (const TextRun& run : element.text_layout_->runs) {
            const PaintStyle& source = run.style_source->computed().paint;
            if (source.visible)
                runs.push_back({&run.glyphs,
                                run.size,
                                {run.x, run.baseline},
                                with_opacity(source.color,
                                             opacity * effective_opacity_below(run.style_source, &element))});
        }
        build_text(context_.fonts(), origin, runs, cache->text, cache->other_text);
    }
}

// Makes one quad per glyph, grouped by atlas page because a draw call uses a single texture.
// `first` takes the page of the first drawn glyph, and `others` grows only when a glyph lies on
// another page.
void Painter::build_text(FontEngine& fonts, Vector2 origin, const std::vector<GlyphRun>& runs,
                         TextMesh& first, std::vector<TextMesh>& others) {
    const Vector2 snapped{std::round(origin.x), std::round(origin.y)};
    constexpr float page = float(FontEngine::atlas_page_size);
    for (const GlyphRun& run : runs) {
        // Rounded once per run, so all its glyphs sit on the same pixel row.
        const float baseline = std::round(origin.y + run.pen.y) - snapped.y;
        const float scale = FontEngine::raster_scale(run.size);
        for (const ShapedGlyph& glyph : *run.glyphs) {
            const AtlasGlyph& placed = fonts.atlas_glyph(glyph.face, run.size, glyph.glyph);
            // A glyph without width, such as a blank, needs no quad. Skipping it here also keeps
            // it from choosing the page of `first`.
            if (placed.width == 0)
                continue;
            if (first.vertices.empty())
                first.page = placed.page;
            TextMesh* mesh = &first;
            if (placed.page != first.page) {
                auto other = std::find_if(others.begin(), others.end(),
                                          [&](const TextMesh& m) { return m.page == placed.page; });
                // Adding a mesh can move the others in memory, so the pointer is looked up again
                // for each glyph and not kept.
                mesh = other != others.end() ? &*other : &others.emplace_back(TextMesh{{}, {}, placed.page});
            }
            const float x = std::round(origin.x + (run.pen.x + glyph.x)) - snapped.x +
                            std::round(float(placed.bearing_x) * scale);
            // bearing_y counts upward from the baseline while y grows downward: with a baseline of
            // 20, a bearing of 12 and a scale of 1, the glyph's top is at 8.
            const float y = baseline - std::round(float(placed.bearing_y) * scale);
            // The size on screen is scaled, but texture coordinates use the unscaled atlas pixels
            // divided by the page size.
            PaintMesh{mesh->vertices, mesh->indices}.quad(
                x, y, x + std::round(float(placed.width) * scale),
                y + std::round(float(placed.height) * scale), run.colour, float(placed.x) / page,
                float(placed.y) / page, float(placed.x + placed.width) / page,
                float(placed.y + placed.height) / page);
        }
    }
}

void Painter::draw_text(FontEngine& fonts, RenderInterface& render, const TextMesh& first,
                        const std::vector<TextMesh>& others, Vector2 translation) {
    // The page's texture is requested at draw time, so the cached mesh stores just the page
    // number.
    const auto draw = [&](const TextMesh& mesh) {
        if (!mesh.vertices.empty())
            render.render_geometry(mesh.vertices.data(), int(mesh.vertices.size()), mesh.indices.data(),
                                   int(mesh.indices.size()), fonts.page_texture(mesh.page), translation);
    };
    draw(first);
    for (const TextMesh& mesh : others)
        draw(mesh);
}

// Built afresh at every paint, so scrolling does not need to invalidate the element's cache.
void Painter::draw_scrollbars(Element& element, Vector2 snapped, float opacity) {
    const Box& box = element.box_;
    const float bar = context_.scrollbar_width();
    std::vector<Vertex> vertices;
    std::vector<int> indices;
    PaintMesh mesh{vertices, indices};
    const Colour track = with_opacity({0, 0, 0, 60}, opacity),
                 thumb = with_opacity({200, 200, 200, 200}, opacity);
    // One bar: the track along `length` from `start` on the main axis at `across` on the other, and
    // the thumb sized by how much of the extent is visible.
    auto bar_geometry = [&](bool vertical, float start, float across, float length, float extent,
                            float scroll) {
        // Maps main and cross axis to x and y, so one calculation serves both bars.
        auto rect = [&](float main0, float main1, float cross0, float cross1, Colour colour) {
            if (vertical)
                mesh.quad(cross0, main0, cross1, main1, colour);
            else
                mesh.quad(main0, cross0, main1, cross1, colour);
        };
        rect(start, start + length, across, across + bar, track);
        // With a length of 100, an extent of 400 and a scroll of 150, the range is 300, the thumb
        // 25 long and its position 150 / 300 * 75 = 37.5. At the full scroll of 300 it starts at
        // 75 and ends exactly at 100. Zero range or extent avoids the divisions.
        const float range = std::max(0.0f, extent - length);
        const float thumb_length = extent > 0 ? length * std::min(1.0f, length / extent) : length;
        const float position = range > 0 ? scroll / range * (length - thumb_length) : 0.0f;
        rect(start + position, start + position + thumb_length, across + 2, across + bar - 2, thumb);
    };
    // Each bar lies just inside the border, along the right edge or the bottom one, and is as long
    // as the client area on its axis.
    if (box.vertical_scrollbar)
        bar_geometry(true, box.border[Top], box.width - box.border[Right] - bar, element.client_height(),
                     box.scroll_height, element.scroll_top());
    if (box.horizontal_scrollbar)
        bar_geometry(false, box.border[Left], box.height - box.border[Bottom] - bar, element.client_width(),
                     box.scroll_width, element.scroll_left());
    if (!vertices.empty())
        context_.render_interface().render_geometry(vertices.data(), int(vertices.size()), indices.data(),
                                                    int(indices.size()), 0, snapped);
}

} // namespace uidoc
