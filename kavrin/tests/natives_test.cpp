/*
 * Checks the table of native functions in two steps: first that its entries are distinct and their
 * addresses in range, then that those with a patch symbol can be looked up by it once registered.
 */
#include "kavrin/natives.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <gtest/gtest.h>
#include <set>

namespace {

TEST(Natives, EveryEntryHasItsOwnAddressesInTheirRanges) {
    std::set<uint32_t> addresses;
    std::set<zorvek_func*> functions;
    for (const kavrin::NativeEntry& native : kavrin::os_natives()) {
        SCOPED_TRACE(native.name);
        EXPECT_NE(native.function, nullptr);
        EXPECT_TRUE(functions.insert(native.function).second);
        // A native that only patch code calls has no library address.
        if (native.guest_address != 0 || native.patch_symbol == 0) {
            EXPECT_GE(native.guest_address, 0x80000400u);
            EXPECT_LT(native.guest_address, 0x80800000u);
            EXPECT_TRUE(addresses.insert(native.guest_address).second);
        }
        if (native.patch_symbol != 0) {
            EXPECT_GE(native.patch_symbol, zorvek::overlays::manual_patch_symbols_begin);
            EXPECT_LT(native.patch_symbol, zorvek::overlays::manual_patch_symbols_end);
            // Shares the set with the guest addresses, so a patch symbol equal to one of those
            // fails too.
            EXPECT_TRUE(addresses.insert(native.patch_symbol).second);
        }
    }
    // Adding or removing a native means changing this count.
    EXPECT_EQ(kavrin::os_natives().size(), 35u);
}

// The patch symbols become manual patch symbols, through which patch code's relocations reach them.
TEST(Natives, PatchSymbolsRegisterAsManualPatchSymbols) {
    std::vector<ManualPatchSymbol> table;
    for (const kavrin::NativeEntry& native : kavrin::os_natives()) {
        if (native.patch_symbol != 0) {
            table.push_back({native.patch_symbol, native.function});
        }
    }
    // The registration gets only a pointer, no length, so this zero entry marks the end.
    table.push_back({0, nullptr});
    zorvek::overlays::register_manual_patch_symbols(table.data());
    for (const kavrin::NativeEntry& native : kavrin::os_natives()) {
        if (native.patch_symbol != 0) {
            EXPECT_EQ(zorvek::overlays::get_func_by_section_offset(
                          zorvek::overlays::manual_patch_symbol_section, native.patch_symbol),
                      native.function)
                << native.name;
        }
    }
    // A failed EXPECT above does not leave the test, so the reset still runs.
    zorvek::overlays::reset_for_tests();
}

} // namespace
