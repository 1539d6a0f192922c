/*
 * Pins the exact wording of the messages for mod opening, loading and code loading errors, so that
 * a changed text, or a number given a meaning it lacked, shows up as a failing comparison.
 */
#include "zorvek/mods/mod_errors.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zorvek::mods;

TEST(ModErrors, MessagesAreTheListedTexts) {
    EXPECT_EQ(open_error_to_string(ModOpenError::Good), "Good");
    EXPECT_EQ(open_error_to_string(ModOpenError::MissingManifest), "Mod is missing a mod.json");
    EXPECT_EQ(open_error_to_string(ModOpenError::ManifestParseFailed), "Failed to parse mod's mod.json");
    EXPECT_EQ(open_error_to_string(ModOpenError::WrongGame), "Mod is for a different game");
    EXPECT_EQ(load_error_to_string(ModLoadError::RequiresNewerVersion),
              "Mod requires a newer version of this project");
    EXPECT_EQ(load_error_to_string(ModLoadError::InvalidRomPatch), "Invalid ROM patch");
    EXPECT_EQ(code_load_error_to_string(CodeModLoadError::ReplacesPatchedFunction),
              "Attempted to replace a function that's been patched by the base zorvek");
    EXPECT_EQ(code_load_error_to_string(CodeModLoadError::UnsupportedApiVersion),
              "Mod DLL has an unsupported API version");
}

TEST(ModErrors, ValuesOutsideTheEnumerationsNameTheNumber) {
    // The number is printed in decimal with its sign, as the -1 case shows. Only the opening
    // message puts a colon before it; the two loading messages do not, so a shared formatter would
    // break one side.
    EXPECT_EQ(open_error_to_string(static_cast<ModOpenError>(18)), "Unknown mod opening error: 18");
    EXPECT_EQ(open_error_to_string(static_cast<ModOpenError>(-1)), "Unknown mod opening error: -1");
    EXPECT_EQ(load_error_to_string(static_cast<ModLoadError>(8)), "Unknown mod loading error 8");
    EXPECT_EQ(code_load_error_to_string(static_cast<CodeModLoadError>(24)),
              "Unknown code mod loading error 24");
}

} // namespace
