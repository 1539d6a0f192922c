// Microcode detection on test builds: rows computed from the test segments (and checked against
// xxhsum), the size order of the hash pass, the text/data intersection, reuse of a family's
// record, unsupported builds and the diagnostics of a failed detection.
#include "lumarc/gbi_handlers.hpp"
#include "support/hle_harness.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace Lumarc {
namespace {

using namespace testing;

// The second number is the size of the text segment, 0x1390, which the rows carry and the
// placeholder test sees printed. The third is the size of the data segment.
constexpr TestMicrocode build1{1, 0x1390, 0x420};
constexpr TestMicrocode build2{2, 0x1390, 0x420};

// Asks the manager directly, so the interpreter's current GBI stays out of it. Tests that need the
// switch itself go through loadUCode. A failed detection gives null.
GBI* detect(Harness& harness, uint32_t text = text_address, uint32_t data = data_address) {
    return harness.interpreter.gbiManager.getGBIForRDRAM(harness.rdram(), text, data);
}

TEST(Detection, RowsHashTheSegmentAsGuestMemoryHoldsIt) {
    Harness harness(databaseFor(build1, "F3DEX2.fifo 2.08"));
    harness.placeMicrocode(build1);
    // The row supplies both numbers of the comparison: its size limits the bytes dumped, its hash
    // is what the tool must print.
    const GBISegmentEntry row = textRow(build1, {"F3DEX2.fifo 2.08"});
    // The outside reference: xxhsum over the dumped host bytes of the segment.
    const std::filesystem::path dump =
        std::filesystem::path(::testing::TempDir()) / ("lumarc_text_" + std::to_string(getpid()) + ".bin");
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before xxhsum opens it.
    std::ofstream(dump, std::ios::binary)
        .write(reinterpret_cast<const char*>(harness.rdram() + text_address), row.size);
    FILE* pipe = popen(("xxhsum -H3 " + dump.string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    // popen succeeds once a shell starts, so a missing xxhsum shows up here, as a read that
    // returns nothing.
    ASSERT_NE(std::fgets(line, sizeof(line), pipe), nullptr);
    pclose(pipe);
    std::filesystem::remove(dump);
    const std::string text(line);
    // The digest follows the "= " of the output line. The conversion below starts two characters
    // later and stops at the newline.
    const size_t equals = text.find("= ");
    ASSERT_NE(equals, std::string::npos) << text;
    EXPECT_EQ(std::stoull(text.substr(equals + 2), nullptr, 16), row.hash);

    GBI* gbi = detect(harness);
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->family, GBIFamily::F3DEX2);
}

TEST(Detection, EqualSizesShareOneDigestAndTheLargerMatchWins) {
    GBISegmentEntry wrong = textRow(build1, {"F3DEX 1.00"});
    // One flipped bit gives a row of the same size whose digest can't match, next to the intact
    // row of that size.
    wrong.hash ^= 1;
    const TestMicrocode longer{1, 0x1400, 0x420};
    Harness harness(
        databaseOf({textRow(build1, {"F3DEX 1.00"}), wrong, textRow(longer, {"F3DEX2.fifo 2.05"})},
                   {dataRow(build1, {"F3DEX 1.00", "F3DEX2.fifo 2.05"})}));
    harness.placeMicrocode(longer);
    GBI* gbi = detect(harness);
    ASSERT_NE(gbi, nullptr);
    // The data row lists both builds, so only the text side can decide, and the row of 0x1400
    // bytes has to beat the one of 0x1390.
    EXPECT_EQ(gbi->family, GBIFamily::F3DEX2);
}

TEST(Detection, TheLastSharedBuildOfTheTextListIsChosen) {
    // "F3DEX 1.21" is the string both lists hold. The second text name equals neither data name.
    Harness harness(databaseOf({textRow(build1, {"F3DEX 1.21", "F3DEX 1.23 (Variant)"})},
                               {dataRow(build1, {"F3DEX 1.21", "F3DEX 1.21 (Variant)"})}));
    harness.placeMicrocode(build1);
    GBI* gbi = detect(harness);
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->family, GBIFamily::F3DEX);
    EXPECT_EQ(gbi->resetOnLoad, F3D::reset);
}

TEST(Detection, NothingSharedIsAFailure) {
    Harness harness(databaseOf({textRow(build1, {"F3DEX 1.23"})}, {dataRow(build1, {"F3DEX 1.21"})}));
    harness.placeMicrocode(build1);
    // Both segments match a row here, and it is the empty intersection that fails. The whole error
    // output is compared, so no further diagnostics may follow the message.
    const std::string errors = captureOutput(2, [&] { EXPECT_EQ(detect(harness), nullptr); });
    EXPECT_EQ(errors, "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                      "database configured incorrectly?\n");
}

TEST(Detection, AnotherBuildOfTheFamilyReusesItsRecord) {
    // The second build's rows are computed from one segment each, with the other size left at 0.
    // The microcode placed at the second address pair has both sizes.
    Harness harness(databaseOf(
        {textRow(build1, {"F3DEX2.fifo 2.08"}), textRow({2, 0x1400, 0}, {"F3DEX2.NoN.fifo 2.08"})},
        {dataRow(build1, {"F3DEX2.fifo 2.08"}), dataRow({2, 0, 0x500}, {"F3DEX2.NoN.fifo 2.08"})}));
    harness.placeMicrocode(build1);
    harness.placeMicrocode({2, 0x1400, 0x500}, 0x120000, 0x130000);
    harness.interpreter.loadUCode(text_address, data_address, true);
    GBI* first = harness.interpreter.currentGBI;
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(harness.state.rsp->noN);
    harness.interpreter.loadUCode(0x120000, 0x130000, true);
    // The pointers must be equal: the family has one record. The new build's flags are therefore
    // written into the record that "first" already points to.
    EXPECT_EQ(harness.interpreter.currentGBI, first);
    EXPECT_EQ(first->flags, GBIFlagNoN);
    EXPECT_TRUE(harness.state.rsp->noN);
}

TEST(Detection, AnUnsupportedBuildGetsOnlyTheRDPCommandsAndIsNotWalked) {
    Harness harness(databaseFor(build1, "F3DTEX/A 1.23"));
    harness.placeMicrocode(build1);
    // The list is a valid F3DEX2 list that sets the fill colour to 7. The colour still being 0
    // afterwards shows that no command of it ran.
    const std::string errors = captureOutput(2, [&] {
        harness.runTask(
            DisplayListAssembler(GBIFamily::F3DEX2).command("G_SETFILLCOLOR", {{"color", 7}}).words());
    });
    GBI* gbi = harness.interpreter.currentGBI;
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->family, GBIFamily::Unsupported);
    EXPECT_EQ(gbi->handlers[0x00], Common::emptyHandler);
    EXPECT_EQ(gbi->handlers[0xDF], nullptr);
    EXPECT_EQ(harness.state.rdp->fillColor(), 0u);
    EXPECT_NE(errors.find("known but not supported"), std::string::npos) << errors;
    // Once per address pair.
    EXPECT_EQ(captureOutput(2, [&] { harness.interpreter.loadUCode(text_address, data_address, true); }), "");
}

TEST(Detection, PlaceholderRowsPrintTheirDigest) {
    GBISegmentEntry placeholder = textRow(build1, {});
    // Kept before the hash is overwritten, because the printed line must show the digest of the
    // memory and not the row's UINT64_MAX.
    const uint64_t digest = placeholder.hash;
    placeholder.hash = UINT64_MAX;
    Harness harness(databaseOf({placeholder}, {}));
    harness.placeMicrocode(build1);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "HASH: 0x%016llXULL SIZE: 0x1390\n",
                  static_cast<unsigned long long>(digest));
    // The digest goes to standard output (1). The inner capture takes the failure message from
    // standard error (2) so that it stays out of the test log.
    const std::string output = captureOutput(1, [&] { captureOutput(2, [&] { detect(harness); }); });
    EXPECT_EQ(output, expected);
}

