// FreeType faces, HarfBuzz shaping and the glyph atlas.
//
// Sizes are set per call on the one FT_Face of a face (FT_Set_Char_Size is cheap); the HarfBuzz font
// follows with hb_ft_font_changed. Advances are kept unhinted (FT_LOAD_NO_HINTING) so that text
// widths are fractional pixel widths, as browsers measure them.
#include "uidoc/font_engine.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include "text_util.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <hb-ft.h>
#include <hb.h>

namespace uidoc {

// Owns one FreeType library, one face opened from it and the HarfBuzz font built on that face.
// Copying is deleted because a second owner would release all three again.
class FontFace {
public:
    FontFace(FT_Library library, FT_Face face) : library_(library), face_(face) {
        // The referenced variant makes the HarfBuzz font hold its own reference to the face, so
        // the destructor has to drop both that reference and the one this class took over.
        font_ = hb_ft_font_create_referenced(face_);
        // These flags match the ones atlas_glyph loads with, so the advances used for layout and
        // the drawn outlines are both unhinted.
        hb_ft_font_set_load_flags(font_, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
        family_ = to_lower(face_->family_name ? face_->family_name : "");
        weight_ = (face_->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
        // The style flag only tells bold from regular. Where the font has an OS/2 table, its
        // weight class replaces that guess, so a 300 or 600 face can be told apart in matching.
        if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2)))
            weight_ = os2->usWeightClass;
        italic_ = (face_->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    }
    ~FontFace() {
        // Order matters: the HarfBuzz font lets go of its face reference first, then the face is
        // closed, and the library goes last because closing it would destroy a face that is still
        // open.
        hb_font_destroy(font_);
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    void set_size(float size) {
        // Sizes are compared in 1/64 pixel steps, so 12.5 becomes 800 and requests that round to
        // the same step skip the FreeType and HarfBuzz calls. At 72 dpi a point equals a pixel.
        const FT_F26Dot6 size_64 = FT_F26Dot6(std::lround(size * 64.0f));
        if (size_64 == size_64_)
            return;
        size_64_ = size_64;
        FT_Set_Char_Size(face_, 0, std::max<FT_F26Dot6>(size_64, 1), 72, 72);
        hb_ft_font_changed(font_);
    }
    // FreeType returns glyph index 0 for a character the face does not map.
    bool has_char(char32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }

    FT_Face face() const { return face_; }
    hb_font_t* hb_font() const { return font_; }
    const std::string& family() const { return family_; }
    int weight() const { return weight_; }
    bool italic() const { return italic_; }

private:
    FT_Library library_; // one library per face keeps faces independent of each other
    FT_Face face_;
    hb_font_t* font_;
    std::string family_;
    int weight_;
    bool italic_;
    FT_F26Dot6 size_64_ = 0;
};

size_t FontEngine::GlyphKeyHash::operator()(const GlyphKey& key) const {
    // Puts the glyph index in the upper half and mixes size and face address into the rest.
    // Different keys may share a hash; the map's equality test tells them apart.
    return std::hash<uint64_t>()((uint64_t(key.glyph) << 32) ^ (uint64_t(key.size_64) << 8) ^
                                 uint64_t(reinterpret_cast<uintptr_t>(key.face)));
}

FontEngine::FontEngine(RenderInterface& render, SystemInterface& system) : render_(render), system_(system) {}

FontEngine::~FontEngine() {
    for (const AtlasPage& page : pages_) {
        if (page.texture != 0)
            render_.release_texture(page.texture);
    }
}

// Opens the first face of the file in a library of its own. If either step fails, nothing is added
// and the caches stay as they were.
bool FontEngine::load_face(const std::string& path, bool fallback) {
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        FT_Done_FreeType(library);
        return false;
    }
    faces_.push_back(std::make_unique<FontFace>(library, face));
    // A new face may match a family list better than a remembered answer, so all earlier matches
    // are dropped.
    face_cache_.clear();
    // Only the first face loaded with the flag becomes the fallback; later ones just join the
    // list.
    if (fallback && fallback_ == nullptr)
        fallback_ = faces_.back().get();
    return true;
}

// Returns a pointer that faces_ keeps owning, or null when no face is loaded. That early exit is
// also what lets find_face_uncached take faces_.front() without a check.
FontFace* FontEngine::find_face(std::string_view families, int weight, bool italic) {
    if (faces_.empty())
        return nullptr;
    std::string key(families);
    // The zero byte keeps the list apart from the weight, so a name ending in digits cannot run
    // into the number after it.
    key += '\0';
    key += std::to_string(weight);
    key += italic ? 'i' : 'n';
    if (const auto found = face_cache_.find(key); found != face_cache_.end())
        return found->second;
    FontFace* face = find_face_uncached(families, weight, italic);
    face_cache_.emplace(std::move(key), face);
    return face;
}

namespace {

// The names of a family list, unquoted: a quoted name may hold commas and the other quote mark.
std::vector<std::string_view> family_names(std::string_view families) {
    std::vector<std::string_view> names;
    size_t start = 0;
    char quote = 0;
    // Runs one step past the end and treats that position as a comma, so the last name is added by
    // the same branch as the others. The views point into the caller's string.
    for (size_t i = 0; i <= families.size(); ++i) {
        const char c = i < families.size() ? families[i] : ',';
        if (quote != 0) {
            // Inside quotes only the same mark ends the quote, so commas there do not split: "A,
            // B", C gives two names.
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            names.push_back(unquote(trim(families.substr(start, i - start))));
            start = i + 1;
        }
    }
    return names;
}

} // namespace

// Names are tried in list order and the first family with any loaded face wins, even if a later
// family would fit the weight or style better.
FontFace* FontEngine::find_face_uncached(std::string_view families, int weight, bool italic) {
    for (std::string_view name : family_names(families)) {
        const std::string wanted = to_lower(name);
        FontFace* best = nullptr;
        int best_score = 0;
        for (const auto& face : faces_) {
            if (face->family() != wanted)
                continue;
            // A wrong slant costs more than ordinary weight differences. For 700 italic, a 400
            // italic face scores 300 and a 700 upright one 10000, so the italic is taken. On equal
            // scores the face loaded earlier stays.
            const int score = std::abs(face->weight() - weight) + (face->italic() != italic ? 10000 : 0);
            if (best == nullptr || score < best_score)
                best = face.get(), best_score = score;
        }
        if (best != nullptr)
            return best;
    }
    // No family matched: the first face of the right weight and style, else the first face.
    for (const auto& face : faces_) {
        // Here weight is only split at 600: a request for 500 accepts a 400 face but not a 700
        // one.
        if (face->italic() == italic && (face->weight() >= 600) == (weight >= 600))
            return face.get();
    }
    return faces_.front().get();
}

// Works from font units, so it does not depend on the size currently set on the face. Without a
// face it splits the size 80 to 20: size 10 gives 8 and 2.
FontMetrics FontEngine::metrics(FontFace* face, float size) {
    if (face == nullptr)
        return {size * 0.8f, size * 0.2f};
    const FT_Face ft = face->face();
    // FreeType's descender is negative below the baseline; the sign is turned so both values are
    // distances.
    float ascent = float(ft->ascender), descent = float(-ft->descender);
    // Faces that ask for their typographic metrics get them, as browsers do.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        os2 != nullptr && (os2->fsSelection & (1 << 7)) != 0) {
        ascent = float(os2->sTypoAscender);
        descent = float(-os2->sTypoDescender);
    }
    const float scale = size / float(ft->units_per_EM);
    // Both are rounded to whole pixels separately. With 1000 units per em and size 16, an ascent
    // of 905 gives 14.48 and so 14.
    return {std::round(ascent * scale), std::round(descent * scale)};
}

