// The game start's load of mods and a mod-aware export through its shim, each against its reference
// in one run: load_mods of 20 code mods from their folders (reading, placing, translating and
// linking them; each of 100 functions that import the program's exports) against the bare live
// generator translating the same 20 contexts, read beforehand; and a call of a mod-aware export
// through the shim that adds the mod's index against a direct call of the export with it.
#include "compare_fastest.hpp"
#include "mips_words.hpp"
#include "n64zorvek/live/live_generator.hpp"
#include "n64zorvek/mod_symbols.hpp"
#include "symbol_file_writer.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/mod_loader/load_mods.hpp"
#include "zorvek/overlays.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

using namespace N64Zorvek::testing;
using N64Zorvek::tools::SymbolFile;
using zorvek::bench::compare;

constexpr size_t mod_count = 20;
constexpr size_t functions_per_mod = 100;
// The mods are linked at one address and loaded at another, so a load has to place their code
// somewhere other than where their jumps were written for.
constexpr uint32_t link_base = 0x80100000;
constexpr uint32_t load_address = 0x81000000;

void plain_export(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = ctx->r4 + 1;
}
// The index goes into the answer, so a caller can tell from r2 which index arrived: r4 = 5 with
// index 7 gives 12. noinline keeps the direct call a real call, as the one through the shim is.
__attribute__((noinline)) void aware_export(uint8_t*, zorvek_context* ctx, uint64_t mod_index) {
    ctx->r2 = ctx->r4 + mod_index;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are flushed by
// the time this returns and the folder can then be scanned or read back.
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// 100 functions: arithmetic on the arguments, every fourth calling the one before it and every
// fifth an import of the program's exports.
void add_mod(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    SymbolFile file;
    file.sections.resize(1);
    file.sections[0].vram = link_base;
    file.dependencies = {"*"};
    file.imports = {{"bench_plain_export", 0}, {"bench_aware_export", 0}};
    std::vector<uint32_t> words;
    // Byte offset of the function before, which a caller jumps to. The first caller is function 3,
    // so this has been set by a real function before it is used.
    uint32_t previous = 0;
    for (size_t i = 0; i < functions_per_mod; i++) {
        const auto first = static_cast<uint32_t>(4 * words.size());
        // Forty of the 100 functions are callers: 20 by the first test, 25 by the second, less the
        // 5 that meet both (19, 39 and so on), which end up calling an import.
        if (i % 5 == 4 || i % 4 == 3) {
            // The jal is the third word of the sequence below, 8 bytes in. Adding a word before it
            // means changing this offset, or the relocation would land on another instruction.
            const uint32_t call_at = first + 8;
            // jal overwrites ra, so ra is kept on the stack across the call. The nops fill the
            // delay slots of jal and jr, whose next instruction runs before the jump takes effect.
            words.insert(words.end(), {addiu(sp, sp, -8), sw(ra, 0, sp), jal(link_base + previous), nop,
                                       lw(ra, 0, sp), addiu(sp, sp, 8), jr(ra), nop});
            // For an import, the jal written above is only a carrier: this relocation names the
            // real target. The two imports take turns, so function 4 uses import 0, function 9
            // import 1 and function 14 import 0 again.
            if (i % 5 == 4) {
                const uint32_t import = static_cast<uint32_t>(i / 5 % 2);
                file.sections[0].relocs.push_back(
                    {call_at, N64Zorvek::reloc_mips_26, import, N64Zorvek::mod_symbols::target_import});
            }
        } else {
            // A leaf needs no stack frame, as it makes no call. Adding i gives each leaf an
            // instruction of its own.
            words.insert(words.end(), {addu(v0, a0, a1), xor_(v0, v0, a2),
                                       addiu(v0, v0, static_cast<int32_t>(i)), jr(ra), nop});
        }
        // Measured after the words are appended, so the size follows the branch taken: 32 bytes
        // for a caller and 20 for a leaf, 2480 for the whole section.
        file.sections[0].funcs.push_back({first, static_cast<uint32_t>(4 * words.size()) - first});
        previous = first;
    }
    file.sections[0].size = static_cast<uint32_t>(4 * words.size());
    std::vector<uint8_t> binary;
    for (uint32_t word : words) {
        // Highest byte first, the console's big-endian order: 0x80100000 is stored as 80 10 00 00,
        // whatever the host's own order is.
        for (int shift = 24; shift >= 0; shift -= 8) {
            binary.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    write_bytes(folder / "mod_syms.bin", file.bytes());
    write_bytes(folder / "mod_binary.bin", binary);
    const std::string id = folder.filename().string();
    std::ofstream(folder / "mod.json")
        << nlohmann::json{{"game_id", "benchgame"}, {"id", id},
                          {"display_name", id},     {"version", "1.0.0"},
                          {"authors", {"Bench"}},   {"minimum_zorvek_version", "1.0.0"}};
}

// Owns the mod folders on disk and both forms of the same mods: the context that load() works on
// and the translations parsed beforehand for the reference. The process id in the folder's name
// keeps two runs at once apart.
struct Mods {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zorvek_loading_bench_" + std::to_string(::getpid()));
    zorvek::mods::ModContext context;
    zorvek::GuestMemory memory;
    zorvek::GameEntry entry;
    std::vector<N64Zorvek::TranslationContext> translations; // the same mods, read beforehand

    // The order matters: the folders are written before the scan that looks for them, and the
    // exports are registered before any load links the mods' imports to them.
    Mods() {
        zorvek::overlays::register_base_export("bench_plain_export", plain_export);
        zorvek::overlays::register_mod_aware_base_export("bench_aware_export", aware_export);
        zorvek::overlays::init_overlays();
        for (size_t i = 0; i < mod_count; i++) {
            add_mod(folder / ("mod" + std::to_string(i)));
        }
        context.register_game("benchgame");
        context.set_project_version({1, 0, 3, ""});
        context.scan_mod_folder(folder);
        context.load_mods_config();
        entry.mod_game_id = "benchgame";
        for (size_t i = 0; i < mod_count; i++) {
            const std::filesystem::path mod = folder / ("mod" + std::to_string(i));
            auto read = [](const std::filesystem::path& path) {
                std::ifstream in(path, std::ios::binary);
                return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
            };
            // This reference is used only within its own pass, because a later emplace_back may
            // move the vector's elements.
            N64Zorvek::TranslationContext& translation = translations.emplace_back();
            N64Zorvek::parse_mod_symbols(read(mod / "mod_syms.bin"), read(mod / "mod_binary.bin"), {},
                                         translation);
            translation.relocate_all_references = true;
        }
    }
    ~Mods() { std::filesystem::remove_all(folder); }

    // The load and its undoing, so the next one loads again. Each starts from the lookup a game
    // start makes (without the mods' functions of the load before).
    bool load() {
        zorvek::overlays::init_overlays();
        uint32_t used = 0;
        // An empty result from load_mods counts as success. The unload below runs whether or not
        // it was, so a failed load is undone too.
        const bool loaded =
            zorvek::mods::load_mods(context, entry, memory.rdram(), load_address, used).empty();
        zorvek::mods::unload_mods(context);
        // Requiring used to be nonzero also fails a load that reports no error but placed no code,
        // which would otherwise look very fast.
        return loaded && used != 0;
    }
};

void BM_LoadModsAgainstBareTranslation(benchmark::State& state) {
    Mods mods;
    // Flushed before descriptor 1 is switched, so text already buffered still reaches the real
    // output.
    std::fflush(stdout);
    // "Loading mod <id>" for every mod of every load goes nowhere.
    const int saved_out = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    N64Zorvek::LiveGeneratorInputs inputs;
    inputs.get_function = &get_function;
    // add_mod gives each mod one section, so one address is enough. The 20 translations can share
    // it because their code is generated here but never called.
    const std::vector<uint32_t> section_addresses(1, load_address);
    inputs.local_section_addresses = section_addresses;
    compare(
        state, [&] { return mods.load(); },
        [&] {
            for (const N64Zorvek::TranslationContext& translation : mods.translations) {
                // Each mod gets its own generator, sized by its function count, and must pass
                // finish() as well as every translation; the first failure ends the benchmark
                // through compare.
                N64Zorvek::LiveGenerator generator(translation.functions.size(), inputs);
                for (size_t i = 0; i < translation.functions.size(); i++) {
                    if (!N64Zorvek::translate_function_live(generator, translation, i)) {
                        return false;
                    }
                }
                if (!generator.finish().good) {
                    return false;
                }
            }
            return true;
        });
    // Flushed again before the real output comes back, so load messages still in the buffer go to
    // /dev/null and not to the report.
    std::fflush(stdout);
    ::dup2(saved_out, 1);
    ::close(null);
}
// A minimum time, not a fixed count, decides the iterations, and every one of them is another
// chance at an undisturbed run for compare to pick.
BENCHMARK(BM_LoadModsAgainstBareTranslation)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One timed run covers this many calls, since a single one is too short to time: 200 microseconds
// for a run means 2 nanoseconds a call.
constexpr int calls_per_run = 100000;

void BM_ModAwareExportThroughShimAgainstDirectCall(benchmark::State& state) {
    // The shim is a local that outlives the comparison, so the pointer taken from it is used only
    // while the shim exists.
    const N64Zorvek::ShimFunction shim(aware_export, 7);
    zorvek_func* const through_shim = shim.get_func();
    void (*direct)(uint8_t*, zorvek_context*, uint64_t) = aware_export; // called as a pointer, not inlined
    // Hides the pointer's value from the optimizer, which could otherwise see the target and turn
    // the indirect call into a direct one.
    benchmark::DoNotOptimize(direct);
    zorvek_context ctx{};
    compare(
        state,
        [&] {
            for (int i = 0; i < calls_per_run; i++) {
                ctx.r4 = static_cast<uint64_t>(i);
                // The null memory pointer is never used, as aware_export reads only the context
                // and the index.
                through_shim(nullptr, &ctx);
                benchmark::DoNotOptimize(ctx.r2);
            }
            // The last call must have answered 99999 + 7 = 100006. A shim that passed another
            // index would fail the run and not just time differently.
            return ctx.r2 == calls_per_run - 1 + 7;
        },
        [&] {
            for (int i = 0; i < calls_per_run; i++) {
                ctx.r4 = static_cast<uint64_t>(i);
                direct(nullptr, &ctx, 7);
                benchmark::DoNotOptimize(ctx.r2);
            }
            return ctx.r2 == calls_per_run - 1 + 7;
        });
}
BENCHMARK(BM_ModAwareExportThroughShimAgainstDirectCall)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace
