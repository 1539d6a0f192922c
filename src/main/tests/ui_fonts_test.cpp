// The fonts the build puts beside the program: every face the UI loads is there and loads, the
// families keep their weights and styles apart, and the fallback draws what the text fonts lack.
#include "test_support.hpp"
#include "uidoc/font_engine.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

const std::filesystem::path assets = ZORVEK_PROGRAM_ASSETS;

class UiFontsTest : public ::testing::Test {
protected:
    uidoc::testing::RecordingRenderInterface render;
    uidoc::testing::RecordingSystemInterface system;
    uidoc::FontEngine fonts{render, system};
};

TEST_F(UiFontsTest, EveryFaceTheUiLoadsIsBesideTheProgramAndItsFamiliesKeepTheirFaces) {
    struct Face {
        const char* file;
        bool fallback;
        const char* family;
        int weight;
        bool italic;
    };
    const Face faces[] = {
        {"LatoLatin-Regular.ttf", false, "Lato", 400, false},
        {"LatoLatin-Italic.ttf", false, "Lato", 400, true},
        {"LatoLatin-Bold.ttf", false, "Lato", 700, false},
        {"LatoLatin-BoldItalic.ttf", false, "Lato", 700, true},
        {"ChiaroNormal.otf", false, "DejaVu Sans", 400, false},
        {"ChiaroBold.otf", false, "DejaVu Sans", 700, false},
        {"NotoEmoji-Regular.ttf", true, "Symbola", 400, false},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(face.file);
        EXPECT_TRUE(fonts.load_face((assets / face.file).string(), face.fallback));
    }
    std::set<uidoc::FontFace*> found;
    for (const Face& face : faces)
        found.insert(fonts.find_face(face.family, face.weight, face.italic));
    EXPECT_EQ(found.size(), std::size(faces));
    EXPECT_EQ(found.count(nullptr), 0u);
}

TEST_F(UiFontsTest, TheFallbackDrawsSymbolsTheTextFontLacks) {
    ASSERT_TRUE(fonts.load_face((assets / "LatoLatin-Regular.ttf").string(), false));
    ASSERT_TRUE(fonts.load_face((assets / "NotoEmoji-Regular.ttf").string(), true));
    uidoc::FontFace* lato = fonts.find_face("Lato", 400, false);
    // A chess king and a snowman.
    for (const char* symbol : {"\u2654", "\u2603"}) {
        SCOPED_TRACE(symbol);
        const auto glyphs = fonts.shape(lato, 20.0f, symbol, 0.0f);
        ASSERT_EQ(glyphs.size(), 1u);
        EXPECT_NE(glyphs[0].face, lato);
        EXPECT_NE(glyphs[0].glyph, 0u);
    }
}

} // namespace
