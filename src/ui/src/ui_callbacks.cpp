/*
 * Delivers queued UI events to the guest functions registered for them. run_ui_callbacks closes
 * the caller's context, drains the queue one record at a time and finally opens the caller's
 * context again. For a record whose context and element still exist, the event is written into a
 * frame below the guest's stack pointer, the argument registers are set and the guest function is
 * called. The guest registers are saved before that and put back afterwards, and a text event's
 * string lives on the guest heap just as long as the call.
 */
#include "zorvek/ui/ui_callbacks.hpp"

#include "guest_call.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/ui/core/callback_queue.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/zorvekui_event.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <variant>

namespace zorvekui {

namespace {

// EventWords pushes words one after another with no padding, so the guest struct must match: the
// type at 0, the payload from 4, a drag's phase at 12 after x and y, and a mouse button's pressed
// field at 16.
static_assert(sizeof(ZorvekuiEvent) == 20 && offsetof(ZorvekuiEvent, payload) == 4 &&
              offsetof(ZorvekuiEvent, payload.drag.phase) == 12 &&
              offsetof(ZorvekuiEvent, payload.mouse_button.pressed) == 16);
static_assert(ZORVEKUI_EVENT_CLICK == uint32_t(EventType::Click) &&
              ZORVEKUI_EVENT_MOUSE_BUTTON == uint32_t(EventType::MouseButton));

// Room the callback's frame takes below the caller's stack; the event sits at its sp+16.
constexpr uint32_t callback_frame_size = 64;
// The first 16 bytes of the frame stay free because the MIPS O32 convention lets a called function
// store its four register arguments there.
constexpr uint32_t event_offset = 16;
static_assert(event_offset + sizeof(ZorvekuiEvent) <= callback_frame_size);

// The event's words as the guest reads them.
class EventWords {
public:
    // The type goes first. The visit then picks the push_payload overload for the payload that the
    // event holds.
    EventWords(const Event& event, uint32_t text_address) {
        push(uint32_t(event.type));
        std::visit([&](const auto& payload) { push_payload(payload, text_address); }, event.payload);
    }
    const uint32_t* data() const { return words.data(); }
    size_t size() const { return count; }

private:
    // There is no bounds check. The array has 20 / 4 = 5 words, and the largest event, a mouse
    // button with the type and four fields, fills it exactly.
    void push(uint32_t word) { words[count++] = word; }
    // Floats keep their bit pattern, so 1.0f becomes 0x3F800000 and not the integer 1.
    void push(float value) { push(std::bit_cast<uint32_t>(value)); }
    void push(bool value) { push(uint32_t(value ? 1 : 0)); }

    void push_payload(const EventClick& click, uint32_t) { push(click.x), push(click.y); }
    void push_payload(const EventFocus& focus, uint32_t) { push(focus.active); }
    void push_payload(const EventHover& hover, uint32_t) { push(hover.active); }
    void push_payload(const EventEnable& enable, uint32_t) { push(enable.active); }
    void push_payload(const EventDrag& drag, uint32_t) {
        push(drag.x), push(drag.y), push(uint32_t(drag.phase));
    }
    void push_payload(const EventText&, uint32_t text_address) { push(text_address); }
    void push_payload(const EventNavigate& navigate, uint32_t) { push(uint32_t(navigate.direction)); }
    void push_payload(const EventMouseButton& mouse, uint32_t) {
        push(mouse.x), push(mouse.y), push(uint32_t(mouse.button)), push(mouse.pressed);
    }
    // An update event has no payload, so size() is 1 and the caller stores the type word alone.
    void push_payload(const EventUpdate&, uint32_t) {}

