// Loading the enabled mods at game start on the test cartridge as the game: which mods take part,
// the ROM patch, the checks that stop a load, where code mods go, what a failed load undoes, and
// that a load that succeeded is not run again, whatever it replaced.
#include "bps_writer.hpp"
#include "cartridge_game.hpp"
#include "guest_cartridge.hpp"
#include "mips_words.hpp"
#include "outside_tools.hpp"
#include "registry_fixture.hpp"
#include "symbol_file_writer.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mod_loader/load_mods.hpp"
#include "zorvek/mod_loader/registry_access.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/rom.hpp"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

// Writes small mods to disk, made of a symbol file and a few hand-assembled MIPS instructions,
// then scans them and runs load_mods against a translated program sitting in guest memory. The
// fixture first records what cart_work answers and what its host code looks like, so that later
// checks can tell an untouched function from a hooked or replaced one. From there a test adds
// mods, scans, loads, and compares the failures, the guest RAM used, the loaded game index and
// often a call of cart_work. Load state, stored ROM and host code are reached without the fixture
// object, so setup and teardown must bring them back to a known state.
extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek::mods {
namespace {

using namespace zorvek::mods::testing;
using namespace N64Zorvek::testing;
using N64Zorvek::tools::SymbolFile;

// Handed to load_mods as the address of the first mod section. The hook counter and the guest
// stack lie below it, so placed mods do not overlap them.
constexpr uint32_t mod_start = 0x81000000;
constexpr uint32_t code_rom = 0x1000; // the cartridge's one section
// The low 16 bits are zero so that a single lui can build the address: it loads 0x8060, and the
// load and store then use offset 0.
constexpr uint32_t hook_counter = 0x80600000;
constexpr uint32_t stack_top = 0x80700000;
constexpr uint32_t job = 0x12345678;

// Uses EXPECT because gtest's fatal assertions need a function that returns void. A failed lookup
// therefore marks the test as failed but still returns, with 0 unless the lookup wrote something
// else.
uint32_t cart_work_vram() {
    uint32_t address = 0, size = 0;
    EXPECT_TRUE(testing::nm_function("cart_work", address, size));
    return address;
}

std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Emits the most significant byte first, the order in which the N64 reads its words: 0x12345678
// becomes 12 34 56 78, whatever the byte order of the host.
std::vector<uint8_t> words_of(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return bytes;
}

// One function of `words` in one section linked at 0x80100000.
SymbolFile one_function(size_t words) {
    SymbolFile file;
    file.sections.resize(1);
    // Differs from mod_start on purpose of the checks: an address from 0x81000000 upwards in
    // section_load_addresses can come from the placement, not from this link address.
    file.sections[0].vram = 0x80100000;
    file.sections[0].size = static_cast<uint32_t>(4 * words);
    file.sections[0].funcs = {{0, static_cast<uint32_t>(4 * words)}};
    return file;
}

// Adds one to the word at hook_counter.
const std::vector<uint32_t> counting = {lui(t0, hook_counter >> 16), lw(t1, 0, t0), addiu(t1, t1, 1), jr(ra),
                                        sw(t1, 0, t0)};
// The addiu sits in the delay slot of jr, so it runs before the return takes effect and v0 holds
// 77 for the caller. The sw that ends the counting code relies on the same rule.
const std::vector<uint32_t> returning_77 = {jr(ra), addiu(v0, zero, 77)};

// Gives an empty string for an empty list, so comparing describe(load()) with "" both asserts
// success and prints the reasons when it does not hold.
std::string describe(const std::vector<ModLoadFailure>& failures) {
    std::string text;
    for (const ModLoadFailure& failure : failures) {
        text += "[" + failure.mod_id + "] " + load_error_to_string(failure.error) + " (" +
                failure.error_param + ")\n";
    }
    return text;
}

// Ties one guest memory, one game entry and the untouched behaviour of cart_work together. The
// derived ROM patch fixture builds on the same setup.
class LoadModsTest : public RegistryTest {
protected:
    // The order matters: the program must be in guest memory before cart_work can be called, and
    // both the answer and the host bytes must be taken before a mod load can change them.
    void SetUp() override {
        RegistryTest::SetUp();
        rdram = memory.rdram();
        ASSERT_NO_FATAL_FAILURE(load_cartridge_as_game(rdram));
        set_rom_contents(guest_cartridge::cartridge_image(guest_cartridge_program));
        // Must match the game the test registry knows its mods under; changing it to another name
        // makes the load end with InvalidGame.
        entry.mod_game_id = "testgame";
        original_answer = work(job);
        std::memcpy(original_bytes.data(), reinterpret_cast<const void*>(cart_work_host()),
                    original_bytes.size());
    }
    // Takes the context, so it has to run while the registry is still there. Without this reset, a
    // load done by one test would count as already done in the next one.
    void TearDown() override { reset_load_state_for_tests(*context); }

    static zorvek_func* cart_work_host() { return get_function(cart_work_vram()); }
    // Calls the host function directly with a fresh register context, so hooks and replacements
    // written into it take part. The argument goes in r4 and the answer comes from r2, as in the
    // usual MIPS calling convention. The upper half of r2 is dropped so that results compare as
    // 32-bit words.
    uint32_t work(uint32_t input) {
        zorvek_context ctx;
        init_context(ctx);
        // Leaves 0x40 bytes above the stack pointer, giving 0x806FFFC0. Guest addresses are held
        // sign-extended in the 64-bit registers, hence 0xFFFFFFFF806FFFC0 here.
        ctx.r29 = sign_extend_address(stack_top - 0x40);
        ctx.r4 = sign_extend_address(input);
        cart_work_host()(rdram, &ctx);
        return static_cast<uint32_t>(ctx.r2);
    }
    // Counts calls since the word was last 0. Tests that expect 1 without storing a 0 first rely
    // on guest memory starting out cleared at this address.
    uint32_t hooks_run() const { return load_u32(rdram, sign_extend_address(hook_counter)); }
    // Compares machine code instead of answers, so a leftover overwrite of the function's start
    // shows up even if calling it would still give the right result.
    bool cart_work_has_its_own_bytes() const {
        return std::memcmp(reinterpret_cast<const void*>(cart_work_host()), original_bytes.data(),
                           original_bytes.size()) == 0;
    }

    // Lays out a code mod as a folder with its manifest, symbols and big-endian code. Call it
    // before scan(), which is what opens the folder; the keys in extra go into the manifest.
    std::filesystem::path add_code_mod(const std::string& id, const SymbolFile& symbols,
                                       const std::vector<uint32_t>& words,
                                       nlohmann::json extra = nlohmann::json::object()) {
        const std::filesystem::path folder = add_folder_mod(id, manifest_json(id, std::move(extra)));
        write_file(folder / "mod_syms.bin", text_of(symbols.bytes()));
        write_file(folder / "mod_binary.bin", text_of(words_of(words)));
        return folder;
    }
    void add_hooking_mod(const std::string& id, bool at_return = false) {
        SymbolFile file = one_function(counting.size());
        // The hook names its target by section ROM address and function address. The last value
        // chooses the place: 1 for the function's return, 0 for its entry.
        file.hooks = {{0, code_rom, cart_work_vram(), at_return ? 1u : 0u}};
        add_code_mod(id, file, counting);
    }
    void add_replacing_mod(const std::string& id) {
        SymbolFile file = one_function(returning_77.size());
        file.replacements = {{0, code_rom, cart_work_vram(), 0}};
        add_code_mod(id, file, returning_77);
    }
    void add_patch_mod(const std::string& id, const std::vector<uint8_t>& patch) {
        write_file(add_folder_mod(id, manifest_json(id)) / "patch.bps", text_of(patch));
    }
    size_t index_of(const std::string& id) { return ModContextTestAccess::index_of(*context, id); }
    // Runs the load with both output streams captured, so expected failures do not clutter the
    // test log. Standard output is handed back through said when the caller wants to check
    // messages, while standard error is dropped.
    std::vector<ModLoadFailure> load(std::string* said = nullptr) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        std::vector<ModLoadFailure> failures = load_mods(*context, entry, rdram, mod_start, ram_used);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        if (said != nullptr) {
            *said = out;
        }
        return failures;
    }
    int64_t loaded_game() { return ModLoaderAccess::loaded_game_index(*context); }

    GuestMemory memory;
    uint8_t* rdram = nullptr;
    GameEntry entry;
    // Starts at a value that no test expects, so a 0 seen afterwards proves that the load wrote
    // it, even when it placed nothing.
    uint32_t ram_used = 0xFFFF;
    uint32_t original_answer = 0;
    HostFunctionBytes original_bytes{};
};

// The failure carries the requested game id in mod_id because no single mod is to blame. The mod
// on disk belongs to the other game and must not add a failure of its own.
TEST_F(LoadModsTest, AGameWithoutRegisteredModsFailsOnceWithItsModGameId) {
    add_hooking_mod("hooker");
    scan();
    entry.mod_game_id = "othergame";
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(failures[0].mod_id, "othergame");
    EXPECT_EQ(failures[0].error, ModLoadError::InvalidGame);
    EXPECT_EQ(failures[0].error_param, "");
    EXPECT_EQ(loaded_game(), -1);
    EXPECT_EQ(num_hook_slots(), 0u);
}

// A load that replaced nothing still counts as done: a second one would place the mods again and
// run each hook twice.
TEST_F(LoadModsTest, ALoadThatSucceededIsNotRunAgainWhetherOrNotItReplacedAFunction) {
    struct Case {
        const char* name;
        bool with_hooking_mod;
    };
    for (const Case& c : {Case{"no mod", false}, Case{"a mod that only hooks", true}}) {
        SCOPED_TRACE(c.name);
        if (c.with_hooking_mod) {
            add_hooking_mod("hooker");
        }
        scan();
        std::string said;
        ASSERT_EQ(describe(load(&said)), "");
        EXPECT_EQ(loaded_game(), 0);
        // The hooking mod has 5 instructions, so 20 bytes, rounded up to 0x20. With the 0x400-byte
        // gap behind it that makes 0x420.
        EXPECT_EQ(ram_used, c.with_hooking_mod ? 0x420u : 0u);
        EXPECT_TRUE(mod_load_state().replaced_functions.empty());
        const uint64_t slots = num_hook_slots();

        ASSERT_EQ(describe(load(&said)), "");
        EXPECT_EQ(said, "Mods already loaded!\n");
        // The refused load reports its own use of memory, which is none, and not the amount the
        // first load took.
        EXPECT_EQ(ram_used, 0u);
        EXPECT_EQ(num_hook_slots(), slots);
        // Clearing the counter just before the call makes it count this one run. A hook registered
        // twice would give 2.
        store_u32(rdram, sign_extend_address(hook_counter), 0);
        EXPECT_EQ(work(job), original_answer);
        EXPECT_EQ(hooks_run(), c.with_hooking_mod ? 1u : 0u);
        // Ends the loaded state so that the next case starts a real load instead of being told
        // that the mods are loaded already.
        unload_mods(*context);
    }
}

TEST_F(LoadModsTest, CodeModsArePlacedOneAfterTheOtherAndRunTheirReplacementAndHooks) {
    add_replacing_mod("replacer");
    add_hooking_mod("hooker");
    scan();
    std::string said;
    ASSERT_EQ(describe(load(&said)), "") << said;
    EXPECT_NE(said.find("Loading mod replacer\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Loading mod hooker\n"), std::string::npos) << said;
    // Each mod's section (8 and 20 bytes) is rounded to 16 and followed by its 1024-byte gap.
    const size_t first = std::min(index_of("replacer"), index_of("hooker"));
    const auto& opened = ModLoaderAccess::opened_mods(*context);
    // The replacer's 8 bytes round up to 0x10 and give 0x410, the hooker's 20 give 0x420. With the
    // replacer first, the hooker lands at 0x81000410.
    const uint32_t first_size = opened[first].manifest.mod_id == "replacer" ? 0x410 : 0x420;
    EXPECT_EQ(opened[first].section_load_addresses, (std::vector<uint32_t>{mod_start}));
    EXPECT_EQ(opened[1 - first].section_load_addresses, (std::vector<uint32_t>{mod_start + first_size}));
    EXPECT_EQ(ram_used, 0x830u);
    // The replacement runs the hook on the function it replaces.
    EXPECT_EQ(work(job), 77u);
    EXPECT_EQ(hooks_run(), 1u);
}

// Pairs a mod that loads well with one whose import cannot be resolved. The good mod's replacement
// must not outlive the failure, so the test checks the host bytes, the answer and the list of
// replaced functions.
TEST_F(LoadModsTest, AFailedLinkGivesEveryReplacedFunctionItsBytesBack) {
    add_replacing_mod("replacer");
    SymbolFile unlinkable = one_function(returning_77.size());
    unlinkable.dependencies = {"*"};
    // The 0 is the index of the dependency, here "*", which is why the expected message joins that
    // name and the import's name with colons.
    unlinkable.imports = {{"no_such_export", 0}};
    add_code_mod("unlinkable", unlinkable, returning_77);
    scan();
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(failures[0].mod_id, "unlinkable");
    EXPECT_EQ(failures[0].error, ModLoadError::FailedToLoadCode);
    EXPECT_EQ(failures[0].error_param,
              code_load_error_to_string(CodeModLoadError::ImportNotFound) + ":*:no_such_export");
    EXPECT_TRUE(cart_work_has_its_own_bytes());
    EXPECT_EQ(work(job), original_answer);
    EXPECT_TRUE(mod_load_state().replaced_functions.empty());
    EXPECT_EQ(loaded_game(), -1);
}

// One load has to report all mods that fail, not stop at the first: the second case expects two
// entries. The missing optional dependency "c" must not appear among them, nor the mods that are
// fine.
TEST_F(LoadModsTest, TheChecksBeforePlacementNameEveryFailingMod) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, nlohmann::json>> mods;
        std::vector<std::tuple<std::string, ModLoadError, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"a newer program wanted",
         {{"newer", {{"minimum_zorvek_version", "1.1.0"}}}, {"fine", nlohmann::json::object()}},
         {{"newer", ModLoadError::RequiresNewerVersion, "1.1.0"}}},
        {"a dependency too old and one missing",
         {{"a", {{"version", "1.9.9"}}},
          {"needs_a", {{"dependencies", {"a:2.0.0"}}}},
          {"needs_b", {{"dependencies", {"b"}}, {"optional_dependencies", {"c"}}}}},
         {{"needs_a", ModLoadError::WrongDependencyVersion, "requires mod \"a\" 2.0.0, got 1.9.9"},
          {"needs_b", ModLoadError::MissingDependency, "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the folder so that mods of the case before are not picked up by the next scan.
        std::filesystem::remove_all(mods_folder());
        std::filesystem::create_directories(mods_folder());
        for (const auto& [id, extra] : c.mods) {
            add_hooking_mod(id);
            // Overwrites the plain manifest that add_hooking_mod wrote with one holding the case's
            // keys. This has to happen before scan() reads it.
            write_file(mods_folder() / id / "mod.json", manifest_json(id, extra).dump());
        }
        scan();
        std::vector<ModLoadFailure> failures = load();
        // Failures come in the order the mods were handled, which the test does not fix, so both
        // sides are compared in order of mod id.
        std::sort(failures.begin(), failures.end(),
                  [](const ModLoadFailure& a, const ModLoadFailure& b) { return a.mod_id < b.mod_id; });
        ASSERT_EQ(failures.size(), c.expected.size()) << describe(failures);
        for (size_t i = 0; i < failures.size(); i++) {
            EXPECT_EQ(std::tie(failures[i].mod_id, failures[i].error, failures[i].error_param),
                      c.expected[i]);
        }
        EXPECT_EQ(loaded_game(), -1);
        EXPECT_EQ(num_hook_slots(), 0u);
        EXPECT_EQ(ram_used, 0u);
        EXPECT_TRUE(cart_work_has_its_own_bytes());
    }
}

// Must match the loader's message letter for letter: the section without padding, the function
// address with eight digits, as in "section: 0x1000 func: 0x80000404". At 32 characters this fits
// the buffer.
std::string function_detail(uint32_t vram) {
    char text[48];
    std::snprintf(text, sizeof text, "section: 0x%x func: 0x%08x", code_rom, vram);
    return text;
}

// Hooks where the game has no code to translate them from, and hooks and replacements of a place
// that is no game function: the load fails naming it, and the host code stays the game's.
TEST_F(LoadModsTest, HooksAndReplacementsOfWhatTheGameCannotGiveFailTheLoad) {
    struct Case {
        const char* name;
        bool compressed_without_routine;
        bool replacing;
        uint32_t vram;
        std::string mod_id;
        std::string detail;
    };
    // Four bytes on is the second instruction of cart_work, an address inside the section where no
    // function starts.
    const uint32_t inside = cart_work_vram() + 4;
    const std::vector<Case> cases = {
        {"hooks without a code image", true, false, cart_work_vram(), "mod",
         code_load_error_to_string(CodeModLoadError::HooksUnavailable)},
        {"a hook inside a function", false, false, inside, "",
         code_load_error_to_string(CodeModLoadError::HookedFunctionMissing) + ":" + function_detail(inside)},
        {"a replacement inside a function", false, true, inside, "mod",
         code_load_error_to_string(CodeModLoadError::ReplacedFunctionMissing) + ":" +
             function_detail(inside)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(mods_folder());
        std::filesystem::create_directories(mods_folder());
        SymbolFile file = one_function(counting.size());
        (c.replacing ? file.replacements : file.hooks) = {{0, code_rom, c.vram, 0}};
        add_code_mod("mod", file, counting);
        scan();
        // Set in each round, so the flag of the first case does not carry over into the others.
        entry.has_compressed_code = c.compressed_without_routine;
        const std::vector<ModLoadFailure> failures = load();
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, c.mod_id);
        EXPECT_EQ(failures[0].error, ModLoadError::FailedToLoadCode);
        EXPECT_EQ(failures[0].error_param, c.detail);
        EXPECT_EQ(loaded_game(), -1);
        EXPECT_TRUE(cart_work_has_its_own_bytes());
    }
}

class LoadModsRomPatchTest : public LoadModsTest {
protected:
    // Patches the stored image's cart_work into returning 5.
    std::vector<uint8_t> patch_of_cart_work() {
        const std::vector<uint8_t> image(get_rom().begin(), get_rom().end());
        // Turns the guest address into an offset in the image: the section starts at ROM 0x1000
        // and at entry_address in memory, so a function 0x40 bytes past the entry lies at 0x1040.
        const size_t at = code_rom + cart_work_vram() - guest_cartridge::entry_address;
        BpsWriter writer(image);
        writer.source_read(at);
        writer.target_read(words_of({jr(ra), addiu(v0, zero, 5)}));
        // Keeps everything after the two replaced instructions. The 8 bytes written before it mean
        // that the copy resumes at at + 8 and runs to the end of the image.
        writer.source_copy(at + 8, image.size() - at - 8);
        // Filled as a side effect, so patched_image is empty until patch_of_cart_work has been
        // called.
        patched_image = writer.expected();
        return writer.finish({});
    }
    std::vector<uint8_t> patched_image;
};

// Hooked game functions are translated again from the code the program was built from, not from
// the patched image.
TEST_F(LoadModsRomPatchTest, APatchReplacesTheStoredImageAndHookedCodeComesFromTheImageBefore) {
    add_patch_mod("patcher", patch_of_cart_work());
    add_hooking_mod("hooker");
    scan();
    ASSERT_EQ(describe(load()), "");
    // Passing both ends makes the comparison cover the length as well as the contents.
    EXPECT_TRUE(std::equal(get_rom().begin(), get_rom().end(), patched_image.begin(), patched_image.end()));
    // The patched ROM would answer 5, so getting the original answer shows which image the hooked
    // function was translated from.
    EXPECT_EQ(work(job), original_answer);
    EXPECT_EQ(hooks_run(), 1u);
}

// The patch is built once and reused, which works because each case must leave the stored ROM
// unchanged.
TEST_F(LoadModsRomPatchTest, PatchesThatCannotBeAppliedLeaveTheImageAsItWas) {
    const std::vector<uint8_t> image(get_rom().begin(), get_rom().end());
    struct Case {
        const char* name;
        std::vector<std::string> patch_mods;
        bool remove_patch_file;
        std::vector<uint8_t> patch;
        ModLoadError error;
    };
    const std::vector<uint8_t> good = patch_of_cart_work();
    const std::vector<Case> cases = {
        {"two patch mods", {"first", "second"}, false, good, ModLoadError::RomPatchConflict},
        {"the patch file gone", {"gone"}, true, good, ModLoadError::InvalidRomPatch},
        {"not a patch", {"broken"}, false, {'B', 'P', 'S', '1', 0}, ModLoadError::InvalidRomPatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(mods_folder());
        std::filesystem::create_directories(mods_folder());
        for (const std::string& id : c.patch_mods) {
            add_patch_mod(id, c.patch);
        }
        scan();
        if (c.remove_patch_file) {
            // Removed after the scan, so the registry already counts the mod as one with a patch
            // and the load itself meets the missing file.
            std::filesystem::remove(mods_folder() / c.patch_mods[0] / "patch.bps");
        }
        const std::vector<ModLoadFailure> failures = load();
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].error, c.error);
        if (c.error == ModLoadError::RomPatchConflict) {
            // The mod opened later is blamed and the earlier one is named in the text, so the
            // expectation depends on the order of opening.
            const bool first_opened_first = index_of("first") < index_of("second");
            EXPECT_EQ(failures[0].mod_id, first_opened_first ? "second" : "first");
            EXPECT_EQ(failures[0].error_param,
                      std::string("conflicts with ") + (first_opened_first ? "first name" : "second name"));
        } else {
            EXPECT_EQ(failures[0].mod_id, c.patch_mods[0]);
            EXPECT_EQ(failures[0].error_param, c.remove_patch_file ? "Internal error" : "");
        }
        EXPECT_TRUE(std::equal(get_rom().begin(), get_rom().end(), image.begin(), image.end()));
        EXPECT_EQ(loaded_game(), -1);
    }
}

// A load that ends on its ROM patch is not undone; what it selected must not outlive it: a mod
// disabled before the next start is not loaded there for the mods that ask after it.
TEST_F(LoadModsRomPatchTest, AModDisabledAfterAFailedPatchIsNotLoadedAtTheNextStart) {
    add_patch_mod("broken", {'B', 'P', 'S', '1', 0});
    add_hooking_mod("c");
    add_hooking_mod("uses_c");
    write_file(mods_folder() / "uses_c" / "mod.json",
               manifest_json("uses_c", {{"optional_dependencies", {"c"}}}).dump());
    scan();
    ASSERT_EQ(load().size(), 1u);
    context->enable_mod("broken", false, false);
    context->enable_mod("c", false, false);
    ASSERT_EQ(describe(load()), "");
    EXPECT_EQ(context->is_dependency_met(index_of("uses_c"), "c"), DependencyStatus::NotLoaded);
}

} // namespace
} // namespace zorvek::mods
