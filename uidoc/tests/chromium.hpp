// Runs headless Chromium on a page and returns what the page's script wrote between "@@" markers.
#pragma once

#include <optional>
#include <string>

namespace uidoc::testing {

bool chromium_available();
// Writes `html` to a fresh directory, loads it with network access and background services off, and
// returns the text the page put between "@@" and "@@" (after fonts have loaded).
std::optional<std::string> run_chromium(const std::string& html);

} // namespace uidoc::testing
