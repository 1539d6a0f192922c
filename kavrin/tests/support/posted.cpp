/*
 * Polls a guest queue from the host side: each round first applies the posted messages, then
 * drains the queue without blocking, until enough words have come or the deadline has passed.
 */
#include "posted.hpp"

#include "kavrin/message_queue.hpp"
#include "kavrin/posted_messages.hpp"
#include "zorvek/memory.hpp"

#include <thread>

namespace kavrin::test {

std::vector<uint32_t> collect_messages(Scenario& scenario, uint32_t queue, size_t count,
                                       std::chrono::milliseconds timeout) {
    constexpr uint32_t received = 0x80010000;
    std::vector<uint32_t> messages;
    auto give_up = std::chrono::steady_clock::now() + timeout;
    while (messages.size() < count && std::chrono::steady_clock::now() < give_up) {
        apply_posted_messages(scenario.rdram());
        // The size test comes first, so a message beyond `count` stays in the queue for the next
        // call.
        while (messages.size() < count && receive_message(scenario.rdram(), queue, received, false)) {
            messages.push_back(zorvek::load_u32(scenario.rdram(), zorvek::sign_extend_address(received)));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return messages;
}

} // namespace kavrin::test
