// A generational slot map: values live in pages of 4096 slots and are named by 32-bit keys that
// carry the slot's version, so a key of an erased value never finds the value that reuses its
// slot. Keys: bits 0-11 slot within the page, 12-19 page, 20-29 version; bits 30-31 are ignored.
//
// A slot's version is 1 on first use and grows by one on each erase; it skips 0 when it wraps at
// 10 bits, so no live key is ever 0. Freed slots come back oldest first, and only while more than
// 64 are waiting, which keeps a recently erased key from matching again soon.
//
// Values are built in place and never move while they live, so a pointer from get stays valid
// until its key is erased (the UI's open contexts rely on it).
//
// Not thread-safe: the owner locks.
#pragma once

#include "kavrin/invariant.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zorvekui {

template <typename T>
class SlotMap {
public:
    using Key = uint32_t;

    static constexpr uint32_t page_slots = 4096;
    static constexpr uint32_t max_pages = 256;
    static constexpr uint32_t max_version = 0x3FF;
    static constexpr size_t reuse_threshold = 64;

    static constexpr uint32_t slot_of(Key key) { return key & 0xFFFFF; }
    static constexpr uint32_t version_of(Key key) { return (key >> 20) & max_version; }
    static constexpr Key make_key(uint32_t slot, uint32_t version) { return slot | (version << 20); }

    // A new slot holding `value`; 0 (never a valid key) when every slot is in use.
    Key create(T value) { return emplace(std::move(value)); }

    // A new slot whose value is built from the arguments; 0 when every slot is in use.
    template <typename... Args>
    Key emplace(Args&&... args) {
        if (free_keys_.size() > reuse_threshold) {
            const Key key = free_keys_.front();
            free_keys_.pop_front();
            first_live_candidate_ = std::min(first_live_candidate_, slot_of(key));
            Slot& slot = slot_at(slot_of(key));
            // A key on the free list names a free slot of the version it was freed with.
            KAVRIN_ASSERT(slot.free() && slot.version() == version_of(key));
            slot.value.emplace(std::forward<Args>(args)...);
            slot.state = version_of(key);
            ++live_;
            return key;
        }
        const uint32_t index = next_slot_;
        if (index >= page_slots * max_pages) {
            return 0;
        }
        if (index / page_slots >= pages_.size()) {
            pages_.push_back(std::make_unique<Slot[]>(page_slots));
        }
        Slot& slot = slot_at(index);
        slot.value.emplace(std::forward<Args>(args)...);
        slot.state = 1;
        ++next_slot_;
        ++live_;
        return make_key(index, slot.version());
    }

    // The live value of the key, or null.
    T* get(Key key) {
        const uint32_t index = slot_of(key);
        if (index >= next_slot_) {
            return nullptr;
        }
        Slot& slot = slot_at(index);
        // A free slot's state never equals a version: one compare checks both.
        if (slot.state != version_of(key)) {
            return nullptr;
        }
        return &*slot.value;
    }
    T* find(Key key) { return get(key); }

    bool erase(Key key) {
        if (version_of(key) == 0 || find(key) == nullptr) {
            return false;
        }
        Slot& slot = slot_at(slot_of(key));
        slot.state = (slot.version() == max_version ? 1 : slot.version() + 1) | Slot::free_flag;
        slot.value.reset();
        KAVRIN_ASSERT(live_ > 0);
        --live_;
        free_keys_.push_back(make_key(slot_of(key), slot.version()));
        return true;
    }

    size_t size() const { return live_; }

    // Destroys every live value in slot order and forgets every slot: versions start again at 1,
    // so keys issued before may name the values that come after.
    void clear() {
        for (uint32_t index = 0; index < next_slot_; ++index) {
            slot_at(index).value.reset();
        }
        pages_.clear();
        free_keys_.clear();
        next_slot_ = 0;
        first_live_candidate_ = 0;
        live_ = 0;
    }

    // Calls visit(key, value) for every live value in slot order. The visit may not add or erase.
    template <typename Visit>
    void for_each(Visit&& visit) {
        for (uint32_t index = 0; index < next_slot_; ++index) {
            Slot& slot = slot_at(index);
            if (!slot.free()) {
                visit(make_key(index, slot.version()), *slot.value);
            }
        }
    }

    // The live value with the lowest slot index, taken out of the map. Taking every value one after
    // another passes over the slots once: the search goes on from where the last one ended.
    std::optional<T> take_first() {
        for (uint32_t index = first_live_candidate_; index < next_slot_; ++index) {
            Slot& slot = slot_at(index);
            if (!slot.free()) {
                std::optional<T> value = std::move(slot.value);
                erase(make_key(index, slot.version()));
                first_live_candidate_ = index + 1;
                return value;
            }
        }
        first_live_candidate_ = next_slot_;
        return std::nullopt;
    }

private:
    struct Slot {
        static constexpr uint32_t free_flag = 0x10000;
        // The version, with free_flag while the slot holds no value.
        uint32_t state = free_flag;
        std::optional<T> value;

        uint32_t version() const { return state & max_version; }
        bool free() const { return (state & free_flag) != 0; }
    };
    Slot& slot_at(uint32_t index) { return pages_[index / page_slots][index % page_slots]; }

    std::vector<std::unique_ptr<Slot[]>> pages_;
    std::deque<Key> free_keys_;
    uint32_t next_slot_ = 0; // one past the highest slot index ever issued
    // No live slot lies below it; new slots and freed ones given out again never lie below it but
    // lower it.
    uint32_t first_live_candidate_ = 0;
    size_t live_ = 0;
};

} // namespace zorvekui
