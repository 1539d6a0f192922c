// The fonts the build puts beside the program: every face the UI loads is there and loads, the
// families keep their weights and styles apart, the fallback draws what the text fonts lack, and
// the prompt-glyph font has every code point the binding texts and the navigation help use.
#include "test_support.hpp"
#include "uidoc/font_engine.hpp"
#include "zorvek/game/input_bindings.hpp"

#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace {

// Checks the font files by two separate routes. The fixture's tests load them into a FontEngine
// over recording interfaces, then look faces up by family, weight and style or shape text with
// them. The prompt-glyph test uses no engine: it gathers code points from the binding texts and
// compares them with the charset that the fc-query tool prints for the font file. GoogleTest
// builds a new fixture for each test, so a test has to load the faces it needs itself.
const std::filesystem::path assets = ZORVEK_PROGRAM_ASSETS;

class UiFontsTest : public ::testing::Test {
protected:
    // Both interfaces are declared before the engine that is given them: members are built in this
    // order and destroyed in reverse, so they outlive it.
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
        {"promptfont/promptfont.ttf", false, "promptfont", 400, false},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(face.file);
        EXPECT_TRUE(fonts.load_face((assets / face.file).string(), face.fallback));
    }
    // The set holds pointers, so two requests answered by the same face count once. If bold Lato
    // came back as the regular face, eight requests would leave seven entries. One null would
    // still pass as a distinct entry, hence the separate check for it.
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
        // Has to stop the test on failure, as the next checks index the first glyph.
        ASSERT_EQ(glyphs.size(), 1u);
        EXPECT_NE(glyphs[0].face, lato);
        // Glyph 0 is a font's missing-glyph box, so another face alone doesn't prove that the
        // symbol is drawn.
        EXPECT_NE(glyphs[0].glyph, 0u);
    }
}

// The code points of UTF-8 text from U+0080 up (the binding texts' ASCII is plain text).
std::set<char32_t> glyph_code_points(const std::string& text) {
    std::set<char32_t> code_points;
    for (size_t i = 0; i < text.size();) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and pass them off
        // as ASCII.
        const auto lead = uint8_t(text[i]);
        // The text must be well-formed UTF-8, as the lead byte alone decides how many bytes are
        // read. For E2 86 A7 the length is 3 and the mask 0x7F >> 3 = 0x0F leaves 2; the next
        // bytes add 6 and 0x27, giving 0x86 and then 0x21A7.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            code_point = (code_point << 6) | (uint8_t(text[i + k]) & 0x3F);
        if (code_point >= 0x80)
            code_points.insert(code_point);
        i += length;
    }
    return code_points;
}

// fc-query's charset: hexadecimal code points and ranges ("20 2196-2199 ...").
std::set<char32_t> fc_query_charset(const std::filesystem::path& font) {
    const std::string command = "fc-query --format='%{charset}' '" + font.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    // A pipe that did not open leaves the output empty, and so the returned set.
    for (size_t read; pipe != nullptr && (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, read);
    if (pipe != nullptr)
        pclose(pipe);
    std::set<char32_t> charset;
    std::istringstream ranges(output);
    for (std::string range; ranges >> range;) {
        // Without a dash, substr takes the whole token and the range is one code point;
        // "2196-2199" gives four, both ends included.
        const size_t dash = range.find('-');
        const auto first = char32_t(std::stoul(range.substr(0, dash), nullptr, 16));
        const auto last =
            dash == std::string::npos ? first : char32_t(std::stoul(range.substr(dash + 1), nullptr, 16));
        for (char32_t code_point = first; code_point <= last; ++code_point)
            charset.insert(code_point);
    }
    return charset;
}

TEST(PromptFont, HasEveryCodePointOfTheBindingTextsAndTheNavigationHelp) {
    using zorvek::InputField;
    using zorvek::InputType;
    std::set<char32_t> used = {0x21CE, 0x2424, 0x242B, 0x242E, 0x242F, 0xFF26};
    const auto add = [&](InputType type, int32_t id) {
        used.merge(glyph_code_points(InputField{uint32_t(type), id}.to_string()));
    };
    // Every scancode can be tried, named or not, because ASCII text adds nothing to the set.
    for (int32_t scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
        add(InputType::Keyboard, scancode);
    for (int32_t button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button)
        add(InputType::ControllerDigital, button);
    // The sign of the id tells the two directions of an axis apart, which zero could not do, so
    // the ids start at 1 and include the maximum.
    for (int32_t axis = 1; axis <= SDL_CONTROLLER_AXIS_MAX; ++axis) {
        add(InputType::ControllerAnalog, axis);
        add(InputType::ControllerAnalog, -axis);
    }
    // The A button and the A key gave their glyphs, not fallback texts.
    ASSERT_TRUE(used.contains(0x21A7) && used.contains(0xFF21));
    const std::set<char32_t> charset = fc_query_charset(assets / "promptfont/promptfont.ttf");
    // Stops here when fc-query gave nothing, instead of reporting every code point as absent.
    ASSERT_FALSE(charset.empty());
    for (char32_t code_point : used)
        EXPECT_TRUE(charset.contains(code_point)) << std::hex << "U+" << uint32_t(code_point);
}

} // namespace
