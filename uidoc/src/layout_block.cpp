// Block boxes: widths and heights with box-sizing and min/max, auto margins, block flow with
// collapsing sibling margins, relative and absolute positioning, scroll containers, replaced images.
//
// Margins of a first or last child do not collapse through their parent; sibling margins do.
#include "layout.hpp"
#include "paint.hpp"
#include "texture_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace uidoc {

// Text is decided before the style is read. An absolutely positioned or display none child is not
// inline-level, so it ends the run of inline children that layout_flow gathers.
bool is_inline_level(const Element& element) {
    if (element.is_text())
        return true;
    const LayoutStyle& style = element.computed().layout;
    if (style.position == Position::Absolute)
        return false;
    return style.display == Display::Inline || style.display == Display::InlineBlock ||
           style.display == Display::InlineFlex;
}

// Turns a style length into a border-box size. The result is empty for auto, none and a percentage
// without a reference, which callers take as "not set". With extra 20, a width of 100 gives 120
// for content-box and 100 for border-box; a border-box width of 10 gives 20, since padding and
// border cannot shrink.
std::optional<float> border_size(const Length& length, std::optional<float> reference,
                                 const LayoutStyle& style, float extra) {
    if (length.is_auto() || length.is_none() || (length.is_percent() && !reference))
        return std::nullopt;
    // The fallback of 0 is reached only by lengths that are not percentages, because the test
    // above has already turned away a percentage without a reference.
    const float value = length.resolve(reference.value_or(0.0f));
    return style.box_sizing == BoxSizing::BorderBox ? std::max(value, extra) : value + extra;
}

