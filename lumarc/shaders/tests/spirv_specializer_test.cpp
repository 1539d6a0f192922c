// The specializer on small modules written in SPIR-V assembly: its messages, the folds it makes and
// what spirv-val says of every result.
#include "lumarc/shaders/spirv_specializer.hpp"
#include "spirv_tools.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace Lumarc {
namespace {

using test::assemble;
using test::disassemble;

// A fragment program that stores 1 or 2 depending on whether SpecId 0 equals 0; the merge block
// also selects the stored value through a phi.
constexpr const char* SelectionModule = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpSource GLSL 450
OpName %main "main"
OpName %out "out"
OpDecorate %out Location 0
OpDecorate %60 SpecId 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%float = OpTypeFloat 32
%ptr = OpTypePointer Output %float
%out = OpVariable %ptr Output
%50 = OpConstant %uint 0
%51 = OpConstant %float 1
%52 = OpConstant %float 2
%60 = OpSpecConstant %uint 7
%main = OpFunction %void None %fn
%100 = OpLabel
%70 = OpIEqual %bool %60 %50
OpSelectionMerge %103 None
OpBranchConditional %70 %101 %102
%101 = OpLabel
OpBranch %103
%102 = OpLabel
OpBranch %103
%103 = OpLabel
%80 = OpPhi %float %51 %101 %52 %102
OpStore %out %80
OpReturn
OpFunctionEnd
)";

// The outcome of one specializeText call. After a failure text stays empty, so contains finds
// nothing in it: a test has to assert succeeded before an EXPECT_FALSE on text proves anything.
struct Specialized {
    bool succeeded = false;
    std::vector<uint8_t> bytes;
    std::string errors;
    std::string text;
};

// Assembles the text, parses it and specialises it with the given constants, turning a successful
// result back into text for the pattern checks. A refused specialization is not a test failure
// here, since some tests want one; the caller judges it by succeeded and errors.
Specialized specializeText(const std::string& module, std::vector<SpecConstant> constants,
                           bool optimize = true) {
    const std::vector<uint32_t> words = assemble(module);
    SpirvSpecializer specializer;
    // An EXPECT and not an ASSERT, because the fatal gtest macros return without a value and so
    // cannot be used in a function that returns one. The size is passed in bytes, four to a word.
    EXPECT_TRUE(specializer.parse(words.data(), words.size() * 4));
    Specialized result;
    // The capture starts after parse, so errors holds what specialize wrote and nothing from
    // parsing. gtest allows one stderr capture at a time, so nothing may return between this line
    // and GetCapturedStderr.
    testing::internal::CaptureStderr();
    result.succeeded =
        specializer.specialize(constants.data(), uint32_t(constants.size()), result.bytes, optimize);
    result.errors = testing::internal::GetCapturedStderr();
    if (result.succeeded) {
        result.text = disassemble(result.bytes);
        // Validation runs on each successful result, so a test that looks at one line of the
        // output still fails when the module as a whole breaks a SPIR-V rule.
        const test::ToolResult validation = test::validate(result.bytes);
        EXPECT_TRUE(validation.succeeded) << validation.output << result.text;
    }
    return result;
}

// Returns what parse wrote to stderr and also checks its verdict. Most callers pass modules that
// must be refused, hence the default; with expected set to true, comparing the result with an
// empty string shows that an accepted module is parsed silently.
std::string parseErrors(const std::vector<uint32_t>& words, bool expected = false) {
    SpirvSpecializer specializer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(specializer.parse(words.data(), words.size() * 4), expected);
    return testing::internal::GetCapturedStderr();
}

// The line argument is a regular expression that has to cover a whole line, from its first
// character to the newline. "OpBranch %101" therefore matches neither "OpBranch %1010" nor
// "OpBranchConditional ...", and an instruction with a result id needs ".*" or the id in front. A
// dot does not match a newline, so ".*" stays within one line.
bool contains(const std::string& text, const std::string& line) {
    return std::regex_search(text, std::regex("(^|\n)" + line + "\n"));
}

