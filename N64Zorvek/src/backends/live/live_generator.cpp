#include "n64zorvek/live/live_generator.hpp"

#include "kavrin/error_handling.hpp"
#include "n64zorvek/decoder.hpp"
#include "n64zorvek/translated_code.hpp"
#include "n64zorvek/translator.hpp"

#include <algorithm>
#include <array>
#include <asmjit/x86.h>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

extern "C" void __register_frame(const void* begin);
extern "C" void __deregister_frame(const void* begin);

namespace N64Zorvek {

using namespace asmjit;
using x86::CondCode;

namespace {

// Every generated function has two entries. Its address, for callers outside the generated code,
// is a thunk that saves the context and memory-base registers, sets them from the arguments and
// calls the body; calls between generated functions call the body directly, since both registers
// already hold what the callee needs and are callee-saved.
const x86::Gp reg_ctx = x86::rbx;
const x86::Gp reg_membase = x86::r12; // rdram + 0x80000000: base + sign-extended guest address
// rdram itself is reg_membase - 0x80000000, which fits a 32-bit displacement.
constexpr int32_t rdram_from_membase = INT32_MIN;
// HI, LO and the FP condition belong to one call of a function: a body that uses them keeps them
// in three 8-byte slots at the bottom of its frame.
constexpr unsigned hi_register = 32;
constexpr unsigned lo_register = 33;
constexpr unsigned fcc_register = 34;
constexpr size_t cached_registers = 35; // the general registers, then HI, LO and the FP condition

// Guest registers are kept in these host registers within straight-line runs of code (see
// RegisterCache). Every call writes the cached registers back first and forgets them, so a call
// never has to preserve them and the callee sees an exact context. The caller-saved ones come
// first, so that a body that needs few registers has none to save; rdx last of them, since
// multiplication, division and odd FP registers need it for themselves.
const x86::Gp cache_registers[] = {x86::r8,  x86::r9,  x86::r10, x86::r11, x86::rsi, x86::rdi,
                                   x86::rdx, x86::r13, x86::r14, x86::r15, x86::rbp};
constexpr int cache_size = static_cast<int>(std::size(cache_registers));
constexpr int rdx_cache_register = 6;
constexpr int first_callee_saved_cache_register = 7;

// The frame of a body: the callee-saved cache registers it uses, pushed in cache order, then the
// frame slots if it uses HI, LO or the FP condition, and padding that keeps rsp 16-byte aligned
// at calls. It is fixed from the end of the prologue on, and calls (the only places an exception
// can come from) happen only there, so one description covers the whole body.
struct Frame {
    uint32_t saved = 0; // a bit per cache register index
    bool has_slots = false;

    int pushes() const { return std::popcount(saved); }
    int32_t size() const {
        const bool odd = pushes() % 2 != 0;
        return has_slots ? (odd ? 32 : 24) : (odd ? 0 : 8);
    }
    int32_t cfa_offset() const { return 8 * (1 + pushes()) + size(); }
};

// The saving of registers is known only when the body has been generated, so prologues and
// epilogues are written into space reserved for the largest ones. They are encoded here directly:
// push and pop of rbp or r13-r15 (REX.B for the latter), add and sub of an 8-bit size to rsp, ret,
// and the zeroing of the frame slots (HI, LO and the FP condition start at zero, as in every back
// end, so that a read before any write gives the same result).
constexpr size_t max_prologue_size = 7 + 4 + 2 + 3 * 5;
constexpr size_t max_epilogue_size = 4 + 7 + 1;

void encode_push_or_pop(std::vector<uint8_t>& out, const x86::Gp& reg, uint8_t opcode) {
    if (reg.id() >= 8) {
        out.push_back(0x41);
    }
    out.push_back(static_cast<uint8_t>(opcode + (reg.id() & 7)));
}

void encode_rsp_adjustment(std::vector<uint8_t>& out, uint8_t operation, int32_t size) {
    if (size != 0) {
        out.insert(out.end(), {0x48, 0x83, operation, static_cast<uint8_t>(size)});
    }
}

std::vector<uint8_t> prologue_bytes(const Frame& frame) {
    std::vector<uint8_t> out;
    for (int host = first_callee_saved_cache_register; host < cache_size; host++) {
        if ((frame.saved >> host) & 1) {
            encode_push_or_pop(out, cache_registers[host], 0x50);
        }
    }
    encode_rsp_adjustment(out, 0xEC, frame.size()); // sub rsp, size
    if (frame.has_slots) {
        out.insert(out.end(), {0x31, 0xC0}); // xor eax, eax
        for (uint8_t slot = 0; slot < 3; slot++) {
            out.insert(out.end(),
                       {0x48, 0x89, 0x44, 0x24, static_cast<uint8_t>(8 * slot)}); // mov [rsp+8*slot], rax
        }
    }
    return out;
}

std::vector<uint8_t> epilogue_bytes(const Frame& frame) {
    std::vector<uint8_t> out;
    encode_rsp_adjustment(out, 0xC4, frame.size()); // add rsp, size
    for (int host = cache_size; host-- > first_callee_saved_cache_register;) {
        if ((frame.saved >> host) & 1) {
            encode_push_or_pop(out, cache_registers[host], 0x58);
        }
    }
    out.push_back(0xC3); // ret
    return out;
}

// The thunk's frame: rbx and r12 pushed, 8 bytes of padding, then the call of the body.
constexpr int32_t thunk_cfa_offset = 8 + 16 + 8;

// The code ranges of a finished function, as offsets into the code, for its unwind information.
struct FunctionRanges {
    size_t thunk_start = 0;
    size_t body_start = 0; // the thunk ends here
    size_t end = 0;
    Frame frame;
};

constexpr int32_t gpr_offset(unsigned reg) {
    return static_cast<int32_t>(8 * reg);
}
constexpr int32_t fpr_offset(unsigned reg) {
    return static_cast<int32_t>(offsetof(zorvek_context, f0) + 8 * reg);
}

bool is_gpr_kind(OperandKind kind) {
    return kind == OperandKind::Rd || kind == OperandKind::Rs || kind == OperandKind::Rt;
}

unsigned gpr_of(OperandKind kind, const InstructionContext& ctx) {
    return kind == OperandKind::Rd ? ctx.rd : kind == OperandKind::Rs ? ctx.rs : ctx.rt;
}

bool is_single(OperandKind kind) {
    return kind == OperandKind::FdS || kind == OperandKind::FsS || kind == OperandKind::FtS;
}

bool is_word(OperandKind kind) {
    return kind == OperandKind::FdW || kind == OperandKind::FsW || kind == OperandKind::FtW;
}

bool is_high_word(OperandKind kind) {
    return kind == OperandKind::FdWh || kind == OperandKind::FsWh || kind == OperandKind::FtWh;
}

// Reports a call through a site the linker never bound, then ends the process.
[[noreturn]] void unbound_call(uint64_t is_import, uint64_t key) {
    if (is_import != 0) {
        std::printf("Mod code called import %llu, which was never bound\n",
                    static_cast<unsigned long long>(key));
    } else {
        std::printf("Mod code called offset 0x%08X of game section %u, which was never bound\n",
                    static_cast<uint32_t>(key >> 32), static_cast<unsigned>(key & 0xFFFF));
    }
    std::fflush(stdout);
    kavrin::error_handling::end_process(1);
}

size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t round_up(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// A fresh read-write mapping of `size` bytes, or null.
void* map_writable(size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

class RecordingErrorHandler : public ErrorHandler {
public:
    void handleError(Error, const char* message, BaseEmitter*) override {
        std::fprintf(stderr, "Live generator: %s\n", message);
        failed = true;
    }
    bool failed = false;
};

// DWARF numbers of the registers a frame saves.
uint8_t dwarf_register(const x86::Gp& reg) {
    switch (reg.id()) {
    case x86::Gp::kIdBx:
        return 3;
    case x86::Gp::kIdBp:
        return 6;
    default:
        return static_cast<uint8_t>(reg.id()); // r8-r15 keep their numbers
    }
}

// Unwind information for a block of generated functions at `code_start`: one frame description
// for each thunk and one for each body, as the frame stands after its prologue (calls, the only
// places an exception can come from, happen only there).
std::vector<uint8_t> unwind_info(uint64_t code_start, const std::vector<FunctionRanges>& functions) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t value) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    };
    auto u64 = [&](uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    };
    auto pad_and_set_length = [&](size_t start) {
        while ((out.size() - start) % 8 != 0) {
            out.push_back(0); // DW_CFA_nop
        }
        uint32_t length = static_cast<uint32_t>(out.size() - start - 4);
        std::memcpy(&out[start], &length, 4);
    };
    u32(0); // CIE length, set below
    u32(0); // CIE id
    const uint8_t cie[] = {
        1,    'z',  'R', 0, // version, augmentation
        1,    0x78, 16,     // code alignment 1, data alignment -8, return address in DWARF register 16
        1,    0,            // augmentation data: pointers are absolute
        0x0C, 7,    8,      // CFA = rsp + 8
        0x90, 1,            // return address at CFA - 8
    };
    out.insert(out.end(), std::begin(cie), std::end(cie));
    pad_and_set_length(0);
    // `saved` lists the registers as pushed, the first right below the return address.
    auto describe = [&](size_t start, size_t end, int32_t cfa_offset, const std::vector<x86::Gp>& saved) {
        const size_t fde = out.size();
        u32(0);                                 // FDE length
        u32(static_cast<uint32_t>(out.size())); // distance back to the CIE
        u64(code_start + start);
        u64(end - start);
        out.push_back(0);    // no augmentation data
        out.push_back(0x0E); // DW_CFA_def_cfa_offset, below 128 so one byte
        out.push_back(static_cast<uint8_t>(cfa_offset));
        for (size_t i = 0; i < saved.size(); i++) {
            out.push_back(static_cast<uint8_t>(0x80 | dwarf_register(saved[i]))); // DW_CFA_offset
            out.push_back(static_cast<uint8_t>(2 + i));                           // at CFA - 16 - 8i
        }
        pad_and_set_length(fde);
    };
    for (const FunctionRanges& function : functions) {
        describe(function.thunk_start, function.body_start, thunk_cfa_offset, {reg_ctx, reg_membase});
        std::vector<x86::Gp> saved;
        for (int host = first_callee_saved_cache_register; host < cache_size; host++) {
            if ((function.frame.saved >> host) & 1) {
                saved.push_back(cache_registers[host]);
            }
        }
        describe(function.body_start, function.end, function.frame.cfa_offset(), saved);
    }
    u32(0); // end of the list
    return out;
}

template <typename Function>
uint64_t address_of(Function* function) {
    return reinterpret_cast<uint64_t>(function);
}

// The translator's name of the label at a branch target: "L_" and eight hexadecimal digits.
std::string branch_label(uint32_t address) {
    std::string name = "L_00000000";
    for (size_t i = name.size() - 1; address != 0; i--, address >>= 4) {
        name[i] = "0123456789ABCDEF"[address & 15];
    }
    return name;
}

// The general registers of a stretch of code: how often each appears, and which ones the code
// reads before it writes them (the values it needs from before).
struct RegisterUse {
    std::array<unsigned, 32> uses{};
    std::array<bool, 32> written{};
    std::array<bool, 32> read_first{};
    bool calls = false;

