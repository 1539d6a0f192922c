// The guest encoders of the extended commands (lumarc/extended_gbi.h), built for the console's CPU
// and run under qemu-mips, against the renderer's decoding of the same table: every one of the 48
// commands, with values that fill its fields, decodes back to the values the encoder was given, and
// the marker the encoder writes enables the extended commands it precedes.
#include "lumarc/extended_commands.hpp"
#include "support/draw_scene.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using namespace testing;

struct Encoded {
    std::vector<uint32_t> words;  // the console's byte order, read as values
    std::vector<uint32_t> values; // the fields given to the encoder
};

// The encoder's output: the marker, then per command its words and the values of its fields.
std::vector<uint32_t> encoderOutput() {
    int status = -1;
    const std::string bytes =
        runCommand(std::string(LUMARC_QEMU_MIPS) + " " + LUMARC_EXTENDED_ENCODER, &status);
    EXPECT_EQ(status, 0);
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); i++) {
        const auto byte = [&](size_t k) {
            return static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + k]));
        };
        words[i] = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    }
    return words;
}

// Compares the decoded record of each command with the values, member by member in table order.
template <typename Operands>
void expectDecoded(const Encoded& encoded) {
    Operands operands;
    operands.decode(encoded.words.data());
    [[maybe_unused]] size_t next = 0;
#define LUMARC_EXTENDED_FIELD(name, word, high, low)                                                         \
    EXPECT_EQ(operands.name, encoded.values.at(next++)) << #name;
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    if constexpr (Operands::command == ExtendedCommand::Name) {                                              \
        fields                                                                                               \
    }
#include "lumarc/extended_commands.inc"
}

TEST(ExtendedEncoder, EveryCommandDecodesToTheEncodersFields) {
    ASSERT_TRUE(std::filesystem::exists(LUMARC_EXTENDED_ENCODER))
        << "build the encoder with mips-linux-gnu-gcc (package gcc-mips-linux-gnu) and run it with qemu-mips "
           "(package qemu-user)";
    const std::vector<uint32_t> output = encoderOutput();
    ASSERT_GE(output.size(), 2u);
    EXPECT_EQ(output[0], 0xE04C4D64u);
    EXPECT_EQ(output[1], 0x10000064u);
    size_t at = 2;
    std::vector<uint32_t> list = {output[0], output[1]};
    for (const ExtendedCommandInfo& row : extendedCommands()) {
        SCOPED_TRACE(std::string(row.name));
        Encoded encoded;
        ASSERT_LE(at + 2 * row.slots + row.fields.size(), output.size());
        encoded.words.assign(output.begin() + at, output.begin() + at + 2 * row.slots);
        at += 2 * row.slots;
        encoded.values.assign(output.begin() + at, output.begin() + at + row.fields.size());
        at += row.fields.size();
        EXPECT_EQ(encoded.words[0], 0x64000000u | static_cast<uint32_t>(row.id));
        switch (row.id) {
#define LUMARC_EXTENDED_FIELD(name, word, high, low)
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    case ExtendedCommand::Name:                                                                              \
        expectDecoded<ExtendedOperands::Name>(encoded);                                                      \
        break;
#include "lumarc/extended_commands.inc"
        }
        // The printer reads the same fields through the table's rows.
        std::string described = "EXTENDED " + std::string(row.name);
        for (size_t i = 0; i < row.fields.size(); i++) {
            char text[64];
            std::snprintf(text, sizeof(text), " %.*s=0x%X", static_cast<int>(row.fields[i].name.size()),
                          row.fields[i].name.data(), encoded.values[i]);
            described += text;
        }
        EXPECT_EQ(describeExtendedCommand(encoded.words.data()), described);
        list.insert(list.end(), encoded.words.begin(), encoded.words.end());
    }
    EXPECT_EQ(at, output.size());

    // Walked as a list, the marker turns the commands on: the refresh rate the encoder chose for id
    // 9 is the state's afterwards.
    DrawScene scene;
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
        scene.raw(list[i], list[i + 1]);
    }
    scene.run();
    const size_t refreshRate = [&] {
        size_t position = 2;
        for (const ExtendedCommandInfo& row : extendedCommands()) {
            if (row.id == ExtendedCommand::SetRefreshRate) {
                return position + 2 * row.slots;
            }
            position += 2 * row.slots + row.fields.size();
        }
        return position;
    }();
    EXPECT_EQ(scene.state().extendedRefreshRate, output.at(refreshRate));
}

} // namespace
} // namespace Lumarc
