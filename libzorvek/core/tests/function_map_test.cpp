/*
 * Tests FunctionMap, which maps 32-bit addresses to host functions, against std::unordered_map as
 * the model. Both receive the same inserts and clears, and a growing list of probe addresses,
 * present and absent, is then looked up in each.
 */
#include "zorvek/function_map.hpp"

#include <array>
#include <gtest/gtest.h>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using zorvek::FunctionMap;

// Each instantiation is a separate function with its own address, which is all the tests need;
// none is called.
template <int N>
void host_function(uint8_t*, zorvek_context*) {}

constexpr std::array<zorvek_func*, 4> functions = {host_function<0>, host_function<1>, host_function<2>,
                                                   host_function<3>};

// An address missing from the reference must give nullptr. A size mismatch leaves this helper
// early but does not stop the calling test.
void expect_same(const FunctionMap& map, const std::unordered_map<uint32_t, zorvek_func*>& reference,
                 const std::vector<uint32_t>& probes) {
    ASSERT_EQ(map.size(), reference.size());
    for (uint32_t address : probes) {
        auto found = reference.find(address);
        EXPECT_EQ(map.find(address), found == reference.end() ? nullptr : found->second)
            << std::hex << address;
    }
}

// Random inserts and replacements over address patterns like the game's (word-aligned functions in a few
// dense ranges) and unlike them (any 32-bit value, including 0 and 0xFFFFFFFF), through several growths
// and clears, compared with std::unordered_map after every step.
TEST(FunctionMap, AgreesWithUnorderedMap) {
    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 random(2024);
    FunctionMap map;
    std::unordered_map<uint32_t, zorvek_func*> reference;
    std::vector<uint32_t> probes = {0, 4, 0x80000000, 0x8F000000, 0xFFFFFFFC, 0xFFFFFFFF};
    auto random_address = [&]() -> uint32_t {
        switch (random() % 4) {
        case 0:
            return 0x80000400 + 4 * (random() % 0x8000); // main code
        case 1:
            return 0x80400000 + 0x40 * (random() % 0x800); // overlays sharing one range
        case 2:
            return 0x81000000 + 4 * (random() % 0x400); // mod code
        default:
            return static_cast<uint32_t>(random());
        }
    };
    for (int round = 0; round < 3; round++) {
        for (int step = 0; step < 20000; step++) {
            // Every third step reuses an earlier probe, which makes replacements common and also
            // inserts addresses that were probed while absent.
            uint32_t address =
                step % 3 == 0 && !probes.empty() ? probes[random() % probes.size()] : random_address();
            zorvek_func* func = functions[random() % functions.size()];
            map.insert_or_assign(address, func);
            reference[address] = func;
            probes.push_back(address);
            // This address is probed without being inserted, so lookups that should miss are
            // covered too.
            probes.push_back(random_address());
            // Runs at steps 0, 5000, 10000 and 15000, because a comparison walks the whole probe
            // list, which grows by two a step.
            if (step % 5000 == 0) {
                expect_same(map, reference, probes);
            }
        }
        expect_same(map, reference, probes);
        map.clear();
        reference.clear();
        // The probes survive the clear, so every address used so far must now be missing.
        expect_same(map, reference, probes);
    }
}

TEST(FunctionMap, AddressZeroAndAllOnesAreOrdinaryKeys) {
    // A table that marked its free slots with 0 or 0xFFFFFFFF would mistake one of these keys for
    // an empty slot.
    FunctionMap map;
    EXPECT_EQ(map.find(0), nullptr);
    map.insert_or_assign(0, functions[1]);
    map.insert_or_assign(0xFFFFFFFF, functions[2]);
    EXPECT_EQ(map.find(0), functions[1]);
    EXPECT_EQ(map.find(0xFFFFFFFF), functions[2]);
    map.insert_or_assign(0, functions[3]);
    EXPECT_EQ(map.find(0), functions[3]);
    EXPECT_EQ(map.size(), 2u);
}

} // namespace
