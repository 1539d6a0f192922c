/*
 * Keeps a list of mod callbacks for each event index and runs that list when the event is
 * triggered. The table is file-wide state: reserve_events sizes it, add_event_callback fills it,
 * sort_event_callbacks orders each list, and reset_events empties it.
 */
#include "zorvek/mods/mod_events.hpp"

#include "kavrin/error_handling.hpp"
#include "mod_callbacks.hpp"

#include <cstdio>

namespace zorvek {

namespace {

std::vector<EventSlot> event_slots;

} // namespace

void reserve_events(uint64_t count) {
    event_slots.resize(count);
}

// The index is not checked here, so reserve_events must already have made room for it.
void add_event_callback(uint64_t event_index, uint64_t mod_index, const mods::FunctionHandle& callback) {
    event_slots[event_index].callbacks.push_back({mod_index, callback});
}

void sort_event_callbacks(const mods::ModContext& context) {
    for (EventSlot& event : event_slots) {
        detail::sort_by_mod_order(event.callbacks, context, false);
    }
}

void reset_events() {
    event_slots.clear();
    event_slots.shrink_to_fit();
}

uint64_t num_events() {
    return event_slots.size();
}

} // namespace zorvek

void zorvek_trigger_event(uint8_t* rdram, zorvek_context* ctx, uint32_t event_index) {
    using zorvek::event_slots;
    // An index past the table is reported and ends the process before the table is read.
    if (event_index >= event_slots.size()) {
        std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index,
                    event_slots.size());
        std::fflush(stdout);
        kavrin::error_handling::message_box(
            "Encountered an error with loaded mods: event index out of bounds");
        kavrin::error_handling::quick_exit(__FILE__, __LINE__, "zorvek_trigger_event", 1);
    }
    // Local to this firing, so callbacks may fire further events.
    const zorvek_context saved = *ctx;
    // The lambda hands out the registers as they were on entry, whatever a callback has since done
    // to ctx.
    zorvek::detail::run_each_from(event_slots[event_index].callbacks, rdram, ctx,
                                  [&]() -> const zorvek_context& { return saved; });
}
