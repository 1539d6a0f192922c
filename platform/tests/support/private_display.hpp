// A private X server of 1920 x 1080 for tests that take screenshots, so that windows of tests running
// beside them cannot cover the picture; DISPLAY names it while it lives.
#pragma once

#include <string>
#include <sys/types.h>

namespace zorvek::testing {

class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    bool up() const { return up_; }

private:
    pid_t server_ = 0;
    bool up_ = false;
    std::string previous_;
};

} // namespace zorvek::testing
