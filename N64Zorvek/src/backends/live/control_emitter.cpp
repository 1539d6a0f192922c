#include "live_state.hpp"

namespace N64Zorvek {

void LiveGenerator::State::refuse(const std::string& what) {
    std::fprintf(stderr, "Live generator cannot translate %s: %s\n", function_name.c_str(), what.c_str());
    failed = true;
}

size_t LiveGenerator::State::keep_name(const std::string& name) {
    auto copy = std::make_unique<char[]>(name.size() + 1);
    std::memcpy(copy.get(), name.c_str(), name.size() + 1);
    names.push_back(std::move(copy));
    return names.size() - 1;
}

namespace {

size_t label_hash(LabelId id) {
    const uint64_t key = uint64_t{static_cast<uint8_t>(id.kind)} << 32 | id.value;
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 32);
}

} // namespace

LiveGenerator::State::LabelState& LiveGenerator::State::label_state(LabelId id) {
    const size_t mask = label_slots.size() - 1;
    for (size_t slot = label_hash(id) & mask; !label_slots.empty() && label_slots[slot] != 0;
         slot = (slot + 1) & mask) {
        LabelState& label = label_states[label_slots[slot] - 1];
        if (label.id == id) {
            return label;
        }
    }
    return new_label_state(id);
}

LiveGenerator::State::LabelState& LiveGenerator::State::new_label_state(LabelId id) {
    auto free_slot = [&](LabelId name) {
        const size_t mask = label_slots.size() - 1;
        size_t slot = label_hash(name) & mask;
        while (label_slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        return slot;
    };
    if (2 * (num_labels + 1) > label_slots.size()) {
        // Twice the room, and every state of the function in its new slot.
        label_slots.assign(std::max<size_t>(64, 2 * label_slots.size()), 0);
        for (size_t i = 0; i < num_labels; i++) {
            label_states[i].slot = free_slot(label_states[i].id);
            label_slots[label_states[i].slot] = static_cast<uint32_t>(i + 1);
        }
    }
    const size_t slot = free_slot(id);
    if (num_labels == label_states.size()) {
        label_states.emplace_back();
    }
    LabelState& label = label_states[num_labels++];
    label_slots[slot] = static_cast<uint32_t>(num_labels);
    label.reuse(id, a.newLabel(), slot);
    return label;
}

void LiveGenerator::State::forget_labels() {
    for (const LabelState& label : function_labels()) {
        label_slots[label.slot] = 0;
    }
    num_labels = 0;
}

bool LiveGenerator::State::reachable_after_pending() {
    emit_pending_shift();
    return !after_jump;
}

void LiveGenerator::State::call_absolute(uint64_t target) {
    if (!cache.empty()) {
        refuse("a call while guest registers are cached");
    }
    a.mov(x86::rax, target);
    a.call(x86::rax);
    calls_need_alignment = true;
}

void LiveGenerator::State::call_translated_in_rax() {
    pass_rdram_and_context();
    a.call(x86::rax);
    calls_need_alignment = true;
}

void LiveGenerator::State::pass_rdram_and_context() {
    rdram_into(x86::rdi);
    a.mov(x86::rsi, reg_ctx);
}

void LiveGenerator::State::run_hook(const std::unordered_map<size_t, size_t>& hooks) {
    auto hook = hooks.find(function_index);
    if (hook == hooks.end()) {
        return;
    }
    if (inputs.run_hook == nullptr) {
        refuse("a hook without a hook runner");
        return;
    }
    spill();
    pass_rdram_and_context();
    a.mov(x86::rdx, static_cast<uint64_t>(hook->second));
    call_absolute(address_of(inputs.run_hook));
}

void LiveGenerator::State::reserve_epilogue() {
    epilogues_at.push_back(a.offset());
    a.embedUInt8(0xCC, max_epilogue_size);
}

Frame LiveGenerator::State::frame() const {
    Frame frame;
    frame.saved = used_registers & ~((1u << first_callee_saved_cache_register) - 1);
    frame.has_slots = uses_slots;
    frame.aligned = calls_need_alignment;
    return frame;
}

void LiveGenerator::State::place_stubs() {
    cache.clear();
    if (!stubs.empty() && inputs.switch_error == nullptr) {
        refuse("a jump table without a switch-error handler");
        return;
    }
    for (const OutOfRangeStub& stub : stubs) {
        a.bind(stub.label);
        a.mov(x86::rdi, name_address(stub.name_index));
        a.mov(x86::esi, stub.jr_vram);
        a.mov(x86::edx, stub.table_vram);
        call_absolute(address_of(inputs.switch_error));
        pass_registers(returned_registers, returned_set(function_index));
        reserve_epilogue();
    }
    stubs.clear();
    for (const WideningStub& stub : widening_stubs) {
        a.bind(stub.entry);
        for (int host = 0; host < cache_size; host++) {
            if ((stub.widened >> host & 1) != 0) {
                a.movsxd(cache_registers[host], cache_registers[host].r32());
            } else if ((stub.made >> host & 1) != 0) {
                a.mov(cache_registers[host].r32(), stub.ones >> host & 1);
            }
        }
        a.jmp(stub.target);
    }
    widening_stubs.clear();
    for (; call_sites_placed < call_sites.size(); call_sites_placed++) {
        const CallSite& site = call_sites[call_sites_placed];
        a.bind(site.unbound_stub);
        a.add(x86::rsp, 8);
        a.mov(x86::edi, site.is_import ? 1 : 0);
        a.mov(x86::rsi, site.key);
        call_absolute(address_of(&unbound_call));
    }
}

void LiveGenerator::State::place_frame() {
    const Frame body_frame = frame();
    const std::vector<uint8_t> prologue = prologue_bytes(body_frame);
    const std::vector<uint8_t> epilogue = epilogue_bytes(body_frame);
    uint8_t* buffer = a.bufferData();
    const size_t body_entry = prologue_at - prologue.size();
    // A leaf body that saves nothing has an empty prologue and epilogue.
    std::copy(prologue.begin(), prologue.end(), buffer + body_entry);
    for (size_t at : epilogues_at) {
        std::copy(epilogue.begin(), epilogue.end(), buffer + at);
    }
    code.bindLabel(bodies[function_index], code.textSection()->id(), body_entry);
    ranges.end = a.offset();
    ranges.frame = body_frame;
    unaligned_bodies[function_index] = !body_frame.aligned;
    finished_functions.push_back(ranges);
}

void LiveGenerator::emit_function_start(const std::string& function_name, size_t func_index) {
    State& s = *state_;
    live::Assembler& a = s.a;
    s.function_name = function_name;
    s.function_index = func_index;
    s.forget_labels();
    s.function_switches.clear();
    s.condition_open = false;
    s.dead_condition = false;
    s.forward_jump = {};
    s.pending_shift = {};
    s.function_open = false;
    if (func_index >= s.entries.size() || s.started[func_index]) {
        s.refuse("function index " + std::to_string(func_index) + " started twice or out of range");
        return;
    }
    s.started[func_index] = true;
    s.function_open = true;
    s.cache.clear();
    s.after_jump = false;
    s.epilogues_at.clear();
    s.used_registers = 0;
    s.uses_slots = false;
    s.calls_need_alignment = false;
    s.preferred_host.fill(-1);
    for (const PassedRegister& returned : returned_registers) {
        s.preferred_host[returned.guest] = static_cast<int8_t>(returned.host);
    }
    a.align(AlignMode::kCode, 16);
    s.ranges = FunctionRanges{};
    s.ranges.thunk_start = a.offset();
    a.bind(s.entries[func_index]);
    a.push(reg_ctx);
    a.push(reg_membase);
    a.sub(x86::rsp, 8);
    a.mov(reg_ctx, x86::rsi);
    a.mov(reg_membase, uint64_t{0x80000000});
    a.add(reg_membase, x86::rdi);
    // A body translated without its passed registers worked out expects none.
    s.passed_sets[func_index] = std::max(s.passed_sets[func_index], 0);
    const uint32_t passed_set = static_cast<uint32_t>(s.passed_sets[func_index]);
    for (size_t i = 0; i < std::size(passed_registers); i++) {
        if ((passed_set >> i & 1) != 0) {
            a.mov(cache_registers[passed_registers[i].host], s.gpr_slot(passed_registers[i].guest));
        }
    }
    a.call(s.bodies[func_index]);
    a.add(x86::rsp, 8);
    a.pop(reg_membase);
    a.pop(reg_ctx);
    a.ret();
    // The body's label is placed at its prologue when the function ends.
    s.ranges.body_start = a.offset();
    a.embedUInt8(0xCC, max_prologue_size);
    s.prologue_at = a.offset();
    s.take_passed(passed_registers, passed_set);
    s.run_hook(s.inputs.entry_func_hooks);
}

void LiveGenerator::emit_function_end() {
    State& s = *state_;
    s.emit_pending_shift();
    for (const State::LabelState& label : s.function_labels()) {
        if (label.jumped_to && !label.placed) {
            s.refuse("label " + label_name(label.id) + " is never placed");
        }
    }
    if (s.condition_open || s.dead_condition) {
        s.refuse("a branch condition is still open");
    }
    for (State::Switch& sw : s.function_switches) {
        for (LabelId id : sw.entry_labels) {
            const State::LabelState& label = s.label_state(id);
            if (!label.placed) {
                s.refuse("jump-table target " + label_name(id) + " is never placed");
                break;
            }
            // A target placed with registers cached is entered through a stub that loads them.
            Label target = label.label;
            if (label.has_cache) {
                s.cache.clear();
                Label stub = s.a.newLabel();
                s.a.bind(stub);
                s.load_cache(label.cache_at_label);
                s.a.jmp(target);
                target = stub;
            }
            sw.entries.push_back(target);
        }
        s.finished_switches.push_back(std::move(sw));
    }
    if (s.function_open) {
        s.place_stubs();
        s.place_frame();
        s.function_open = false;
    }
    s.function_switches.clear();
    s.forget_labels();
    s.loop_heads.clear();
    s.cache.clear();
}

void LiveGenerator::emit_function_call_lookup(uint32_t addr) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (s.inputs.get_function == nullptr) {
        s.refuse("a call by address without get_function");
        return;
    }
    s.spill();
    s.a.mov(x86::edi, addr);
    s.call_absolute(address_of(s.inputs.get_function));
    s.call_translated_in_rax();
}

