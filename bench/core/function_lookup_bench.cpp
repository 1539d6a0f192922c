// Calls through get_function against a direct call and against a flat table indexed by
// (address - base) / 4, over a table shaped like the game's: 3000 functions in 11 sections, the
// main code and ten overlays each loaded at an address of its own. The addresses come in random order,
// so the indirect call mispredicts as a call through a register in game code often does; the lookups
// are also measured alone, with std::unordered_map beside them as the plain form of the map.
#include "zorvek/context.hpp"
#include "zorvek/function_map.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <random>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {

template <int N>
void count_call(uint8_t*, zorvek_context* ctx) {
    ctx->r2 += N;
}

constexpr std::array<zorvek_func*, 8> host_functions = {count_call<1>, count_call<2>, count_call<3>,
                                                        count_call<4>, count_call<5>, count_call<6>,
                                                        count_call<7>, count_call<8>};

constexpr int num_sections = 11;
constexpr int main_code_functions = 2000;
constexpr int overlay_functions = 100;
constexpr uint32_t main_code_ram = 0x80000450;
constexpr uint32_t overlay_ram = 0x80100000;
constexpr uint32_t overlay_stride = 0x40000;

struct GameTable {
    std::vector<std::vector<FuncEntry>> funcs;
    std::vector<SectionTableEntry> sections;
    std::vector<uint32_t> addresses; // every loaded function, in random order
    std::vector<zorvek_func*> flat;  // indexed by (address - main_code_ram) / 4
    std::unordered_map<uint32_t, zorvek_func*> reference_map;
    zorvek::FunctionMap function_map;

    GameTable() {
        std::mt19937 random(7);
        funcs.resize(num_sections);
        uint32_t rom = 0x1050;
        for (int s = 0; s < num_sections; s++) {
            int count = s == 0 ? main_code_functions : overlay_functions;
            uint32_t offset = 0;
            for (int f = 0; f < count; f++) {
                funcs[s].push_back({host_functions[random() % host_functions.size()], offset, 0x40});
                offset += 0x20 + 4 * (random() % 64); // functions of 32 to 284 bytes
            }
            sections.push_back({rom, s == 0 ? main_code_ram : overlay_ram, offset, funcs[s].data(),
                                funcs[s].size(), nullptr, 0, static_cast<uint64_t>(s)});
            rom += offset + 0x100;
        }
        zorvek::overlays::reset_for_tests();
        zorvek::overlays::register_overlays({sections.data(), sections.size(), sections.size()}, nullptr, 0);
        zorvek::overlays::init_overlays();

        uint32_t highest = 0;
        for (int s = 0; s < num_sections; s++) {
            uint32_t load = s == 0 ? main_code_ram : overlay_ram + overlay_stride * (s - 1);
            zorvek::overlays::load_overlays(sections[s].rom_addr, load, sections[s].size);
            for (const FuncEntry& func : funcs[s]) {
                addresses.push_back(load + func.offset);
                highest = std::max(highest, load + func.offset);
            }
        }
        flat.assign((highest - main_code_ram) / 4 + 1, nullptr);
        for (uint32_t address : addresses) {
            flat[(address - main_code_ram) / 4] = get_function(address);
            reference_map[address] = get_function(address);
            function_map.insert_or_assign(address, get_function(address));
        }
        std::shuffle(addresses.begin(), addresses.end(), random);
    }
};

const GameTable& game_table() {
    static const GameTable table;
    return table;
}

// Runs `lookup` on the table's addresses in turn, one per iteration. With Call std::true_type, the
// function found is called as translated code would call it.
template <typename Call, typename Lookup>
void over_addresses(benchmark::State& state, Call, Lookup lookup) {
    const GameTable& table = game_table();
    zorvek_context ctx;
    zorvek::init_context(ctx);
    size_t i = 0;
    for (auto _ : state) {
        zorvek_func* func = lookup(table, table.addresses[i]);
        i = i + 1 == table.addresses.size() ? 0 : i + 1;
        if constexpr (Call::value) {
            func(nullptr, &ctx);
            benchmark::DoNotOptimize(ctx.r2);
        } else {
            benchmark::DoNotOptimize(func);
        }
    }
}

// The lookups, each of a type of its own so that over_addresses inlines it.
constexpr auto flat_table = [](const GameTable& table, uint32_t address) {
    return table.flat[(address - main_code_ram) / 4];
};
constexpr auto runtime_lookup = [](const GameTable&, uint32_t address) { return get_function(address); };
// The map behind get_function, without the call into the runtime.
constexpr auto function_map = [](const GameTable& table, uint32_t address) {
    return table.function_map.find(address);
};
// std::unordered_map keyed by the address, the plain form of get_function's map.
constexpr auto unordered_map = [](const GameTable& table, uint32_t address) {
    return table.reference_map.find(address)->second;
};

void direct_call(benchmark::State& state) {
    zorvek_context ctx;
    zorvek::init_context(ctx);
    for (auto _ : state) {
        count_call<1>(nullptr, &ctx);
        benchmark::DoNotOptimize(ctx.r2);
    }
}

BENCHMARK(direct_call);
BENCHMARK_CAPTURE(over_addresses, flat_table_call, std::true_type{}, flat_table);
BENCHMARK_CAPTURE(over_addresses, get_function_call, std::true_type{}, runtime_lookup);
// The lookups alone, without the call and its mispredicted branch.
BENCHMARK_CAPTURE(over_addresses, flat_table_lookup, std::false_type{}, flat_table);
BENCHMARK_CAPTURE(over_addresses, get_function_lookup, std::false_type{}, runtime_lookup);
BENCHMARK_CAPTURE(over_addresses, function_map_lookup, std::false_type{}, function_map);
BENCHMARK_CAPTURE(over_addresses, unordered_map_lookup, std::false_type{}, unordered_map);

} // namespace
