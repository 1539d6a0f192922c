// Test support: a working folder as the program's, for the options menu: assets/ holds the
// project's menu documents and style sheet and the fonts the build puts beside the program (which
// the UI's start loads from there), and the data folder is the folder's own. The folder is the
// current one while the object lives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zorvekui::testing {

class MenuWorkFolder {
public:
    MenuWorkFolder() {
        namespace fs = std::filesystem;
        path = fs::temp_directory_path() / ("menu_work_folder_" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "assets");
        for (const char* asset : {"config_menu.rml", "zorvek.rcss"})
            fs::copy_file(fs::path(ZORVEK_SOURCE_ASSETS) / asset, path / "assets" / asset);
        for (const char* font : {"LatoLatin-Regular.ttf", "LatoLatin-Bold.ttf", "LatoLatin-Italic.ttf",
                                 "LatoLatin-BoldItalic.ttf", "ChiaroNormal.otf", "ChiaroBold.otf",
                                 "NotoEmoji-Regular.ttf", "promptfont"})
            fs::create_symlink(fs::path(ZORVEK_PROGRAM_ASSETS) / font, path / "assets" / font);
        previous = fs::current_path();
        fs::current_path(path);
        setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    }
    ~MenuWorkFolder() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
    MenuWorkFolder(const MenuWorkFolder&) = delete;
    MenuWorkFolder& operator=(const MenuWorkFolder&) = delete;

    std::filesystem::path path, previous;
};

} // namespace zorvekui::testing
