/*
 * Checks the name registries for exports, mod-aware exports and events. Their contents outlive a
 * test, so each test resets them before registering anything.
 */
#include "zorvek/exports.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zorvek::overlays;

// These are never called; only their addresses are compared.
void first_function(uint8_t*, zorvek_context*) {}
void second_function(uint8_t*, zorvek_context*) {}
void mod_aware_function(uint8_t*, zorvek_context*, uint64_t) {}

TEST(Exports, FirstRegistrationOfANameStays) {
    reset_exports_for_tests();
    register_base_export("zorvek_alloc", first_function);
    register_base_export("zorvek_alloc", second_function);
    register_mod_aware_base_export("zorvek_get_config_u32", mod_aware_function);
    EXPECT_EQ(get_base_export("zorvek_alloc"), first_function);
    EXPECT_EQ(get_base_export("unknown"), nullptr);
    // The two kinds of export are looked up separately, so a name registered as one is not found
    // as the other.
    EXPECT_EQ(get_base_export("zorvek_get_config_u32"), nullptr);
    EXPECT_EQ(get_mod_aware_base_export("zorvek_get_config_u32"), mod_aware_function);
    EXPECT_EQ(get_mod_aware_base_export("zorvek_alloc"), nullptr);
}

TEST(Exports, BaseEventsAreNumberedInListOrder) {
    reset_exports_for_tests();
    const char* const game_events[] = {"zorvek_on_init", nullptr};
    register_base_events(game_events);
    EXPECT_EQ(get_base_event_index("zorvek_on_init"), 0);
    EXPECT_EQ(num_base_events(), 1u);
    EXPECT_EQ(get_base_event_index("zorvek_on_other"), -1);
    // Numbering starts at 0 again for this list: "a" gets 0 and "b" gets 2 from their places,
    // while "zorvek_on_init" keeps its earlier 0 instead of taking 1.
    const char* const more[] = {"a", "zorvek_on_init", "b", nullptr};
    register_base_events(more);
    EXPECT_EQ(get_base_event_index("a"), 0);
    EXPECT_EQ(get_base_event_index("zorvek_on_init"), 0);
    EXPECT_EQ(get_base_event_index("b"), 2);
    EXPECT_EQ(num_base_events(), 3u);
}

} // namespace
