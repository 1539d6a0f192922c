/*
 * Answers the game's controller and rumble calls from the host's input callbacks. The start calls
 * only post the serial event at once; the matching get calls then ask the callbacks and write the
 * results into guest memory. osContInit sets the port count that the get calls loop over, and
 * osMotorInit sets the status bit that the motor calls demand, so both have to come first. Each
 * native begins with check_turn.
 */
#include "kavrin/controller.hpp"

#include "kavrin/callbacks.hpp"
#include "kavrin/events.hpp"
#include "kavrin/scheduler.hpp"
#include "zorvek/memory.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kavrin {
namespace {

constexpr uint32_t device_none = 0;
constexpr uint32_t device_controller = 1;
constexpr uint32_t pak_none = 0;
constexpr uint32_t pak_rumble = 1;
constexpr uint16_t cont_type_normal = 5;

// Results of the rumble natives.
enum class PfsResult : uint32_t {
    ok = 0,
    no_pack = 1,
    no_controller = 4,
    not_initialised = 5,
    device_type = 11,
};

// Stays 0 until osContInit, so an earlier query or read loops over no port and writes nothing.
std::atomic<int> max_controllers{0};

// The sum is made in 32 bits and sign-extended afterwards, as guest addresses are. With an entry
// size of 4, port 2 and field 3 give base + 11.
zorvek::gpr entry(uint32_t base, int port, uint32_t size, uint32_t field) {
    return zorvek::sign_extend_address(base + static_cast<uint32_t>(port) * size + field);
}

// Writes the error byte alone; type and status keep what the guest memory held before.
void mark_no_response(uint8_t* rdram, uint32_t status_entries, int port) {
    zorvek::store_u8(rdram, entry(status_entries, port, os_cont_status::size, os_cont_status::error),
                     cont_no_response);
}

// Fills one status entry; true when a device is on the port.
bool fill_status(uint8_t* rdram, uint32_t status_entries, int port, const InputCallbacks& input) {
    ConnectedDeviceInfo info = input.get_connected_device_info(port);
    if (info.device == device_none) {
        mark_no_response(rdram, status_entries, port);
        return false;
    }
    // A device that is neither none nor a controller gets type 0, yet it still counts as present
    // and has its error cleared.
    zorvek::store_u16(rdram, entry(status_entries, port, os_cont_status::size, os_cont_status::type),
                      info.device == device_controller ? cont_type_normal : 0);
    zorvek::store_u8(rdram, entry(status_entries, port, os_cont_status::size, os_cont_status::status),
                     info.pak != pak_none ? 1 : 0);
    zorvek::store_u8(rdram, entry(status_entries, port, os_cont_status::size, os_cont_status::error), 0);
    return true;
}

// Bits are only added to present_bits, so the caller has to start from 0; devices on ports 0 and 2
// give 5. A null pointer means that no mask is wanted. Without a device callback each port is
// marked as not responding.
void fill_status_entries(uint8_t* rdram, uint32_t status_entries, int count, uint8_t* present_bits) {
    const InputCallbacks& input = input_callbacks();
    for (int port = 0; port < count; port++) {
        if (input.get_connected_device_info == nullptr) {
            mark_no_response(rdram, status_entries, port);
        } else if (fill_status(rdram, status_entries, port, input) && present_bits != nullptr) {
            *present_bits |= uint8_t(1u << port);
        }
    }
}

zorvek::gpr pfs_field(uint32_t record, uint32_t field) {
    return zorvek::sign_extend_address(record + field);
}

void set_motor(uint8_t* rdram, zorvek_context* ctx, bool on) {
    check_turn();
    uint32_t record = zorvek::arg_u32(rdram, *ctx, 0);
    // Only a successful osMotorInit leaves this bit set, so a record whose last set-up failed is
    // refused here before the host hears of it.
    if ((zorvek::load_u32(rdram, pfs_field(record, os_pfs::status)) & os_pfs::rumble_initialised) == 0) {
        zorvek::return_u32(*ctx, static_cast<uint32_t>(PfsResult::not_initialised));
        return;
    }
    // A host without a rumble callback still yields ok: the game sees a motor that accepts the
    // call.
    if (auto set_rumble = input_callbacks().set_rumble) {
        set_rumble(static_cast<int32_t>(zorvek::load_u32(rdram, pfs_field(record, os_pfs::channel))), on);
    }
    zorvek::return_u32(*ctx, static_cast<uint32_t>(PfsResult::ok));
}

// The device is checked before its pak, so an empty port gives no_controller even if a pak is
// reported. A controller with a pak other than rumble gives device_type.
PfsResult motor_init_result(int channel) {
    auto device_info = input_callbacks().get_connected_device_info;
    if (device_info == nullptr) {
        return PfsResult::no_controller;
    }
    ConnectedDeviceInfo info = device_info(channel);
    if (info.device != device_controller) {
        return PfsResult::no_controller;
    }
    if (info.pak == pak_none) {
        return PfsResult::no_pack;
    }
    return info.pak == pak_rumble ? PfsResult::ok : PfsResult::device_type;
}

} // namespace

