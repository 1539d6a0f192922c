// The style sheet parser. It works on the whole text with a cursor, counting lines for messages;
// a faulty selector drops its rule, a faulty declaration drops that declaration only.
#include "uidoc/style_sheet.hpp"

#include "text_util.hpp"

#include <algorithm>
#include <array>

namespace uidoc {

// Turns CSS text into rules that can be looked up by id, class or tag, and into plain declaration
// lists for inline styles. StyleSheet::parse blanks the comments, cuts the text at braces, sends
// the part before an ordinary block to parse_selector and the block to parse_declarations, then
// stores one rule per selector and files it with index_rule. Both routes reach expand_declaration,
// which breaks shorthands into longhands, and add_longhand alone turns a name and value into a
// Declaration. Words and names travel as views into the caller's text, so that text must outlive
// them. Problems become messages and parsing goes on.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        if (i >= text.size())
            break;
        const size_t start = i;
        int depth = 0;
        char quote = 0;
        // Blanks end a word only outside quotes and parentheses, so "1px rgb(1, 2, 3)" gives two
        // words. Parentheses inside quotes are not counted, and an unclosed quote or parenthesis
        // runs the word to the end of the text.
        while (i < text.size() && (depth > 0 || quote || !is_space(text[i]))) {
            const char c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            }
            ++i;
        }
        words.push_back(text.substr(start, i - start));
    }
    return words;
}

namespace {

// The names must be lower case, because parse_compound lowers the name it looks up. The array size
// must match the entries: a spare slot would have an empty name and would match a ':' with nothing
// after it.
constexpr std::array<std::pair<std::string_view, PseudoClass>, 7> pseudo_class_names{{
    {"hover", PseudoClass::Hover},
    {"active", PseudoClass::Active},
    {"focus", PseudoClass::Focus},
    {"focus-visible", PseudoClass::FocusVisible},
    {"checked", PseudoClass::Checked},
    {"disabled", PseudoClass::Disabled},
    {"selected", PseudoClass::Selected},
}};

// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 character in a name is taken
// whole.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || uint8_t(c) >= 0x80;
}

// Moves the cursor past the name. Where no name starts it returns an empty view and leaves the
// cursor alone, so callers that need a name must test for empty.
std::string_view take_name(std::string_view text, size_t& i) {
    const size_t start = i;
    while (i < text.size() && is_name_char(text[i]))
        ++i;
    return text.substr(start, i - start);
}

// Expects the cursor on '[' and leaves it just past ']' on success. For [type="text"] the name is
// type, the rest is ="text", and the stored value is text without its quotes. After a failure the
// cursor and the condition are half done, which is fine only because the caller gives up the whole
// selector.
bool parse_attribute_condition(std::string_view text, size_t& i, AttributeCondition& condition) {
    ++i; // '['
    while (i < text.size() && is_space(text[i]))
        ++i;
    condition.name = std::string(take_name(text, i));
    if (condition.name.empty())
        return false;
    const size_t close = text.find(']', i);
    if (close == std::string_view::npos)
        return false;
    std::string_view rest = trim(text.substr(i, close - i));
    i = close + 1;
    if (rest.empty()) {
        condition.match = AttributeCondition::Match::Present;
        return true;
    }
    // The two-character operator is tested on its own prefix, and any operator other than "~=" and
    // "=" fails the selector rather than being taken as a looser match.
    if (rest.substr(0, 2) == "~=") {
        condition.match = AttributeCondition::Match::ContainsWord;
        rest.remove_prefix(2);
    } else if (rest.front() == '=') {
        condition.match = AttributeCondition::Match::Equals;
        rest.remove_prefix(1);
    } else {
        return false;
    }
    condition.value = std::string(unquote(trim(rest)));
    return true;
}

