#include "kavrin/natives.hpp"

#include "kavrin/events.hpp"
#include "kavrin/message_queue.hpp"
#include "kavrin/threads.hpp"

namespace kavrin {
namespace {

constexpr NativeEntry natives[] = {
    {"osCreateThread", 0x800221A0, 0x8F0000DC, osCreateThread_zorvek},
    {"osStartThread", 0x800222F0, 0x8F0000E0, osStartThread_zorvek},
    {"osStopThread", 0x8002E280, 0, osStopThread_zorvek},
    {"osDestroyThread", 0x8002AB30, 0, osDestroyThread_zorvek},
    {"osSetThreadPri", 0x80022A80, 0, osSetThreadPri_zorvek},
    {"osGetThreadPri", 0x80027C00, 0, osGetThreadPri_zorvek},
    {"boot no-op", 0x80022B60, 0x8F000054, no_op_native},
    {"osCreateMesgQueue", 0x80021CF0, 0x8F000048, osCreateMesgQueue_zorvek},
    {"osSendMesg", 0x80020720, 0x8F000014, osSendMesg_zorvek},
    {"osJamMesg", 0x80026F40, 0, osJamMesg_zorvek},
    {"osRecvMesg", 0x800205E0, 0x8F000010, osRecvMesg_zorvek},
    {"osSetEventMesg", 0x80021D20, 0, osSetEventMesg_zorvek},
};

} // namespace

std::span<const NativeEntry> os_natives() {
    return natives;
}

} // namespace kavrin
