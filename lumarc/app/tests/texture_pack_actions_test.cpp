// The texture-pack actions through the process's mod registry, as the program has it: packs are
// ".lmz" archives of test mods, the content type's callbacks post the actions, and the consumer reads
// the mod order and the archives' paths from the registry.
#include "lumarc/texture_pack_actions.hpp"
#include "test_files.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace zorvek::mods {
// Marks a game as running, as a game start does, so that enabling a mod calls its content's callbacks.
struct ModContextTestAccess {
    static void set_loaded_game(ModContext& context, int64_t index) { context.loaded_game_index_ = index; }
};
} // namespace zorvek::mods

namespace merva64::renderer {
namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Ids = std::vector<std::string>;

// The shell's forwarding of the content type's callbacks.
void on_enabled(ModContext& context, ModHandle& mod) {
    enable_texture_pack(context, mod);
}
void on_disabled(ModContext&, ModHandle& mod) {
    disable_texture_pack(mod);
}
void on_reordered(ModContext&) {
    trigger_texture_pack_update();
}

json switch_schema(json option) {
    option["id"] = texture_pack_enabled_option_id;
    option["name"] = "Pack";
    return {{"config_schema", {{"options", {option}}}}};
}

class TexturePackActionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data = std::make_unique<TempDir>();
        zorvek::set_data_folder_path(data->path());
        register_mod_game("testgame");
        const ContentTypeId pack = register_mod_content_type(
            ContentType{"lumarc.json", true, on_enabled, on_disabled, on_reordered});
        register_mod_container_type("lmz", {pack}, false);
        prepare_mod_folders();
        for (const char* id : {"a", "b", "c"}) {
            pack_mod(id, json::object());
        }
        pack_mod("two", switch_schema({{"type", "Enum"}, {"options", {"Off", "On"}}, {"default", "On"}}));
        pack_mod("twooff", switch_schema({{"type", "Enum"}, {"options", {"Off", "On"}}}));
        pack_mod("three", switch_schema({{"type", "Enum"}, {"options", {"Off", "On", "Both"}}}));
        pack_mod("number", switch_schema({{"type", "Number"}, {"default", 1}}));
        scan_mods();
        std::lock_guard lock(mod_mutex());
        ModContextTestAccess::set_loaded_game(mod_context(), 0);
    }
    static void TearDownTestSuite() {
        close_mods();
        data.reset();
    }

    static void pack_mod(const std::string& id, json extra) {
        extra["enabled_by_default"] = false;
        make_stored_zip(data->path() / "mods" / (id + ".lmz"),
                        {{"mod.json", manifest_json(id, extra).dump()}, {"lumarc.json", "{}"}});
    }

    void SetUp() override {
        for (const std::string& id : get_mod_order()) {
            enable_mod(id, false);
        }
        take();
        enabled.clear();
        secondaryDisabled.clear();
    }

    static std::vector<std::string> get_mod_order() {
        std::lock_guard lock(mod_mutex());
        return mod_context().get_mod_order();
    }

    // The mod ids of the packs the texture cache would get, in its order; nothing when no action
    // was queued.
    std::optional<Ids> take() {
        std::optional<std::vector<Lumarc::ReplacementDirectory>> directories =
            take_texture_pack_actions(enabled, secondaryDisabled);
        if (!directories) {
            return std::nullopt;
        }
        Ids ids;
        for (const Lumarc::ReplacementDirectory& directory : *directories) {
            EXPECT_EQ(directory.archiveBasePath, "");
            EXPECT_EQ(directory.path.parent_path(), data->path() / "mods");
            ids.push_back(directory.path.stem().string());
        }
        return ids;
    }

    static inline std::unique_ptr<TempDir> data;
    std::unordered_set<std::string> enabled;
    std::unordered_set<std::string> secondaryDisabled;
};

TEST_F(TexturePackActionsTest, AnEmptyQueueLeavesTheTextureCacheAlone) {
    EXPECT_EQ(take(), std::nullopt);
}

// Actions of one thread apply in the order they were posted; the last disable empties the list,
// which clears the cache's packs.
TEST_F(TexturePackActionsTest, OneBatchAppliesEachActionInTurn) {
    enable_mod("a", true);
    EXPECT_EQ(take(), Ids{"a"});
    enable_mod("a", false);
    enable_mod("a", true);
    EXPECT_EQ(take(), Ids{"a"});
    enable_mod("b", true);
    enable_mod("b", false);
    EXPECT_EQ(take(), Ids{"a"});
    enable_mod("a", false);
    EXPECT_EQ(take(), Ids{});
}

TEST_F(TexturePackActionsTest, ASwitchedOffPackStaysOffUntilSwitchedOnEvenWhenEnabledLater) {
    secondary_disable_texture_pack("b");
    EXPECT_EQ(take(), Ids{});
    enable_mod("b", true);
    EXPECT_EQ(take(), Ids{});
    secondary_enable_texture_pack("b");
    EXPECT_EQ(take(), Ids{"b"});
    // Disabling keeps the switch.
    secondary_disable_texture_pack("b");
    enable_mod("b", false);
    take();
    EXPECT_TRUE(secondaryDisabled.contains("b"));
}

