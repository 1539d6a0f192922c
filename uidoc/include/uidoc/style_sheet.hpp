// Style sheets: rules of selectors and declarations, parsed from a CSS subset.
//
// Selectors: type, class, id and attribute ([a], [a=v], [a~=v]) conditions, the universal selector,
// descendant and child combinators, and the pseudo-classes of PseudoClass. Declarations use the
// properties of property_list.inc and the shorthands margin, padding, border, border-<side>,
// border-width, border-color, border-radius, flex, gap and overflow.
#pragma once

#include "uidoc/property.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace uidoc {

enum class PseudoClass : uint8_t {
    Hover = 1 << 0,
    Active = 1 << 1,
    Focus = 1 << 2,
    FocusVisible = 1 << 3,
    Checked = 1 << 4,
    Disabled = 1 << 5,
    Selected = 1 << 6,
};

struct AttributeCondition {
    enum class Match : uint8_t { Present, Equals, ContainsWord };
    std::string name;
    std::string value;
    Match match = Match::Present;
};

// One compound selector: every condition must hold for one element.
struct CompoundSelector {
    std::string tag; // empty: any element
    std::string id;
    std::vector<std::string> classes;
    std::vector<AttributeCondition> attributes;
    uint8_t pseudo_classes = 0; // PseudoClass bits
};

enum class Combinator : uint8_t { Descendant, Child };

struct Selector {
    // compounds[0] is the leftmost; combinators[i] joins compounds[i] and compounds[i + 1].
    std::vector<CompoundSelector> compounds;
    std::vector<Combinator> combinators;
    uint32_t specificity = 0; // ids << 16 | (classes, attributes, pseudo-classes) << 8 | types
};

struct Declaration {
    PropertyId id;
    Property value;
};

struct StyleRule {
    Selector selector;
    std::vector<Declaration> declarations;
    uint32_t order = 0; // position in the sheet, for equal specificity
};

class StyleSheet {
public:
    // The engine's default rules (block tags, hidden head tags, form controls), shared by every
    // document that has no rules of its own.
    static const std::shared_ptr<const StyleSheet>& default_rules();
    // A sheet parsed once to be given to many documents (Document::set_style_sheet): the default rules,
    // then the text's. Null when the text cannot be parsed: it has problems and gives no rule.
    static std::shared_ptr<const StyleSheet> create_shared(std::string_view text, std::string_view source,
                                                           std::vector<std::string>& errors);

    // Parses `text` and appends its rules. Problems are reported in `errors` as
    // "<source>:<line>: <what>"; the parser skips the faulty part and goes on.
    void parse(std::string_view text, std::string_view source, std::vector<std::string>& errors);

    // Rules never move once added: elements keep pointers to their declarations.
    const std::deque<StyleRule>& rules() const { return rules_; }

    // Rules whose rightmost compound requires the id / class / tag, and the rest.
    const std::vector<uint32_t>* rules_for_id(const std::string& id) const;
    const std::vector<uint32_t>* rules_for_class(const std::string& name) const;
    const std::vector<uint32_t>* rules_for_tag(const std::string& tag) const;
    const std::vector<uint32_t>& universal_rules() const { return universal_; }
    // PseudoClass bits that some rule asks of an ancestor (any compound but the rightmost): a change
    // of one of them on an element may restyle its descendants.
    uint8_t ancestor_pseudo_classes() const { return ancestor_pseudo_classes_; }

private:
    void index_rule(uint32_t rule);

    std::deque<StyleRule> rules_;
    std::unordered_map<std::string, std::vector<uint32_t>> by_id_, by_class_, by_tag_;
    std::vector<uint32_t> universal_;
    uint8_t ancestor_pseudo_classes_ = 0;
};

// Turns one declaration (a longhand or a shorthand) into longhand declarations. Returns false, and
// appends nothing, when the name is unknown or the value invalid; `problem` then says which.
bool expand_declaration(std::string_view name, std::string_view value, std::vector<Declaration>& out,
                        std::string& problem);

// Parses the declarations of a style attribute ("a: b; c: d").
void parse_inline_style(std::string_view text, std::vector<Declaration>& out,
                        std::vector<std::string>& errors, std::string_view source);

} // namespace uidoc
