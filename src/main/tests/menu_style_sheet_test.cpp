// The menus' shared style sheet beside the program: it parses without a problem, and the font
// families it names are faces the UI loads, so no menu text falls back to a face by accident.
#include "test_support.hpp"
#include "uidoc/font_engine.hpp"
#include "uidoc/style_sheet.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

const std::filesystem::path assets = ZORVEK_PROGRAM_ASSETS;

// A file that cannot be opened gives an empty string rather than an error, which is why the first
// test asserts that the text is not empty before parsing it.
std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(MenuStyleSheet, ParsesWithoutProblems) {
    const std::string text = read(assets / "zorvek.rcss");
    ASSERT_FALSE(text.empty());
    std::vector<std::string> errors;
    EXPECT_NE(uidoc::StyleSheet::create_shared(text, "zorvek.rcss", errors), nullptr);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(MenuStyleSheet, ItsFamiliesAreTheFacesTheUiLoads) {
    uidoc::testing::TestContext test;
    for (const char* file : {"LatoLatin-Regular.ttf", "LatoLatin-Bold.ttf", "promptfont/promptfont.ttf"})
        ASSERT_TRUE(test.context.load_font_face((assets / file).string()));
    std::vector<std::string> errors;
    auto sheet = uidoc::StyleSheet::create_shared(read(assets / "zorvek.rcss"), "zorvek.rcss", errors);
    uidoc::Document* document = test.context.create_document();
    document->set_style_sheet(sheet);
    uidoc::Element& body_text = *document->append_child(document->create_element("div"));
    uidoc::Element& glyphs = *document->append_child(document->create_element("span"));
    glyphs.set_class("prompt-font", true);
    document->show();
    document->update();
    uidoc::FontEngine& fonts = test.context.fonts();
    // Compares the faces found, not the family strings, so the sheet may write a name in its own
    // way as long as it resolves to the same face as the plain name at that weight.
    EXPECT_EQ(fonts.find_face(body_text.computed().layout.font_family, 400, false),
              fonts.find_face("Lato", 400, false));
    EXPECT_EQ(fonts.find_face(body_text.computed().layout.font_family, 700, false),
              fonts.find_face("Lato", 700, false));
    EXPECT_EQ(fonts.find_face(glyphs.computed().layout.font_family, 400, false),
              fonts.find_face("promptfont", 400, false));
    // If both names ended at one common face, the equalities above could hold whichever of the two
    // the sheet named; this shows that the lookups tell them apart.
    EXPECT_NE(fonts.find_face("Lato", 400, false), fonts.find_face("promptfont", 400, false));
}

} // namespace
