// The debug overlay: what a developer needs to see of a document's boxes and styles while the
// program runs, drawn above everything the context shows.
#pragma once

#include "uidoc/context.hpp"

#include <string>
#include <vector>

namespace uidoc {

// Draws the outline of every displayed element of the visible documents, the margin, border,
// padding and content areas of the hovered element, and a panel with its description.
void paint_debug_overlay(Context& context);
// The panel's lines: the element's tag, id and classes, its border box, its margin, border and
// padding widths, then "name: value" for every property whose value is not the initial one.
std::vector<std::string> debug_overlay_lines(const Element& element);

} // namespace uidoc