    void add(const Instruction& in) {
        calls = calls || in.is_link();
        InstructionContext fields;
        fields.rd = in.rd();
        fields.rs = in.rs();
        fields.rt = in.rt();
        auto read = [&](OperandKind kind) {
            if (is_gpr_kind(kind)) {
                const unsigned reg = gpr_of(kind, fields);
                uses[reg]++;
                read_first[reg] = read_first[reg] || !written[reg];
            }
        };
        auto write = [&](OperandKind kind) {
            if (is_gpr_kind(kind)) {
                uses[gpr_of(kind, fields)]++;
                written[gpr_of(kind, fields)] = true;
            }
        };
        if (const BinaryOpEntry* op = find_binary_op(in.id())) {
            read(op->operand1.operand);
            read(op->operand2.operand);
            write(op->output);
        } else if (const UnaryOpEntry* unary = find_unary_op(in.id())) {
            read(unary->input.operand);
            write(unary->output);
        } else if (const StoreOp* store = find_store_op(in.id())) {
            read(store->value);
            read(OperandKind::Rs); // the address base
        } else if (const ConditionalBranchOp* branch = find_conditional_branch_op(in.id())) {
            read(branch->operand1.operand);
            read(branch->operand2.operand);
        } else {
            switch (in.id()) {
            case InstrId::mult:
            case InstrId::multu:
            case InstrId::div:
            case InstrId::divu:
            case InstrId::dmult:
            case InstrId::dmultu:
            case InstrId::ddiv:
            case InstrId::ddivu:
                read(OperandKind::Rs);
                read(OperandKind::Rt);
                break;
            case InstrId::jr: // jr ra returns without reading ra
            case InstrId::jalr:
                if (in.rs() != 31) {
                    read(OperandKind::Rs);
                }
                break;
            default:
                break;
            }
        }
    }
};

// A loop: the general registers it keeps cached from its head on, at most as many as the cache
// holds: those it reads before writing them, the most used first, then, in a loop without calls
// (which write every register back), those it only writes, the most used first (kept in their
// registers, the jumps back need not store them each time round); and the registers it writes.
struct Loop {
    std::vector<unsigned> registers;
    std::array<bool, 32> written{};
};

// The loops of a function, by the label of their first instruction ("L_" and the address, as the
// translator names branch targets). A loop runs from a backward branch's target to that branch's
// delay slot.
std::unordered_map<std::string, Loop> loop_registers(const Function& func) {
    // Words are decoded on demand: only a word with a negative offset or a j can jump back, and
    // only the words of loops are counted.
    std::vector<Instruction> instructions(func.words.size());
    std::vector<bool> decoded(func.words.size(), false);
    auto at = [&](size_t i) -> const Instruction& {
        if (!decoded[i]) {
            instructions[i] =
                Instruction(__builtin_bswap32(func.words[i]), func.vram + 4 * static_cast<uint32_t>(i),
                            PseudoInstructions::translator());
            decoded[i] = true;
        }
        return instructions[i];
    };
    constexpr uint32_t j_opcode = 2;
    std::unordered_map<size_t, size_t> loop_ends; // first instruction -> last
    for (size_t i = 0; i < func.words.size(); i++) {
        const uint32_t word = __builtin_bswap32(func.words[i]);
        if ((word & 0x8000) == 0 && word >> 26 != j_opcode) {
            continue;
        }
        const Instruction& in = at(i);
        const uint32_t target = in.branch_target();
        if ((in.is_branch() || in.id() == InstrId::j) && target >= func.vram && target <= in.vram()) {
            size_t& end = loop_ends[(target - func.vram) / 4];
            end = std::max(end, std::min(i + 1, func.words.size() - 1));
        }
    }
    std::unordered_map<std::string, Loop> loops;
    for (const auto& [first, last] : loop_ends) {
        RegisterUse use;
        for (size_t i = first; i <= last; i++) {
            use.add(at(i));
        }
        std::vector<unsigned> registers;
        for (unsigned reg = 1; reg < 32; reg++) {
            if (use.read_first[reg] || (use.written[reg] && !use.calls)) {
                registers.push_back(reg);
            }
        }
        std::stable_sort(registers.begin(), registers.end(), [&](unsigned x, unsigned y) {
            return use.read_first[x] != use.read_first[y] ? use.read_first[x] : use.uses[x] > use.uses[y];
        });
        registers.resize(std::min(registers.size(), static_cast<size_t>(cache_size)));
        loops.emplace(branch_label(func.vram + 4 * static_cast<uint32_t>(first)),
                      Loop{std::move(registers), use.written});
    }
    return loops;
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
// case for the 32-bit operations and stores that most such results feed. Label states hold only
// whole values.
struct RegisterCache {
    std::array<int8_t, cached_registers> host_of; // cache register index, or -1
    std::array<int8_t, cache_size> guest_of;      // guest register, or -1
    std::array<bool, cache_size> dirty;
    std::array<bool, cache_size> low_word; // the value is the sign extension of the low 32 bits
    std::array<uint32_t, cache_size> last_use;

    RegisterCache() { clear(); }
    void clear() {
        host_of.fill(-1);
        guest_of.fill(-1);
        dirty.fill(false);
        low_word.fill(false);
        last_use.fill(0);
    }
    bool empty() const {
        return std::all_of(guest_of.begin(), guest_of.end(), [](int8_t reg) { return reg < 0; });
    }
};

} // namespace

struct LiveGenerator::State {
    struct Switch {
        Label table;
        std::vector<std::string> entry_names;
        std::vector<Label> entries; // filled when the function ends
    };
    struct OutOfRangeStub {
        Label label;
        uint32_t jr_vram;
        uint32_t table_vram;
        size_t name_index; // into names
    };
    struct CallSite {
        Label slot;
        Label unbound_stub;
        uint64_t key; // import number, or (offset << 32) | section
        bool is_import;
    };

    State(size_t num_funcs, const LiveGeneratorInputs& in) : inputs(in) {
        code.init(Environment::host());
        code.setErrorHandler(&errors);
        code.attach(&a);
        entries.resize(num_funcs);
        bodies.resize(num_funcs);
        started.resize(num_funcs, false);
        for (size_t i = 0; i < num_funcs; i++) {
            entries[i] = a.newLabel();
            bodies[i] = a.newLabel();
        }
    }

    LiveGeneratorInputs inputs;
    RecordingErrorHandler errors;
    CodeHolder code;
    x86::Assembler a;
    std::vector<Label> entries; // the thunks: the functions' addresses
    std::vector<Label> bodies;
    std::vector<bool> started;
    // The function being translated: where its prologue and epilogues are reserved, the cache
    // registers it used and whether it used its frame slots.
    FunctionRanges ranges;
    size_t prologue_at = 0;
    std::vector<size_t> epilogues_at;
    uint32_t used_registers = 0;
    bool uses_slots = false;
    std::vector<FunctionRanges> finished_functions;
    bool function_open = false;   // started well and not ended
    size_t call_sites_placed = 0; // the unbound stubs of earlier functions' sites are placed
    std::string function_name;
    size_t function_index = 0;
    // What the function being translated knows of each label name.
    struct LabelState {
        Label label;
        bool placed = false;
        bool jumped_to = false;     // a goto names it
        bool switch_target = false; // a jump table of the function names it
        bool has_incoming = false;  // a goto came before the label was placed
        RegisterCache incoming;     // what every such goto leaves in the cache registers
        bool has_cache = false;     // placed with registers cached
        RegisterCache cache_at_label;
    };
    std::unordered_map<std::string, LabelState> labels;
    std::vector<Switch> function_switches;
    std::vector<Switch> finished_switches;
    std::vector<size_t> called_functions;
    std::vector<CallSite> call_sites;
    std::vector<OutOfRangeStub> stubs;
    std::vector<std::unique_ptr<char[]>> names;
    Label open_condition;
    // Where the open condition's jump over its block starts and ends, and when it is taken. A
    // block that is only a jump becomes the opposite jump to its target (`condition_inverted`).
    size_t condition_jump_start = 0;
    size_t condition_jump_end = 0;
    CondCode condition_skip = CondCode::kEqual;
    bool condition_inverted = false;
    bool condition_open = false;
    RegisterCache cache;
    RegisterCache cache_at_condition; // what the path that skips an open condition's block continues with
    // Loop heads of the function being translated, by label: the general registers the loop reads
    // before writing them, which stay cached from the label on when the loop is entered by falling
    // into it.
    std::unordered_map<std::string, Loop> loop_registers;
    uint32_t use_clock = 0;
    bool claimed_rdx = false;
    // Where the innermost loop head placed so far holds each guest register: a register taken
    // again after a call goes there when it is free, so the jump back has nothing to move.
    std::array<int8_t, cached_registers> preferred_host;
    // The flags still hold the comparison whose result (0 or 1) general register `compared` just
    // received, true under `compared_true`, while nothing was emitted or placed since `compared_at`.
    unsigned compared = 0;
    CondCode compared_true = CondCode::kEqual;
    size_t compared_at = SIZE_MAX;
    bool after_jump = false;     // nothing falls through to the current position
    bool dead_condition = false; // the open branch condition lies in unreachable code
    // The last unconditional jump to a label not placed yet: where it starts and ends, and the
    // label. Placed right after it, the label takes the jump's place.
    struct ForwardJump {
        size_t start = SIZE_MAX;
        size_t end = SIZE_MAX;
        std::string target;
    } forward_jump;
    bool failed = false;
    bool finished = false;

    void refuse(const std::string& what) {
        std::fprintf(stderr, "Live generator cannot translate %s: %s\n", function_name.c_str(), what.c_str());
        failed = true;
    }

    size_t keep_name(const std::string& name) {
        auto copy = std::make_unique<char[]>(name.size() + 1);
        std::memcpy(copy.get(), name.c_str(), name.size() + 1);
        names.push_back(std::move(copy));
        return names.size() - 1;
    }
    uint64_t name_address(size_t index) const { return reinterpret_cast<uint64_t>(names[index].get()); }

    LabelState& label_named(const std::string& name) {
        auto [it, inserted] = labels.try_emplace(name);
        if (inserted) {
            it->second.label = a.newLabel();
        }
        return it->second;
    }

    // Where a guest register lives: its context slot, or for HI, LO and the FP condition their slot
    // of the frame.
    x86::Mem gpr_slot(unsigned reg) {
        if (reg < 32) {
            return x86::qword_ptr(reg_ctx, gpr_offset(reg));
        }
        uses_slots = true;
        return x86::qword_ptr(x86::rsp, static_cast<int32_t>(8 * (reg - hi_register)));
    }
    x86::Mem fpr_slot(unsigned reg) const { return x86::qword_ptr(reg_ctx, fpr_offset(reg)); }

