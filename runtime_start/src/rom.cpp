/*
 * Accepts a ROM file picked by the user, keeps a verified copy in the data folder and serves
 * cartridge reads from memory. select_rom converts the file to big-endian order, compares its hash
 * with the registered one and stores it. load_stored_rom verifies that copy again and installs it
 * as the current image, which read_rom_to_rdram then copies from. The image and the set of valid
 * game ids share one mutex, which is not held during file access.
 */
#include "zorvek/rom.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/backup_file.hpp"
#include "zorvek/file_read.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/runtime_state.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <xxhash.h>

namespace zorvek {
namespace {

// The mutex guards both members. The image is never modified in place, only replaced as a whole,
// and it starts as an empty vector rather than null, so readers can dereference it before a ROM is
// loaded.
struct RomState {
    std::mutex mutex;
    std::shared_ptr<const std::vector<uint8_t>> image = std::make_shared<const std::vector<uint8_t>>();
    std::set<std::string, std::less<>> valid_ids;
};

RomState& rom_state() {
    static RomState state;
    return state;
}

// The returned pointer shares ownership, so a reader can go on copying without the lock even if
// set_rom_contents replaces the image meanwhile.
std::shared_ptr<const std::vector<uint8_t>> current_image() {
    std::lock_guard lock{rom_state().mutex};
    return rom_state().image;
}

void delete_stored_rom(const std::string& game_id) {
    // Removing a file that does not exist sets no error, so a missing copy passes quietly and only
    // a real failure ends the process.
    std::error_code error;
    std::filesystem::remove(stored_rom_path(game_id), error);
    if (error) {
        const std::string text =
            "Failed to delete the stored ROM " + stored_rom_path(game_id).string() + ": " + error.message();
        kavrin::error_handling::message_box(text.c_str());
        KAVRIN_QUICK_EXIT(1);
    }
}

// Compares only as many bytes as the registered name has, so a 20-character name needs an image of
// at least 0x34 bytes. An empty name matches everything, which makes select_rom answer
// WrongVersion rather than WrongGame.
bool internal_name_matches(std::span<const uint8_t> image, const std::string& name) {
    constexpr size_t name_offset = 0x20;
    if (name.empty()) {
        return true;
    }
    return image.size() >= name_offset + name.size() &&
           std::memcmp(image.data() + name_offset, name.data(), name.size()) == 0;
}

// The stored copy of a registered game, when its hash is the expected one; otherwise deletes it,
// saying why unless there was none.
std::vector<uint8_t> read_checked_stored_rom(const GameEntry& entry) {
    const std::filesystem::path path = stored_rom_path(entry.game_id);
    std::vector<uint8_t> image = read_rom_file(path);
    // No normalising is needed, because select_rom stores the image after conversion and padding.
    if (!image.empty() && rom_hash(image) == entry.rom_hash) {
        return image;
    }
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        const char* why = image.empty() ? "it could not be read, or it is empty"
                                        : "its contents are not the expected image (damaged or replaced)";
        std::fprintf(stderr, "[WARN] Removed the stored ROM %s: %s. Please select the ROM again.\n",
                     path.c_str(), why);
    }
    delete_stored_rom(entry.game_id);
    return {};
}

} // namespace

const char* rom_check_result_message(RomCheckResult result) {
    switch (result) {
    case RomCheckResult::Accepted:
        return "The ROM was accepted.";
    case RomCheckResult::CannotOpen:
        return "The ROM file could not be opened or is empty.";
    case RomCheckResult::UnknownByteOrder:
        return "The file is not a ROM: its byte order is unknown.";
    case RomCheckResult::WrongGame:
        return "The ROM is of a different game.";
    case RomCheckResult::UnsupportedGame:
        return "This game is not supported yet.";
    case RomCheckResult::WrongVersion:
        return "The ROM is of a different version of the game.";
    case RomCheckResult::UnknownGameId:
        return "No game is registered under this id.";
    case RomCheckResult::TooLarge:
        return "The file is too large to be a ROM (more than 64 MiB).";
    case RomCheckResult::CannotStore:
        return "The ROM is the right one, but it could not be stored in the data folder. Check that the "
               "folder can be written and that the disk is not full.";
    }
    return "Unknown ROM check result.";
}

