/*
 * Checks functions that the shell hands to the runtime, or that patch code calls, by running them
 * directly and comparing what they return, print or store: error text, thread names, microcode,
 * SDL events, window size and aspect ratio. The error callback and the UI services are
 * process-wide, so the tests that install them set empty ones at the end. The event and window
 * tests each finish with SDL_Quit once they have run. The window test skips itself when DISPLAY is
 * unset.
 */
#include "kavrin/error_handling.hpp"
#include "kavrin/renderer/graphics_config.hpp"
#include "zorvek/game/game_thread_names.hpp"
#include "zorvek/game/host_functions.hpp"
#include "zorvek/game/rsp_microcode.hpp"
#include "zorvek/game/sdl_events.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/game/window.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/runtime_state.hpp"

#include <SDL.h>
#include <bit>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace zorvek {
namespace {

// The runtime writes every message to stderr, then asks the shell for a box; where none can show,
// the text is on stderr once and the "[ERROR]" line on stdout.
TEST(ErrorMessages, WithoutABoxTheTextIsWrittenOnceToEachStream) {
    ::setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
    kavrin::error_handling::set_callbacks({show_error_message});
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    kavrin::error_handling::message_box("The save folder is gone.");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ERROR] The save folder is gone.\n");
    // Compared exactly, so a second copy of the text from the callback would fail here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "The save folder is gone.\n");
    kavrin::error_handling::set_callbacks({});
}

TEST(GameThreadNames, FollowTheGamesThreadIdsAndPriorities) {
    struct Case {
        int32_t id;
        int32_t priority;
        const char* suffix;
    };
    // Ids 0 and 2 stand for several threads told apart by priority: 0 is VIMGR at 254, PIMGR at
    // 150 and plain "0" at 10. An id without a name becomes its decimal number, and -1 at 254
    // shows that the priority alone does not select a name.
    for (const Case& c : {Case{0, 254, "VIMGR"}, Case{0, 150, "PIMGR"}, Case{0, 10, "0"}, Case{1, 0, "IDLE"},
                          Case{2, 127, "FAULT"}, Case{2, 5, "SLOWLY"}, Case{2, 6, "2"}, Case{3, 10, "MAIN"},
                          Case{4, 1, "GRAPH"}, Case{5, 1, "SCHED"}, Case{6, 1, "6"}, Case{7, 1, "PADMGR"},
                          Case{10, 1, "AUDIOMGR"}, Case{13, 1, "FLASHROM"}, Case{18, 1, "DMAMGR"},
                          Case{19, 1, "IRQMGR"}, Case{-1, 254, "-1"}, Case{20, 0, "20"}}) {
        EXPECT_EQ(game_thread_name(c.id, c.priority), std::string{"[Game] "} + c.suffix)
            << c.id << " " << c.priority;
    }
}

TEST(RspMicrocode, AudioTasksRunTheAudioMicrocodeOthersNothing) {
    OSTask task{};
    task.type = task_type_audio;
    EXPECT_EQ(get_rsp_microcode(&task), aspMain);
    for (uint32_t type : {1u, 0u, 3u, 0xFFFFFFFFu}) {
        task.type = type;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(get_rsp_microcode(&task), nullptr);
        // The type prints as unsigned: 0xFFFFFFFF gives 4294967295, not -1.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown task: " + std::to_string(type) + "\n");
    }
}

TEST(GameThreadNames, AreReadFromTheGuestThreadRecord) {
    GuestMemory memory;
    kavrin::ThreadRecord record{memory.rdram(), 0x80123400};
    record.set_id(0);
    record.set_priority(254);
    EXPECT_EQ(get_game_thread_name(record), "[Game] VIMGR");
    // The priority is still 254 here; the id must be read as signed to give "-1".
    record.set_id(-1);
    EXPECT_EQ(get_game_thread_name(record), "[Game] -1");
}

std::vector<uint32_t> forwarded;
int prompts = 0;

TEST(SdlEvents, QuitAsksWhileTheGameRunsAndEndsTheProgramBeforeIt) {
    // The event queue alone is enough here, so no display is needed.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    UiServices ui;
    ui.queue_event = [](const SDL_Event& event) { forwarded.push_back(event.type); };
    ui.open_quit_game_prompt = [] { ++prompts; };
    set_ui_services(ui);

    SDL_Event quit_event{};
    quit_event.type = SDL_QUIT;
    start_game("kx64.n64.us.1.1");
    EXPECT_FALSE(process_sdl_event(quit_event));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(exit_flag().load() & exit_requested_bit, 0u);
    // Back to idle, so that the queued quit below takes the path that ends the program instead of
    // prompting.
    game_status().store(static_cast<uint32_t>(GameStatus::idle));

    SDL_Event user{};
    user.type = SDL_USEREVENT;
    // Queued as user, quit, user: the pump forwards the first, sets the exit bit at the second and
    // stops, which is why forwarded holds one entry.
    SDL_PushEvent(&user);
    SDL_PushEvent(&quit_event);
    SDL_PushEvent(&user);
    pump_sdl_events();
    // The event after the quit request is not handled, then or later.
    pump_sdl_events();
    EXPECT_EQ(forwarded, std::vector<uint32_t>{SDL_USEREVENT});
    EXPECT_EQ(exit_flag().load() & exit_requested_bit, exit_requested_bit);
    set_ui_services({});
    SDL_Quit();
}

TEST(ProgramWindow, OpensAtItsSizeAndCanBeResized) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(create_gfx(), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("SDL Video Driver: x11"), std::string::npos);
    SDL_Window* window = create_program_window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Kelvrix 64: Roridezado");
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE);
    int width = 0;
    int height = 0;
    get_window_size(width, height);
    EXPECT_EQ(width, 1600);
    EXPECT_EQ(height, 960);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS), "1");

    // The aspect ratio patch code draws with: the wider of the game's and the window's when expanding.
    auto aspect_ratio = [](kavrin::renderer::AspectRatio mode) {
        kavrin::renderer::GraphicsConfig config;
        config.ar_option = mode;
        kavrin::renderer::set_graphics_config(config);
        zorvek_context ctx;
        init_context(ctx);
        // Argument and result travel as raw float bits in registers: 4/3 goes into register 12 as
        // 0x3FAAAAAB, and the answer is read from register 0.
        fpr_u32(ctx, 12) = std::bit_cast<uint32_t>(4.0f / 3.0f);
        zorvek_get_target_aspect_ratio(nullptr, &ctx);
        return std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 0)));
    };
    // 1600/960 is about 1.67, wider than 4/3, so expanding takes the window's ratio; Original
    // keeps the game's.
    EXPECT_FLOAT_EQ(aspect_ratio(kavrin::renderer::AspectRatio::Expand), 1600.0f / 960.0f);
    EXPECT_FLOAT_EQ(aspect_ratio(kavrin::renderer::AspectRatio::Original), 4.0f / 3.0f);
    SDL_SetWindowSize(window, 800, 600);
    // Lets SDL process the resize before the size is read again.
    SDL_PumpEvents();
    get_window_size(width, height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    SDL_Quit();
}

} // namespace
} // namespace zorvek
