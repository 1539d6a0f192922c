#include "kavrin/error_handling.hpp"
#include "kavrin/threads.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mods/mod_errors.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/saves.hpp"
#include "zorvek/start.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvek {
namespace {

// After a failed start: back to waiting for a start request (false), or done when the program is
// ending (a quit during the failure, for instance from the message box, keeps the status started).
bool exit_requested() {
    return (exit_flag().load() & exit_requested_bit) != 0;
}

bool return_to_idle() {
    uint32_t started = static_cast<uint32_t>(GameStatus::started);
    game_status().compare_exchange_strong(started, static_cast<uint32_t>(GameStatus::idle));
    return exit_requested();
}

void write_boot_words(uint8_t* rdram) {
    store_u32(rdram, sign_extend_address(0x80000300), 1);          // television type
    store_u32(rdram, sign_extend_address(0x80000308), 0xB0000000); // cartridge base address
    store_u32(rdram, sign_extend_address(0x8000030C), 0);
    store_u32(rdram, sign_extend_address(0x80000318), 0x800000); // memory size, 8 MiB
}

ModLoaderCallback& mod_loader() {
    static ModLoaderCallback loader = nullptr;
    return loader;
}

// Set once a start's load left mods in place (code in guest memory or a patched image): their code,
// links and the patched image are made for one run of the game. Only the game start thread reads it.
bool& mods_loaded() {
    static bool loaded = false;
    return loaded;
}

// "Error loading mods:", then a line per failure naming the mod as the user knows it.
std::string mod_failures_text(const std::vector<mods::ModLoadFailure>& failures) {
    std::string text = "Error loading mods:\n\n";
    for (const mods::ModLoadFailure& failure : failures) {
        const std::optional<mods::ModDetails> details =
            mods::mod_context().get_details_for_mod(failure.mod_id);
        text += details ? details->display_name : failure.mod_id;
        text += ": " + mods::load_error_to_string(failure.error);
        if (!failure.error_param.empty()) {
            text += " (" + failure.error_param + ")";
        }
        text += "\n";
    }
    return text;
}

// Loads the game's mods and gives the guest address the heap starts at; none when they failed (the
// user was told).
std::optional<uint32_t> load_mods(const GameEntry& entry, uint8_t* rdram) {
    if (entry.mod_game_id.empty()) {
        return mod_code_address;
    }
    if (mod_loader() == nullptr) {
        std::fprintf(stderr, "No mod loader was given: the game starts without mods\n");
        return mod_code_address;
    }
    const std::span<const uint8_t> image = get_rom();
    uint32_t ram_used = 0;
    std::string failure_text;
    {
        std::lock_guard lock{mods::mod_mutex()};
        const std::vector<mods::ModLoadFailure> failures =
            mod_loader()(entry, rdram, mod_code_address, ram_used);
        if (!failures.empty()) {
            failure_text = mod_failures_text(failures);
        }
    }
    // The box waits for the user: the menus and the mods' queries take the mod mutex meanwhile.
    if (!failure_text.empty()) {
        kavrin::error_handling::message_box(failure_text.c_str());
        return std::nullopt;
    }
    // A ROM patch replaced the image (in a block of its own, made while the old one was alive): the
    // boot segment the game starts from is the patched one.
    const bool image_replaced = get_rom().data() != image.data() || get_rom().size() != image.size();
    if (image_replaced) {
        read_rom_to_rdram(rdram, static_cast<uint32_t>(entry.entrypoint_address), boot_copy_cartridge_address,
                          boot_copy_size);
    }
    // A load that placed no code and kept the image (no mod enabled) leaves nothing a later start
    // would undo.
    if (ram_used != 0 || image_replaced) {
        mods_loaded() = true;
    }
    return mod_code_address + ram_used;
}

} // namespace

void set_mod_loader(ModLoaderCallback loader) {
    mod_loader() = loader;
}

bool run_game(uint8_t* rdram, zorvek_context* ctx) {
    game_status().wait(static_cast<uint32_t>(GameStatus::idle));
    if (game_status().load() != static_cast<uint32_t>(GameStatus::started)) {
        return true;
    }
    // A start after one that loaded mods would put the unpatched image back, lose the mods' functions
    // from the function map and place the heap over their code.
    if (mods_loaded()) {
        kavrin::error_handling::message_box(
            "The game already ran with mods in this session. Please restart this program to start it again.");
        return return_to_idle();
    }
    const std::string game_id = current_game_id();
    if (!load_stored_rom(game_id)) {
        kavrin::error_handling::message_box("Error opening stored ROM! Please restart this program.");
        // Without an image the boot copy has nothing to read.
        return return_to_idle();
    }
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) {
        kavrin::error_handling::message_box(("The game \"" + game_id + "\" is not registered.").c_str());
        return return_to_idle();
    }
    const auto entry_address = static_cast<uint32_t>(entry->entrypoint_address);
    overlays::init_overlays();
    overlays::load_overlays(0x1000, entry_address, boot_copy_size);
    if (!read_rom_to_rdram(rdram, entry_address, boot_copy_cartridge_address, boot_copy_size)) {
        kavrin::error_handling::message_box(
            "The stored ROM is too short for the game's boot code. Please select the ROM again.");
        return return_to_idle();
    }
    const overlays::PatchData patch = overlays::get_patch_data();
    if (patch.size != 0) {
        copy_to_guest(rdram, sign_extend_address(patch_image_address), patch.data, patch.size);
    }
    // Guest memory outlives a game run: the patch set's zero-initialised data is cleared again.
    fill_guest(rdram, sign_extend_address(patch_image_address + static_cast<uint32_t>(patch.size)), 0,
               overlays::get_patch_bss_size());
    init_context(*ctx);
    write_boot_words(rdram);
    if (entry->on_init_callback != nullptr) {
        entry->on_init_callback(rdram, ctx);
    }
    const std::optional<uint32_t> heap_start = load_mods(*entry, rdram);
    if (!heap_start) {
        return return_to_idle();
    }
    init_heap(rdram, *heap_start);
    set_save_type(static_cast<SaveType>(entry->save_type));
    init_saves(rdram);
    try {
        entry->entrypoint(rdram, ctx);
    } catch (const kavrin::thread_terminated&) {
        // The entry's guest thread was destroyed: that ends the boot quietly.
    }
    // An entry that put the status back to idle started no game (the stand-in of a build without the
    // game's code does): the next start request runs the game again.
    if (game_status().load() == static_cast<uint32_t>(GameStatus::idle)) {
        return exit_requested();
    }
    return true;
}

} // namespace zorvek
