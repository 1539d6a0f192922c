/*
 * Boots a translated guest program as if it were a game cartridge and brings back the bytes it
 * reports. Boot binds the program's imports, writes a ROM image built around it, registers the
 * game and its functions, selects the image and runs the runtime until the program ends. Meanwhile
 * the guest's call to cart_report stores the result buffer in a mutex-guarded record, which boot
 * copies out at the end. Loading without a boot shares the binding and registration, but puts the
 * image straight into guest memory.
 */
#include "guest_cartridge.hpp"

#include "kavrin/natives.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/context.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/start.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

namespace zorvek::guest_cartridge {
namespace {

namespace fs = std::filesystem;
namespace cart = test_cartridge;

constexpr const char* game_id = "guestcart";
constexpr const char* internal_name = "ZORVEK GUESTCART";
constexpr uint32_t boot_segment_rom = 0x1000;

// Shared between the guest code that reports and the host code that sets the listener or collects
// the bytes, so both other fields are touched only with the mutex held.
struct Report {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    std::function<void(const std::vector<uint8_t>&)> listener;
};

Report& report() {
    static Report instance;
    return instance;
}

// a0 = result buffer, a1 = its size in bytes.
void cart_report(uint8_t* rdram, zorvek_context* ctx) {
    // The guest's size argument sets the length: the 34 words of game.c's full report arrive as
    // 136 bytes.
    std::vector<uint8_t> bytes(arg_u32(rdram, *ctx, 1));
    copy_from_guest(rdram, sign_extend_address(arg_u32(rdram, *ctx, 0)), bytes.data(), bytes.size());
    std::function<void(const std::vector<uint8_t>&)> listener;
    {
        std::lock_guard lock{report().mutex};
        report().bytes = bytes;
        // The listener is copied so that it can run after the lock is released; called under the
        // lock, one that calls set_report_listener would deadlock on this non-recursive mutex.
        listener = report().listener;
    }
    if (listener) {
        listener(bytes);
    }
}

void cart_quit(uint8_t*, zorvek_context*) {
    quit();
}

} // namespace

// Header, then the program at the boot segment; zeros elsewhere, so the boot copy also clears the
// program's bss.
std::vector<uint8_t> cartridge_image(const N64Zorvek::TranslatedProgram& program) {
    // The program's image must fit in boot_copy_size bytes, as the copy below does not check it.
    std::vector<uint8_t> image(boot_segment_rom + boot_copy_size);
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(magic, magic + 4, image.begin());
    const std::string name = internal_name;
    // The 16 characters fill 0x20 to 0x2F of the header.
    std::copy(name.begin(), name.end(), image.begin() + 0x20);
    std::copy(program.image, program.image + program.image_size, image.begin() + boot_segment_rom);
    return image;
}

GameEntry game_entry(const N64Zorvek::TranslatedProgram& program, uint64_t image_hash) {
    GameEntry entry;
    entry.game_id = game_id;
    entry.internal_name = internal_name;
    entry.rom_hash = image_hash;
    entry.mod_game_id = mod_game_id;
    entry.entrypoint_address = entry_address;
    entry.entrypoint = N64Zorvek::find_translated_function(program, "cart_entry");
    return entry;
}

// The dependency name is ignored and OS natives are searched first. A null result makes the
// binding fail and name the import, such as "host:cart_quit".
zorvek_func* resolve_import(std::string_view, std::string_view name) {
    for (const kavrin::NativeEntry& native : kavrin::os_natives()) {
        if (name == native.name) {
            return native.function;
        }
    }
    return name == "cart_report" ? cart_report : name == "cart_quit" ? cart_quit : nullptr;
}

// The table is made again at every call (the runtime keeps pointers into it): a call after the
// first would otherwise grow the list under the section's pointer into it.
void register_program(const N64Zorvek::TranslatedProgram& program) {
    static std::vector<FuncEntry> functions;
    static SectionTableEntry section{};
    functions.clear();
    for (size_t i = 0; i < program.num_functions; i++) {
        const N64Zorvek::TranslatedFunction& func = program.functions[i];
        // The table holds offsets from the section's start: with the program at 0x80000400, a
        // function at 0x80000450 gets 0x50.
        functions.push_back({func.func, func.vram - program.vram, func.size});
    }
    section = {boot_segment_rom,
               program.vram,
               static_cast<uint32_t>(program.image_size),
               functions.data(),
               functions.size(),
               nullptr,
               0,
               0};
    overlays::register_overlays({&section, 1, 1}, nullptr, 0);
    overlays::register_patches(nullptr, 0, nullptr, 0);
}

bool load_as_game(uint8_t* rdram, const N64Zorvek::TranslatedProgram& program, std::string& unresolved) {
    // Binding must come first, because loading a program with an unbound import ends the process.
    if (!N64Zorvek::bind_translated_imports(program, resolve_import, unresolved)) {
        return false;
    }
    register_program(program);
    overlays::init_overlays();
    N64Zorvek::load_translated_program(rdram, program);
    return true;
}

void set_report_listener(std::function<void(const std::vector<uint8_t>&)> listener) {
    std::lock_guard lock{report().mutex};
    report().listener = std::move(listener);
}

BootResult boot(const N64Zorvek::TranslatedProgram& program, const Configuration& configuration,
                const std::function<void(const std::filesystem::path&)>& prepare_data_folder,
                const std::filesystem::path& data_folder) {
    BootResult result;
    std::string unresolved;
    // The game entry always gives entry_address as its entry point, so a program linked elsewhere
    // is refused before anything is written.
    if (program.vram != entry_address ||
        !N64Zorvek::bind_translated_imports(program, resolve_import, unresolved)) {
        return result;
    }
    const bool own_folder = data_folder.empty();
    const fs::path folder =
        own_folder ? fs::temp_directory_path() / ("zorvek_guest_cartridge_" + std::to_string(::getpid()))
                   : data_folder;
    // The process id keeps concurrent runs apart; clearing the folder removes what an earlier
    // process with the same id left.
    if (own_folder) {
        fs::remove_all(folder);
    }
    fs::create_directories(folder);
    set_data_folder_path(folder);
    cart::write_file(folder / "image.z64", cartridge_image(program));
    // The hash is taken from the stored file, so the registered entry matches the image that
    // select_rom is given.
    const GameEntry entry = game_entry(program, cart::xxhsum_h3(folder / "image.z64"));
    if (entry.entrypoint == nullptr) {
        return result;
    }
    register_game(entry);
    register_program(program);
    if (select_rom(folder / "image.z64", game_id) != RomCheckResult::Accepted) {
        return result;
    }
    result.booted = true;
    if (prepare_data_folder) {
        prepare_data_folder(folder);
    }
    // The game is requested before start, which returns only once the run is over.
    start_game(game_id);
    result.status = start(configuration);
    if (own_folder) {
        fs::remove_all(folder);
    }
    std::lock_guard lock{report().mutex};
    result.report = report().bytes;
    return result;
}

// Word 6 covers bytes 24 to 27, so 00 00 00 13 gives 19. An index past the end throws
// std::out_of_range.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t index) {
    const size_t at = 4 * index;
    return uint32_t{bytes.at(at)} << 24 | uint32_t{bytes.at(at + 1)} << 16 | uint32_t{bytes.at(at + 2)} << 8 |
           bytes.at(at + 3);
}

} // namespace zorvek::guest_cartridge