// Reads one compound such as li.item:hover, stopping at the first character that cannot continue
// it. The specificity is added to, not set, so that parse_selector can sum it over all compounds.
// Ids count from bit 16, classes, attributes and pseudo-classes from bit 8, and tags from bit 0:
// li.a#b adds 1 + 256 + 65536 = 65793.
bool parse_compound(std::string_view text, size_t& i, CompoundSelector& compound, uint32_t& specificity) {
    bool any = false;
    if (i < text.size() && text[i] == '*') {
        ++i;
        any = true;
    } else if (i < text.size() && is_name_char(text[i])) {
        // Tags are lowered here, while ids, classes and attribute names keep their case.
        compound.tag = to_lower(take_name(text, i));
        specificity += 1;
        any = true;
    }
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') {
            ++i;
            compound.id = std::string(take_name(text, i));
            if (compound.id.empty())
                return false;
            specificity += 1 << 16;
        } else if (c == '.') {
            ++i;
            std::string_view name = take_name(text, i);
            if (name.empty())
                return false;
            compound.classes.emplace_back(name);
            specificity += 1 << 8;
        } else if (c == '[') {
            AttributeCondition condition;
            if (!parse_attribute_condition(text, i, condition))
                return false;
            compound.attributes.push_back(std::move(condition));
            specificity += 1 << 8;
        } else if (c == ':') {
            ++i;
            const std::string name = to_lower(take_name(text, i));
            const auto found = std::find_if(pseudo_class_names.begin(), pseudo_class_names.end(),
                                            [&](const auto& entry) { return entry.first == name; });
            // An unknown pseudo-class fails the selector. So does "::before", since the name after
            // the first colon is empty and is not in the table.
            if (found == pseudo_class_names.end())
                return false;
            // The pseudo-classes are kept as bits in one mask, so several on the same compound add
            // up.
            compound.pseudo_classes |= uint8_t(found->second);
            specificity += 1 << 8;
        } else {
            // A blank, a '>' or a stray character ends the compound; parse_selector decides
            // whether it is a valid separator.
            break;
        }
        any = true;
    }
    // False when nothing was read, which is how parse_selector notices a missing compound, as in
    // "ul >" or "> li".
    return any;
}

// Alternates compounds and combinators, so on success there is at least one compound and one
// combinator fewer than compounds: combinators[k] stands between compounds[k] and compounds[k +
// 1]. "ul > li a" gives ul, li, a with Child, Descendant. On failure the selector is left partly
// filled and must be dropped.
bool parse_selector(std::string_view text, Selector& selector) {
    size_t i = 0;
    text = trim(text);
    while (true) {
        CompoundSelector compound;
        if (!parse_compound(text, i, compound, selector.specificity))
            return false;
        selector.compounds.push_back(std::move(compound));
        bool space = false;
        // Blanks are skipped before looking for '>', so that "ul > li" yields a single Child and
        // not a Descendant as well.
        while (i < text.size() && is_space(text[i])) {
            ++i;
            space = true;
        }
        if (i >= text.size())
            return true;
        if (text[i] == '>') {
            ++i;
            while (i < text.size() && is_space(text[i]))
                ++i;
            selector.combinators.push_back(Combinator::Child);
        } else if (space) {
            selector.combinators.push_back(Combinator::Descendant);
        } else {
            // Something that neither continues a compound nor separates two, as the '+' in "a+b".
            // In "a + b" the blank is first taken as a Descendant, and the next parse_compound
            // fails on the '+'.
            return false;
        }
    }
}

// Appends exactly one declaration, or appends nothing and fills in the problem. The problem is
// left untouched on success, which matters because parse_declarations reads an empty problem as
// success.
bool add_longhand(std::string_view name, std::string_view value, std::vector<Declaration>& out,
                  std::string& problem) {
    const auto id = find_property(name);
    if (!id) {
        problem = "unknown property '" + std::string(name) + "'";
        return false;
    }
    auto parsed = parse_property_value(*id, value);
    if (!parsed) {
        problem = "invalid value '" + std::string(value) + "' for '" + std::string(name) + "'";
        return false;
    }
    out.push_back({*id, std::move(*parsed)});
    return true;
}

// Longhand names of the four-sided shorthands, in the CSS order top, right, bottom, left (for radii
// top-left, top-right, bottom-right, bottom-left).
struct BoxShorthand {
    std::string_view name;
    // The position in this array is what the pick table in expand_declaration refers to, so the
    // order of the names decides which side gets which value.
    std::array<std::string_view, 4> sides;
};