void LiveGenerator::emit_function_call_by_register(int reg) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (s.inputs.get_function == nullptr) {
        s.refuse("a call through a register without get_function");
        return;
    }
    s.spill();
    s.gpr_into(x86::edi, static_cast<unsigned>(reg));
    s.call_absolute(address_of(s.inputs.get_function));
    s.call_translated_in_rax();
}

void LiveGenerator::emit_function_call_reference_symbol(const TranslationContext&, uint16_t section_index,
                                                        size_t symbol_index, uint32_t target_section_offset) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    State::CallSite site;
    site.slot = s.a.newLabel();
    site.unbound_stub = s.a.newLabel();
    site.is_import = section_index == import_section;
    site.key = site.is_import ? symbol_index : (uint64_t{target_section_offset} << 32) | section_index;
    s.spill();
    s.pass_rdram_and_context();
    s.a.call(x86::qword_ptr(site.slot));
    s.calls_need_alignment = true;
    s.call_sites.push_back(site);
}

void LiveGenerator::emit_function_call(const TranslationContext& context, size_t function_index) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (function_index >= s.entries.size()) {
        s.refuse("a call to function index " + std::to_string(function_index) + ", which does not exist");
        return;
    }
    s.flush();
    s.pass_registers(passed_registers, s.passed_set(context, function_index));
    s.cache.clear();
    s.a.call(s.bodies[function_index]);
    s.calls_need_alignment =
        s.calls_need_alignment || (function_index != s.function_index && !s.unaligned_bodies[function_index]);
    s.take_passed(returned_registers, s.returned_set(function_index));
    s.called_functions.push_back(function_index);
}

