// The colour syntax of style sheets: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(r, g, b), rgba(r, g, b, a)
// with the alpha a number from 0 to 1 or a percentage, and a small table of names.
#pragma once

#include "uidoc/property.hpp"

#include <optional>
#include <string_view>

namespace uidoc {

std::optional<Colour> parse_colour(std::string_view text);

} // namespace uidoc
