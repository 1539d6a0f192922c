/*
 * Checks how queued UI events are delivered to guest callbacks. Events handled by an element with
 * a registered callback are queued, and run_ui_callbacks later takes the records out and calls the
 * guest function at the registered address. That function is a host function here, which copies
 * its arguments, its stack pointer and the open context into the shared list seen, then overwrites
 * the registers. The tests compare that list with the events sent, and check that the caller's
 * registers and open context come back and that records of destroyed elements lead to no call.
 */
#include "ui_test_support.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/ui/core/callback_queue.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/ui_callbacks.hpp"
#include "zorvek/ui/zorvekui_event.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;

// No guest code lies at this address; the suite's setup maps it to recording_callback, so a call
// to it lands in host code.
constexpr uint32_t callback_address = 0x80001000u;
constexpr uint32_t stack_top = 0x80200000u;

// What the guest function saw of one call.
struct SeenCall {
    uint32_t element;
    // Holds the whole event structure word by word, starting with the event type, whatever the
    // type uses of it.
    std::vector<uint32_t> event_words;
    std::string text;
    uint32_t userdata;
    uint32_t stack_pointer;
    ContextId open_context;
};
std::vector<SeenCall> seen;

// Stands for a mod's callback: reads its arguments as guest code would, then clobbers registers.
void recording_callback(uint8_t* rdram, zorvek_context* ctx) {
    // a0 is the element's handle, a1 the guest address of the event and a2 the userdata. The open
    // context is noted during the call, because it is changed back afterwards.
    SeenCall call{uint32_t(ctx->r4), {}, {}, uint32_t(ctx->r6), uint32_t(ctx->r29), get_current_context()};
    for (uint32_t i = 0; i < sizeof(ZorvekuiEvent) / 4; ++i)
        call.event_words.push_back(zorvek::load_u32(rdram, ctx->r5 + 4 * i));
    // For a text event the second word is the guest address of a terminated string. Its bytes are
    // copied during the call, so the checks do not depend on how long the guest copy lives.
    if (call.event_words[0] == ZORVEKUI_EVENT_TEXT) {
        for (zorvek::gpr at = zorvek::sign_extend_address(call.event_words[1]);
             zorvek::load_u8(rdram, at) != 0; ++at)
            call.text.push_back(char(zorvek::load_u8(rdram, at)));
    }
    seen.push_back(call);
    // Register 0 is left out because it is constant zero on MIPS.
    for (unsigned n = 1; n < 32; ++n)
        zorvek::reg(*ctx, n) = 0xBAD0000 + n;
    for (unsigned n = 0; n < 32; ++n)
        zorvek::fpr_slot(*ctx, n).u64 = 0xF00D0000 + n;
}

uint32_t bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

class UiCallbacks : public zorvekui::testing::EngineFixture {
protected:
    static void SetUpTestSuite() {
        memory = new zorvek::GuestMemory();
        zorvek::overlays::add_loaded_function(callback_address, recording_callback);
    }
    static void TearDownTestSuite() { delete memory; }

    // Each test starts with distinct values in the registers, so that a lost or swapped one shows
    // in the final comparison. The queue is emptied as well, since it is not part of the fixture
    // and may hold records of an earlier test.
    UiCallbacks() {
        zorvek::init_context(ctx);
        for (unsigned n = 1; n < 32; ++n)
            zorvek::reg(ctx, n) = 0x1000 + n;
        ctx.r29 = zorvek::sign_extend_address(stack_top);
        zorvek::init_heap(memory->rdram(), 0x80400000u);
        QueuedCallback drained;
        while (take_queued_callback(drained)) {
        }
        seen.clear();
        context = create_context();
        context.open();
        element = create_element(context, context.get_root_element());
        element->register_callback(context, callback_address, 0x5150);
        context.close();
    }

    void run() { run_ui_callbacks(memory->rdram(), &ctx); }

    static inline zorvek::GuestMemory* memory = nullptr;
    zorvek_context ctx;
    ContextId context;
    Element* element;
};

TEST_F(UiCallbacks, EventsReachTheGuestFunctionInQueueOrderWithTheirContextOpen) {
    context.open();
    element->handle_event(Event{EventType::Click, EventClick{12.5f, -3.0f}});
    element->handle_event(Event{EventType::Text, EventText{"typed \xC3\xA9"}});
    element->handle_event(Event{EventType::Drag, EventDrag{1.0f, 2.0f, DragPhase::End}});
    element->handle_event(
        Event{EventType::MouseButton, EventMouseButton{4.0f, 5.0f, MouseButton::Right, true}});
    element->handle_event(Event{EventType::Focus, EventFocus{true}});
    element->handle_event(Event{EventType::Update, EventUpdate{}});
    context.close();
    // The caller's own context is closed meanwhile and open again afterwards.
    ContextId callers = create_context();
    callers.open();
    // This snapshot is taken just before the run and compared byte for byte afterwards, although
    // the callback overwrites the general and floating-point registers in each of its six calls.
    const zorvek_context before = ctx;
    run();
    EXPECT_EQ(get_current_context(), callers);
    callers.close();

    const uint32_t key = element->get_resource_id().slot_map_key;
    // Each row lists the leading words of one event: the type number, then its fields. The drag,
    // for example, is type 5 at (1, 2) with phase End as 3.
    const struct {
        std::vector<uint32_t> words;
        std::string text;
    } expected[] = {
        {{1, bits(12.5f), bits(-3.0f)}, ""},
        {{6}, "typed \xC3\xA9"}, // then the copy's guest address
        {{5, bits(1.0f), bits(2.0f), 3}, ""},
        {{9, bits(4.0f), bits(5.0f), 1, 1}, ""},
        {{2, 1}, ""},
        {{7}, ""},
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].element, key);
        EXPECT_EQ(seen[i].userdata, 0x5150u);
        EXPECT_EQ(seen[i].open_context, context);
        // Each call gets a frame 64 bytes below the caller's stack pointer, and the frames do not
        // pile up from one call to the next.
        EXPECT_EQ(seen[i].stack_pointer, stack_top - 64);
        EXPECT_EQ(seen[i].text, expected[i].text) << i;
        const auto& words = expected[i].words;
        // Just the listed words are compared, because the rest of the structure is not specified
        // for the event. The text's address is left out of its row, and the string itself is
        // compared above.
        EXPECT_TRUE(std::equal(words.begin(), words.end(), seen[i].event_words.begin())) << i;
    }
    // The callback's registers are the caller's again.
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(ctx)), 0);
}

TEST_F(UiCallbacks, RecordsOfDestroyedElementsAndContextsAreSkipped) {
    context.open();
    Element* doomed = create_element(context, element);
    doomed->register_callback(context, callback_address, 1);
    doomed->handle_event(Event{EventType::Hover, EventHover{true}});
    element->handle_event(Event{EventType::Hover, EventHover{false}});
    // The child is destroyed while its hover record still waits in the queue, so the pointer
    // doomed must not be used after this.
    element->remove_child(doomed->get_resource_id());
    context.close();
    run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].userdata, 0x5150u);
    // A zero here is the false of the second hover, which shows that the surviving record is the
    // parent's and not the child's.
    EXPECT_EQ(seen[0].event_words[1], 0u);

    context.open();
    element->handle_event(Event{EventType::Click, EventClick{}});
    context.close();
    destroy_all_contexts();
    seen.clear();
    run();
    EXPECT_TRUE(seen.empty());
    QueuedCallback left;
    // The skipped record has been taken out of the queue, not left there for a later run.
    EXPECT_FALSE(take_queued_callback(left));
}

} // namespace