TEST(SpirvSpecializer, HeaderChecks) {
    // The five header words in order: magic number, version (0x00010600 is 1.6), generator, id
    // bound and schema. A bound of 1 leaves no usable id, which suits a module without
    // instructions.
    const uint32_t header[] = {0x07230203, 0x00010600, 0, 1, 0};
    std::vector<uint32_t> words(std::begin(header), std::end(header));
    EXPECT_EQ(parseErrors(words, true), "");
    EXPECT_EQ(parseErrors({0x07230203, 0x00010600, 0, 1}), "Not enough words in SPIR-V.\n");
    // The magic number with its four bytes reversed, as it reads in a module of the other byte
    // order. Such a module is refused rather than swapped.
    words[0] = 0x03022307;
    EXPECT_EQ(parseErrors(words), "Invalid SPIR-V Magic Number on header.\n");
    // The magic number is put back first, so that the version, now 1.7, is the one thing wrong
    // with the header.
    words[0] = 0x07230203;
    words[1] = 0x00010700;
    EXPECT_EQ(parseErrors(words),
              "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n");

    // A module without instructions packs to its header.
    words[1] = 0x00010600;
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(words.data(), words.size() * 4));
    std::vector<uint8_t> output;
    // No constants at all: a null pointer goes with a count of 0.
    ASSERT_TRUE(specializer.specialize(nullptr, 0, output, true));
    EXPECT_EQ(output, test::bytesOf(words));
}

TEST(SpirvSpecializer, UnsupportedOpcodesNamedAtParse) {
    // The prefix ends after the types, so a test can append a further declaration before the body
    // opens the function, or an instruction after the body's label. Both fixtures close the
    // function themselves.
    const std::string prefix = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
                               "OpEntryPoint Fragment %main \"main\"\nOpExecutionMode %main OriginUpperLeft\n"
                               "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%bool = OpTypeBool\n";
    const std::string body = "%main = OpFunction %void None %fn\n%1 = OpLabel\n";
    EXPECT_EQ(parseErrors(
                  assemble(prefix + "%t = OpSpecConstantTrue %bool\n" + body + "OpReturn\nOpFunctionEnd\n")),
              "OpSpecConstantTrue is not supported yet.\n");
    // %file is never declared. The assembler translates without validating, so the module still
    // reaches parse, which names the opcode.
    EXPECT_EQ(parseErrors(assemble(prefix + body + "OpLine %file 1 1\nOpReturn\nOpFunctionEnd\n")),
              "OpLine is not supported yet.\n");
}

TEST(SpirvSpecializer, SwitchNeedsAnIntegerConstant) {
    // The one integer value here is %sel, a spec constant. With no plain OpConstant of integer
    // type, a folded switch would have nothing to name as its selector.
    const std::string module = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
OpDecorate %sel SpecId 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%sel = OpSpecConstant %uint 1
%main = OpFunction %void None %fn
%1 = OpLabel
OpSelectionMerge %3 None
SWITCH
%2 = OpLabel
OpBranch %3
%3 = OpLabel
OpReturn
OpFunctionEnd
)";
    // SWITCH stands where the block's terminator goes. In a replacement string "$" is special but
    // "%" is not, so ids pass through unchanged.
    const auto withTerminator = [&](const std::string& terminator) {
        return std::regex_replace(module, std::regex("SWITCH"), terminator);
    };
    EXPECT_EQ(parseErrors(assemble(withTerminator("OpSwitch %sel %3 1 %2"))),
              "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
              "automatically is not supported yet.\n");
    // The same module with a plain branch is accepted, so the refusal above comes from the switch
    // and not from the lack of a constant alone.
    EXPECT_EQ(parseErrors(assemble(withTerminator("OpBranch %2")), true), "");
}

