// The parameters the input calls give their events.
#pragma once

#include "uidoc/event.hpp"

namespace uidoc {

// Replaces the parameters by the modifier flags ("ctrl_key", "shift_key", "alt_key", "meta_key").
void write_modifier_parameters(EventParameters& parameters, int modifiers);
// The modifier flags, "mouse_x", "mouse_y" and, unless `button` is negative, "button".
void write_mouse_parameters(EventParameters& parameters, float mouse_x, float mouse_y, int button,
                            int modifiers);

} // namespace uidoc
