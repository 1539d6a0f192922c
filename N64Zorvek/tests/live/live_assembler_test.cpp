// The live generator's assembler against asmjit's: for the forms it encodes itself and for their
// neighbours it leaves to asmjit, every instruction must come out as asmjit writes it, or fail as
// asmjit fails it.
#include "assembler.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace N64Zorvek {
namespace {

using namespace asmjit;

struct Case {
    InstId inst;
    Operand o0;
    Operand o1;
};

// What one assembler makes of the cases, one after the other in one buffer (which grows on the
// way): per case its error and the buffer's offset after it, and the bytes.
struct Assembled {
    std::vector<std::pair<Error, size_t>> steps;
    std::vector<uint8_t> bytes;
};

template <typename Assembler>
Assembled assemble(const std::vector<Case>& cases) {
    CodeHolder code;
    code.init(Environment::host());
    Assembler a(&code);
    Assembled out;
    for (const Case& c : cases) {
        const Error error = a.emit(c.inst, c.o0, c.o1);
        out.steps.emplace_back(error, a.offset());
    }
    out.bytes.assign(a.bufferData(), a.bufferPtr());
    return out;
}

// `what(i)` names step i in a failure.
template <typename What>
void expect_same(const Assembled& expected, const Assembled& got, What&& what) {
    ASSERT_EQ(expected.steps.size(), got.steps.size());
    for (size_t i = 0; i < expected.steps.size(); i++) {
        // A step that moves the offset back writes nothing; the final bytes show what follows.
        const size_t start = std::min(i == 0 ? 0 : expected.steps[i - 1].second, expected.steps[i].second);
        auto hex = [&](const Assembled& from) {
            std::string text;
            for (size_t at = start; at < std::min(from.steps[i].second, from.bytes.size()); at++) {
                text += "0123456789ABCDEF"[from.bytes[at] >> 4];
                text += "0123456789ABCDEF"[from.bytes[at] & 15];
            }
            return text;
        };
        ASSERT_EQ(expected.steps[i], got.steps[i])
            << what(i) << ": " << hex(expected) << " against " << hex(got);
        ASSERT_TRUE(std::equal(expected.bytes.begin() + start,
                               expected.bytes.begin() + expected.steps[i].second, got.bytes.begin() + start))
            << what(i) << ": " << hex(expected) << " against " << hex(got);
    }
    EXPECT_EQ(expected.bytes, got.bytes);
}

void expect_as_asmjit(const std::vector<Case>& cases) {
    expect_same(assemble<x86::Assembler>(cases), assemble<live::Assembler>(cases), [&](size_t i) {
        return "case " + std::to_string(i) + ", instruction " + std::to_string(cases[i].inst);
    });
}

// Every general register of the sizes the direct forms take (bytes: as the source of a store or a
// zero extension), and of two they do not.
std::vector<x86::Gp> registers() {
    std::vector<x86::Gp> regs;
    for (uint32_t id = 0; id < 16; id++) {
        regs.push_back(x86::gpq(id));
        regs.push_back(x86::gpd(id));
        regs.push_back(x86::gpb(id));
    }
    regs.push_back(x86::ax);
    regs.push_back(x86::ah);
    return regs;
}

const int32_t displacements[] = {0, 1, -1, 127, 128, -128, -129, 0x7FFFFFFF, INT32_MIN};

// Every base, with no index and with every index (rsp, which cannot be one, too), every scale and
// displacements either side of the byte and word bounds; the sizes only without an index.
std::vector<x86::Mem> addresses() {
    std::vector<x86::Mem> mems;
    for (uint32_t base = 0; base < 16; base++) {
        for (int32_t disp : displacements) {
            for (uint32_t size : {0u, 1u, 4u, 8u}) {
                mems.push_back(x86::ptr(x86::gpq(base), disp, size));
            }
            for (uint32_t index = 0; index < 16; index++) {
                for (uint32_t shift = 0; shift < 4; shift++) {
                    mems.push_back(x86::ptr(x86::gpq(base), x86::gpq(index), shift, disp));
                }
            }
        }
    }
    // Forms left to asmjit: a 32-bit base, a segment, a label and rip as the base, an absolute address.
    mems.push_back(x86::ptr(x86::eax, 8));
    x86::Mem segmented = x86::ptr(x86::rax, 8);
    segmented.setSegment(x86::fs);
    mems.push_back(segmented);
    mems.push_back(x86::ptr(x86::rip, 16));
    mems.push_back(x86::ptr(uint64_t{0x1000}));
    return mems;
}

// The instructions with direct forms, and two of their groups' that have none (adc, rol).
const InstId instructions[] = {
    x86::Inst::kIdMov, x86::Inst::kIdMovsxd, x86::Inst::kIdMovzx, x86::Inst::kIdLea,
    x86::Inst::kIdAdd, x86::Inst::kIdOr,     x86::Inst::kIdAnd,   x86::Inst::kIdSub,
    x86::Inst::kIdXor, x86::Inst::kIdCmp,    x86::Inst::kIdTest,  x86::Inst::kIdShl,
    x86::Inst::kIdShr, x86::Inst::kIdSar,    x86::Inst::kIdAdc,   x86::Inst::kIdRol};

TEST(LiveAssembler, RegisterFormsAreAsmjits) {
    std::vector<Case> cases;
    for (InstId inst : instructions) {
        for (const x86::Gp& dst : registers()) {
            for (const x86::Gp& src : registers()) {
                cases.push_back({inst, dst, src});
            }
        }
    }
    expect_as_asmjit(cases);
}

TEST(LiveAssembler, LoadsStoresAndAddressesAreAsmjits) {
    std::vector<Case> cases;
    const std::vector<x86::Gp> regs = registers();
    const std::vector<x86::Mem> mems = addresses();
    for (InstId inst : instructions) {
        for (size_t m = 0; m < mems.size(); m++) {
            // Each address with a few registers, the register changing with the address so that
            // every register meets every kind of address.
            for (size_t k = 0; k < 3; k++) {
                const x86::Gp& reg = regs[(m * 7 + k * 11) % regs.size()];
                cases.push_back({inst, reg, mems[m]});
                cases.push_back({inst, mems[m], reg});
            }
        }
    }
    expect_as_asmjit(cases);
}

// Constants either side of the bounds of a shift count, a sign-extended byte, a sign-extended word
// and a zero-extended word.
const int64_t constants[] = {0,
                             1,
                             2,
                             -1,
                             63,
                             127,
                             128,
                             -128,
                             -129,
                             255,
                             256,
                             INT32_MAX,
                             int64_t{INT32_MAX} + 1,
                             INT32_MIN,
                             int64_t{INT32_MIN} - 1,
                             UINT32_MAX,
                             int64_t{UINT32_MAX} + 1,
                             INT64_MIN,
                             INT64_MAX};

// And a floating-point constant, which no integer form takes.
TEST(LiveAssembler, ImmediateFormsAreAsmjits) {
    std::vector<Case> cases;
    for (InstId inst : instructions) {
        for (const x86::Gp& dst : registers()) {
            for (int64_t value : constants) {
                cases.push_back({inst, dst, Imm(value)});
            }
            cases.push_back({inst, dst, Imm(1.0)});
        }
    }
    expect_as_asmjit(cases);
}

// Constants stored to every kind of address (of every size), and pushes, pops, calls, setcc,
// returns, multiplications and movss over every register and address, with the operands of each
// that only asmjit's encoder takes (a 32-bit push, a byte multiplication, a general register for
// movss, a return that pops its argument bytes).
TEST(LiveAssembler, StackFlagFloatAndConstantStoreFormsAreAsmjits) {
    std::vector<Case> cases;
    const std::vector<x86::Gp> regs = registers();
    const std::vector<x86::Mem> mems = addresses();
    for (const x86::Mem& mem : mems) {
        for (int64_t value : constants) {
            cases.push_back({x86::Inst::kIdMov, mem, Imm(value)});
        }
    }
    for (const x86::Gp& reg : regs) {
        for (InstId inst : {x86::Inst::kIdPush, x86::Inst::kIdPop, x86::Inst::kIdCall}) {
            cases.push_back({inst, reg, Operand()});
        }
        for (uint32_t cc = 0; cc < 16; cc++) {
            cases.push_back({x86::Inst::setccFromCond(static_cast<x86::CondCode>(cc)), reg, Operand()});
        }
        for (const x86::Gp& src : regs) {
            cases.push_back({x86::Inst::kIdImul, reg, src});
        }
        cases.push_back({x86::Inst::kIdMovss, x86::xmm1, reg});
    }
    cases.push_back({x86::Inst::kIdRet, Operand(), Operand()});
    cases.push_back({x86::Inst::kIdRet, Imm(8), Operand()});
    for (uint32_t id = 0; id < 16; id++) {
        const x86::Xmm xmm = x86::xmm(id);
        for (uint32_t other = 0; other < 16; other++) {
            cases.push_back({x86::Inst::kIdMovss, xmm, x86::xmm(other)});
        }
        for (size_t m = id; m < mems.size(); m += 16) {
            cases.push_back({x86::Inst::kIdMovss, xmm, mems[m]});
            cases.push_back({x86::Inst::kIdMovss, mems[m], xmm});
        }
    }
    expect_as_asmjit(cases);
}

// What `script(a, step)` makes with an assembler of type Assembler, where step(error) records each
// instruction's error and the offset after it.
template <typename Assembler, typename Script>
Assembled assemble_script(Script&& script) {
    CodeHolder code;
    code.init(Environment::host());
    Assembler a(&code);
    Assembled out;
    auto step = [&](Error error) { out.steps.emplace_back(error, a.offset()); };
    script(a, step);
    out.bytes.assign(a.bufferData(), a.bufferPtr());
    return out;
}

template <typename Script>
void expect_script_as_asmjit(Script&& script) {
    expect_same(assemble_script<x86::Assembler>(script), assemble_script<live::Assembler>(script),
                [](size_t i) { return "step " + std::to_string(i); });
}

// The forms called by their operand types, over the registers, addresses and constants above.
void assemble_typed(auto& a, auto& step) {
    const std::vector<x86::Gp> regs = registers();
    for (const x86::Gp& x : regs) {
        for (const x86::Gp& y : regs) {
            step(a.mov(x, y));
            step(a.movsxd(x, y));
            step(a.movzx(x, y));
            step(a.add(x, y));
            step(a.sub(x, y));
            step(a.and_(x, y));
            step(a.or_(x, y));
            step(a.xor_(x, y));
            step(a.cmp(x, y));
            step(a.test(x, y));
        }
        for (int64_t value : constants) {
            step(a.mov(x, Imm(value)));
            step(a.add(x, Imm(value)));
            step(a.sub(x, Imm(value)));
            step(a.and_(x, Imm(value)));
            step(a.or_(x, Imm(value)));
            step(a.xor_(x, Imm(value)));
            step(a.cmp(x, Imm(value)));
            step(a.shl(x, Imm(value)));
            step(a.shr(x, Imm(value)));
            step(a.sar(x, Imm(value)));
        }
    }
    const std::vector<x86::Mem> mems = addresses();
    for (size_t m = 0; m < mems.size(); m++) {
        const x86::Gp& reg = regs[(m * 7) % regs.size()];
        step(a.mov(reg, mems[m]));
        step(a.mov(mems[m], reg));
        step(a.movsxd(reg, mems[m]));
        step(a.lea(reg, mems[m]));
    }
}

TEST(LiveAssembler, TypedFormsAreAsmjits) {
    expect_script_as_asmjit([](auto& a, auto& step) { assemble_typed(a, step); });
}

// Jumps, branches and calls to labels placed before them and after them, at distances either side
// of a short displacement's reach, and to labels not placed yet (whose links fill the displacement
// in); with the short-form option, to an alias of a branch and to a label that does not exist,
// which asmjit's encoder takes.
void assemble_jumps(auto& a, auto& step) {
    std::vector<InstId> jumps = {x86::Inst::kIdJmp, x86::Inst::kIdCall, x86::Inst::kIdJz};
    for (uint32_t cc = 0; cc < 16; cc++) {
        jumps.push_back(x86::Inst::jccFromCond(static_cast<x86::CondCode>(cc)));
    }
    for (InstId inst : jumps) {
        for (uint32_t distance :
             {1u, 120u, 121u, 122u, 123u, 124u, 125u, 126u, 127u, 128u, 129u, 130u, 131u, 300u}) {
            const Label back = a.newLabel();
            step(a.bind(back));
            step(a.embedUInt8(0x90, distance));
            step(a.emit(inst, back));
            const Label ahead = a.newLabel();
            step(a.emit(inst, ahead));
            step(a.embedUInt8(0x90, distance));
            step(a.bind(ahead));
            // A label placed ahead already, which code written again from an earlier offset meets.
            const size_t start = a.offset();
            step(a.embedUInt8(0x90, distance + 8));
            const Label placed = a.newLabel();
            step(a.bind(placed));
            const size_t end = a.offset();
            step(a.setOffset(start));
            step(a.emit(inst, placed));
            step(a.setOffset(end));
        }
        const Label ahead = a.newLabel();
        step(a.short_().emit(inst, ahead));
        step(a.embedUInt8(0x90, 10));
        step(a.bind(ahead));
        step(a.emit(inst, Label(0x7FFF)));
    }
}

TEST(LiveAssembler, JumpsToLabelsAreAsmjits) {
    expect_script_as_asmjit([](auto& a, auto& step) { assemble_jumps(a, step); });
}

// Bytes repeated, as few as one and more than the buffer holds, and words, which asmjit writes.
TEST(LiveAssembler, EmbeddedDataIsAsmjits) {
    expect_script_as_asmjit([](auto& a, auto& step) {
        const uint32_t words[] = {1, 2, 3};
        for (size_t repeat : {size_t{1}, size_t{7}, size_t{64}, size_t{0}, size_t{20000}}) {
            step(a.embedUInt8(0xCC, repeat));
            step(a.embedInt8(-2, repeat));
            step(a.embedDataArray(TypeId::kUInt32, words, 3, repeat));
        }
    });
}

TEST(LiveAssembler, OptionsGoToAsmjit) {
    // Asked for the other operand order of a register move, asmjit's encoder writes it.
    auto with_option = [](auto& a) {
        a.mov(x86::rax, x86::rcx);
        a.mod_mr().mov(x86::rax, x86::rcx);
        a.rex().mov(x86::eax, x86::ecx);
    };
    CodeHolder expected_code, got_code;
    expected_code.init(Environment::host());
    got_code.init(Environment::host());
    x86::Assembler expected(&expected_code);
    live::Assembler got(&got_code);
    with_option(expected);
    with_option(got);
    EXPECT_EQ(std::vector<uint8_t>(expected.bufferData(), expected.bufferPtr()),
              std::vector<uint8_t>(got.bufferData(), got.bufferPtr()));
}

} // namespace
} // namespace N64Zorvek