void LiveGenerator::emit_named_function_call(const std::string& function_name) {
    state_->refuse("a call to " + function_name + ", which lies at no known function");
}

void LiveGenerator::emit_goto(LabelId target) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    s.drop_narrowed();
    State::LabelState& label = s.label_state(target);
    label.jumped_to = true;
    const bool into_placed_state = label.placed && label.has_cache;
    if (into_placed_state && !label.loop_head && !s.meets_sign_extensions(label.cache_at_label)) {
        s.refuse("a jump back to " + label_name(target) + ", which is not a loop head");
        return;
    }
    // What the label needs whole is widened once, before the paths split. The first goto into a
    // label not placed yet keeps its low words: the label's state holds them as such while the
    // later paths bear them out.
    const size_t widening_start = s.a.offset();
    const std::array<bool, cache_size> low_before = s.cache.low_word;
    const std::array<int8_t, cache_size> constants_before = s.cache.constant;
    // Loop heads keep no constants: the jumps back bring other values.
    static constexpr std::array<int8_t, cache_size> no_constants = filled<cache_size>(int8_t{-1});
    const bool had_constants = constants_before != no_constants;
    if (!label.placed && had_constants && target.kind == LabelId::Kind::Branch &&
        s.loop_heads.count(target.value) != 0) {
        s.make_constants();
    }
    // What every round of a loop overwrites first need not come into its head.
    const uint32_t ignored = label.overwritten;
    if (into_placed_state) {
        s.widen_for(label.cache_at_label, ignored);
    } else if (label.placed) {
        s.widen_all();
    } else if (label.has_incoming) {
        s.widen_for(label.incoming);
    }
    const size_t widening_end = s.a.offset();
    // The registers widened, which the path that skips the block must hold as this one does for the
    // widening to serve it too.
    std::array<bool, cache_size> widened{};
    std::array<bool, cache_size> made{};
    bool widened_alike = true;
    for (int host = 0; host < cache_size; host++) {
        widened[host] = low_before[host] && !s.cache.low_word[host];
        widened_alike = widened_alike &&
                        (!widened[host] || s.cache_at_condition.guest_of[host] == s.cache.guest_of[host]);
    }
    for (int host = 0; had_constants && host < cache_size; host++) {
        made[host] = constants_before[host] >= 0 && s.cache.constant[host] < 0;
        widened_alike =
            widened_alike && (!made[host] || (s.cache_at_condition.guest_of[host] == s.cache.guest_of[host] &&
                                              s.cache_at_condition.constant[host] == constants_before[host]));
    }
    if (into_placed_state) {
        s.enter(label.cache_at_label, false, ignored);
    } else if (label.placed) {
        s.flush();
    } else if (label.has_incoming) {
        s.enter(label.incoming, true);
    } else {
        // The first path into a label not placed yet sets its state.
        label.incoming = s.cache;
        label.has_incoming = true;
    }
    Label to = label.label;
    if (!label.placed) {
        uint32_t low_words = 0;
        uint32_t constants = 0;
        uint32_t ones = 0;
        for (int host = 0; host < cache_size; host++) {
            low_words |= static_cast<uint32_t>(s.cache.low_word[host]) << host;
        }
        const bool has_constants = s.cache.constant != no_constants;
        for (int host = 0; has_constants && host < cache_size; host++) {
            constants |= static_cast<uint32_t>(s.cache.constant[host] >= 0) << host;
            ones |= static_cast<uint32_t>(s.cache.constant[host] == 1) << host;
        }
        if (low_words != 0 || constants != 0) {
            to = s.a.newLabel();
            label.low_word_jumps.push_back({to, low_words, constants, ones});
        }
    }
    // A block that is only this jump (and widening, which leaves the flags as they are and then
    // serves both paths) becomes the opposite jump to the label.
    if (s.condition_open && widening_start == s.condition_jump_end && s.a.offset() == widening_end &&
        widened_alike) {
        const std::vector<uint8_t> widening(s.a.bufferData() + widening_start,
                                            s.a.bufferData() + widening_end);
        for (int host = 0; host < cache_size; host++) {
            s.cache_at_condition.low_word[host] = s.cache_at_condition.low_word[host] && !widened[host];
            s.cache_at_condition.constant[host] =
                made[host] ? int8_t{-1} : s.cache_at_condition.constant[host];
        }
        // The jump over the block is bound where it starts, before it is overwritten, so that
        // its link cannot be written into what replaces it.
        s.a.setOffset(s.condition_jump_start);
        s.a.bind(s.open_condition);
        s.a.embed(widening.data(), widening.size());
        s.a.j(x86::negateCond(s.condition_skip), to);
        s.condition_inverted = true;
        s.jumped();
        return;
    }
    const size_t start = s.a.offset();
    s.a.jmp(to);
    if (!label.placed) {
        s.forward_jump = {start, s.a.offset(), target, to};
    }
    s.jumped();
}

