// The choice of microcode for the signal processor's tasks.
#pragma once

#include "rsp/rsp.hpp"
#include "zorvek/os_task.hpp"

namespace zorvek {

// The microcode function for a signal-processor task: the audio microcode for audio tasks, else
// null after a line on stderr. The SP Task Thread.
RspUcodeFunc* get_rsp_microcode(const OSTask* task);

} // namespace zorvek
