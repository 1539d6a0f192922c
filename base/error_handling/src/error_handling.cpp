#include "kavrin/error_handling.hpp"

#include "kavrin/invariant.hpp"
#include "kavrin/testing/process_end.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kavrin::error_handling {
namespace {

std::atomic<void (*)(const char*)> stored_message_box{nullptr};
std::atomic<ProcessEndHook> process_end_hook{nullptr};

} // namespace

void set_callbacks(const ErrorHandlingCallbacks& callbacks) {
    stored_message_box.store(callbacks.message_box);
}

void message_box(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (auto show = stored_message_box.load()) {
        show(text);
    }
}

void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function,
                 file, line);
    end_process(status);
}

void invariant_broken(const char* condition, const char* file, int line, const char* function) {
    std::fprintf(stderr, "Invariant broken: %s\n", condition);
    quick_exit(file, line, function, 1);
}

void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto hook = process_end_hook.load()) {
        hook(status);
    }
    std::_Exit(status);
}

void set_process_end_hook(ProcessEndHook hook) {
    process_end_hook.store(hook);
}

} // namespace kavrin::error_handling