void LiveGenerator::emit_label(LabelId id) {
    State& s = *state_;
    s.emit_pending_shift();
    s.drop_narrowed();
    State::LabelState& label = s.label_state(id);
    if (label.placed) {
        return; // a name placed twice keeps its first place
    }
    label.placed = true;
    if (s.after_jump && s.forward_jump.end == s.a.offset() && s.forward_jump.target == id) {
        s.a.setOffset(s.forward_jump.start); // a jump to the next instruction
        // Its entry is bound before anything overwrites the jump, so that its link cannot be written
        // into what replaces it.
        if (s.forward_jump.to != label.label) {
            s.a.bind(s.forward_jump.to);
            label.low_word_jumps.pop_back();
        }
        s.forward_jump = {};
    }
    // The label's state is what the jumps from before agreed on (see State::enter), which the path
    // falling in is brought to, or else what the path falling in holds. Later jumps enter that
    // state; jump tables enter it through stubs that load it. A loop head that only the code
    // before it reaches keeps the registers the loop reads cached instead, and counts what the
    // loop writes as newer than its slot, so that the jumps back leave those in their registers.
    auto loop = id.kind == LabelId::Kind::Branch ? s.loop_heads.find(id.value) : s.loop_heads.end();
    if (!s.after_jump && !label.switch_target && !label.has_incoming && loop != s.loop_heads.end()) {
        const std::vector<unsigned>& registers = loop->second.registers;
        // HI and LO stay cached too where the loop uses them and leaves room: their slots belong
        // to the function alone, and the jumps back then store neither.
        const bool hi_lo = loop->second.hi_lo && !loop->second.calls &&
                           registers.size() + 2 <= static_cast<size_t>(cache_size);
        auto stays = [&](int8_t reg) {
            return reg >= 32 ? hi_lo && (reg == hi_register || reg == lo_register)
                             : std::find(registers.begin(), registers.end(), reg) != registers.end();
        };
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = s.cache.guest_of[host];
            if (reg >= 0 && !stays(reg)) {
                s.write_back(host);
                s.cache.host_of[static_cast<size_t>(reg)] = -1;
                s.cache.guest_of[host] = -1;
            }
        }
        if (hi_lo) {
            s.bind_and_load(hi_register);
            s.bind_and_load(lo_register);
        }
        // The most used last, so that they are the last a full cache gives up. A register every
        // round overwrites first is not loaded: its cache register's value never counts, so it
        // counts as the low word of a sign-extended word (keep_loop_sign_extensions widens it
        // where the loop may write another value).
        for (auto reg = registers.rbegin(); reg != registers.rend(); ++reg) {
            if ((loop->second.overwritten >> *reg & 1) == 0 || s.cache.host_of[*reg] >= 0) {
                s.bind_and_load(*reg);
                continue;
            }
            const int host = s.bind(*reg);
            s.cache.low_word[host] = true;
            s.cache.sext[host] = true;
        }
        // In a loop with calls, what the loop never writes is written back here once, where every
        // call would store it again.
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = s.cache.guest_of[host];
            const bool written = reg >= 32 || (reg >= 0 && (loop->second.written >> reg & 1) != 0);
            if (loop->second.calls && !written) {
                s.write_back(host);
            }
            s.cache.dirty[host] = s.cache.dirty[host] || written;
        }
        s.enter_loop_floats(loop->second);
    } else if (s.after_jump && label.has_incoming) {
        s.cache = label.incoming;
    } else if (s.after_jump) {
        s.cache.clear();
    } else if (label.has_incoming) {
        s.enter(label.incoming, true);
    }
    // Later jumps into the label must bring what its state counts on: a jump table's stubs load whole
    // values from the slots, and the jumps back into a loop bring what the loop wrote. Only loop heads
    // and jump-table targets are entered once placed.
    if (label.switch_target) {
        s.widen_all();
        s.cache.sext.fill(false);
        s.cache.sext_slots = 0;
    } else if (loop != s.loop_heads.end()) {
        label.loop_head = true;
        label.overwritten |= loop->second.overwritten;
        s.cache.sext_slots = 0; // the jumps back may have written other values back
        s.make_constants();
        s.keep_loop_sign_extensions(loop->second);
    }
    label.has_cache = !s.cache.empty();
    if (label.has_cache) {
        label.cache_at_label = s.cache;
    }
    if (loop != s.loop_heads.end()) {
        s.preferred_host = s.cache.host_of;
    }
    s.after_jump = false;
    s.compared_at = SIZE_MAX;
    // The gotos from before that left as low words registers the state now holds whole widen them
    // in stubs of their own; the others come straight here.
    for (const State::LabelState::LowWordJump& jump : label.low_word_jumps) {
        uint32_t widened = 0;
        uint32_t made = 0;
        for (int host = 0; host < cache_size; host++) {
            const int8_t constant = s.cache.constant[host];
            const bool wanted_whole = s.cache.guest_of[host] >= 0 && !s.cache.low_word[host] && constant < 0;
            widened |= static_cast<uint32_t>(wanted_whole) << host;
            const bool kept = constant >= 0 && (jump.ones >> host & 1) == static_cast<uint32_t>(constant);
            made |= static_cast<uint32_t>(s.cache.guest_of[host] >= 0 && !kept) << host;
        }
        widened &= jump.low_words;
        made &= jump.constants;
        if (widened == 0 && made == 0) {
            s.a.bind(jump.entry);
        } else {
            s.widening_stubs.push_back({jump.entry, widened, made, jump.ones, label.label});
        }
    }
    label.low_word_jumps.clear();
    s.a.bind(label.label);
}

