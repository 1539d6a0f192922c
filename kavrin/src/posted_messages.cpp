#include "kavrin/posted_messages.hpp"

#include "kavrin/message_queue.hpp"
#include "service_queue.hpp"

#include <vector>

namespace kavrin {
namespace {

struct PostedMessageQueue {
    using Element = QueuedMessage;
};

// Many producers (every service thread); consumed only on the game side.
[[gnu::always_inline]] inline moodycamel::BlockingConcurrentQueue<QueuedMessage>& posted_messages() {
    return service_queue<PostedMessageQueue>();
}

// Applies one message; false when it is to be kept for a later try.
bool apply(uint8_t* rdram, const QueuedMessage& posted) {
    if (posted.queue == 0) {
        return true;
    }
    if (!message_queue_full(rdram, posted.queue)) {
        insert_message(rdram, posted.queue, posted.message, posted.jam);
        return true;
    }
    return !posted.requeue_if_full;
}

[[gnu::noinline]] void apply_waiting_messages(uint8_t* rdram) {
    std::vector<QueuedMessage> kept;
    QueuedMessage posted;
    while (posted_messages().try_dequeue(posted)) {
        if (!apply(rdram, posted)) {
            kept.push_back(posted);
        }
    }
    for (const QueuedMessage& message : kept) {
        post_queued_message(message);
    }
}

} // namespace

void post_message(uint32_t queue, uint32_t message, bool jam, EventKind kind) {
    post_queued_message(QueuedMessage{queue, message, jam, requeue_if_full(kind)});
}

void post_queued_message(const QueuedMessage& message) {
    posted_messages().enqueue(message);
}

void apply_posted_messages(uint8_t* rdram) {
    // Every send and receive comes here; mostly nothing is waiting, which the count shows at once.
    if (posted_messages().size_approx() != 0) {
        apply_waiting_messages(rdram);
    }
}

void apply_one_posted_message(uint8_t* rdram) {
    QueuedMessage posted;
    posted_messages().wait_dequeue(posted);
    if (!apply(rdram, posted)) {
        post_queued_message(posted);
    }
}

} // namespace kavrin
