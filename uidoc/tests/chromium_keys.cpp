// The trusted-key driver of Chromium: the page and the steps go to tests/chromium_keys.py.
#include "chromium.hpp"

#include <fstream>

namespace uidoc::testing {

std::optional<std::string> run_chromium_keys(const std::string& html, const std::string& steps_json) {
    const PageDirectory dir(html);
    if (dir.path.empty())
        return std::nullopt;
    // The steps travel in a file, so their JSON needs no shell quoting. The temporary stream
    // closes at the end of this statement, before the driver starts.
    std::ofstream(dir.path / "steps.json", std::ios::binary) << steps_json;
    std::string output =
        read_command(std::string("python3 ") + UIDOC_KEY_DRIVER + " " + (dir.path / "page.html").string() +
                     " " + (dir.path / "steps.json").string() + " 2>/dev/null");
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    // The driver's error output is discarded, so empty output is the sign of failure here.
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace uidoc::testing