void LiveGenerator::emit_jump_table_addend(const JumpTable&, int) {}

void LiveGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) {
    State& s = *state_;
    live::Assembler& a = s.a;
    if (s.condition_open || s.dead_condition) {
        s.refuse("a branch condition inside another");
        return;
    }
    if (!s.reachable_after_pending()) {
        s.dead_condition = true;
        return;
    }
    s.drop_narrowed();
    const UnaryOpKind modifier1 = op.operand1.modifier;
    if ((modifier1 != UnaryOpKind::None && modifier1 != UnaryOpKind::ToS64) ||
        op.operand2.modifier != UnaryOpKind::None || is_word_view(op.operand1.operand) ||
        is_word_view(op.operand2.operand) || ctx.reloc_type != reloc_none) {
        s.refuse("a branch condition of an unsupported form");
        return;
    }
    const bool is_signed = modifier1 == UnaryOpKind::ToS64;
    // beqz and bnez (and bc1t and bc1f) right after the comparison that set the register branch on
    // its flags, and read neither operand.
    const unsigned tested = is_gpr_kind(op.operand1.operand)          ? gpr_of(op.operand1.operand, ctx)
                            : op.operand1.operand == OperandKind::Fcc ? fcc_register
                                                                      : State::no_register;
    const bool on_compare_flags =
        a.offset() == s.compared_at && tested != State::no_register && tested == s.compared &&
        s.constant_operand({op.operand2.operand}, ctx) == 0 &&
        (op.comparison == ConditionKind::Equal || op.comparison == ConditionKind::NotEqual);
    // Operand 1 from its cache register where it is a general register, else in rax. Two
    // sign-extended words compare as words, signed or not, and neither needs widening for it.
    const bool register_operand = is_gpr_kind(op.operand1.operand) && gpr_of(op.operand1.operand, ctx) != 0;
    const bool as_words = register_operand && s.sign_extended(gpr_of(op.operand1.operand, ctx)) &&
                          s.sign_extended_operand({op.operand2.operand}, ctx);
    x86::Gp x = x86::rax;
    Operand y;
    if (!on_compare_flags) {
        if (register_operand) {
            const unsigned reg = gpr_of(op.operand1.operand, ctx);
            x = as_words ? s.gpr_low_word(reg).r32() : s.gpr(reg);
        } else if (!s.read_int(op.operand1.operand, ctx, x86::rax)) {
            return;
        }
        if (!s.read_source({op.operand2.operand}, ctx, y, as_words)) {
            return;
        }
        if (as_words) {
            y = low32(y);
        }
    }
    // The jump over the block when the condition does not hold.
    CondCode skip = CondCode::kNotEqual;
    switch (op.comparison) {
    case ConditionKind::Equal:
        skip = CondCode::kNotEqual;
        break;
    case ConditionKind::NotEqual:
        skip = CondCode::kEqual;
        break;
    case ConditionKind::Less:
        skip = is_signed ? CondCode::kSignedGE : CondCode::kUnsignedGE;
        break;
    case ConditionKind::LessEq:
        skip = is_signed ? CondCode::kSignedGT : CondCode::kUnsignedGT;
        break;
    case ConditionKind::Greater:
        skip = is_signed ? CondCode::kSignedLE : CondCode::kUnsignedLE;
        break;
    case ConditionKind::GreaterEq:
        skip = is_signed ? CondCode::kSignedLT : CondCode::kUnsignedLT;
        break;
    }
    // The result the branch tests, each path knowing it, need not be made when nothing read it.
    int known_result = -1;
    if (on_compare_flags) {
        skip = op.comparison == ConditionKind::Equal ? s.compared_true : x86::negateCond(s.compared_true);
        const int host = s.compare_result_host;
        if (s.branch_constants && host >= 0 && s.cache.guest_of[host] == static_cast<int8_t>(tested) &&
            s.cache.last_use[host] == s.compare_result_use) {
            uint8_t* buffer = a.bufferData();
            const size_t made = s.compare_result_end - s.compare_result_start;
            std::memmove(buffer + s.compare_result_start, buffer + s.compare_result_end,
                         a.offset() - s.compare_result_end);
            a.setOffset(a.offset() - made);
            known_result = host;
        }
        s.compare_result_host = -1;
    }
    // The path that skips the block keeps the cache as it is; the block writes back what it must
    // when it jumps.
    if (!on_compare_flags && is_zero_immediate(y)) {
        a.test(x, x);
    } else if (!on_compare_flags) {
        a.emit(x86::Inst::kIdCmp, x, y);
    }
    s.open_condition = a.newLabel();
    s.condition_jump_start = a.offset();
    a.j(skip, s.open_condition);
    s.condition_jump_end = a.offset();
    s.condition_skip = skip;
    s.condition_inverted = false;
    s.condition_open = true;
    s.cache_at_condition = s.cache;
    if (known_result >= 0) {
        const bool block_value = op.comparison == ConditionKind::NotEqual;
        s.cache.constant[known_result] = static_cast<int8_t>(block_value);
        s.cache_at_condition.constant[known_result] = static_cast<int8_t>(!block_value);
    }
}

