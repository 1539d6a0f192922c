/*
 * Tests the registry that scans a mods folder and keeps what it opened. Content types are
 * registered first, then the container types that refer to them by id, and games before the scan
 * that needs them. A scan sorts the folder's entries into opened mods, reported failures and files
 * skipped as no mods. Later lookups by id, file name or game work on the result and answer unknown
 * names with empty values. Directory order is not fixed, so the expectations avoid relying on it.
 */
#include "registry_fixture.hpp"

#include <gmock/gmock.h>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

TEST_F(RegistryTest, AFreshRegistryHasTheBuiltInTypes) {
    ASSERT_EQ(context->content_types().size(), 2u);
    EXPECT_EQ(context->content_types()[0].content_filename, "mod_syms.bin");
    EXPECT_EQ(context->content_types()[1].content_filename, "patch.bps");
    EXPECT_EQ(context->rom_patch_content_type(), 1u);
    EXPECT_EQ(context->container_types().size(), 1u);
    EXPECT_TRUE(context->container_types().at(".nzm").requires_manifest);

    // An id is the position in the list of content types, so the first added type gets 2, after
    // the two built-in ones.
    EXPECT_EQ(context->register_content_type(ContentType{"lumarc.json", true}), 2u);
    // The extension is given without its dot, and the registry stores it with one, as the key
    // ".lmz" shows.
    EXPECT_TRUE(context->register_container_type("lmz", {2}, false));
    // A second registration is refused and must not alter the first, whose manifest setting stays
    // false.
    EXPECT_FALSE(context->register_container_type("lmz", {}, true));
    EXPECT_FALSE(context->container_types().at(".lmz").requires_manifest);
    // A dot anywhere in the given extension makes it invalid.
    for (const char* extension : {".x", "x.y", "x."}) {
        EXPECT_FALSE(context->register_container_type(extension, {}, true)) << extension;
    }
    // Only the ids 0 to 2 exist here. An unknown content type refuses the container as a whole,
    // leaving no entry behind.
    EXPECT_FALSE(context->register_container_type("seven", {7}, true));
    EXPECT_FALSE(context->container_types().contains(".seven"));
}

TEST_F(RegistryTest, GameIdsKeepTheirFirstIndex) {
    // Registering an id again must not move the mods of any game to another index; the lookups
    // below would then return the wrong ones.
    context->register_game("testgame");
    context->register_game("othergame");
    add_folder_mod("a", manifest_json("a", {{"game_id", "othergame"}}));
    add_folder_mod("b", manifest_json("b"));
    EXPECT_TRUE(scan().empty());
    ASSERT_EQ(context->get_mod_details("othergame").size(), 1u);
    EXPECT_EQ(context->get_mod_details("othergame")[0].mod_id, "a");
    EXPECT_EQ(context->get_mod_details("testgame")[0].mod_id, "b");
    EXPECT_TRUE(context->get_mod_details("nogame").empty());
    // An empty game id selects the mods of all games.
    EXPECT_EQ(context->get_mod_details("").size(), 2u);
}

