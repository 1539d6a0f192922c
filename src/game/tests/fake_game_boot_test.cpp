// The supported game's registration, booted through the program's start with a stand-in of the
// game's translated code: the boot program of tests/fake_game_boot (the entry, the threads the game
// creates besides the patch set's, its scheduler routines and frame draw) and the patch tests' fake
// game (its models of the matrix, arithmetic and render set-up routines), translated by the C++ back
// end, in the game's section table; what neither answers for answers 0. The registration installs
// the patch set's replacements into that table and binds its calls, as a build with the game's code
// does. The graphics-task callback keeps guest memory as each frame's task starts; the submitted
// frames are walked afterwards as the patch tests walk theirs.
#include "guest_cartridge.hpp"
#include "harness/renderer_walk.hpp"
#include "n64zorvek/translated_program.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/context.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/game/supported_game.hpp"
#include "zorvek/game/translated_code.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mod_loader/load_mods.hpp"
#include "zorvek/mods/mod_events.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/patches/translated_patch_code.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/start.hpp"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

extern const N64Zorvek::TranslatedProgram fake_boot_game_program;
extern const N64Zorvek::TranslatedProgram fake_game_program;

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using patches::testing::Harness;
using patches::testing::ListWalk;
using patches::testing::RendererWalk;

constexpr size_t frames_wanted = 10;
// Below the boot program's image, which nothing else uses.
constexpr uint32_t boot_stack_top = 0x805FFFF0;
// The console's memory and the patch set's, up to where mod code begins: all a frame reads.
constexpr size_t kept_bytes = 0x01000000;
constexpr uint32_t scheduler_queue = 0x800E2148, queue_size = 24;
// The records of game threads 5 to 8, which the patch set's start-up creates.
constexpr uint32_t worker_thread_records[] = {0x8013B1F0, 0x800DEAA0, 0x800DFC50, 0x800E0E00};
constexpr uint32_t thread_record_size = 0x1B0;

// What the run left, read once the start returned.
struct Frame {
    uint32_t task;
    std::vector<uint8_t> memory;
};
struct Run {
    std::mutex mutex;
    std::vector<Frame> frames;
    int init_events = 0;
    bool threads_absent_at_init = false;
    bool scheduler_queue_absent_at_init = false;
    std::vector<std::string> failures;
};
Run& run() {
    static Run instance;
    return instance;
}

bool untouched(uint8_t* rdram, uint32_t address, uint32_t size) {
    for (uint32_t at = address; at < address + size; at++) {
        if (load_u8(rdram, sign_extend_address(at)) != 0) {
            return false;
        }
    }
    return true;
}

void on_init_heard(uint8_t* rdram, zorvek_context*) {
    bool threads_absent = true;
    for (uint32_t record : worker_thread_records) {
        threads_absent = threads_absent && untouched(rdram, record, thread_record_size);
    }
    std::lock_guard lock{run().mutex};
    run().init_events++;
    run().threads_absent_at_init = threads_absent;
    run().scheduler_queue_absent_at_init = untouched(rdram, scheduler_queue, queue_size);
}

void answer_zero(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = 0;
    fpr_u32(*ctx, 0) = 0;
}

void replaced_original(uint8_t*, zorvek_context*) {
    {
        std::lock_guard lock{run().mutex};
        run().failures.emplace_back("the game's own code of a replaced function ran");
    }
    quit();
}

zorvek_func* named_function(const char* name) {
    for (const N64Zorvek::TranslatedProgram* program : {&fake_boot_game_program, &fake_game_program}) {
        if (zorvek_func* func = N64Zorvek::find_translated_function(*program, name)) {
            return func;
        }
    }
    return nullptr;
}

struct GameSectionRow {
    uint32_t number, rom, vram, size;
};
const GameSectionRow game_sections[] = {
#define GAME_SECTION(number, rom, vram, size) {number, rom, vram, size},
#define GAME_ROUTINE(...)
#include "game_routines.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
};
struct RoutineRow {
    uint32_t section, vram;
    const char* name;
};
const RoutineRow routine_rows[] = {
#define GAME_SECTION(...)
#define GAME_ROUTINE(section, name, vram, ...) {section, vram, #name},
#include "game_routines.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
};
constexpr uint32_t main_section = 1;

// The game's section table: every routine the patch set calls and every game routine the boot
// program defines (game_<address>, all of the main section), each by its stand-in's function, and
// an entry for every function the patch set replaces.
struct GameTable {
    std::vector<std::vector<FuncEntry>> functions;
    std::vector<SectionTableEntry> sections;