void LiveGenerator::emit_branch_close() {
    State& s = *state_;
    s.emit_pending_shift();
    s.drop_narrowed();
    if (s.dead_condition) {
        s.dead_condition = false;
        return;
    }
    if (!s.condition_open) {
        s.refuse("a branch close without a condition");
        return;
    }
    // The block ends in a jump (the translator's branches do), or it joins the other path here:
    // the path that skipped it enters the state the block ends with.
    s.compared_at = SIZE_MAX;
    s.condition_open = false;
    if (s.after_jump) {
        s.after_jump = false;
        s.cache = s.cache_at_condition;
        if (!s.condition_inverted) {
            s.a.bind(s.open_condition);
        }
        return;
    }
    s.widen_all();
    RegisterCache after_block = s.cache;
    Label join = s.a.newLabel();
    s.a.jmp(join);
    s.a.bind(s.open_condition);
    s.cache = s.cache_at_condition;
    s.enter(after_block, true);
    s.a.bind(join);
}

void LiveGenerator::emit_switch(const TranslationContext& context, const JumpTable& jtbl, int reg) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    live::Assembler& a = s.a;
    s.drop_narrowed();
    State::Switch sw;
    sw.table = a.newLabel();
    for (uint32_t entry : jtbl.entries) {
        sw.entry_labels.push_back(LabelId::branch(entry));
        s.label_state(sw.entry_labels.back()).switch_target = true;
    }
    // The table's guest address: relocatable sections move, so their address is read at run time.
    if (jtbl.section_index < context.sections.size() && context.sections[jtbl.section_index].relocatable) {
        uint16_t section = jtbl.section_index;
        if (!s.inputs.original_section_indices.empty()) {
            if (section >= s.inputs.original_section_indices.size()) {
                s.refuse("a jump table in a section the section remap does not cover");
                return;
            }
            section = s.inputs.original_section_indices[section];
        }
        if (section >= s.inputs.local_section_addresses.size()) {
            s.refuse("a jump table in a section without a run-time address");
            return;
        }
        a.mov(x86::rcx, reinterpret_cast<uint64_t>(&s.inputs.local_section_addresses[section]));
        a.mov(x86::ecx, x86::dword_ptr(x86::rcx));
        a.add(x86::ecx, static_cast<int32_t>(jtbl.vram - context.sections[jtbl.section_index].vram));
        a.movsxd(x86::rcx, x86::ecx);
    } else {
        a.mov(x86::rcx, static_cast<int64_t>(static_cast<int32_t>(jtbl.vram)));
    }
    s.gpr_into(x86::rax, static_cast<unsigned>(reg));
    s.flush();
    for (LabelId id : sw.entry_labels) {
        const State::LabelState& label = s.label_state(id);
        if (label.placed && label.has_cache && !s.meets_sign_extensions(label.cache_at_label)) {
            s.refuse("a jump table back to " + label_name(id) + ", whose state the table does not meet");
            return;
        }
    }
    a.sub(x86::rax, x86::rcx);
    a.cmp(x86::rax, static_cast<int32_t>(4 * jtbl.entries.size()));
    State::OutOfRangeStub stub{a.newLabel(), jtbl.jr_vram, jtbl.vram, s.keep_name(s.function_name)};
    a.jae(stub.label);
    // An offset that is not a multiple of 4 (compiled code never makes one) uses the entry it lies in.
    a.shr(x86::rax, 2);
    a.lea(x86::rcx, x86::ptr(sw.table));
    a.jmp(x86::ptr(x86::rcx, x86::rax, 3));
    s.jumped();
    s.stubs.push_back(stub);
    s.function_switches.push_back(std::move(sw));
}

