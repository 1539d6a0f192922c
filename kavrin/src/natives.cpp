/*
 * Ties the name of each OS call to two numbers and the function that carries it out, and hands the
 * list out as a read-only span. Nothing here calls the functions; the queue ones, for example, are
 * defined in message_queue.cpp. The table is a compile-time constant, so it can be read at any
 * point of the start-up.
 */
#include "kavrin/natives.hpp"

#include "kavrin/audio.hpp"
#include "kavrin/controller.hpp"
#include "kavrin/events.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/message_queue.hpp"
#include "kavrin/threads.hpp"
#include "kavrin/time.hpp"
#include "kavrin/video.hpp"

namespace kavrin {
namespace {

// Rows are filled by position, and swapping the two numbers would still compile. Either number can
// be 0: the second is in osStopThread, the first in osViGetCurrentFramebuffer. As many rows share
// a 0 in the second place, that value does not identify a row.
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
    {"osGetCount", 0x80025150, 0, osGetCount_zorvek},
    {"osGetTime", 0x80023000, 0x8F000088, osGetTime_zorvek},
    {"osSetTime", 0x80024D20, 0, osSetTime_zorvek},
    {"osSetTimer", 0x800233D0, 0, osSetTimer_zorvek},
    {"osViBlack", 0x80021900, 0, osViBlack_zorvek},
    {"osViSetSpecialFeatures", 0x80021B30, 0, osViSetSpecialFeatures_zorvek},
    {"osViSwapBuffer", 0x800219A0, 0x8F0000B4, osViSwapBuffer_zorvek},
    {"osViSetMode", 0x80021AC0, 0, osViSetMode_zorvek},
    {"osViSetEvent", 0x80021D90, 0, osViSetEvent_zorvek},
    {"osViGetCurrentFramebuffer", 0, 0x8F000058, osViGetCurrentFramebuffer_zorvek},
    {"osVirtualToPhysical", 0x80027530, 0, osVirtualToPhysical_zorvek},
    {"osSpTaskStartGo", 0x8002214C, 0, osSpTaskStartGo_zorvek},
    {"osAiSetFrequency", 0x80024D60, 0x8F0000CC, osAiSetFrequency_zorvek},
    {"osAiSetNextBuffer", 0x800250A0, 0, osAiSetNextBuffer_zorvek},
    {"osAiGetLength", 0x80025090, 0, osAiGetLength_zorvek},
    {"osContInit", 0x8001FFC0, 0, osContInit_zorvek},
    {"osContStartQuery", 0x80020870, 0x8F000078, osContStartQuery_zorvek},
    {"osContGetQuery", 0x800208F4, 0x8F00007C, osContGetQuery_zorvek},
    {"osContStartReadData", 0x80020380, 0x8F000070, osContStartReadData_zorvek},
    {"osContGetReadData", 0x80020444, 0x8F000074, osContGetReadData_zorvek},
    {"osMotorInit", 0x80020D70, 0, osMotorInit_zorvek},
    {"osMotorStart", 0x80020A88, 0, osMotorStart_zorvek},
    {"osMotorStop", 0x80020920, 0, osMotorStop_zorvek},
};

} // namespace

// The span refers to the static array, so it stays valid until the process ends, and its length
// follows the table when a row is added.
std::span<const NativeEntry> os_natives() {
    return natives;
}

} // namespace kavrin
