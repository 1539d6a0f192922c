// The keys by which code and mods name UI contexts and the styles and elements inside them: slot
// map keys (zorvek/slot_map.hpp) whose version makes a key of a destroyed object invalid for good.
#pragma once

#include <cstdint>

namespace zorvekui {

// A UI context in the process-wide context map; `none` names no context.
struct ContextId {
    uint32_t slot_map_key;

    static constexpr ContextId none() { return {0xFFFFFFFFu}; }
    friend constexpr bool operator==(ContextId, ContextId) = default;
};

// A style or element in the resource map of one context. Element keys carry `element_bit`.
struct ResourceId {
    uint32_t slot_map_key;

    static constexpr uint32_t element_bit = 0x40000000u;
    static constexpr ResourceId none() { return {0xFFFFFFFFu}; }
    // The root element of the context open on the calling thread (resolved by the mod exports).
    static constexpr ResourceId root() { return {0xFFFFFFFEu}; }
    // Only keys whose two top bits are exactly 01 name elements.
    constexpr bool names_element() const { return (slot_map_key >> 30) == 1; }
    friend constexpr bool operator==(ResourceId, ResourceId) = default;
};

} // namespace zorvekui
