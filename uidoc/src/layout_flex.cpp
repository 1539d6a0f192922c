// Single-line flexbox: flex base sizes (basis auto, lengths and percentages, content sizes), the
// automatic minimum size (0 for scroll containers), the resolution of flexible lengths with min/max
// clamping and freezing inside the loop, gaps, justify-content, align-items and each item's
// align-self with stretch and baseline, auto margins on both axes, and the reverse directions by
// mirroring.
#include "layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace uidoc {
namespace {

// One item's state through layout_flex: first base, min and max, then target from the flexing
// rounds, then cross from laying it out. Sizes are border boxes, and margins are kept apart.
struct FlexItem {
    Element* element = nullptr; // null for a run of text children, laid out as an anonymous block
    // A half-open range of child indices, used when element is null.
    size_t text_first = 0, text_last = 0;
    float text_baseline = -1.0f;
    float base = 0.0f;         // flex base size, border box
    float hypothetical = 0.0f; // clamped base
    float min = 0.0f, max = std::numeric_limits<float>::infinity();
    float main_extra = 0.0f; // padding and border along the main axis
    float target = 0.0f;
    float unclamped = 0.0f; // the target before min/max clamping in the current round
    bool frozen = false;
    // Start and end follow the direction of the items, so in a reversed row the start margin is
    // the right one.
    float margin_main_start = 0.0f, margin_main_end = 0.0f;
    bool auto_main_start = false, auto_main_end = false;
    float margin_cross_start = 0.0f, margin_cross_end = 0.0f;
    bool auto_cross_start = false, auto_cross_end = false;
    // stretches() looks at this and at auto margins only; a set cross size also rules stretching
    // out, and the callers check that themselves.
    AlignItems align = AlignItems::Stretch;             // its align-self, or the container's align-items
    float cross = 0.0f;                                 // border box
    std::optional<BoxConstraints> measured_constraints; // how a column item was laid out to measure it
    BoxConstraints constraints;                         // how the item was laid out at its main size
    // Stays negative if the content did not have to be measured.
    float measured_main = -1.0f;
    float outer_main() const { return target + margin_main_start + margin_main_end; }
    // Stretched items take the line's cross size; auto margins on the cross axis keep an item from it.
    bool stretches() const { return align == AlignItems::Stretch && !auto_cross_start && !auto_cross_end; }
};

// Text runs have no element of their own, so they flex with the default factors of a fresh
// LayoutStyle instead of the container's. The static is built once, and later calls share it.
const LayoutStyle& style_of(const FlexItem& item) {
    static const LayoutStyle anonymous = [] {
        LayoutStyle style;
        style.display = Display::Block;
        return style;
    }();
    return item.element != nullptr ? item.element->computed().layout : anonymous;
}

} // namespace

// Finds a text run's height by really laying it out and then dropping the lines it added. The text
// is laid out for good at the end of layout_flex, when its position is known, and would otherwise
// appear twice.
float LayoutEngine::anonymous_text_height(Element& container, size_t first, size_t last, float width,
                                          float& baseline) {
    TextLayout* text = container.text_layout_.get();
    const size_t runs = text != nullptr ? text->runs.size() : 0;
    const int lines = text != nullptr ? text->line_count : 0;
    // The container's own baseline is put aside and set to "none", so that whatever is there after
    // the call comes from this text.
    const float saved_baseline = container.box_.baseline;
    container.box_.baseline = -1.0f;
    const float height = layout_inline(container, first, last, 0.0f, 0.0f, width, false, nullptr, nullptr);
    baseline = container.box_.baseline;
    container.box_.baseline = saved_baseline;
    // Cuts the runs back to their number before the call. If no text layout existed then, that
    // number is 0 and the list ends up empty.
    container.text_layout_->runs.resize(runs);
    container.text_layout_->line_count = lines;
    return height;
}