// Recognises the order from the first word: the bytes 80 37 12 40 are big-endian, 37 80 40 12 have
// each pair swapped, and 40 12 37 80 have each word reversed.
RomByteOrder detect_byte_order(std::span<const uint8_t> image) {
    if (image.size() < 4) {
        return RomByteOrder::unknown;
    }
    const uint32_t head =
        uint32_t{image[0]} << 24 | uint32_t{image[1]} << 16 | uint32_t{image[2]} << 8 | image[3];
    switch (head) {
    case 0x80371240:
        return RomByteOrder::big_endian;
    case 0x37804012:
        return RomByteOrder::byte_swapped;
    case 0x40123780:
        return RomByteOrder::little_endian;
    default:
        return RomByteOrder::unknown;
    }
}

namespace {

// Applies `swap` to every 8-byte group and, when 4 bytes are left, to those zero-extended. Both
// conversions act within 4-byte words, so the wider groups only halve the work.
template <typename Swap>
void swap_words(uint8_t* bytes, size_t size, Swap swap) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t group;
        std::memcpy(&group, bytes + i, 8);
        group = swap(group);
        std::memcpy(bytes + i, &group, 8);
    }
    // The size must be a multiple of 4, which normalize_rom ensures by padding, so exactly 4 bytes
    // are left here.
    if (i < size) {
        uint64_t group = 0;
        std::memcpy(&group, bytes + i, 4);
        group = swap(group);
        std::memcpy(bytes + i, &group, 4);
    }
}

} // namespace

// Converts the image in place to big-endian order and returns false when the order is unknown. The
// zero padding, for example from 5 to 8 bytes, is applied in every case and remains part of the
// image that is hashed and stored.
bool normalize_rom(std::vector<uint8_t>& image) {
    image.resize((image.size() + 3) & ~size_t{3}, 0);
    switch (detect_byte_order(image)) {
    case RomByteOrder::big_endian:
        return true;
    case RomByteOrder::byte_swapped:
        swap_words(image.data(), image.size(), [](uint64_t group) {
            // Exchanges the two bytes of each pair, so 37 80 40 12 becomes 80 37 12 40.
            constexpr uint64_t low_bytes = 0x00FF00FF00FF00FFull;
            return ((group & low_bytes) << 8) | ((group >> 8) & low_bytes);
        });
        return true;
    case RomByteOrder::little_endian:
        swap_words(image.data(), image.size(), [](uint64_t group) {
            // Reversing all 8 bytes also exchanges the two words, so the halves are swapped back:
            // 40 12 37 80 followed by a b c d ends as 80 37 12 40 followed by d c b a.
            const uint64_t reversed = __builtin_bswap64(group);
            return (reversed << 32) | (reversed >> 32);
        });
        return true;
    case RomByteOrder::unknown:
        break;
    }
    return false;
}

uint64_t rom_hash(std::span<const uint8_t> image) {
    return XXH3_64bits(image.data(), image.size());
}

std::vector<uint8_t> read_rom_file(const std::filesystem::path& path) {
    // Room for the padding to a multiple of 4, so that normalising never reallocates.
    return read_capped_file(path, max_rom_file_size, 3).value_or(std::vector<uint8_t>{});
}

std::filesystem::path stored_rom_path(const std::string& game_id) {
    // Building the path from a u8string makes the id be read as UTF-8 rather than in the native
    // narrow encoding.
    const std::u8string id{game_id.begin(), game_id.end()};
    return runtime_data_folder_path() / std::filesystem::path{id + u8".z64"};
}