TEST(SpirvSpecializer, FoldsASelectionOnAConstant) {
    const std::vector<uint32_t> input = assemble(SelectionModule);
    // With SpecId 0 set to 0, %70 is 0 == 0, which is true: %100 branches straight to %101 and
    // %102 loses its only predecessor.
    const Specialized zero = specializeText(SelectionModule, {{0, {0}}});
    ASSERT_TRUE(zero.succeeded) << zero.errors;
    EXPECT_TRUE(contains(zero.text, "OpBranch %101")) << zero.text;
    // SPIR-V allows a selection merge only right before a conditional branch or a switch, so it
    // has to go along with the branch that was folded.
    EXPECT_FALSE(contains(zero.text, "OpSelectionMerge.*")) << zero.text;
    EXPECT_FALSE(contains(zero.text, "%102 = OpLabel")) << zero.text;
    // The comparison had one user, the conditional branch. Once that is folded, nothing reads %70.
    EXPECT_FALSE(contains(zero.text, ".*OpIEqual.*")) << zero.text;
    // Debug names and source information are dropped by the optimising path; the test without
    // optimizing below expects them to stay.
    EXPECT_FALSE(contains(zero.text, "Op(Name|Source).*")) << zero.text;
    // The merge block stays (the kept arm reaches it) and its phi keeps the kept arm's pair.
    EXPECT_TRUE(contains(zero.text, "%103 = OpLabel")) << zero.text;
    // The type is matched as any number because %float is a named id, and the assembler keeps only
    // ids that were written as numbers.
    EXPECT_TRUE(contains(zero.text, "%80 = OpPhi %[0-9]+ %51 %101")) << zero.text;
    // The default 7 is replaced by 0 and the spec constant becomes an ordinary one. It stays in
    // the module although its only reader, the OpIEqual, is gone.
    EXPECT_TRUE(contains(zero.text, "%60 = OpConstant %[0-9]+ 0")) << zero.text;
    const std::vector<uint8_t> inputBytes = test::bytesOf(input);
    // Twenty bytes are the five header words. They are copied as they are, id bound included, even
    // though fewer ids are in use, so surviving instructions can keep their numbers.
    EXPECT_TRUE(std::equal(inputBytes.begin(), inputBytes.begin() + 20, zero.bytes.begin()));

    // The mirror case: 3 == 0 is false, so %102 is kept, %101 goes and the phi keeps the pair
    // (%52, %102).
    const Specialized other = specializeText(SelectionModule, {{0, {3}}});
    ASSERT_TRUE(other.succeeded) << other.errors;
    EXPECT_TRUE(contains(other.text, "OpBranch %102")) << other.text;
    EXPECT_FALSE(contains(other.text, "%101 = OpLabel")) << other.text;
    EXPECT_TRUE(contains(other.text, "%80 = OpPhi %[0-9]+ %52 %102")) << other.text;
}

TEST(SpirvSpecializer, WithoutOptimizingOnlyTheConstantsChange) {
    // The input goes through the disassembler too, so both sides of the comparison are printed
    // with the same options and named ids turn into the same numbers.
    const std::string input = disassemble(assemble(SelectionModule));
    const Specialized result = specializeText(SelectionModule, {{0, {5}}}, false);
    ASSERT_TRUE(result.succeeded) << result.errors;
    // The pattern takes the newline with it; otherwise an empty line would be left behind and the
    // comparison of the whole text would fail.
    std::string expected = std::regex_replace(input, std::regex("OpDecorate %60 SpecId 0\n"), "");
    // $1 carries the type id over, so just the opcode and the literal differ: the default 7
    // becomes the given 5. Equality of the full text then shows that names, phi and instruction
    // order are untouched.
    expected =
        std::regex_replace(expected, std::regex("%60 = OpSpecConstant (%[0-9]+) 7"), "%60 = OpConstant $1 5");
    EXPECT_EQ(result.text, expected);
}

TEST(SpirvSpecializer, SpecConstantMessages) {
    // An undeclared SpecId is ignored: the module is only optimised.
    const Specialized ignored = specializeText(SelectionModule, {{9, {0}}});
    EXPECT_TRUE(ignored.succeeded);
    EXPECT_EQ(ignored.errors, "");
    // %60 received no value, and its default 7 is not used for folding: the condition stays
    // unknown and the selection whole.
    EXPECT_TRUE(contains(ignored.text, "OpSelectionMerge %103 None")) << ignored.text;

    // 43 is the opcode of OpConstant. The first entry has already turned %60 from a spec constant
    // into a plain one, so the second entry for the same SpecId finds nothing it can patch, and
    // the whole call fails.
    const Specialized twice = specializeText(SelectionModule, {{0, {0}}, {0, {1}}});
    EXPECT_FALSE(twice.succeeded);
    EXPECT_EQ(twice.errors, "Optimization error. Can't patch opCode 43.\n");

    // %60 is a 32-bit integer and takes one word, so two value words are an error rather than
    // being cut down to the first.
    const Specialized twoValues = specializeText(SelectionModule, {{0, {0, 1}}});
    EXPECT_FALSE(twoValues.succeeded);
    EXPECT_EQ(twoValues.errors,
              "Optimization error. Value count for specialization constant 0 differs from the "
              "expected size.\n");
}

// A switch with cases 1 and 2 and a default. No instruction here uses %50; it is there as the
// plain integer constant that a folded switch names as its selector. Its value 4 does not matter,
// because the folded switch has no cases left to compare it with.
constexpr const char* SwitchModule = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %60 SpecId 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%ptr = OpTypePointer Output %float
%out = OpVariable %ptr Output
%50 = OpConstant %uint 4
%51 = OpConstant %float 1
%52 = OpConstant %float 2
%53 = OpConstant %float 3
%60 = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%100 = OpLabel
OpSelectionMerge %109 None
OpSwitch %60 %108 1 %106 2 %107
%106 = OpLabel
OpStore %out %51
OpBranch %109
%107 = OpLabel
OpStore %out %52
OpBranch %109
%108 = OpLabel
OpStore %out %53
OpBranch %109
%109 = OpLabel
OpReturn
OpFunctionEnd
)";

