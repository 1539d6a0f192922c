/*
 * Checks that each context error ends the process with status 1 and prints its own text. The table
 * pairs an error number with its message, and end_with raises one error at a time while capturing
 * what is printed. Numbers beyond the known errors must share one fallback text.
 */
#include "kavrin/testing/process_end.hpp"
#include "zorvek/ui/core/context_errors.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace zorvekui;

// What the error box was given (show_error_message repeats it on stdout) and the exit status.
struct Ending {
    std::string printed;
    int status = -1;
};

// Raises one error and returns how the process ended. Control comes back here after the ending,
// which lets a single test go through the whole table.
Ending end_with(ContextError error) {
    // Set before the error is raised, so that the test does not wait on a dialog; the last
    // argument replaces a value already in the environment.
    setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
    Ending ending;
    testing::internal::CaptureStdout();
    // A run that yields no exit status becomes -1, which can never equal the expected 1, so an
    // error that failed to end the process fails the check.
    ending.status = kavrin::testing::process_end_status([&] { context_error(error); }).value_or(-1);
    ending.printed = testing::internal::GetCapturedStdout();
    return ending;
}

// The numbers are written out instead of enumerator names, so reordering ContextError breaks this
// test. 21 is the first number past the named errors and 0xFFFFFFFF the largest 32-bit one; both
// must give the unknown text.
TEST(ContextErrors, EachTextEndsTheProcessWithStatusOne) {
    const struct {
        uint32_t index;
        const char* text;
    } cases[] = {
        {0, "Attempted to open a UI context without closing another UI context"},
        {1, "Attempted to open an invalid UI context"},
        {2, "Attempted to close a UI context without one being open"},
        {3, "Attempted to close a different UI context than the one that's open"},
        {4, "Attempted to destroy an invalid UI element"},
        {5, "Attempted to get the current UI context with no UI context open"},
        {6, "Attempted to create a UI resource with no open UI context"},
        {7, "Attempted to create a UI resource in a different UI context than the one that's open"},
        {8, "Attempted to update a UI element with no open UI context"},
        {9, "Attempted to update a UI element in a different UI context than the one that's open"},
        {10, "Attempted to set the text of a UI element with no open UI context"},
        {11, "Attempted to set the text of a UI element in a different UI context than the one that's open"},
        {12, "Attempted to get a UI resource with no open UI context"},
        {13, "Failed to get a UI resource from the current open UI context"},
        {14, "Attempted to destroy a UI resource with no open UI context"},
        {15, "Attempted to destroy a UI resource in a different UI context than the one that's open"},
        {16, "Attempted to destroy a UI resource that doesn't exist in the current context"},
        {17, "Attempted to get the document of an invalid UI context"},
        {18, "Attempted to get the autofocus element of an invalid UI context"},
        {19, "Attempted to set the autofocus element of an invalid UI context"},
        {20, "Internal error in UI context"},
        {21, "Unknown UI context error"},
        {0xFFFFFFFF, "Unknown UI context error"},
    };
    for (const auto& c : cases) {
        // The number is cast straight to ContextError, which is how values without an enumerator
        // get in. The printed index on failure tells which row went wrong.
        const Ending ending = end_with(ContextError(c.index));
        EXPECT_EQ(ending.status, 1) << c.index;
        EXPECT_EQ(ending.printed, std::string("[ERROR] Fatal error in mod - ") + c.text + ".\n") << c.index;
    }
}

} // namespace
