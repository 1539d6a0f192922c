// Ring operations on the boot thread (a game thread without a guest thread, which may do everything
// but wait), messages posted by other host threads, and the event registrations.
#include "kavrin/events.hpp"
#include "kavrin/message_queue.hpp"
#include "kavrin/posted_messages.hpp"
#include "support/scenario.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using kavrin::test::Scenario;
using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr uint32_t no_block = 0;
constexpr uint32_t failed = 0xFFFFFFFF;

class MessageQueues : public testing::Test {
protected:
    uint32_t load(uint32_t address) {
        return zorvek::load_u32(s.rdram(), zorvek::sign_extend_address(address));
    }
    void store(uint32_t address, uint32_t value) {
        zorvek::store_u32(s.rdram(), zorvek::sign_extend_address(address), value);
    }
    uint32_t send(uint32_t queue, uint32_t message) {
        return s.call(kavrin::osSendMesg_zorvek, {queue, message, no_block});
    }
    uint32_t jam(uint32_t queue, uint32_t message) {
        return s.call(kavrin::osJamMesg_zorvek, {queue, message, no_block});
    }
    uint32_t receive(uint32_t queue, uint32_t out) {
        return s.call(kavrin::osRecvMesg_zorvek, {queue, out, no_block});
    }
    // Every message the queue holds, oldest first, taken out.
    std::vector<uint32_t> drain(uint32_t queue) {
        std::vector<uint32_t> messages;
        while (receive(queue, slot) == 0) {
            messages.push_back(load(slot));
        }
        return messages;
    }
    int32_t field(uint32_t queue, uint32_t offset) { return static_cast<int32_t>(load(queue + offset)); }

    void SetUp() override { slot = s.new_message_queue(1) + 0x18; }
    void TearDown() override { kavrin::set_event_flags({}); }

    Scenario s{{}};
    uint32_t slot = 0;
};

TEST_F(MessageQueues, JamAtFirstZeroUsesTheLastSlotAndIsReceivedFirst) {
    uint32_t queue = s.new_message_queue(8);
    EXPECT_EQ(send(queue, 1), 0u);
    EXPECT_EQ(send(queue, 2), 0u);
    EXPECT_EQ(jam(queue, 9), 0u);
    EXPECT_EQ(field(queue, kavrin::os_mesg_queue::first), 7);
    EXPECT_EQ(load(load(queue + kavrin::os_mesg_queue::messages) + 7 * 4), 9u);
    EXPECT_THAT(drain(queue), ElementsAre(9, 1, 2));
}

TEST_F(MessageQueues, RingWrapsAroundItsEnd) {
    uint32_t queue = s.new_message_queue(3);
    std::vector<uint32_t> received;
    for (uint32_t message = 1; message <= 7; message++) {
        EXPECT_EQ(send(queue, message), 0u);
        EXPECT_EQ(send(queue, message + 100), 0u);
        ASSERT_EQ(receive(queue, slot), 0u);
        received.push_back(load(slot));
        ASSERT_EQ(receive(queue, slot), 0u);
        received.push_back(load(slot));
    }
    EXPECT_THAT(received, ElementsAre(1, 101, 2, 102, 3, 103, 4, 104, 5, 105, 6, 106, 7, 107));
}

TEST_F(MessageQueues, NonBlockingCallsFailWithoutChangingAnything) {
    uint32_t queue = s.new_message_queue(2);
    store(slot, 0xDEADBEEF);
    EXPECT_EQ(receive(queue, slot), failed);
    EXPECT_EQ(load(slot), 0xDEADBEEFu);
    send(queue, 1);
    send(queue, 2);
    EXPECT_EQ(send(queue, 3), failed);
    EXPECT_EQ(jam(queue, 4), failed);
    EXPECT_EQ(field(queue, kavrin::os_mesg_queue::valid_count), 2);
    EXPECT_EQ(field(queue, kavrin::os_mesg_queue::first), 0);
    EXPECT_THAT(drain(queue), ElementsAre(1, 2));
}

TEST_F(MessageQueues, ReceiveIntoAddressZeroConsumesTheOldest) {
    uint32_t queue = s.new_message_queue(4);
    send(queue, 1);
    send(queue, 2);
    EXPECT_EQ(receive(queue, 0), 0u);
    EXPECT_THAT(drain(queue), ElementsAre(2));
}

// A host thread that is no game thread only posts; sends never fail for it, and what a full queue
// cannot take is dropped when the game side applies it.
TEST_F(MessageQueues, SendFromAHostThreadIsPostedAndDroppedWhenTheQueueIsFull) {
    uint32_t queue = s.new_message_queue(2);
    send(queue, 1);
    uint32_t results[2] = {0xFFFF, 0xFFFF};
    std::thread host([&] {
        zorvek_context ctx;
        zorvek::init_context(ctx);
        for (uint32_t i = 0; i < 2; i++) {
            ctx.r4 = zorvek::sign_extend(queue);
            ctx.r5 = 10 + i;
            ctx.r6 = 1; // blocking: a host thread never waits
            kavrin::osSendMesg_zorvek(s.rdram(), &ctx);
            results[i] = static_cast<uint32_t>(ctx.r2);
        }
    });
    host.join();
    EXPECT_THAT(results, ElementsAre(0, 0));
    EXPECT_EQ(field(queue, kavrin::os_mesg_queue::valid_count), 1) << "posting does not touch guest queues";
    kavrin::apply_posted_messages(s.rdram()); // 10 fills the last slot, 11 finds the queue full
    EXPECT_THAT(drain(queue), ElementsAre(1, 10)) << "the second message was dropped";
}

