// Test support: an engine context published as the UI's "main" (with uidoc's recording render
// and system interfaces, so no device is needed), and a way to see a context error's text.
#pragma once

#include "kavrin/testing/process_end.hpp"
#include "test_support.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_host.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace zorvekui::testing {

// Every context made during the test is destroyed at its end.
class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() {
        std::lock_guard lock(ui_mutex());
        set_main_context(&engine.context);
    }
    ~EngineFixture() override {
        destroy_all_contexts();
        std::lock_guard lock(ui_mutex());
        set_main_context(nullptr);
    }

    uidoc::testing::TestContext engine;
};

// The text shown when the call ends the process ("" when it returned instead).
template <typename Call>
std::string fatal_message(Call&& call) {
    setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
    ::testing::internal::CaptureStdout();
    kavrin::testing::process_end_status(std::forward<Call>(call));
    return ::testing::internal::GetCapturedStdout();
}

inline std::string context_error_line(std::string_view text) {
    return "[ERROR] Fatal error in mod - " + std::string(text) + ".\n";
}

} // namespace zorvekui::testing
