/*
 * Shortens thread names to the host's limit by keeping the start and the end around a '~', and
 * gives them to the calling thread.
 */
#include "kavrin/thread_name.hpp"

#include <pthread.h>

namespace kavrin {
namespace {

constexpr size_t head_bytes = 7;
constexpr size_t tail_bytes = host_thread_name_limit - head_bytes - 1;

bool is_continuation_byte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

std::string host_thread_name(std::string_view name) {
    if (name.size() <= host_thread_name_limit) {
        return std::string{name};
    }
    // Both cuts move off UTF-8 continuation bytes, the head backwards and the tail forwards, so a
    // split character is dropped whole and the result can only get shorter.
    size_t head_end = head_bytes;
    while (head_end > 0 && is_continuation_byte(name[head_end])) {
        head_end--;
    }
    size_t tail_begin = name.size() - tail_bytes;
    while (tail_begin < name.size() && is_continuation_byte(name[tail_begin])) {
        tail_begin++;
    }
    std::string shortened{name.substr(0, head_end)};
    shortened += '~';
    shortened += name.substr(tail_begin);
    return shortened;
}

void name_current_thread(std::string_view name) {
    pthread_setname_np(pthread_self(), host_thread_name(name).c_str());
}

} // namespace kavrin
