// A mod package built from C (work_mod/) by the project's own build, taken from the mods folder
// through the loader's stages onto the test cartridge: placed away from where it was linked (its
// table of function addresses moved with it), given its code and linked to the cartridge's
// functions, it answers as the same C does under qemu-mips.
#include "cartridge_game.hpp"
#include "file_io.hpp"
#include "guest_cartridge.hpp"
#include "outside_tools.hpp"
#include "registry_fixture.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mod_loader/load_mods.hpp"
#include "zorvek/mod_loader/mod_code.hpp"
#include "zorvek/mod_loader/mod_loading.hpp"
#include "zorvek/mod_loader/registry_access.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>

extern "C" {
#include "work.h" // the cartridge's work inputs
}

namespace zorvek::mods {
namespace {

using namespace zorvek::mods::testing;

constexpr uint32_t mod_start = 0x81000000;
constexpr uint32_t stack_top = 0x80700000;

class TestModPackage : public RegistryTest {};

TEST_F(TestModPackage, AWorkModPackageIsPlacedLoadedAndLinkedAndAnswersAsTheEmulator) {
    auto reference = N64Zorvek::tools::read_file(ZORVEK_WORK_MOD_REFERENCE);
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->size(), 8 * guest_cartridge::work_count);
    GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    ASSERT_NO_FATAL_FAILURE(load_cartridge_as_game(rdram));
    std::filesystem::copy_file(ZORVEK_WORK_TEST_MOD, mods_folder() / "work_test_mod.nzm");
    scan();
    ASSERT_EQ(context->num_opened_mods(), 1u);
    ModHandle& mod = ModLoaderAccess::opened_mods(*context)[0];
    ModLoaderAccess::loaded_mods_by_id(*context)[mod.manifest.mod_id] = 0;

    ModLoadState state;
    uint32_t size = 0;
    ASSERT_EQ(
        place_mod_sections(state, rdram, overlays::get_vrom_to_section_map(), mod, mod_start, true, size),
        CodeModLoadError::Good);
    std::string param;
    ASSERT_EQ(load_mod_code(state, mod, 0, param), CodeModLoadError::Good) << param;
    ASSERT_EQ(link_mod_code(state, *context, 0, overlays::get_patched_base_functions(), param),
              CodeModLoadError::Good)
        << param;

    const ModCode& code = *find_mod_code(mod);
    const N64Zorvek::TranslationContext& translation = *code.translation_context;
    ASSERT_NE(translation.sections.at(0).vram, mod_start) << "placing must move the mod";
    EXPECT_EQ(mod.section_load_addresses, (std::vector<uint32_t>{mod_start}));
    // Called as the game would: through the function lookup, at the placed address.
    auto call_export = [&](const std::string& name, uint32_t argument, uint32_t second = 0) {
        const N64Zorvek::Function& function = translation.functions.at(code.exported_functions.at(name));
        const uint32_t address = function.vram - translation.sections.at(0).vram + mod_start;
        zorvek_context ctx;
        init_context(ctx);
        ctx.r29 = sign_extend_address(stack_top - 0x20);
        ctx.r4 = sign_extend_address(argument);
        ctx.r5 = second;
        get_function(address)(rdram, &ctx);
        return static_cast<uint32_t>(ctx.r2);
    };
    static_assert(WORK_COUNT == guest_cartridge::work_count);
    for (size_t i = 0; i < guest_cartridge::work_count; i++) {
        EXPECT_EQ(call_export("mod_salted_work", work_inputs[i]), guest_cartridge::word_at(*reference, 2 * i))
            << i;
        EXPECT_EQ(call_export("mod_work_pair", work_inputs[i]),
                  guest_cartridge::word_at(*reference, 2 * i + 1))
            << i;
        for (uint32_t which : {0u, 1u}) {
            EXPECT_EQ(call_export("mod_table_work", work_inputs[i], which),
                      guest_cartridge::word_at(*reference, 2 * i + which))
                << i << " through table entry " << which;
        }
    }
}

// The package and its library beside it, as the build puts them, loaded through the game start's
// load: the mod's code reaches the library's export as an import of its own.
TEST_F(TestModPackage, ANativeWorkModCallsItsLibraryBesideThePackage) {
    GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    ASSERT_NO_FATAL_FAILURE(load_cartridge_as_game(rdram));
    const std::filesystem::path package = ZORVEK_NATIVE_WORK_TEST_MOD;
    for (const char* file : {"native_work_mod.nzm", "native_work.so"}) {
        std::filesystem::copy_file(package.parent_path() / file, mods_folder() / file);
    }
    scan();
    GameEntry entry;
    entry.mod_game_id = "testgame";
    uint32_t ram_used = 0;
    ::testing::internal::CaptureStdout();
    const std::vector<ModLoadFailure> failures = load_mods(*context, entry, rdram, mod_start, ram_used);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failures.empty()) << failures[0].mod_id << ": " << failures[0].error_param;

    ModHandle& mod = ModLoaderAccess::opened_mods(*context).at(0);
    const ModCode& code = *find_mod_code(mod);
    const N64Zorvek::TranslationContext& translation = *code.translation_context;
    const N64Zorvek::Function& function =
        translation.functions.at(code.exported_functions.at("mod_native_work"));
    const uint32_t address = function.vram - translation.sections.at(0).vram + mod_start;
    uint32_t cart_work = 0, cart_work_size = 0;
    ASSERT_TRUE(testing::nm_function("cart_work", cart_work, cart_work_size));
    auto call = [&](uint32_t at, uint32_t job) {
        zorvek_context ctx;
        init_context(ctx);
        ctx.r29 = sign_extend_address(stack_top - 0x20);
        ctx.r4 = sign_extend_address(job);
        get_function(at)(rdram, &ctx);
        return static_cast<uint32_t>(ctx.r2);
    };
    // The game's translated MIPS and the library's host build of the same C agree.
    for (uint32_t job : work_inputs) {
        EXPECT_EQ(call(address, job), call(cart_work, job) ^ 0x5A5A5A5Au) << job;
    }
    unload_mods(*context);
}

} // namespace
} // namespace zorvek::mods
