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
    char directory_template[] = "/tmp/uidoc-oracle-XXXXXX";
    if (const char* directory = mkdtemp(directory_template)) {
        path = directory;
        std::ofstream(path / "page.html", std::ios::binary) << html;
    }
}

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

std::optional<std::string> run_chromium(const std::string& html, bool wait_for_tasks) {
    const PageDirectory page(html);
    if (page.path.empty())
        return std::nullopt;
    const std::filesystem::path& dir = page.path;
    std::string command =
        std::string(chromium_path) +
        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --allow-file-access-from-files"
        " --window-size=800,600" +
        std::string(wait_for_tasks ? " --virtual-time-budget=5000" : "") +
        std::string(geteuid() == 0 ? " --no-sandbox" : "") +
        " --user-data-dir=" + (dir / "profile").string() + " --dump-dom file://" +
        (dir / "page.html").string() + " 2>/dev/null";
    const std::string output = read_command(command);
    const size_t start = output.find("@@[");
    if (start == std::string::npos)
        return std::nullopt;
    const size_t end = output.find("@@", start + 2);
    if (end == std::string::npos)
        return std::nullopt;
    return output.substr(start + 2, end - start - 2);
}

} // namespace uidoc::testing
