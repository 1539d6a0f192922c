// Screenshots of the X server DISPLAY names and their comparison with expected pictures, by
// ImageMagick (import, compare), for tests that check what a window shows.
#pragma once

#include <filesystem>

namespace zorvek::testing {

// Whether a program of that name is on the PATH.
bool has_tool(const char* name);
// The top left width x height pixels of the screen into an image file (its format by its extension).
bool take_screenshot(const std::filesystem::path& file, int width, int height);
// How many pixels of the two pictures differ by more than fuzz_percent of the colour range (compare's
// absolute-error count); -1 when compare gives no count.
long differing_pixels(const std::filesystem::path& expected, const std::filesystem::path& shot,
                      double fuzz_percent = 0);

} // namespace zorvek::testing
