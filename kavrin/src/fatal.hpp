// The OS layer's unrecoverable states: the text goes through the message box path, then the process
// ends with status 1 and the caller's source location.
#pragma once

#include "kavrin/error_handling.hpp"

#define KAVRIN_FATAL(text)                                                                                   \
    do {                                                                                                     \
        ::kavrin::error_handling::message_box(text);                                                         \
        KAVRIN_QUICK_EXIT(1);                                                                                \
    } while (false)
