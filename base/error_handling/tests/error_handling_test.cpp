/*
 * Checks the exact stderr text of message boxes, fatal exits and broken invariants, and the exit
 * status. Most fatal cases keep a CatchProcessEnd alive, which turns the end into an exception;
 * the death tests leave it out and let a child process really end. The callback is global state,
 * so tests that set one clear it again.
 */
#include "kavrin/error_handling.hpp"
#include "kavrin/invariant.hpp"
#include "kavrin/testing/process_end.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using kavrin::testing::CatchProcessEnd;
using kavrin::testing::ProcessEnded;

// At namespace scope because the callback is a plain function pointer, which a lambda with
// captures cannot become.
std::string last_box_text;

TEST(MessageBox, WritesTheTextWithoutACallback) {
    kavrin::error_handling::set_callbacks({});
    testing::internal::CaptureStderr();
    kavrin::error_handling::message_box("The cartridge image could not be read.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The cartridge image could not be read.\n");
}

TEST(MessageBox, ShowsTheTextThroughTheCallback) {
    last_box_text.clear();
    kavrin::error_handling::set_callbacks({.message_box = [](const char* text) { last_box_text = text; }});
    testing::internal::CaptureStderr();
    kavrin::error_handling::message_box("Save folder missing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Save folder missing\n");
    EXPECT_EQ(last_box_text, "Save folder missing");
    kavrin::error_handling::set_callbacks({});
}

TEST(QuickExit, NamesStatusFunctionFileAndLine) {
    // Must be alive before quick_exit runs, or the test process itself would end.
    CatchProcessEnd catcher;
    testing::internal::CaptureStderr();
    try {
        kavrin::error_handling::quick_exit("x", 5, "f", 1);
        FAIL() << "quick_exit returned";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Exiting with exit status '1'. Function f, at file x:5\n");
}

TEST(Invariant, BrokenNamesTheConditionThenEndsAsQuickExit) {
    CatchProcessEnd catcher;
    testing::internal::CaptureStderr();
    EXPECT_THROW(kavrin::error_handling::invariant_broken("bound < 16", "cache.cpp", 7, "bind"),
                 ProcessEnded);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Invariant broken: bound < 16\nExiting with exit status '1'. Function bind, at file cache.cpp:7\n");
}

// Checked builds evaluate the condition and end on a false one; optimised builds evaluate nothing.
TEST(Invariant, MacroChecksOnlyInCheckedBuilds) {
    // The increment shows whether the macro evaluated its condition: 1 in a checked build, 0 where
    // sizeof leaves it unevaluated.
    int evaluated = 0;
    KAVRIN_ASSERT(++evaluated == 1);
    CatchProcessEnd catcher;
    testing::internal::CaptureStderr();
#ifdef ZORVEK_CHECK_INVARIANTS
    EXPECT_EQ(evaluated, 1);
    EXPECT_THROW(KAVRIN_ASSERT(evaluated == 2), ProcessEnded);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::StartsWith("Invariant broken: evaluated == 2\n"));
#else
    EXPECT_EQ(evaluated, 0);
    // False here, as evaluated is still 0, yet nothing is printed or thrown.
    KAVRIN_ASSERT(evaluated == 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
#endif
}

TEST(QuickExitDeathTest, EndsTheProcessWithTheStatus) {
    // Runs in a child process without a hook, so status 3 comes from the real _Exit.
    EXPECT_EXIT(kavrin::error_handling::quick_exit("x", 5, "f", 3), testing::ExitedWithCode(3),
                "Exiting with exit status '3'. Function f, at file x:5");
}

TEST(QuickExitDeathTest, RunsNoStaticDestructors) {
    // Its destructor would write to stderr during a normal exit, which makes such an exit visible.
    struct PrintsOnDestruction {
        ~PrintsOnDestruction() { std::fputs("static destructor ran", stderr); }
    };
    // The pattern is anchored at both ends and allows one line only, so destructor text after the
    // exit message would fail the match.
    EXPECT_EXIT(
        {
            static PrintsOnDestruction guard;
            kavrin::error_handling::quick_exit("x", 1, "f", 2);
        },
        testing::ExitedWithCode(2), "^Exiting[^\n]*\n$");
}

} // namespace