constexpr std::array box_shorthands{
    BoxShorthand{"margin", {"margin-top", "margin-right", "margin-bottom", "margin-left"}},
    BoxShorthand{"padding", {"padding-top", "padding-right", "padding-bottom", "padding-left"}},
    BoxShorthand{"border-width",
                 {"border-top-width", "border-right-width", "border-bottom-width", "border-left-width"}},
    BoxShorthand{"border-color",
                 {"border-top-color", "border-right-color", "border-bottom-color", "border-left-color"}},
    BoxShorthand{"border-radius",
                 {"border-top-left-radius", "border-top-right-radius", "border-bottom-right-radius",
                  "border-bottom-left-radius"}},
};

constexpr std::array<std::string_view, 4> border_sides{"top", "right", "bottom", "left"};

// All or nothing: the longhands are parsed into a local list first, so a bad value for one side
// leaves the caller's list as it was. Names are owned strings because some are put together on the
// fly, while the values are views that must stay alive during the call.
bool expand_all(const std::vector<std::pair<std::string, std::string_view>>& longhands,
                std::vector<Declaration>& out, std::string& problem) {
    std::vector<Declaration> expanded;
    for (const auto& [name, value] : longhands) {
        if (!add_longhand(name, value, expanded, problem))
            return false;
    }
    out.insert(out.end(), std::make_move_iterator(expanded.begin()), std::make_move_iterator(expanded.end()));
    return true;
}

// "border: 2px solid red", "border-left: 1px #fff": a width and a colour, the line style only
// switches the border off when it is "none".
bool expand_border(std::string_view value, const std::vector<std::string_view>& sides,
                   std::vector<Declaration>& out, std::string& problem) {
    // Without a width word the border gets a width of 0px, so "border: red" sets the colour but
    // shows no line.
    std::string_view width = "0px", colour;
    bool none = false;
    for (std::string_view word : split_words(value)) {
        const std::string lower = to_lower(word);
        if (lower == "none" || lower == "hidden")
            none = true;
        else if (lower == "solid" || lower == "dashed" || lower == "dotted" || lower == "double")
            continue;
        else if (parse_property_value(PropertyId::BorderTopWidth, word))
            width = word;
        else if (parse_property_value(PropertyId::BorderTopColor, word))
            colour = word;
        else {
            problem = "invalid border value '" + std::string(value) + "'";
            return false;
        }
    }
    // Applied after the loop so that "none" wins wherever it stands: both "none 2px" and "2px
    // none" give 0px.
    if (none)
        width = "0px";
    std::vector<std::pair<std::string, std::string_view>> longhands;
    for (std::string_view side : sides) {
        longhands.emplace_back("border-" + std::string(side) + "-width", width);
        // When no colour was given, no colour declaration is made, rather than one with an empty
        // value, which would have to parse.
        if (!colour.empty())
            longhands.emplace_back("border-" + std::string(side) + "-color", colour);
    }
    return expand_all(longhands, out, problem);
}

// The single-word forms are tested first, because there the word may be a keyword, a basis or a
// grow factor. "flex: 2" becomes 2, 1, 0% and "flex: 1 0 auto" becomes 1, 0, auto. The words are
// only sorted here; expand_all still checks each against its longhand.
bool expand_flex(std::string_view value, std::vector<Declaration>& out, std::string& problem) {
    const std::vector<std::string_view> words = split_words(value);
    const std::string first = words.empty() ? std::string() : to_lower(words[0]);
    std::vector<std::pair<std::string, std::string_view>> longhands;
    if (words.size() == 1 && first == "none") {
        longhands = {{"flex-grow", "0"}, {"flex-shrink", "0"}, {"flex-basis", "auto"}};
    } else if (words.size() == 1 && first == "auto") {
        longhands = {{"flex-grow", "1"}, {"flex-shrink", "1"}, {"flex-basis", "auto"}};
    } else if (words.size() == 1 && !parse_property_value(PropertyId::FlexGrow, words[0])) {
        // A single word that is no grow factor is taken as the basis, so "flex: 100px" gives 1, 1,
        // 100px. Nonsense also lands here and is then refused as a flex-basis value.
        longhands = {{"flex-grow", "1"}, {"flex-shrink", "1"}, {"flex-basis", words[0]}};
    } else if (words.size() >= 1 && words.size() <= 3) {
        longhands = {{"flex-grow", words[0]}, {"flex-shrink", "1"}, {"flex-basis", "0%"}};
        if (words.size() >= 2) {
            // The second word is a shrink factor if it parses as one. Otherwise it can only be the
            // basis, and only when no third word claims that place: "1 50px" gives 1, 1, 50px,
            // while "1 50px auto" is an error.
            if (parse_property_value(PropertyId::FlexShrink, words[1]))
                longhands[1].second = words[1];
            else if (words.size() == 2)
                longhands[2].second = words[1];
            else {
                problem = "invalid flex value '" + std::string(value) + "'";
                return false;
            }
        }
        if (words.size() == 3)
            longhands[2].second = words[2];
    } else {
        problem = "invalid flex value '" + std::string(value) + "'";
        return false;
    }
    return expand_all(longhands, out, problem);
}

