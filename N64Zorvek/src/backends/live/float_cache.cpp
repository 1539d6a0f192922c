// The floating-point half of the register cache: which xmm register holds which floating-point
// register, kept exact in the context wherever the general registers are (see RegisterCache).
#include "live_state.hpp"

namespace N64Zorvek {

void LiveGenerator::State::write_back_float(int xmm) {
    FloatCache& floats = cache.floats;
    // A value newer than its slot belongs to a floating-point register.
    KAVRIN_ASSERT(!floats.dirty[xmm] || floats.fpr_of[xmm] >= 0);
    if (floats.dirty[xmm]) {
        const x86::Mem slot = fpr_slot(static_cast<unsigned>(floats.fpr_of[xmm]));
        if (floats.whole[xmm]) {
            a.movsd(slot, float_cache_registers[xmm]);
        } else {
            a.movss(x86::Mem(slot).cloneResized(4), float_cache_registers[xmm]);
        }
        floats.dirty[xmm] = false;
    }
}

void LiveGenerator::State::evict_float(int xmm) {
    FloatCache& floats = cache.floats;
    if (floats.fpr_of[xmm] >= 0) {
        write_back_float(xmm);
        floats.xmm_of[static_cast<size_t>(floats.fpr_of[xmm])] = -1;
        floats.fpr_of[xmm] = -1;
    }
}

int LiveGenerator::State::bind_float(unsigned f) {
    FloatCache& floats = cache.floats;
    int xmm = floats.xmm_of[f];
    if (xmm < 0) {
        // A free register, else the one used longest ago.
        xmm = 0;
        for (int candidate = 0; candidate < float_cache_size; candidate++) {
            if (floats.fpr_of[candidate] < 0) {
                xmm = candidate;
                break;
            }
            if (floats.last_use[candidate] < floats.last_use[xmm]) {
                xmm = candidate;
            }
        }
        evict_float(xmm);
        floats.xmm_of[f] = static_cast<int8_t>(xmm);
        floats.fpr_of[xmm] = static_cast<int8_t>(f);
        floats.dirty[xmm] = false;
        floats.whole[xmm] = false;
    }
    floats.last_use[xmm] = ++use_clock;
    return xmm;
}

void LiveGenerator::State::load_float(int xmm, unsigned f, bool whole) {
    if (whole) {
        a.movsd(float_cache_registers[xmm], fpr_slot(f));
    } else {
        a.movss(float_cache_registers[xmm], x86::dword_ptr(reg_ctx, fpr_offset(f)));
    }
}

x86::Xmm LiveGenerator::State::fpr(unsigned f, bool whole) {
    FloatCache& floats = cache.floats;
    const bool cached = floats.xmm_of[f] >= 0;
    const int xmm = bind_float(f);
    if (!cached || (whole && !floats.whole[xmm])) {
        write_back_float(xmm);
        load_float(xmm, f, whole);
        floats.whole[xmm] = whole;
    }
    return float_cache_registers[xmm];
}

x86::Xmm LiveGenerator::State::fpr_for_write(unsigned f, bool whole) {
    FloatCache& floats = cache.floats;
    const int xmm = bind_float(f);
    if (!whole && floats.whole[xmm]) {
        write_back_float(xmm); // the slot's high word stays what it was
    }
    floats.dirty[xmm] = true;
    floats.whole[xmm] = whole;
    return float_cache_registers[xmm];
}

x86::Xmm LiveGenerator::State::fpr_result(unsigned f, unsigned source, bool whole) {
    if (f != source) {
        return fpr_for_write(f, whole);
    }
    FloatCache& floats = cache.floats;
    const int xmm = floats.xmm_of[f];
    KAVRIN_ASSERT(xmm >= 0);
    floats.dirty[xmm] = true;
    floats.whole[xmm] = floats.whole[xmm] || whole;
    return float_cache_registers[xmm];
}

void LiveGenerator::State::fpr_bits_into(const x86::Gp& dst, unsigned f, bool whole) {
    FloatCache& floats = cache.floats;
    const int xmm = floats.xmm_of[f];
    if (xmm >= 0 && (!whole || floats.whole[xmm])) {
        floats.last_use[xmm] = ++use_clock;
        if (whole) {
            a.movq(dst.r64(), float_cache_registers[xmm]);
        } else {
            a.movd(dst.r32(), float_cache_registers[xmm]);
        }
        return;
    }
    if (xmm >= 0) {
        write_back_float(xmm);
    }
    if (whole) {
        a.mov(dst.r64(), fpr_slot(f));
    } else {
        a.mov(dst.r32(), x86::dword_ptr(reg_ctx, fpr_offset(f)));
    }
}

x86::Mem LiveGenerator::State::odd_word_view(unsigned f, bool write) {
    KAVRIN_ASSERT((f & 1) != 0);
    for (unsigned aliased : {f - 1, f}) {
        const int xmm = cache.floats.xmm_of[aliased];
        if (xmm >= 0 && write) {
            evict_float(xmm);
        } else if (xmm >= 0) {
            write_back_float(xmm);
        }
    }
    evict(rdx_cache_register);
    a.mov(x86::rdx, x86::qword_ptr(reg_ctx, offsetof(zorvek_context, f_odd_base)));
    return x86::dword_ptr(x86::rdx, static_cast<int32_t>(8 * (f - 1)));
}

void LiveGenerator::State::flush_floats() {
    if (cache.floats.empty()) {
        return;
    }
    for (int xmm = 0; xmm < float_cache_size; xmm++) {
        write_back_float(xmm);
    }
}

void LiveGenerator::State::load_floats(const FloatCache& target) {
    for (int xmm = 0; xmm < float_cache_size; xmm++) {
        const int8_t f = target.fpr_of[xmm];
        if (f >= 0 && cache.floats.xmm_of[static_cast<size_t>(f)] != xmm) {
            load_float(xmm, static_cast<unsigned>(f), target.whole[xmm]);
        }
    }
}

void LiveGenerator::State::enter_loop_floats(const Loop& loop) {
    FloatCache& floats = cache.floats;
    for (int xmm = 0; xmm < float_cache_size; xmm++) {
        if (floats.fpr_of[xmm] >= 0 && (loop.floats >> floats.fpr_of[xmm] & 1) == 0) {
            evict_float(xmm);
        }
    }
    for (unsigned f = 0; f < float_registers; f++) {
        if ((loop.floats >> f & 1) == 0) {
            continue;
        }
        if (floats.xmm_of[f] < 0) {
            if (std::find(floats.fpr_of.begin(), floats.fpr_of.end(), -1) == floats.fpr_of.end()) {
                break; // the loop keeps no more than fit
            }
            fpr(f, false);
        }
        const int xmm = floats.xmm_of[f];
        if ((loop.floats_written >> f & 1) != 0 && !floats.dirty[xmm]) {
            // Equal to its slot, so its low word alone may count as newer: the loop's single and
            // word writes then go to the register without a store first, and the jumps back
            // store nothing.
            floats.dirty[xmm] = true;
            floats.whole[xmm] = false;
        }
    }
}

// As enter() does for the general registers. A value the state holds whole where the path holds
// its low word alone is read from its slot again; one the path holds whole and newer than its slot
// where the state holds the low word alone is written back, since the state's write-back would
// store the low word alone. The values of a cycle of moves go through xmm0.
void LiveGenerator::State::enter_floats(FloatCache& target, bool may_shrink) {
    FloatCache& floats = cache.floats;
    if (floats.empty() && target.empty()) {
        return; // most labels of integer code
    }
    std::array<int, float_cache_size> move_to; // where each register's value goes, or -1
    move_to.fill(-1);
    std::array<bool, float_cache_size> reload{};
    for (int xmm = 0; xmm < float_cache_size; xmm++) {
        const int8_t f = floats.fpr_of[xmm];
        if (f < 0) {
            continue;
        }
        const int to = target.xmm_of[static_cast<size_t>(f)];
        if (to < 0 || !target.dirty[to] || (floats.whole[xmm] && !target.whole[to]) ||
            (target.whole[to] && !floats.whole[xmm])) {
            write_back_float(xmm);
        }
        if (to >= 0 && target.whole[to] && !floats.whole[xmm]) {
            reload[static_cast<size_t>(to)] = true;
        } else if (to >= 0 && to != xmm) {
            move_to[static_cast<size_t>(xmm)] = to;
        }
    }
    for (int xmm = 0; xmm < float_cache_size; xmm++) {
        const int8_t f = target.fpr_of[xmm];
        if (may_shrink && f >= 0 && !target.dirty[xmm] && floats.xmm_of[static_cast<size_t>(f)] < 0) {
            target.xmm_of[static_cast<size_t>(f)] = -1;
            target.fpr_of[xmm] = -1;
        }
    }
    move_chains(move_to,
                [&](int from, int to) { a.movaps(float_cache_registers[to], float_cache_registers[from]); });
    // What is left are cycles: each is rotated through xmm0.
    for (int first = 0; first < float_cache_size; first++) {
        if (move_to[static_cast<size_t>(first)] < 0) {
            continue;
        }
        a.movaps(x86::xmm0, float_cache_registers[first]);
        int at = first;
        for (;;) {
            // The register whose value goes to `at`.
            int from = 0;
            while (move_to[static_cast<size_t>(from)] != at) {
                from++;
            }
            move_to[static_cast<size_t>(from)] = -1;
            if (from == first) {
                a.movaps(float_cache_registers[at], x86::xmm0);
                break;
            }
            a.movaps(float_cache_registers[at], float_cache_registers[from]);
            at = from;
        }
    }
    for (int xmm = 0; xmm < float_cache_size; xmm++) {
        const int8_t f = target.fpr_of[xmm];
        if (f >= 0 && (floats.xmm_of[static_cast<size_t>(f)] < 0 || reload[static_cast<size_t>(xmm)])) {
            load_float(xmm, static_cast<unsigned>(f), target.whole[xmm]);
        }
    }
}

} // namespace N64Zorvek
