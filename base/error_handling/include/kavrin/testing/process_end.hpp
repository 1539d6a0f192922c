// Test support: observe a fatal error without ending the test process.
#pragma once

#include "kavrin/error_handling.hpp"

#include <optional>
#include <utility>

namespace kavrin::error_handling {

// A hook that end_process calls instead of ending the process. It must not return (a test hook
// throws or longjmps); if it does, the process ends anyway. Null restores the normal end.
using ProcessEndHook = void (*)(int status);
void set_process_end_hook(ProcessEndHook hook);

} // namespace kavrin::error_handling

namespace kavrin::testing {

// Thrown in place of ending the process while a CatchProcessEnd is alive.
struct ProcessEnded {
    int status;
};

// While alive, every end of the process (quick_exit, translated-code faults) throws ProcessEnded
// on the thread that ended it. One at a time.
class CatchProcessEnd {
public:
    CatchProcessEnd() {
        error_handling::set_process_end_hook([](int status) { throw ProcessEnded{status}; });
    }
    ~CatchProcessEnd() { error_handling::set_process_end_hook(nullptr); }
    CatchProcessEnd(const CatchProcessEnd&) = delete;
    CatchProcessEnd& operator=(const CatchProcessEnd&) = delete;
};

// Runs the call with the process's end caught: the status it ended the process with, nothing when
// it returned.
template <typename Call>
std::optional<int> process_end_status(Call&& call) {
    CatchProcessEnd catcher;
    try {
        std::forward<Call>(call)();
    } catch (const ProcessEnded& ended) {
        return ended.status;
    }
    return std::nullopt;
}

} // namespace kavrin::testing
