// The map from guest address to host function behind get_function.
//
// get_function sits on the path of every call through a register, so the map is an open-addressing
// table keyed by the 32-bit address: one multiplicative hash, linear probing, at most half full.
// The probe runs over an array of addresses alone (4 bytes a slot, so the game's few thousand
// functions fit the first-level cache) and only the slot found reads the array of functions.
// Address 0 marks an empty slot; the function at address 0, if any, is kept beside the table.
// Entries are only added or replaced, and all of them forgotten at once, which is all the overlay
// lookup needs; there is no erase.
#pragma once

#include "zorvek/context.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvek {

class FunctionMap {
public:
    FunctionMap();

    // The function at the address, or null when there is none.
    zorvek_func* find(uint32_t address) const {
        if (address == empty) {
            return zero_address_func_;
        }
        for (size_t i = slot_of(address);; i = (i + 1) & mask_) {
            uint32_t key = addresses_[i];
            if (key == address) {
                return funcs_[i];
            }
            if (key == empty) {
                return nullptr;
            }
        }
    }
    // Enters the function at the address, replacing an existing entry.
    void insert_or_assign(uint32_t address, zorvek_func* func);
    // Forgets every entry and keeps the capacity.
    void clear();
    size_t size() const { return size_ + (zero_address_func_ != nullptr ? 1 : 0); }

private:
    static constexpr uint32_t empty = 0;

    size_t slot_of(uint32_t address) const {
        // Fibonacci hashing: guest addresses are multiples of 4 clustered in a few ranges, and the
        // top bits of the product spread them evenly.
        return static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void resize(size_t capacity);

    std::vector<uint32_t> addresses_;
    std::vector<zorvek_func*> funcs_;
    size_t mask_ = 0;
    unsigned shift_ = 0;
    size_t size_ = 0; // occupied slots
    zorvek_func* zero_address_func_ = nullptr;
};

} // namespace zorvek
