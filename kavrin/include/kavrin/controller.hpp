// Controller and rumble natives, answered at once from the shell's input callbacks on the calling
// game thread; the message the console sends when a controller transfer ends is posted right away
// as an SI event.
#pragma once

#include "zorvek/context.hpp"

#include <cstdint>

namespace kavrin {

// Guest layouts: status entries are 4 bytes per controller, pad entries 6 bytes.
namespace os_cont_status {
inline constexpr uint32_t size = 4, type = 0, status = 2, error = 3;
}
namespace os_cont_pad {
inline constexpr uint32_t size = 6, buttons = 0, stick_x = 2, stick_y = 3, error = 4;
}
namespace os_pfs {
inline constexpr uint32_t status = 0x00, queue = 0x04, channel = 0x08, active_bank = 0x65;
inline constexpr uint32_t rumble_initialised = 0x08;
} // namespace os_pfs
inline constexpr uint8_t cont_no_response = 8;
inline constexpr int max_controller_ports = 4;

// A stick position from the shell (-1.0 to 1.0) as the console's signed byte: NaN reads as 0 and
// values beyond the range are clamped before the conversion, which truncates toward zero.
int8_t stick_byte(float position);

void osContInit_zorvek(uint8_t* rdram, zorvek_context* ctx);          // a1 bit pattern, a2 status; v0 = 0
void osContStartQuery_zorvek(uint8_t* rdram, zorvek_context* ctx);    // v0 = 0
void osContGetQuery_zorvek(uint8_t* rdram, zorvek_context* ctx);      // a0 status entries
void osContStartReadData_zorvek(uint8_t* rdram, zorvek_context* ctx); // v0 = 0
void osContGetReadData_zorvek(uint8_t* rdram, zorvek_context* ctx);   // a0 pad entries
void osMotorInit_zorvek(uint8_t* rdram, zorvek_context* ctx);         // a0 queue, a1 record, a2 channel
void osMotorStart_zorvek(uint8_t* rdram, zorvek_context* ctx);        // a0 record
void osMotorStop_zorvek(uint8_t* rdram, zorvek_context* ctx);         // a0 record

} // namespace kavrin
