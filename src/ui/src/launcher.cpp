/*
 * Runs the launcher screen: picking a ROM, starting the game, opening configuration tabs and
 * quitting. One shared state object holds the context, the ROM flag and the data model bound to
 * the document. Events are registered by name and act on that state or call the runtime. A chosen
 * file is checked on the picker's thread, and success is posted back to the UI thread, which sets
 * the flag and tells the model.
 */
#include "zorvek/ui/launcher.hpp"

#include "zorvek/game/settings_files.hpp"
#include "zorvek/game/supported_game.hpp"
#include "zorvek/mods/manifest.hpp"
#include "zorvek/platform/file_picker.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/start.hpp"
#include "zorvek/ui/config_menu.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/testing/launcher.hpp"

namespace zorvekui {

namespace {

constexpr int settings_tab = 0, controls_tab = 1, mods_tab = 4;

// Read and written on the UI thread, but for the test game id, set before any UI starts.
struct LauncherState {
    ContextId context = ContextId::none();
    bool rom_valid = false;
    uidoc::DataModelHandle model;
    std::string version_text;
    std::string game_id_override;
};

// Allocated once and never deleted, so the state stays usable during static destruction at exit,
// and the addresses bound to the data model stay fixed.
LauncherState& launcher() {
    static LauncherState& state = *new LauncherState;
    return state;
}

// A test id wins; otherwise the first supported game is used, and with no supported games the
// result is an empty string.
std::string launcher_game_id() {
    if (!launcher().game_id_override.empty())
        return launcher().game_id_override;
    const std::vector<zorvek::GameEntry>& games = zorvek::supported_games();
    return games.empty() ? std::string() : games.front().game_id;
}

void mark_rom_valid() {
    launcher().rom_valid = true;
    // The model reads the flag through a pointer and does not notice a plain assignment, so it has
    // to be told. The name must match the one bound in make_bindings.
    launcher().model.dirty_variable("qx_rom_valid");
}

// On the picker's thread: the file is read there (up to 64 MiB), and its error box waits there.
void check_chosen_rom(bool chosen, const std::filesystem::path& path, const std::string& game_id) {
    if (!chosen)
        return;
    const zorvek::RomCheckResult result = zorvek::select_rom(path, game_id);
    if (result == zorvek::RomCheckResult::Accepted) {
        // The flag and the model belong to the UI thread, so they are not touched from here.
        post_ui_task(mark_rom_valid);
        return;
    }
    if (const std::optional<std::string> message = launcher_rom_message(result))
        message_box(message->c_str());
}

void open_config_tab(int tab) {
    set_config_tab(tab);
    // Hiding comes before showing; the other way round would hide the configuration menu too.
    hide_all_contexts();
    show_context(get_config_context_id());
}

class LauncherMenu final : public MenuController {
public:
    void load_document() override {
        launcher().context = create_context_from_file(zorvek::get_asset_path("launcher.rml"));
    }

    void register_events(UiEventListenerInstancer& listener) override {
        listener.register_event("select_rom", [](const std::string&, uidoc::Event&) {
            // The game id is read now, on the UI thread, and copied into the callback, so the
            // picker's thread does not read the launcher state.
            zorvek::open_file_dialog(
                [game_id = launcher_game_id()](bool chosen, const std::filesystem::path& path) {
                    check_chosen_rom(chosen, path, game_id);
                });
        });
        listener.register_event("rom_selected", [](const std::string&, uidoc::Event&) { mark_rom_valid(); });
        listener.register_event("start_game", [](const std::string&, uidoc::Event&) {
            zorvek::start_game(launcher_game_id());
            hide_all_contexts();
        });
        listener.register_event("open_controls",
                                [](const std::string&, uidoc::Event&) { open_config_tab(controls_tab); });
        listener.register_event("open_settings",
                                [](const std::string&, uidoc::Event&) { open_config_tab(settings_tab); });
        listener.register_event("open_mods",
                                [](const std::string&, uidoc::Event&) { open_config_tab(mods_tab); });
        listener.register_event("exit_game", [](const std::string&, uidoc::Event&) { zorvek::quit(); });
    }

    void make_bindings(uidoc::Context& context) override {
        uidoc::DataModelConstructor constructor = context.create_data_model("launcher_model");
        constructor.bind("qx_rom_valid", &launcher().rom_valid);
        // Kept in the launcher state and not in a local, because the binding stores its address
        // and reads it after this function returns.
        launcher().version_text = zorvek::mods::version_text(zorvek::get_project_version());
        constructor.bind("version_number", &launcher().version_text);
        // The handle is kept so that mark_rom_valid can report a change later.
        launcher().model = constructor.handle();
    }
};

} // namespace

// Gives the text to show for a failed check, or none when the ROM was accepted.
std::optional<std::string> launcher_rom_message(zorvek::RomCheckResult result) {
    using zorvek::RomCheckResult;
    switch (result) {
    case RomCheckResult::Accepted:
        return std::nullopt;
    case RomCheckResult::CannotOpen:
        return "Failed to open ROM file.";
    case RomCheckResult::UnknownByteOrder:
        return "This is not a valid ROM file.";
    case RomCheckResult::WrongGame:
        return "This ROM is not the correct game.";
    case RomCheckResult::UnsupportedGame:
        return "This game isn't supported yet.";
    case RomCheckResult::WrongVersion:
        return "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 "
               "version of the game.";
    case RomCheckResult::UnknownGameId:
        return "An unknown error has occurred.";
    // These two results use the runtime's own wording instead of a launcher text.
    case RomCheckResult::TooLarge:
    case RomCheckResult::CannotStore:
        return zorvek::rom_check_result_message(result);
    }
    // Reached only by a value outside the cases above, which then shows no message.
    return std::nullopt;
}

std::unique_ptr<MenuController> create_launcher_menu() {
    // Checked before the menu exists, so the document's first binding already sees whether a ROM
    // is valid.
    launcher().rom_valid = zorvek::is_rom_valid(launcher_game_id());
    return std::make_unique<LauncherMenu>();
}

ContextId get_launcher_context_id() {
    return launcher().context;
}

namespace testing {

// Passing an empty id returns the launcher to the first supported game.
void set_launcher_game_id(std::string game_id) {
    launcher().game_id_override = std::move(game_id);
}

} // namespace testing

} // namespace zorvekui
