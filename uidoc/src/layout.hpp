// Layout: block flow, inline formatting, flexbox, positioning and scrolling, all in floating-point
// pixels; painting snaps the results to whole pixels.
//
// Each box is laid out knowing its containing block's width (and height, when definite); it places
// its children relative to its own border box. Absolutely positioned boxes are set aside while their
// containing block (the nearest positioned ancestor) is laid out and placed when its size is known.
//
// Layout is incremental: a box that is clean (nothing in it changed since its last layout, in the
// same generation) and gets the constraints of its last layout keeps its boxes, lines and the
// positions of its descendants. A full layout is the same pass in a new generation, with nothing kept.
#pragma once

#include "uidoc/context.hpp"
#include "uidoc/font_engine.hpp"

#include <optional>
#include <vector>

namespace uidoc {

// One positioned piece of text in an inline formatting context.
struct TextRun {
    const Element* style_source; // whose colour, opacity and visibility apply
    FontFace* face;
    float size;
    float x;        // pen start, relative to the container's border box
    float baseline; // relative to the container's border box
    std::vector<ShapedGlyph> glyphs;
};

struct TextLayout {
    std::vector<TextRun> runs;
    int line_count = 0;
};

struct BoxConstraints {
    float containing_width = 0.0f;
    std::optional<float> containing_height; // definite height for percentages
    std::optional<float> border_width;      // the parent decided the border-box width (flex)
    std::optional<float> border_height;     // ... and the height
    bool shrink_to_fit = false;             // width auto means fit-content, not fill
    bool content_height = false;            // ignore height, min-height and max-height: measure the content
};

class LayoutEngine {
public:
    // Lays out boxes cached in `generation` again only where they are dirty or their constraints differ.
    LayoutEngine(Context& context, uint64_t generation);
    // A generation no element has been laid out in: no box is kept from an earlier layout.
    static uint64_t new_generation();
    void layout_document(Document& document);

    // Lays the element out as a block-level box: sets its size, margins and its children's boxes.
    // A measurement needs only the element's own box (and so do the boxes laid out inside one): a
    // size kept from an earlier layout does, though the descendants are placed for another; the
    // caller places the element before it is done.
    enum class LayoutPurpose : uint8_t { Place, Measure };
    void layout_box(Element& element, const BoxConstraints& constraints,
                    LayoutPurpose purpose = LayoutPurpose::Place);

    // Border-box intrinsic widths.
    float max_content_width(Element& element);
    float min_content_width(Element& element);

private:
    using PendingAbsolute = Element::PendingAbsolute;

    void layout_box_uncached(Element& element, const BoxConstraints& constraints);
    float layout_flow(Element& element, float content_width, std::optional<float> content_height);
    // Lays out the inline-level children [first, last) as lines starting at `top`; returns the height.
    float layout_inline(Element& container, size_t first, size_t last, float left, float top, float width,
                        bool measure_only, float* max_width, float* min_width);
    float layout_flex(Element& element, float content_width, std::optional<float> content_height);
    // Height of a run of text children laid out as a block of `width`, without keeping the lines.
    float anonymous_text_height(Element& container, size_t first, size_t last, float width, float& baseline);
    void layout_absolutes(Element& container, std::vector<PendingAbsolute>& pending);
    void place(Element& element, float x, float y, float containing_width,
               std::optional<float> containing_height);
    void load_image(Element& element);
    float intrinsic_content_width(Element& element, bool maximum);
    float intrinsic_width(Element& element, bool maximum); // border box, cached until a change

    Context& context_;
    FontEngine& fonts_;
    uint64_t generation_;
    uint64_t boxes_laid_out_ = 0;
    int measuring_ = 0; // the depth of layouts done to measure
    // A box laid out inside the current layout kept a size its descendants are not placed for.
    bool unplaced_descendant_ = false;
    std::vector<std::vector<PendingAbsolute>*> absolute_stack_;
};

bool is_inline_level(const Element& element);
// A width or height property as a border-box size (`extra`: the padding and border along it);
// nothing for auto, none, or a percentage of an indefinite `reference`.
std::optional<float> border_size(const Length& length, std::optional<float> reference,
                                 const LayoutStyle& style, float extra);
bool is_whitespace_text(const Element& element);

} // namespace uidoc
