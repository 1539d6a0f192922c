// Inline formatting: text broken into words at collapsed white space, <br/>, inline elements with
// their horizontal margins, borders and padding, and atomic inline boxes (inline-block, images),
// set into line boxes greedily. Line heights follow CSS: every piece contributes its ascent and
// descent plus half the leading of its line-height around the baseline; the container's own font
// gives the strut.
#include "layout.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace uidoc {
namespace {

// The inline subtree is flattened into one sequence of these, with Open and Close bracketing the
// pieces of each inline element. Word and Space pieces get their width when they are built.
// Atomic, Open and Close stay at zero until layout_inline fills them in, which must happen before
// lines are broken or measured.
struct Piece {
    enum class Kind : uint8_t { Word, Space, Break, Atomic, Open, Close };
    Kind kind;
    Element* source; // Word/Space: the element whose style the text has; else the element itself
    float width = 0.0f;
    FontFace* face = nullptr;
    float size = 0.0f;
    std::vector<ShapedGlyph> glyphs;
};

// Works byte by byte and changes only ASCII letters, so UTF-8 sequences pass through intact and
// the length stays the same. word_start is both input and output: the caller keeps it between
// calls, so a word split over two elements is capitalized once. With Capitalize, "x-ray" becomes
// "X-Ray", because the hyphen sets the flag again.
std::string transform_text(std::string_view text, TextTransform transform, bool& word_start) {
    std::string out(text);
    for (char& c : out) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (transform == TextTransform::Uppercase || (transform == TextTransform::Capitalize && word_start)) {
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        } else if (transform == TextTransform::Lowercase) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        // Digits and bytes from 0x80 up count as part of a word, so in "3d" the d stays lower
        // case.
        word_start = !letter && !(uint8_t(c) >= 0x80) && !(c >= '0' && c <= '9');
    }
    return out;
}

// Walks the children in document order. The two flags live across the whole walk, not per element,
// so white space collapses over element boundaries: "a <b> b</b>" gives Word, Space, Open, Word,
// Close, and the second space is dropped.
class PieceBuilder {
public:
    explicit PieceBuilder(FontEngine& fonts) : fonts_(fonts) {}

    void add_children(Element& element, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
            add(*element.child(i), element);
    }

    std::vector<Piece> pieces;
    std::vector<Element*> hidden;    // display none: no box
    std::vector<Element*> absolutes; // inside inline boxes, for their containing block to place

private:
    void add(Element& node, Element& parent) {
        const LayoutStyle& style = node.computed().layout;
        // Hidden and absolute nodes are recorded without entering their subtrees and leave both
        // flags alone, so the text around them collapses as if they were not there.
        if (style.display == Display::None) {
            hidden.push_back(&node);
            return;
        }
        if (style.position == Position::Absolute) {
            absolutes.push_back(&node);
            return;
        }
        // A text node is styled by its parent, which is why the parent is passed down and becomes
        // the source of its pieces.
        if (node.is_text()) {
            add_text(static_cast<ElementText&>(node).text(), parent);
        } else if (node.tag() == "br") {
            pieces.push_back({Piece::Kind::Break, &node, 0.0f, nullptr, 0.0f, {}});
            // White space after a break would start the next line, so it is treated as already
            // collapsed.
            last_was_space_ = true;
        } else if (style.display == Display::Inline && node.tag() != "img") {
            pieces.push_back({Piece::Kind::Open, &node, 0.0f, nullptr, 0.0f, {}});
            for (size_t i = 0; i < node.child_count(); ++i)
                add(*node.child(i), node);
            pieces.push_back({Piece::Kind::Close, &node, 0.0f, nullptr, 0.0f, {}});
        } else {
            pieces.push_back({Piece::Kind::Atomic, &node, 0.0f, nullptr, 0.0f, {}});
            // A box counts as content, so a space that follows it is kept.
            last_was_space_ = false;
        }
    }