    // Makes a value kept as its low word whole (which leaves the flags as they are).
    void widen(int host) {
        if (cache.low_word[host]) {
            keeping_flags(no_register, [&] { a.movsxd(cache_registers[host], cache_registers[host].r32()); });
            cache.low_word[host] = false;
        }
    }
    void widen_all() {
        for (int host = 0; host < cache_size; host++) {
            widen(host);
        }
    }
    void write_back(int host) {
        widen(host);
        if (cache.dirty[host]) {
            a.mov(gpr_slot(static_cast<unsigned>(cache.guest_of[host])), cache_registers[host]);
            cache.dirty[host] = false;
        }
    }
    // Makes the context exact; the cached values stay usable.
    void flush() {
        for (int host = 0; host < cache_size; host++) {
            write_back(host);
        }
    }
    // Makes the context exact and forgets the cache: before calls, which clobber the cache
    // registers (or may change what they cache).
    void spill() {
        flush();
        cache.clear();
    }
    // The registers a label's state expects, read from their slots: for the jump-table stubs, which
    // enter with nothing cached.
    void load_cache(const RegisterCache& target) {
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = target.guest_of[host];
            if (reg >= 0 && cache.host_of[static_cast<size_t>(reg)] != host) {
                a.mov(cache_registers[host], gpr_slot(static_cast<unsigned>(reg)));
            }
        }
    }
    // Brings the cache to a label's state `target` on a path into the label, and takes that
    // state. A value newer than its slot is written back unless the state holds it in a register
    // and counts it as newer too; values the state holds in other registers than the cache moves
    // there, and what the state holds and the path does not is loaded, or, where the label is not
    // placed yet (`may_shrink`) and the state counts it as equal to its slot, dropped from the
    // state instead: the paths that entered before need not have it in a register.
    void enter(RegisterCache& target, bool may_shrink) {
        widen_all();
        std::array<int, cache_size> move_to; // where each cache register's value goes, or -1
        move_to.fill(-1);
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = cache.guest_of[host];
            const int to = reg >= 0 ? target.host_of[static_cast<size_t>(reg)] : -1;
            if (to < 0 || !target.dirty[to]) {
                write_back(host);
            }
            if (to >= 0 && to != host) {
                move_to[host] = to;
            }
        }
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = target.guest_of[host];
            if (may_shrink && reg >= 0 && !target.dirty[host] &&
                cache.host_of[static_cast<size_t>(reg)] < 0) {
                target.host_of[static_cast<size_t>(reg)] = -1;
                target.guest_of[host] = -1;
            }
        }
        // The moves form chains and cycles (no two values go to one register): a move whose
        // destination no other move still reads goes first. The values of a cycle go through
        // their slots instead.
        for (bool moved = true; moved;) {
            moved = false;
            for (int host = 0; host < cache_size; host++) {
                if (move_to[host] >= 0 && move_to[move_to[host]] < 0) {
                    a.mov(cache_registers[move_to[host]], cache_registers[host]);
                    move_to[host] = -1;
                    moved = true;
                }
            }
        }
        std::array<bool, cache_size> reload{};
        for (int host = 0; host < cache_size; host++) {
            if (move_to[host] >= 0) {
                write_back(host);
                reload[static_cast<size_t>(move_to[host])] = true;
            }
        }
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = target.guest_of[host];
            if (reg >= 0 &&
                (cache.host_of[static_cast<size_t>(reg)] < 0 || reload[static_cast<size_t>(host)])) {
                a.mov(cache_registers[host], gpr_slot(static_cast<unsigned>(reg)));
            }
        }
        cache = target;
    }
    // After an unconditional jump: no path reaches the code that follows except through a label.
    void jumped() {
        cache.clear();
        after_jump = true;
    }
    // Code after a jump and before the next label is never run, so none is generated for it (the
    // translator places a call's delay slot there, for example).
    bool unreachable() const { return after_jump; }
    // Every entry but the binary operations starts here: it emits the shift the instruction before
    // left pending, and says whether the code here can run.
    bool reachable_after_pending() {
        emit_pending_shift();
        return !after_jump;
    }

    // A left shift by 1 to 3 is held back one instruction: when the next adds it to another
    // register into the same register (array indexing: sll t, i, 2; addu t, base, t), the two are
    // one address computation and the shifted value, overwritten at once, is never made.
    struct PendingShift {
        const BinaryOpEntry* op = nullptr;
        InstructionContext ctx;
    } pending_shift;
    bool defer_shift(const BinaryOpEntry& op, const InstructionContext& ctx) {
        if (op.kind != BinaryOpKind::Sll32 || op.operand2.operand != OperandKind::Sa || ctx.sa < 1 ||
            ctx.sa > 3 || ctx.reloc_type != reloc_none || !is_gpr_kind(op.output) ||
            !is_gpr_kind(op.operand1.operand) || gpr_of(op.operand1.operand, ctx) == 0) {
            return false;
        }
        pending_shift = {&op, ctx};
        return true;
    }
    void emit_pending_shift() {
        if (pending_shift.op == nullptr) {
            return;
        }
        const BinaryOpEntry& op = *pending_shift.op;
        pending_shift.op = nullptr;
        keeping_flags(gpr_of(op.output, pending_shift.ctx),
                      [&] { integer_operation(op, pending_shift.ctx); });
    }
    // addu rd, x, y where one of x and y is the pending shift's register and rd is that register:
    // rd = other + (source << shift) in one lea.
    bool fold_pending_shift(const BinaryOpEntry& op, const InstructionContext& ctx) {
        const InstructionContext& shift = pending_shift.ctx;
        const unsigned shifted = gpr_of(pending_shift.op->output, shift);
        if (op.kind != BinaryOpKind::Add32 || ctx.reloc_type != reloc_none || !is_gpr_kind(op.output) ||
            gpr_of(op.output, ctx) != shifted || !is_gpr_kind(op.operand1.operand) ||
            !is_gpr_kind(op.operand2.operand)) {
            return false;
        }
        const unsigned x = gpr_of(op.operand1.operand, ctx);
        const unsigned y = gpr_of(op.operand2.operand, ctx);
        const unsigned other = x == shifted ? y : x;
        if ((x == shifted) == (y == shifted) || other == 0) {
            return false;
        }
        const unsigned source = gpr_of(pending_shift.op->operand1.operand, shift);
        pending_shift.op = nullptr;
        keeping_flags(shifted, [&] {
            const x86::Gp base = gpr_low_word(other);
            const x86::Gp index = gpr_low_word(source);
            a.lea(gpr_for_write(shifted, true).r32(), x86::ptr(base, index, shift.sa));
        });
        return true;
    }
    // Runs `emit`, which writes guest register `written` (or `no_register`) with instructions that
    // leave the flags as they are: a comparison's flags still count afterwards unless it was that
    // register's value.
    static constexpr unsigned no_register = 0; // register 0 never holds a comparison
    template <typename Emit>
    void keeping_flags(unsigned written, Emit&& emit) {
        const bool kept = compared_at == a.offset() && written != compared;
        emit();
        if (kept) {
            compared_at = a.offset();
        }
    }

    // Gives up what cache register `host` holds.
    void evict(int host) {
        if (cache.guest_of[host] >= 0) {
            write_back(host);
            cache.host_of[static_cast<size_t>(cache.guest_of[host])] = -1;
            cache.guest_of[host] = -1;
        }
    }
    // rdx for an instruction sequence of its own, until release_rdx(): nothing is cached in it.
    void claim_rdx() {
        evict(rdx_cache_register);
        claimed_rdx = true;
    }
    void release_rdx() { claimed_rdx = false; }

    // A cache register for guest register `reg`, which it holds from now on.
    int bind(unsigned reg) {
        int host = cache.host_of[reg];
        if (host < 0) {
            host = register_for(reg);
            evict(host);
            cache.host_of[reg] = static_cast<int8_t>(host);
            cache.guest_of[host] = static_cast<int8_t>(reg);
            cache.dirty[host] = false;
            cache.low_word[host] = false;
            used_registers |= 1u << host;
        }
        cache.last_use[host] = ++use_clock;
        return host;
    }
    // The cache register to give guest register `reg`: its place at the loop head if that is
    // free, else a free one, else the one used longest ago.
    int register_for(unsigned reg) const {
        auto usable = [&](int host) { return !(claimed_rdx && host == rdx_cache_register); };
        const int preferred = preferred_host[reg];
        if (preferred >= 0 && cache.guest_of[preferred] < 0 && usable(preferred)) {
            return preferred;
        }
        int host = -1;
        for (int candidate = 0; candidate < cache_size; candidate++) {
            if (!usable(candidate)) {
                continue;
            }
            if (cache.guest_of[candidate] < 0) {
                return candidate;
            }
            if (host < 0 || cache.last_use[candidate] < cache.last_use[host]) {
                host = candidate;
            }
        }
        return host;
    }
    // The host register holding guest register `reg` (not 0), read from the context on first use.
    x86::Gp gpr(unsigned reg) {
        const int host = bind_and_load(reg);
        widen(host);
        return cache_registers[host];
    }
    // The same for a use that reads only the low 32 bits.
    x86::Gp gpr_low_word(unsigned reg) { return cache_registers[bind_and_load(reg)]; }
    int bind_and_load(unsigned reg) {
        const bool cached = cache.host_of[reg] >= 0;
        const int host = bind(reg);
        if (!cached) {
            a.mov(cache_registers[host], gpr_slot(reg));
        }
        return host;
    }
    // The host register that receives a new value of guest register `reg` (not 0), written as a
    // whole or (`low_word`) as the low word of a sign-extended value.
    x86::Gp gpr_for_write(unsigned reg, bool low_word = false) {
        const int host = bind(reg);
        cache.dirty[host] = true;
        cache.low_word[host] = low_word;
        return cache_registers[host];
    }
    // Guest register `reg` into `dst` without taking a cache register: for call arguments, which
    // are set up after the cache was spilled.
    void gpr_into(const x86::Gp& dst, unsigned reg) {
        if (reg == 0) {
            a.xor_(dst.r32(), dst.r32());
        } else if (cache.host_of[reg] >= 0) {
            widen(cache.host_of[reg]);
            a.mov(dst, cache_registers[cache.host_of[reg]].cloneAs(dst));
        } else {
            a.mov(dst, x86::Mem(gpr_slot(reg)).cloneResized(dst.size()));
        }
    }

    // The 32-bit word view of floating-point register f: odd registers through the odd-register
    // pointer, reloaded into rdx on every access (rdx is given up for it; the other operand of
    // the access is rax or rcx).
    x86::Mem word_view(unsigned f) {
        if ((f & 1) == 0) {
            return x86::dword_ptr(reg_ctx, fpr_offset(f));
        }
        evict(rdx_cache_register);
        a.mov(x86::rdx, x86::qword_ptr(reg_ctx, offsetof(zorvek_context, f_odd_base)));
        return x86::dword_ptr(x86::rdx, static_cast<int32_t>(8 * (f - 1)));
    }

    // The value of an operand that is an immediate (or register 0), with its modifier applied.
    std::optional<int64_t> constant_operand(const UnaryOperand& operand,
                                            const InstructionContext& ctx) const {
        using O = OperandKind;
        int64_t value = 0;
        switch (operand.operand) {
        case O::ImmU16:
            value = static_cast<uint16_t>(ctx.imm16);
            break;
        case O::ImmS16:
            value = ctx.imm16;
            break;
        case O::Sa:
            value = ctx.sa;
            break;
        case O::Sa32:
            value = ctx.sa + 32;
            break;
        case O::Zero:
            break;
        default:
            if (!is_gpr_kind(operand.operand) || gpr_of(operand.operand, ctx) != 0) {
                return std::nullopt;
            }
        }
        switch (operand.modifier) {
        case UnaryOpKind::ToU32:
            return value & 0xFFFFFFFF;
        case UnaryOpKind::Mask5:
            return value & 31;
        case UnaryOpKind::Mask6:
            return value & 63;
        default:
            return value;
        }
    }

    // Reads an operand as a 64-bit integer into `dst` (singles and words zero-extended).
    bool read_int(OperandKind kind, const InstructionContext& ctx, const x86::Gp& dst) {
        using O = OperandKind;
        const x86::Gp dst32 = dst.r32();
        if (is_gpr_kind(kind)) {
            const unsigned reg = gpr_of(kind, ctx);
            if (reg == 0) {
                a.xor_(dst32, dst32);
            } else {
                a.mov(dst, gpr(reg));
            }
            return true;
        }
        if (is_high_word(kind)) {
            refuse("a high-word register view");
            return false;
        }
        if (is_word(kind)) {
            a.mov(dst32, word_view(float_register(kind, ctx.fd, ctx.fs, ctx.ft)));
            return true;
        }
        if (is_single(kind)) {
            a.mov(dst32, x86::dword_ptr(reg_ctx, fpr_offset(float_register(kind, ctx.fd, ctx.fs, ctx.ft))));
            return true;
        }
        if (is_float_operand(kind)) { // double and 64-bit integer views
            a.mov(dst, fpr_slot(float_register(kind, ctx.fd, ctx.fs, ctx.ft)));
            return true;
        }
        switch (kind) {
        case O::ImmU16:
            a.mov(dst32, static_cast<uint16_t>(ctx.imm16));
            return true;
        case O::ImmS16:
            a.mov(dst, static_cast<int64_t>(ctx.imm16));
            return true;
        case O::Sa:
            a.mov(dst32, ctx.sa);
            return true;
        case O::Sa32:
            a.mov(dst32, ctx.sa + 32);
            return true;
        case O::Fcc:
            a.mov(dst, gpr(fcc_register));
            return true;
        case O::Hi:
            a.mov(dst, gpr(hi_register));
            return true;
        case O::Lo:
            a.mov(dst, gpr(lo_register));
            return true;
        case O::Zero:
            a.xor_(dst32, dst32);
            return true;
        default:
            refuse("an operand the live generator cannot read");
            return false;
        }
    }

    bool read_modified(const UnaryOperand& operand, const InstructionContext& ctx, const x86::Gp& dst) {
        if (!read_int(operand.operand, ctx, dst)) {
            return false;
        }
        switch (operand.modifier) {
        case UnaryOpKind::None:
        case UnaryOpKind::ToS64: // signedness matters only to comparisons
        case UnaryOpKind::ToU64:
            return true;
        case UnaryOpKind::ToU32:
            a.mov(dst.r32(), dst.r32());
            return true;
        case UnaryOpKind::Mask5:
            a.and_(dst.r32(), 31);
            return true;
        case UnaryOpKind::Mask6:
            a.and_(dst.r32(), 63);
            return true;
        default:
            refuse("an operand modifier the live generator does not know");
            return false;
        }
    }

    // The second operand of an integer operation as an x86 operand: an immediate where it is a
    // constant, the cache register of an unmodified general register (whose low word alone is
    // read where `low_word`), else rcx.
    bool read_source(const UnaryOperand& operand, const InstructionContext& ctx, Operand& out,
                     bool low_word = false) {
        if (std::optional<int64_t> value = constant_operand(operand, ctx);
            value && *value == static_cast<int32_t>(*value)) {
            out = imm(*value);
            return true;
        }
        const UnaryOpKind modifier = operand.modifier;
        if (is_gpr_kind(operand.operand) &&
            (modifier == UnaryOpKind::None || modifier == UnaryOpKind::ToS64 ||
             modifier == UnaryOpKind::ToU64)) {
            out = low_word ? gpr_low_word(gpr_of(operand.operand, ctx)) : gpr(gpr_of(operand.operand, ctx));
            return true;
        }
        if (!read_modified(operand, ctx, x86::rcx)) {
            return false;
        }
        out = x86::rcx;
        return true;
    }

    // Writes the 64-bit integer in `src` to an output (singles and words take the low 32 bits).
    void write_int(OperandKind kind, const InstructionContext& ctx, const x86::Gp& src) {
        using O = OperandKind;
        if (is_gpr_kind(kind)) {
            const unsigned reg = gpr_of(kind, ctx);
            if (reg != 0) {
                a.mov(gpr_for_write(reg), src);
            }
            return;
        }
        if (is_high_word(kind)) {
            refuse("a high-word register view");
            return;
        }
        if (is_word(kind)) {
            a.mov(word_view(float_register(kind, ctx.fd, ctx.fs, ctx.ft)), src.r32());
            return;
        }
        if (is_single(kind)) {
            a.mov(x86::dword_ptr(reg_ctx, fpr_offset(float_register(kind, ctx.fd, ctx.fs, ctx.ft))),
                  src.r32());
            return;
        }
        if (is_float_operand(kind)) {
            a.mov(fpr_slot(float_register(kind, ctx.fd, ctx.fs, ctx.ft)), src);
            return;
        }
        switch (kind) {
        case O::Fcc:
            a.mov(gpr_for_write(fcc_register), src);
            return;
        case O::Hi:
            a.mov(gpr_for_write(hi_register), src);
            return;
        case O::Lo:
            a.mov(gpr_for_write(lo_register), src);
            return;
        default:
            refuse("an output the live generator cannot write");
        }
    }

    // Writes eax sign-extended to 64 bits.
    void write_s32(OperandKind kind, const InstructionContext& ctx) {
        if (is_gpr_kind(kind)) {
            const unsigned reg = gpr_of(kind, ctx);
            if (reg != 0) {
                a.movsxd(gpr_for_write(reg), x86::eax);
            }
            return;
        }
        a.movsxd(x86::rax, x86::eax);
        write_int(kind, ctx, x86::rax);
    }

    x86::Mem float_slot(OperandKind kind, const InstructionContext& ctx) const {
        unsigned f = float_register(kind, ctx.fd, ctx.fs, ctx.ft);
        return is_single(kind) ? x86::dword_ptr(reg_ctx, fpr_offset(f))
                               : x86::qword_ptr(reg_ctx, fpr_offset(f));
    }

    void load_float(OperandKind kind, const InstructionContext& ctx, const x86::Xmm& dst) {
        if (is_single(kind)) {
            a.movss(dst, float_slot(kind, ctx));
        } else {
            a.movsd(dst, float_slot(kind, ctx));
        }
    }

    void store_float(OperandKind kind, const InstructionContext& ctx, const x86::Xmm& src) {
        if (is_single(kind)) {
            a.movss(float_slot(kind, ctx), src);
        } else {
            a.movsd(float_slot(kind, ctx), src);
        }
    }

    // Every call goes through here, after spill(): the callee may read and write the whole context
    // and clobbers the cache registers.
    void call_absolute(uint64_t target) {
        if (!cache.empty()) {
            refuse("a call while guest registers are cached");
        }
        a.mov(x86::rax, target);
        a.call(x86::rax);
    }

    // Calls a translated-code function whose address is in rax.
    void call_translated_in_rax() {
        pass_rdram_and_context();
        a.call(x86::rax);
    }

    void rdram_into(const x86::Gp& dst) { a.lea(dst, x86::ptr(reg_membase, rdram_from_membase)); }

    void pass_rdram_and_context() {
        rdram_into(x86::rdi);
        a.mov(x86::rsi, reg_ctx);
    }

    void run_hook(const std::unordered_map<size_t, size_t>& hooks) {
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

    // Space for an epilogue, written when the function ends.
    void reserve_epilogue() {
        epilogues_at.push_back(a.offset());
        a.embedUInt8(0xCC, max_epilogue_size);
    }

    // The frame of the function being translated, once its body is complete.
    Frame frame() const {
        Frame frame;
        frame.saved = used_registers & ~((1u << first_callee_saved_cache_register) - 1);
        frame.has_slots = uses_slots;
        return frame;
    }

    // The function's out-of-range switch stubs and the stubs of its call sites nobody binds, in
    // its body, so that its frame describes them. A switch stub ends the process through
    // switch_error; should the handler return, the function returns. An unbound-call stub drops
    // the return address the call pushed, so the calling function's frame is what the unwinder
    // finds.
    void place_stubs() {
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
            reserve_epilogue();
        }
        stubs.clear();
        for (; call_sites_placed < call_sites.size(); call_sites_placed++) {
            const CallSite& site = call_sites[call_sites_placed];
            a.bind(site.unbound_stub);
            a.add(x86::rsp, 8);
            a.mov(x86::edi, site.is_import ? 1 : 0);
            a.mov(x86::rsi, site.key);
            call_absolute(address_of(&unbound_call));
        }
    }

    // Writes the prologue, right-aligned in its space so that the body starts with it, and the
    // epilogues, now that the frame is known.
    void place_frame() {
        const Frame body_frame = frame();
        const std::vector<uint8_t> prologue = prologue_bytes(body_frame);
        const std::vector<uint8_t> epilogue = epilogue_bytes(body_frame);
        uint8_t* buffer = a.bufferData();
        const size_t body_entry = prologue_at - prologue.size();
        std::memcpy(buffer + body_entry, prologue.data(), prologue.size());
        for (size_t at : epilogues_at) {
            std::memcpy(buffer + at, epilogue.data(), epilogue.size());
        }
        code.bindLabel(bodies[function_index], code.textSection()->id(), body_entry);
        ranges.end = a.offset();
        ranges.frame = body_frame;
        finished_functions.push_back(ranges);
    }

    // Loads A = the run-time address of the relocation's target section plus the target offset
    // into eax. False (refused) when the section has no entry in its table.
    bool load_relocated_address(const InstructionContext& ctx) {
        std::span<const uint32_t> table =
            ctx.reloc_tag_as_reference ? inputs.reference_section_addresses : inputs.local_section_addresses;
        if (ctx.reloc_section_index >= table.size()) {
            refuse("a relocation against section " + std::to_string(ctx.reloc_section_index) +
                   ", which has no run-time address");
            return false;
        }
        a.mov(x86::rax, reinterpret_cast<uint64_t>(&table[ctx.reloc_section_index]));
        a.mov(x86::eax, x86::dword_ptr(x86::rax));
        a.add(x86::eax, static_cast<int32_t>(ctx.reloc_target_section_offset));
        return true;
    }

    // rcx = sext16(A) of a LO16 relocation.
    bool load_lo16(const InstructionContext& ctx) {
        if (!load_relocated_address(ctx)) {
            return false;
        }
        a.movsx(x86::rcx, x86::ax);
        return true;
    }

    // rax = the guest address rs + offset as the console's 32-bit mode forms it: the low word of
    // the sum, sign-extended, whatever the register's upper half holds (the offset is the
    // immediate, or the LO16 part of a relocated address). Every such address lies in the guarded
    // window around guest memory.
    bool address_in_rax(const InstructionContext& ctx) {
        if (ctx.reloc_type != reloc_none) {
            if (ctx.reloc_type != reloc_mips_lo16) {
                refuse("a load or store with a relocation other than LO16");
                return false;
            }
            if (!load_lo16(ctx)) {
                return false;
            }
            gpr_into(x86::rax, ctx.rs);
            a.add(x86::eax, x86::ecx);
        } else if (ctx.rs == 0) {
            a.mov(x86::rax, static_cast<int64_t>(ctx.imm16));
            return true;
        } else if (ctx.imm16 == 0) {
            a.movsxd(x86::rax, gpr_low_word(ctx.rs).r32());
            return true;
        } else {
            a.lea(x86::eax, x86::ptr(gpr_low_word(ctx.rs), ctx.imm16)); // the low word alone is kept
        }
        a.movsxd(x86::rax, x86::eax);
        return true;
    }

    // The guest memory at rs + offset, `size` bytes wide, with the address flip of bytes (3) and
    // halfwords (2). Base + sign-extended guest address is its host address.
    bool guest_memory(const InstructionContext& ctx, unsigned flip, uint32_t size, x86::Mem& out) {
        if (ctx.reloc_type == reloc_none && ctx.rs == 0 && flip == 0) {
            out = x86::ptr(reg_membase, ctx.imm16, size);
            return true;
        }
        if (!address_in_rax(ctx)) {
            return false;
        }
        if (flip != 0) {
            a.xor_(x86::rax, flip);
        }
        out = x86::ptr(reg_membase, x86::rax, 0, 0, size);
        return true;
    }

    void integer_operation(const BinaryOpEntry& op, const InstructionContext& ctx);
    void binary_integer(const BinaryOpEntry& op, const InstructionContext& ctx, const x86::Gp& x,
                        const Operand& y);
    void load(const BinaryOpEntry& op, const InstructionContext& ctx);
    void binary_float(const BinaryOpEntry& op, const InstructionContext& ctx);
};

