// Test support: the runtime core's process-wide registries back to empty, for tests that register
// tables, games and exports of their own.
#pragma once

namespace zorvek {

// Forgets every game.
void reset_games_for_tests();

} // namespace zorvek

namespace zorvek::overlays {

// Forgets every section-table registration.
void reset_for_tests();
// Forgets every export and event.
void reset_exports_for_tests();

} // namespace zorvek::overlays
