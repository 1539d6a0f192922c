/*
 * Maps guest addresses to functions with an open-addressing hash table: two parallel arrays,
 * probed linearly from slot_of. The capacity stays a power of two, so the mask can wrap the probe
 * index. The key value empty marks a free slot, so a function at that address is kept in a field
 * of its own.
 */
#include "zorvek/function_map.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace zorvek {
namespace {

constexpr size_t initial_capacity = 1024;

} // namespace

FunctionMap::FunctionMap() {
    resize(initial_capacity);
}

void FunctionMap::insert_or_assign(uint32_t address, zorvek_func* func) {
    if (address == empty) {
        zero_address_func_ = func;
        return;
    }
    // Keeps the table at most half full, so a probe always meets a free slot: entry 513 grows 1024
    // slots to 2048.
    if (2 * (size_ + 1) > addresses_.size()) {
        resize(2 * addresses_.size());
    }
    for (size_t i = slot_of(address);; i = (i + 1) & mask_) {
        if (addresses_[i] == address) {
            funcs_[i] = func;
            return;
        }
        if (addresses_[i] == empty) {
            addresses_[i] = address;
            funcs_[i] = func;
            size_++;
            return;
        }
    }
}

void FunctionMap::clear() {
    std::fill(addresses_.begin(), addresses_.end(), empty);
    std::fill(funcs_.begin(), funcs_.end(), nullptr);
    size_ = 0;
    zero_address_func_ = nullptr;
}

void FunctionMap::resize(size_t capacity) {
    std::vector<uint32_t> old_addresses = std::exchange(addresses_, std::vector<uint32_t>(capacity, empty));
    std::vector<zorvek_func*> old_funcs = std::exchange(funcs_, std::vector<zorvek_func*>(capacity, nullptr));
    // Mask and shift must match the new capacity before entries are reinserted. For 1024 slots the
    // shift is 64 - 10 = 54, which leaves 10 bits of a 64-bit value.
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
    size_ = 0;
    for (size_t i = 0; i < old_addresses.size(); i++) {
        if (old_addresses[i] != empty) {
            insert_or_assign(old_addresses[i], old_funcs[i]);
        }
    }
}

} // namespace zorvek