namespace {

// The low 32 bits of a register operand; immediates stay as they are.
Operand low32(const Operand& operand) {
    return operand.isReg() ? Operand(operand.as<x86::Gp>().r32()) : operand;
}

bool is_zero_immediate(const Operand& operand) {
    return operand.isImm() && operand.as<Imm>().value() == 0;
}

} // namespace

void LiveGenerator::State::binary_integer(const BinaryOpEntry& op, const InstructionContext& ctx,
                                          const x86::Gp& x, const Operand& y) {
    using B = BinaryOpKind;
    namespace Inst = x86::Inst;
    const bool is_signed = op.operand1.modifier == UnaryOpKind::ToS64;
    const bool to_gpr = is_gpr_kind(op.output);
    auto destination = [&] { return to_gpr ? gpr_for_write(gpr_of(op.output, ctx)) : x86::Gp(x86::rax); };
    auto finish_in_rax = [&] {
        if (!to_gpr) {
            write_int(op.output, ctx, x86::rax);
        }
    };
    // Shifts take a register count in cl.
    auto count = [&]() -> Operand {
        if (!y.isReg()) {
            return y;
        }
        if (y.as<x86::Gp>().id() != x86::Gp::kIdCx) {
            a.mov(x86::ecx, y.as<x86::Gp>().r32());
        }
        return x86::cl;
    };
    // dst = x op y on 64 bits, computed in the destination's cache register; an operation with 0
    // that leaves x as it is emits only the copy.
    auto wide = [&](InstId id, const Operand& source, bool zero_is_identity = true) {
        const x86::Gp dst = destination();
        if (source.isReg() && source.as<x86::Gp>().id() == dst.id() && x.id() != dst.id()) {
            // dst holds y, which a copy of x would overwrite: x - y = -y + x, the rest commute.
            if (id == Inst::kIdSub) {
                a.neg(dst);
                a.add(dst, x);
            } else {
                a.emit(id, dst, x);
            }
        } else {
            if (x.id() != dst.id()) {
                a.mov(dst, x);
            }
            if (!zero_is_identity || !is_zero_immediate(source)) {
                a.emit(id, dst, source);
            }
        }
        return dst;
    };
    // eax = the low word of x op y, then sign-extended into the destination.
    auto narrow = [&](InstId id, const Operand& source, bool wide_input) {
        if (x.id() != x86::Gp::kIdAx) {
            a.mov(wide_input ? x86::Gp(x86::rax) : x86::Gp(x86::eax), wide_input ? x : x.r32());
        }
        if (!is_zero_immediate(source)) {
            a.emit(id, wide_input ? x86::Gp(x86::rax) : x86::Gp(x86::eax), source);
        }
        write_s32(op.output, ctx);
    };
    auto compare = [&](CondCode signed_cc, CondCode unsigned_cc) {
        a.emit(Inst::kIdCmp, x, y);
        a.set(is_signed ? signed_cc : unsigned_cc, x86::al);
        a.movzx(destination().r32(), x86::al);
        if (to_gpr) {
            compared = gpr_of(op.output, ctx);
            compared_true = is_signed ? signed_cc : unsigned_cc;
            compared_at = a.offset();
        }
    };
    // An addition or small shift into a general register leaves the low word in its register.
    auto low_word_result = [&](const x86::Mem& address) {
        if (to_gpr) {
            a.lea(gpr_for_write(gpr_of(op.output, ctx), true).r32(), address);
        } else {
            a.lea(x86::eax, address);
            write_s32(op.output, ctx);
        }
    };
    switch (op.kind) {
    case B::Add32:
        low_word_result(y.isImm() ? x86::ptr(x, static_cast<int32_t>(y.as<Imm>().value()))
                                  : x86::ptr(x, y.as<x86::Gp>()));
        return;
    case B::Sub32:
        narrow(Inst::kIdSub, low32(y), false);
        return;
    case B::Sll32:
        // Shifts by 1 to 3 (array indexing) as one address computation.
        if (y.isImm() && y.as<Imm>().value() >= 1 && y.as<Imm>().value() <= 3) {
            const uint32_t shift = static_cast<uint32_t>(y.as<Imm>().value());
            low_word_result(shift == 1 ? x86::ptr(x, x) : x86::ptr(uint64_t{0}, x, shift));
            return;
        }
        narrow(Inst::kIdShl, count(), false);
        return;
    case B::Srl32:
        narrow(Inst::kIdShr, count(), false);
        return;
    case B::Sra32: // the sign-extended value shifted as 64 bits gives the low word's result
        narrow(Inst::kIdSar, count(), true);
        return;
    case B::Add64:
        wide(Inst::kIdAdd, y);
        break;
    case B::Sub64:
        wide(Inst::kIdSub, y);
        break;
    case B::And:
        wide(Inst::kIdAnd, y, false);
        break;
    case B::Or:
        wide(Inst::kIdOr, y);
        break;
    case B::Xor:
        wide(Inst::kIdXor, y);
        break;
    case B::Nor:
        a.not_(wide(Inst::kIdOr, y));
        break;
    case B::Sll64:
        wide(Inst::kIdShl, count());
        break;
    case B::Srl64:
        wide(Inst::kIdShr, count());
        break;
    case B::Sra64:
        wide(Inst::kIdSar, count());
        break;
    case B::Equal:
        compare(CondCode::kEqual, CondCode::kEqual);
        break;
    case B::NotEqual:
        compare(CondCode::kNotEqual, CondCode::kNotEqual);
        break;
    case B::Less:
        compare(CondCode::kSignedLT, CondCode::kUnsignedLT);
        break;
    case B::LessEq:
        compare(CondCode::kSignedLE, CondCode::kUnsignedLE);
        break;
    case B::Greater:
        compare(CondCode::kSignedGT, CondCode::kUnsignedGT);
        break;
    case B::GreaterEq:
        compare(CondCode::kSignedGE, CondCode::kUnsignedGE);
        break;
    default:
        refuse("an integer operation the live generator does not know");
        return;
    }
    finish_in_rax();
}