    GameTable() : functions(std::size(game_sections)) {
        std::map<std::pair<uint32_t, uint32_t>, zorvek_func*> routines;
        for (const RoutineRow& row : routine_rows) {
            zorvek_func* func = named_function(row.name);
            routines[{row.section, row.vram}] = func != nullptr ? func : answer_zero;
        }
        for (size_t i = 0; i < fake_boot_game_program.num_functions; i++) {
            const N64Zorvek::TranslatedFunction& func = fake_boot_game_program.functions[i];
            unsigned vram = 0;
            if (std::sscanf(func.name, "game_%8X", &vram) == 1) {
                routines[{main_section, vram}] = func.func;
            }
        }
        for (const overlays::PatchReplacement& replacement : translated_patch_code()->replacements) {
            routines.try_emplace(
                {replacement.section, game_sections[replacement.section].vram + replacement.offset},
                replaced_original);
        }
        for (const auto& [place, func] : routines) {
            functions.at(place.first).push_back({func, place.second - game_sections[place.first].vram, 8});
        }
        for (const GameSectionRow& row : game_sections) {
            std::vector<FuncEntry>& entries = functions[row.number];
            sections.push_back(
                {row.rom, row.vram, row.size, entries.data(), entries.size(), nullptr, 0, row.number});
        }
    }
};

// The game's entry: the boot's copies of the game's code into guest memory, then the boot program's
// start, which starts the idle thread.
void boot_fake_game(uint8_t* rdram, zorvek_context* ctx) {
    N64Zorvek::load_translated_program(rdram, fake_game_program);
    N64Zorvek::load_translated_program(rdram, fake_boot_game_program);
    for (size_t i = 0; i < fake_boot_game_program.num_functions; i++) {
        const N64Zorvek::TranslatedFunction& func = fake_boot_game_program.functions[i];
        overlays::add_loaded_function(func.vram, func.func);
    }
    ctx->r29 = sign_extend_address(boot_stack_top);
    N64Zorvek::find_translated_function(fake_game_program, "fake_game_start")(rdram, ctx);
    N64Zorvek::find_translated_function(fake_boot_game_program, "fake_game_boot")(rdram, ctx);
}

// Keeps guest memory as each of the first frames' graphics tasks starts, then ends the program. The
// starting game thread holds the turn: no other guest thread writes meanwhile.
void keep_frame(uint8_t* rdram, zorvek_context* ctx) {
    std::lock_guard lock{run().mutex};
    if (run().frames.size() == frames_wanted) {
        return;
    }
    Frame frame{arg_u32(rdram, *ctx, 0), std::vector<uint8_t>(kept_bytes)};
    std::memcpy(frame.memory.data(), rdram, kept_bytes);
    run().frames.push_back(std::move(frame));
    if (run().frames.size() == frames_wanted) {
        quit();
    }
}

std::vector<mods::ModLoadFailure> load_mods_and_listen(const GameEntry& entry, uint8_t* rdram,
                                                       uint32_t load_address, uint32_t& ram_used) {
    std::vector<mods::ModLoadFailure> failures = mods::load_game_mods(entry, rdram, load_address, ram_used);
    add_event_callback(static_cast<uint64_t>(overlays::get_base_event_index("zorvek_on_init")), 0,
                       on_init_heard);
    return failures;
}

Configuration configuration() {
    Configuration configuration = test_cartridge::fake_shell_configuration();
    configuration.events_callbacks.gfx_task_callback = keep_frame;
    configuration.load_mods = load_mods_and_listen;
    configuration.error_handling_callbacks.message_box = [](const char* text) {
        {
            std::lock_guard lock{run().mutex};
            run().failures.emplace_back(text);
        }
        quit();
    };
    return configuration;
}

// An image with the game's header and nothing else: the boot copy clears the game's low memory.
std::vector<uint8_t> game_image() {
    std::vector<uint8_t> image(0x1000 + boot_copy_size);
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(magic, magic + 4, image.begin());
    const std::string_view name = game_internal_name;
    std::copy(name.begin(), name.end(), image.begin() + 0x20);
    return image;
}