// The mod first in the order comes last, where the cache gives it priority; a reorder alone posts
// an update that reloads the list in the new order.
TEST_F(TexturePackActionsTest, PacksFollowTheModOrderFromTheLastPositionDown) {
    set_mod_index("testgame", "a", 0);
    set_mod_index("testgame", "c", 1);
    set_mod_index("testgame", "b", 2);
    take();
    for (const char* id : {"a", "b", "c"}) {
        enable_mod(id, true);
    }
    ASSERT_EQ(get_mod_order_index("a"), 0);
    ASSERT_EQ(get_mod_order_index("c"), 1);
    ASSERT_EQ(get_mod_order_index("b"), 2);
    EXPECT_EQ(take(), (Ids{"b", "c", "a"}));
    set_mod_index("testgame", "b", 0);
    EXPECT_EQ(take(), (Ids{"c", "a", "b"}));
    trigger_texture_pack_update();
    EXPECT_EQ(take(), (Ids{"c", "a", "b"}));
}

// A mod the registry has no file for would fail the cache's whole list: it is left out.
TEST_F(TexturePackActionsTest, APackWithoutAFileIsLeftOut) {
    ModManifest manifest;
    manifest.mod_id = "ghost";
    ModHandle ghost(mod_context(), std::move(manifest), {}, {}, {}, {});
    enable_mod("a", true);
    enable_texture_pack(mod_context(), ghost);
    EXPECT_EQ(take(), Ids{"a"});
    EXPECT_TRUE(enabled.contains("ghost"));
}

// The switch option's value at enabling decides the pack; a malformed switch leaves the pack on and
// posts no switch action, so an earlier switch-off still holds.
TEST_F(TexturePackActionsTest, TheSwitchOptionDecidesAtEnabling) {
    struct Case {
        std::string mod;
        std::optional<ConfigValueVariant> stored;
        bool packOn;
    };
    const std::vector<Case> cases = {
        {"two", std::nullopt, true},
        {"twooff", std::nullopt, false},
        {"two", ConfigValueVariant(uint32_t(0)), false},
        {"twooff", ConfigValueVariant(uint32_t(1)), true},
        {"three", std::nullopt, true},
        {"number", std::nullopt, true},
    };
    for (const Case& test : cases) {
        SetUp();
        if (test.stored) {
            set_mod_config_value(test.mod, texture_pack_enabled_option_id, *test.stored);
        }
        enable_mod(test.mod, true);
        EXPECT_EQ(take(), test.packOn ? Ids{test.mod} : Ids{}) << test.mod;
        set_mod_config_value(test.mod, texture_pack_enabled_option_id, uint32_t(1));
    }
    // Only a well-formed switch posts a switch action.
    for (const char* malformed : {"three", "number"}) {
        SetUp();
        secondary_disable_texture_pack(malformed);
        enable_mod(malformed, true);
        EXPECT_EQ(take(), Ids{}) << malformed;
    }
}

TEST(TexturePackEnableOption, OnlyTheSpecialIdOnATwoValueEnumIsTheSwitch) {
    auto option = [](std::string id, ConfigOptionType type, size_t values) {
        ConfigOption result;
        result.id = std::move(id);
        result.type = type;
        if (type == ConfigOptionType::Enum) {
            result.variant = ConfigOptionEnum{std::vector<std::string>(values, "v"), 0};
        } else {
            result.variant = ConfigOptionNumber{};
        }
        return result;
    };
    const std::string prefix = "Mod has the special config option id for enabling an HD texture pack "
                               "(\"_zorvek_texture_pack_enabled\"), but ";
    struct Case {
        ConfigOption option;
        bool isSwitch;
        std::string report;
    };
    const std::vector<Case> cases = {
        {option(texture_pack_enabled_option_id, ConfigOptionType::Enum, 2), true, ""},
        {option("_zorvek_texture_pack", ConfigOptionType::Enum, 2), false, ""},
        {option("zorvek_texture_pack_enabled", ConfigOptionType::Enum, 2), false, ""},
        {option(texture_pack_enabled_option_id, ConfigOptionType::Enum, 3), false,
         prefix + "the config option doesn't have exactly 2 values.\n"},
        {option(texture_pack_enabled_option_id, ConfigOptionType::Enum, 1), false,
         prefix + "the config option doesn't have exactly 2 values.\n"},
        {option(texture_pack_enabled_option_id, ConfigOptionType::Number, 0), false,
         prefix + "the config option is not an enum.\n"},
    };
    for (const Case& test : cases) {
        for (bool report : {false, true}) {
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(is_texture_pack_enable_option(test.option, report), test.isSwitch) << test.option.id;
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), report ? test.report : "") << test.option.id;
        }
    }
}

// Several producers post while the consumer drains: each thread's actions arrive in its order, so
// the sets end as each thread left its own ids.
TEST_F(TexturePackActionsTest, ProducersOnSeveralThreadsKeepTheirOwnOrder) {
    constexpr int threadCount = 4;
    constexpr int rounds = 2000;
    std::atomic<int> running = threadCount;
    std::vector<std::thread> producers;
    for (int t = 0; t < threadCount; t++) {
        producers.emplace_back([t, &running] {
            const std::string on = "on" + std::to_string(t);
            const std::string off = "off" + std::to_string(t);
            for (int i = 0; i < rounds; i++) {
                secondary_disable_texture_pack(on);
                secondary_enable_texture_pack(on);
                secondary_enable_texture_pack(off);
                secondary_disable_texture_pack(off);
                if (i % 64 == 0) {
                    trigger_texture_pack_update();
                }
            }
            running--;
        });
    }
    while (running > 0) {
        take();
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    take();
    EXPECT_EQ(take(), std::nullopt);
    std::unordered_set<std::string> expected;
    for (int t = 0; t < threadCount; t++) {
        expected.insert("off" + std::to_string(t));
    }
    EXPECT_EQ(secondaryDisabled, expected);
}

} // namespace
} // namespace merva64::renderer
