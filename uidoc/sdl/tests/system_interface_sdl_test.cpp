// The SDL system interface: the cursor-name table, the clock, the cursors SDL is given and the
// clipboard round trip through SDL.
#include "uidoc/system_interface_sdl.hpp"

#include <SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>

namespace uidoc {
namespace {

TEST(SdlSystemInterface, CursorNames) {
    const std::pair<std::string_view, std::optional<CursorKind>> cases[] = {
        {"", CursorKind::Default},
        {"arrow", CursorKind::Default},
        {"move", CursorKind::Move},
        {"pointer", CursorKind::Pointer},
        {"resize", CursorKind::Resize},
        {"cross", CursorKind::Cross},
        {"text", CursorKind::Text},
        {"unavailable", CursorKind::Unavailable},
        {"rmlui-scroll", CursorKind::Move},
        {"rmlui-scroll-up", CursorKind::Move},
        {"rmlui-scrol", std::nullopt},
        {"Pointer", std::nullopt},
        {"hand", std::nullopt},
        {"pointer ", std::nullopt},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(cursor_kind(name), kind) << "'" << name << "'";
}

// SDL's video starts once for the suite: started again in one process it sometimes misses the X
// server and falls back to its offscreen driver, which has no cursors.
class SdlVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        started_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    static void TearDownTestSuite() {
        if (started_)
            SDL_Quit();
        started_ = false;
    }
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
        ASSERT_TRUE(started_) << SDL_GetError();
    }
    static inline bool started_ = false;
};

TEST_F(SdlVideo, ClockStartsAtZeroAndGrows) {
    SystemInterface_SDL system;
    const double first = system.elapsed_time();
    SDL_Delay(20);
    const double later = system.elapsed_time();
    // No test before this one reads the clock, so this is the process's first call.
    EXPECT_EQ(first, 0.0);
    EXPECT_GE(later - first, 0.015);
    EXPECT_LT(later - first, 5.0);
}

TEST_F(SdlVideo, NamedCursorsReachSdlAndUnknownNamesKeepTheCurrentOne) {
    SystemInterface_SDL system;
    system.set_mouse_cursor("pointer");
    SDL_Cursor* pointer = SDL_GetCursor();
    system.set_mouse_cursor("move");
    SDL_Cursor* move = SDL_GetCursor();
    EXPECT_NE(move, pointer);
    system.set_mouse_cursor("no such cursor");
    EXPECT_EQ(SDL_GetCursor(), move);
    system.set_mouse_cursor("text");
    EXPECT_NE(SDL_GetCursor(), move);
    system.set_mouse_cursor("rmlui-scroll-down");
    EXPECT_EQ(SDL_GetCursor(), move);
    system.set_mouse_cursor("");
    SDL_Cursor* arrow = SDL_GetCursor();
    system.set_mouse_cursor("arrow");
    EXPECT_EQ(SDL_GetCursor(), arrow);
    system.set_mouse_cursor("pointer");
    EXPECT_EQ(SDL_GetCursor(), pointer);
}

TEST_F(SdlVideo, ClipboardRoundTrip) {
    SystemInterface_SDL system;
    for (const std::string text : {"plain", "ünïcødé → 中文 😀", ""}) {
        system.set_clipboard_text(text);
        std::string read = "stale";
        system.get_clipboard_text(read);
        EXPECT_EQ(read, text);
    }
}

} // namespace
} // namespace uidoc