// The data segment of a failed detection, with a name at `offset` and the size words the
// diagnostics read.
void placeNamedData(Harness& harness, const std::string& name, uint32_t offset = 0x100) {
    // 0x900 bytes reach past the 2048 the diagnostics copy, and the zeros after the name end it.
    std::vector<uint8_t> bytes(0x900, 0);
    std::copy(name.begin(), name.end(), bytes.begin() + offset);
    harness.writeBytes(data_address, bytes);
    // The size words go in after the block, which would otherwise zero them. The text size is the
    // sum plus one: 0x1000 + 0x38F + 1 = 0x1390.
    harness.writeWords(data_address + 0x410, {0x1000});
    harness.writeBytes(data_address + 0x414, {0x03, 0x8F});
    harness.writeBytes(data_address + 0x380, {0x08, 0x00});
    // The S2DEX2 case reads its text size here: 0x2000 + 0x1F + 1 = 0x2020.
    harness.writeWords(data_address + 0x31C, {0x2000});
    harness.writeBytes(data_address + 0x320, {0x00, 0x1F});
}

TEST(Detection, DiagnosticsOfAFailedDetection) {
    const std::string failure =
        "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
    // The name decides which size words are read: F3DEX2 reports text and data sizes, S2DEX2 the
    // text size, and the other names none. Without "RSP" not even a name is printed.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("RSP SW Version: F3DEX2.fifo 2.08\n"),
         "Detected name in data: RSP SW Version: F3DEX2.fifo 2.08\nDetected text size is 0x1390\n"
         "Estimated data size is 0x800\n"},
        {std::string("RSP Gfx ucode S2DEX2.fifo 2.05\n"),
         "Detected name in data: RSP Gfx ucode S2DEX2.fifo 2.05\nDetected text size is 0x2020\n"},
        {std::string("RSP Gfx ucode L3DEX 1.23\n"), "Detected name in data: RSP Gfx ucode L3DEX 1.23\n"},
        {std::string("RSP\n"), "Detected name in data: RSP\n"},
        {std::string("no name here"), ""},
    };
    for (const auto& [name, lines] : cases) {
        Harness harness;
        placeNamedData(harness, name);
        EXPECT_EQ(captureOutput(2, [&] { EXPECT_EQ(detect(harness), nullptr); }), failure + lines) << name;
    }
}

TEST(Detection, TheNameScanStopsAtTheEndOfItsBuffer) {
    Harness harness;
    // No terminator before the 2048 bytes the diagnostics copy end.
    placeNamedData(harness, "RSPABCDEFGHIJKLM", 2040);
    // From offset 2040 the buffer has 8 bytes left, so of the 16 characters only "RSPABCDE" can
    // appear.
    const std::string errors = captureOutput(2, [&] { detect(harness); });
    EXPECT_NE(errors.find("Detected name in data: RSPABCDE\n"), std::string::npos) << errors;
}

} // namespace
} // namespace Lumarc
