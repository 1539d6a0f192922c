// Test support: a translated mod whose imports are the base exports of their names.
#pragma once

#include "n64zorvek/translated_program.hpp"
#include "zorvek/exports.hpp"

#include <gtest/gtest.h>
#include <string>

namespace zorvekui::testing {

// Binds every import to the base export of its name, then loads the program into guest memory.
inline ::testing::AssertionResult load_with_base_exports(uint8_t* rdram,
                                                         const N64Zorvek::TranslatedProgram& program) {
    std::string unresolved;
    if (!N64Zorvek::bind_translated_imports(
            program,
            [](std::string_view, std::string_view name) {
                return zorvek::overlays::get_base_export(std::string(name));
            },
            unresolved))
        return ::testing::AssertionFailure() << "no base export for " << unresolved;
    N64Zorvek::load_translated_program(rdram, program);
    return ::testing::AssertionSuccess();
}

} // namespace zorvekui::testing