TEST(SpirvSpecializer, FoldsASwitchOnAConstant) {
    // 5 matches neither case, so the default %108 is chosen. The fold keeps an OpSwitch, with a
    // constant selector and the chosen block as its default, and the blocks of both cases go.
    const Specialized none = specializeText(SwitchModule, {{0, {5}}});
    ASSERT_TRUE(none.succeeded) << none.errors;
    EXPECT_TRUE(contains(none.text, "OpSwitch %50 %108")) << none.text;
    EXPECT_FALSE(contains(none.text, "%10[67] = OpLabel")) << none.text;

    // 2 selects %107, which now takes the default's place; %108, the default until then, is
    // removed with %106.
    const Specialized second = specializeText(SwitchModule, {{0, {2}}});
    ASSERT_TRUE(second.succeeded) << second.errors;
    EXPECT_TRUE(contains(second.text, "OpSwitch %50 %107")) << second.text;
    EXPECT_FALSE(contains(second.text, "%10[68] = OpLabel")) << second.text;

    // The integer constant the folded switch names survives even when a fold before it released its
    // only other user.
    std::string releasedConstant = std::regex_replace(SwitchModule, std::regex("%float = OpTypeFloat 32\n"),
                                                      "%float = OpTypeFloat 32\n%bool = OpTypeBool\n");
    // Puts a selection before the switch, whose condition %90 compares %60 with %50. With the
    // value 2 that is 2 == 4, false: %98 and %90 go, and %50 loses its one user before the switch
    // is folded. The merge and the switch that followed the label of %100 now belong to %99.
    releasedConstant =
        std::regex_replace(releasedConstant, std::regex("%100 = OpLabel\n"),
                           "%100 = OpLabel\n%90 = OpIEqual %bool %60 %50\nOpSelectionMerge %99 None\n"
                           "OpBranchConditional %90 %98 %99\n%98 = OpLabel\nOpBranch %99\n%99 = OpLabel\n");
    const Specialized restored = specializeText(releasedConstant, {{0, {2}}});
    ASSERT_TRUE(restored.succeeded) << restored.errors;
    EXPECT_TRUE(contains(restored.text, "OpSwitch %50 %107")) << restored.text;
    // Without this definition the folded switch would name an id that nothing declares.
    EXPECT_TRUE(contains(restored.text, "%50 = OpConstant %[0-9]+ 4")) << restored.text;
}

TEST(SpirvSpecializer, LoopPhiFeedingItsBranchIsACycle) {
    // %i takes %next from the back edge, and %next is %i plus 1, so each needs the other and no
    // order places operands before their users. Loops that keep the counter in a variable, as
    // %counter does in LoopInsideARemovedBranchIsRemoved, pass through a load and a store instead
    // and do parse.
    const std::vector<uint32_t> words = assemble(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%zero = OpConstant %uint 0
%one = OpConstant %uint 1
%ten = OpConstant %uint 10
%main = OpFunction %void None %fn
%100 = OpLabel
OpBranch %101
%101 = OpLabel
%i = OpPhi %uint %zero %100 %next %102
%c = OpULessThan %bool %i %ten
OpLoopMerge %103 %102 None
OpBranchConditional %c %102 %103
%102 = OpLabel
%next = OpIAdd %uint %i %one
OpBranch %101
%103 = OpLabel
OpReturn
OpFunctionEnd
)");
    EXPECT_EQ(parseErrors(words),
              "Sorting shader failed, possibly due to a cyclic dependency in the instruction "
              "graph (possibly from loop operations).\n");
}

// Broken modules are refused at parse instead of being walked past their end.
TEST(SpirvSpecializer, MalformedModulesRejected) {
    const std::vector<uint32_t> words = assemble(SelectionModule);
    // Word 5 is the first instruction (OpCapability Shader, two words).
    std::vector<uint32_t> zeroCount = words;
    // The high half of an instruction's first word is its word count and the low half its opcode.
    // The mask clears the count; a walk that steps by it would stay at word 5 forever.
    zeroCount[5] &= 0xFFFFu;
    EXPECT_EQ(parseErrors(zeroCount), "SPIR-V Parsing error. Instruction at word 5 has a word count of 0.\n");

    std::vector<uint32_t> pastTheEnd = words;
    // Sets the count to 65535, far more words than this small module has.
    pastTheEnd[5] |= 0xFFFF0000u;
    EXPECT_EQ(parseErrors(pastTheEnd),
              "SPIR-V Parsing error. Instruction at word 5 extends past the end of the module.\n");

    // 4000000000 still fits a 32-bit literal, so the assembler takes it and the refusal comes from
    // parse.
    std::string hugeSpecId = std::regex_replace(SelectionModule, std::regex("SpecId 0"), "SpecId 4000000000");
    EXPECT_EQ(parseErrors(assemble(hugeSpecId)), "SPIR-V Parsing error. Invalid SpecId: 4000000000.\n");
}