// Shorthands of one or two values: gap (row, column) and overflow (x, y).
bool expand_pair(std::string_view value, std::string_view first, std::string_view second,
                 std::vector<Declaration>& out, std::string& problem) {
    const std::vector<std::string_view> words = split_words(value);
    if (words.empty() || words.size() > 2) {
        problem = "invalid value '" + std::string(value) + "'";
        return false;
    }
    // With one word, front and back are the same, so "gap: 4px" sets both gaps; "gap: 4px 8px"
    // sets the row gap to 4px and the column gap to 8px.
    return expand_all({{std::string(first), words[0]}, {std::string(second), words.back()}}, out, problem);
}

} // namespace

// Trims both parts and lowers the name itself, so callers may pass raw pieces. A failure returns
// false with the problem set and leaves the output list unchanged, for shorthands as well as
// single properties.
bool expand_declaration(std::string_view name, std::string_view value, std::vector<Declaration>& out,
                        std::string& problem) {
    const std::string lower_name = to_lower(trim(name));
    value = trim(value);
    for (const BoxShorthand& shorthand : box_shorthands) {
        if (lower_name != shorthand.name)
            continue;
        const std::vector<std::string_view> words = split_words(value);
        if (words.empty() || words.size() > 4) {
            problem = "invalid value '" + std::string(value) + "' for '" + lower_name + "'";
            return false;
        }
        // CSS order: one value for all, two for (top/bottom, left/right), three for (top, left/right,
        // bottom).
        static constexpr std::array<std::array<size_t, 4>, 4> pick{
            {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}}};
        std::vector<std::pair<std::string, std::string_view>> longhands;
        // The row is chosen by the word count and the column by the side. "margin: 1px 2px 3px"
        // uses row 2, {0, 1, 2, 1}: top 1px, right 2px, bottom 3px, left 2px.
        for (size_t side = 0; side < 4; ++side)
            longhands.emplace_back(std::string(shorthand.sides[side]), words[pick[words.size() - 1][side]]);
        return expand_all(longhands, out, problem);
    }
    if (lower_name == "border")
        return expand_border(value, {border_sides.begin(), border_sides.end()}, out, problem);
    for (std::string_view side : border_sides) {
        if (lower_name == "border-" + std::string(side))
            return expand_border(value, {side}, out, problem);
    }
    if (lower_name == "flex")
        return expand_flex(value, out, problem);
    if (lower_name == "gap")
        return expand_pair(value, "row-gap", "column-gap", out, problem);
    if (lower_name == "overflow")
        return expand_pair(value, "overflow-x", "overflow-y", out, problem);
    // Whatever is not a shorthand must be a longhand name; unknown names are reported from there.
    return add_longhand(lower_name, value, out, problem);
}

