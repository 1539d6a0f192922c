// What the context asks of the system interface: the cursor of the element under the pointer, once
// per change, at the update after the pointer moved.
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

using testing::TestContext;

TEST(SystemInterface, CursorFollowsTheHoveredElement) {
    TestContext test;
    test.load(R"(<rml><head><style>
div { display: block; height: 50px; }
#hand { cursor: pointer; }
#typing { cursor: text; }
</style></head><body>
<div id="hand"><div id="inherits"></div></div><div id="typing"></div><div id="none"></div>
</body></rml>)");
    std::vector<std::string>& asked = test.system.cursors;
    test.context.update();
    EXPECT_EQ(asked, (std::vector<std::string>{""})); // the first update says the default
    test.context.process_mouse_move(10, 10, 0);       // #inherits, inside #hand
    EXPECT_EQ(asked.size(), 1u);                      // asked at the update, not at the move
    test.context.update();
    test.context.update();
    test.context.process_mouse_move(10, 30, 0); // still the pointer cursor: nothing asked
    test.context.update();
    test.context.process_mouse_move(10, 60, 0);
    test.context.update();
    test.context.process_mouse_move(10, 110, 0);
    test.context.update();
    test.context.process_mouse_leave();
    test.context.update();
    EXPECT_EQ(asked, (std::vector<std::string>{"", "pointer", "text", ""}));
}

TEST(SystemInterface, DefaultsKeepNoClipboardAndNoCursor) {
    struct Minimal : SystemInterface {
        double elapsed_time() override { return 0.0; }
    } minimal;
    minimal.set_mouse_cursor("pointer");
    minimal.set_clipboard_text("copied");
    std::string text = "stale";
    minimal.get_clipboard_text(text);
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace uidoc
