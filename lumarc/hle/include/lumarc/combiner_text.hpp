// The colour combiner of a set-combine command as readable formulas, one per cycle, for the
// inspector: "(A(a) - B(b)) * C(c) + D(d)" with the inputs' names and the raw field values.
#pragma once

#include <cstdint>
#include <string>

namespace Lumarc {

// `high` is the command's first word (its low 24 bits hold fields), `low` its second; `cycle` is 0
// or 1 and only that cycle's fields are read.
std::string colorCombinerText(uint32_t high, uint32_t low, uint32_t cycle);
std::string alphaCombinerText(uint32_t high, uint32_t low, uint32_t cycle);
// The name of a colour input code ("C_COMBINED" to "C_ZERO", 0 to 20); "C_UNKNOWN" above.
const char* colorCombinerInputName(uint32_t code);

} // namespace Lumarc