// Empty text counts as whitespace, as the loop finds nothing against it. Only these four ASCII
// characters qualify, so a run holding any other byte is laid out as real content.
bool is_whitespace_text(const Element& element) {
    if (!element.is_text())
        return false;
    for (char c : static_cast<const ElementText&>(element).text()) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

namespace {

bool is_scroll_container(const LayoutStyle& style) {
    return style.overflow_x != Overflow::Visible || style.overflow_y != Overflow::Visible;
}

float horizontal_extra(const Box& box) {
    return box.border[Left] + box.border[Right] + box.padding[Left] + box.padding[Right];
}
float vertical_extra(const Box& box) {
    return box.border[Top] + box.border[Bottom] + box.padding[Top] + box.padding[Bottom];
}

// The minimum is applied after the maximum and so wins a conflict: size 50 with min 80 and max 60
// ends at 80. Bounds that border_size cannot resolve are skipped, and the last step keeps room for
// padding and border.
float clamp_size(float size, const Length& min, const Length& max, std::optional<float> reference,
                 const LayoutStyle& style, float extra) {
    if (auto maximum = border_size(max, reference, style, extra))
        size = std::min(size, *maximum);
    if (auto minimum = border_size(min, reference, style, extra))
        size = std::max(size, *minimum);
    return std::max(size, extra);
}

// Two positive margins give the larger, two negative ones the more negative, and mixed signs are
// added: 10 and 20 give 20, -10 and -20 give -20, 20 and -5 give 15.
float collapse_margins(float a, float b) {
    if (a >= 0 && b >= 0)
        return std::max(a, b);
    if (a < 0 && b < 0)
        return std::min(a, b);
    return a + b;
}

// How far the in-flow children's margin boxes reach, measured in the padding box and with the padding
// on the far sides, as a scroll container's scrollable extent counts them.
Vector2 children_extent(const Element& element) {
    const Box& box = element.box();
    Vector2 extent;
    for (size_t i = 0; i < element.child_count(); ++i) {
        const Element& child = *element.child(i);
        const Box& c = child.box();
        // Absolutely positioned boxes are not placed yet; their containing block counts them.
        const LayoutStyle& style = child.computed().layout;
        // Text children are left out here because their lines are kept as runs in the parent's
        // text_layout_; layout_box_uncached adds those runs to the scrollable width itself.
        if (child.is_text() || style.display == Display::None || style.position == Position::Absolute)
            continue;
        // Child offsets start at the parent's border box, so the near border is taken off to
        // measure from the padding box. With a border of 2, a child at 12 that is 100 wide,
        // without margin or padding, reaches 110.
        extent.x = std::max(extent.x,
                            c.offset.x + c.width + c.margin[Right] - box.border[Left] + box.padding[Right]);
        extent.y = std::max(extent.y,
                            c.offset.y + c.height + c.margin[Bottom] - box.border[Top] + box.padding[Bottom]);
    }
    return extent;
}

} // namespace

LayoutEngine::LayoutEngine(Context& context, uint64_t generation)
    : context_(context), fonts_(context.fonts()), generation_(generation) {}

// Elements remember the generation that last laid them out, and a differing number makes their
// stored results stale. The count is raised before it is returned, so the first generation is 1.
uint64_t LayoutEngine::new_generation() {
    // Shared by every context, which may each run on their own thread.
    static std::atomic<uint64_t> generations{0};
    return ++generations;
}

void LayoutEngine::layout_document(Document& document) {
    const float width = float(context_.width()), height = float(context_.height());
    std::vector<PendingAbsolute> pending;
    // This bottom list catches absolutely positioned boxes that have no positioned ancestor. The
    // stack holds pointers to lists living in the callers' frames, so each push needs its pop
    // before that frame ends.
    absolute_stack_.push_back(&pending);
    BoxConstraints constraints{width, height, std::nullopt, std::nullopt, false};
    // The body fills the context unless its style says otherwise.
    const LayoutStyle& style = document.computed().layout;
    if (style.height.is_auto())
        constraints.border_height = std::nullopt;
    layout_box(document, constraints);
    // No parent flow places the document, so its offset is set by hand from its own margins.
    document.box_.offset = {document.box_.margin[Left], document.box_.margin[Top]};
    // The list is taken off the stack before it is walked. Absolute boxes are positioned and open
    // lists of their own, so laying them out adds nothing to the vector being iterated.
    absolute_stack_.pop_back();
    layout_absolutes(document, pending);
    document.box_layout_count_ += boxes_laid_out_;
}

// Called from both width measurement and layout, so it has to be cheap when nothing changed. A
// missing src and an empty one are treated alike: no image and a size of zero.
void LayoutEngine::load_image(Element& element) {
    const std::string* source = element.attribute("src");
    const std::string_view wanted = source ? std::string_view(*source) : std::string_view();
    // An image is kept while its source matches and it has not been released; a released one is
    // acquired again even under the same source. Without an image, nothing is to be done only if
    // none is wanted.
    const bool current =
        element.image_ ? element.image_->source == wanted && !element.image_->released : wanted.empty();
    if (current)
        return;
    element.image_ = wanted.empty() ? nullptr : context_.textures().acquire(std::string(wanted), context_);
    element.image_size_ = element.image_ ? element.image_->size : Vector2{};
    Painter::invalidate(element);
}

// Serves the element from its stored results when the same constraints come back, and otherwise
// runs layout_box_uncached and stores the outcome. A stored result restores this element's box
// alone, not its descendants' boxes, which is why placing and measuring accept different hits.
void LayoutEngine::layout_box(Element& element, const BoxConstraints& constraints, LayoutPurpose purpose) {
    const std::array<float, 4> key{constraints.containing_width, constraints.containing_height.value_or(0.0f),
                                   constraints.border_width.value_or(0.0f),
                                   constraints.border_height.value_or(0.0f)};
    // The key writes a missing size as 0, so these bits tell "no height" from "height 0". A known
    // containing height with shrink_to_fit, and nothing else set, gives 1 | 8 = 9.
    const uint8_t flags = uint8_t(int(constraints.containing_height.has_value()) |
                                  int(constraints.border_width.has_value()) << 1 |
                                  int(constraints.border_height.has_value()) << 2 |
                                  int(constraints.shrink_to_fit) << 3 | int(constraints.content_height) << 4);
    auto& results = element.layout_results_;
    // Results are dropped before the lookup when the element changed or belongs to another
    // generation. placed_result_ goes with them, as it is an index into the same slots.
    if (element.layout_generation_ != generation_ || element.layout_dirty_) {
        for (Element::LayoutResult& result : results)
            result.valid = false;
        element.placed_result_ = Element::no_placed_result;
    }
    // measuring_ counts the measuring passes now open, so a Place request made somewhere below one
    // of them is handled as a measurement too.
    const bool measure = purpose == LayoutPurpose::Measure || measuring_ > 0;
    const auto found = std::find_if(results.begin(), results.end(), [&](const Element::LayoutResult& result) {
        return result.valid && result.key == key && result.flags == flags;
    });
    const auto slot = uint8_t(found - results.begin());
    std::vector<PendingAbsolute>* outer = absolute_stack_.empty() ? nullptr : absolute_stack_.back();
    // Placing needs the slot that the descendants' boxes currently match; any other hit would pair
    // this box with children laid out under different constraints. Measuring only needs the box
    // itself, so it takes any matching slot.
    if (found != results.end() && (slot == element.placed_result_ || measure)) {
        // Tells the enclosing layout that a box below it was answered from a slot its descendants
        // do not match, so a measurement around it cannot pass for a placed one.
        unplaced_descendant_ |= slot != element.placed_result_;
        // The offset belongs to whoever places the element, not to its layout, so the current one
        // survives the copy of the stored box.
        const Vector2 offset = element.box_.offset;
        element.box_ = found->box;
        element.box_.offset = offset;
        if (outer != nullptr)
            outer->insert(outer->end(), found->handed_over.begin(), found->handed_over.end());
        return;
    }
    // Remembers where this element's share of the outer list begins. Entries added past this index
    // come from its subtree and are stored with the result, so that a later hit can hand them over
    // again.
    const size_t outer_pending = outer != nullptr ? outer->size() : 0;
    if (element.layout_generation_ != generation_) {
        element.layout_generation_ = generation_;
        element.intrinsic_min_ = element.intrinsic_max_ = -1.0f;
    }
    measuring_ += int(measure);
    // The flag is cleared for this subtree and the outer value kept aside, so that what is found
    // below can be told apart from what earlier siblings reported.
    const bool outer_unplaced = std::exchange(unplaced_descendant_, false);
    layout_box_uncached(element, constraints);
    // A measurement still counts as placed when no descendant was answered from a mismatched slot,
    // because the subtree then really is in this layout. A later Place with the same constraints
    // can use it directly.
    const bool placed = !measure || !unplaced_descendant_;
    unplaced_descendant_ = outer_unplaced || !placed;
    measuring_ -= int(measure);
    ++boxes_laid_out_;
    element.layout_dirty_ = false;
    uint8_t target = slot;
    // A result found but not usable for placing is overwritten in its own slot, which avoids two
    // slots with one key. Otherwise a free slot is used, and when there is none next_result_ goes
    // round the slots in turn.
    if (found == results.end()) {
        const auto free = std::find_if(results.begin(), results.end(),
                                       [](const Element::LayoutResult& result) { return !result.valid; });
        if (free != results.end()) {
            target = uint8_t(free - results.begin());
        } else {
            target = element.next_result_;
            element.next_result_ = uint8_t((target + 1) % results.size());
        }
    }
    Element::LayoutResult& result = results[target];
    result.key = key;
    result.flags = flags;
    result.box = element.box_;
    result.valid = true;
    if (outer != nullptr)
        result.handed_over.assign(outer->begin() + std::ptrdiff_t(outer_pending), outer->end());
    else
        result.handed_over.clear();
    element.placed_result_ = placed ? target : Element::no_placed_result;
}

// Works in an order that later steps rely on: edges, width, any height known in advance, content,
// final height, scrollable extent, then the absolute boxes. The offset is left to place or to the
// caller.
void LayoutEngine::layout_box_uncached(Element& element, const BoxConstraints& constraints) {
    const LayoutStyle& style = element.computed().layout;
    Box& box = element.box_;
    const float cb_width = constraints.containing_width;
    Painter::invalidate(element);
    // A negative baseline means that none was found; layout_flow, layout_flex and their callers
    // test the sign.
    box.baseline = -1.0f;
    for (int side = 0; side < 4; ++side) {
        box.border[side] = style.border[side];
        // Percentages on all four sides refer to the containing width, the top and bottom
        // included. Padding is kept from going negative, while margins may be negative.
        box.padding[side] = std::max(0.0f, style.padding[side].resolve(cb_width));
        box.margin[side] = style.margin[side].resolve(cb_width);
    }
    const float h_extra = horizontal_extra(box), v_extra = vertical_extra(box);
    const bool replaced = element.tag() == "img";
    if (replaced)
        load_image(element);

    // Width.
    float width;
    const std::optional<float> specified_width = border_size(style.width, cb_width, style, h_extra);
    // A width imposed by the caller is taken as it is: min-width, max-width and auto margins are
    // not applied, so callers such as layout_flex settle those beforehand.
    if (constraints.border_width) {
        width = *constraints.border_width;
    } else {
        if (specified_width) {
            width = *specified_width;
        } else if (replaced) {
            const std::optional<float> specified_height =
                border_size(style.height, constraints.containing_height, style, v_extra);
            // An image with only a height set takes its width from its proportions: a 200 by 100
            // image with a content height of 50 has ratio 2 and becomes 100 wide, plus padding and
            // border. A size of zero falls back to a ratio of 1, which avoids dividing by zero.
            const float ratio =
                element.image_size_.y > 0 ? element.image_size_.x / element.image_size_.y : 1.0f;
            width =
                (specified_height ? (*specified_height - v_extra) * ratio : element.image_size_.x) + h_extra;
        } else {
            const float available = cb_width - box.margin[Left] - box.margin[Right];
            // Shrink-to-fit uses the available width, held between the content's minimum and
            // maximum. With 80 and 200 as those limits, 300 available gives 200, 120 gives 120 and
            // 50 gives 80.
            width = constraints.shrink_to_fit ? std::min(std::max(min_content_width(element), available),
                                                         max_content_width(element))
                                              : available;
        }
        width = clamp_size(width, style.min_width, style.max_width, cb_width, style, h_extra);
        // Auto margins share the space a block with a set width leaves.
        const bool left_auto = style.margin[Left].is_auto(), right_auto = style.margin[Right].is_auto();
        // This has to follow clamp_size, so that an auto width cut down by max-width leaves space
        // to share: 200 left over with both margins auto puts 100 on each side. When the box is
        // too wide the share is 0.
        if ((left_auto || right_auto) && !constraints.shrink_to_fit && !is_inline_level(element)) {
            const float free = std::max(0.0f, cb_width - width - box.margin[Left] - box.margin[Right]);
            if (left_auto && right_auto)
                box.margin[Left] = box.margin[Right] = free / 2.0f;
            else if (left_auto)
                box.margin[Left] = free;
            else
                box.margin[Right] = free;
        }
    }
    box.width = width;

    // Height, when it is known before the content.
    std::optional<float> definite_height = constraints.border_height;
    // A height known now lets percentage heights of children resolve against it. content_height in
    // the constraints switches the element's own height properties off, so that the height comes
    // from the content.
    if (!definite_height && !constraints.content_height) {
        if (auto specified = border_size(style.height, constraints.containing_height, style, v_extra))
            definite_height = clamp_size(*specified, style.min_height, style.max_height,
                                         constraints.containing_height, style, v_extra);
    }

    // Content.
    std::vector<PendingAbsolute> pending;
    // A positioned box is the containing block for the absolute boxes below it, so it collects
    // them in its own list until its final size is known.
    const bool positioned = style.position != Position::Static;
    if (positioned)
        absolute_stack_.push_back(&pending);
    const float scrollbar = context_.scrollbar_width();
    box.vertical_scrollbar = style.overflow_y == Overflow::Scroll;
    box.horizontal_scrollbar = style.overflow_x == Overflow::Scroll;
    // Returns the content height for the current scrollbars. A vertical bar narrows the content
    // and a horizontal one lowers the inner height, so changing either means laying the content
    // out again.
    auto lay_out_content = [&]() {
        const float content_width =
            std::max(0.0f, width - h_extra - (box.vertical_scrollbar ? scrollbar : 0.0f));
        std::optional<float> inner_height;
        if (definite_height)
            inner_height =
                std::max(0.0f, *definite_height - v_extra - (box.horizontal_scrollbar ? scrollbar : 0.0f));
        // Each pass gathers this box's absolute descendants afresh; entries of an earlier pass
        // would otherwise be laid out twice.
        pending.clear();
        if (replaced) {
            // With a set or imposed width the height follows the proportions: a 200 by 100 image
            // at a content width of 50 is 25 high.
            const float ratio =
                element.image_size_.x > 0 ? element.image_size_.y / element.image_size_.x : 1.0f;
            return specified_width || constraints.border_width ? content_width * ratio
                                                               : element.image_size_.y;
        }
        if (style.display == Display::Flex || style.display == Display::InlineFlex)
            return layout_flex(element, content_width, inner_height);
        return layout_flow(element, content_width, inner_height);
    };
    // While a scroll container's scrollbars depend on its content, its passes only measure the
    // content, so that boxes kept from the last layout serve them; the content is placed once the
    // scrollbars are known.
    const bool scrollbars_follow_content =
        !replaced && measuring_ == 0 &&
        (style.overflow_y == Overflow::Auto || style.overflow_x == Overflow::Auto);
    float content_height = 0.0f;
    // Three passes are enough, because a pass repeats only after switching on a bar, there are two
    // bars, and the loop does not switch one off. The vertical bar narrows the content, which may
    // in turn call for the horizontal one.
    for (int pass = 0; pass < 3; ++pass) {
        measuring_ += int(scrollbars_follow_content);
        content_height = lay_out_content();
        measuring_ -= int(scrollbars_follow_content);
        // A scroll container with overflow auto gets a scrollbar where the content does not fit: below
        // its height (or max-height), or beyond its width.
        std::optional<float> height_limit = definite_height;
        // Without a definite height, max-height is what the content can outgrow. If that is
        // missing too, the box grows with its content and needs no vertical bar.
        if (!height_limit && !constraints.content_height)
            height_limit = border_size(style.max_height, constraints.containing_height, style, v_extra);
        // With a height of 200, padding and border of 10 and content of 195, the sum of 205
        // exceeds the limit and the bar appears. The 0.01 keeps rounding in float sums from adding
        // one.
        if (style.overflow_y == Overflow::Auto && !box.vertical_scrollbar && height_limit &&
            content_height + v_extra + (box.horizontal_scrollbar ? scrollbar : 0.0f) >
                *height_limit + 0.01f) {
            box.vertical_scrollbar = true;
            continue;
        }
        const float content_width =
            std::max(0.0f, width - h_extra - (box.vertical_scrollbar ? scrollbar : 0.0f));
        if (style.overflow_x == Overflow::Auto && !box.horizontal_scrollbar &&
            children_extent(element).x > content_width + box.padding[Left] + box.padding[Right] + 0.01f) {
            box.horizontal_scrollbar = true;
            continue;
        }
        break;
    }
    // This is the run that places the content. The scrollbars are settled by now, so it uses the
    // same sizes as the last measuring pass.
    if (scrollbars_follow_content)
        content_height = lay_out_content();
    float height =
        definite_height.value_or(content_height + v_extra + (box.horizontal_scrollbar ? scrollbar : 0.0f));
    // An imposed height is left alone, and so is one measured for its content, which must not be
    // bent by min-height or max-height.
    if (!constraints.border_height && !constraints.content_height)
        height = clamp_size(height, style.min_height, style.max_height, constraints.containing_height, style,
                            v_extra);
    box.height = height;

    // Scrollable extent: the padding box and every child's margin box.
    float extent_x = width - box.border[Left] - box.border[Right];
    float extent_y = height - box.border[Top] - box.border[Bottom];
    if (is_scroll_container(style)) {
        const Vector2 children = children_extent(element);
        extent_x = std::max(extent_x, children.x);
        // content_height covers lines of text, which children_extent skips. It excludes padding,
        // so both sides are added to compare it with the padding box.
        extent_y = std::max({extent_y, children.y, content_height + box.padding[Top] + box.padding[Bottom]});
        // Lines of text wider than the box (white-space pre or nowrap, long words) scroll too.
        if (element.text_layout_) {
            // Run positions start at the border box like child offsets, hence the border is taken
            // off and the far padding added.
            for (const TextRun& run : element.text_layout_->runs)
                extent_x = std::max(extent_x, run.x + FontEngine::width(run.glyphs) - box.border[Left] +
                                                  box.padding[Right]);
        }
    }
    box.scroll_width = extent_x;
    box.scroll_height = extent_y;

    // Insets and percentages of absolute boxes refer to this box's final padding box, so they wait
    // until width and height are stored.
    if (positioned) {
        absolute_stack_.pop_back();
        layout_absolutes(element, pending);
    }
    // Comes last because layout_absolutes may still enlarge scroll_width and scroll_height.
    element.set_scroll_left(element.scroll_left());
    element.set_scroll_top(element.scroll_top());
}

// Stores the offset from the parent's border box. A relative shift moves this box alone:
// layout_flow advances by its own y and does not read the offset back. When both sides are set,
// left wins over right and top over bottom.
void LayoutEngine::place(Element& element, float x, float y, float containing_width,
                         std::optional<float> containing_height) {
    const LayoutStyle& style = element.computed().layout;
    if (style.position == Position::Relative) {
        if (!style.inset[Left].is_auto())
            x += style.inset[Left].resolve(containing_width);
        else if (!style.inset[Right].is_auto())
            x -= style.inset[Right].resolve(containing_width);
        // A percentage top without a known containing height counts as unset, which gives bottom
        // its turn under the same condition.
        if (!style.inset[Top].is_auto() && (!style.inset[Top].is_percent() || containing_height))
            y += style.inset[Top].resolve(containing_height.value_or(0.0f));
        else if (!style.inset[Bottom].is_auto() && (!style.inset[Bottom].is_percent() || containing_height))
            y -= style.inset[Bottom].resolve(containing_height.value_or(0.0f));
    }
    element.box_.offset = {x, y};
}

// Stacks the children downwards and returns the content height without padding. previous_margin
// holds the last bottom margin back until it is known what follows, so that it can collapse with
// the next top margin.
float LayoutEngine::layout_flow(Element& element, float content_width, std::optional<float> content_height) {
    Box& box = element.box_;
    const float left = box.border[Left] + box.padding[Left];
    const float top = box.border[Top] + box.padding[Top];
    float y = top;
    float previous_margin = 0.0f;
    bool first_baseline_found = false;
    element.text_layout_.reset();
    const size_t count = element.children_.size();
    size_t i = 0;
    while (i < count) {
        Element& child = *element.children_[i];
        const LayoutStyle& style = child.computed().layout;
        if (style.display == Display::None) {
            // Clears the box so that no size or offset of an earlier layout stays behind on a
            // hidden child.
            child.box_ = Box{};
            ++i;
            continue;
        }
        if (style.position == Position::Absolute) {
            // Records where the box would have stood in the flow, after the margin still held
            // back, for when its insets are auto. Neither y nor the margin changes, so the
            // siblings around it collapse as if it were absent.
            absolute_stack_.back()->push_back({&child, {left, y + previous_margin}});
            ++i;
            continue;
        }
        if (is_inline_level(child)) {
            size_t end = i;
            bool only_space = true;
            while (end < count && is_inline_level(*element.children_[end])) {
                only_space &= is_whitespace_text(*element.children_[end]);
                ++end;
            }
            // A run of mere whitespace makes no line and leaves previous_margin as it was, so the
            // blocks on both sides of it still collapse. Real inline content adds that margin in
            // full and ends the collapsing.
            if (!only_space) {
                y += previous_margin;
                previous_margin = 0.0f;
                y += layout_inline(element, i, end, left, y, content_width, false, nullptr, nullptr);
                first_baseline_found |= element.box_.baseline >= 0;
            }
            i = end;
            continue;
        }
        BoxConstraints constraints{content_width, content_height, std::nullopt, std::nullopt, false};
        // The child is laid out before y moves because this call resolves its margins, which the
        // collapsing below reads.
        layout_box(child, constraints);
        y += collapse_margins(previous_margin, child.box_.margin[Top]);
        place(child, left + child.box_.margin[Left], y, content_width, content_height);
        // The first baseline found wins. The child's is measured from its own top, so y turns it
        // into this box's coordinates.
        if (!first_baseline_found && child.box_.baseline >= 0) {
            box.baseline = y + child.box_.baseline;
            first_baseline_found = true;
        }
        y += child.box_.height;
        previous_margin = child.box_.margin[Bottom];
        ++i;
    }
    // The last bottom margin stays inside the returned height. The first top margin does as well,
    // since it was collapsed with 0.
    y += previous_margin;
    return y - top;
}

// Works in the coordinates of the container's padding box, then converts back, because offsets are
// stored relative to the parent. The boxes between the container and each item must already have
// their offsets.
void LayoutEngine::layout_absolutes(Element& container, std::vector<PendingAbsolute>& pending) {
    const Box& cb = container.box_;
    const float cb_width = cb.width - cb.border[Left] - cb.border[Right];
    const float cb_height = cb.height - cb.border[Top] - cb.border[Bottom];
    for (const PendingAbsolute& item : pending) {
        Element& element = *item.element;
        const LayoutStyle& style = element.computed().layout;
        // Where the parent's border box is, relative to the containing block's padding box.
        Vector2 parent_origin{-cb.border[Left], -cb.border[Top]};
        // Adds up the offsets from the parent to the container. With a container border of 2 and a
        // parent at (12, 30), the origin is (10, 28); a direct child of the container leaves the
        // loop at once.
        for (Element* p = element.parent_; p != nullptr && p != &container; p = p->parent_) {
            parent_origin.x += p->box_.offset.x;
            parent_origin.y += p->box_.offset.y;
        }
        const bool left_set = !style.inset[Left].is_auto(), right_set = !style.inset[Right].is_auto();
        const bool top_set = !style.inset[Top].is_auto(), bottom_set = !style.inset[Bottom].is_auto();
        const float left = style.inset[Left].resolve(cb_width), right = style.inset[Right].resolve(cb_width);
        const float top = style.inset[Top].resolve(cb_height),
                    bottom = style.inset[Bottom].resolve(cb_height);
        BoxConstraints constraints{cb_width, cb_height, std::nullopt, std::nullopt, true};
        // Auto width with both insets set fills the space between them: 400 wide with left 20,
        // right 30 and no margins gives 350. With fewer insets the width stays shrink-to-fit.
        if (style.width.is_auto() && left_set && right_set) {
            const float margins =
                style.margin[Left].resolve(cb_width) + style.margin[Right].resolve(cb_width);
            constraints.border_width = std::max(0.0f, cb_width - left - right - margins);
        }
        if (style.height.is_auto() && top_set && bottom_set) {
            const float margins =
                style.margin[Top].resolve(cb_width) + style.margin[Bottom].resolve(cb_width);
            constraints.border_height = std::max(0.0f, cb_height - top - bottom - margins);
        }
        layout_box(element, constraints);
        const Box& b = element.box_;
        // Starts from the recorded flow position; a set inset then replaces it, left before right
        // and top before bottom. With 400 across, right 10, no margin and a width of 100, x is
        // 290.
        float x = item.static_position.x + parent_origin.x + b.margin[Left];
        float y = item.static_position.y + parent_origin.y + b.margin[Top];
        if (left_set)
            x = left + b.margin[Left];
        else if (right_set)
            x = cb_width - right - b.margin[Right] - b.width;
        if (top_set)
            y = top + b.margin[Top];
        else if (bottom_set)
            y = cb_height - bottom - b.margin[Bottom] - b.height;
        element.box_.offset = {x - parent_origin.x, y - parent_origin.y};
        // A scroll container scrolls to the boxes it is the containing block of.
        if (is_scroll_container(container.computed().layout)) {
            // Only the far edges are extended, so a box lying left of or above the padding box
            // adds nothing to the scrollable area.
            container.box_.scroll_width =
                std::max(container.box_.scroll_width, x + b.width + b.margin[Right]);
            container.box_.scroll_height =
                std::max(container.box_.scroll_height, y + b.height + b.margin[Bottom]);
        }
    }
}

// Gives the widest or narrowest content width, without the element's own padding, border or width
// property. A flex row adds its items up; block flow and flex columns take the widest child.
float LayoutEngine::intrinsic_content_width(Element& element, bool maximum) {
    const LayoutStyle& style = element.computed().layout;
    if (element.tag() == "img") {
        load_image(element);
        return element.image_size_.x;
    }
    const bool flex = style.display == Display::Flex || style.display == Display::InlineFlex;
    const bool row = flex && (style.flex_direction == FlexDirection::Row ||
                              style.flex_direction == FlexDirection::RowReverse);
    float result = 0.0f;
    float sum = 0.0f;
    int items = 0;
    const size_t count = element.children_.size();
    size_t i = 0;
    while (i < count) {
        Element& child = *element.children_[i];
        const LayoutStyle& child_style = child.computed().layout;
        if (child_style.display == Display::None || child_style.position == Position::Absolute) {
            ++i;
            continue;
        }
        if (!flex && is_inline_level(child)) {
            size_t end = i;
            while (end < count && is_inline_level(*element.children_[end]))
                ++end;
            float max_width = 0.0f, min_width = 0.0f;
            // The call with true only asks for the run's two widths, returned through the
            // pointers. One call serves both, and maximum picks between them.
            layout_inline(element, i, end, 0.0f, 0.0f, 0.0f, true, &max_width, &min_width);
            result = std::max(result, maximum ? max_width : min_width);
            i = end;
            continue;
        }
        float contribution;
        // In block flow text has been taken by the inline branch above, so text arriving here
        // belongs to a flex container.
        if (child.is_text()) {
            // A flex container's text children: one anonymous item per run.
            size_t end = i;
            bool only_space = true;
            while (end < count && element.children_[end]->is_text())
                only_space &= is_whitespace_text(*element.children_[end++]);
            const size_t first = i;
            i = end;
            if (only_space)
                continue;
            float max_width = 0.0f, min_width = 0.0f;
            layout_inline(element, first, end, 0.0f, 0.0f, 0.0f, true, &max_width, &min_width);
            contribution = maximum ? max_width : min_width;
        } else {
            // No containing width exists yet, so percentage margins are resolved against 0.
            const float margins =
                child_style.margin[Left].resolve(0.0f) + child_style.margin[Right].resolve(0.0f);
            contribution = (maximum ? max_content_width(child) : min_content_width(child)) + margins;
            ++i;
        }
        if (row) {
            sum += contribution;
            ++items;
        } else {
            result = std::max(result, contribution);
        }
    }
    if (row) {
        // Gaps lie between items only: three items of 50 with a gap of 10 give 170. Whitespace
        // runs are not counted as items and bring no gap.
        result = sum + (items > 1 ? float(items - 1) * style.column_gap.resolve(0.0f) : 0.0f);
    }
    return result;
}

namespace {
float intrinsic_border_width(float content, const LayoutStyle& style) {
    const float extra = style.border[Left] + style.border[Right] + style.padding[Left].resolve(0.0f) +
                        style.padding[Right].resolve(0.0f);
    // Passing no reference makes a percentage width act like auto, and percentage bounds drop out
    // in clamp_size. Content of 100 with extra 20 and a content-box max-width of 80 gives 100.
    if (auto specified = border_size(style.width, std::nullopt, style, extra))
        return *specified;
    return clamp_size(content + extra, style.min_width, style.max_width, std::nullopt, style, extra);
}
} // namespace

float LayoutEngine::max_content_width(Element& element) {
    return intrinsic_width(element, true);
}

float LayoutEngine::min_content_width(Element& element) {
    return intrinsic_width(element, false);
}

float LayoutEngine::intrinsic_width(Element& element, bool maximum) {
    // Taking on the new generation here would make stored results look current to layout_box, so
    // the element is marked dirty, which has them thrown out there.
    if (element.layout_generation_ != generation_) {
        element.layout_generation_ = generation_;
        element.layout_dirty_ = true; // nothing of an older generation is kept
        element.intrinsic_min_ = element.intrinsic_max_ = -1.0f;
    }
    float& cached = maximum ? element.intrinsic_max_ : element.intrinsic_min_;
    // A negative value means not computed yet. Both widths are kept per element, which spares
    // nested containers from measuring the same subtree again and again.
    if (cached < 0.0f) {
        const LayoutStyle& style = element.computed().layout;
        float content = intrinsic_content_width(element, maximum);
        // Only overflow scroll has a bar that is certain beforehand; whether auto gets one depends
        // on a layout that has not happened yet.
        if (style.overflow_y == Overflow::Scroll)
            content += context_.scrollbar_width();
        cached = intrinsic_border_width(content, style);
    }
    return cached;
}

} // namespace uidoc
