/*
 * Checks how a mod's dependencies are judged against the mods selected for a load. Each test
 * writes folder mods, scans them, selects some and then calls the dependency check for one mod at
 * a time, comparing the failures it lists. The check also changes whether mods can be toggled at
 * runtime, both for the mod checked and for those it requires, so the flags are read after the
 * checks have run.
 */
#include "registry_fixture.hpp"

#include <gmock/gmock.h>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Failures = std::vector<std::pair<ModLoadError, std::string>>;

class DependencyCheckTest : public RegistryTest {
protected:
    // Opens one folder mod per {id, version, extra manifest fields}, then selects `selected`.
    void open(const std::vector<std::tuple<std::string, std::string, json>>& mods,
              const std::vector<std::string>& selected) {
        for (const auto& [id, version, extra] : mods) {
            json fields = extra;
            // Set after the extra fields are copied, so the version argument wins over one given
            // there.
            fields["version"] = version;
            add_folder_mod(id, manifest_json(id, fields));
        }
        ASSERT_THAT(scan(), IsEmpty());
        for (const std::string& id : selected) {
            ModContextTestAccess::select(*context, id);
        }
    }
    Failures check(const std::string& id) {
        // Starts with an unrelated entry to show that the check clears the list; otherwise it
        // would turn up in each comparison.
        Failures failures{{ModLoadError::InvalidGame, "left over"}};
        context->check_dependencies(ModContextTestAccess::mod(*context, id), failures);
        return failures;
    }
    bool toggleable(const std::string& id) {
        return ModContextTestAccess::mod(*context, id).runtime_toggleable;
    }
};

TEST_F(DependencyCheckTest, VersionsCompareAsNumbersWithoutTheirSuffix) {
    struct Case {
        const char* required;
        const char* found;
        Failures expected;
    };
    // Text order would put 1.10.0 below 1.2.0, but the numbers make it newer. The message gives
    // the found version without its suffix, so 1.0.0-rc+9 is reported as 1.0.0.
    const Case cases[] = {
        {"2.0.0", "1.9.9", {{ModLoadError::WrongDependencyVersion, "requires mod \"a\" 2.0.0, got 1.9.9"}}},
        {"1.2.0", "1.10.0", {}},
        {"1.0.0-beta", "1.0.0", {}},
        {"1.0.1",
         "1.0.0-rc+9",
         {{ModLoadError::WrongDependencyVersion, "requires mod \"a\" 1.0.1, got 1.0.0"}}},
        {"0.10.0",
         "0.9.99",
         {{ModLoadError::WrongDependencyVersion, "requires mod \"a\" 0.10.0, got 0.9.99"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.required) + " against " + c.found);
        make_context();
        // The cases reuse the same two ids with other versions, so the folder is emptied before
        // each.
        std::filesystem::remove_all(mods_folder());
        std::filesystem::create_directories(mods_folder());
        open({{"a", c.found, json::object()},
              {"user", "1.0.0", {{"dependencies", {std::string("a:") + c.required}}}}},
             {"a", "user"});
        EXPECT_EQ(check("user"), c.expected);
        // A required mod loses its toggle even when its version is too old, as in the first case.
        EXPECT_FALSE(toggleable("a"));
    }
}

TEST_F(DependencyCheckTest, EveryUnmetRequiredDependencyIsReportedInListOrder) {
    open({{"old", "1.0.0", json::object()},
          {"elsewhere", "1.0.0", json::object()},
          {"user",
           "1.0.0",
           {{"dependencies", {"gone", "old:1.1.0", "elsewhere"}},
            {"optional_dependencies", {"absent:9.0.0"}}}}},
         {"old", "user"}); // "elsewhere" is installed but takes no part in this load
    // The optional "absent" is missing too but adds no failure.
    EXPECT_THAT(check("user"),
                ElementsAre(std::pair(ModLoadError::MissingDependency, std::string("gone")),
                            std::pair(ModLoadError::WrongDependencyVersion,
                                      std::string("requires mod \"old\" 1.1.0, got 1.0.0")),
                            std::pair(ModLoadError::MissingDependency, std::string("elsewhere"))));
}

TEST_F(DependencyCheckTest, OnlyDependenciesAndRequiredTargetsStopBeingToggleable) {
    open({{"target", "1.0.0", json::object()},
          {"wished", "1.0.0", json::object()},
          {"user", "1.0.0", {{"dependencies", {"target"}}}},
          {"hopeful", "1.0.0", {{"optional_dependencies", {"wished"}}}},
          {"alone", "1.0.0", json::object()}},
         {"target", "wished", "user", "hopeful", "alone"});
    // All checks run before the flags are read, because checking "user" is what changes "target".
    for (const char* id : {"target", "wished", "user", "hopeful", "alone"}) {
        EXPECT_THAT(check(id), IsEmpty()) << id;
    }
    EXPECT_FALSE(toggleable("user"));
    EXPECT_FALSE(toggleable("target"));
    // An optional dependency fixes the mod that declares it but not the mod it names.
    EXPECT_FALSE(toggleable("hopeful"));
    EXPECT_TRUE(toggleable("wished"));
    EXPECT_TRUE(toggleable("alone"));
}

} // namespace
