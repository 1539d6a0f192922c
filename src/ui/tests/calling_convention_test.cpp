// The guest calling convention of the UI exports, independently: the same C runs under qemu-mips,
// where stubs record the raw argument words, and translated, where the exports' own decoding reads
// them; and the compiler's stores of the fifth to seventh arguments are where the decoding looks.
#include "guest_call.hpp"
#include "n64zorvek/translated_program.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/ui/ui_exports.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

extern const N64Zorvek::TranslatedProgram ui_calling_convention_program;

namespace {

using namespace zorvekui;

// UI rows come first and image rows after them. recording_export and the binding below both index
// this order, so they must use the same list.
std::vector<UiExport> all_exports() {
    std::vector<UiExport> rows(ui_exports().begin(), ui_exports().end());
    rows.insert(rows.end(), image_exports().begin(), image_exports().end());
    return rows;
}

// Global because an export is a plain function pointer and has no object to write to. Calls append
// to it one after another without separators.
std::vector<uint32_t> recorded;

// Stands in for export number I + 1: its number, then each argument word as the exports read it.
template <size_t I>
void recording_export(uint8_t* rdram, zorvek_context* ctx) {
    const UiExport row = all_exports()[I];
    const GuestCall call(rdram, ctx, "recording_export");
    recorded.push_back(row.number);
    for (unsigned n = 0; n < row.arg_count; ++n)
        recorded.push_back(call.word(n));
}

// Instantiates one recording function per index, which gives every row a function pointer of its
// own.
template <size_t... I>
constexpr std::array<zorvek_func*, sizeof...(I)> recorders(std::index_sequence<I...>) {
    return {recording_export<I>...};
}
// The count must equal the number of rows in both tables. The test compares the two sizes before
// it uses an index.
constexpr auto recording_exports = recorders(std::make_index_sequence<103>{});

// Joins four bytes into a word with the highest byte first, so 00 00 00 2A reads as 42. One to
// three bytes left at the end are ignored, and a file that cannot be opened gives an empty list,
// which the test refuses.
std::vector<uint32_t> big_endian_words(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        words.push_back(uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 |
                        uint32_t(bytes[i + 2]) << 8 | bytes[i + 3]);
    return words;
}

TEST(CallingConvention, TheExportsDecodeTheWordsTheCompilerPassed) {
    const std::vector<UiExport> rows = all_exports();
    // Must hold before the binding, which uses a row's position as an index into the recorders.
    ASSERT_EQ(rows.size(), recording_exports.size());
    std::string unresolved;
    ASSERT_TRUE(N64Zorvek::bind_translated_imports(
        ui_calling_convention_program,
        [&](std::string_view, std::string_view name) -> zorvek_func* {
            // A row's place in the list selects its recorder. A name found in no row returns null,
            // and the failed binding then prints what stayed unresolved.
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].name == name)
                    return recording_exports[i];
            return nullptr;
        },
        unresolved))
        << unresolved;
    zorvek::GuestMemory memory;
    N64Zorvek::load_translated_program(memory.rdram(), ui_calling_convention_program);
    zorvek_context ctx;
    zorvek::init_context(ctx);
    // Gives the translated code a stack, and in r4, the first argument register, the address that
    // run_tests takes as its parameter.
    ctx.r29 = zorvek::sign_extend_address(0x80700000u);
    ctx.r4 = zorvek::sign_extend_address(0x80600000u);
    N64Zorvek::find_translated_function(ui_calling_convention_program, "run_tests")(memory.rdram(), &ctx);

    const std::vector<uint32_t> reference = big_endian_words(ZORVEK_CALLING_CONVENTION_REFERENCE);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(recorded, reference);
    // The slider's floats: the minimum in a3, maximum, step and initial value on the stack.
    ASSERT_GE(recorded.size(), 8u);
    // The slider call is recorded first: word 0 is the export's number and words 1 to 7 are its
    // arguments. Word 4 is therefore argument 3, the minimum, and word 7 is argument 6, the
    // initial value.
    EXPECT_EQ(recorded[4], std::bit_cast<uint32_t>(1.5f));
    EXPECT_EQ(recorded[7], std::bit_cast<uint32_t>(-3.75f));
}

TEST(CallingConvention, TheCompilerStoresTheFifthToSeventhArgumentsAtSp16To24) {
    // Without the raw instruction bytes, a line holds the mnemonic and its operands in the form
    // the patterns below expect.
    const std::string command =
        std::string(ZORVEK_MIPS_OBJDUMP) + " -d --no-show-raw-insn " + ZORVEK_CALLING_CONVENTION_ELF;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string disassembly;
    char buffer[4096];
    while (size_t read = fread(buffer, 1, sizeof(buffer), pipe))
        disassembly.append(buffer, read);
    // A status other than 0 means the disassembler failed, and its output would then prove
    // nothing.
    ASSERT_EQ(pclose(pipe), 0);
    const size_t start = disassembly.find("<run_tests>:");
    ASSERT_NE(start, std::string::npos);
    // The first jal after the label is the first call in run_tests, so the text between them holds
    // the preparation of that call alone.
    const size_t call = disassembly.find("jal", start);
    ASSERT_NE(call, std::string::npos);
    const std::string before_the_call = disassembly.substr(start, call - start);
    // A float argument can be stored from an integer register with sw or from a floating-point
    // register with swc1, so both are accepted. The offsets are those of arguments 4, 5 and 6.
    for (const char* offset : {"16", "20", "24"})
        EXPECT_TRUE(std::regex_search(before_the_call,
                                      std::regex(std::string("(sw|swc1)\\s+\\S+,") + offset + "\\(sp\\)")))
            << offset << "\n"
            << before_the_call;
}

} // namespace
