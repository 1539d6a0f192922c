#include "n64zorvek/cpp/register_flow.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace N64Zorvek::tools {
namespace {

constexpr RegisterSet everything_but_r0 = ~RegisterSet{1};

// The steps control may reach next. A jump table's entries are a chain where each may go on to the
// next, and the jump after them goes nowhere of its own: more paths than the jump has, which only
// makes the analysis keep more.
std::vector<std::vector<size_t>> successors(const std::vector<Step>& steps) {
    std::map<LabelId, size_t> placed;
    for (size_t i = 0; i < steps.size(); i++) {
        if (steps[i].kind == StepKind::Label) {
            placed.emplace(steps[i].label, i);
        }
    }
    std::vector<std::vector<size_t>> next(steps.size());
    for (size_t i = 0; i < steps.size(); i++) {
        const bool has_next = i + 1 < steps.size();
        auto jump = [&](LabelId label) {
            if (auto at = placed.find(label); at != placed.end()) {
                next[i].push_back(at->second);
            }
        };
        switch (steps[i].kind) {
        case StepKind::Goto:
            jump(steps[i].label);
            break;
        case StepKind::CaseGoto:
            jump(steps[i].label);
            if (has_next) {
                next[i].push_back(i + 1);
            }
            break;
        case StepKind::BranchOpen:
            if (has_next) {
                next[i].push_back(i + 1);
            }
            for (size_t close = i + 1; close < steps.size(); close++) {
                if (steps[close].kind == StepKind::BranchClose) {
                    next[i].push_back(close);
                    break;
                }
            }
            break;
        case StepKind::TableJump:
        case StepKind::Leave:
        case StepKind::Return:
            break;
        default:
            if (has_next) {
                next[i].push_back(i + 1);
            }
            break;
        }
    }
    return next;
}

// What is stored on the way out of each step besides its own exchanges: `after_step` on the way
// into the label after it, `on_jump` on its jump (a goto's, before it jumps).
struct EdgeStores {
    std::vector<RegisterSet> after_step, on_jump;

    RegisterSet on_edge(size_t from, size_t to) const {
        return on_jump[from] | (to == from + 1 ? after_step[from] : 0);
    }
};

// The registers that may hold a value the context does not have, as each step is reached: a write
// makes a register differ; after a call only one the call neither stores nor lets the callee change
// does, since the context holds what the call stored, what the callee kept, and what it may have
// changed (read back, or dead and never read again). What an edge stores leaves it unchanged there.
// A constant statement that writes again the value the local holds (`rewritten`) changes nothing.
struct Changed {
    std::vector<RegisterSet> before;
    std::vector<bool> reached;
    const std::vector<RegisterSet>* rewritten;