std::vector<ShapedGlyph> FontEngine::shape(FontFace* face, float size, std::string_view utf8,
                                           float letter_spacing) {
    constexpr size_t cache_limit = 65536;
    // The key holds the raw bytes of face, size and spacing, then the text. The fixed length of
    // the first part keeps it from blending with the text.
    std::string key(sizeof(face) + sizeof(size) + sizeof(letter_spacing), '\0');
    std::memcpy(key.data(), &face, sizeof(face));
    std::memcpy(key.data() + sizeof(face), &size, sizeof(size));
    std::memcpy(key.data() + sizeof(face) + sizeof(size), &letter_spacing, sizeof(letter_spacing));
    key.append(utf8);
    if (const auto found = shape_cache_.find(key); found != shape_cache_.end())
        return found->second;
    // At the limit the whole cache is emptied rather than single entries being tracked for
    // eviction.
    if (shape_cache_.size() >= cache_limit)
        shape_cache_.clear();
    std::vector<ShapedGlyph> glyphs = shape_uncached(face, size, utf8, letter_spacing);
    shape_cache_.emplace(std::move(key), glyphs);
    return glyphs;
}

// Splits the text into runs by face, shapes each and appends its glyphs with one pen running
// across all runs. Glyphs are also rasterised here, so a cache hit in shape() needs no atlas work:
// its glyphs went through atlas_glyph when the entry was made.
std::vector<ShapedGlyph> FontEngine::shape_uncached(FontFace* face, float size, std::string_view utf8,
                                                    float letter_spacing) {
    std::vector<ShapedGlyph> glyphs;
    if (face == nullptr || utf8.empty())
        return glyphs;
    const auto code_points = decode_utf8(utf8);
    hb_buffer_t* buffer = hb_buffer_create();
    float pen = 0.0f;
    size_t run_start = 0;
    while (run_start < code_points.size()) {
        // A run of characters that one face covers: the chosen face, or the fallback where it has the
        // glyph and the chosen face has not.
        auto face_for = [&](char32_t c) {
            // When neither face has the character, the chosen face stays and shapes its
            // missing-glyph symbol.
            return fallback_ != nullptr && !face->has_char(c) && fallback_->has_char(c) ? fallback_ : face;
        };
        FontFace* run_face = face_for(code_points[run_start].first);
        size_t run_end = run_start + 1;
        while (run_end < code_points.size() && face_for(code_points[run_end].first) == run_face)
            ++run_end;
        const uint32_t byte_start = code_points[run_start].second;
        const uint32_t byte_end =
            run_end < code_points.size() ? code_points[run_end].second : uint32_t(utf8.size());

        // Set for each run, since atlas_glyph may have left the face at a smaller raster size.
        run_face->set_size(size);
        hb_buffer_clear_contents(buffer);
        // HarfBuzz gets the whole text with the run marked inside it, so it sees the neighbouring
        // characters, and cluster values are byte offsets into the full text instead of the run.
        hb_buffer_add_utf8(buffer, utf8.data(), int(utf8.size()), byte_start, int(byte_end - byte_start));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(run_face->hb_font(), buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned g = 0; g < count; ++g) {
            atlas_glyph(run_face, size, info[g].codepoint); // rasterised now, while laying out
            // Positions are in 1/64 pixel: an advance of 640 with spacing 0.5 gives 10.5.
            const float advance = float(position[g].x_advance) / 64.0f + letter_spacing;
            glyphs.push_back({run_face, info[g].codepoint, info[g].cluster,
                              pen + float(position[g].x_offset) / 64.0f, advance});
            pen += advance;
        }
        run_start = run_end;
    }
    hb_buffer_destroy(buffer);
    return glyphs;
}

