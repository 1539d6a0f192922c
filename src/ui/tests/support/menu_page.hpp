// Test support: a menu document as the engine laid it out (its bindings filled in by the real data
// models), written again as a page for headless Chromium. The page holds the displayed elements in
// document order with their tags, ids, classes and form attributes and their texts, the shared
// style sheet with dp lengths as px (both lay out at dp ratio 1, where a dp is a pixel) after a
// reset of the browser's own looks of form controls and paragraphs, which the engine does not have
// (and drop-downs under tags of their own),
// and the fonts the UI loads, from the same files.
#pragma once

#include "chromium.hpp"
#include "uidoc/element.hpp"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace zorvekui::testing {

struct MenuFont {
    std::string family;
    int weight;
    std::filesystem::path file;
};

inline std::string escape_html(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

inline bool holds_text(const uidoc::Element& element) {
    for (size_t i = 0; i < element.child_count(); ++i) {
        const uidoc::Element& child = *element.child(i);
        if (child.is_text() ? !static_cast<const uidoc::ElementText&>(child).text().empty()
                            : holds_text(child))
            return true;
    }
    return false;
}

// A browser draws a select itself, without boxes for its options: the page names the engine's
// drop-downs by tags of no meaning to the browser, in the markup and in the style sheet's selectors.
inline std::string page_tag(const std::string& tag) {
    return tag == "select" || tag == "option" ? "x-" + tag : tag;
}

inline std::string page_selectors(const std::string& style_sheet) {
    return std::regex_replace(style_sheet, std::regex("(\n|, )(select|option)\\b(?=[ :{,])"), "$1x-$2");
}

// The displayed children of the element, and `boxes` their border boxes in the same order. A box
// whose size text decides may differ by 1 px (both shape the same files with HarfBuzz and round
// glyph advances apart); others by 0.5 px.
inline std::string displayed_markup(const uidoc::Element& element,
                                    std::vector<uidoc::testing::PageBox>& boxes) {
    std::string out;
    for (size_t i = 0; i < element.child_count(); ++i) {
        const uidoc::Element& child = *element.child(i);
        if (child.is_text()) {
            out += escape_html(static_cast<const uidoc::ElementText&>(child).text());
            continue;
        }
        if (child.computed().layout.display == uidoc::Display::None)
            continue;
        const float tolerance = holds_text(child) || holds_text(element) ? 1.0f : 0.5f;
        boxes.push_back(
            {child.absolute_left(), child.absolute_top(), child.box().width, child.box().height, tolerance});
        const std::string tag = page_tag(child.tag());
        out += "<" + tag + " data-tol=\"" + std::to_string(tolerance) + "\"";
        for (const char* name : {"id", "class", "type", "selected"}) {
            if (const std::string* value = child.attribute(name))
                out += std::string(" ") + name + "=\"" + escape_html(*value) + "\"";
        }
        out += ">" + displayed_markup(child, boxes) + "</" + tag + ">";
    }
    return out;
}

inline std::string dp_as_px(const std::string& style_sheet) {
    return std::regex_replace(style_sheet, std::regex("([0-9.])dp\\b"), "$1px");
}

inline std::string menu_page(const std::string& body, const std::string& style_sheet,
                             const std::vector<MenuFont>& fonts, const std::string& script) {
    std::string page = "<!DOCTYPE html><html><head><style>";
    for (const MenuFont& font : fonts)
        page += "@font-face { font-family: \"" + font.family +
                "\"; font-weight: " + std::to_string(font.weight) + "; src: url(\"file://" +
                std::filesystem::absolute(font.file).string() + "\"); }\n";
    // The window the engine lays out in, whatever Chromium's viewport.
    page += "html, body { margin: 0; } html { overflow: hidden; width: 1920px; height: 1080px; }\n"
            "button { all: unset; }\n"
            "input, x-select { all: unset; display: inline-block; }\n"
            "x-option { display: block; }\n"
            "p { margin: 0; }\n";
    return page + page_selectors(dp_as_px(style_sheet)) + "</style></head><body>" + body + script +
           "</body></html>";
}

} // namespace zorvekui::testing
