// Runs headless Chromium on a page and returns what the page's script wrote between "@@" markers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace uidoc::testing {

bool chromium_available();

// A fresh directory holding the page as "page.html" (and whatever else a run needs); the destructor
// removes it. The path is empty when it could not be made.
struct PageDirectory {
    std::filesystem::path path;
    explicit PageDirectory(const std::string& html);
    ~PageDirectory();
    PageDirectory(const PageDirectory&) = delete;
    PageDirectory& operator=(const PageDirectory&) = delete;
};
// The standard output of a shell command.
std::string read_command(const std::string& command);

// Writes `html` to a fresh directory, loads it with network access and background services off, and
// returns the text the page put between "@@" and "@@". With `wait_for_tasks` Chromium runs the page's
// pending work (font loads, promises) on virtual time before the DOM is read; pages that time
// themselves must run synchronously and pass false, since virtual time also drives their clock.
std::optional<std::string> run_chromium(const std::string& html, bool wait_for_tasks = true);
// Loads `html` and drives it over Chromium's debugging pipe (tests/chromium_keys.py) with the steps, a
// JSON list of trusted key events and script evaluations; returns what the page's report() gives.
std::optional<std::string> run_chromium_keys(const std::string& html, const std::string& steps_json);
// Loads `html` in a viewport of width x height CSS pixels at device scale 1 and writes Chromium's
// screenshot of it as PNG; false when none was written.
bool chromium_screenshot(const std::string& html, int width, int height, const std::filesystem::path& png);

// A border box as Chromium's getBoundingClientRect gives it, with a number the page attached.
struct PageBox {
    float x, y, width, height, number;
};
// A script for the end of a page's body: once the fonts are loaded it writes, between "@@" markers,
// the viewport's size (the first box, as its x and y) and then the border box of every element the
// selector finds, in document order, with the number in the element's attribute (or `fallback`).
std::string box_report_script(const std::string& selector, const std::string& attribute, float fallback);
// The boxes of run_chromium's text for such a page.
std::vector<PageBox> parse_box_report(const std::string& report);

} // namespace uidoc::testing
