// Test support: the start of a page for headless Chromium in which "DejaVu Sans" is the engine's
// test fonts (regular and bold) and nothing has a margin, up to an open style element for the
// page's own rules.
#pragma once

#include "test_support.hpp"

#include <string>

namespace zorvekui::testing {

inline std::string chromium_page_head() {
    return std::string("<!DOCTYPE html><html><head><style>") +
           "@font-face { font-family: \"DejaVu Sans\"; font-weight: 400; src: url(\"file://" +
           uidoc::testing::test_font + "\"); }\n" +
           "@font-face { font-family: \"DejaVu Sans\"; font-weight: 700; src: url(\"file://" +
           uidoc::testing::test_font_bold + "\"); }\n" +
           "html, body { margin: 0; } html { overflow: hidden; }\n";
}

} // namespace zorvekui::testing
