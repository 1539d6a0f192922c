// The program's one way to report a user-visible error and its one way to end the process.
//
// Every component reports an unrecoverable state through quick_exit (faults inside translated
// code print their own line and call end_process directly), so the process always ends the same
// way: a message, then _Exit without static destructors. Tests install a process-end hook
// (kavrin/testing/process_end.hpp) to observe the status instead of ending the test process.
#pragma once

namespace kavrin {

// The shell's error-handling callback group. Every member may be null.
struct ErrorHandlingCallbacks {
    // Shows a blocking error box with the text; returns when the user closes it.
    void (*message_box)(const char* text) = nullptr;
};

namespace error_handling {

// Stores the shell's group; called once by the OS layer's start, before game threads exist.
void set_callbacks(const ErrorHandlingCallbacks& callbacks);

// Writes the text and a line break to stderr, then shows it through the stored message box
// callback when there is one. Any thread; blocks until the box is closed.
void message_box(const char* text);

// Writes "Exiting with exit status '<status>'. Function <function>, at file <file>:<line>"
// to stderr and ends the process with the status. Any thread; nothing after it runs.
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status = 1);

// Ends the process at once with the status, without running static destructors. Before that, the
// exit flushes run (a second thread that ends the process meanwhile waits for them; a flush that
// itself ends the process does not run them again).
[[noreturn]] void end_process(int status);

// Work that must reach the disk even when the process ends through the fatal path: pending save and
// mod-configuration writes. A flush must bound its own time (it may run while the thread it waits
// for is stuck, or on that thread); flushes run in registration order. Registering one twice keeps
// one; there is room for eight. Any thread.
using ExitFlush = void (*)();
void add_exit_flush(ExitFlush flush);

} // namespace error_handling
} // namespace kavrin

// quick_exit with the caller's own source location.
#define KAVRIN_QUICK_EXIT(status) ::kavrin::error_handling::quick_exit(__FILE__, __LINE__, __func__, (status))
