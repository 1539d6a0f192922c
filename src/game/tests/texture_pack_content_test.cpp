// The texture-pack content type as the program registers it: "lumarc.json" mods and ".lmz" archives,
// whose enabling, disabling and reordering reach the renderer's functions.
#include "test_files.hpp"
#include "zorvek/game/texture_pack_content.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvek::mods {
// Marks a game as running, as a game start does, so that enabling a mod calls its content's callbacks.
struct ModContextTestAccess {
    static void set_loaded_game(ModContext& context, int64_t index) { context.loaded_game_index_ = index; }
};
} // namespace zorvek::mods

namespace zorvek {
namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using ::testing::ElementsAre;

std::vector<std::string> calls;

TEST(TexturePackContent, PackModsReachTheRenderersFunctions) {
    set_texture_pack_callbacks(
        {[](ModContext&, const ModHandle& mod) { calls.push_back("+" + mod.manifest.mod_id); },
         [](const ModHandle& mod) { calls.push_back("-" + mod.manifest.mod_id); },
         [] { calls.push_back("order"); }});
    register_texture_pack_content();
    {
        std::lock_guard lock(mod_mutex());
        const ContentType& type = mod_context().content_types().back();
        EXPECT_EQ(type.content_filename, "lumarc.json");
        EXPECT_TRUE(type.allow_runtime_toggle);
        const ContainerType& container = mod_context().container_types().at(".lmz");
        EXPECT_THAT(container.supported_content_types,
                    ElementsAre(ContentTypeId(mod_context().content_types().size() - 1)));
        EXPECT_FALSE(container.requires_manifest);
    }

    TempDir data;
    set_data_folder_path(data.path());
    register_mod_game("testgame");
    prepare_mod_folders();
    const nlohmann::json off = {{"enabled_by_default", false}};
    make_stored_zip(data / "mods" / "pack.lmz",
                    {{"mod.json", manifest_json("pack", off).dump()}, {"lumarc.json", "{}"}});
    make_stored_zip(data / "mods" / "code.nzm", {{"mod.json", manifest_json("code", off).dump()}});
    scan_mods();
    {
        std::lock_guard lock(mod_mutex());
        ModContextTestAccess::set_loaded_game(mod_context(), 0);
    }
    enable_mod("code", true);
    enable_mod("pack", true);
    enable_mod("pack", false);
    set_mod_index("testgame", "pack", 1);
    EXPECT_THAT(calls, ElementsAre("+pack", "-pack", "order"));
    close_mods();
}

} // namespace
} // namespace zorvek