// Registers what the program registers for the game, with an entry for the stand-in's image, and
// runs it until the frames are kept. Once per process.
int boot() {
    std::string unresolved;
    if (!N64Zorvek::bind_translated_imports(fake_boot_game_program, guest_cartridge::resolve_import,
                                            unresolved)) {
        ADD_FAILURE() << "the boot program imports " << unresolved;
        return -1;
    }
    const fs::path folder =
        fs::temp_directory_path() / ("zorvek_fake_game_boot_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "mods");
    set_data_folder_path(folder);
    test_cartridge::write_file(folder / "image.z64", game_image());
    GameEntry entry = supported_game_entry();
    entry.rom_hash = test_cartridge::xxhsum_h3(folder / "image.z64");
    entry.decompression_routine = nullptr;
    entry.has_compressed_code = false;
    register_game(entry);
    register_game_exports();
    register_game_overlays();
    register_game_patches();
    if (select_rom(folder / "image.z64", entry.game_id) != RomCheckResult::Accepted) {
        ADD_FAILURE() << "the image was refused";
        return -1;
    }
    start_game(entry.game_id);
    const int status = start(configuration());
    fs::remove_all(folder);
    return status;
}

// The run's frames walked by the patch tests' walker and the renderer's interpreter, in guest
// memory as each task arrived.
struct WalkedFrame {
    uint32_t task;
    ListWalk walk;
    RendererWalk renderer;
    bool worker_threads_created;
};

std::vector<WalkedFrame> walk_frames() {
    std::vector<WalkedFrame> walked;
    for (const Frame& frame : run().frames) {
        Harness harness;
        std::memcpy(harness.rdram(), frame.memory.data(), kept_bytes);
        bool created = true;
        for (uint32_t record : worker_thread_records) {
            created = created && !untouched(harness.rdram(), record, thread_record_size);
        }
        walked.push_back({frame.task, patches::testing::walk_frame(harness, frame.task),
                          patches::testing::walk_in_renderer(harness, frame.task), created});
    }
    return walked;
}

class FakeGameBoot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        status_ = boot();
        frames_ = walk_frames();
    }
    static int status_;
    static std::vector<WalkedFrame> frames_;
};
int FakeGameBoot::status_ = -1;
std::vector<WalkedFrame> FakeGameBoot::frames_;

TEST_F(FakeGameBoot, TheGameStartsThroughThePatchSetsReplacements) {
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(run().failures, std::vector<std::string>{});
    ASSERT_EQ(frames_.size(), frames_wanted);
}

TEST_F(FakeGameBoot, TheStartEventFiresOnceBeforeTheWorkerThreadsAndTheSchedulerExist) {
    EXPECT_EQ(run().init_events, 1);
    EXPECT_TRUE(run().threads_absent_at_init);
    EXPECT_TRUE(run().scheduler_queue_absent_at_init);
    ASSERT_FALSE(frames_.empty());
    EXPECT_TRUE(frames_[0].worker_threads_created) << "the records checked are the threads'";
}

TEST_F(FakeGameBoot, EveryFrameSubmittedPassesTheWalkAndTheRenderersInterpreter) {
    ASSERT_EQ(frames_.size(), frames_wanted);
    for (size_t f = 0; f < frames_.size(); f++) {
        SCOPED_TRACE(f);
        const WalkedFrame& frame = frames_[f];
        EXPECT_TRUE(frame.walk.faults.empty()) << frame.walk.report();
        const Lumarc::RSP& rsp = *frame.renderer.renderer->state.rsp;
        EXPECT_EQ(rsp.modelViewGroupStackSize, 1);
        EXPECT_TRUE(frame.renderer.renderer->state.displayListStack.empty());
        // The main display routine's projection group comes first.
        ASSERT_FALSE(frame.walk.groups.empty());
        EXPECT_EQ(frame.walk.groups[0].id, 0xFFFF1992u);
        // Frames after the first tell the renderer the game's frame rate.
        EXPECT_EQ(frame.walk.all(Lumarc::ExtendedCommand::SetRefreshRate).size(), f == 0 ? 0u : 1u);
    }
    EXPECT_NE(frames_[0].task, frames_[1].task) << "frames alternate between the two pools";
    EXPECT_EQ(frames_[0].task, frames_[2].task);
}

} // namespace

// The game's translated code of this test: the stand-in's table and entry, in the place of a build's
// translated game code.
const TranslatedGameCode* translated_game_code() {
    static GameTable table;
    static const TranslatedGameCode code{table.sections, boot_fake_game, named_function("game_80023090"),
                                         named_function("game_80023250"), answer_zero};
    return &code;
}

} // namespace zorvek
