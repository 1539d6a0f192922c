/*
 * Checks the conversion of option enumerations to and from their JSON names. The round trip
 * template walks an enumeration's own rows table, so a new row is covered at once, while a new
 * enumeration has to be added to the calls by hand. The remaining tests pin what that walk can't
 * notice: exact spellings, one numeric value, and the fallback to the first row when nothing
 * matches.
 */
#include "zorvek/game/option_enums.hpp"

#include <gtest/gtest.h>

namespace zorvek {
namespace {

using nlohmann::json;
using namespace kavrin::renderer;

// Every row of every enumeration survives the round trip through its JSON name.
template <typename E>
void expect_round_trip() {
    for (const auto& [value, name] : OptionNames<E>::rows) {
        EXPECT_EQ(option_json_name(value), name);
        EXPECT_EQ(option_from_json<E>(json(name)), value) << name;
    }
}

TEST(OptionEnums, EveryRowRoundTrips) {
    expect_round_trip<Resolution>();
    expect_round_trip<WindowMode>();
    expect_round_trip<HUDRatioMode>();
    expect_round_trip<GraphicsApi>();
    expect_round_trip<AspectRatio>();
    expect_round_trip<Antialiasing>();
    expect_round_trip<RefreshRate>();
    expect_round_trip<HighPrecisionFramebuffer>();
    expect_round_trip<merva64::TargetingMode>();
    expect_round_trip<BackgroundInputMode>();
    expect_round_trip<merva64::FilmGrainMode>();
    expect_round_trip<merva64::RadioBoxMode>();
    expect_round_trip<merva64::AimInvertMode>();
}

TEST(OptionEnums, NamesAreTheFilesOwn) {
    EXPECT_EQ(option_from_json<HUDRatioMode>(json("Clamp16x9")), HUDRatioMode::Clamp16x9);
    EXPECT_EQ(option_json_name(HUDRatioMode::Clamp16x9), "Clamp16x9");
    EXPECT_EQ(option_json_name(Resolution::Original2x), "Original2x");
    EXPECT_EQ(option_json_name(merva64::RadioBoxMode::Expand), "Expand");
    // Renumbering the enumerators would not disturb the round trip, so the number is checked on
    // its own.
    EXPECT_EQ(static_cast<int>(merva64::RadioBoxMode::Original), 1);
}

TEST(OptionEnums, AnythingUnknownReadsAsTheFirstRow) {
    // Names must match exactly, including case and leading spaces, and JSON that isn't a string
    // must fall back without throwing.
    for (const json& value : {json("msaa2x"), json(1), json(nullptr), json::object(), json::array(), json(""),
                              json(" MSAA2X"), json(true)}) {
        EXPECT_EQ(option_from_json<Antialiasing>(value), Antialiasing::None) << value.dump();
    }
    EXPECT_EQ(option_from_json<merva64::RadioBoxMode>(json("Wide")), merva64::RadioBoxMode::Expand);
}

TEST(OptionEnums, ValuesWithoutARowWriteAsTheFirstRow) {
    EXPECT_EQ(option_json_name(static_cast<GraphicsApi>(7)), "Auto");
    EXPECT_EQ(option_json_name(static_cast<Resolution>(-1)), "Original");
}

} // namespace
} // namespace zorvek
