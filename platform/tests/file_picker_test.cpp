/*
 * Exercises the file picker at two levels. The DesktopPicker tests put small shell scripts named
 * like zenity and kdialog on PATH, then check what run_desktop_file_picker passes to them and how
 * it reads their output and exit status. The FileDialogs tests replace the backend with a lambda
 * and check the callbacks: the thread they run on, the answer to a second request while a picker
 * is open, and requests made from inside a callback. The backend is shared by the whole process,
 * so these tests wait for the pickers to finish before they clear it.
 */
#include "zorvek/platform/file_picker.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zorvek::platform {
namespace {

namespace fs = std::filesystem;

// A folder of stand-in picker programs put first on PATH.
class DesktopPicker : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        folder_ = fs::temp_directory_path() / ("zorvek-picker-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        old_path_ = std::getenv("PATH");
        ::setenv("PATH", (folder_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(folder_);
    }
    // Replaces an earlier script of the same name, so a test can change a program's behaviour
    // between two calls. The ofstream is a temporary that closes at the end of its statement, so
    // the script is complete before it can be started.
    void install(const std::string& name, const std::string& script) {
        fs::path program = folder_ / name;
        std::ofstream{program} << "#!/bin/sh\n" << script << "\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    fs::path folder_;
    std::string old_path_;
};

TEST_F(DesktopPicker, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    // The stand-in prints each argument on a line of its own, so the "chosen files" are the arguments.
    install("fake-zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
    fs::rename(folder_ / "fake-zenity", folder_ / "zenity");
    // A shell would interpret the quotes, the variable and the semicolon in this title; it has to
    // come back unchanged inside one argument.
    auto result = run_desktop_file_picker({"Pick 'one' $HOME; rm -rf x", false}, {"zenity"});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (std::vector<fs::path>{"--file-selection", "--title=Pick 'one' $HOME; rm -rf x"}));
}

TEST_F(DesktopPicker, FolderAndSaveKindsAndFiltersBecomeEachProgramsOptions) {
    install("zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
    install("kdialog", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
    const std::vector<FilePickerFilter> filters = {{"Images", {"*.png", "*.dds"}}, {"All", {"*"}}};
    // The request carries two filters, yet neither expected list has a filter argument: choosing a
    // folder ignores them.
    FilePickerRequest folder{"Pack", false, FilePickerKind::folder, filters};
    EXPECT_EQ(*run_desktop_file_picker(folder, {"zenity"}),
              (std::vector<fs::path>{"--file-selection", "--title=Pack", "--directory"}));
    EXPECT_EQ(*run_desktop_file_picker(folder, {"kdialog"}),
              (std::vector<fs::path>{"--title", "Pack", "--getexistingdirectory", "."}));
    // The output is split at line ends, so kdialog's single filter argument comes back below as
    // two entries, the Images line and the All line.
    FilePickerRequest save{"Save", false, FilePickerKind::save_file, filters};
    EXPECT_EQ(*run_desktop_file_picker(save, {"zenity"}),
              (std::vector<fs::path>{"--file-selection", "--title=Save", "--save", "--confirm-overwrite",
                                     "--file-filter=Images | *.png *.dds", "--file-filter=All | *"}));
    // kdialog takes the list as one argument, one filter a line.
    EXPECT_EQ(*run_desktop_file_picker(save, {"kdialog"}),
              (std::vector<fs::path>{"--title", "Save", "--getsavefilename", ".", "Images (*.png *.dds)",
                                     "All (*)"}));
    // With several files allowed, kdialog also gets --separate-output, which makes it print one
    // path a line, the form the result is split by.
    FilePickerRequest open{"Open", true, FilePickerKind::open_files, {filters[0]}};
    EXPECT_EQ(*run_desktop_file_picker(open, {"kdialog"}),
              (std::vector<fs::path>{"--title", "Open", "--getopenfilename", ".", "Images (*.png *.dds)",
                                     "--multiple", "--separate-output"}));
}

TEST_F(DesktopPicker, SeveralFilesOneALine) {
    install("kdialog", "printf '/music/a b.nzm\\n/music/c.nzm\\n'");
    // The first program is not on PATH, so the next name is tried. The space in the first path
    // must not divide it.
    auto result = run_desktop_file_picker({"Mods", true}, {"no-such-picker", "kdialog"});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (std::vector<fs::path>{"/music/a b.nzm", "/music/c.nzm"}));
}

TEST_F(DesktopPicker, CancelOrMissingProgramGivesNothing) {
    install("zenity", "exit 1");
    EXPECT_FALSE(run_desktop_file_picker({"Cancel", false}, {"zenity"}));
    // A program that succeeds but prints no path counts as no choice, just like the exit status 1
    // above.
    install("zenity", "exit 0");
    EXPECT_FALSE(run_desktop_file_picker({"Nothing chosen", false}, {"zenity"}));
    EXPECT_FALSE(run_desktop_file_picker({"None", false}, {"no-such-picker"}));
}

TEST(FileDialogs, ScriptedBackendAnswersOnThePickersThread) {
    // Used up in order by the four dialogs below: a choice and a cancel for the single form, then
    // the same for the multiple form.
    std::vector<FilePickerResult> answers{std::vector<fs::path>{"/roms/game.z64"}, std::nullopt,
                                          std::vector<fs::path>{"/a.nzm", "/b.nzm"}, std::nullopt};
    size_t next = 0;
    std::vector<FilePickerRequest> requests;
    // The lambda uses these locals by reference and without a lock. The wait after each dialog
    // keeps the picker's thread and this one from touching them at the same time.
    set_file_picker_backend([&](const FilePickerRequest& request) {
        requests.push_back(request);
        return answers[next++];
    });
    const auto caller = std::this_thread::get_id();

    std::vector<std::pair<bool, fs::path>> single;
    for (int i = 0; i < 2; ++i) {
        open_file_dialog([&](bool chosen, const fs::path& path) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            single.emplace_back(chosen, path);
        });
        // Without this wait the next dialog could come while the picker is still open and be
        // refused.
        wait_for_file_pickers();
    }
    std::vector<std::pair<bool, std::vector<fs::path>>> multiple;
    for (int i = 0; i < 2; ++i) {
        open_file_dialog_multiple(
            [&](bool chosen, const std::vector<fs::path>& paths) { multiple.emplace_back(chosen, paths); });
        wait_for_file_pickers();
    }
    set_file_picker_backend({});

    EXPECT_EQ(single, (std::vector<std::pair<bool, fs::path>>{{true, "/roms/game.z64"}, {false, {}}}));
    EXPECT_EQ(multiple, (std::vector<std::pair<bool, std::vector<fs::path>>>{{true, {"/a.nzm", "/b.nzm"}},
                                                                             {false, {}}}));
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[0].multiple);
    EXPECT_TRUE(requests[2].multiple);
}

TEST(FileDialogs, SecondRequestWhilePickerIsOpenGetsNothing) {
    std::promise<void> release;
    // A shared future can be copied, so the lambda that captures it by value can be copied too. It
    // holds the picker open until release is set.
    auto released = release.get_future().share();
    set_file_picker_backend([released](const FilePickerRequest&) -> FilePickerResult {
        released.wait();
        return std::vector<fs::path>{"/first"};
    });
    std::promise<std::pair<bool, fs::path>> first;
    open_file_dialog([&](bool chosen, const fs::path& path) { first.set_value({chosen, path}); });
    bool second_called = false;
    // Starts as true, so the check below passes only if the callback really delivered false.
    bool second_chosen = true;
    open_file_dialog([&](bool chosen, const fs::path&) {
        second_called = true;
        second_chosen = chosen;
    });
    // Read without a wait, because the refusal runs the callback before open_file_dialog returns.
    EXPECT_TRUE(second_called);
    EXPECT_FALSE(second_chosen);
    release.set_value();
    EXPECT_EQ(first.get_future().get(), (std::pair<bool, fs::path>{true, "/first"}));
    wait_for_file_pickers();
    set_file_picker_backend({});
}

// A callback may open the next picker: the refused request's callback, which runs at once on the
// caller's thread, and the answered one's, which runs once its picker closed.
TEST(FileDialogs, ACallbackMayOpenAnotherPicker) {
    std::promise<void> release;
    auto released = release.get_future().share();
    set_file_picker_backend([released](const FilePickerRequest&) -> FilePickerResult {
        released.wait();
        return std::vector<fs::path>{"/picked"};
    });
    std::promise<bool> second_answer;
    open_file_dialog([&](bool, const fs::path&) {
        // From the first picker's own thread: the picker is closed, so this one opens.
        open_file_dialog([&](bool chosen, const fs::path&) { second_answer.set_value(chosen); });
    });
    bool refused_answered = false;
    open_file_dialog([&](bool chosen, const fs::path&) {
        EXPECT_FALSE(chosen);
        open_file_dialog([](bool, const fs::path&) {}); // refused again, without waiting on the lock
        refused_answered = true;
    });
    EXPECT_TRUE(refused_answered);
    // Released only now, so the first picker is still open while the requests above are refused.
    // The promise stays fulfilled, so the picker opened from the callback does not block.
    release.set_value();
    auto second = second_answer.get_future();
    // The bounded wait reports a missing answer here instead of blocking in get.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(second.get());
    wait_for_file_pickers();
    set_file_picker_backend({});
}

} // namespace
} // namespace zorvek::platform