float FontEngine::width(const std::vector<ShapedGlyph>& glyphs) {
    float total = 0.0f;
    for (const ShapedGlyph& glyph : glyphs)
        total += glyph.advance;
    return total;
}

// Reserves a rectangle and marks its page dirty; the caller copies the pixels. Returns false with
// placed untouched when the glyph is too large or the pages are used up.
bool FontEngine::place(int width, int height, AtlasGlyph& placed) {
    // Rejecting oversized glyphs first keeps them from opening a page they could not fit on
    // either. The 2 is one empty pixel on each side.
    if (width + 2 > atlas_page_size || height + 2 > atlas_page_size)
        return false;
    // Shelves, filled left to right and top to bottom; a glyph that fits no shelf of the last page
    // starts a new page.
    for (bool added = false;; added = true) {
        if (!pages_.empty()) {
            AtlasPage& page = pages_.back();
            if (page.shelf_x + width + 1 > atlas_page_size) {
                page.shelf_x = 1;
                // The next shelf starts below the tallest glyph of this one, plus an empty row.
                page.shelf_y += page.shelf_height + 1;
                page.shelf_height = 0;
            }
            if (page.shelf_y + height + 1 <= atlas_page_size) {
                placed.page = int(pages_.size()) - 1;
                placed.x = page.shelf_x, placed.y = page.shelf_y;
                // The extra pixel separates neighbours: a glyph 10 wide at x 1 moves the next to
                // 12 and leaves column 11 empty.
                page.shelf_x += width + 1;
                page.shelf_height = std::max(page.shelf_height, height);
                page.dirty = true;
                return true;
            }
        }
        // A second failure right after adding a page ends the loop.
        if (added || int(pages_.size()) == max_atlas_pages)
            return false;
        pages_.emplace_back().pixels.assign(size_t(atlas_page_size) * atlas_page_size * 4, 0);
    }
}