void LiveGenerator::emit_case(int, LabelId) {}

void LiveGenerator::emit_switch_error(uint32_t, uint32_t) {}

void LiveGenerator::emit_switch_close() {}

void LiveGenerator::emit_return(const TranslationContext&, size_t) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    s.run_hook(s.inputs.return_func_hooks);
    s.flush();
    s.pass_registers(returned_registers, s.returned_set(s.function_index));
    s.reserve_epilogue();
    s.jumped();
}

void LiveGenerator::emit_cop0_status_read(int reg) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (reg == 0) {
        return;
    }
    if (s.inputs.cop0_status_read == nullptr) {
        s.refuse("mfc0 of Status without a status reader");
        return;
    }
    s.spill();
    s.a.mov(x86::rdi, reg_ctx);
    s.call_absolute(address_of(s.inputs.cop0_status_read));
    s.a.movsxd(s.gpr_for_write(static_cast<unsigned>(reg), State::Written::SignExtended), x86::eax);
}

void LiveGenerator::emit_cop0_status_write(int reg) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (s.inputs.cop0_status_write == nullptr) {
        s.refuse("mtc0 to Status without a status writer");
        return;
    }
    s.spill();
    s.gpr_into(x86::esi, static_cast<unsigned>(reg));
    s.a.mov(x86::rdi, reg_ctx);
    s.call_absolute(address_of(s.inputs.cop0_status_write));
}

