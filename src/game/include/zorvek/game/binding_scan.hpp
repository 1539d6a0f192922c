// The binding scan: the options menu names a slot (the rebinding target) and starts a scan on one
// device; the event handler captures the next key, button or axis of that device into a mailbox;
// the interface's frame update takes it out and stores it at the target.
//
// A capture first ends the scan and then fills the mailbox, so a taken binding always belongs to a
// finished scan. The target remembers the device its scan was started on, and the binding is stored
// in that device's table whatever the menu shows by then. All of it is atomic: the menu runs on the
// interface's thread, the handler on the main thread.
#pragma once

#include "zorvek/game/input_bindings.hpp"

#include <cstdint>

namespace zorvek {

// The scan state: a device while scanning, else this.
inline constexpr uint32_t no_scan = 2;

// Clears the mailbox, then starts a scan on the device.
void start_scanning_input(InputDevice device);
void stop_scanning_input();
bool is_scanning_input();
// The device being scanned or no_scan.
uint32_t scanning_device();

// Ends the scan, then stores the packed binding in the mailbox. Main thread.
void capture_scanned_input(InputField binding);
// Empties the mailbox: the packed binding captured since the scan started, 0 when none.
uint64_t take_scanned_input();

// The slot the options menu is editing; -1 and -1 when none.
void set_rebinding_target(int input, int slot);
int get_rebinding_input();
int get_rebinding_slot();

// The menu's apply step: stores the packed binding at the rebinding target in the table of the
// device the last scan was started on, then clears the target. Nothing is stored without a target
// or for the word 0.
void apply_scanned_input(uint64_t packed_binding);
// The menu's cancel step: ends the scan and clears the target.
void cancel_rebinding();

// The options menu's tab value: 1 to 5 as given, anything else 0.
int config_tab_index(int tab);

} // namespace zorvek
