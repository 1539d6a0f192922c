// Installing dropped files through the prompts, with drops made from another thread while the test
// draws the UI's frames, as the shell's drops arrive from the main thread.
#include "menu_fixture.hpp"
#include "zorvek/game/sdl_events.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/mods/mod_install.hpp"

#include <SDL2/SDL_stdinc.h>
#include <future>
#include <gmock/gmock.h>
#include <thread>

namespace zorvekui {
namespace {

using namespace zorvekui::testing;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Each test starts with a running UI and a scanned registry. Packages to drop are written under
// work and looked for under data/mods, so the two folders show what a drop has placed.
class DropFilesTest : public MenuFixture {
protected:
    void SetUp() override {
        start_ui();
        rescan();
    }
    // drop_files on a thread of its own; frames are drawn until it returns, then two more.
    void drop(std::vector<fs::path> paths) {
        on_main_thread([paths] { drop_files(paths); });
    }
    // Runs work on a second thread while the calling thread goes on drawing. A call in work that
    // waits for something a frame does could not return if this thread simply joined it.
    template <typename Work>
    void on_main_thread(Work work) {
        // The async policy is needed: a deferred task would not start by itself, wait_for would
        // report deferred instead of ready, and the loop below would not end.
        std::future<void> done = std::async(std::launch::async, std::move(work));
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            frame();
        // get() rethrows in the test's thread whatever work threw, so a failure over there is not
        // lost.
        done.get();
        // Work may post UI tasks just before it returns, after the loop's last frame, so more
        // frames are drawn before a test looks at the result.
        frame();
        frame();
    }
    // The text of the front-most shown document (the prompt's while it is open).
    std::string front_text() {
        // The lock is held until the text has been copied into the returned string, as the
        // documents are read here outside a frame.
        std::lock_guard lock(ui_mutex());
        // Later documents lie in front, so the search runs from the last to the first. With three
        // documents it visits 2, 1 and 0; with none the body does not run.
        for (size_t index = ui->engine().document_count(); index-- > 0;) {
            uidoc::Document* document = ui->engine().document(index);
            if (document->is_visible())
                return document->text_content();
        }
        // With nothing visible the text is empty: a HasSubstr check then fails, but a
        // Not(HasSubstr) check passes.
        return "";
    }
    // Calls the prompt's handler as a UI task instead of clicking its button, and draws frames so
    // that the task and what it changes take effect before the checks.
    void press(void (*button)()) {
        post_ui_task(button);
        frame();
        frame();
    }
    fs::path incoming(const std::string& name) { return work / name; }
    fs::path installed(const std::string& name) { return data / "mods" / name; }
    // Reads the menu's own list, not the folder, so a package that was installed without the list
    // being refreshed is missed here. An entry reads like "one name 1.0.0".
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        in_menu([&](ModMenu& menu) {
            for (const auto& mod : menu.get_mod_details())
                names.push_back(mod.display_name + " " + zorvek::mods::version_text(mod.version));
        });
        return names;
    }
};

TEST_F(DropFilesTest, NothingHappensWhileTheGameRuns) {
    write_mod(incoming("late.nzm"), "late");
    // The package itself is valid, so the running status set here is the one thing that can keep
    // it out.
    zorvek::game_status().store(1);
    drop({incoming("late.nzm")});
    EXPECT_FALSE(is_prompt_open());
    EXPECT_TRUE(fs::is_empty(data / "mods"));
}

TEST_F(DropFilesTest, NewModsAreInstalledWithoutAQuestionAndListed) {
    write_mod(incoming("one.nzm"), "one");
    write_mod(incoming("two.nzm"), "two", {{"version", "2.0.0"}});
    drop({incoming("one.nzm"), incoming("two.nzm")});
    EXPECT_FALSE(is_prompt_open());
    EXPECT_TRUE(fs::exists(installed("one.nzm")));
    EXPECT_TRUE(fs::exists(installed("two.nzm")));
    EXPECT_THAT(listed(), ::testing::UnorderedElementsAre("one name 1.0.0", "two name 2.0.0"));

    // An empty drop still shows and closes the notification and refreshes the list.
    fs::remove(installed("two.nzm"));
    // two.nzm was deleted behind the menu's back, so it leaves the list only if the empty drop
    // rescans the folder.
    drop({});
    EXPECT_FALSE(is_prompt_open());
    EXPECT_THAT(listed(), ::testing::ElementsAre("one name 1.0.0"));
}

// The shell's handling of SDL's drop events reaches the installer through the UI services.
TEST_F(DropFilesTest, TheWindowsDropEventsInstallTheDroppedFiles) {
    write_mod(incoming("dragged.nzm"), "dragged");
    write_mod(incoming("also.nzm"), "also");
    zorvek::UiServices services;
    fill_mod_menu_services(services);
    // The services have to be in place before the first event, since the event handler finds the
    // installer through them. They are reset after the drop so that later tests do not inherit
    // them.
    zorvek::set_ui_services(services);
    on_main_thread([&] {
        SDL_Event event{};
        event.type = SDL_DROPBEGIN;
        zorvek::process_sdl_event(event);
        for (const char* name : {"dragged.nzm", "also.nzm"}) {
            event = {};
            event.type = SDL_DROPFILE;
            // SDL2 leaves the receiver of a drop event to release the file name with SDL_free, so
            // the copy has to come from SDL's own allocator.
            event.drop.file = SDL_strdup(incoming(name).c_str());
            zorvek::process_sdl_event(event);
        }
        event = {};
        event.type = SDL_DROPCOMPLETE;
        zorvek::process_sdl_event(event);
    });
    zorvek::set_ui_services({});
    EXPECT_TRUE(fs::exists(installed("dragged.nzm")));
    EXPECT_TRUE(fs::exists(installed("also.nzm")));
    EXPECT_THAT(listed(), ::testing::UnorderedElementsAre("dragged name 1.0.0", "also name 1.0.0"));
}

TEST_F(DropFilesTest, OneBadFileStopsTheWholeDropWithItsMessage) {
    write_mod(incoming("good.nzm"), "good");
    zorvek::mods::testing::write_file(incoming("bad.nzm"), "not a zip");
    // The good package comes first, so an installer that placed files one by one would already
    // have installed it when it met the bad one.
    drop({incoming("good.nzm"), incoming("bad.nzm")});
    ASSERT_TRUE(is_prompt_open());
    EXPECT_THAT(front_text(), HasSubstr("Error Installing Mods"));
    EXPECT_THAT(front_text(), HasSubstr("bad.nzm"));
    EXPECT_TRUE(fs::is_empty(data / "mods"));
    press(on_prompt_cancel);
    EXPECT_FALSE(is_prompt_open());
}

TEST_F(DropFilesTest, ReplacementsAreAskedForAndCancelKeepsWhatWasInstalled) {
    add_mod("same");
    // Only the display name differs from the default; the version stays 1.0.0. The new package
    // changes both, which gives the longer form of the question with a name on each side of the
    // arrow.
    add_mod("renamed", {{"display_name", "Old Name"}});
    rescan();
    const std::string same_before = zorvek::mods::testing::read_file(installed("same.nzm"));
    write_mod(incoming("same.nzm"), "same", {{"version", "2.0.0"}});
    write_mod(incoming("renamed.nzm"), "renamed", {{"display_name", "New Name"}, {"version", "1.5.0-rc"}});
    drop({incoming("same.nzm"), incoming("renamed.nzm")});
    ASSERT_TRUE(is_prompt_open());
    const std::string question = front_text();
    EXPECT_THAT(question, HasSubstr("Overwrite Mods?"));
    EXPECT_THAT(question, HasSubstr("same name (1.0.0 -> 2.0.0)"));
    EXPECT_THAT(question, HasSubstr("Old Name (1.0.0) -> New Name (1.5.0-rc)"));
    // The new package already stands at its staged path while the question is open. Cancelling has
    // to remove it and leave the installed file byte for byte as it was.
    EXPECT_TRUE(fs::exists(zorvekui::staged_path(installed("same.nzm"))));

    press(on_prompt_cancel);
    EXPECT_FALSE(fs::exists(zorvekui::staged_path(installed("same.nzm"))));
    EXPECT_FALSE(fs::exists(zorvekui::staged_path(installed("renamed.nzm"))));
    EXPECT_EQ(zorvek::mods::testing::read_file(installed("same.nzm")), same_before);

    // The same files are dropped again to show that the cancelled batch left nothing behind that
    // stops a second try.
    drop({incoming("same.nzm"), incoming("renamed.nzm")});
    press(on_prompt_confirm);
    frame();
    EXPECT_FALSE(is_prompt_open());
    EXPECT_THAT(listed(), ::testing::UnorderedElementsAre("same name 2.0.0", "New Name 1.5.0-rc"));
}

TEST_F(DropFilesTest, AFileTheCommitCannotPlaceIsReportedAfterTheOthersAreInstalled) {
    add_mod("kept");
    rescan();
    write_mod(incoming("kept.nzm"), "kept", {{"version", "3.0.0"}});
    write_mod(incoming("fresh.nzm"), "fresh");
    drop({incoming("kept.nzm"), incoming("fresh.nzm")});
    ASSERT_THAT(front_text(), HasSubstr("kept name (1.0.0 -> 3.0.0)"));
    // Taking the staged file away while the question is open makes the commit fail for kept.nzm
    // alone. fresh.nzm waits in the same batch and must still be installed.
    fs::remove(zorvekui::staged_path(installed("kept.nzm")));
    press(on_prompt_confirm);
    ASSERT_TRUE(is_prompt_open());
    EXPECT_THAT(front_text(), HasSubstr("Error Installing Mods"));
    EXPECT_THAT(front_text(), HasSubstr("Unable to rename kept.nzm."));
    EXPECT_TRUE(fs::exists(installed("fresh.nzm")));
    EXPECT_THAT(listed(), ::testing::UnorderedElementsAre("kept name 1.0.0", "fresh name 1.0.0"));
}

TEST_F(DropFilesTest, ADropWhileAQuestionIsOpenCancelsTheEarlierBatchFirst) {
    add_mod("first");
    rescan();
    write_mod(incoming("first.nzm"), "first", {{"version", "2.0.0"}});
    drop({incoming("first.nzm")});
    ASSERT_TRUE(fs::exists(zorvekui::staged_path(installed("first.nzm"))));
    write_mod(incoming("second.nzm"), "second");
    // second.nzm replaces nothing, so it needs no question. The prompt of the first batch must be
    // gone, its staged file removed and first.nzm still at 1.0.0.
    drop({incoming("second.nzm")});
    EXPECT_FALSE(fs::exists(zorvekui::staged_path(installed("first.nzm"))));
    EXPECT_THAT(front_text(), Not(HasSubstr("Overwrite Mods?")));
    EXPECT_THAT(listed(), ::testing::UnorderedElementsAre("first name 1.0.0", "second name 1.0.0"));
}

// Files dropped while no UI exists: the staging errors go to the error box, and a replacement,
// which no one can be asked about, is not made.
TEST_F(MenuFixture, WithoutAUiErrorsGoToTheErrorBoxAndNothingIsReplaced) {
    ::setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
    zorvek::mods::testing::write_file(work / "bad.nzm", "not a zip");
    ::testing::internal::CaptureStdout();
    // Called straight from the test's thread: start_ui() has not run, so there are no frames to
    // draw meanwhile.
    drop_files({work / "bad.nzm"});
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[ERROR] "));
    EXPECT_TRUE(fs::is_empty(data / "mods"));

    add_mod("held");
    // The registry must know the installed mod first, or the second drop would count as a new mod
    // and not as a replacement.
    zorvek::mods::scan_mods();
    const std::string before = zorvek::mods::testing::read_file(data / "mods" / "held.nzm");
    write_mod(work / "held.nzm", "held", {{"version", "2.0.0"}});
    drop_files({work / "held.nzm"});
    EXPECT_EQ(zorvek::mods::testing::read_file(data / "mods" / "held.nzm"), before);
    EXPECT_FALSE(fs::exists(zorvekui::staged_path(data / "mods" / "held.nzm")));
}

} // namespace
} // namespace zorvekui