    std::array<uint32_t, sizeof(ZorvekuiEvent) / 4> words{};
    size_t count = 0;
};

// Every register the guest function may change, put back when it returns.
class SavedRegisters {
public:
    // These three fields are saved by themselves, beside the block copy of the leading registers.
    explicit SavedRegisters(const zorvek_context& ctx)
        : f_odd_base(ctx.f_odd_base), cop0_status(ctx.cop0_status), fr(ctx.fr) {
        std::memcpy(registers.data(), &ctx, registers.size());
    }
    void restore(zorvek_context& ctx) const {
        std::memcpy(&ctx, registers.data(), registers.size());
        ctx.f_odd_base = f_odd_base;
        ctx.cop0_status = cop0_status;
        ctx.fr = fr;
    }

private:
    // The integer and floating-point registers lead the context.
    std::array<uint8_t, offsetof(zorvek_context, reserved_200)> registers;
    uint8_t* f_odd_base;
    uint32_t cop0_status;
    uint8_t fr;
};

// A guest-heap copy of a Text event's string for the length of the call; 0 for other events.
class GuestTextCopy {
public:
    GuestTextCopy(const GuestCall& call, const Event& event) : rdram(call.rdram) {
        // get_if gives null for other payloads, and address then keeps its initial 0.
        if (const auto* text = std::get_if<EventText>(&event.payload))
            address = call.copy_to_guest_heap(text->text);
    }
    ~GuestTextCopy() {
        // heap_free takes a host pointer, so the guest address is translated back first.
        if (address != 0)
            zorvek::heap_free(rdram, zorvek::host_pointer(rdram, zorvek::sign_extend_address(address)));
    }
    // A copied object would free the same guest string a second time.
    GuestTextCopy(const GuestTextCopy&) = delete;
    GuestTextCopy& operator=(const GuestTextCopy&) = delete;

    uint32_t address = 0;

private:
    uint8_t* rdram;
};

void run_callback(const GuestCall& call, const QueuedCallback& record) {
    ContextId context = record.callback.context;
    // The context may have been destroyed after the event was queued. The record is then dropped.
    if (!context.exists())
        return;
    context.open();
    // An earlier callback may have removed the element, in which case the guest function is not
    // called, but the context opened above is still closed below.
    if (record.element.find() != nullptr) {
        zorvek_context& ctx = *call.ctx;
        // The cast drops the register's sign extension. A stack pointer of 0x80700000 gives the
        // frame 0x806FFFC0 and the event at 0x806FFFD0.
        const uint32_t frame = uint32_t(ctx.r29) - callback_frame_size;
        if ((frame & 3) != 0)
            call.fail("invalid stack address");
        call.check_range(frame, callback_frame_size, "invalid stack address");
        // The text copy comes first because its address is one of the event's words. It is freed
        // at the end of this block, after the call has returned.
        const GuestTextCopy text(call, record.event);
        const EventWords words(record.event, text.address);
        for (size_t i = 0; i < words.size(); ++i)
            zorvek::store_u32(call.rdram, zorvek::sign_extend_address(frame + event_offset + 4 * uint32_t(i)),
                              words.data()[i]);
        // Saved before r29 and the argument registers change, so that restore gives the caller
        // back its own values.
        const SavedRegisters saved(ctx);
        ctx.r29 = zorvek::sign_extend_address(frame);
        // The guest function gets the element id, the event's address and the userdata as its
        // first three arguments. They are sign-extended, as a 64-bit MIPS register holds a 32-bit
        // value.
        ctx.r4 = zorvek::sign_extend(record.element.slot_map_key);
        ctx.r5 = zorvek::sign_extend_address(frame + event_offset);
        ctx.r6 = zorvek::sign_extend(record.callback.userdata);
        get_function(record.callback.callback)(call.rdram, &ctx);
        saved.restore(ctx);
    }
    // The callback may have left another context open in place of its own.
    try_close_current_context();
}

} // namespace

void run_ui_callbacks(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "run_ui_callbacks");
    // Closed so that a callback's own context can be opened. The result is none if nothing was
    // open, and the last step then opens nothing.
    ContextId caller_context = try_close_current_context();
    QueuedCallback record;
    while (take_queued_callback(record))
        run_callback(call, record);
    if (caller_context != ContextId::none())
        caller_context.open();
}

} // namespace zorvekui