const AtlasGlyph& FontEngine::atlas_glyph(FontFace* face, float size, uint32_t glyph) {
    // Larger sizes share the one bitmap made at max_raster_size.
    const float raster_size = std::min(size, max_raster_size);
    const GlyphKey key{face, uint32_t(std::lround(raster_size * 64.0f)), glyph};
    if (const auto found = glyphs_.find(key); found != glyphs_.end())
        return found->second;
    AtlasGlyph placed;
    face->set_size(raster_size);
    const FT_Face ft = face->face();
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING) == 0 &&
        FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& bitmap = ft->glyph->bitmap;
        const int width = int(bitmap.width), height = int(bitmap.rows);
        if (width > 0 && height > 0 && place(width, height, placed)) {
            placed.width = width, placed.height = height;
            placed.bearing_x = ft->glyph->bitmap_left, placed.bearing_y = ft->glyph->bitmap_top;
            std::vector<uint8_t>& pixels = pages_[size_t(placed.page)].pixels;
            for (int row = 0; row < height; ++row) {
                for (int column = 0; column < width; ++column) {
                    uint8_t* pixel =
                        &pixels[(size_t(placed.y + row) * atlas_page_size + size_t(placed.x + column)) * 4];
                    pixel[0] = pixel[1] = pixel[2] = 255;
                    // Coverage goes into alpha alone over white. Rows are stepped by pitch, as
                    // FreeType may pad them beyond the width.
                    pixel[3] = bitmap.buffer[row * bitmap.pitch + column];
                }
            }
        } else if (width > 0 && height > 0 && !warned_) {
            warned_ = true;
            system_.log_message(LogType::Warning, "glyphs that fit no page of the text atlas are not drawn");
        }
    }
    // Blank and failed glyphs are stored too, with no area, so they are not loaded again on each
    // use.
    return glyphs_.emplace(key, placed).first->second;
}

void FontEngine::upload(AtlasPage& page) {
    TextureHandle texture = 0;
    // The new texture is made before the old one is released. If that fails the handle is 0, which
    // the destructor and the next upload skip.
    if (!render_.generate_texture(texture, page.pixels.data(), atlas_page_size, atlas_page_size))
        texture = 0;
    if (page.texture != 0)
        render_.release_texture(page.texture);
    page.texture = texture;
    page.dirty = false;
}

// Sends each changed page once, however many glyphs were placed on it since the last call, so it
// belongs after shaping and before drawing.
void FontEngine::commit_atlas() {
    for (AtlasPage& page : pages_) {
        if (page.dirty)
            upload(page);
    }
}

} // namespace uidoc
