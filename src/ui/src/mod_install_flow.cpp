// The user's side of installing mods: a notification while the files are staged, then one of three
// ends: the staging errors (nothing installed), the files installed, or a question before installed
// mods are replaced, whose two actions keep their own copies of the staged batch.
//
// Staging blocks the calling thread (the main thread for drops, the picker's thread for "Install
// Mods"). Prompts live on the UI thread: from another thread each prompt operation is posted there,
// in order, and the notification is waited for before staging, so that the cancel action of an
// earlier question still shown deletes its batch before this one stages.
#include "menu_style.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/mods/manifest.hpp"
#include "zorvek/mods/mod_install.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/core/widgets.hpp"
#include "zorvek/ui/mod_menu.hpp"
#include "zorvek/ui/prompts.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace zorvekui {

namespace {

// How long a drop waits for the UI to show its notification before it stages anyway.
constexpr std::chrono::seconds notification_wait{5};

// Runs the prompt operation on the UI thread: at once when called there, else posted. A posted
// operation is waited for when asked (never past notification_wait). False when no UI exists.
bool run_on_ui_thread(std::function<void()> operation, bool wait) {
    if (is_in_ui_frame()) {
        operation();
        return true;
    }
    if (!wait)
        return post_ui_task(std::move(operation));
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    if (!post_ui_task([operation = std::move(operation), done] {
            operation();
            done->set_value();
        }))
        return false;
    ran.wait_for(notification_wait);
    return true;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

void show_install_errors(const std::vector<std::string>& messages) {
    const std::string content = joined_lines(messages);
    // Without a UI the error box says it.
    if (!run_on_ui_thread(
            [content] {
                open_info_prompt("Error Installing Mods", content, "OK", {}, ButtonStyle::Tertiary, "");
            },
            false))
        message_box(content.c_str());
}

// The calling thread's open context stays what it was around the mod menu's refresh, which opens
// the menu's own context.
void refresh_mod_list() {
    ContextId reopen = try_close_current_context();
    update_mod_list(true);
    if (!(reopen == ContextId::none()))
        reopen.open();
}

// A commit that could not put every file in place says which, rather than look like success.
void commit_and_refresh(zorvekui::ModInstallBatch& batch) {
    std::vector<std::string> failures;
    batch.commit(failures);
    if (!failures.empty())
        show_install_errors(failures);
    refresh_mod_list();
}

std::string replacement_line(const PendingModInstall& record) {
    std::string old_name = "?";
    std::string old_version = "0.0.0";
    const std::string old_id = zorvek::mods::get_mod_id_from_filename(record.destination_path.filename());
    if (!old_id.empty()) {
        if (const std::optional<zorvek::mods::ModDetails> old = zorvek::mods::get_details_for_mod(old_id)) {
            old_name = old->display_name;
            old_version = zorvek::mods::version_text(old->version);
        }
    }
    const std::string new_version = zorvek::mods::version_text(record.version);
    if (old_name == record.display_name)
        return old_name + " (" + old_version + " -> " + new_version + ")";
    return old_name + " (" + old_version + ") -> " + record.display_name + " (" + new_version + ")";
}

} // namespace

void drop_files(const std::vector<std::filesystem::path>& paths) {
    if (zorvek::is_game_started())
        return;
    run_on_ui_thread([] { open_notification("Installing Mods", "Please Wait", ""); }, true);
    ModInstallBatch batch;
    prepare_mod_install(paths, batch);
    run_on_ui_thread(close_prompt, false);

    if (!batch.errors.empty()) {
        show_install_errors(batch.errors);
        batch.cancel();
        return;
    }
    std::vector<std::string> lines;
    for (const PendingModInstall& record : batch.pending_installs) {
        if (record.replaces_existing)
            lines.push_back(replacement_line(record));
    }
    if (lines.empty()) {
        commit_and_refresh(batch);
        return;
    }
    auto ask = [content = joined_lines(lines), confirm_batch = batch, cancel_batch = batch]() mutable {
        open_choice_prompt(
            "Overwrite Mods?", content, "Overwrite", "Cancel",
            [confirm_batch]() mutable {
                // No mod file may be held open while it is replaced.
                zorvek::mods::close_mods();
                commit_and_refresh(confirm_batch);
            },
            [cancel_batch]() mutable { cancel_batch.cancel(); }, ButtonStyle::Success, ButtonStyle::Danger,
            true, "");
    };
    // Without a UI there is no one to ask: nothing is replaced.
    if (!run_on_ui_thread(std::move(ask), false))
        batch.cancel();
}

void fill_mod_menu_services(zorvek::UiServices& services) {
    services.drop_files = drop_files;
    services.update_mod_menu = update_mod_menu;
}

} // namespace zorvekui