int8_t stick_byte(float position) {
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
    // becomes the centre first. The cast cuts toward zero: 0.5 gives 63, and -1 gives -127, so
    // -128 never occurs.
    float clamped = std::isnan(position) ? 0.0f : std::clamp(position, -1.0f, 1.0f);
    return static_cast<int8_t>(static_cast<int>(clamped * 127.0f));
}

void osContInit_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    max_controllers.store(max_controller_ports);
    uint8_t present = 0;
    fill_status_entries(rdram, zorvek::arg_u32(rdram, *ctx, 2), max_controller_ports, &present);
    zorvek::store_u8(rdram, zorvek::sign_extend_address(zorvek::arg_u32(rdram, *ctx, 1)), present);
    zorvek::return_u32(*ctx, 0);
}

void osContStartQuery_zorvek(uint8_t*, zorvek_context* ctx) {
    check_turn();
    // No device is asked here; osContGetQuery reads the state when the game fetches it, which may
    // be later than this event.
    post_event(OsEvent::si, EventKind::si);
    zorvek::return_u32(*ctx, 0);
}

void osContGetQuery_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    fill_status_entries(rdram, zorvek::arg_u32(rdram, *ctx, 0), max_controllers.load(), nullptr);
}

void osContStartReadData_zorvek(uint8_t*, zorvek_context* ctx) {
    check_turn();
    // Polled before the event is posted, so a thread woken by the message reads input that is
    // already fresh.
    if (auto poll = input_callbacks().poll_input) {
        poll();
    }
    post_event(OsEvent::si, EventKind::si);
    zorvek::return_u32(*ctx, 0);
}

void osContGetReadData_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    auto get_input = input_callbacks().get_n64_input;
    if (get_input == nullptr) {
        return;
    }
    uint32_t pads = zorvek::arg_u32(rdram, *ctx, 0);
    for (int port = 0; port < max_controllers.load(); port++) {
        uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        // A port without input is skipped whole: its pad entry keeps the old buttons, stick and
        // error byte.
        if (!get_input(port, &buttons, &x, &y)) {
            continue;
        }
        zorvek::store_u16(rdram, entry(pads, port, os_cont_pad::size, os_cont_pad::buttons), buttons);
        zorvek::store_u8(rdram, entry(pads, port, os_cont_pad::size, os_cont_pad::stick_x),
                         static_cast<uint8_t>(stick_byte(x)));
        zorvek::store_u8(rdram, entry(pads, port, os_cont_pad::size, os_cont_pad::stick_y),
                         static_cast<uint8_t>(stick_byte(y)));
        zorvek::store_u8(rdram, entry(pads, port, os_cont_pad::size, os_cont_pad::error), 0);
    }
}

void osMotorInit_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    check_turn();
    uint32_t record = zorvek::arg_u32(rdram, *ctx, 1);
    auto channel = static_cast<int32_t>(zorvek::arg_u32(rdram, *ctx, 2));
    // Cleared before the device check, so that setting up a record again after the pak is gone
    // also takes away its earlier permission to rumble.
    zorvek::store_u32(rdram, pfs_field(record, os_pfs::status), 0);
    zorvek::store_u32(rdram, pfs_field(record, os_pfs::queue), zorvek::arg_u32(rdram, *ctx, 0));
    zorvek::store_u32(rdram, pfs_field(record, os_pfs::channel), static_cast<uint32_t>(channel));
    zorvek::store_u8(rdram, pfs_field(record, os_pfs::active_bank), 255);
    PfsResult result = motor_init_result(channel);
    if (result == PfsResult::ok) {
        zorvek::store_u32(rdram, pfs_field(record, os_pfs::status), os_pfs::rumble_initialised);
    }
    zorvek::return_u32(*ctx, static_cast<uint32_t>(result));
}

void osMotorStart_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    set_motor(rdram, ctx, true);
}

void osMotorStop_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    set_motor(rdram, ctx, false);
}

} // namespace kavrin
