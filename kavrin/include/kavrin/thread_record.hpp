// The console's thread record (OSThread) as it lies in guest memory, and the thread queues built
// from such records.
//
// Records stay where the game put them and are read and written in place by the byte rules of guest
// memory. A thread queue is a list of records chained through `next`, ordered by descending
// priority; its head is one 32-bit word. Wherever a queue is passed as a guest address, it is the
// address of that head word, except for the run queue, whose head is a host word of the OS layer
// named by run_queue.
#pragma once

#include "zorvek/memory.hpp"

#include <cstdint>
#include <cstring>

namespace kavrin {

struct KavrinThreadContext;

// The marker that names the run queue where a queue's guest address is expected.
inline constexpr uint32_t run_queue = 0xFFFFFFFF;

// Guest offsets of the record's fields the OS layer uses; other bytes are left untouched.
namespace os_thread {
inline constexpr uint32_t next = 0x00;                  // u32: next record on the queue, 0 ends it
inline constexpr uint32_t priority = 0x04;              // s32: larger runs first
inline constexpr uint32_t queue = 0x08;                 // u32: the queue the thread is on, run_queue, or 0
inline constexpr uint32_t state = 0x10;                 // u16: 0 until first started or made ready, then 1
inline constexpr uint32_t id = 0x14;                    // s32
inline constexpr uint32_t context = 0x20;               // 8 bytes: host pointer to the KavrinThreadContext
inline constexpr uint32_t initial_stack_pointer = 0x28; // u32
static_assert(context % 8 == 0, "the host pointer is stored as one aligned 64-bit value");
} // namespace os_thread

// A view of one record. Cheap to copy; holds no state of its own.
class ThreadRecord {
public:
    ThreadRecord(uint8_t* rdram, uint32_t address) : rdram_(rdram), address_(address) {}

    uint32_t address() const { return address_; }

    uint32_t next() const { return load(os_thread::next); }
    void set_next(uint32_t value) const { store(os_thread::next, value); }
    int32_t priority() const { return static_cast<int32_t>(load(os_thread::priority)); }
    void set_priority(int32_t value) const { store(os_thread::priority, static_cast<uint32_t>(value)); }
    uint32_t queue() const { return load(os_thread::queue); }
    void set_queue(uint32_t value) const { store(os_thread::queue, value); }
    uint16_t state() const { return zorvek::load_u16(rdram_, field(os_thread::state)); }
    void set_state(uint16_t value) const { zorvek::store_u16(rdram_, field(os_thread::state), value); }
    int32_t id() const { return static_cast<int32_t>(load(os_thread::id)); }
    void set_id(int32_t value) const { store(os_thread::id, static_cast<uint32_t>(value)); }
    uint32_t initial_stack_pointer() const { return load(os_thread::initial_stack_pointer); }
    void set_initial_stack_pointer(uint32_t value) const { store(os_thread::initial_stack_pointer, value); }

    KavrinThreadContext* context() const {
        KavrinThreadContext* value;
        std::memcpy(&value, zorvek::host_pointer(rdram_, field(os_thread::context)), sizeof(value));
        return value;
    }
    void set_context(KavrinThreadContext* value) const {
        std::memcpy(zorvek::host_pointer(rdram_, field(os_thread::context)), &value, sizeof(value));
    }

private:
    // A record lies inside guest memory, so no field's address wraps past the top of the 32-bit
    // space: the offset is added to the sign-extended base, which leaves one base for every field.
    zorvek::gpr field(uint32_t offset) const { return zorvek::sign_extend_address(address_) + offset; }
    uint32_t load(uint32_t offset) const { return zorvek::load_u32(rdram_, field(offset)); }
    void store(uint32_t offset, uint32_t value) const { zorvek::store_u32(rdram_, field(offset), value); }

    uint8_t* rdram_;
    uint32_t address_;
};

} // namespace kavrin
