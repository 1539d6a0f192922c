// Which guest register each host cache register holds.
#pragma once

#include "host_registers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace N64Zorvek::live {

using namespace asmjit;
using x86::CondCode;

template <size_t size, typename T>
constexpr std::array<T, size> filled(T value) {
    std::array<T, size> values{};
    values.fill(value);
    return values;
}

// Which guest register each cache register holds, and whether it holds a value newer than its
// slot. Within a straight-line run a guest register is read from its slot at most once and written
// back at most once; a value overwritten before then is never stored. The context is exact
// wherever code outside the function can see it: before every call and return. Inside the
// function, newer values stay in their registers across jumps and labels: each label has one state
// (which register holds which guest register, and which may be newer than its slot), and every
// path into it is brought to that state (State::enter), so the paths that join there agree.
// The result of a 32-bit addition or small shift is the sign extension of its low word; it is
// kept as the low word alone (`low_word`) until something needs all 64 bits, which is never the
// case for the 32-bit operations and stores that most such results feed. A label state keeps a
// register as its low word only where every path into the label brings a sign-extended word.
//
// Floating-point registers are cached in xmm registers under the same rules (`floats`). A cached
// register holds its 64-bit slot in the low quadword (`whole`), or only its low word, where a
// single or a word was written or loaded: the slot's high word is then the one in the context, and
// writing back stores the low word alone. With FR = 0 an odd register's word is the high word of
// the even slot below it, and which mode holds is known only when the code runs: a word view of
// an odd register goes to the context, after writing back both slots it may alias (and, for a
// write, forgetting them).
struct FloatCache {
    // The float cache register of each floating-point register, and the reverse; -1 for none.
    std::array<int8_t, float_registers> xmm_of = filled<float_registers>(int8_t{-1});
    std::array<int8_t, float_cache_size> fpr_of = filled<float_cache_size>(int8_t{-1});
    std::array<bool, float_cache_size> dirty{};
    std::array<bool, float_cache_size> whole{};
    std::array<uint32_t, float_cache_size> last_use{};

    void clear() {
        static constexpr FloatCache empty{};
        *this = empty;
    }
    bool empty() const {
        return std::all_of(fpr_of.begin(), fpr_of.end(), [](int8_t reg) { return reg < 0; });
    }
};

// Most values are known to be sign-extended words (`sext`), whether kept whole or as the low word:
// the results of 32-bit operations and word loads, and what bitwise operations make of them. Such a
// register plus a 16-bit displacement stays inside the guarded window around guest memory, so a
// load or store addresses memory from it directly. Label states keep the flag where every path
// into the label has it (see State::enter).
struct RegisterCache {
    // The cache register index of each guest register, and the reverse; -1 for none.
    std::array<int8_t, cached_registers> host_of = filled<cached_registers>(int8_t{-1});
    std::array<int8_t, cache_size> guest_of = filled<cache_size>(int8_t{-1});
    std::array<bool, cache_size> dirty{};
    std::array<bool, cache_size> low_word{}; // only the low 32 bits are kept (implies `sext`)
    std::array<bool, cache_size> sext{};     // the value is the sign extension of its low 32 bits
    // The register holds the sign extension of the low word of a value that its slot holds (it is
    // never newer than the slot): the base of memory accesses, whose address is formed from the low
    // word alone. Whole reads go to the slot. Label states never hold one (State::drop_narrowed).
    std::array<bool, cache_size> narrowed{};
    // What the register holds does not count: the guest register holds this value (0 or 1, else
    // -1 for none), the result of a comparison that a branch on it left known on each of its paths.
    // It is made in the register where something reads it, and stored as a constant at a write-back
    // (see State::widen and State::write_back). Label states keep one where every path into the
    // label brings it (see State::enter).
    std::array<int8_t, cache_size> constant = filled<cache_size>(int8_t{-1});
    std::array<uint32_t, cache_size> last_use{};
    // A bit per guest register whose slot holds a sign-extended word: one written back from a
    // register known to hold one, so that a value given up and read again keeps what is known of
    // it (see State::write_back). Calls forget it with the rest; loop heads and jump-table targets
    // count on none.
    uint64_t sext_slots = 0;
    FloatCache floats;

    // A copy of the empty cache, which takes a fraction of the fills that make one: caches are
    // cleared at every jump and label.
    void clear() {
        static constexpr RegisterCache empty{};
        *this = empty;
    }
    bool empty() const {
        return std::all_of(guest_of.begin(), guest_of.end(), [](int8_t reg) { return reg < 0; }) &&
               floats.empty();
    }
};

// Emits through `move(from, to)` the moves of `move_to` (where each register's value goes, or -1;
// no two values go to one register) that form chains, each once no other move still reads its
// destination. What is left in `move_to` are the moves of cycles, which the caller breaks.
template <size_t size, typename Move>
void move_chains(std::array<int, size>& move_to, Move&& move) {
    for (bool moved = true; moved;) {
        moved = false;
        for (size_t from = 0; from < size; from++) {
            const int to = move_to[from];
            if (to >= 0 && move_to[static_cast<size_t>(to)] < 0) {
                move(static_cast<int>(from), to);
                move_to[from] = -1;
                moved = true;
            }
        }
    }
}

} // namespace N64Zorvek::live
