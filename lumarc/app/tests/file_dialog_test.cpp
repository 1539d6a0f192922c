// The inspector's dialogs run the desktop's picker (a stand-in on PATH here) and block until it ends.
#include "lumarc/file_dialog.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;

// Puts a shell script named zenity in a per-process folder and makes that folder the whole PATH,
// so the dialogs run the script instead of a real picker. A test installs it with an answer and
// exit status, calls a dialog, then compares the returned path and the recorded arguments. PATH is
// shared by the process, so teardown restores it.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("lumarc-dialog-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // Copied to a string before setenv, which may invalidate the pointer from getenv.
        oldPath = std::getenv("PATH");
        ::setenv("PATH", folder.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        fs::remove_all(folder);
    }
    // A zenity that writes its arguments beside itself and prints the answer.
    void installPicker(const std::string& answer, int status = 0) {
        fs::path program = folder / "zenity";
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it runs. Its ">" truncates the record, leaving only the latest call's arguments.
        std::ofstream{program} << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                               << (folder / "arguments").string() << "'\nprintf '" << answer << "'\nexit "
                               << status << "\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    std::vector<std::string> arguments() {
        std::vector<std::string> lines;
        std::ifstream file{folder / "arguments"};
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path folder;
    std::string oldPath;
};

TEST_F(FileDialogTest, EachDialogAsksForItsKindAndAnswersThePath) {
    // The script's printf turns the backslash and n into a newline, which the returned path must
    // not contain.
    installPicker("/packs/one\\n");
    EXPECT_EQ(FileDialog::getDirectoryPath(), fs::path("/packs/one"));
    EXPECT_EQ(arguments(),
              (std::vector<std::string>{"--file-selection", "--title=Select a folder", "--directory"}));
    EXPECT_FALSE(FileDialog::isOpen);

    // Each comma-separated extension gains a "*." prefix, so "zip,lumarc" becomes "*.zip *.lumarc"
    // and "*" becomes "*.*".
    const std::vector<FileFilter> filters = {{"Texture pack", "zip,lumarc"}, {"Any", "*"}};
    EXPECT_EQ(FileDialog::getOpenFilename(filters), fs::path("/packs/one"));
    EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--title=Open a file",
                                                     "--file-filter=Texture pack | *.zip *.lumarc",
                                                     "--file-filter=Any | *.*"}));
    EXPECT_EQ(FileDialog::getSaveFilename({filters[0]}), fs::path("/packs/one"));
    EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--title=Save a file", "--save",
                                                     "--confirm-overwrite",
                                                     "--file-filter=Texture pack | *.zip *.lumarc"}));
}

TEST_F(FileDialogTest, CancelledOrMissingPickersGiveAnEmptyPath) {
    installPicker("", 1);
    EXPECT_EQ(FileDialog::getOpenFilename({}), fs::path());
    // With PATH holding only this folder, no picker can be found now.
    fs::remove(folder / "zenity");
    EXPECT_EQ(FileDialog::getDirectoryPath(), fs::path());
    EXPECT_FALSE(FileDialog::isOpen);
}

} // namespace
} // namespace Lumarc
