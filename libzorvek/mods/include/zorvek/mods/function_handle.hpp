// A callable function as the mod system trades it: what code handles return for a mod's
// functions, what a mod exports, and what the hook and event tables store.
#pragma once

#include "zorvek/context.hpp"

#include <variant>

namespace zorvek::mods {

// Its one alternative is a host function with the translated-code signature. A handle is empty
// only after a failed assignment; reading an empty one is a programming error and throws
// std::bad_variant_access.
using FunctionHandle = std::variant<zorvek_func*>;

inline zorvek_func* host_function(const FunctionHandle& handle) {
    return std::get<zorvek_func*>(handle);
}

} // namespace zorvek::mods