    RegisterSet after(const Step& step, size_t i) const {
        return step.kind == StepKind::Call
                   ? step.writes | (before[i] & ~shown_at_boundaries & ~step.may_change)
                   : before[i] | (step.writes & ~(*rewritten)[i]);
    }
};

Changed changed_before(const std::vector<Step>& steps, const std::vector<std::vector<size_t>>& next,
                       const EdgeStores& stores, const std::vector<RegisterSet>& rewritten) {
    Changed changed{std::vector<RegisterSet>(steps.size(), 0), std::vector<bool>(steps.size(), false),
                    &rewritten};
    if (!steps.empty()) {
        changed.reached[0] = true;
    }
    for (bool moved = !steps.empty(); moved;) {
        moved = false;
        for (size_t i = 0; i < steps.size(); i++) {
            if (!changed.reached[i]) {
                continue;
            }
            const RegisterSet after = changed.after(steps[i], i);
            for (size_t to : next[i]) {
                const RegisterSet merged = changed.before[to] | (after & ~stores.on_edge(i, to));
                if (!changed.reached[to] || merged != changed.before[to]) {
                    changed.reached[to] = true;
                    changed.before[to] = merged;
                    moved = true;
                }
            }
        }
    }
    return changed;
}

// Per step, the registers that every path from it takes to a call, a return or an exit before
// anything writes them: such a boundary stores them wherever they differ from the context.
std::vector<RegisterSet> stored_ahead(const std::vector<Step>& steps,
                                      const std::vector<std::vector<size_t>>& next) {
    std::vector<RegisterSet> ahead(steps.size(), 0);
    for (bool moved = true; moved;) {
        moved = false;
        for (size_t i = steps.size(); i-- > 0;) {
            const StepKind kind = steps[i].kind;
            RegisterSet set = 0;
            if (kind == StepKind::Call || kind == StepKind::Return || kind == StepKind::Leave) {
                set = shown_at_boundaries;
            } else if (!next[i].empty()) {
                set = ~steps[i].writes;
                for (size_t to : next[i]) {
                    set &= ahead[to];
                }
            }
            moved = moved || set != ahead[i];
            ahead[i] = set;
        }
    }
    return ahead;
}

// A loop's head is reached from before the loop and from its end: what only the way in brings as
// changed is stored on that way, once, where a call in the loop would store it at every turn. What a
// goto brings as changed, another way into its label does not, and every path from the label stores
// at a boundary before writing it is stored on the goto, unless an entry of a jump table brings it
// too: the boundary then finds it unchanged, so a value that a loop makes after its call for the
// next turn is stored on the way back, not read at the entry for the first turn's call, and a value
// only some ways to a return change is not read at the entry for the others.
EdgeStores stores_on_edges(const std::vector<Step>& steps, const std::vector<std::vector<size_t>>& next,
                           const std::vector<RegisterSet>& rewritten) {
    EdgeStores stores{std::vector<RegisterSet>(steps.size(), 0), std::vector<RegisterSet>(steps.size(), 0)};
    const Changed changed = changed_before(steps, next, stores, rewritten);
    const std::vector<RegisterSet> ahead = stored_ahead(steps, next);
    std::vector<RegisterSet> from_cases(steps.size(), 0), on_every_way(steps.size(), ~RegisterSet{0});
    for (size_t i = 0; i < steps.size(); i++) {
        for (size_t to : next[i]) {
            if (!changed.reached[i]) {
                continue;
            }
            on_every_way[to] &= changed.after(steps[i], i);
            if (steps[i].kind == StepKind::CaseGoto && to != i + 1) {
                from_cases[to] |= changed.after(steps[i], i);
            }
        }
    }
    for (size_t i = 0; i < steps.size(); i++) {
        if (steps[i].kind == StepKind::Goto && next[i].size() == 1 && changed.reached[i]) {
            const size_t to = next[i][0];
            stores.on_jump[i] = changed.after(steps[i], i) & ahead[to] & ~from_cases[to] & ~on_every_way[to];
        }
    }
    std::vector<RegisterSet> from_jumps(steps.size(), 0);
    for (size_t i = 0; i < steps.size(); i++) {
        for (size_t to : next[i]) {
            if (to != i + 1 && changed.reached[i]) {
                from_jumps[to] |= changed.after(steps[i], i) & ~stores.on_jump[i];
            }
        }
    }
    for (size_t i = 0; i + 1 < steps.size(); i++) {
        const bool falls_into_label = steps[i + 1].kind == StepKind::Label && changed.reached[i] &&
                                      std::find(next[i].begin(), next[i].end(), i + 1) != next[i].end();
        if (falls_into_label) {
            stores.after_step[i] = changed.after(steps[i], i) & shown_at_boundaries & ~from_jumps[i + 1];
        }
    }
    // A label after another one that stores on the way in is reached with less changed than the flow
    // without stores found: what it would store again the context already holds.
    const Changed stored = changed_before(steps, next, stores, rewritten);
    for (size_t i = 0; i < steps.size(); i++) {
        const RegisterSet after = stored.reached[i] ? stored.after(steps[i], i) : 0;
        stores.after_step[i] &= after;
        stores.on_jump[i] &= after;
    }
    return stores;
}

// Which values that the context holds are read from it where a path first wants them rather than
// where they come from, by where they come from: the entry, a call (what the context holds after
// it), and a store on the way into a label (after which the local may be forgotten).
struct LazySources {
    RegisterSet entry = 0, calls = 0, stores = 0;
};

// Where the values the context holds are read, for the sources of `lazy`: per step, the registers
// read before it, and those of them some call brought; and the registers that paths reach both read
// and unread where they are live, which cannot be read where a path first wants them.
struct PlacedLoads {
    std::vector<RegisterSet> load, brought;
    RegisterSet mixed = 0;
};

PlacedLoads place(const std::vector<Step>& steps, const std::vector<std::vector<size_t>>& next,
                  const std::vector<RegisterSet>& live, const RegisterFlow& flow, const LazySources& lazy) {
    auto wanted = [&](size_t i) {
        const StepSync& sync = flow.sync[i];
        return steps[i].kind == StepKind::Call ? live[i] : steps[i].reads | sync.store | sync.store_after;
    };
    // Per step, the live registers unread on some path to it and on every path to it, and those a
    // call brought unread on some path.
    std::vector<RegisterSet> unread_some(steps.size(), 0), unread_all(steps.size(), 0),
        from_calls(steps.size(), 0);
    std::vector<bool> reached(steps.size(), false);
    unread_some[0] = unread_all[0] = flow.live_at_entry & lazy.entry;
    reached[0] = true;
    for (bool moved = true; moved;) {
        moved = false;
        for (size_t i = 0; i < steps.size(); i++) {
            if (!reached[i]) {
                continue;
            }
            const StepSync& sync = flow.sync[i];
            const RegisterSet ready = wanted(i) | steps[i].kills | sync.read_back | ~live[i];
            const RegisterSet called = sync.read_back & lazy.calls;
            for (size_t to : next[i]) {
                const RegisterSet unread =
                    called | (to == i + 1 ? sync.store_after & lazy.stores & live[to] : 0);
                const RegisterSet some = unread_some[to] | (unread_some[i] & ~ready) | unread;
                const RegisterSet all =
                    (reached[to] ? unread_all[to] : ~RegisterSet{0}) & ((unread_all[i] & ~ready) | unread);
                const RegisterSet by_calls = from_calls[to] | (from_calls[i] & ~ready) | called;
                if (!reached[to] || some != unread_some[to] || all != unread_all[to] ||
                    by_calls != from_calls[to]) {
                    reached[to] = true;
                    unread_some[to] = some;
                    unread_all[to] = all;
                    from_calls[to] = by_calls;
                    moved = true;
                }
            }
        }
    }
    PlacedLoads out{std::vector<RegisterSet>(steps.size(), 0), std::vector<RegisterSet>(steps.size(), 0), 0};
    for (size_t i = 0; i < steps.size(); i++) {
        if (reached[i]) {
            out.mixed |= unread_some[i] & ~unread_all[i] & live[i];
            out.load[i] = unread_all[i] & live[i] & wanted(i);
            out.brought[i] = out.load[i] & from_calls[i];
        }
    }
    return out;
}

// Where the values the context brings in at entry or after a call are read: on each path before the
// first step that wants one (reads it, stores it, or calls out while it is live, as the local must
// keep it across), so that a path that leaves early, a guard that returns, reads only what it uses, a
// value wanted only after a loop is not read at its every turn, and the host compiler need not save
// its own registers for values the context holds. Registers are independent of each other here: each
// takes the first of `choices` that no path mixes. Forgetting what a store into a label leaves in the
// context lets a loop's head read it alike from the way in and from a call in the loop; the last
// choice reads nothing lazily, so it always fits.
void place_loads(const std::vector<Step>& steps, const std::vector<std::vector<size_t>>& next,
                 const std::vector<RegisterSet>& live, RegisterFlow& flow) {
    constexpr RegisterSet all = ~RegisterSet{0};
    constexpr LazySources choices[] = {
        {all, all, 0}, {all, all, all}, {0, all, 0}, {all, 0, 0}, {0, 0, 0},
    };
    LazySources chosen;
    RegisterSet open = all;
    for (const LazySources& choice : choices) {
        const RegisterSet fits = open & ~place(steps, next, live, flow, choice).mixed;
        chosen.entry |= fits & choice.entry;
        chosen.calls |= fits & choice.calls;
        chosen.stores |= fits & choice.stores;
        open &= ~fits;
    }
    const PlacedLoads placed = place(steps, next, live, flow, chosen);
    for (size_t i = 0; i < steps.size(); i++) {
        StepSync& sync = flow.sync[i];
        sync.load = placed.load[i];
        sync.load_brought = placed.brought[i];
        sync.reload = sync.read_back & ~chosen.calls;
    }
    flow.load_at_entry = flow.live_at_entry & ~chosen.entry;
}

// The steps reached from `from` by following `edges`.
std::vector<bool> reached_from(const std::vector<size_t>& from,
                               const std::vector<std::vector<size_t>>& edges) {
    std::vector<bool> seen(edges.size(), false);
    std::vector<size_t> pending(from);
    while (!pending.empty()) {
        const size_t i = pending.back();
        pending.pop_back();
        if (!seen[i]) {
            seen[i] = true;
            pending.insert(pending.end(), edges[i].begin(), edges[i].end());
        }
    }
    return seen;
}

// The calls that every turn of a loop they are in makes: the steps on the way from such a call back
// to it hold no loop that avoids it, which peeling the steps that none of the others leads into finds.
std::vector<bool> calls_at_every_turn(const std::vector<Step>& steps,
                                      const std::vector<std::vector<size_t>>& next) {
    std::vector<std::vector<size_t>> previous(steps.size());
    for (size_t i = 0; i < steps.size(); i++) {
        for (size_t to : next[i]) {
            previous[to].push_back(i);
        }
    }
    std::vector<bool> every_turn(steps.size(), false);
    for (size_t call = 0; call < steps.size(); call++) {
        if (steps[call].kind != StepKind::Call) {
            continue;
        }
        const std::vector<bool> after = reached_from(next[call], next);
        if (!after[call]) {
            continue;
        }
        const std::vector<bool> before = reached_from({call}, previous);
        auto in_loop = [&](size_t i) { return i != call && after[i] && before[i]; };
        std::vector<size_t> entering(steps.size(), 0), free;
        size_t left = 0;
        for (size_t i = 0; i < steps.size(); i++) {
            if (in_loop(i)) {
                left++;
                for (size_t to : next[i]) {
                    entering[to]++;
                }
            }
        }
        for (size_t i = 0; i < steps.size(); i++) {
            if (in_loop(i) && entering[i] == 0) {
                free.push_back(i);
            }
        }
        while (!free.empty()) {
            const size_t i = free.back();
            free.pop_back();
            left--;
            for (size_t to : next[i]) {
                if (in_loop(to) && --entering[to] == 0) {
                    free.push_back(to);
                }
            }
        }
        every_turn[call] = left == 0;
    }
    return every_turn;
}

// What constant statements leave in the locals, per step: the registers whose locals hold, on every
// path into it, what a constant statement wrote, and those it writes again with the value they hold.
struct ConstantLocals {
    std::vector<RegisterSet> held, rewritten;
};

ConstantLocals constant_locals(const std::vector<Step>& steps, const std::vector<std::vector<size_t>>& next) {
    // A constant is known by its statement's text; 0 stands for any other value.
    std::map<std::string, uint32_t> ids;
    std::vector<uint32_t> id(steps.size(), 0);
    for (size_t i = 0; i < steps.size(); i++) {
        if (steps[i].constant) {
            id[i] = ids.emplace(steps[i].text, static_cast<uint32_t>(ids.size() + 1)).first->second;
        }
    }
    using Values = std::array<uint32_t, 64>;
    std::vector<Values> before(steps.size(), Values{});
    std::vector<bool> reached(steps.size(), false);
    if (!steps.empty()) {
        reached[0] = true;
    }
    for (bool moved = !steps.empty(); moved;) {
        moved = false;
        for (size_t i = 0; i < steps.size(); i++) {
            if (!reached[i]) {
                continue;
            }
            const Step& step = steps[i];
            const RegisterSet lost = step.writes | (step.kind == StepKind::Call ? step.may_change : 0);
            Values after = before[i];
            for (unsigned bit = 0; bit < 64; bit++) {
                after[bit] = (step.writes >> bit & 1) != 0 ? id[i] : (lost >> bit & 1) != 0 ? 0 : after[bit];
            }
            for (size_t to : next[i]) {
                if (!reached[to]) {
                    reached[to] = true;
                    before[to] = after;
                    moved = true;
                    continue;
                }
                for (unsigned bit = 0; bit < 64; bit++) {
                    if (before[to][bit] != after[bit] && before[to][bit] != 0) {
                        before[to][bit] = 0;
                        moved = true;
                    }
                }
            }
        }
    }
    ConstantLocals out{std::vector<RegisterSet>(steps.size(), 0), std::vector<RegisterSet>(steps.size(), 0)};
    for (size_t i = 0; i < steps.size(); i++) {
        for (unsigned bit = 0; bit < 64; bit++) {
            const RegisterSet own = RegisterSet{1} << bit;
            out.held[i] |= before[i][bit] != 0 ? own : 0;
            out.rewritten[i] |=
                id[i] != 0 && before[i][bit] == id[i] && (steps[i].writes & own) != 0 ? own : 0;
        }
    }
    return out;
}

} // namespace