// Nine entries are laid out so that three open, three fail and three are skipped with a printed
// line. Skipped files do not appear among the failures.
TEST_F(RegistryTest, ScanOpensFoldersAndContainersAndReportsFailures) {
    const ContentTypeId pack = context->register_content_type(ContentType{"lumarc.json", true});
    context->register_container_type("lmz", {pack}, false);
    add_zip_mod("zipped.nzm", manifest_json("zipped"), {{"patch.bps", "x"}, {"lumarc.json", "{}"}});
    add_folder_mod("loose", manifest_json("loose"));
    // Only the last extension is removed, so the id keeps its inner dot. The ".lmz" type does not
    // list mod_syms.bin, so that entry must not make the pack count as containing code.
    make_stored_zip(mods_folder() / "Pack.One.lmz", {{"lumarc.json", "{}"}, {"mod_syms.bin", "x"}});
    write_file(mods_folder() / "notes.txt", "text");
    add_zip_mod("capital.NZM", manifest_json("capital"));
    // A name that is nothing but a leading dot and letters has no extension in std::filesystem, so
    // this is no mod container.
    add_zip_mod(".nzm", manifest_json("dotonly"));
    // Any folder is tried as a mod, and an empty one therefore fails instead of being skipped.
    std::filesystem::create_directory(mods_folder() / "empty_folder");
    // This game was not registered in this test. The failure carries the game's id as its
    // parameter.
    add_zip_mod("elsewhere.nzm", manifest_json("elsewhere", {{"game_id", "othergame"}}));
    write_file(mods_folder() / "broken.nzm", "not a zip");

    ::testing::internal::CaptureStdout();
    const std::vector<ModOpenFailure> failures = scan();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, HasSubstr("Skipping non-mod notes.txt\n"));
    EXPECT_THAT(printed, HasSubstr("Skipping non-mod capital.NZM\n"));
    EXPECT_THAT(printed, HasSubstr("Skipping non-mod .nzm\n"));
    EXPECT_THAT(printed, HasSubstr("Opening mod Pack.One\n"));

    // Keyed by file name, since the failures follow the unspecified directory order.
    std::map<std::string, std::pair<ModOpenError, std::string>> failed;
    for (const ModOpenFailure& f : failures) {
        failed[f.mod_path.filename().string()] = {f.error, f.error_param};
    }
    EXPECT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed["empty_folder"], std::make_pair(ModOpenError::MissingManifest, std::string()));
    EXPECT_EQ(failed["elsewhere.nzm"], std::make_pair(ModOpenError::WrongGame, std::string("othergame")));
    EXPECT_EQ(failed["broken.nzm"], std::make_pair(ModOpenError::InvalidZipFile, std::string()));

    EXPECT_EQ(context->num_opened_mods(), 3u);
    // The pack has no manifest: its stem names it, and only its container's content types count.
    const auto pack_details = context->get_details_for_mod("Pack.One");
    // Must stop the test when the details are absent, as the next lines dereference them.
    ASSERT_TRUE(pack_details);
    EXPECT_EQ(pack_details->display_name, "Pack.One");
    EXPECT_THAT(pack_details->authors, ElementsAre("Unknown"));
    EXPECT_EQ(pack_details->version, (zorvek::Version{0, 0, 0, ""}));
    EXPECT_TRUE(pack_details->runtime_toggleable);
    EXPECT_TRUE(context->is_mod_enabled("Pack.One"));
    // Code or a ROM patch makes a mod fixed while the game runs.
    EXPECT_FALSE(context->get_details_for_mod("zipped")->runtime_toggleable);
    EXPECT_TRUE(context->get_details_for_mod("loose")->runtime_toggleable);
    // The lookup takes the bare file name with its exact case; other case or a full path finds
    // nothing.
    EXPECT_EQ(context->get_mod_id_from_filename("zipped.nzm"), "zipped");
    EXPECT_EQ(context->get_mod_id_from_filename("ZIPPED.nzm"), "");
    EXPECT_EQ(context->get_mod_id_from_filename(mods_folder() / "zipped.nzm"), "");
    EXPECT_EQ(context->get_mod_file_path("loose"), mods_folder() / "loose");
    EXPECT_EQ(context->get_mod_file_path("nothing"), std::filesystem::path());
}

TEST_F(RegistryTest, ASecondModWithTheSameIdIsADuplicate) {
    add_zip_mod("one.nzm", manifest_json("same"));
    add_zip_mod("two.nzm", manifest_json("same"));
    // The first one fails its game check, and still blocks the id.
    add_zip_mod("three.nzm", manifest_json("blocked", {{"game_id", "othergame"}}));
    add_folder_mod("four", manifest_json("blocked"));
    // Which of two equal ids loses depends on the directory order, so the test lists the unchanged
    // folder itself first and derives the expected losers from that.
    std::vector<std::string> listing;
    for (const auto& entry : std::filesystem::directory_iterator(mods_folder())) {
        listing.push_back(entry.path().filename().string());
    }
    const std::vector<ModOpenFailure> failures = scan();
    auto position = [&](const std::string& name) {
        return std::find(listing.begin(), listing.end(), name) - listing.begin();
    };
    const std::string later_same = position("one.nzm") < position("two.nzm") ? "two.nzm" : "one.nzm";
    // If "four" comes first, "three.nzm" is reported as a duplicate and not as a mod for the wrong
    // game, so the id is checked before the game.
    const std::string later_blocked = position("three.nzm") < position("four") ? "four" : "three.nzm";
    std::set<std::string> duplicates;
    for (const ModOpenFailure& f : failures) {
        // The list can also hold the wrong-game failure, which is no concern here.
        if (f.error == ModOpenError::DuplicateMod) {
            duplicates.insert(f.mod_path.filename().string());
        }
    }
    EXPECT_EQ(duplicates, (std::set<std::string>{later_same, later_blocked}));
    // The refused file must not lead to the id that the other file owns.
    EXPECT_EQ(context->get_mod_id_from_filename(later_same), "");
}

TEST_F(RegistryTest, ThumbnailsPreferDds) {
    // The PNG is stored first, so the choice of the DDS cannot come from the order in the archive.
    add_zip_mod("both.nzm", manifest_json("both"), {{"thumb.png", "png"}, {"thumb.dds", "dds"}});
    add_zip_mod("png.nzm", manifest_json("png"), {{"thumb.png", "png"}});
    add_zip_mod("none.nzm", manifest_json("none"));
    scan();
    auto text = [&](const std::string& id) {
        const auto& bytes = context->get_mod_thumbnail(id);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text("both"), "dds");
    EXPECT_EQ(text("png"), "png");
    // A mod without a thumbnail and an unknown id both give an empty result, so callers cannot
    // tell the two apart by it.
    EXPECT_EQ(text("none"), "");
    EXPECT_EQ(text("unknown"), "");
}

TEST_F(RegistryTest, AMissingModsFolderGivesNothing) {
    // A folder that does not exist counts as an empty one: the scan reports no failure and opens
    // nothing.
    std::filesystem::remove_all(mods_folder());
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(context->num_opened_mods(), 0u);
}

} // namespace