void LiveGenerator::State::load(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    if (op.kind == B::LWL || op.kind == B::LWR || op.kind == B::LDL || op.kind == B::LDR) {
        // The helpers merge memory into the register's old value.
        using Helper = uint64_t(const uint8_t*, uint64_t, uint64_t);
        Helper* helper = op.kind == B::LWL   ? &rt::lwl
                         : op.kind == B::LWR ? &rt::lwr
                         : op.kind == B::LDL ? &rt::ldl
                                             : &rt::ldr;
        if (!is_gpr_kind(op.output)) {
            refuse("an unaligned load into a register that is not a general register");
            return;
        }
        if (!address_in_rax(ctx)) {
            return;
        }
        spill();
        a.mov(x86::rsi, x86::rax);
        rdram_into(x86::rdi);
        gpr_into(x86::rdx, gpr_of(op.output, ctx));
        call_absolute(address_of(helper));
        write_int(op.output, ctx, x86::rax);
        return;
    }
    struct Form {
        B kind;
        unsigned flip;
        uint32_t size;
        InstId instruction;
        bool wide_destination; // the instruction writes the 64-bit register
    };
    static constexpr Form forms[] = {
        {B::LD, 0, 8, x86::Inst::kIdMov, true},     {B::LW, 0, 4, x86::Inst::kIdMovsxd, true},
        {B::LWU, 0, 4, x86::Inst::kIdMov, false},   {B::LH, 2, 2, x86::Inst::kIdMovsx, true},
        {B::LHU, 2, 2, x86::Inst::kIdMovzx, false}, {B::LB, 3, 1, x86::Inst::kIdMovsx, true},
        {B::LBU, 3, 1, x86::Inst::kIdMovzx, false},
    };
    const Form* form =
        std::find_if(std::begin(forms), std::end(forms), [&](const Form& f) { return f.kind == op.kind; });
    if (form == std::end(forms)) {
        refuse("a load the live generator does not know");
        return;
    }
    x86::Mem memory;
    if (!guest_memory(ctx, form->flip, form->size, memory)) {
        return;
    }
    const bool to_gpr = is_gpr_kind(op.output);
    const x86::Gp dst = to_gpr ? gpr_for_write(gpr_of(op.output, ctx)) : x86::Gp(x86::rax);
    a.emit(form->instruction, form->wide_destination ? dst : dst.r32(), memory);
    if (op.kind == B::LD) {
        a.rol(dst, 32); // doublewords are kept as two words, the high one first
    }
    if (!to_gpr) {
        write_int(op.output, ctx, x86::rax);
    }
}

void LiveGenerator::State::binary_float(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    load_float(op.operand1.operand, ctx, x86::xmm0);
    load_float(op.operand2.operand, ctx, x86::xmm1);
    const bool single = is_single(op.operand1.operand);
    auto arithmetic = [&](B kind) {
        switch (kind) {
        case B::AddFloat:
            a.addss(x86::xmm0, x86::xmm1);
            break;
        case B::AddDouble:
            a.addsd(x86::xmm0, x86::xmm1);
            break;
        case B::SubFloat:
            a.subss(x86::xmm0, x86::xmm1);
            break;
        case B::SubDouble:
            a.subsd(x86::xmm0, x86::xmm1);
            break;
        case B::MulFloat:
            a.mulss(x86::xmm0, x86::xmm1);
            break;
        case B::MulDouble:
            a.mulsd(x86::xmm0, x86::xmm1);
            break;
        case B::DivFloat:
            a.divss(x86::xmm0, x86::xmm1);
            break;
        default:
            a.divsd(x86::xmm0, x86::xmm1);
            break;
        }
        store_float(op.output, ctx, x86::xmm0);
    };
    // Ordered comparisons: false when either operand is NaN.
    auto compare = [&](bool swap, CondCode cc) {
        if (single) {
            a.ucomiss(swap ? x86::xmm1 : x86::xmm0, swap ? x86::xmm0 : x86::xmm1);
        } else {
            a.ucomisd(swap ? x86::xmm1 : x86::xmm0, swap ? x86::xmm0 : x86::xmm1);
        }
        a.set(cc, x86::al);
        if (cc == CondCode::kEqual) {
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        }
        a.movzx(x86::eax, x86::al);
        write_int(op.output, ctx, x86::rax);
    };
    switch (op.kind) {
    case B::AddFloat:
    case B::AddDouble:
    case B::SubFloat:
    case B::SubDouble:
    case B::MulFloat:
    case B::MulDouble:
    case B::DivFloat:
    case B::DivDouble:
        arithmetic(op.kind);
        break;
    case B::EqualFloat:
    case B::EqualDouble:
        compare(false, CondCode::kEqual);
        break;
    case B::LessFloat:
    case B::LessDouble:
        compare(true, CondCode::kUnsignedGT); // b > a
        break;
    case B::LessEqFloat:
    case B::LessEqDouble:
        compare(true, CondCode::kUnsignedGE); // b >= a
        break;
    default:
        refuse("a float operation the live generator does not know");
    }
}