// Checks run from cheap to costly, and nothing is written unless the hash matches. Acceptance does
// not touch the set of valid ids, so is_rom_valid changes its answer only after check_stored_roms
// has run again.
RomCheckResult select_rom(const std::filesystem::path& path, const std::string& game_id) {
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) {
        return RomCheckResult::UnknownGameId;
    }
    std::error_code error;
    const uintmax_t file_size = std::filesystem::file_size(path, error);
    // An error from file_size is passed over here, since a file that cannot be read yields an
    // empty image below and is reported as CannotOpen.
    if (!error && file_size > max_rom_file_size) {
        return RomCheckResult::TooLarge;
    }
    std::vector<uint8_t> image = read_rom_file(path);
    if (image.empty()) {
        return RomCheckResult::CannotOpen;
    }
    if (!normalize_rom(image)) {
        return RomCheckResult::UnknownByteOrder;
    }
    if (rom_hash(image) == entry->rom_hash) {
        const std::filesystem::path stored = stored_rom_path(game_id);
        const FileWriteResult written =
            write_file_replacing(stored, {reinterpret_cast<const char*>(image.data()), image.size()});
        if (!written) {
            std::fprintf(stderr, "[ERROR] Could not %s for the stored ROM %s\n",
                         file_write_failure_text(written.failure), stored.c_str());
            return RomCheckResult::CannotStore;
        }
        return RomCheckResult::Accepted;
    }
    return internal_name_matches(image, entry->internal_name) ? RomCheckResult::WrongVersion
                                                              : RomCheckResult::WrongGame;
}

// Not a pure query: it reads and hashes the whole file, and a copy that fails the check is
// deleted.
bool check_stored_rom(const GameEntry& entry) {
    return !read_checked_stored_rom(entry).empty();
}

bool load_stored_rom(const std::string& game_id) {
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) {
        return false;
    }
    // Verifies the file anew instead of relying on the cached ids, as it may have changed on disk
    // since the last check.
    std::vector<uint8_t> image = read_checked_stored_rom(*entry);
    if (image.empty()) {
        return false;
    }
    set_rom_contents(std::move(image));
    return true;
}

bool is_rom_valid(const std::string& game_id) {
    std::lock_guard lock{rom_state().mutex};
    return rom_state().valid_ids.contains(game_id);
}

void check_stored_roms() {
    // The set is built without the lock, so is_rom_valid keeps answering from the old set while
    // the files are read and hashed.
    std::set<std::string, std::less<>> valid;
    for (const GameEntry& entry : registered_games()) {
        if (check_stored_rom(entry)) {
            valid.insert(entry.game_id);
        }
    }
    std::lock_guard lock{rom_state().mutex};
    rom_state().valid_ids = std::move(valid);
}

void set_rom_contents(std::vector<uint8_t> image) {
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(image));
    std::lock_guard lock{rom_state().mutex};
    rom_state().image = std::move(shared);
}

std::span<const uint8_t> get_rom() {
    // The span stays valid until the next set_rom_contents, which only the game start thread and
    // the mod system's cartridge patch call, before guest code reads the image.
    return *current_image();
}

// Copies the whole range or nothing. False means the range leaves the image or guest memory, and
// do_dma then posts no reply.
bool read_rom_to_rdram(uint8_t* rdram, uint32_t guest_address, uint32_t cartridge_address, uint32_t size) {
    // Holding this pointer keeps the image alive until the copy is done.
    const auto image = current_image();
    // Wraps for an address below the base, which the first test rejects before the offset is used.
    // For other addresses the 64-bit sum cannot overflow: offset 0xFFFFF000 plus size 0x2000 stays
    // above the image size instead of wrapping to 0x1000.
    const uint64_t offset = uint64_t{cartridge_address} - cartridge_base_address;
    if (cartridge_address < cartridge_base_address || offset + size > image->size()) {
        std::fprintf(stderr,
                     "[WARN] Cartridge read of 0x%X bytes at 0x%08X runs past the image of 0x%zX bytes\n",
                     size, cartridge_address, image->size());
        return false;
    }
    if (size > rdram_bytes_from(sign_extend_address(guest_address))) {
        std::fprintf(stderr, "[WARN] Cartridge read of 0x%X bytes to 0x%08X runs past guest memory\n", size,
                     guest_address);
        return false;
    }
    copy_to_guest(rdram, sign_extend_address(guest_address), image->data() + offset, size);
    return true;
}

} // namespace zorvek