void LiveGenerator::emit_syscall(uint32_t instr_vram) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (s.inputs.syscall_handler == nullptr) {
        char where[16];
        std::snprintf(where, sizeof where, "0x%08X", instr_vram);
        s.refuse(std::string("syscall at ") + where + " without a syscall handler");
        return;
    }
    s.spill();
    s.pass_rdram_and_context();
    s.a.mov(x86::edx, instr_vram);
    s.call_absolute(address_of(s.inputs.syscall_handler));
}

void LiveGenerator::State::fatal_exit(void (*handler)(uint32_t vram), uint32_t instr_vram,
                                      const char* refusal) {
    if (!reachable_after_pending()) {
        return;
    }
    if (handler == nullptr) {
        refuse(refusal);
        return;
    }
    spill();
    a.mov(x86::edi, instr_vram);
    call_absolute(address_of(handler));
}

void LiveGenerator::emit_do_break(uint32_t instr_vram) {
    state_->fatal_exit(state_->inputs.do_break, instr_vram, "break without a break handler");
}

void LiveGenerator::emit_do_trap(uint32_t instr_vram) {
    state_->fatal_exit(state_->inputs.do_trap, instr_vram, "a trap without a trap handler");
}

void LiveGenerator::emit_pause_self() {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (s.inputs.pause_self == nullptr) {
        s.refuse("an idle loop without a pause handler");
        return;
    }
    s.spill();
    s.rdram_into(x86::rdi);
    s.call_absolute(address_of(s.inputs.pause_self));
}

void LiveGenerator::emit_trigger_event(uint32_t event_index) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (s.inputs.trigger_event == nullptr) {
        s.refuse("an event without an event trigger");
        return;
    }
    s.spill();
    s.pass_rdram_and_context();
    s.a.mov(x86::edx, event_index + s.inputs.base_event_index);
    s.call_absolute(address_of(s.inputs.trigger_event));
}

void LiveGenerator::emit_comment(const std::string&) {}

void LiveGenerator::emit_function_overrun(uint32_t end_vram) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    s.spill();
    s.a.mov(x86::rdi, s.name_address(s.keep_name(s.function_name)));
    s.a.mov(x86::esi, end_vram);
    s.call_absolute(address_of(&rt::function_overrun));
}

} // namespace N64Zorvek