LiveGenerator::LiveGenerator(size_t num_funcs, const LiveGeneratorInputs& inputs)
    : state_(std::make_unique<State>(num_funcs, inputs)) {}

LiveGenerator::~LiveGenerator() = default;

bool LiveGenerator::failed() const {
    return state_->failed || state_->errors.failed;
}

void LiveGenerator::process_binary_op(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    State& s = *state_;
    if (s.unreachable()) {
        return;
    }
    if (is_gpr_kind(op.output) && gpr_of(op.output, ctx) == 0) {
        return;
    }
    if (s.pending_shift.op != nullptr && s.fold_pending_shift(op, ctx)) {
        return;
    }
    s.emit_pending_shift();
    if (s.defer_shift(op, ctx)) {
        return;
    }
    const bool is_load = op.kind >= B::LD && op.kind <= B::LWR;
    if (is_word_view(op.operand1.operand) || is_word_view(op.operand2.operand) ||
        (is_word_view(op.output) && op.kind != B::LW)) {
        s.refuse("a word-view operand of a binary operation");
        return;
    }
    if (op.kind == B::True) {
        s.refuse("the 'true' compare has no defined result");
        return;
    }
    if (op.kind == B::False) {
        s.a.xor_(x86::eax, x86::eax);
        s.write_int(op.output, ctx, x86::rax);
        return;
    }
    if (is_single_or_double(op.operand1.operand) && !is_load) {
        s.binary_float(op, ctx);
        return;
    }
    if (ctx.reloc_type != reloc_none) {
        const bool relocatable_kind = op.kind == B::Add32 || op.kind == B::Add64 || is_load;
        if (ctx.reloc_type != reloc_mips_lo16 || op.operand2.operand != OperandKind::ImmS16 ||
            !relocatable_kind) {
            s.refuse("a relocation of type " + std::to_string(ctx.reloc_type) + " on this instruction");
            return;
        }
    }
    // A comparison's flags survive the operations that only move, load and add addresses: the
    // whole-word loads, and additions and small left shifts of general registers (lea).
    const bool keeps_flags =
        s.compared_at == s.a.offset() && ctx.reloc_type == reloc_none && is_gpr_kind(op.output) &&
        gpr_of(op.output, ctx) != s.compared && is_gpr_kind(op.operand1.operand) &&
        gpr_of(op.operand1.operand, ctx) != 0 &&
        (op.kind == B::LW || op.kind == B::LWU ||
         (op.kind == B::Add32 &&
          (op.operand2.operand == OperandKind::ImmS16 ||
           (is_gpr_kind(op.operand2.operand) && gpr_of(op.operand2.operand, ctx) != 0))) ||
         (op.kind == B::Sll32 && op.operand2.operand == OperandKind::Sa && ctx.sa >= 1 && ctx.sa <= 3));
    if (is_load) {
        s.load(op, ctx);
    } else {
        s.integer_operation(op, ctx);
    }
    if (keeps_flags) {
        s.compared_at = s.a.offset();
    }
}

void LiveGenerator::State::integer_operation(const BinaryOpEntry& op, const InstructionContext& ctx) {
    using B = BinaryOpKind;
    State& s = *this;
    Operand y;
    if (ctx.reloc_type != reloc_none) {
        if (!s.load_lo16(ctx)) {
            return;
        }
        y = x86::rcx;
    }
    // li and move from zero (register 0 or a constant added, or-ed or xor-ed to it): the constant.
    if (is_gpr_kind(op.output) && ctx.reloc_type == reloc_none &&
        (op.kind == B::Add32 || op.kind == B::Add64 || op.kind == B::Or || op.kind == B::Xor)) {
        const std::optional<int64_t> first = s.constant_operand(op.operand1, ctx);
        const std::optional<int64_t> second = s.constant_operand(op.operand2, ctx);
        if (first == 0 && second) {
            const int64_t value = op.kind == B::Add32 ? static_cast<int32_t>(*second) : *second;
            const x86::Gp dst = s.gpr_for_write(gpr_of(op.output, ctx));
            if (value == 0) {
                s.a.xor_(dst.r32(), dst.r32());
            } else {
                s.a.mov(dst, value);
            }
            return;
        }
    }
    // Operand 1 from its cache register where it is a general register read as it is (a 32-bit
    // shift reads only the low word, so its zero extension changes nothing), else in rax. The
    // 32-bit operations but the arithmetic shift read only the low words of their operands.
    const bool low_words =
        op.kind == B::Add32 || op.kind == B::Sub32 || op.kind == B::Sll32 || op.kind == B::Srl32;
    x86::Gp x = x86::rax;
    const UnaryOpKind modifier1 = op.operand1.modifier;
    if (is_gpr_kind(op.operand1.operand) && gpr_of(op.operand1.operand, ctx) != 0 &&
        (modifier1 == UnaryOpKind::None || modifier1 == UnaryOpKind::ToS64 ||
         modifier1 == UnaryOpKind::ToU64 || (modifier1 == UnaryOpKind::ToU32 && op.kind == B::Srl32))) {
        const unsigned reg = gpr_of(op.operand1.operand, ctx);
        x = low_words ? s.gpr_low_word(reg) : s.gpr(reg);
    } else if (!s.read_modified(op.operand1, ctx, x86::rax)) {
        return;
    }
    if (y.isNone() && !s.read_source(op.operand2, ctx, y, low_words)) {
        return;
    }
    s.binary_integer(op, ctx, x, y);
}

void LiveGenerator::process_unary_op(const UnaryOpEntry& op, const InstructionContext& ctx) {
    using U = UnaryOpKind;
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    x86::Assembler& a = s.a;
    if (is_gpr_kind(op.output) && gpr_of(op.output, ctx) == 0) {
        return;
    }
    if (is_word_view(op.output) && is_word_view(op.input.operand)) {
        s.refuse("a word-view output from a word-view input");
        return;
    }
    if (ctx.reloc_type != reloc_none) {
        if (op.kind != U::Lui || ctx.reloc_type != reloc_mips_hi16) {
            s.refuse("a relocation of type " + std::to_string(ctx.reloc_type) + " on a unary operation");
            return;
        }
        if (!s.load_relocated_address(ctx)) {
            return;
        }
        a.movsx(x86::ecx, x86::ax);
        a.sub(x86::eax, x86::ecx);
        a.movsxd(x86::rax, x86::eax);
        s.write_int(op.output, ctx, x86::rax);
        return;
    }
    // Float-to-integer conversions go through the runtime's helpers, which give one defined result
    // for NaN and out-of-range inputs whatever the host instruction would do.
    auto convert = [&](auto* helper) {
        if (is_single(op.input.operand)) {
            a.cvtss2sd(x86::xmm0, s.float_slot(op.input.operand, ctx));
        } else {
            a.movsd(x86::xmm0, s.float_slot(op.input.operand, ctx));
        }
        s.spill();
        s.call_absolute(address_of(helper));
        s.write_int(op.output, ctx, x86::rax);
    };
    auto float_result = [&](auto emit) {
        emit();
        s.store_float(op.output, ctx, x86::xmm0);
    };
    switch (op.kind) {
    case U::None:
        if (s.read_int(op.input.operand, ctx, x86::rax)) {
            s.write_int(op.output, ctx, x86::rax);
        }
        return;
    case U::ToInt32:
        if (s.read_int(op.input.operand, ctx, x86::rax)) {
            a.movsxd(x86::rax, x86::eax);
            s.write_int(op.output, ctx, x86::rax);
        }
        return;
    case U::Lui:
        if (op.input.operand != OperandKind::ImmU16) {
            s.refuse("lui without an immediate");
            return;
        }
        a.mov(is_gpr_kind(op.output) ? s.gpr_for_write(gpr_of(op.output, ctx)) : x86::Gp(x86::rax),
              static_cast<int64_t>(
                  static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(ctx.imm16)) << 16)));
        if (!is_gpr_kind(op.output)) {
            s.write_int(op.output, ctx, x86::rax);
        }
        return;
    case U::NegateFloat:
    case U::AbsFloat:
    case U::NegateDouble:
    case U::AbsDouble: {
        // Sign-bit operations, as the host's negation and fabs do.
        const bool single = op.kind == U::NegateFloat || op.kind == U::AbsFloat;
        const bool negate = op.kind == U::NegateFloat || op.kind == U::NegateDouble;
        if (!s.read_int(op.input.operand, ctx, x86::rax)) {
            return;
        }
        const x86::Gp value = single ? x86::Gp(x86::eax) : x86::Gp(x86::rax);
        if (negate) {
            a.btc(value, single ? 31 : 63);
        } else {
            a.btr(value, single ? 31 : 63);
        }
        s.write_int(op.output, ctx, x86::rax);
        return;
    }
    case U::SqrtFloat:
        float_result([&] { a.sqrtss(x86::xmm0, s.float_slot(op.input.operand, ctx)); });
        return;
    case U::SqrtDouble:
        float_result([&] { a.sqrtsd(x86::xmm0, s.float_slot(op.input.operand, ctx)); });
        return;
    case U::ConvertSFromW:
    case U::ConvertDFromW:
        if (s.read_int(op.input.operand, ctx, x86::rax)) {
            a.xorps(x86::xmm0, x86::xmm0);
            if (op.kind == U::ConvertSFromW) {
                a.cvtsi2ss(x86::xmm0, x86::eax);
            } else {
                a.cvtsi2sd(x86::xmm0, x86::eax);
            }
            s.store_float(op.output, ctx, x86::xmm0);
        }
        return;
    case U::ConvertSFromL:
    case U::ConvertDFromL:
        if (s.read_int(op.input.operand, ctx, x86::rax)) {
            a.xorps(x86::xmm0, x86::xmm0);
            if (op.kind == U::ConvertSFromL) {
                a.cvtsi2ss(x86::xmm0, x86::rax);
            } else {
                a.cvtsi2sd(x86::xmm0, x86::rax);
            }
            s.store_float(op.output, ctx, x86::xmm0);
        }
        return;
    case U::ConvertDFromS:
        float_result([&] { a.cvtss2sd(x86::xmm0, s.float_slot(op.input.operand, ctx)); });
        return;
    case U::ConvertSFromD:
        float_result([&] { a.cvtsd2ss(x86::xmm0, s.float_slot(op.input.operand, ctx)); });
        return;
    case U::ConvertWFromS:
    case U::ConvertWFromD:
        convert(&rt::cvt_w);
        return;
    case U::ConvertLFromS:
    case U::ConvertLFromD:
        convert(&rt::cvt_l);
        return;
    case U::TruncateWFromS:
    case U::TruncateWFromD:
        convert(&rt::trunc_w);
        return;
    case U::RoundWFromS:
    case U::RoundWFromD:
        convert(&rt::round_w);
        return;
    case U::CeilWFromS:
    case U::CeilWFromD:
        convert(&rt::ceil_w);
        return;
    case U::FloorWFromS:
    case U::FloorWFromD:
        convert(&rt::floor_w);
        return;
    default:
        s.refuse("a unary operation the live generator does not know");
    }
}

void LiveGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    x86::Assembler& a = s.a;
    auto unaligned = [&](void (*helper)(uint8_t*, uint64_t, uint64_t)) {
        if (!s.address_in_rax(ctx)) {
            return;
        }
        s.spill();
        a.mov(x86::rsi, x86::rax);
        if (is_gpr_kind(op.value)) {
            s.gpr_into(x86::rdx, gpr_of(op.value, ctx));
        } else if (!s.read_int(op.value, ctx, x86::rdx)) {
            return;
        }
        s.rdram_into(x86::rdi);
        s.call_absolute(address_of(helper));
    };
    // Aligned stores: the address first (it may need rax and rcx), then the value.
    auto aligned = [&](unsigned flip, uint32_t size) {
        x86::Mem memory;
        if (!s.guest_memory(ctx, flip, size, memory)) {
            return;
        }
        x86::Gp value = x86::rcx;
        if (is_gpr_kind(op.value) && gpr_of(op.value, ctx) == 0) {
            a.mov(memory, 0);
            return;
        }
        if (is_gpr_kind(op.value) && size != 8) {
            value = s.gpr_low_word(gpr_of(op.value, ctx));
        } else if (!s.read_int(op.value, ctx, x86::rcx)) {
            return;
        }
        if (size == 8) {
            a.rol(x86::rcx, 32); // doublewords are kept as two words, the high one first
        }
        const x86::Gp sized = size == 8   ? x86::Gp(value.r64())
                              : size == 4 ? x86::Gp(value.r32())
                              : size == 2 ? x86::Gp(value.r16())
                                          : x86::Gp(value.r8());
        a.mov(memory, sized);
    };
    switch (op.kind) {
    case StoreOpKind::SD:
    case StoreOpKind::SDC1:
        aligned(0, 8);
        break;
    case StoreOpKind::SW:
    case StoreOpKind::SWC1:
        // A comparison's flags survive a word store with a plain address (movs only).
        if (ctx.reloc_type == reloc_none) {
            s.keeping_flags(State::no_register, [&] { aligned(0, 4); });
        } else {
            aligned(0, 4);
        }
        break;
    case StoreOpKind::SH:
        aligned(2, 2);
        break;
    case StoreOpKind::SB:
        aligned(3, 1);
        break;
    case StoreOpKind::SWL:
        unaligned(&rt::swl);
        break;
    case StoreOpKind::SWR:
        unaligned(&rt::swr);
        break;
    case StoreOpKind::SDL:
        unaligned(&rt::sdl);
        break;
    case StoreOpKind::SDR:
        unaligned(&rt::sdr);
        break;
    }
}

void LiveGenerator::emit_function_start(const std::string& function_name, size_t func_index) {
    State& s = *state_;
    x86::Assembler& a = s.a;
    s.function_name = function_name;
    s.function_index = func_index;
    s.labels.clear();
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
    s.preferred_host.fill(-1);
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
    a.call(s.bodies[func_index]);
    a.add(x86::rsp, 8);
    a.pop(reg_membase);
    a.pop(reg_ctx);
    a.ret();
    // The body's label is placed at its prologue when the function ends.
    s.ranges.body_start = a.offset();
    a.embedUInt8(0xCC, max_prologue_size);
    s.prologue_at = a.offset();
    s.run_hook(s.inputs.entry_func_hooks);
}

void LiveGenerator::emit_function_end() {
    State& s = *state_;
    s.emit_pending_shift();
    for (const auto& [name, label] : s.labels) {
        if (label.jumped_to && !label.placed) {
            s.refuse("label " + name + " is never placed");
        }
    }
    if (s.condition_open || s.dead_condition) {
        s.refuse("a branch condition is still open");
    }
    for (State::Switch& sw : s.function_switches) {
        for (const std::string& name : sw.entry_names) {
            const State::LabelState& label = s.labels.at(name);
            if (!label.placed) {
                s.refuse("jump-table target " + name + " is never placed");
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
    s.labels.clear();
    s.loop_registers.clear();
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
    s.call_sites.push_back(site);
}

void LiveGenerator::emit_function_call(const TranslationContext&, size_t function_index) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (function_index >= s.entries.size()) {
        s.refuse("a call to function index " + std::to_string(function_index) + ", which does not exist");
        return;
    }
    s.spill();
    s.a.call(s.bodies[function_index]);
    s.called_functions.push_back(function_index);
}

void LiveGenerator::emit_named_function_call(const std::string& function_name) {
    state_->refuse("a call to " + function_name + ", which lies at no known function");
}

void LiveGenerator::emit_goto(const std::string& target) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    s.widen_all(); // once, before the paths split
    State::LabelState& label = s.label_named(target);
    label.jumped_to = true;
    if (label.placed && label.has_cache) {
        s.enter(label.cache_at_label, false);
    } else if (label.placed) {
        s.flush();
    } else if (label.has_incoming) {
        s.enter(label.incoming, true);
    } else {
        // The first path into a label not placed yet sets its state.
        label.incoming = s.cache;
        label.has_incoming = true;
    }
    if (s.condition_open && s.a.offset() == s.condition_jump_end) {
        // The jump over the block is bound where it starts, before it is overwritten, so that
        // its link cannot be written into what replaces it.
        s.a.setOffset(s.condition_jump_start);
        s.a.bind(s.open_condition);
        s.a.j(x86::negateCond(s.condition_skip), label.label);
        s.condition_inverted = true;
        s.jumped();
        return;
    }
    const size_t start = s.a.offset();
    s.a.jmp(label.label);
    if (!label.placed) {
        s.forward_jump = {start, s.a.offset(), target};
    }
    s.jumped();
}

void LiveGenerator::emit_label(const std::string& label_name) {
    State& s = *state_;
    s.emit_pending_shift();
    State::LabelState& label = s.label_named(label_name);
    if (label.placed) {
        return; // a name placed twice keeps its first place
    }
    label.placed = true;
    if (s.after_jump && s.forward_jump.end == s.a.offset() && s.forward_jump.target == label_name) {
        s.a.setOffset(s.forward_jump.start); // a jump to the next instruction
        s.forward_jump = {};
    }
    // The label's state is what the jumps from before agreed on (see State::enter), which the path
    // falling in is brought to, or else what the path falling in holds. Later jumps enter that
    // state; jump tables enter it through stubs that load it. A loop head that only the code
    // before it reaches keeps the registers the loop reads cached instead, and counts what the
    // loop writes as newer than its slot, so that the jumps back leave those in their registers.
    auto loop = s.loop_registers.find(label_name);
    if (!s.after_jump && !label.switch_target && !label.has_incoming && loop != s.loop_registers.end()) {
        const std::vector<unsigned>& registers = loop->second.registers;
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = s.cache.guest_of[host];
            if (reg >= 0 && std::find(registers.begin(), registers.end(), reg) == registers.end()) {
                s.write_back(host);
                s.cache.host_of[static_cast<size_t>(reg)] = -1;
                s.cache.guest_of[host] = -1;
            }
        }
        // The most used last, so that they are the last a full cache gives up.
        for (auto reg = registers.rbegin(); reg != registers.rend(); ++reg) {
            s.gpr(*reg);
        }
        for (int host = 0; host < cache_size; host++) {
            const int8_t reg = s.cache.guest_of[host];
            s.cache.dirty[host] =
                s.cache.dirty[host] || (reg >= 0 && loop->second.written[static_cast<size_t>(reg)]);
        }
    } else if (s.after_jump && label.has_incoming) {
        s.cache = label.incoming;
    } else if (s.after_jump) {
        s.cache.clear();
    } else if (label.has_incoming) {
        s.enter(label.incoming, true);
    }
    s.widen_all();
    label.has_cache = !s.cache.empty();
    if (label.has_cache) {
        label.cache_at_label = s.cache;
    }
    if (loop != s.loop_registers.end()) {
        s.preferred_host = s.cache.host_of;
    }
    s.after_jump = false;
    s.compared_at = SIZE_MAX;
    s.a.bind(label.label);
}

void LiveGenerator::emit_jump_table_addend(const JumpTable&, int) {}

void LiveGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) {
    State& s = *state_;
    x86::Assembler& a = s.a;
    if (s.condition_open || s.dead_condition) {
        s.refuse("a branch condition inside another");
        return;
    }
    if (!s.reachable_after_pending()) {
        s.dead_condition = true;
        return;
    }
    const UnaryOpKind modifier1 = op.operand1.modifier;
    if ((modifier1 != UnaryOpKind::None && modifier1 != UnaryOpKind::ToS64) ||
        op.operand2.modifier != UnaryOpKind::None || is_word_view(op.operand1.operand) ||
        is_word_view(op.operand2.operand) || ctx.reloc_type != reloc_none) {
        s.refuse("a branch condition of an unsupported form");
        return;
    }
    // Both paths need whole values: widened once here, they have nothing to widen themselves.
    s.widen_all();
    // Operand 1 from its cache register where it is a general register, else in rax.
    x86::Gp x = x86::rax;
    if (is_gpr_kind(op.operand1.operand) && gpr_of(op.operand1.operand, ctx) != 0) {
        x = s.gpr(gpr_of(op.operand1.operand, ctx));
    } else if (!s.read_int(op.operand1.operand, ctx, x86::rax)) {
        return;
    }
    Operand y;
    if (!s.read_source({op.operand2.operand}, ctx, y)) {
        return;
    }
    const bool is_signed = modifier1 == UnaryOpKind::ToS64;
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
    // beqz and bnez right after the comparison that set the register branch on its flags.
    const bool on_compare_flags =
        a.offset() == s.compared_at && is_gpr_kind(op.operand1.operand) &&
        gpr_of(op.operand1.operand, ctx) == s.compared && is_zero_immediate(y) &&
        (op.comparison == ConditionKind::Equal || op.comparison == ConditionKind::NotEqual);
    if (on_compare_flags) {
        skip = op.comparison == ConditionKind::Equal ? s.compared_true : x86::negateCond(s.compared_true);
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
}

void LiveGenerator::emit_branch_close() {
    State& s = *state_;
    s.emit_pending_shift();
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
    x86::Assembler& a = s.a;
    State::Switch sw;
    sw.table = a.newLabel();
    for (uint32_t entry : jtbl.entries) {
        sw.entry_names.push_back(branch_label(entry));
        s.label_named(sw.entry_names.back()).switch_target = true;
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

void LiveGenerator::emit_case(int, const std::string&) {}

void LiveGenerator::emit_switch_error(uint32_t, uint32_t) {}

void LiveGenerator::emit_switch_close() {}

void LiveGenerator::emit_return(const TranslationContext&, size_t) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    s.run_hook(s.inputs.return_func_hooks);
    s.flush();
    s.reserve_epilogue();
    s.jumped();
}

void LiveGenerator::emit_check_fr(int) {}

void LiveGenerator::emit_check_nan(int, bool) {}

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
    s.a.movsxd(s.gpr_for_write(static_cast<unsigned>(reg)), x86::eax);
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

void LiveGenerator::emit_cop1_cs_read(int reg) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (reg == 0) {
        return;
    }
    s.spill();
    s.call_absolute(address_of(&rt::get_rounding_mode));
    s.a.movsxd(s.gpr_for_write(static_cast<unsigned>(reg)), x86::eax);
}

void LiveGenerator::emit_cop1_cs_write(int reg) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    s.spill();
    s.gpr_into(x86::edi, static_cast<unsigned>(reg));
    s.call_absolute(address_of(&rt::set_rounding_mode));
}