// Divisions without a defined value are not folded: the selection stays whole.
TEST(SpirvSpecializer, UndefinedDivisionsStayVariable) {
    // %70 divides SpecId 0 by SpecId 1 and the branch asks whether the quotient is 0. If the
    // division is left alone, %71 has no known value and the conditional branch has to stay.
    const std::string module = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %60 SpecId 0
OpDecorate %61 SpecId 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%float = OpTypeFloat 32
%ptr = OpTypePointer Output %float
%out = OpVariable %ptr Output
%50 = OpConstant %uint 0
%51 = OpConstant %float 1
%60 = OpSpecConstant %uint 0
%61 = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%100 = OpLabel
%70 = DIVISION %uint %60 %61
%71 = OpIEqual %bool %70 %50
OpSelectionMerge %102 None
OpBranchConditional %71 %101 %102
%101 = OpLabel
OpStore %out %51
OpBranch %102
%102 = OpLabel
OpReturn
OpFunctionEnd
)";
    // Both operands are raw 32-bit patterns; OpSDiv reads them as signed although their type is
    // %uint.
    struct Case {
        const char* division;
        uint32_t dividend;
        uint32_t divisor;
        bool folded;
    };
    // Undefined are the divisions by 0 and the smallest signed integer divided by -1, whose
    // quotient 2147483648 does not fit. The same dividend over 1 is defined. 7 / 8 gives 0 and
    // takes %101; -7 / 2 gives -3 and goes straight to %102.
    const Case cases[] = {
        {"OpUDiv", 7, 0, false},
        {"OpSDiv", 7, 0, false},
        {"OpSDiv", 0x80000000u, 0xFFFFFFFFu, false},
        {"OpSDiv", 0x80000000u, 1, true},
        {"OpUDiv", 7, 8, true},
        {"OpSDiv", uint32_t(-7), 2, true},
    };
    for (const Case& testCase : cases) {
        const Specialized result =
            specializeText(std::regex_replace(module, std::regex("DIVISION"), testCase.division),
                           {{0, {testCase.dividend}}, {1, {testCase.divisor}}});
        ASSERT_TRUE(result.succeeded) << result.errors;
        // The merge instruction disappears exactly when the branch was decided, whichever arm won,
        // so one check serves all the cases.
        EXPECT_EQ(contains(result.text, "OpSelectionMerge %102 None"), !testCase.folded)
            << testCase.division << " " << testCase.dividend << " / " << testCase.divisor << "\n"
            << result.text;
    }
}