// Two backward flows: the registers whose local a later statement reads, and those whose value a
// later reader takes from the context (a callee, a caller after the return, or a read back after a
// call). A register that may differ from the context is written to it at a call when it is shown
// there, or when the callee may change it and its value is still wanted after the call: that value
// then travels through the context. A value the context holds at a call and the callee keeps is read
// back after it rather than kept in a host register across it, unless every turn of a loop makes the
// call: the host register then costs nothing at each turn and the read would, where on a path that
// only some turns take the read costs only there and the host register would be held on all. A call
// of the function itself starts a run that saves its own host registers, so reads cost no more. A
// constant stays in its local, which the host compiler holds in no register.
RegisterFlow plan_register_flow(const std::vector<Step>& steps) {
    const auto next = successors(steps);
    const auto every_turn = calls_at_every_turn(steps, next);
    const ConstantLocals constants = constant_locals(steps, next);
    const EdgeStores edge_stores = stores_on_edges(steps, next, constants.rewritten);
    const auto changed = changed_before(steps, next, edge_stores, constants.rewritten).before;
    RegisterFlow flow;
    flow.sync.resize(steps.size());
    std::vector<RegisterSet> local_in(steps.size(), 0), context_in(steps.size(), 0);
    for (bool moved = true; moved;) {
        moved = false;
        for (size_t i = steps.size(); i-- > 0;) {
            const Step& step = steps[i];
            RegisterSet local_out = 0, context_out = 0;
            for (size_t to : next[i]) {
                local_out |= local_in[to];
                context_out |= context_in[to];
            }
            local_out |= edge_stores.after_step[i];
            StepSync sync;
            sync.store_after = edge_stores.after_step[i] & everything_but_r0;
            RegisterSet local = 0, context = 0;
            switch (step.kind) {
            case StepKind::Call: {
                const RegisterSet local_after = local_out & ~step.kills;
                const RegisterSet context_after = context_out & ~step.writes;
                const RegisterSet through_context = (local_after | context_after) & step.may_change;
                const bool keeps_host_registers = every_turn[i] && !step.calls_itself;
                const RegisterSet kept_by_callee =
                    keeps_host_registers
                        ? 0
                        : local_after & ~step.may_change & shown_at_boundaries & ~constants.held[i];
                sync.read_back = (local_after & step.may_change) | kept_by_callee;
                sync.store = (shown_at_boundaries | through_context) & changed[i];
                local = step.reads | sync.store | (local_after & ~sync.read_back);
                context = shown_at_boundaries | context_after | through_context;
                break;
            }
            case StepKind::Return:
            case StepKind::Leave:
                sync.store = shown_at_boundaries & changed[i];
                local = step.reads | sync.store;
                context = shown_at_boundaries;
                break;
            default:
                sync.store = edge_stores.on_jump[i];
                local = step.reads | sync.store | (local_out & ~step.kills);
                context = context_out & ~step.writes;
                break;
            }
            local &= everything_but_r0;
            sync.store &= everything_but_r0;
            sync.read_back &= everything_but_r0;
            if (local != local_in[i] || context != context_in[i]) {
                local_in[i] = local;
                context_in[i] = context;
                moved = true;
            }
            flow.sync[i] = sync;
        }
    }
    flow.live_at_entry = steps.empty() ? 0 : local_in[0];
    flow.live = local_in;
    if (!steps.empty()) {
        place_loads(steps, next, local_in, flow);
    }
    return flow;
}

} // namespace N64Zorvek::tools