namespace {

int line_at(std::string_view text, size_t offset, int first_line) {
    return first_line + int(std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

void report(std::vector<std::string>& errors, std::string_view source, int line, const std::string& what) {
    errors.push_back(std::string(source) + ":" + std::to_string(line) + ": " + what);
}

// The block must be the part of the whole text that starts at block_offset; the whole text serves
// only to work out line numbers. Good declarations are appended in source order, and later ones
// are still read after a faulty one.
void parse_declarations(std::string_view block, size_t block_offset, std::string_view whole,
                        std::vector<Declaration>& out, std::vector<std::string>& errors,
                        std::string_view source) {
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find(';', start);
        if (end == std::string_view::npos)
            end = block.size();
        const std::string_view declaration = block.substr(start, end - start);
        // Blank pieces are passed over, so a trailing ';' or a doubled one is no error.
        if (!trim(declaration).empty()) {
            // Only the first colon separates name and value; later ones stay in the value.
            const size_t colon = declaration.find(':');
            std::string problem;
            if (colon == std::string_view::npos) {
                problem = "declaration without ':' ('" + std::string(trim(declaration)) + "')";
            } else {
                std::string_view value = trim(declaration.substr(colon + 1));
                // The suffix is 10 characters long and is cut off without being recorded, so "red
                // !important" is treated just like "red". A value that is nothing but the suffix
                // is not cut and goes on to be parsed as it stands.
                if (value.size() > 10 && to_lower(value.substr(value.size() - 10)) == "!important")
                    value = trim(value.substr(0, value.size() - 10));
                // The returned flag is not needed, as the problem text says the same.
                expand_declaration(declaration.substr(0, colon), value, out, problem);
            }
            if (!problem.empty())
                report(errors, source, line_at(whole, block_offset + start, 1), problem);
        }
        // After the last piece, end is the block size, so this steps past it and ends the loop.
        start = end + 1;
    }
}

// Replaces comments by spaces, keeping the newlines so that line numbers stay right.
std::string strip_comments(std::string_view text) {
    std::string out(text);
    size_t i = 0;
    while ((i = out.find("/*", i)) != std::string::npos) {
        size_t end = out.find("*/", i + 2);
        end = end == std::string::npos ? out.size() : end + 2;
        for (size_t k = i; k < end; ++k) {
            if (out[k] != '\n')
                out[k] = ' ';
        }
        i = end;
    }
    return out;
}

} // namespace

// The cleaned text serves as both block and whole, so reported lines count from 1 within the
// inline text.
void parse_inline_style(std::string_view text, std::vector<Declaration>& out,
                        std::vector<std::string>& errors, std::string_view source) {
    const std::string clean = strip_comments(text);
    parse_declarations(clean, 0, clean, out, errors, source);
}

// At the top of the loop the cursor stands where the next selector list may begin, and each pass
// consumes one block or one stray brace. New rules are added after those already in the sheet, so
// it can be called on a sheet that has some.
void StyleSheet::parse(std::string_view input, std::string_view source, std::vector<std::string>& errors) {
    const std::string text = strip_comments(input);
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find_first_of("{}", i);
        if (open == std::string::npos) {
            if (!trim(std::string_view(text).substr(i)).empty())
                report(errors, source, line_at(text, i, 1), "text after the last rule");
            return;
        }
        if (text[open] == '}') {
            report(errors, source, line_at(text, open, 1), "unexpected '}'");
            i = open + 1;
            continue;
        }
        // Find the matching close brace (at-rule blocks may nest).
        size_t close = open + 1;
        int depth = 1;
        while (close < text.size() && depth > 0) {
            if (text[close] == '{')
                ++depth;
            else if (text[close] == '}')
                --depth;
            ++close;
        }
        const std::string_view prelude = trim(std::string_view(text).substr(i, open - i));
        const size_t body_start = open + 1;
        // After a match, close is one past the brace, hence the minus one. An unclosed block is
        // reported but still used, with its body running to the end of the text.
        const size_t body_end = depth == 0 ? close - 1 : text.size();
        if (depth != 0)
            report(errors, source, line_at(text, open, 1), "unclosed '{'");
        if (!prelude.empty() && prelude.front() == '@') {
            // At-rules (font faces, media queries, sprite sheets) carry nothing the engine uses.
        } else {
            std::vector<Selector> selectors;
            bool valid = !prelude.empty();
            // One bad selector in a comma list discards the whole list, so the rules are stored
            // only after every piece has parsed.
            for (std::string_view piece : split(prelude, ',')) {
                Selector selector;
                if (!parse_selector(piece, selector)) {
                    valid = false;
                    break;
                }
                selectors.push_back(std::move(selector));
            }
            if (!valid) {
                // The trimmed prelude is a view into the text, so the pointer difference gives its
                // offset. Using it instead of the cursor reports the line where the selector
                // starts, not the blank lines before it.
                report(errors, source, line_at(text, i + (prelude.data() - (text.data() + i)), 1),
                       "invalid selector '" + std::string(prelude) + "'");
            } else {
                std::vector<Declaration> declarations;
                // The block is parsed once, so its faults are reported once however many selectors
                // share it; each rule then gets its own copy of the declarations.
                parse_declarations(std::string_view(text).substr(body_start, body_end - body_start),
                                   body_start, text, declarations, errors, source);
                for (Selector& selector : selectors) {
                    const uint32_t index = uint32_t(rules_.size());
                    rules_.push_back({std::move(selector), declarations, index});
                    // Must follow the push, because index_rule reads the rule back from rules_ by
                    // its index.
                    index_rule(index);
                }
            }
        }
        i = depth == 0 ? close : text.size();
    }
}

