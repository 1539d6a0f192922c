// Event slots: one per event, the base events first (fired by the patch code, in the order the
// runtime registered their names), then the events of each loaded mod. Firing an event runs every
// mod callback on it in order, each from the firing code's registers, which are restored after
// each one.
//
// The table is written only while mods load on the game start thread, before game code runs, and
// read without a lock afterwards; events fire on game threads.
#pragma once

#include "zorvek/context.hpp"
#include "zorvek/mods/mod_hooks.hpp"

#include <cstdint>
#include <vector>

namespace zorvek {

struct EventSlot {
    std::vector<ModCallback> callbacks;
};

// Resizes the table: events beyond the count are dropped, new ones have no callbacks.
void reserve_events(uint64_t count);
void add_event_callback(uint64_t event_index, uint64_t mod_index, const mods::FunctionHandle& callback);
// Orders every event's callbacks by the mods' places in the mod order, earliest first.
void sort_event_callbacks(const mods::ModContext& context);
// Empties every event, then the table.
void reset_events();
uint64_t num_events();

} // namespace zorvek

// What translated code calls to fire an event by its global index. An index past the table is a
// fatal mod error.
void zorvek_trigger_event(uint8_t* rdram, zorvek_context* ctx, uint32_t event_index);
