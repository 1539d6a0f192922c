// Lays out every document of the corpus with the engine and with headless Chromium and compares the
// border box of every element of the body: they agree within 0.5 px. An element whose size comes from
// text measurement carries data-tol="1", a tolerance of 1 px for its four values: both shape the same
// font file with HarfBuzz, so such boxes differ only by the rounding of glyph advances (the largest
// difference the corpus shows is printed). Heights of text boxes compare their line counts, since every
// corpus document sets its line height.
#include "chromium.hpp"
#include "test_support.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace uidoc::testing {
namespace {

// The number is the tolerance.
using BoxRecord = PageBox;

std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    const size_t end = text.rfind(close);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return {};
    return text.substr(start + open.size(), end - start - open.size());
}

// The same document for Chromium: the style sheet in a <style>, the font from the same file, no page
// margins, and a script that writes every body element's border box.
std::string chromium_page(const std::string& markup) {
    std::string style = between(markup, "<style>", "</style>");
    std::string body = between(markup, "<body>", "</body>");
    return "<!DOCTYPE html><html><head><style>@font-face { font-family: \"DejaVu Sans\"; src: url(\"file://" +
           std::string(test_font) +
           "\"); }\nhtml, body { margin: 0; }\n"
           "html { overflow: hidden; } /* a context does not scroll: no scrollbar on the viewport */\n" +
           style + "</style></head><body>" + body + box_report_script("body *", "data-tol", 0.5f) +
           "</body></html>";
}

void collect(const Element& element, std::vector<std::pair<const Element*, BoxRecord>>& out) {
    for (size_t i = 0; i < element.child_count(); ++i) {
        const Element& child = *element.child(i);
        if (child.is_text())
            continue;
        if (child.tag() != "br") {
            const float tolerance =
                child.attribute("data-tol") ? std::stof(*child.attribute("data-tol")) : 0.5f;
            out.push_back({&child,
                           {child.absolute_left(), child.absolute_top(), child.box().width,
                            child.box().height, tolerance}});
        }
        collect(child, out);
    }
}

std::string describe(const Element& element) {
    std::string text = "<" + element.tag();
    if (!element.id().empty())
        text += " id=" + element.id();
    for (const std::string& c : element.classes())
        text += " ." + c;
    return text + ">";
}

class LayoutOracle : public ::testing::TestWithParam<std::string> {};

TEST_P(LayoutOracle, BoxesAgreeWithChromium) {
    if (!chromium_available())
        GTEST_SKIP() << "chromium is not installed";
    const std::string markup = read(std::filesystem::path(UIDOC_CORPUS_DIR) / GetParam());
    const auto output = run_chromium(chromium_page(markup));
    ASSERT_TRUE(output) << "no result from chromium";
    std::vector<BoxRecord> reference = parse_box_report(*output);
    ASSERT_FALSE(reference.empty());
    // The first record is Chromium's viewport, which the engine's context takes as its size.
    const BoxRecord viewport = reference.front();
    reference.erase(reference.begin());

    TestContext test;
    test.context.set_dimensions(int(viewport.x), int(viewport.y));
    Document& document = test.load(markup);
    EXPECT_TRUE(test.system.messages.empty()) << test.system.messages.front();
    std::vector<std::pair<const Element*, BoxRecord>> engine;
    collect(document, engine);
    ASSERT_EQ(engine.size(), reference.size());
    float largest_text_difference = 0.0f;
    for (size_t i = 0; i < engine.size(); ++i) {
        const BoxRecord& ours = engine[i].second;
        const BoxRecord& theirs = reference[i];
        const float tolerance = std::max(theirs.number, 0.5f);
        if (theirs.number > 0.5f)
            largest_text_difference =
                std::max({largest_text_difference, std::abs(ours.x - theirs.x), std::abs(ours.y - theirs.y),
                          std::abs(ours.width - theirs.width), std::abs(ours.height - theirs.height)});
        const bool agree = std::abs(ours.x - theirs.x) <= tolerance &&
                           std::abs(ours.y - theirs.y) <= tolerance &&
                           std::abs(ours.width - theirs.width) <= tolerance &&
                           std::abs(ours.height - theirs.height) <= tolerance;
        EXPECT_TRUE(agree) << describe(*engine[i].first) << " #" << i << ": engine (" << ours.x << ", "
                           << ours.y << ", " << ours.width << " x " << ours.height << "), chromium ("
                           << theirs.x << ", " << theirs.y << ", " << theirs.width << " x " << theirs.height
                           << ")";
    }
    RecordProperty("largest_text_difference", std::to_string(largest_text_difference));
    std::printf("largest difference of a text-sized box: %.3f px\n", largest_text_difference);
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(UIDOC_CORPUS_DIR)) {
        if (entry.path().extension() == ".rml")
            files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

INSTANTIATE_TEST_SUITE_P(Corpus, LayoutOracle, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (char& c : name)
                                 c = std::isalnum(uint8_t(c)) ? c : '_';
                             return name;
                         });

} // namespace
} // namespace uidoc::testing
