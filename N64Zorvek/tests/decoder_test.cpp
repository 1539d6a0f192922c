/*
 * Tests the instruction decoder against its own table, against objdump's text for the same words,
 * and against hand-picked words with known ids, targets and register effects. Both objdump tests
 * build a list of words and hand it to compare_with_objdump, which skips what the CPU lacks and
 * passes the decoder's text through expected_difference before comparing. The random generators
 * have fixed seeds, so a failing word comes back on the next run.
 */
#include "n64zorvek/decoder.hpp"
#include "objdump_check.hpp"

#include <gtest/gtest.h>
#include <random>

namespace N64Zorvek {
namespace {

struct TableRow {
    InstrId id;
    uint32_t match;
    uint32_t mask;
};

// The macro must be defined before the include, which expands it once per instruction; operands
// and flags are dropped because only the bit pattern is tested here.
constexpr TableRow table_rows[] = {
#define INSTRUCTION(id_, mnemonic_, match_, mask_, operands_, flags_) {InstrId::id_, match_, mask_},
#include "n64zorvek/instructions.inc"
#undef INSTRUCTION
};

TEST(Decoder, EveryRowDecodesToItsOwnId) {
    std::mt19937 rng(4300);
    for (const TableRow& row : table_rows) {
        for (int sample = 0; sample < 64; sample++) {
            // Bits under the mask stay as the row demands and the rest are random, so the word
            // must still match the row whatever its operands are.
            uint32_t word = row.match | (static_cast<uint32_t>(rng()) & ~row.mask);
            // Pseudo-instructions are off because a random operand can form one: an or with rt
            // zero would otherwise come back as move, not as the row's id.
            Instruction in(word, 0x80000000, PseudoInstructions::none());
            // A generic coprocessor operation gives way to any specific row that accepts the word.
            if (mnemonic(row.id)[0] == 'c' && mnemonic(row.id).size() == 2 && in.id() != row.id) {
                continue;
            }
            ASSERT_EQ(in.id(), row.id) << std::hex << word;
        }
    }
}

// The disassembler keeps these aliases even without aliases: the negations (subtraction from
// zero) and ori from zero.
std::string expected_difference(const Instruction& in, const std::string& text) {
    struct Alias {
        InstrId id;
        const char* alias;
    };
    // subu is not listed because compare_with_objdump turns on negu, so the decoder names that one
    // itself.
    constexpr Alias negations[] = {{InstrId::sub, "neg"}, {InstrId::dsub, "dneg"}, {InstrId::dsubu, "dnegu"}};
    // Each alias below needs rs to be register zero, so any other word keeps its text.
    if (in.rs() != 0) {
        return text;
    }
    for (const Alias& negation : negations) {
        if (in.id() == negation.id) {
            return std::string(negation.alias) + "\t" + std::string(gpr_name(in.rd())) + "," +
                   std::string(gpr_name(in.rt()));
        }
    }
    if (in.id() == InstrId::ori) {
        // The immediate is taken as already printed, from after the last comma, so its number
        // format stays the decoder's own.
        return "dli\t" + std::string(gpr_name(in.rt())) + "," + text.substr(text.rfind(',') + 1);
    }
    return text;
}

// jalx and wait are not VR4300 instructions, though the disassembler accepts them for this machine.
bool outside_vr4300(const std::string& objdump_text) {
    // jalx is matched as a prefix since its target follows; wait must be the whole text.
    return objdump_text.rfind("jalx", 0) == 0 || objdump_text == "wait";
}

void compare_with_objdump(const std::vector<uint32_t>& words) {
    constexpr uint32_t vram = 0x80000000;
    std::vector<std::string> texts = testing::objdump_disassemble(words, vram);
    // The loop indexes both lists together, so a missing or extra line has to stop the comparison
    // here.
    ASSERT_EQ(texts.size(), words.size());
    PseudoInstructions objdump_aliases;
    objdump_aliases.negu = true;
    int mismatches = 0;
    for (size_t i = 0; i < words.size(); i++) {
        ASSERT_FALSE(texts[i].empty()) << "no disassembly for word " << i;
        if (outside_vr4300(texts[i])) {
            continue;
        }
        // Each word gets the address it had in objdump's input, 4 bytes apart, or the printed
        // branch and jump targets would differ.
        Instruction in(words[i], vram + 4 * static_cast<uint32_t>(i), objdump_aliases);
        std::string mine = expected_difference(in, in.disassemble());
        // The counter moves only on a mismatch: the first 20 are printed, the rest are just
        // counted for the final check.
        if (mine != texts[i] && mismatches++ < 20) {
            ADD_FAILURE() << std::hex << words[i] << ": decoder \"" << mine << "\", objdump \"" << texts[i]
                          << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Decoder, AgreesWithObjdumpOnEveryEncodingClass) {
    std::mt19937 rng(1);
    auto random = [&](uint32_t mask) { return static_cast<uint32_t>(rng()) & mask; };
    std::vector<uint32_t> words;
    for (int round = 0; round < 8; round++) {
        for (uint32_t opcode = 0; opcode < 64; opcode++) {
            words.push_back((opcode << 26) | random(0x03FFFFFF));
        }
        // SPECIAL by function, with the other fields random or zero in turn.
        for (uint32_t funct = 0; funct < 64; funct++) {
            // The masks randomise bits 6-25, then the same without the shift amount, only rs, all
            // but rs, and only rd. Encodings that require zero fields would hardly ever come up
            // with random bits alone.
            for (uint32_t fields : {0x03FFFFC0u, 0x03FFF800u, 0x03E00000u, 0x001FFFC0u, 0x0000F800u}) {
                words.push_back(random(fields) | funct);
            }
        }
        // Opcode 1 selects its instruction by the rt field, so rt is stepped while rs and the
        // offset are random.
        for (uint32_t rt = 0; rt < 32; rt++) {
            words.push_back((1u << 26) | (rt << 16) | random(0x03E0FFFF));
        }
        // COP0, COP1, COP2 and the COP1X slot (opcode 19): every rs, and every function of each rs.
        for (uint32_t cop = 16; cop < 20; cop++) {
            for (uint32_t rs = 0; rs < 32; rs++) {
                // The low 11 bits are zero here, as register moves want them, and random in the
                // next word.
                words.push_back((cop << 26) | (rs << 21) | random(0x001FF800));
                words.push_back((cop << 26) | (rs << 21) | random(0x001FFFFF));
                for (uint32_t funct = 0; funct < 64; funct++) {
                    for (uint32_t fields : {0u, 0x001FFFC0u, 0x001F07C0u, 0x0000FFC0u}) {
                        words.push_back((cop << 26) | (rs << 21) | random(fields) | funct);
                    }
                }
            }
            for (uint32_t rt = 0; rt < 32; rt++) {
                // With rs equal to 8 these are the coprocessor condition branches, where rt picks
                // the kind of branch.
                words.push_back((cop << 26) | (8u << 21) | (rt << 16) | random(0xFFFF));
            }
        }
    }
    compare_with_objdump(words);
}

// Uniform words reach each major opcode about 3125 times (200000 / 64), with field mixes the
// structured test does not aim for.
TEST(Decoder, AgreesWithObjdumpOnRandomWords) {
    std::mt19937 rng(2);
    std::vector<uint32_t> words(200000);
    for (uint32_t& word : words) {
        word = static_cast<uint32_t>(rng());
    }
    compare_with_objdump(words);
}

TEST(Decoder, PseudoInstructionsOnlyWhenAsked) {
    // One word with the id expected with no pseudo-instructions, with the translator's set, and
    // with all of them.
    struct Case {
        uint32_t word;
        InstrId real;
        InstrId translator;
        InstrId all;
    };
    const Case cases[] = {
        {0x10000003, InstrId::beq, InstrId::b, InstrId::b},      // beq zero,zero
        {0x10400002, InstrId::beq, InstrId::beq, InstrId::beqz}, // beq v0,zero
        {0x14400002, InstrId::bne, InstrId::bne, InstrId::bnez}, // bne v0,zero
        {0x04110003, InstrId::bgezal, InstrId::bgezal, InstrId::bal},
        {0x00801025, InstrId::or_, InstrId::or_, InstrId::move},   // or v0,a0,zero
        {0x00801027, InstrId::nor, InstrId::nor, InstrId::not_},   // nor v0,a0,zero
        {0x00041023, InstrId::subu, InstrId::negu, InstrId::negu}, // subu v0,zero,a0
        {0x00000000, InstrId::sll, InstrId::nop, InstrId::nop},
        {0x00021000, InstrId::sll, InstrId::sll, InstrId::sll}, // sll v0,v0,0 is no nop
        {0x00851025, InstrId::or_, InstrId::or_, InstrId::or_},
    };
    PseudoInstructions all{true, true, true, true, true, true, true, true};
    for (const Case& c : cases) {
        EXPECT_EQ(Instruction(c.word, 0, PseudoInstructions::none()).id(), c.real) << std::hex << c.word;
        EXPECT_EQ(Instruction(c.word, 0, PseudoInstructions::translator()).id(), c.translator)
            << std::hex << c.word;
        EXPECT_EQ(Instruction(c.word, 0, all).id(), c.all) << std::hex << c.word;
    }
    // A pseudo-instruction keeps the properties of the instruction it stands for.
    Instruction b(0x10000003, 0x80000100, PseudoInstructions::translator());
    EXPECT_TRUE(b.is_branch());
    // The offset 3 counts words from the delay slot: 0x80000104 + 12 = 0x80000110.
    EXPECT_EQ(b.branch_target(), 0x80000110u);
    EXPECT_TRUE(Instruction(0x04110003, 0, all).is_link());
}

TEST(Decoder, TargetsAndRegisterEffects) {
    // jal keeps the 256 MiB region of its delay slot.
    Instruction jal(0x0C100010, 0x8FFFFFFC, PseudoInstructions::none());
    // The delay slot is at 0x90000000, so the top four bits are 9, and the index 0x100010 times 4
    // gives 0x400040. Taking the region from the jal itself would give 0x80400040.
    EXPECT_EQ(jal.branch_target(), 0x90400040u);
    // A backward branch.
    Instruction beq(0x1000FFFF, 0x80000010, PseudoInstructions::none());
    // The offset is -1 word from the delay slot at 0x80000014, so the branch targets itself; an
    // offset not sign-extended would land far ahead.
    EXPECT_EQ(beq.branch_target(), 0x80000010u);
    EXPECT_TRUE(Instruction(0x8FA40010, 0, {}).writes_rt());  // lw
    // A store has the same field layout as a load, but rt is its source; mtc1 below differs from
    // mfc1 in the same way.
    EXPECT_FALSE(Instruction(0xAFA40010, 0, {}).writes_rt()); // sw
    EXPECT_TRUE(Instruction(0x0080F809, 0, {}).writes_rd());  // jalr
    EXPECT_TRUE(Instruction(0x44022000, 0, {}).writes_rt());  // mfc1
    EXPECT_FALSE(Instruction(0x44822000, 0, {}).writes_rt()); // mtc1
    EXPECT_TRUE(Instruction(0x50000001, 0, {}).is_likely());  // beql
    EXPECT_FALSE(Instruction(0x4C000000, 0, {}).valid());     // no COP1X on this CPU
}

} // namespace
} // namespace N64Zorvek