// Collects the items with base, min and max sizes, flexes them along the main axis, lays them out
// to find the line's height or width, stretches, then positions them. Returns the content height:
// the line's cross size for a row, the used main size for a column.
float LayoutEngine::layout_flex(Element& container, float content_width,
                                std::optional<float> content_height) {
    const LayoutStyle& style = container.computed().layout;
    const Box& box = container.box_;
    const bool row =
        style.flex_direction == FlexDirection::Row || style.flex_direction == FlexDirection::RowReverse;
    const bool reverse = style.flex_direction == FlexDirection::RowReverse ||
                         style.flex_direction == FlexDirection::ColumnReverse;
    const float origin_x = box.border[Left] + box.padding[Left];
    const float origin_y = box.border[Top] + box.padding[Top];
    // Empty only for a column without a definite height; a row has a definite width to work with.
    const std::optional<float> main_size = row ? std::optional<float>(content_width) : content_height;
    const std::optional<float> cross_size = row ? content_height : std::optional<float>(content_width);
    // A percentage gap has nothing to refer to without a main size and becomes 0.
    const float gap = (row ? style.column_gap : style.row_gap).resolve(main_size.value_or(0.0f));
    const int main_start = row ? Left : Top, main_end = row ? Right : Bottom;
    const int cross_start = row ? Top : Left, cross_end = row ? Bottom : Right;
    container.text_layout_.reset();
    // A column's item without a width stretches across the container, within its min and max width.
    auto stretched_width = [&](const LayoutStyle& s, float extra, const FlexItem& item) {
        // With 300 across, margins of 10 on both sides and a max-width of 200, the 280 left is cut
        // to 200. The minimum comes after the maximum and wins.
        float width = content_width - item.margin_cross_start - item.margin_cross_end;
        if (auto maximum = border_size(s.max_width, content_width, s, extra))
            width = std::min(width, *maximum);
        if (auto minimum = border_size(s.min_width, content_width, s, extra))
            width = std::max(width, *minimum);
        return std::max(width, extra);
    };

    // Without a definite height, the container's own min and max height bound its content height:
    // a column's main size, or a row's line, so that a row with only a min-height aligns its items in
    // that height.
    auto within_own_height = [&](float content) {
        // border_size returns border boxes while the value passed in is a content height, so
        // padding and border are taken off each bound. Percentage bounds have no reference here
        // and are skipped.
        const float v_extra = box.border[Top] + box.border[Bottom] + box.padding[Top] + box.padding[Bottom];
        if (auto maximum = border_size(style.max_height, std::nullopt, style, v_extra))
            content = std::min(content, *maximum - v_extra);
        if (auto minimum = border_size(style.min_height, std::nullopt, style, v_extra))
            content = std::max(content, *minimum - v_extra);
        return content;
    };

    std::vector<FlexItem> items;
    const size_t child_count = container.children_.size();
    for (size_t index = 0; index < child_count; ++index) {
        Element& child = *container.children_[index];
        const LayoutStyle& s = child.computed().layout;
        if (s.display == Display::None) {
            child.box_ = Box{};
            continue;
        }
        if (child.is_text()) {
            // Text directly in the container: a run of text children is one anonymous item.
            size_t end = index;
            bool only_space = true;
            while (end < child_count && container.children_[end]->is_text()) {
                only_space &= is_whitespace_text(*container.children_[end]);
                ++end;
            }
            // Whitespace between elements makes no item, so it takes neither a gap nor a share of
            // the free space.
            if (!only_space) {
                FlexItem item;
                item.text_first = index, item.text_last = end;
                item.align = style.align_items;
                float max_width = 0.0f, min_width = 0.0f;
                layout_inline(container, index, end, 0.0f, 0.0f, 0.0f, true, &max_width, &min_width);
                if (row) {
                    // A row's text starts at its unwrapped width and may shrink to its minimum
                    // content width, beyond which it overflows.
                    item.base = max_width;
                    item.min = min_width;
                } else {
                    // In a column the width is settled first, since the height depends on where
                    // lines break. Using that height as base and minimum keeps the text from
                    // shrinking below its lines.
                    item.cross = item.stretches() ? content_width : std::min(max_width, content_width);
                    item.base = item.min =
                        anonymous_text_height(container, index, end, item.cross, item.text_baseline);
                }
                item.hypothetical = std::max(item.base, item.min);
                items.push_back(item);
            }
            // The loop adds one itself, so this lands on the first child after the run.
            index = end - 1;
            continue;
        }
        if (s.position == Position::Absolute) {
            // An absolute child is no item; its fallback position is the container's content
            // corner, whatever the justification.
            absolute_stack_.back()->push_back({&child, {origin_x, origin_y}});
            continue;
        }
        FlexItem item;
        item.element = &child;
        // Main-axis positions are worked out from the main start, which is the right or bottom
        // edge in the reverse directions.
        const int margin_start = reverse ? main_end : main_start,
                  margin_end = reverse ? main_start : main_end;
        // Percentage margins refer to the container's content width on both axes, as
        // layout_box_uncached also resolves them.
        item.margin_main_start = s.margin[margin_start].resolve(content_width);
        item.margin_main_end = s.margin[margin_end].resolve(content_width);
        item.auto_main_start = s.margin[margin_start].is_auto();
        item.auto_main_end = s.margin[margin_end].is_auto();
        item.margin_cross_start = s.margin[cross_start].resolve(content_width);
        item.margin_cross_end = s.margin[cross_end].resolve(content_width);
        item.auto_cross_start = s.margin[cross_start].is_auto();
        item.auto_cross_end = s.margin[cross_end].is_auto();
        // Relies on AlignSelf listing the AlignItems values in the same order, one place later,
        // after Auto. The two enums have to change together.
        item.align = s.align_self == AlignSelf::Auto ? style.align_items : AlignItems(int(s.align_self) - 1);
        const float main_extra = s.border[main_start] + s.border[main_end] +
                                 s.padding[main_start].resolve(content_width) +
                                 s.padding[main_end].resolve(content_width);
        const float cross_extra = s.border[cross_start] + s.border[cross_end] +
                                  s.padding[cross_start].resolve(content_width) +
                                  s.padding[cross_end].resolve(content_width);
        const Length& main_length = row ? s.width : s.height;
        const Length& cross_length = row ? s.height : s.width;

        // The cross size the item has while its content size is measured.
        std::optional<float> measure_cross;
        // A column item's height depends on its width, so measuring uses the width it will finally
        // have where that is known. Otherwise the measurement falls back to shrink-to-fit.
        if (auto specified = border_size(cross_length, cross_size, s, cross_extra))
            measure_cross = *specified;
        else if (!row && item.stretches())
            measure_cross = stretched_width(s, cross_extra, item);
        std::optional<float> measured_main;
        // Runs at most one measurement per item and only on demand, as both the base size and the
        // automatic minimum may ask for it.
        auto content_main = [&]() {
            if (!measured_main) {
                if (row) {
                    measured_main = max_content_width(child);
                } else {
                    BoxConstraints measure{content_width, std::nullopt, measure_cross, std::nullopt,
                                           !measure_cross};
                    layout_box(child, measure, LayoutPurpose::Measure);
                    measured_main = child.box_.height;
                    // Kept so that the later layout can ask with identical constraints and be
                    // served from the stored result.
                    item.measured_constraints = measure;
                }
            }
            return *measured_main;
        };

        // The basis comes first, the width or height second and then only for an auto basis. A
        // percentage basis without a definite main size goes straight to the content size.
        std::optional<float> basis = border_size(s.flex_basis, main_size, s, main_extra);
        if (!basis && s.flex_basis.is_auto())
            basis = border_size(main_length, main_size, s, main_extra);
        item.base = basis ? *basis : content_main();

        // Min and max main sizes; min auto is the content's minimum, but 0 for scroll containers.
        const Length& min_length = row ? s.min_width : s.min_height;
        const Length& max_length = row ? s.max_width : s.max_height;
        if (auto maximum = border_size(max_length, main_size, s, main_extra))
            item.max = *maximum;
        const bool scroll = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
        if (auto minimum = border_size(min_length, main_size, s, main_extra);
            minimum && !(min_length.is_auto())) {
            item.min = *minimum;
        }
        if (min_length.is_auto() && !scroll) {
            // min auto: the content's minimum size (what the content needs whatever the item's own
            // size properties say), capped by a set size.
            const std::optional<float> specified = border_size(main_length, main_size, s, main_extra);
            float automatic;
            // The item's own width is ignored and then used as a cap: with a minimum content width
            // of 80, a width of 200 gives a minimum of 80 and a width of 50 gives 50.
            if (row) {
                automatic = intrinsic_content_width(child, false) + main_extra;
            } else if (!specified && s.min_height.is_auto() && s.max_height.is_none()) {
                automatic = content_main();
            } else {
                BoxConstraints measure{content_width, std::nullopt, measure_cross, std::nullopt,
                                       !measure_cross};
                // Makes layout_box leave out the item's height, min-height and max-height. The
                // flag is part of the stored key, so this result does not mix with the ordinary
                // one.
                measure.content_height = true;
                layout_box(child, measure, LayoutPurpose::Measure);
                automatic = child.box_.height;
            }
            if (specified)
                automatic = std::min(automatic, *specified);
            item.min = std::min(automatic, item.max);
        }
        item.min = std::max(item.min, main_extra);
        item.main_extra = main_extra;
        // std::clamp requires its lower bound not to exceed the upper one. Raising the upper bound
        // to min meets that and lets the minimum win over a smaller maximum.
        item.hypothetical = std::clamp(item.base, item.min, std::max(item.min, item.max));
        if (measured_main)
            item.measured_main = *measured_main;
        items.push_back(item);
    }

    const float gaps = items.size() > 1 ? gap * float(items.size() - 1) : 0.0f;
    float used_main;
    if (main_size) {
        used_main = *main_size;
    } else {
        // Without a definite height the column is as tall as its items and gaps, within its own
        // bounds. A larger min-height leaves free space to grow into, and a smaller max-height
        // makes the items shrink.
        used_main = gaps;
        for (const FlexItem& item : items)
            used_main += item.hypothetical + item.margin_main_start + item.margin_main_end;
        used_main = within_own_height(used_main);
    }

    // Resolve the flexible lengths.
    float hypothetical_sum = gaps;
    for (const FlexItem& item : items)
        hypothetical_sum += item.hypothetical + item.margin_main_start + item.margin_main_end;
    // Growing or shrinking is decided once from the clamped sizes and holds for all the rounds
    // below.
    const bool growing = hypothetical_sum < used_main;
    for (FlexItem& item : items) {
        const LayoutStyle& s = style_of(item);
        const float factor = growing ? s.flex_grow : s.flex_shrink;
        // An item that cannot flex, or whose clamp already moved it against the direction, is
        // settled at once: when growing, a base of 300 limited to 200 stays at 200.
        if (factor == 0.0f || (growing && item.base > item.hypothetical) ||
            (!growing && item.base < item.hypothetical)) {
            item.frozen = true;
            item.target = item.hypothetical;
        } else {
            item.target = item.base;
        }
    }
    // Frozen items count with their final size and the others with their base, so each round
    // shares out afresh what the frozen ones left.
    auto free_space = [&]() {
        float used = gaps;
        for (const FlexItem& item : items)
            used += (item.frozen ? item.target : item.base) + item.margin_main_start + item.margin_main_end;
        return used_main - used;
    };
    const float initial_free = free_space();
    // Each round freezes at least one item, as a violation that is not zero has an item clamped on
    // its side. So the number of items bounds the rounds, and the extra one finds nothing left to
    // do.
    for (size_t round = 0; round <= items.size(); ++round) {
        bool any_unfrozen = false;
        float factor_sum = 0.0f, scaled_sum = 0.0f;
        for (const FlexItem& item : items) {
            if (item.frozen)
                continue;
            any_unfrozen = true;
            const LayoutStyle& s = style_of(item);
            factor_sum += growing ? s.flex_grow : s.flex_shrink;
            scaled_sum += s.flex_shrink * (item.base - item.main_extra);
        }
        if (!any_unfrozen)
            break;
        float free = free_space();
        // Factors adding up to less than 1 take only that fraction of the space: 100 free and a
        // single flex-grow of 0.5 hands out 50.
        if (factor_sum < 1.0f && std::abs(initial_free * factor_sum) < std::abs(free))
            free = initial_free * factor_sum;
        float violation = 0.0f;
        for (FlexItem& item : items) {
            if (item.frozen)
                continue;
            const LayoutStyle& s = style_of(item);
            float size = item.base;
            // Growth is shared by factor alone, shrinking by factor times the base without padding
            // and border. Bases of 300 and 100 with equal shrink and 100 too much lose 75 and 25,
            // ending at 225 and 75.
            if (growing && factor_sum > 0.0f)
                size += free * s.flex_grow / factor_sum;
            else if (!growing && scaled_sum > 0.0f)
                size += free * s.flex_shrink * (item.base - item.main_extra) / scaled_sum;
            const float clamped = std::clamp(size, item.min, std::max(item.min, item.max));
            violation += clamped - size;
            item.target = clamped;
            item.unclamped = size;
        }
        for (FlexItem& item : items) {
            if (item.frozen)
                continue;
            // Two items with base 0 and grow 1 share 300 as 150 each. If the first has a maximum
            // of 100, the violation is -50, so only that item freezes and the next round gives the
            // other 200. A sum of zero freezes everyone.
            if (violation == 0.0f || (violation > 0.0f && item.target > item.unclamped) ||
                (violation < 0.0f && item.target < item.unclamped))
                item.frozen = true;
        }
    }

    // Lay each item out at its main size; find the line's cross size.
    float line_cross = 0.0f;
    float max_baseline = 0.0f;
    for (FlexItem& item : items) {
        if (item.element == nullptr) {
            // In a row the text's height is known only now that its width is; a column measured it
            // while collecting the items.
            if (row)
                item.cross = anonymous_text_height(container, item.text_first, item.text_last, item.target,
                                                   item.text_baseline);
            line_cross = std::max(line_cross, item.cross);
            if (row && item.align == AlignItems::Baseline)
                max_baseline =
                    std::max(max_baseline, item.text_baseline >= 0 ? item.text_baseline : item.cross);
            continue;
        }
        Element& child = *item.element;
        const LayoutStyle& s = child.computed().layout;
        BoxConstraints constraints{content_width, row ? content_height : std::optional<float>(used_main),
                                   std::nullopt, std::nullopt, false};
        // The target is compared exactly because an item that did not flex carries the measured
        // value unchanged. Reusing the constraints lets layout_box find the stored result.
        if (!row && !main_size && item.measured_constraints && item.target == item.measured_main) {
            // Without a definite container height the item keeps the size it was measured at.
            constraints = *item.measured_constraints;
        } else if (row) {
            constraints.border_width = item.target;
        } else {
            constraints.border_height = item.target;
            const float cross_extra = s.border[Left] + s.border[Right] +
                                      s.padding[Left].resolve(content_width) +
                                      s.padding[Right].resolve(content_width);
            // A column item's width is its set width, else the stretched one, else shrink-to-fit.
            // The first two are imposed as border_width, which layout_box does not clamp again.
            if (auto specified = border_size(s.width, content_width, s, cross_extra)) {
                constraints.border_width = *specified;
            } else if (item.stretches()) {
                constraints.border_width = stretched_width(s, cross_extra, item);
            } else {
                constraints.shrink_to_fit = true;
            }
        }
        // A row's item that may yet stretch to the line is only measured here.
        item.constraints = constraints;
        layout_box(child, constraints,
                   row && item.stretches() && s.height.is_auto() ? LayoutPurpose::Measure
                                                                 : LayoutPurpose::Place);
        item.cross = row ? child.box_.height : child.box_.width;
        line_cross = std::max(line_cross, item.cross + item.margin_cross_start + item.margin_cross_end);
        // Baselines are measured from the top of the line, so the item's top margin is part of the
        // distance.
        if (row && item.align == AlignItems::Baseline)
            max_baseline = std::max(max_baseline,
                                    item.margin_cross_start +
                                        (child.box_.baseline >= 0 ? child.box_.baseline : child.box_.height));
    }
    // A definite cross size overrules what the items need, so taller items overflow the line
    // instead of enlarging it.
    if (cross_size)
        line_cross = *cross_size;
    else if (!row)
        line_cross = content_width;
    else
        line_cross = within_own_height(line_cross);

    // Stretch: items without a cross size take the line's.
    if (row) {
        for (FlexItem& item : items) {
            if (!item.stretches())
                continue;
            if (item.element == nullptr) {
                item.cross = line_cross;
                continue;
            }
            Element& child = *item.element;
            const LayoutStyle& s = child.computed().layout;
            // An item with its own height was already placed in the loop above and keeps that
            // size.
            if (!s.height.is_auto())
                continue;
            const float extra = s.border[Top] + s.border[Bottom] + s.padding[Top].resolve(content_width) +
                                s.padding[Bottom].resolve(content_width);
            float stretched = line_cross - item.margin_cross_start - item.margin_cross_end;
            if (auto maximum = border_size(s.max_height, cross_size, s, extra))
                stretched = std::min(stretched, *maximum);
            if (auto minimum = border_size(s.min_height, cross_size, s, extra))
                stretched = std::max(stretched, *minimum);
            stretched = std::max(stretched, extra);
            // Heights of 40 and 60 make a line of 60: the first item is laid out again with 60 as
            // a definite height, against which its children's percentages resolve. The second
            // keeps its size and is only placed, using the constraints it was measured with.
            if (std::abs(stretched - item.cross) > 0.001f) {
                layout_box(child, BoxConstraints{content_width, stretched, item.target, stretched, false});
                item.cross = stretched;
            } else {
                layout_box(child, item.constraints);
            }
        }
    }

    // Main axis: auto margins, then justify-content.
    float free = used_main - gaps;
    int auto_margins = 0;
    for (const FlexItem& item : items) {
        free -= item.outer_main();
        auto_margins += int(item.auto_main_start) + int(item.auto_main_end);
    }
    float position = 0.0f, between = gap;
    // Auto margins take all the free space and justify-content is passed over: 90 free and three
    // auto margins give 30 each. Without free space they add nothing and justify-content applies.
    if (auto_margins > 0 && free > 0.0f) {
        const float share = free / float(auto_margins);
        for (FlexItem& item : items) {
            if (item.auto_main_start)
                item.margin_main_start += share;
            if (item.auto_main_end)
                item.margin_main_end += share;
        }
    } else if (!items.empty()) {
        const float n = float(items.size());
        // With 60 free, three items and no gap, SpaceBetween puts 30 between items, SpaceAround 10
        // at the ends and 20 between, SpaceEvenly 15 everywhere. On overflow SpaceBetween packs at
        // the start, while the other two centre the items and let them spill over both ends.
        switch (style.justify_content) {
        case JustifyContent::FlexEnd:
            position = free;
            break;
        case JustifyContent::Center:
            position = free / 2.0f;
            break;
        case JustifyContent::SpaceBetween:
            // The size test also guards the division, since n - 1 is 0 for a single item.
            if (items.size() > 1 && free > 0.0f)
                between += free / (n - 1.0f);
            break;
        case JustifyContent::SpaceAround:
            if (free > 0.0f)
                position = free / n / 2.0f, between += free / n;
            else
                position = free / 2.0f;
            break;
        case JustifyContent::SpaceEvenly:
            if (free > 0.0f)
                position = free / (n + 1.0f), between += free / (n + 1.0f);
            else
                position = free / 2.0f;
            break;
        default:
            break;
        }
    }

    for (FlexItem& item : items) {
        const float main_position = position + item.margin_main_start;
        const float outer_cross = item.cross + item.margin_cross_start + item.margin_cross_end;
        // Auto margins on the cross axis take the free space of the line (none when there is none).
        const float cross_free = line_cross - outer_cross;
        const int cross_autos = int(item.auto_cross_start) + int(item.auto_cross_end);
        float cross_position = item.margin_cross_start;
        // Both margins auto give half the free space before the item, a start margin alone gives
        // all of it, and an end margin alone leaves the item at the start.
        if (cross_autos > 0 && item.auto_cross_start)
            cross_position += std::max(0.0f, cross_free) / float(cross_autos);
        const float item_baseline = item.element == nullptr
                                        ? (item.text_baseline >= 0 ? item.text_baseline : item.cross)
                                        : (item.element->box_.baseline >= 0 ? item.element->box_.baseline
                                                                            : item.element->box_.height);
        // Any auto cross margin overrides the alignment, as the margins have already used up the
        // free space.
        switch (cross_autos > 0 ? AlignItems::FlexStart : item.align) {
        case AlignItems::FlexEnd:
            cross_position = line_cross - outer_cross + item.margin_cross_start;
            break;
        case AlignItems::Center:
            cross_position = (line_cross - outer_cross) / 2.0f + item.margin_cross_start;
            break;
        case AlignItems::Baseline:
            // Moves the item down until its baseline meets the lowest one: baselines at 20 and 12
            // shift the second item by 8. The top margin is already counted in max_baseline. A
            // column keeps the start position.
            if (row)
                cross_position = max_baseline - item_baseline;
            break;
        default:
            break;
        }
        // Reverse directions mirror the position: in 300, an item of 100 at main position 0 lands
        // at 200.
        const float main_physical = reverse ? used_main - main_position - item.target : main_position;
        position += item.outer_main() + between;
        if (item.element == nullptr) {
            const float left = origin_x + (row ? main_physical : cross_position);
            const float top = origin_y + (row ? cross_position : main_physical);
            // This final call keeps its runs, unlike anonymous_text_height, at the same width the
            // text was measured with.
            layout_inline(container, item.text_first, item.text_last, left, top,
                          row ? item.target : item.cross, false, nullptr, nullptr);
            continue;
        }
        Element& child = *item.element;
        if (row)
            place(child, origin_x + main_physical, origin_y + cross_position, content_width, content_height);
        else
            place(child, origin_x + cross_position, origin_y + main_physical, content_width, content_height);
        // The first item that has a baseline gives a row its own, and the sign test keeps later
        // items from replacing it.
        if (row && container.box_.baseline < 0 && child.box_.baseline >= 0)
            container.box_.baseline = origin_y + cross_position + child.box_.baseline;
    }
    return row ? line_cross : used_main;
}

} // namespace uidoc
