// Fonts: FreeType faces chosen by family, weight and style, shaped with HarfBuzz, their glyphs kept
// in atlas pages of a fixed size, each one texture of the render interface.
//
// Glyphs are rasterised when text is shaped, that is during layout in Context::update; commit_atlas,
// at the end of the update, replaces the textures of the pages that changed. A render therefore draws
// with textures that stay as they are until it is over (a glyph first needed while rendering, as the
// debug overlay's, is drawn from the next frame on). Glyphs of sizes above max_raster_size are
// rasterised at that size and drawn scaled; a glyph that fits no page, or that would need a page
// beyond max_atlas_pages, is not drawn, with one warning.
#pragma once

#include "uidoc/render_interface.hpp"
#include "uidoc/system_interface.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace uidoc {

class FontFace;

struct FontMetrics {
    float ascent = 0.0f;  // above the baseline, rounded to pixels as line boxes use them
    float descent = 0.0f; // below the baseline
    float line_height() const { return ascent + descent; }
};

// One shaped glyph: its index in the face, its pen position relative to the run's origin on the
// baseline, and the advance that moved the pen past it.
struct ShapedGlyph {
    FontFace* face = nullptr;
    uint32_t glyph = 0;
    uint32_t cluster = 0; // byte offset of the glyph's text in the shaped string
    float x = 0.0f;
    float advance = 0.0f;
};

// Where a glyph's bitmap is in the atlas, at its raster size (see raster_scale).
struct AtlasGlyph {
    int page = 0;
    int x = 0, y = 0, width = 0, height = 0; // in the page; width 0: nothing to draw
    int bearing_x = 0, bearing_y = 0;        // bitmap offset from the pen position (y up)
};

class FontEngine {
    struct AtlasPage {
        std::vector<uint8_t> pixels; // RGBA
        int shelf_x = 1, shelf_y = 1, shelf_height = 0;
        bool dirty = true;
        TextureHandle texture = 0;
    };

public:
    static constexpr int atlas_page_size = 1024; // pixels, RGBA: 4 MiB a page
    static constexpr int max_atlas_pages = 16;
    static constexpr float max_raster_size = 256.0f;

    FontEngine(RenderInterface& render, SystemInterface& system);
    ~FontEngine();

    bool load_face(const std::string& path, bool fallback);
    bool has_faces() const { return !faces_.empty(); }
    // The face best matching a comma-separated family list, the weight and the style; null without faces.
    FontFace* find_face(std::string_view families, int weight, bool italic);

    FontMetrics metrics(FontFace* face, float size);
    // Shapes UTF-8 text (invalid bytes become U+FFFD first), using the fallback face for characters the
    // face lacks. letter_spacing is added after every glyph.
    std::vector<ShapedGlyph> shape(FontFace* face, float size, std::string_view utf8, float letter_spacing);
    // Advance width of shaped text.
    static float width(const std::vector<ShapedGlyph>& glyphs);

    // The glyph's place in the atlas, rasterised when first asked for.
    const AtlasGlyph& atlas_glyph(FontFace* face, float size, uint32_t glyph);
    // How much a glyph of the size is scaled when drawn: 1 up to max_raster_size.
    static float raster_scale(float size) { return size > max_raster_size ? size / max_raster_size : 1.0f; }
    // The page's texture; made now only if the page never had one.
    TextureHandle page_texture(int page) {
        AtlasPage& atlas_page = pages_[size_t(page)];
        if (atlas_page.texture == 0)
            upload(atlas_page);
        return atlas_page.texture;
    }
    // Replaces the textures of the pages that changed (releasing the old ones): between frames.
    void commit_atlas();
    size_t atlas_page_count() const { return pages_.size(); }

private:
    struct GlyphKey {
        FontFace* face;
        uint32_t size_64; // 26.6 pixel size
        uint32_t glyph;
        friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
    };
    struct GlyphKeyHash {
        size_t operator()(const GlyphKey& key) const;
    };

    FontFace* find_face_uncached(std::string_view families, int weight, bool italic);
    std::vector<ShapedGlyph> shape_uncached(FontFace* face, float size, std::string_view utf8,
                                            float letter_spacing);

    // Places a bitmap of the size on a page with room (adding pages up to the limit); false if none.
    bool place(int width, int height, AtlasGlyph& placed);
    void upload(AtlasPage& page);

    RenderInterface& render_;
    SystemInterface& system_;
    std::vector<std::unique_ptr<FontFace>> faces_;
    // Layout shapes the same words and asks for the same faces again and again.
    std::unordered_map<std::string, std::vector<ShapedGlyph>> shape_cache_;
    std::unordered_map<std::string, FontFace*> face_cache_;
    FontFace* fallback_ = nullptr;
    std::unordered_map<GlyphKey, AtlasGlyph, GlyphKeyHash> glyphs_;
    std::vector<AtlasPage> pages_;
    bool warned_ = false; // the one warning about glyphs left out
};

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(std::string_view text);
// Decodes valid UTF-8 (as sanitize_utf8 leaves it) into code points with their byte offsets.
std::vector<std::pair<char32_t, uint32_t>> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);

} // namespace uidoc
