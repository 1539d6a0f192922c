/*
 * Runs ImageMagick's command line tools through the shell to capture the top left part of the root
 * window and to count the pixels in which two pictures differ. take_screenshot goes by the exit
 * status, while differing_pixels ignores it and parses the printed text.
 */
#include "screenshots.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zorvek::testing {

namespace {

std::string quoted(const std::filesystem::path& path) {
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

} // namespace

bool has_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool take_screenshot(const std::filesystem::path& file, int width, int height) {
    const std::string command = "import -window root -crop " + std::to_string(width) + "x" +
                                std::to_string(height) + "+0+0 +repage " + quoted(file);
    return std::system(command.c_str()) == 0;
}

long differing_pixels(const std::filesystem::path& expected, const std::filesystem::path& shot,
                      double fuzz_percent) {
    // compare prints the count on standard error, so 2>&1 sends it into the pipe; null: discards
    // the difference picture.
    const std::string command = "compare -metric AE -fuzz " + std::to_string(fuzz_percent) + "% " +
                                quoted(expected) + " " + quoted(shot) + " null: 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char text[256] = {};
    const size_t length = fread(text, 1, sizeof(text) - 1, pipe);
    pclose(pipe);
    text[length] = '\0';
    char* end = nullptr;
    // When the text does not begin with a number, as with an error message, end stays at text and
    // the result is -1. Counts printed with an exponent, such as 1.5e+06, are read as well.
    const double count = std::strtod(text, &end);
    return end == text ? -1 : std::lround(count);
}

} // namespace zorvek::testing