// Files the rule in exactly one bucket, chosen by its last compound: id before class before tag,
// with the rest in universal_. For "ul li.a.b" that is class a alone. A bucket therefore holds
// candidates only, and the rest of the selector still has to be checked. Indices within a bucket
// rise, since parse files rules in the order it stores them.
void StyleSheet::index_rule(uint32_t rule) {
    const std::vector<CompoundSelector>& compounds = rules_[rule].selector.compounds;
    // Gathers the pseudo-classes of all compounds but the last, so "li:hover a" adds Hover while
    // "a:hover" adds nothing.
    for (size_t i = 0; i + 1 < compounds.size(); ++i)
        ancestor_pseudo_classes_ |= compounds[i].pseudo_classes;
    // There is a last compound because parse_selector succeeds only after storing at least one.
    const CompoundSelector& key = compounds.back();
    if (!key.id.empty())
        by_id_[key.id].push_back(rule);
    else if (!key.classes.empty())
        by_class_[key.classes.front()].push_back(rule);
    else if (!key.tag.empty())
        by_tag_[key.tag].push_back(rule);
    else
        universal_.push_back(rule);
}

namespace {
// Returns null when nothing is filed under the key. Otherwise the pointer leads into the sheet's
// own map, so it must not be used after the sheet is gone.
const std::vector<uint32_t>* find_in(const std::unordered_map<std::string, std::vector<uint32_t>>& map,
                                     const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}
} // namespace

const std::vector<uint32_t>* StyleSheet::rules_for_id(const std::string& id) const {
    return find_in(by_id_, id);
}
const std::vector<uint32_t>* StyleSheet::rules_for_class(const std::string& name) const {
    return find_in(by_class_, name);
}
const std::vector<uint32_t>* StyleSheet::rules_for_tag(const std::string& tag) const {
    return find_in(by_tag_, tag);
}

namespace {
// Tags that are blocks without any style sheet saying so; form controls are inline blocks (so that
// their sizes apply) with their options stacked; the head's tags are never shown.
constexpr std::string_view default_rule_text = R"(
body, div, p, h1, h2, h3, h4, h5, h6, form, section, header, footer, nav, ul, ol, li, hr, pre, blockquote
    { display: block; }
head, title, style, link, script { display: none; }
input, select { display: inline-block; }
option { display: block; }
)";
} // namespace

// Parsed once, on the first call, and shared from then on; the language makes the set-up of a
// local static happen once even with several threads.
const std::shared_ptr<const StyleSheet>& StyleSheet::default_rules() {
    static const std::shared_ptr<const StyleSheet> rules = [] {
        auto sheet = std::make_shared<StyleSheet>();
        std::vector<std::string> errors;
        sheet->parse(default_rule_text, "default rules", errors);
        return std::shared_ptr<const StyleSheet>(std::move(sheet));
    }();
    return rules;
}

// Starts from a copy of the default rules, so those keep the lowest indices and the new rules
// follow them. Returns null only if this text caused errors and added no rule: "}" gives null, an
// empty text gives a sheet with the defaults alone, and a rule with one faulty declaration still
// gives a sheet.
std::shared_ptr<const StyleSheet> StyleSheet::create_shared(std::string_view text, std::string_view source,
                                                            std::vector<std::string>& errors) {
    auto sheet = std::make_shared<StyleSheet>(*default_rules());
    // The caller's list may already hold messages and the copied sheet already holds rules, so
    // both are judged by growth rather than by being empty.
    const size_t rules_before = sheet->rules().size(), errors_before = errors.size();
    sheet->parse(text, source, errors);
    if (errors.size() > errors_before && sheet->rules().size() == rules_before)
        return nullptr;
    return sheet;
}

} // namespace uidoc
