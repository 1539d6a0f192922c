// Fonts: FreeType faces chosen by family, weight and style, shaped with HarfBuzz, their glyphs kept
// in one atlas texture that is uploaded through the render interface when it changes.
#pragma once

#include "uidoc/render_interface.hpp"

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

// Where a glyph's bitmap is in the atlas.
struct AtlasGlyph {
    int x = 0, y = 0, width = 0, height = 0; // in the atlas
    int bearing_x = 0, bearing_y = 0;        // bitmap offset from the pen position (y up)
};

class FontEngine {
public:
    explicit FontEngine(RenderInterface& render);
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

    const AtlasGlyph& atlas_glyph(FontFace* face, float size, uint32_t glyph);
    // Uploads the atlas when glyphs were added since the last call; returns its texture.
    TextureHandle atlas_texture();
    int atlas_size() const { return atlas_size_; }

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

    RenderInterface& render_;
    std::vector<std::unique_ptr<FontFace>> faces_;
    // Layout shapes the same words and asks for the same faces again and again.
    std::unordered_map<std::string, std::vector<ShapedGlyph>> shape_cache_;
    std::unordered_map<std::string, FontFace*> face_cache_;
    FontFace* fallback_ = nullptr;
    std::unordered_map<GlyphKey, AtlasGlyph, GlyphKeyHash> glyphs_;
    std::vector<uint8_t> atlas_; // RGBA
    int atlas_size_ = 512;
    int shelf_x_ = 1, shelf_y_ = 1, shelf_height_ = 0;
    bool atlas_dirty_ = false;
    TextureHandle atlas_texture_ = 0;
};

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(std::string_view text);
// Decodes valid UTF-8 (as sanitize_utf8 leaves it) into code points with their byte offsets.
std::vector<std::pair<char32_t, uint32_t>> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);

} // namespace uidoc
