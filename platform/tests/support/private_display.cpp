/*
 * Starts an Xvfb server for the lifetime of the object and points DISPLAY at it. The constructor
 * hands Xvfb the write end of a pipe through -displayfd and blocks until the server reports the
 * display number it chose. DISPLAY changes only after that, and the destructor stops the server
 * before setting the variable from the saved value.
 */
#include "private_display.hpp"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zorvek::testing {

PrivateDisplay::PrivateDisplay() {
    int ready[2];
    if (::pipe(ready) != 0) {
        return;
    }
    std::string fd = std::to_string(ready[1]);
    std::vector<std::string> arguments{"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                       "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    int spawned = posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    std::string number;
    char c;
    // The parent's write end is already closed, so read returns 0 if Xvfb exits early and number
    // stays empty. A reply of "99" and a newline gives DISPLAY the value ":99".
    while (spawned == 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(ready[0]);
    if (spawned != 0 || number.empty()) {
        return;
    }
    if (const char* display = std::getenv("DISPLAY")) {
        previous_ = display;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    up_ = true;
}

PrivateDisplay::~PrivateDisplay() {
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        ::waitpid(server_, nullptr, 0);
    }
    if (up_) {
        ::setenv("DISPLAY", previous_.c_str(), 1);
    }
}

} // namespace zorvek::testing
