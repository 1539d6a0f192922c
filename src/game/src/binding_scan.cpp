/*
 * Carries a newly pressed binding from the code that reads input to the code that stores it,
 * through atomics and without a lock. A scan starts for a device, the capture ends it and leaves
 * the packed binding in a mailbox, and the taker applies it to the input and slot chosen as the
 * target.
 */
#include "zorvek/game/binding_scan.hpp"

#include <atomic>

namespace zorvek {
namespace {

std::atomic<uint32_t> scan_device{no_scan};
// Zero means empty.
std::atomic<uint64_t> capture_mailbox{0};
// The device of the last started scan, kept after the scan ends so the captured binding goes to
// that device's table.
std::atomic<uint32_t> scanned_for{static_cast<uint32_t>(InputDevice::Keyboard)};
std::atomic<int> rebinding_input{-1};
std::atomic<int> rebinding_slot{-1};

} // namespace

void start_scanning_input(InputDevice device) {
    // Cleared before the scan opens, so a leftover capture cannot answer the new scan.
    capture_mailbox.store(0);
    scanned_for.store(static_cast<uint32_t>(device));
    scan_device.store(static_cast<uint32_t>(device));
}

void stop_scanning_input() {
    scan_device.store(no_scan);
}

bool is_scanning_input() {
    return scan_device.load() != no_scan;
}

uint32_t scanning_device() {
    return scan_device.load();
}

void capture_scanned_input(InputField binding) {
    // The scan closes before the binding appears, so whoever takes the binding finds the scan
    // over.
    scan_device.store(no_scan);
    capture_mailbox.store(binding.packed());
}

uint64_t take_scanned_input() {
    // The exchange empties the mailbox, so one capture is handed out once.
    return capture_mailbox.exchange(0);
}

void set_rebinding_target(int input, int slot) {
    rebinding_input.store(input);
    rebinding_slot.store(slot);
}

int get_rebinding_input() {
    return rebinding_input.load();
}

int get_rebinding_slot() {
    return rebinding_slot.load();
}

void apply_scanned_input(uint64_t packed_binding) {
    int input = rebinding_input.load();
    int slot = rebinding_slot.load();
    if (packed_binding != 0 && input >= 0 && slot >= 0) {
        set_input_binding(input, static_cast<size_t>(slot), static_cast<InputDevice>(scanned_for.load()),
                          InputField::unpack(packed_binding));
    }
    // The target is cleared even when nothing was stored.
    set_rebinding_target(-1, -1);
}

void cancel_rebinding() {
    stop_scanning_input();
    set_rebinding_target(-1, -1);
}

int config_tab_index(int tab) {
    return tab >= 1 && tab <= 5 ? tab : 0;
}

} // namespace zorvek
