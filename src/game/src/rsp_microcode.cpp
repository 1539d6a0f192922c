/*
 * Picks the RSP microcode for a task: audio gets aspMain, others a logged null.
 */
#include "zorvek/game/rsp_microcode.hpp"

#include <cstdio>

namespace zorvek {

RspUcodeFunc* get_rsp_microcode(const OSTask* task) {
    if (task->type == task_type_audio) {
        return aspMain;
    }
    std::fprintf(stderr, "Unknown task: %u\n", task->type);
    return nullptr;
}

} // namespace zorvek
