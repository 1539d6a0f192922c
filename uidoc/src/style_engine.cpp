// The cascade. Rules are found through the sheet's indexes (id, class, tag of the rightmost compound),
// applied in order of specificity and position, then the element's local properties; whatever no
// declaration sets is inherited (for inherited properties) or takes its initial value.
#include "style_engine.hpp"

#include "paint.hpp"
#include "text_util.hpp"
#include "uidoc/context.hpp"

#include <algorithm>

namespace uidoc {

// Brings the computed style of marked elements up to date and reports whether layout has to
// follow. update starts restyle at the document, which goes parent before child because compute
// copies inherited values from the parent's finished style. For an element, cascade fills
// cascaded_ with pointers to the winning declarations, compute turns them into a ComputedStyle,
// and forget_local_pointers then replaces the pointers into the local list; the three must run in
// that order. Comparing old and new values decides which layout marks and paint caches are touched
// and whether the children are forced to restyle.
void StyleEngine::mark_subtree(Element& element) {
    element.mark_style_dirty();
    for (const auto& child : element.children_)
        mark_subtree(*child);
}

const Property& StyleEngine::initial_value(PropertyId id) {
    // Built once, on the first call. Initial text that its own property's grammar refuses is kept
    // as a plain string, so there is a value for each property.
    static const std::array<Property, property_count> initial = [] {
        std::array<Property, property_count> values{};
        for (size_t i = 0; i < property_count; ++i) {
            const PropertyInfo& info = property_info(PropertyId(i));
            if (auto parsed = parse_property_value(PropertyId(i), info.initial))
                values[i] = *parsed;
            else
                values[i] = Property::string_value(std::string(info.initial));
        }
        return values;
    }();
    return initial[size_t(id)];
}

namespace {

// Compares whole words: "foo" is found in "foo bar" but not in "foobar".
bool contains_word(std::string_view list, std::string_view word) {
    for (std::string_view piece : split_words(list)) {
        if (piece == word)
            return true;
    }
    return false;
}

bool matches_compound(const CompoundSelector& compound, const Element& element) {
    if (element.is_text())
        return false;
    if (!compound.tag.empty() && compound.tag != element.tag())
        return false;
    if (!compound.id.empty() && compound.id != element.id())
        return false;
    for (const std::string& name : compound.classes) {
        if (!element.has_class(name))
            return false;
    }
    // The required states must all be present, while extra ones do no harm. With element bits 110,
    // a requirement of 010 passes and 011 fails, as the masked result is 010.
    if ((element.pseudo_classes() & compound.pseudo_classes) != compound.pseudo_classes)
        return false;
    for (const AttributeCondition& condition : compound.attributes) {
        const std::string* value = element.attribute(condition.name);
        if (value == nullptr)
            return false;
        // A condition that is neither Equals nor ContainsWord asks only that the attribute exists,
        // which the null test above has settled.
        if (condition.match == AttributeCondition::Match::Equals && *value != condition.value)
            return false;
        if (condition.match == AttributeCondition::Match::ContainsWord &&
            !contains_word(*value, condition.value))
            return false;
    }
    return true;
}

// Matches compounds[0..index] with compounds[index] on `element`, right to left.
bool matches_from(const Selector& selector, size_t index, const Element& element) {
    if (!matches_compound(selector.compounds[index], element))
        return false;
    if (index == 0)
        return true;
    // combinators[index - 1] joins compounds[index - 1] to compounds[index], so a selector of n
    // compounds needs n - 1 combinators.
    const Combinator combinator = selector.combinators[index - 1];
    // A descendant step tries further ancestors when a nearer one fails further left. For "a > b
    // c" with c inside b inside b inside a, the inner b fails because its parent is not a, and the
    // loop goes on to the outer b, which succeeds.
    for (const Element* ancestor = element.parent(); ancestor != nullptr; ancestor = ancestor->parent()) {
        if (matches_from(selector, index - 1, *ancestor))
            return true;
        // A child combinator gives only the direct parent a chance.
        if (combinator == Combinator::Child)
            return false;
    }
    return false;
}

} // namespace

bool StyleEngine::matches(const Selector& selector, const Element& element) {
    // The selector needs at least one compound: with none, size() - 1 would wrap round to a huge
    // index.
    return matches_from(selector, selector.compounds.size() - 1, element);
}

void StyleEngine::cascade(Element& element, const StyleSheet& sheet) {
    element.cascaded_.fill(nullptr);
    // Kept between calls to reuse its storage. This is sound because cascade never calls itself:
    // restyle descends to the children only after cascade has returned.
    thread_local std::vector<uint32_t> candidates;
    candidates.clear();
    auto add = [&](const std::vector<uint32_t>* rules) {
        if (rules != nullptr)
            candidates.insert(candidates.end(), rules->begin(), rules->end());
    };
    // These lookups only narrow the choice by one part of the rightmost compound. A candidate
    // still has to pass matches before its declarations count.
    if (!element.id().empty())
        add(sheet.rules_for_id(element.id()));
    for (const std::string& name : element.classes())
        add(sheet.rules_for_class(name));
    add(sheet.rules_for_tag(element.tag()));
    add(&sheet.universal_rules());
    const std::deque<StyleRule>& rules = sheet.rules();
    // Weakest first, since later writes replace earlier ones. Rules 7 and 3 of specificity 10 and
    // rule 9 of specificity 1 are applied as 9, 3, 7, so rule 7 wins.
    std::sort(candidates.begin(), candidates.end(), [&](uint32_t a, uint32_t b) {
        const uint32_t sa = rules[a].selector.specificity, sb = rules[b].selector.specificity;
        return sa != sb ? sa < sb : a < b;
    });
    // unique drops only neighbouring duplicates; the sort brings equal indexes together, as they
    // compare equal in both keys.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    element.pseudo_sensitivity_ = 0;
    for (uint32_t index : candidates) {
        const StyleRule& rule = rules[index];
        // Collected before the match test, so that a rule failing now only for want of a state is
        // still recorded. Only states of the rightmost compound are gathered, not those asked of
        // ancestors.
        element.pseudo_sensitivity_ |= rule.selector.compounds.back().pseudo_classes;
        if (!matches(rule.selector, element))
            continue;
        for (const Declaration& declaration : rule.declarations) {
            // A value without a unit kind leaves the winner found so far in place.
            if (declaration.value.unit != Unit::None)
                element.cascaded_[size_t(declaration.id)] = &declaration.value;
        }
    }
    // Written last, so local properties beat the sheet's rules whatever their specificity.
    for (const auto& [id, value] : element.local_) {
        if (value.unit != Unit::None)
            element.cascaded_[size_t(id)] = &value;
    }
}

// Local properties move when others are added or removed, so after computing, the element keeps
// this marker in their place and reads them from its local list.
const Property StyleEngine::local_marker{};

void StyleEngine::forget_local_pointers(Element& element) {
    for (const auto& [id, value] : element.local_) {
        // Compares addresses, so slots won by the sheet stay as they are. compute must not run
        // again on these results without a new cascade, since the marker does not carry the local
        // value.
        if (element.cascaded_[size_t(id)] == &value)
            element.cascaded_[size_t(id)] = &local_marker;
    }
}

namespace {

struct Resolver {
    float dp_ratio;
    float font_size;        // the element's, for em
    float parent_font_size; // for font-size itself