    void add_text(std::string_view text, Element& parent) {
        const LayoutStyle& style = parent.computed().layout;
        FontFace* face = fonts_.find_face(style.font_family, style.font_weight, style.italic);
        const bool preserve = style.white_space == WhiteSpace::Pre;
        size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            // Only these ASCII characters separate words. A UTF-8 no-break space matches none of
            // them and stays inside its word, where no line can break.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                if (preserve && c == '\n') {
                    pieces.push_back({Piece::Kind::Break, &parent, 0.0f, nullptr, 0.0f, {}});
                } else if (preserve || !last_was_space_) {
                    Piece space{Piece::Kind::Space, &parent, 0.0f, face, style.font_size, {}};
                    // A plain space is shaped whatever the character was, so tabs and newlines
                    // never reach the font.
                    space.glyphs = fonts_.shape(face, style.font_size, " ", style.letter_spacing);
                    space.width = FontEngine::width(space.glyphs);
                    pieces.push_back(std::move(space));
                    last_was_space_ = true;
                }
                // Set even when the space itself was collapsed away, since the next letter still
                // begins a word.
                word_start_ = true;
                ++i;
                continue;
            }
            size_t end = i;
            while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' &&
                   text[end] != '\r' && text[end] != '\f')
                ++end;
            // The transform has to come before shaping, as the changed letters have other glyphs
            // and widths.
            const std::string word =
                transform_text(text.substr(i, end - i), style.text_transform, word_start_);
            Piece piece{Piece::Kind::Word, &parent, 0.0f, face, style.font_size, {}};
            piece.glyphs = fonts_.shape(face, style.font_size, word, style.letter_spacing);
            piece.width = FontEngine::width(piece.glyphs);
            pieces.push_back(std::move(piece));
            last_was_space_ = false;
            i = end;
        }
    }

    FontEngine& fonts_;
    // Starts true so that white space at the very beginning of the range is dropped.
    bool last_was_space_ = true;
    bool word_start_ = true;
};

// Margin and padding are resolved against zero, not the container width, so an inline edge has the
// same width when measuring as when placing.
float open_extra(const Element& e) {
    const LayoutStyle& s = e.computed().layout;
    return s.margin[Left].resolve(0.0f) + s.border[Left] + s.padding[Left].resolve(0.0f);
}
float close_extra(const Element& e) {
    const LayoutStyle& s = e.computed().layout;
    return s.margin[Right].resolve(0.0f) + s.border[Right] + s.padding[Right].resolve(0.0f);
}

// Both values start at zero and only grow, so a piece with a negative ascent or descent cannot
// shrink the line.
struct Extent {
    float ascent = 0.0f, descent = 0.0f;
    void include(float a, float d) {
        ascent = std::max(ascent, a);
        descent = std::max(descent, d);
    }
};

// Starts inside out, so the first include sets all four edges. Read it only after at least one
// include.
struct Rect {
    float left = 1e30f, top = 1e30f, right = -1e30f, bottom = -1e30f;
    void include(float l, float t, float r, float b) {
        left = std::min(left, l), top = std::min(top, t), right = std::max(right, r),
        bottom = std::max(bottom, b);
    }
};

} // namespace