// The folding table: each operation on constants decides a branch as its value says.
TEST(SpirvSpecializer, FoldingTable) {
    // The expected value is written into the module as %52, and %101 is reached only if %70 equals
    // it. A wrong fold would branch to %102 and no fold would leave the conditional branch, so one
    // look at the terminator covers both.
    const std::string module = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %60 SpecId 0
OpDecorate %61 SpecId 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%float = OpTypeFloat 32
%ptr = OpTypePointer Output %float
%out = OpVariable %ptr Output
%51 = OpConstant %float 1
%52 = OpConstant %uint EXPECTED
%60 = OpSpecConstant %uint 0
%61 = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%100 = OpLabel
OPERATION
%71 = OpIEqual %bool %70 %52
OpSelectionMerge %102 None
OpBranchConditional %71 %101 %102
%101 = OpLabel
OpStore %out %51
OpBranch %102
%102 = OpLabel
OpReturn
OpFunctionEnd
)";
    // An operation may span several lines but has to define %70 as a %uint. a goes to SpecId 0
    // (%60) and b to SpecId 1 (%61); b is 0 where the operation reads only %60.
    struct Case {
        const char* operation;
        uint32_t a;
        uint32_t b;
        uint32_t expected;
    };
    // Sums and products keep their low 32 bits: 0xFFFFFFFF + 2 gives 1, and 0x10000 * 0x10001 =
    // 0x100010000 gives 0x10000. The shift by 33 acts as one by 33 & 31 = 1. Comparisons yield a
    // bool, so a select turns them into a %uint. 0xFFFFFFFF is -1 to the signed ones: -1 < 9 picks
    // %60 and -1 > 1 is false and picks %61, where an unsigned reading would pick the other
    // operand both times.
    const Case cases[] = {
        {"%70 = OpIAdd %uint %60 %61", 0xFFFFFFFFu, 2, 1},
        {"%70 = OpISub %uint %60 %61", 1, 2, 0xFFFFFFFFu},
        {"%70 = OpIMul %uint %60 %61", 0x10000u, 0x10001u, 0x10000u},
        {"%70 = OpShiftLeftLogical %uint %60 %61", 1, 33, 2},
        {"%70 = OpShiftRightLogical %uint %60 %61", 0x80000000u, 31, 1},
        {"%70 = OpShiftRightArithmetic %uint %60 %61", 0x80000000u, 31, 0xFFFFFFFFu},
        {"%70 = OpBitwiseAnd %uint %60 %61", 0xF0F0u, 0xFF00u, 0xF000u},
        {"%70 = OpBitwiseOr %uint %60 %61", 0xF0F0u, 0xFF00u, 0xFFF0u},
        {"%70 = OpBitwiseXor %uint %60 %61", 0xF0F0u, 0xFF00u, 0x0FF0u},
        {"%70 = OpNot %uint %60", 0, 0, 0xFFFFFFFFu},
        {"%70 = OpBitcast %uint %60", 12345, 0, 12345},
        {"%cond = OpULessThan %bool %60 %61\n%70 = OpSelect %uint %cond %60 %61", 3, 9, 3},
        {"%cond = OpSLessThan %bool %60 %61\n%70 = OpSelect %uint %cond %60 %61", 0xFFFFFFFFu, 9,
         0xFFFFFFFFu},
        {"%cond = OpUGreaterThanEqual %bool %60 %61\n%70 = OpSelect %uint %cond %60 %61", 3, 3, 3},
        {"%cond = OpSGreaterThan %bool %60 %61\n%70 = OpSelect %uint %cond %60 %61", 0xFFFFFFFFu, 1, 1},
        {"%c1 = OpINotEqual %bool %60 %61\n%c2 = OpLogicalNot %bool %c1\n%70 = OpSelect %uint %c2 %60 %61", 4,
         4, 4},
        {"%c1 = OpIEqual %bool %60 %60\n%c2 = OpIEqual %bool %61 %61\n%c3 = OpLogicalAnd %bool %c1 %c2\n"
         "%70 = OpSelect %uint %c3 %60 %61",
         6, 7, 6},
    };
    for (const Case& testCase : cases) {
        std::string text = std::regex_replace(module, std::regex("OPERATION"), testCase.operation);
        // The value is printed as an unsigned decimal, 0xFFFFFFFF as 4294967295, which is a valid
        // literal for %uint.
        text = std::regex_replace(text, std::regex("EXPECTED"), std::to_string(testCase.expected));
        const Specialized result = specializeText(text, {{0, {testCase.a}}, {1, {testCase.b}}});
        ASSERT_TRUE(result.succeeded) << result.errors;
        // The block %101 itself ends in OpBranch %102, so this line can come only from the folded
        // branch in %100.
        EXPECT_TRUE(contains(result.text, "OpBranch %101")) << testCase.operation << "\n" << result.text;
    }
}

// A loop inside a folded-away branch goes with it: its back-edge alone does not keep it reachable.
// The start of a fragment program writing one float output %out, with SpecId 0 on %60 and the types
// %void, %fn (void()), %uint, %bool and %float.
constexpr const char* OutputProgramPreamble = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %60 SpecId 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%float = OpTypeFloat 32
)";