// The full-queue rule per event kind: with its flag set a message waits for room, otherwise it is
// dropped. Run with the shell's flags and with their inverse, so that it is the flag that decides.
TEST_F(MessageQueues, FullQueueKeepsOrDropsEachEventKindByItsFlag) {
    const kavrin::EventFlags shell_flags = {true, true, true, false, false, false, true};
    kavrin::EventFlags inverse;
    for (size_t kind = 0; kind < kavrin::event_kind_count; kind++) {
        inverse[kind] = !shell_flags[kind];
    }
    for (const kavrin::EventFlags& flags : {shell_flags, inverse}) {
        kavrin::set_event_flags(flags);
        for (uint32_t kind = 0; kind < kavrin::event_kind_count; kind++) {
            SCOPED_TRACE("kind " + std::to_string(kind) + (flags[kind] ? " kept" : " dropped"));
            uint32_t queue = s.new_message_queue(1);
            send(queue, 1);
            std::thread host(
                [&] { kavrin::post_message(queue, 100 + kind, false, kavrin::EventKind{kind}); });
            host.join();
            kavrin::apply_posted_messages(s.rdram()); // the queue is full: kept or dropped
            EXPECT_EQ(field(queue, kavrin::os_mesg_queue::valid_count), 1);
            // Each receive applies the posted messages first, so a kept message follows into the room.
            std::vector<uint32_t> expected = {1};
            if (flags[kind]) {
                expected.push_back(100 + kind);
            }
            EXPECT_THAT(drain(queue), ElementsAreArray(expected));
        }
    }
}

TEST_F(MessageQueues, KeptMessagesAreRetriedInTheirOrderAndJamGoesToTheFront) {
    uint32_t queue = s.new_message_queue(2);
    send(queue, 1);
    send(queue, 2);
    kavrin::post_queued_message({queue, 10, false, true});
    kavrin::post_queued_message({queue, 11, false, true});
    kavrin::post_queued_message({queue, 12, true, true});
    kavrin::apply_posted_messages(s.rdram());
    EXPECT_EQ(field(queue, kavrin::os_mesg_queue::valid_count), 2);
    // Every receive applies what was kept before it takes a message: each freed slot is filled by the
    // oldest kept message, and the jammed one goes before what is already queued.
    EXPECT_THAT(drain(queue), ElementsAre(1, 2, 10, 12, 11));
}

TEST_F(MessageQueues, PostedMessagesForQueueZeroAreDiscarded) {
    kavrin::set_event_flags({true, true, true, true, true, true, true});
    kavrin::post_message(0, 5, false, kavrin::EventKind::timer);
    kavrin::apply_posted_messages(s.rdram());
    uint32_t queue = s.new_message_queue(1);
    kavrin::post_message(queue, 6, false, kavrin::EventKind::timer);
    kavrin::apply_posted_messages(s.rdram());
    EXPECT_THAT(drain(queue), ElementsAre(6)) << "nothing was left behind for queue 0";
}

TEST_F(MessageQueues, EventRegistrationsStoreOnlyTheEventsTheGameCanRegister) {
    uint32_t queue = s.new_message_queue(4);
    for (uint32_t event : {4u, 5u, 6u, 7u, 9u, 0u, 8u}) {
        s.call(kavrin::osSetEventMesg_zorvek, {event, queue, 0x100 + event});
    }
    EXPECT_EQ(kavrin::event_message(kavrin::OsEvent::sp).message, 0x104u);
    EXPECT_EQ(kavrin::event_message(kavrin::OsEvent::si).message, 0x105u);
    EXPECT_EQ(kavrin::event_message(kavrin::OsEvent::vi).message, 0x106u);
    EXPECT_EQ(kavrin::event_message(kavrin::OsEvent::dp).message, 0x109u);
    std::thread host([] {
        kavrin::post_event(kavrin::OsEvent::vi, kavrin::EventKind::video_interrupt);
        kavrin::post_event(kavrin::OsEvent::dp, kavrin::EventKind::dp);
    });
    host.join();
    kavrin::apply_posted_messages(s.rdram());
    EXPECT_THAT(drain(queue), ElementsAre(0x106, 0x109));

    s.call(kavrin::osSetEventMesg_zorvek, {6, 0, 0});
    kavrin::post_event(kavrin::OsEvent::vi, kavrin::EventKind::video_interrupt);
    kavrin::apply_posted_messages(s.rdram());
    EXPECT_THAT(drain(queue), ElementsAre()) << "an unregistered event delivers nothing";
    for (uint32_t event : {4u, 5u, 9u}) {
        s.call(kavrin::osSetEventMesg_zorvek, {event, 0, 0});
    }
}

} // namespace