// Handles children [first, last) in one of two modes. When measuring, it writes max_width and
// min_width, which must then be non-null, and returns 0 without placing anything. Otherwise it
// ignores both pointers, positions the pieces relative to the container starting at left and top,
// and returns the height used.
float LayoutEngine::layout_inline(Element& container, size_t first, size_t last, float left, float top,
                                  float width, bool measure_only, float* max_width, float* min_width) {
    PieceBuilder builder(fonts_);
    builder.add_children(container, first, last);
    std::vector<Piece>& pieces = builder.pieces;
    const LayoutStyle& container_style = container.computed().layout;
    const bool wrap = container_style.white_space == WhiteSpace::Normal;

    // Atomic boxes are laid out first: their widths take part in line breaking.
    for (Piece& piece : pieces) {
        if (piece.kind == Piece::Kind::Atomic) {
            if (measure_only) {
                // On an unbroken line the box takes its max-content width (the narrowest a line can
                // be uses its min-content width, below).
                const LayoutStyle& s = piece.source->computed().layout;
                piece.width = max_content_width(*piece.source) + s.margin[Left].resolve(0.0f) +
                              s.margin[Right].resolve(0.0f);
            } else {
                // layout_box has to run before box_ is read. The width, margins and baseline taken
                // from it here and in the line loop are its results.
                layout_box(*piece.source,
                           BoxConstraints{width, std::nullopt, std::nullopt, std::nullopt, true});
                const Box& b = piece.source->box_;
                piece.width = b.width + b.margin[Left] + b.margin[Right];
            }
        } else if (piece.kind == Piece::Kind::Open) {
            piece.width = open_extra(*piece.source);
        } else if (piece.kind == Piece::Kind::Close) {
            piece.width = close_extra(*piece.source);
        }
    }

    // line sums up a whole unbroken line, while word sums what lies between two spaces. Inline
    // edges count towards the word: an Open of 4, a word of 30 and a Close of 4 need 38.
    if (measure_only) {
        float line = 0.0f, widest_line = 0.0f, widest_word = 0.0f, word = 0.0f;
        bool line_start = true;
        for (const Piece& piece : pieces) {
            switch (piece.kind) {
            case Piece::Kind::Break:
                widest_line = std::max(widest_line, line);
                line = 0.0f, word = 0.0f, line_start = true;
                break;
            case Piece::Kind::Space:
                if (!line_start)
                    line += piece.width;
                word = 0.0f;
                break;
            case Piece::Kind::Atomic:
                line += piece.width, line_start = false;
                widest_word = std::max(widest_word, min_content_width(*piece.source));
                word = 0.0f;
                break;
            default:
                line += piece.width, word += piece.width, line_start = false;
                widest_word = std::max(widest_word, word);
                break;
            }
        }
        // The last line has no Break to record it. Without wrapping a line cannot be narrowed, so
        // the minimum is then the widest line too.
        widest_line = std::max(widest_line, line);
        *max_width = widest_line;
        *min_width = wrap ? widest_word : widest_line;
        return 0.0f;
    }

    // Break into lines: [begin, end) ranges of pieces.
    struct Line {
        size_t begin, end;
        // True for a line ended by a Break and for the last line; justification leaves these
        // unstretched.
        bool forced_end;
    };
    std::vector<Line> lines;
    size_t line_begin = 0;
    float x = 0.0f;
    bool has_content = false;
    // Spaces are held back until something follows them, so trailing spaces never push a line over
    // the limit.
    float pending_space = 0.0f;
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& piece = pieces[i];
        if (piece.kind == Piece::Kind::Break) {
            // The Break belongs to the line it ends. A second break in a row therefore makes a
            // line holding only a Break, which still gets the height of the strut.
            lines.push_back({line_begin, i + 1, true});
            line_begin = i + 1, x = 0.0f, has_content = false, pending_space = 0.0f;
            continue;
        }
        if (piece.kind == Piece::Kind::Space) {
            if (has_content)
                pending_space += piece.width;
            continue;
        }
        const bool breakable = piece.kind == Piece::Kind::Word || piece.kind == Piece::Kind::Atomic;
        // With a width of 100, x at 60, a pending space of 4 and a piece of 40, the sum of 104
        // starts a new line. The 0.01 absorbs rounding when the container was sized from these
        // same widths. Requiring has_content keeps an overlong first piece on its line instead of
        // leaving an empty line before it.
        if (breakable && wrap && has_content && x + pending_space + piece.width > width + 0.01f) {
            // Break before the spaces that precede this piece.
            size_t cut = i;
            // Steps back to just after the last real content, so that an inline element opening
            // right before the piece can move down with it.
            while (cut > line_begin &&
                   (pieces[cut - 1].kind == Piece::Kind::Space || pieces[cut - 1].kind == Piece::Kind::Open))
                --cut;
            // Opens that directly follow the old content stay there. For Word, Space, Open, Word
            // the cut falls on the Space and the Open moves to the new line; for Word, Open,
            // Space, Word it falls after the Open.
            while (cut < i && pieces[cut].kind == Piece::Kind::Open)
                ++cut;
            lines.push_back({line_begin, cut, false});
            line_begin = cut;
            x = 0.0f;
            // The Opens carried over take up room on the new line, so their widths are counted
            // again. The spaces among them are not.
            for (size_t k = cut; k < i; ++k) {
                if (pieces[k].kind == Piece::Kind::Open)
                    x += pieces[k].width;
            }
            pending_space = 0.0f;
        }
        x += pending_space + piece.width;
        pending_space = 0.0f;
        if (breakable)
            has_content = true;
    }
    // Pieces that end in a Break leave nothing over, so no extra empty line is added. With no
    // pieces at all there are no lines and the height is 0.
    if (line_begin < pieces.size())
        lines.push_back({line_begin, pieces.size(), true});

    FontFace* strut_face =
        fonts_.find_face(container_style.font_family, container_style.font_weight, container_style.italic);
    // Splits the difference between the wanted line height and the font's own evenly above and
    // below. A font with ascent 12, descent 4 and line height 16, set at 24, gives 16 and 8. A
    // negative style value selects the font's line height; a value smaller than the font's makes
    // the half-leading negative.
    auto extent_of = [&](const LayoutStyle& style, FontFace* face) {
        const FontMetrics metrics = fonts_.metrics(face, style.font_size);
        const float line_height = style.line_height >= 0 ? style.line_height : metrics.line_height();
        const float half_leading = (line_height - metrics.line_height()) / 2.0f;
        return std::pair{metrics.ascent + half_leading, metrics.descent + half_leading};
    };

    // Runs and the line count are added to whatever is already there, so calls for several child
    // ranges of one container accumulate.
    if (!container.text_layout_)
        container.text_layout_ = std::make_unique<TextLayout>();
    TextLayout& text = *container.text_layout_;
    std::unordered_map<const Element*, Rect> inline_rects;
    std::vector<std::pair<Element*, Vector2>> atomics; // container-relative border-box positions
    std::vector<Element*> inline_order;
    // Grows the box of an inline element by a piece of its content on a line with this baseline.
    auto include_inline = [&](const Element* e, float from, float to, float baseline) {
        const LayoutStyle& s = e->computed().layout;
        const FontMetrics m =
            fonts_.metrics(fonts_.find_face(s.font_family, s.font_weight, s.italic), s.font_size);
        const float box_top = baseline - m.ascent - s.padding[Top].resolve(width) - s.border[Top];
        const float box_bottom = baseline + m.descent + s.padding[Bottom].resolve(width) + s.border[Bottom];
        inline_rects[e].include(from, box_top, to, box_bottom);
    };
    float y = top;
    // Each line takes two passes over its pieces. The first finds the extent and total width,
    // because the baseline and the alignment offset must be known before the second can position
    // anything.
    for (const Line& line : lines) {
        // Skip spaces at both ends of the line.
        size_t begin = line.begin, end = line.end;
        auto is_space = [&](size_t k) { return pieces[k].kind == Piece::Kind::Space; };
        while (begin < end && is_space(begin))
            ++begin;
        size_t trimmed_end = end;
        while (trimmed_end > begin &&
               (is_space(trimmed_end - 1) || pieces[trimmed_end - 1].kind == Piece::Kind::Break))
            --trimmed_end;
        Extent extent;
        const auto strut = extent_of(container_style, strut_face);
        extent.include(strut.first, strut.second);
        float line_width = 0.0f;
        int spaces = 0;
        for (size_t k = begin; k < end; ++k) {
            const Piece& piece = pieces[k];
            if (piece.kind == Piece::Kind::Space && k >= trimmed_end)
                continue;
            if (piece.kind == Piece::Kind::Word || piece.kind == Piece::Kind::Space) {
                const auto e = extent_of(piece.source->computed().layout, piece.face);
                extent.include(e.first, e.second);
            } else if (piece.kind == Piece::Kind::Atomic) {
                const Box& b = piece.source->box_;
                // An atomic box sits with its baseline on the line's, or with its bottom border
                // edge there if it has none. For height 40 and margins of 5, a baseline of 30
                // gives 35 above and 15 below; no baseline gives 45 and 5.
                const float above = b.margin[Top] + (b.baseline >= 0 ? b.baseline : b.height);
                extent.include(above, b.height + b.margin[Top] + b.margin[Bottom] - above);
            } else if (piece.kind == Piece::Kind::Open || piece.kind == Piece::Kind::Close) {
                // Inline edges contribute too, so an element without any text still affects the
                // line height.
                const auto e = extent_of(piece.source->computed().layout,
                                         fonts_.find_face(piece.source->computed().layout.font_family,
                                                          piece.source->computed().layout.font_weight,
                                                          piece.source->computed().layout.italic));
                extent.include(e.first, e.second);
            }
            if (piece.kind == Piece::Kind::Space)
                ++spaces;
            if (piece.kind != Piece::Kind::Break)
                line_width += piece.width;
        }
        const float baseline = y + extent.ascent;
        float offset = 0.0f, space_extra = 0.0f;
        const float free = width - line_width;
        switch (container_style.text_align) {
        case TextAlign::Right:
            offset = free;
            break;
        case TextAlign::Center:
            offset = free / 2.0f;
            break;
        case TextAlign::Justify:
            // With 100 available, 88 used and 3 inner spaces, each space grows by 4. An overfull
            // line has negative free space and is left as it is.
            if (!line.forced_end && spaces > 0 && free > 0)
                space_extra = free / float(spaces);
            break;
        default:
            break;
        }
        float pen = left + offset;
        for (size_t k = begin; k < end; ++k) {
            Piece& piece = pieces[k];
            switch (piece.kind) {
            case Piece::Kind::Word:
                // Grows every inline element around the word, up to but not including the
                // container. An element that wraps ends up with one rectangle covering all its
                // lines.
                for (const Element* e = piece.source; e != &container && e != nullptr; e = e->parent())
                    include_inline(e, pen, pen + piece.width, baseline);
                // The glyphs are moved out, so the piece can no longer be drawn or measured from
                // them.
                text.runs.push_back(
                    {piece.source, piece.face, piece.size, pen, baseline, std::move(piece.glyphs)});
                pen += piece.width;
                break;
            case Piece::Kind::Space:
                if (k < trimmed_end)
                    pen += piece.width + space_extra;
                break;
            case Piece::Kind::Atomic: {
                const Box& b = piece.source->box_;
                const float above = b.baseline >= 0 ? b.baseline : b.height;
                // This is the corner of the border box, so the left margin is added and the top
                // margin, counted in the extent, is left out.
                atomics.push_back({piece.source, {pen + b.margin[Left], baseline - above}});
                pen += piece.width;
                break;
            }
            case Piece::Kind::Open:
            case Piece::Kind::Close: {
                // The margin takes up room on the line but lies outside the element's box, so it
                // is cut from the outer side of each edge.
                const float margin = piece.kind == Piece::Kind::Open
                                         ? piece.source->computed().layout.margin[Left].resolve(0.0f)
                                         : piece.source->computed().layout.margin[Right].resolve(0.0f);
                if (piece.kind == Piece::Kind::Open) {
                    // Must be tested before include_inline, which creates the entry.
                    if (inline_rects.find(piece.source) == inline_rects.end())
                        inline_order.push_back(piece.source);
                    include_inline(piece.source, pen + margin, pen + piece.width, baseline);
                } else {
                    include_inline(piece.source, pen, pen + piece.width - margin, baseline);
                }
                pen += piece.width;
                break;
            }
            case Piece::Kind::Break:
                break;
            }
        }
        // A negative baseline means not set yet, so the container keeps the one from its first
        // line.
        if (container.box_.baseline < 0)
            container.box_.baseline = baseline;
        ++text.line_count;
        y += extent.ascent + extent.descent;
    }
    // Element-relative boxes for inline elements (outer first) and atomic boxes.
    auto origin_of = [&](const Element* e) {
        if (e == &container)
            return Vector2{0.0f, 0.0f};
        const auto found = inline_rects.find(e);
        return found == inline_rects.end() ? Vector2{} : Vector2{found->second.left, found->second.top};
    };
    for (Element* e : inline_order) {
        const Rect& rect = inline_rects[e];
        const Vector2 parent_origin = origin_of(e->parent());
        Box& b = e->box_;
        b = Box{}; // no baseline, scroll extent or scrollbars of its own, whatever it was before
        const LayoutStyle& s = e->computed().layout;
        for (int side = 0; side < 4; ++side) {
            b.border[side] = s.border[side];
            b.padding[side] = s.padding[side].resolve(width);
            b.margin[side] = s.margin[side].resolve(width);
        }
        b.offset = {rect.left - parent_origin.x, rect.top - parent_origin.y};
        b.width = std::max(0.0f, rect.right - rect.left);
        b.height = std::max(0.0f, rect.bottom - rect.top);
    }
    for (const auto& [element, position] : atomics) {
        const Vector2 parent_origin = origin_of(element->parent());
        place(*element, position.x - parent_origin.x, position.y - parent_origin.y, width, std::nullopt);
    }
    // Clears geometry that an earlier layout may have left behind.
    for (Element* e : builder.hidden)
        e->box_ = Box{};
    // Their static position is taken as the start of the inline box that holds them.
    for (Element* e : builder.absolutes)
        absolute_stack_.back()->push_back({e, {0.0f, 0.0f}});
    return y - top;
}

} // namespace uidoc
