/*
 * Collects the hook slots that are asked to run, in call order and with repeats, under one mutex.
 * take_requested_hook_slots hands the list over and leaves it empty for the next round.
 */
#include "zorvek/mod_loader/hook_runner.hpp"

#include <mutex>
#include <utility>

namespace zorvek::mods {
namespace {

struct RequestedSlots {
    std::mutex mutex;
    std::vector<uint64_t> slots;
};

RequestedSlots& requested() {
    static RequestedSlots instance;
    return instance;
}

} // namespace

void run_hook(uint8_t*, zorvek_context*, uint64_t hook_slot) {
    std::lock_guard lock{requested().mutex};
    requested().slots.push_back(hook_slot);
}

std::vector<uint64_t> take_requested_hook_slots() {
    std::lock_guard lock{requested().mutex};
    return std::exchange(requested().slots, {});
}

} // namespace zorvek::mods
