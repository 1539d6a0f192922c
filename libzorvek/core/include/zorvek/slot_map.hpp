// A generational slot map: values live in pages of 4096 slots and are named by 32-bit keys that
// carry the slot's version, so a key of an erased value never finds the value that reuses its
// slot. Keys: bits 0-11 slot within the page, 12-19 page, 20-29 version; bits 30-31 are ignored.
// A page keeps its values apart from the slots' stamps, so a lookup's compare reads a small dense
// array and touches the value only when it is live.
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
#include <iterator>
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
            Page& page = page_of(slot_of(key));
            uint32_t& stamp = page.stamps[slot_of(key) % page_slots];
            // A key on the free list names a free slot of the version it was freed with.
            KAVRIN_ASSERT(stamp == (key | free_stamp));
            std::construct_at(&page.values[slot_of(key) % page_slots].value, std::forward<Args>(args)...);
            stamp = key;
            ++live_;
            return key;
        }
        const uint32_t index = next_slot_;
        if (index >= page_slots * max_pages) {
            return 0;
        }
        if (index / page_slots >= pages_.size()) {
            pages_.push_back(std::make_unique<Page>());
        }
        Page& page = page_of(index);
        const Key key = make_key(index, 1);
        std::construct_at(&page.values[index % page_slots].value, std::forward<Args>(args)...);
        page.stamps[index % page_slots] = key;
        ++next_slot_;
        ++live_;
        return key;
    }

    // The live value of the key, or null.
    T* get(Key key) {
        const uint32_t index = slot_of(key);
        if (index >= next_slot_) {
            return nullptr;
        }
        Page& page = page_of(index);
        // A live slot's stamp is its key; a free slot's carries a bit that no key compared keeps.
        if (page.stamps[index % page_slots] != (key & key_bits)) {
            return nullptr;
        }
        return &page.values[index % page_slots].value;
    }
    T* find(Key key) { return get(key); }

    bool erase(Key key) {
        if (get(key) == nullptr) {
            return false;
        }
        const uint32_t index = slot_of(key);
        Page& page = page_of(index);
        const uint32_t version = version_of(key);
        const Key freed = make_key(index, version == max_version ? 1 : version + 1);
        page.stamps[index % page_slots] = freed | free_stamp;
        std::destroy_at(&page.values[index % page_slots].value);
        KAVRIN_ASSERT(live_ > 0);
        --live_;
        free_keys_.push_back(freed);
        return true;
    }

    size_t size() const { return live_; }

    // Destroys every live value in slot order and forgets every slot: versions start again at 1,
    // so keys issued before may name the values that come after.
    void clear() {
        for (const std::unique_ptr<Page>& page : pages_) {
            page->destroy_values();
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
            Page& page = page_of(index);
            const uint32_t stamp = page.stamps[index % page_slots];
            if ((stamp & free_stamp) == 0) {
                visit(Key(stamp), page.values[index % page_slots].value);
            }
        }
    }

    // The live value with the lowest slot index, taken out of the map. Taking every value one after
    // another passes over the slots once: the search goes on from where the last one ended.
    std::optional<T> take_first() {
        for (uint32_t index = first_live_candidate_; index < next_slot_; ++index) {
            Page& page = page_of(index);
            const uint32_t stamp = page.stamps[index % page_slots];
            if ((stamp & free_stamp) == 0) {
                std::optional<T> value = std::move(page.values[index % page_slots].value);
                erase(stamp);
                first_live_candidate_ = index + 1;
                return value;
            }
        }
        first_live_candidate_ = next_slot_;
        return std::nullopt;
    }

private:
    // Bits 30-31 of a key are the caller's; a free slot's stamp has bit 31 set.
    static constexpr uint32_t key_bits = 0x3FFFFFFF;
    static constexpr uint32_t free_stamp = 0x80000000;

    // Room for one value, built and destroyed by the map.
    union Storage {
        Storage() {}
        ~Storage() {}
        T value;
    };
    struct Page {
        Storage values[page_slots];
        // Each slot's key while it is live; the key of its next value, with free_stamp, while it is
        // free; a bare free_stamp while it was never handed out.
        uint32_t stamps[page_slots];

        Page() { std::fill(std::begin(stamps), std::end(stamps), free_stamp); }
        ~Page() { destroy_values(); }
        // Destroys the live values in slot order and marks their slots free.
        void destroy_values() {
            for (uint32_t slot = 0; slot < page_slots; ++slot) {
                if ((stamps[slot] & free_stamp) == 0) {
                    std::destroy_at(&values[slot].value);
                    stamps[slot] |= free_stamp;
                }
            }
        }
    };
    Page& page_of(uint32_t index) { return *pages_[index / page_slots]; }

    std::vector<std::unique_ptr<Page>> pages_;
    std::deque<Key> free_keys_;
    uint32_t next_slot_ = 0; // one past the highest slot index ever issued
    // No live slot lies below it; new slots and freed ones given out again never lie below it but
    // lower it.
    uint32_t first_live_candidate_ = 0;
    size_t live_ = 0;
};

} // namespace zorvekui