// Multiply and divide inline, with the results of the runtime's helpers (rt::mult and the others):
// 32-bit forms sign-extend both halves, division by zero gives HI = the dividend and LO = -1 (1 for
// a negative signed dividend), and nothing traps on the host.
void LiveGenerator::emit_muldiv(InstrId instr_id, int reg1, int reg2) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    x86::Assembler& a = s.a;
    using x86::rax;
    using x86::rcx;
    using x86::rdx;
    // Division and the 64-bit multiplications use rdx for themselves.
    if (instr_id != InstrId::mult && instr_id != InstrId::multu) {
        s.claim_rdx();
    }
    struct ReleaseRdx {
        State& s;
        ~ReleaseRdx() { s.release_rdx(); }
    } release_rdx{s};
    enum class Width { Signed32, Unsigned32, Full64 };
    // The operands into rax and rcx, then the cache registers of HI and LO.
    x86::Gp hi;
    x86::Gp lo;
    auto operands = [&](Width width) {
        for (const auto& [dst, reg] : {std::pair{rax, reg1}, std::pair{rcx, reg2}}) {
            if (reg == 0) {
                a.xor_(dst.r32(), dst.r32());
            } else if (width == Width::Signed32) {
                a.movsxd(dst, s.gpr_low_word(static_cast<unsigned>(reg)).r32());
            } else if (width == Width::Unsigned32) {
                a.mov(dst.r32(), s.gpr_low_word(static_cast<unsigned>(reg)).r32());
            } else {
                a.mov(dst, s.gpr(static_cast<unsigned>(reg)));
            }
        }
        hi = s.gpr_for_write(hi_register);
        lo = s.gpr_for_write(lo_register);
    };
    // rax / rcx into LO and HI. 32-bit forms divide the extended operands as 64-bit values, which
    // cannot overflow, and keep the low words sign-extended.
    auto divide = [&](Width width, bool is_signed) {
        operands(width);
        Label by_zero = a.newLabel();
        Label done = a.newLabel();
        a.test(rcx, rcx);
        a.jz(by_zero);
        if (width == Width::Full64 && is_signed) { // -2^63 / -1 is divided by 1 instead
            Label regular = a.newLabel();
            a.cmp(rcx, -1);
            a.jne(regular);
            a.mov(lo, rax);
            a.neg(lo);
            a.xor_(hi.r32(), hi.r32());
            a.jmp(done);
            a.bind(regular);
        }
        if (is_signed) {
            a.cqo();
            a.idiv(rcx);
        } else {
            a.xor_(x86::edx, x86::edx);
            a.div(rcx);
        }
        if (width == Width::Full64) {
            a.mov(lo, rax);
            a.mov(hi, rdx);
        } else {
            a.movsxd(lo, x86::eax);
            a.movsxd(hi, x86::edx);
        }
        a.jmp(done);
        a.bind(by_zero);
        if (width == Width::Full64) {
            a.mov(hi, rax);
        } else {
            a.movsxd(hi, x86::eax);
        }
        if (is_signed) { // 1 for a negative dividend, else -1
            a.mov(lo, hi);
            a.sar(lo, 63);
            a.or_(lo, 1);
            a.neg(lo);
        } else {
            a.mov(lo, -1);
        }
        a.bind(done);
    };
    switch (instr_id) {
    case InstrId::mult:
    case InstrId::multu: {
        const bool is_signed = instr_id == InstrId::mult;
        operands(is_signed ? Width::Signed32 : Width::Unsigned32);
        a.imul(rax, rcx); // the whole product fits in 64 bits
        a.movsxd(lo, x86::eax);
        if (is_signed) {
            a.sar(rax, 32);
            a.mov(hi, rax);
        } else {
            a.shr(rax, 32);
            a.movsxd(hi, x86::eax);
        }
        return;
    }
    case InstrId::dmult:
    case InstrId::dmultu:
        operands(Width::Full64);
        if (instr_id == InstrId::dmult) {
            a.imul(rcx);
        } else {
            a.mul(rcx);
        }
        a.mov(lo, rax);
        a.mov(hi, rdx);
        return;
    case InstrId::div:
        divide(Width::Signed32, true);
        return;
    case InstrId::divu:
        divide(Width::Unsigned32, false);
        return;
    case InstrId::ddiv:
        divide(Width::Full64, true);
        return;
    case InstrId::ddivu:
        divide(Width::Full64, false);
        return;
    default:
        s.refuse("a multiply or divide the live generator does not know");
    }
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

void LiveGenerator::emit_do_break(uint32_t instr_vram) {
    State& s = *state_;
    if (!s.reachable_after_pending()) {
        return;
    }
    if (s.inputs.do_break == nullptr) {
        s.refuse("break without a break handler");
        return;
    }
    s.spill();
    s.a.mov(x86::edi, instr_vram);
    s.call_absolute(address_of(s.inputs.do_break));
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

LiveGeneratorOutput LiveGenerator::finish() {
    State& s = *state_;
    x86::Assembler& a = s.a;
    LiveGeneratorOutput output;
    if (s.finished || failed()) {
        return output;
    }
    s.finished = true;
    for (size_t callee : s.called_functions) {
        if (!s.started[callee]) {
            std::fprintf(stderr, "Live generator: a call to function %zu, which was never translated\n",
                         callee);
            return output;
        }
    }
    // Jump tables, read-only with the code.
    for (const State::Switch& sw : s.finished_switches) {
        a.align(AlignMode::kData, 8);
        a.bind(sw.table);
        for (const Label& entry : sw.entries) {
            a.embedLabel(entry, 8);
        }
    }
    // The call-site targets start on a page of their own (a section aligned to pages), which stays
    // writable but not executable.
    const size_t page = page_size();
    asmjit::Section* slots = nullptr;
    if (s.code.newSection(&slots, ".slots", SIZE_MAX, SectionFlags::kNone, static_cast<uint32_t>(page)) !=
        kErrorOk) {
        return output;
    }
    a.section(slots);
    for (const State::CallSite& site : s.call_sites) {
        a.bind(site.slot);
        a.embedLabel(site.unbound_stub, 8);
    }
    if (s.errors.failed || s.code.flatten() != kErrorOk || s.code.resolveUnresolvedLinks() != kErrorOk) {
        return output;
    }
    const size_t slots_start = round_up(s.code.textSection()->realSize(), page);
    const size_t size = round_up(s.code.codeSize() + 1, page);
    void* memory = map_writable(size);
    if (memory == nullptr) {
        return output;
    }
    const uint64_t base = reinterpret_cast<uint64_t>(memory);
    if (s.code.relocateToBase(base) != kErrorOk ||
        s.code.copyFlattenedData(memory, size, CopySectionFlags::kPadTargetBuffer) != kErrorOk ||
        mprotect(memory, slots_start, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, size);
        return output;
    }
    output.code = memory;
    output.code_size = s.code.codeSize();
    output.mapping_size_ = size;
    output.functions.resize(s.entries.size(), nullptr);
    for (size_t i = 0; i < s.entries.size(); i++) {
        if (s.started[i]) {
            output.functions[i] =
                reinterpret_cast<zorvek_func*>(base + s.code.labelOffsetFromBase(s.entries[i]));
        }
    }
    for (const State::CallSite& site : s.call_sites) {
        auto* slot = reinterpret_cast<uint64_t*>(base + s.code.labelOffsetFromBase(site.slot));
        if (site.is_import) {
            output.import_sites.emplace(static_cast<size_t>(site.key), slot);
        } else {
            output.reference_symbol_sites.emplace_back(site.key, slot);
        }
    }
    output.string_literals = std::move(s.names);
    output.unwind_info_ = unwind_info(base, s.finished_functions);
    __register_frame(output.unwind_info_.data());
    output.good = true;
    return output;
}

LiveGeneratorOutput::LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept {
    *this = std::move(other);
}

LiveGeneratorOutput& LiveGeneratorOutput::operator=(LiveGeneratorOutput&& other) noexcept {
    if (this != &other) {
        release();
        good = std::exchange(other.good, false);
        string_literals = std::move(other.string_literals);
        code = std::exchange(other.code, nullptr);
        code_size = std::exchange(other.code_size, 0);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
        functions = std::move(other.functions);
        reference_symbol_sites = std::move(other.reference_symbol_sites);
        import_sites = std::move(other.import_sites);
        unwind_info_ = std::move(other.unwind_info_);
    }
    return *this;
}

LiveGeneratorOutput::~LiveGeneratorOutput() {
    release();
}

void LiveGeneratorOutput::release() {
    if (!unwind_info_.empty()) {
        __deregister_frame(unwind_info_.data());
        unwind_info_.clear();
    }
    if (code != nullptr) {
        munmap(code, mapping_size_);
        code = nullptr;
    }
}

void LiveGeneratorOutput::set_reference_symbol_target(size_t site, zorvek_func* target) {
    __atomic_store_n(reference_symbol_sites[site].second, reinterpret_cast<uint64_t>(target),
                     __ATOMIC_RELEASE);
}

void LiveGeneratorOutput::set_import_target(size_t import_index, zorvek_func* target) {
    auto [first, last] = import_sites.equal_range(import_index);
    for (auto it = first; it != last; ++it) {
        __atomic_store_n(it->second, reinterpret_cast<uint64_t>(target), __ATOMIC_RELEASE);
    }
}

bool translate_function_live(LiveGenerator& generator, const TranslationContext& context,
                             size_t function_index) {
    if (function_index < context.functions.size()) {
        generator.state_->loop_registers = loop_registers(context.functions[function_index]);
    }
    std::ostream no_text(nullptr); // the live back end needs no text rendering
    StaticFunctionLists static_funcs;
    return translate_function(generator, context, function_index, no_text, static_funcs, true) &&
           !generator.failed();
}

ShimFunction::ShimFunction(Target target, uint64_t value) {
    CodeHolder code;
    code.init(Environment::host());
    x86::Assembler a(&code);
    // rdi (rdram) and rsi (context) stay where the caller put them.
    a.mov(x86::rdx, value);
    a.mov(x86::rax, address_of(target));
    a.jmp(x86::rax);
    size_ = round_up(code.codeSize(), page_size());
    code_ = map_writable(size_);
    if (code_ == nullptr || code.relocateToBase(reinterpret_cast<uint64_t>(code_)) != kErrorOk ||
        code.copyFlattenedData(code_, size_) != kErrorOk ||
        mprotect(code_, size_, PROT_READ | PROT_EXEC) != 0) {
        std::fprintf(stderr, "Cannot make a shim: out of executable memory\n");
        kavrin::error_handling::end_process(1);
    }
    func_ = reinterpret_cast<zorvek_func*>(code_);
}

ShimFunction::~ShimFunction() {
    munmap(code_, size_);
}

} // namespace N64Zorvek
