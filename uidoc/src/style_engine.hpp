// The cascade: matching rules to elements and turning declared values into computed values.
#pragma once

#include "uidoc/document.hpp"

namespace uidoc {

class StyleEngine {
public:
    // Marks the element and its whole subtree for restyling (selectors may depend on its state).
    static void mark_subtree(Element& element);
    static const Property& initial_value(PropertyId id);
    static bool matches(const Selector& selector, const Element& element);
    // Stands in the cascade results for "the element's own local value".
    static const Property local_marker;

    // Restyles what is marked. Returns true when a layout-affecting value changed anywhere; elements
    // whose layout values changed are marked for layout, those whose paint values changed lose their
    // paint caches.
    static bool update(Document& document, float dp_ratio);

private:
    static bool restyle(Element& element, const Element* parent, float dp_ratio, bool force,
                        Document& document);
    static void cascade(Element& element, const StyleSheet& sheet);
    static void compute(Element& element, const Element* parent, float dp_ratio);
    static void forget_local_pointers(Element& element);
};

} // namespace uidoc
