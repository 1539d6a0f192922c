/*
 * Checks the process-wide state behind a running game: the status word and exit flag, the current
 * game id, the table of registered games and the start of a guest thread. The status tests park a
 * thread on the idle status and let a start or a quit release it. The thread-entry test needs its
 * steps in order: register the section table, initialise, load the section, register the game,
 * start it, then run the entry.
 */
#include "kavrin/testing/process_end.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using kavrin::testing::CatchProcessEnd;
using kavrin::testing::ProcessEnded;
using zorvek::GameStatus;

uint32_t status() {
    return zorvek::game_status().load();
}

// Each test case runs in a process of its own, so the process-wide words start fresh.
TEST(RuntimeState, QuitBeforeAnyStartEndsTheWaitWithQuitBeforeStart) {
    EXPECT_FALSE(zorvek::is_game_started());
    // The wait returns once the status differs from idle, even if quit() ran before this thread
    // got there. If quit() left the status at idle, or changed it without notifying, join() could
    // hang.
    std::thread waiter([] { zorvek::game_status().wait(static_cast<uint32_t>(GameStatus::idle)); });
    zorvek::quit();
    waiter.join();
    EXPECT_EQ(status(), static_cast<uint32_t>(GameStatus::quit_before_start));
    EXPECT_EQ(zorvek::exit_flag().load() & zorvek::exit_requested_bit, 1u);
    CatchProcessEnd catch_end;
    EXPECT_THROW(zorvek::current_game_id(), ProcessEnded) << "no game was ever started";
}

TEST(RuntimeState, QuitWhileAGameRunsKeepsTheStatusAndTheGameId) {
    std::thread waiter([] { zorvek::game_status().wait(static_cast<uint32_t>(GameStatus::idle)); });
    zorvek::start_game("test-game");
    waiter.join();
    EXPECT_TRUE(zorvek::is_game_started());
    zorvek::quit();
    // Once a game has started, quit() only raises the exit bit; the status must not fall back to
    // quit_before_start.
    EXPECT_EQ(status(), static_cast<uint32_t>(GameStatus::started));
    EXPECT_EQ(zorvek::exit_flag().load() & zorvek::exit_requested_bit, 1u);
    // Guest threads created during shutdown still find their game.
    std::string id_on_later_thread;
    std::thread later([&] { id_on_later_thread = zorvek::current_game_id(); });
    later.join();
    EXPECT_EQ(id_on_later_thread, "test-game");
}

TEST(GameRegistry, FirstRegistrationOfAnIdStays) {
    zorvek::GameEntry first;
    first.game_id = "game";
    first.internal_name = "FIRST";
    zorvek::GameEntry second = first;
    second.internal_name = "SECOND";
    EXPECT_TRUE(zorvek::register_game(first));
    // A repeated id still reports success, though the second entry is dropped, so the result does
    // not tell whose data is kept.
    EXPECT_TRUE(zorvek::register_game(second));
    ASSERT_TRUE(zorvek::find_game("game").has_value());
    EXPECT_EQ(zorvek::find_game("game")->internal_name, "FIRST");
    EXPECT_FALSE(zorvek::find_game("other").has_value());
}

// run_thread_entry: a fresh context with the argument and stack, then the thread-create callback,
// then the entry function.
std::vector<std::string> events;
void thread_create_callback(uint8_t*, zorvek_context* ctx) {
    events.push_back("callback a0=" + std::to_string(static_cast<int64_t>(ctx->r4)) +
                     " sp=" + std::to_string(static_cast<int64_t>(ctx->r29)));
}
void thread_entry(uint8_t*, zorvek_context* ctx) {
    // The odd-register base must point into this very context, 0x104 bytes from its start; a plain
    // copy of another context would still point into the old one.
    bool fresh = ctx->r2 == 0 && ctx->r31 == 0 && ctx->f_odd_base == reinterpret_cast<uint8_t*>(ctx) + 0x104;
    events.push_back(fresh ? "entry in a fresh context" : "entry in a used context");
}

TEST(GameRegistry, ThreadEntryRunsTheCallbackThenTheEntryInAFreshContext) {
    FuncEntry functions[] = {{thread_entry, 0, 8}};
    SectionTableEntry section{0x1000, 0x80100000, 0x10, functions, 1, nullptr, 0, 0};
    zorvek::overlays::register_overlays(SectionTableData{&section, 1, 1}, nullptr, 0);
    zorvek::overlays::init_overlays();
    zorvek::overlays::load_overlays(0x1000, 0x80100000, 0x10);
    zorvek::GameEntry game;
    game.game_id = "entry-game";
    game.thread_create_callback = thread_create_callback;
    zorvek::register_game(game);
    zorvek::start_game("entry-game");
    // The stack 0x80400000 has its top bit set, so it becomes 2151677952 - 4294967296 =
    // -2143289344 in the 64-bit register.
    zorvek::run_thread_entry(nullptr, 0x80100000, 0x80400000, 0xFFFFFFFF);
    // Both values arrive sign-extended.
    EXPECT_EQ(events,
              (std::vector<std::string>{"callback a0=-1 sp=-2143289344", "entry in a fresh context"}));
    // The registered table was built from locals of this test, so it is dropped before they go out
    // of scope.
    zorvek::overlays::reset_for_tests();
}

TEST(GameRegistry, ThreadEntryOfAnUnregisteredGameIsFatal) {
    // Starting an unknown id is accepted here; the failure comes only when a thread entry looks
    // the game up.
    zorvek::start_game("never-registered");
    CatchProcessEnd catch_end;
    testing::internal::CaptureStderr();
    EXPECT_THROW(zorvek::run_thread_entry(nullptr, 0x80100000, 0x80400000, 0), ProcessEnded);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\"never-registered\" is not registered"),
              std::string::npos);
}

TEST(RuntimeState, DataFolderPathIsKept) {
    zorvek::set_data_folder_path("/tmp/zorvek data/ü");
    EXPECT_EQ(zorvek::runtime_data_folder_path(), std::filesystem::path("/tmp/zorvek data/ü"));
}

} // namespace
