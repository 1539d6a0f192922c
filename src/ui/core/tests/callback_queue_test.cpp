/*
 * Checks the queue that holds mod callback records between a UI event and whoever takes them. Each
 * test empties the queue first, because it is shared by the whole process and records left by
 * earlier code would upset the counts. Records are then posted with queue_ui_callback and read
 * back oldest first, to check their contents, the cap and the warning on overflow.
 */
#include "zorvek/ui/core/callback_queue.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;

// Takes records until take_queued_callback returns false, so the queue is empty afterwards and the
// result is in posting order.
std::vector<QueuedCallback> drain() {
    std::vector<QueuedCallback> records;
    QueuedCallback record;
    while (take_queued_callback(record))
        records.push_back(record);
    return records;
}

TEST(CallbackQueue, ARecordKeepsItsOwnCopyOfTheEvent) {
    drain();
    Event event{EventType::Text, EventText{"typed"}};
    queue_ui_callback(ResourceId{0x40100003}, event, UICallback{ContextId{0x00100000}, 0x80001000, 7});
    // Changing the caller's event after posting shows that the record shares nothing with it: the
    // text read back is still "typed".
    std::get<EventText>(event.payload).text = "changed";
    const auto records = drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].element, ResourceId{0x40100003});
    EXPECT_EQ(records[0].event.type, EventType::Text);
    EXPECT_EQ(std::get<EventText>(records[0].event.payload).text, "typed");
    EXPECT_EQ(records[0].callback.context, ContextId{0x00100000});
    EXPECT_EQ(records[0].callback.callback, 0x80001000u);
    EXPECT_EQ(records[0].callback.userdata, 7u);
}

TEST(CallbackQueue, WhileNothingDrainsItHoldsTheCapAndWarnsOncePerOverflow) {
    drain();
    const Event click{EventType::Click, EventClick{1, 2}};
    ::testing::internal::CaptureStderr();
    // The callback number is the loop index, so it tells which records survive. With the cap of
    // 65536, indexes 0 to 65535 are kept and the last 100 are dropped with one warning between
    // them.
    for (uint32_t i = 0; i < max_queued_callbacks + 100; ++i)
        queue_ui_callback(ResourceId{i}, click, UICallback{ContextId{0}, i, 0});
    const std::string first_overflow = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first_overflow,
              "[WARN] The UI callback queue holds 65536 records: mod callbacks are dropped\n");

    QueuedCallback oldest;
    ASSERT_TRUE(take_queued_callback(oldest));
    EXPECT_EQ(oldest.callback.callback, 0u);
    ::testing::internal::CaptureStderr();
    queue_ui_callback(ResourceId{0}, click, UICallback{ContextId{0}, 0xAAAA, 0}); // fits again
    queue_ui_callback(ResourceId{0}, click, UICallback{ContextId{0}, 0xBBBB, 0}); // a new overflow
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), first_overflow);

    const auto records = drain();
    // Record 0 was taken and 0xAAAA filled its place, so the queue runs 1 to 65535 and then
    // 0xAAAA. Index 65534 therefore holds 65535, and 0xBBBB is absent.
    ASSERT_EQ(records.size(), max_queued_callbacks);
    EXPECT_EQ(records.front().callback.callback, 1u);
    EXPECT_EQ(records[max_queued_callbacks - 2].callback.callback, max_queued_callbacks - 1);
    EXPECT_EQ(records.back().callback.callback, 0xAAAAu);
}

} // namespace