    // Percentages stay percentages, because their base is not known here; the other units become
    // pixels at once. With a dp_ratio of 2, "3dp" gives 6 px.
    Length length(const Property& value) const {
        switch (value.unit) {
        case Unit::Px:
            return {value.number, Length::Kind::Px};
        case Unit::Dp:
            return {value.number * dp_ratio, Length::Kind::Px};
        case Unit::Em:
            return {value.number * font_size, Length::Kind::Px};
        case Unit::Percent:
            return {value.number, Length::Kind::Percent};
        case Unit::Number:
            return {value.number, Length::Kind::Px};
        case Unit::Keyword:
            // Keyword 0 means auto and any other means none, so the keyword list of a property
            // read this way must put auto first.
            return {0.0f, value.keyword == 0 ? Length::Kind::Auto : Length::Kind::None};
        default:
            return {};
        }
    }
    // For values stored as plain pixels, which cannot wait for layout to supply a base; the
    // element's font size is passed instead.
    float pixels(const Property& value) const { return length(value).resolve(font_size); }
};

// The four properties of a side group (margin-top ... margin-left) follow each other in the property
// list in the order of Side; the side of `id` in the group starting at `first`, or -1.
int side_of(PropertyId id, PropertyId first) {
    const int offset = int(id) - int(first);
    // The third property of a group gives 2. Ids before the group give a negative offset and ids
    // after it 4 or more, and both become -1.
    return offset >= 0 && offset < 4 ? offset : -1;
}
// The build stops if the property list no longer keeps the first and last of a group three apart.
// The order of the two in between is not checked and has to be kept by hand.
static_assert(int(PropertyId::MarginLeft) - int(PropertyId::MarginTop) == Left);
static_assert(int(PropertyId::PaddingLeft) - int(PropertyId::PaddingTop) == Left);
static_assert(int(PropertyId::BorderLeftWidth) - int(PropertyId::BorderTopWidth) == Left);
static_assert(int(PropertyId::BorderLeftColor) - int(PropertyId::BorderTopColor) == Left);
static_assert(int(PropertyId::BorderBottomLeftRadius) - int(PropertyId::BorderTopLeftRadius) == 3);

// The computed field of a property whose value is one length, or null.
Length* length_field(ComputedStyle& computed, PropertyId id) {
    LayoutStyle& layout = computed.layout;
    if (const int side = side_of(id, PropertyId::MarginTop); side >= 0)
        return &layout.margin[side];
    if (const int side = side_of(id, PropertyId::PaddingTop); side >= 0)
        return &layout.padding[side];
    if (const int corner = side_of(id, PropertyId::BorderTopLeftRadius); corner >= 0)
        return &computed.paint.radius[corner];
    switch (id) {
    // These are mapped by name, so unlike the groups above they do not depend on their order in
    // the property list.
    case PropertyId::Width:
        return &layout.width;
    case PropertyId::Height:
        return &layout.height;
    case PropertyId::MinWidth:
        return &layout.min_width;
    case PropertyId::MinHeight:
        return &layout.min_height;
    case PropertyId::MaxWidth:
        return &layout.max_width;
    case PropertyId::MaxHeight:
        return &layout.max_height;
    case PropertyId::Left:
        return &layout.inset[Left];
    case PropertyId::Top:
        return &layout.inset[Top];
    case PropertyId::Right:
        return &layout.inset[Right];
    case PropertyId::Bottom:
        return &layout.inset[Bottom];
    case PropertyId::FlexBasis:
        return &layout.flex_basis;
    default:
        return nullptr;
    }
}

// The computed field of a property whose keywords map one to one onto an enumeration, or null.
uint8_t* keyword_field(LayoutStyle& layout, PropertyId id) {
    // The caller writes the keyword's position through the returned byte pointer. An enumeration
    // listed here must therefore be one byte wide and have its enumerators in the order of the
    // property's keyword list.
    switch (id) {
    case PropertyId::Position:
        return reinterpret_cast<uint8_t*>(&layout.position);
    case PropertyId::BoxSizing:
        return reinterpret_cast<uint8_t*>(&layout.box_sizing);
    case PropertyId::OverflowX:
        return reinterpret_cast<uint8_t*>(&layout.overflow_x);
    case PropertyId::OverflowY:
        return reinterpret_cast<uint8_t*>(&layout.overflow_y);
    case PropertyId::FlexDirection:
        return reinterpret_cast<uint8_t*>(&layout.flex_direction);
    case PropertyId::JustifyContent:
        return reinterpret_cast<uint8_t*>(&layout.justify_content);
    case PropertyId::AlignItems:
        return reinterpret_cast<uint8_t*>(&layout.align_items);
    case PropertyId::AlignSelf:
        return reinterpret_cast<uint8_t*>(&layout.align_self);
    case PropertyId::TextAlign:
        return reinterpret_cast<uint8_t*>(&layout.text_align);
    case PropertyId::TextTransform:
        return reinterpret_cast<uint8_t*>(&layout.text_transform);
    case PropertyId::WhiteSpace:
        return reinterpret_cast<uint8_t*>(&layout.white_space);
    default:
        return nullptr;
    }
}

bool keyword_in_range(PropertyId id, int keyword) {
    const std::string_view list = property_info(id).keywords;
    if (list.empty())
        return id == PropertyId::FontWeight; // font-weight keeps its weight in the keyword
    // One more keyword than separators: "a|b|c" has two bars, so 0 to 2 are in range.
    return keyword >= 0 && keyword < int(std::count(list.begin(), list.end(), '|')) + 1;
}

// The enumerators up to InlineFlex must follow the order of the display keyword list, since the
// position is cast directly.
Display display_of(int keyword) {
    // The table display kinds lay out as blocks.
    return keyword >= 0 && keyword <= int(Display::InlineFlex) ? Display(keyword) : Display::Block;
}

float number_of(const Property& value, float fallback) {
    return value.unit == Unit::Number || value.unit == Unit::Px ? value.number : fallback;
}

} // namespace

// Starts from a fresh ComputedStyle, so a property with no cascaded value keeps either the value
// copied from the parent or the field's default. The parent must have been computed already; the
// root passes null and inherits nothing.
void StyleEngine::compute(Element& element, const Element* parent, float dp_ratio) {
    ComputedStyle computed;
    LayoutStyle& layout = computed.layout;
    PaintStyle& paint = computed.paint;
    if (parent != nullptr) {
        const LayoutStyle& inherited = parent->computed_.layout;
        layout.font_family = inherited.font_family;
        layout.font_size = inherited.font_size;
        layout.font_weight = inherited.font_weight;
        layout.italic = inherited.italic;
        layout.letter_spacing = inherited.letter_spacing;
        layout.line_height = inherited.line_height;
        layout.line_height_factor = inherited.line_height_factor;
        layout.text_align = inherited.text_align;
        layout.text_transform = inherited.text_transform;
        layout.white_space = inherited.white_space;
        paint.color = parent->computed_.paint.color;
        paint.visible = parent->computed_.paint.visible;
    }
    const auto& cascaded = element.cascaded_;
    Resolver resolve{dp_ratio, layout.font_size, layout.font_size};
    // Done ahead of the loop because em values of other properties need the final font size,
    // wherever they stand in the property list.
    if (const Property* size = cascaded[size_t(PropertyId::FontSize)]) {
        // An em in font-size itself refers to the parent's size. With a parent at 20 px, "1.5em"
        // gives 30 px, and a padding of "2em" on the same element then gives 60 px.
        const Length length = Resolver{dp_ratio, resolve.parent_font_size, 0}.length(*size);
        layout.font_size = std::max(0.0f, length.resolve(resolve.parent_font_size, resolve.parent_font_size));
        resolve.font_size = layout.font_size;
    }
    // A side without a colour of its own takes the text colour, which is certain only after the
    // loop, so the sides that were set are remembered.
    bool border_colour_set[4] = {false, false, false, false};
    for (size_t i = 0; i < property_count; ++i) {
        const Property* value = cascaded[i];
        if (value == nullptr)
            continue;
        const Property& v = *value;
        // A keyword past the end of the property's list (set from code) sets nothing; display maps
        // every such keyword to block.
        if (v.unit == Unit::Keyword && PropertyId(i) != PropertyId::Display &&
            !keyword_in_range(PropertyId(i), v.keyword))
            continue;
        const PropertyId id = PropertyId(i);
        if (Length* field = length_field(computed, id)) {
            *field = resolve.length(v);
            continue;
        }
        if (const int side = side_of(id, PropertyId::BorderTopWidth); side >= 0) {
            // Border widths are stored as pixels, not as Length, and negative ones become 0.
            layout.border[side] = std::max(0.0f, resolve.pixels(v));
            continue;
        }
        if (const int side = side_of(id, PropertyId::BorderTopColor); side >= 0) {
            paint.border_colour[side] = v.colour;
            border_colour_set[side] = true;
            continue;
        }
        if (uint8_t* field = keyword_field(layout, id)) {
            // A value of another unit is passed over, leaving the inherited or default keyword in
            // the field.
            if (v.unit == Unit::Keyword)
                *field = uint8_t(v.keyword);
            continue;
        }
        switch (id) {
        case PropertyId::Display:
            if (v.unit == Unit::Keyword)
                layout.display = display_of(v.keyword);
            break;
        case PropertyId::FlexGrow:
            // A value that is not a number or pixel length keeps the current factor, and negative
            // factors become 0.
            layout.flex_grow = std::max(0.0f, number_of(v, layout.flex_grow));
            break;
        case PropertyId::FlexShrink:
            layout.flex_shrink = std::max(0.0f, number_of(v, layout.flex_shrink));
            break;
        case PropertyId::RowGap:
            // resolve.length would turn a keyword into auto or none; a gap takes a default Length
            // instead.
            layout.row_gap = v.unit == Unit::Keyword ? Length{} : resolve.length(v);
            break;
        case PropertyId::ColumnGap:
            layout.column_gap = v.unit == Unit::Keyword ? Length{} : resolve.length(v);
            break;
        case PropertyId::FontFamily:
            layout.font_family = v.text;
            break;
        case PropertyId::FontSize:
            break; // resolved first
        case PropertyId::FontWeight:
            if (v.unit == Unit::Keyword || v.unit == Unit::Number)
                layout.font_weight = v.unit == Unit::Keyword ? v.keyword : int(v.number);
            break;
        case PropertyId::FontStyle:
            // Anything but keyword 1 sets this to false, which also cancels an inherited italic.
            layout.italic = v.unit == Unit::Keyword && v.keyword == 1;
            break;
        case PropertyId::LetterSpacing:
            layout.letter_spacing = v.unit == Unit::Keyword ? 0.0f : resolve.pixels(v);
            break;
        case PropertyId::LineHeight:
            if (v.unit == Unit::Keyword) {
                // Clearing the factor stops an inherited one from replacing the -1 after the loop.
                layout.line_height = -1.0f, layout.line_height_factor = 0.0f;
            } else if (v.unit == Unit::Number) {
                // Only the factor is stored here; the height follows after the loop.
                layout.line_height_factor = v.number;
            } else {
                // A fixed height is resolved once and inherited in pixels: "2em" at a font size of
                // 20 gives 40, and a child with a font size of 10 still gets 40.
                layout.line_height = std::max(0.0f, resolve.length(v).resolve(layout.font_size));
                layout.line_height_factor = 0.0f;
            }
            break;
        case PropertyId::Color:
            paint.color = v.colour;
            break;
        case PropertyId::BackgroundColor:
            paint.background = v.colour;
            break;
        case PropertyId::ImageColor:
            paint.image_color = v.colour;
            break;
        case PropertyId::Opacity:
            paint.opacity = std::clamp(number_of(v, 1.0f), 0.0f, 1.0f);
            break;
        case PropertyId::Visibility:
            // Only keyword 0 shows the element; a value that is not a keyword counts as visible.
            paint.visible = v.unit != Unit::Keyword || v.keyword == 0;
            break;
        case PropertyId::ZIndex:
            // The flag keeps auto apart from an explicit 0, as both store a z_index of 0.
            paint.z_index_auto = v.unit == Unit::Keyword;
            paint.z_index = paint.z_index_auto ? 0 : int(v.number);
            break;
        default:
            break; // interaction properties: read through Element::property
        }
    }
    // The factor is inherited along with the height, so a child applies it to its own font size:
    // 1.5 gives 30 at a size of 20, and 15 in a child of size 10.
    if (layout.line_height_factor > 0.0f)
        layout.line_height = layout.line_height_factor * layout.font_size;
    for (int side = 0; side < 4; ++side) {
        if (!border_colour_set[side])
            paint.border_colour[side] = paint.color;
    }
    // Overrides the declared display. The adjustment below leaves None alone, so the element stays
    // out of layout.
    if (element.display_suppressed_)
        layout.display = Display::None;
    // Flex items and absolutely positioned boxes are blocks on the outside.
    const bool flex_item = parent != nullptr && (parent->computed_.layout.display == Display::Flex ||
                                                 parent->computed_.layout.display == Display::InlineFlex);
    if (flex_item || layout.position == Position::Absolute) {
        if (layout.display == Display::Inline || layout.display == Display::InlineBlock)
            layout.display = Display::Block;
        else if (layout.display == Display::InlineFlex)
            layout.display = Display::Flex;
    }
    element.computed_ = std::move(computed);
}

// Returns whether layout values changed in this element or below it. force restyles an element
// that is not marked itself, because something it may inherit has changed.
bool StyleEngine::restyle(Element& element, const Element* parent, float dp_ratio, bool force,
                          Document& document) {
    bool layout_changed = false;
    bool changed = false;
    if (force || element.style_dirty_) {
        // A copy, since compute replaces computed_ and the comparisons below need the earlier
        // values.
        const ComputedStyle old = element.computed_;
        if (element.is_text()) {
            // Text has no declarations of its own: inherited values and initial values only.
            element.cascaded_.fill(nullptr);
            compute(element, parent, dp_ratio);
            // Set after compute, which may have made the text a block as the child of a flex
            // container.
            element.computed_.layout.display = Display::Inline;
        } else {
            cascade(element, document.style_sheet());
            compute(element, parent, dp_ratio);
            // Has to follow compute, which still reads the local values through these pointers.
            forget_local_pointers(element);
        }
        ++document.restyle_count_;
        const PaintStyle& paint = element.computed_.paint;
        if (!(old.layout == element.computed_.layout)) {
            // Any layout difference forces the children, even one in a field they do not inherit,
            // such as width.
            layout_changed = changed = true;
            element.mark_layout_dirty();
        }
        if (old.paint.visible != paint.visible)
            document.invalidate_hit_index(); // hidden elements are not hit
        if (!(old.paint == paint)) {
            // The paint cache holds geometry built from the old values, so it is dropped even
            // when, as with a background change, the children need no restyle.
            Painter::invalidate(element);
            // Children inherit only the text colour and the visibility of the paint values.
            changed |= !(old.paint.color == paint.color) || old.paint.visible != paint.visible;
        }
        element.style_dirty_ = false;
    }
    // Forcing goes one level at a time: a forced child whose own values come out the same does not
    // force its children, and the walk goes on below it only where descendants are marked.
    if (changed || element.descendant_style_dirty_) {
        for (const auto& child : element.children_)
            layout_changed |= restyle(*child, &element, dp_ratio, changed, document);
    }
    // Cleared only after the children have been visited, as the flag is what leads the walk to
    // them.
    element.descendant_style_dirty_ = false;
    return layout_changed;
}

bool StyleEngine::update(Document& document, float dp_ratio) {
    // Nothing marked means no walk at all. A new dp_ratio therefore has no effect by itself; the
    // elements have to be marked as well.
    if (!document.descendant_style_dirty_ && !document.style_dirty_)
        return false;
    return restyle(document, nullptr, dp_ratio, false, document);
}

} // namespace uidoc