TEST(SpirvSpecializer, LoopInsideARemovedBranchIsRemoved) {
    // The loop counts in the variable %counter rather than in a phi, so its instructions form no
    // cycle at parse. %102 is entered from %101 and again from %104, the back edge.
    const std::string module = std::string(OutputProgramPreamble) + R"(
%ptrOut = OpTypePointer Output %float
%ptrUint = OpTypePointer Function %uint
%out = OpVariable %ptrOut Output
%50 = OpConstant %uint 0
%51 = OpConstant %uint 1
%52 = OpConstant %float 1
%60 = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%100 = OpLabel
%counter = OpVariable %ptrUint Function
OpStore %counter %50
%70 = OpIEqual %bool %60 %50
OpSelectionMerge %109 None
OpBranchConditional %70 %101 %109
%101 = OpLabel
%limit = OpIAdd %uint %60 %51
OpBranch %102
%102 = OpLabel
OpLoopMerge %105 %104 None
OpBranch %103
%103 = OpLabel
%i = OpLoad %uint %counter
%more = OpULessThan %bool %i %limit
OpBranchConditional %more %106 %105
%106 = OpLabel
OpStore %out %52
OpBranch %104
%104 = OpLabel
%next = OpIAdd %uint %i %51
OpStore %counter %next
OpBranch %102
%105 = OpLabel
OpBranch %109
%109 = OpLabel
OpReturn
OpFunctionEnd
)";
    // 0 == 0 keeps the loop. Its limit becomes 1, but %i comes from a load, so the loop's own
    // condition cannot be folded.
    const Specialized kept = specializeText(module, {{0, {0}}});
    ASSERT_TRUE(kept.succeeded) << kept.errors;
    EXPECT_TRUE(contains(kept.text, "OpLoopMerge %105 %104 None")) << kept.text;

    // 1 == 0 is false, so %100 jumps to %109. %101 goes, and %102, still the target of %104, has
    // to go as well, down to %105.
    const Specialized removed = specializeText(module, {{0, {1}}});
    ASSERT_TRUE(removed.succeeded) << removed.errors;
    EXPECT_TRUE(contains(removed.text, "OpBranch %109")) << removed.text;
    EXPECT_FALSE(contains(removed.text, "%10[1-6] = OpLabel")) << removed.text;
}

// A function called only in a removed branch goes whole, its parameters and body with it, and so do
// the constants only it used: the OpFunction alone would leave a body outside any function.
TEST(SpirvSpecializer, FunctionCalledOnlyInARemovedBranchIsRemovedWhole) {
    // %helper is called from %101 alone, and %51, the 0.5, is used by the helper alone.
    const std::string module = std::string(OutputProgramPreamble) + R"(
%helperType = OpTypeFunction %float %uint
%ptrOut = OpTypePointer Output %float
%out = OpVariable %ptrOut Output
%50 = OpConstant %uint 0
%51 = OpConstant %float 0.5
%60 = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%100 = OpLabel
%70 = OpIEqual %bool %60 %50
OpSelectionMerge %102 None
OpBranchConditional %70 %101 %102
%101 = OpLabel
%80 = OpFunctionCall %float %helper %60
OpStore %out %80
OpBranch %102
%102 = OpLabel
OpReturn
OpFunctionEnd
%helper = OpFunction %float None %helperType
%90 = OpFunctionParameter %uint
%110 = OpLabel
%91 = OpConvertUToF %float %90
%92 = OpFAdd %float %91 %51
OpReturnValue %92
OpFunctionEnd
)";
    const Specialized kept = specializeText(module, {{0, {0}}});
    ASSERT_TRUE(kept.succeeded) << kept.errors;
    // Value 0 keeps the call, which shows that the function survives while something reaches it
    // and that the checks on the removed case can fail.
    EXPECT_NE(kept.text.find("OpFunctionParameter"), std::string::npos) << kept.text;

    // Named ids come back as numbers: the helper's parameter, block and constant are looked for by
    // what is left of them.
    const Specialized removed = specializeText(module, {{0, {1}}});
    ASSERT_TRUE(removed.succeeded) << removed.errors;
    EXPECT_EQ(removed.text.find("OpFunctionParameter"), std::string::npos) << removed.text;
    EXPECT_EQ(removed.text.find("%110 = OpLabel"), std::string::npos) << removed.text;
    EXPECT_EQ(removed.text.find("0.5"), std::string::npos) << removed.text;
    // Equal first and last positions mean that no second function is defined, so the helper's
    // opening line is gone too. The spaces keep OpFunctionCall and OpFunctionParameter from
    // matching.
    EXPECT_EQ(removed.text.find(" = OpFunction "), removed.text.rfind(" = OpFunction ")) << removed.text;
}

