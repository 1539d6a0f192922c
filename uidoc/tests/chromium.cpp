/*
 * Each run gets its own temporary directory, which holds the page and the browser profile, and a
 * shell command starts Chromium on it and blocks until it ends. A run for text reads the dumped
 * DOM and cuts out the marked report; a run for a picture is judged by whether the PNG exists
 * afterwards. The box report is a pair: the script builder writes rows of five numbers into the
 * page, and the parser turns those rows back into boxes.
 */
#include "chromium.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace uidoc::testing {
namespace {
constexpr const char* chromium_path = "/usr/bin/chromium";
}

bool chromium_available() {
    return access(chromium_path, X_OK) == 0;
}

PageDirectory::PageDirectory(const std::string& html) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char directory_template[] = "/tmp/uidoc-oracle-XXXXXX";
    if (const char* directory = mkdtemp(directory_template)) {
        path = directory;
        std::ofstream(path / "page.html", std::ios::binary) << html;
    }
}

// The overload with an error code keeps a failed removal from throwing out of the destructor.
PageDirectory::~PageDirectory() {
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

std::string read_command(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 65536> buffer;
        size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            output.append(buffer.data(), n);
        pclose(pipe);
    }
    return output;
}

namespace {
// Chromium headless on the page of the directory, with `options` before the page's address.
std::string chromium_command(const PageDirectory& page, const std::string& options) {
    // Chromium refuses to run as root with its sandbox on, hence the extra option for user id 0.
    // The profile lies inside the page's directory, so runs share no state and it is removed with
    // the page.
    return std::string(chromium_path) +
           " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
           " --disable-component-update --disable-sync --allow-file-access-from-files" +
           std::string(geteuid() == 0 ? " --no-sandbox" : "") +
           " --user-data-dir=" + (page.path / "profile").string() + " " + options + " file://" +
           (page.path / "page.html").string() + " 2>/dev/null";
}
} // namespace

std::optional<std::string> run_chromium(const std::string& html, bool wait_for_tasks) {
    const PageDirectory page(html);
    if (page.path.empty())
        return std::nullopt;
    const std::string output = read_command(
        chromium_command(page, std::string("--window-size=800,600") +
                                   (wait_for_tasks ? " --virtual-time-budget=5000" : "") + " --dump-dom"));
    // The dumped DOM also contains the page's script, where the marker is followed by a quote;
    // asking for the bracket as well finds the written report instead. From "@@[[800,600]]@@" the
    // result is "[[800,600]]".
    const size_t start = output.find("@@[");
    if (start == std::string::npos)
        return std::nullopt;
    const size_t end = output.find("@@", start + 2);
    if (end == std::string::npos)
        return std::nullopt;
    return output.substr(start + 2, end - start - 2);
}

bool chromium_screenshot(const std::string& html, int width, int height, const std::filesystem::path& png) {
    const PageDirectory page(html);
    if (page.path.empty())
        return false;
    std::error_code ignored;
    // Without this, a picture left by an earlier run would pass for a success of this one.
    std::filesystem::remove(png, ignored);
    read_command(chromium_command(
        page, "--hide-scrollbars --force-device-scale-factor=1 --virtual-time-budget=5000 --window-size=" +
                  std::to_string(width) + "," + std::to_string(height) + " --screenshot=" + png.string()));
    return std::filesystem::exists(png);
}

// The selector and the attribute name are pasted into single-quoted script strings, so neither may
// contain a single quote. The report element is appended after the measuring, so it cannot shift
// the boxes.
std::string box_report_script(const std::string& selector, const std::string& attribute, float fallback) {
    return "<script>document.fonts.ready.then(() => { const out = [[innerWidth, innerHeight, 0, 0, 0]];"
           "for (const e of document.querySelectorAll('" +
           selector +
           "')) {"
           " if (e.tagName === 'BR' || e.tagName === 'SCRIPT') continue;"
           " const r = e.getBoundingClientRect();"
           " out.push([r.x, r.y, r.width, r.height, parseFloat(e.getAttribute('" +
           attribute + "') || '" + std::to_string(fallback) +
           "')]); }"
           "const p = document.createElement('pre'); p.textContent = '@@' + JSON.stringify(out) + '@@';"
           "document.documentElement.appendChild(p); });</script>";
}

std::vector<PageBox> parse_box_report(const std::string& report) {
    std::vector<PageBox> boxes;
    size_t i = 0;
    // Starting one past the last bracket skips the outer one at index 0. Rows without five numbers
    // are dropped, such as one where a non-numeric attribute became null in the JSON.
    while ((i = report.find('[', i + 1)) != std::string::npos) {
        PageBox box{};
        if (std::sscanf(report.c_str() + i, "[%f,%f,%f,%f,%f]", &box.x, &box.y, &box.width, &box.height,
                        &box.number) == 5)
            boxes.push_back(box);
    }
    return boxes;
}

} // namespace uidoc::testing