// An addressing code tested as (code - 1) / 3 != 0, which wraps for code 0: the clamp is kept for
// codes 0 and 4-7 and dropped for 1-3, as the peer folds it too.
TEST(SpirvSpecializer, FoldsAWrappingDivisionTest) {
    // The code sits in bits 9 and 10 of SpecId 0. Five operations lie between the spec constant
    // and the branch, and all must fold for the branch to be decided. %52 serves as both the mask
    // and the divisor.
    const std::string module = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %in %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %in Flat
OpDecorate %in Location 0
OpDecorate %out Location 0
OpDecorate %60 SpecId 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%bool = OpTypeBool
%ptrIn = OpTypePointer Input %int
%ptrOut = OpTypePointer Output %int
%ptrFunction = OpTypePointer Function %int
%in = OpVariable %ptrIn Input
%out = OpVariable %ptrOut Output
%50 = OpConstant %uint 0
%51 = OpConstant %uint 1
%52 = OpConstant %uint 3
%53 = OpConstant %uint 9
%54 = OpConstant %int 0
%55 = OpConstant %int 7
%60 = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%100 = OpLabel
%texel = OpVariable %ptrFunction Function
%loaded = OpLoad %int %in
OpStore %texel %loaded
%shifted = OpShiftRightLogical %uint %60 %53
%code = OpBitwiseAnd %uint %shifted %52
%less = OpISub %uint %code %51
%third = OpUDiv %uint %less %52
%clamps = OpINotEqual %bool %third %50
OpSelectionMerge %102 None
OpBranchConditional %clamps %101 %102
%101 = OpLabel
%old = OpLoad %int %texel
%low = OpSLessThan %bool %old %54
%raised = OpSelect %int %low %54 %old
%high = OpSGreaterThan %bool %raised %55
%clamped = OpSelect %int %high %55 %raised
OpStore %texel %clamped
OpBranch %102
%102 = OpLabel
%result = OpLoad %int %texel
OpStore %out %result
OpReturn
OpFunctionEnd
)";
    const std::vector<uint32_t> words = assemble(module);
    // The mask 3 lets codes 0 to 3 through. Code 0 wraps to 0xFFFFFFFF, and a third of that is
    // 0x55555555, not 0, so it clamps; codes 1, 2 and 3 give 0 / 3, 1 / 3 and 2 / 3, all 0.
    for (uint32_t code = 0; code < 4; ++code) {
        // 0x1F1 fills bits 0 and 4 to 8, all below the code, and the shift by 9 has to drop them:
        // code 3 gives 0x7F1, and 0x7F1 >> 9 is 3 again.
        const uint32_t value = code << 9 | 0x1F1u; // neighbouring bits set
        // The same unsigned arithmetic as in the shader, so the wrap for code 0 comes out alike.
        const bool clamps = (code - 1u) / 3u != 0u;
        const Specialized ours = specializeText(module, {{0, {value}}});
        ASSERT_TRUE(ours.succeeded) << ours.errors;
        EXPECT_EQ(contains(ours.text, "OpBranch %101"), clamps) << "code " << code << "\n" << ours.text;
        EXPECT_EQ(contains(ours.text, "%101 = OpLabel"), clamps) << "code " << code << "\n" << ours.text;
        EXPECT_FALSE(contains(ours.text, ".*OpUDiv.*")) << "code " << code << "\n" << ours.text;
        const std::vector<uint32_t> peer = test::peerSpecialize(words, {{0, value}});
        // The labels are written as numbers in the source, so both results name blocks by the same
        // ids and can be compared directly.
        EXPECT_EQ(test::labelIds(test::wordsOf(ours.bytes)), test::labelIds(peer)) << "code " << code;
        EXPECT_EQ(test::terminatorCounts(test::wordsOf(ours.bytes)), test::terminatorCounts(peer))
            << "code " << code << "\n"
            << ours.text << "\npeer:\n"
            << disassemble(peer);
    }
}

// spirv-opt folding the same values reaches the same blocks: the same terminators and branches.
TEST(SpirvSpecializer, AgreesWithThePeerOptimizer) {
    for (const char* module : {SelectionModule, SwitchModule}) {
        const std::vector<uint32_t> words = assemble(module);
        // In the selection 0 keeps %101 and the rest %102; in the switch 1 and 2 hit their cases
        // while 0 and 3 fall to the default.
        for (uint32_t value : {0u, 1u, 2u, 3u}) {
            const Specialized ours = specializeText(module, {{0, {value}}});
            ASSERT_TRUE(ours.succeeded) << ours.errors;
            const std::vector<uint32_t> peer = test::peerSpecialize(words, {{0, value}});
            EXPECT_EQ(test::labelIds(test::wordsOf(ours.bytes)), test::labelIds(peer));
            // For the switch the two outputs differ in form, since ours still has an OpSwitch. The
            // counts agree because terminatorCounts takes one with just a default for a branch.
            EXPECT_EQ(test::terminatorCounts(test::wordsOf(ours.bytes)), test::terminatorCounts(peer))
                << "value " << value << "\n"
                << ours.text << "\npeer:\n"
                << disassemble(peer);
        }
    }
}

} // namespace
} // namespace Lumarc
