/*
 * Bridges calls from mod code to the mod system and the save code. The functions take their
 * arguments from the guest registers starting at r4, use the mod index where the answer depends on
 * the mod, and leave results in v0, in f0 or in guest words. Text crosses the border through two
 * helpers: read_guest_string copies it into host memory, and return_guest_string places it in a
 * new guest heap block. The heap therefore has to be set up before a string can be returned; until
 * then the result is 0.
 */
#include "zorvek/config_exports.hpp"

#include "zorvek/exports.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/mods/fatal_mod_error.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/saves.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace zorvek {

namespace {

// Indexing from r4 relies on the context keeping r4, r5 and r6 next to each other. Only the low 32
// bits of the register count.
gpr argument_address(const zorvek_context* ctx, unsigned n) {
    return sign_extend_address(static_cast<uint32_t>((&ctx->r4)[n]));
}

// Checks each byte's address before loading it, so a string without a NUL ends in the error
// instead of a read past guest memory. The loop relies on fatal_mod_error not returning.
std::string read_guest_string(const uint8_t* rdram, const zorvek_context* ctx, const char* export_name) {
    const gpr start = argument_address(ctx, 0);
    std::string text;
    for (gpr address = start;; ++address) {
        if (!in_rdram(address)) {
            mods::fatal_mod_error(export_name, "invalid address");
        }
        const char byte = static_cast<char>(load_u8(rdram, address));
        if (byte == '\0') {
            return text;
        }
        text.push_back(byte);
    }
}

// A heap block of (length AND NOT 15) + 16 bytes holding the text and its NUL; v0 its address, or
// 0 without a block.
void return_guest_string(uint8_t* rdram, zorvek_context* ctx, const std::string& text) {
    // Leaves room for the NUL at every length: 15 characters give 16 bytes, filled exactly, and 16
    // characters give 32.
    const size_t size = (text.size() & ~size_t{15}) + 16;
    // A larger size would be cut by the cast to 32 bits, and the copy below would then overrun a
    // block that is too small.
    void* block = size <= std::numeric_limits<uint32_t>::max()
                      ? heap_alloc(rdram, static_cast<uint32_t>(size))
                      : nullptr;
    if (block == nullptr) {
        return_u32(*ctx, 0);
        return;
    }
    // The block's distance from the start of guest memory, moved to the guest base, is the address
    // mod code can use.
    const auto address = static_cast<uint32_t>(static_cast<uint8_t*>(block) - rdram + rdram_guest_base);
    // With its terminating NUL.
    copy_to_guest(rdram, sign_extend_address(address), reinterpret_cast<const uint8_t*>(text.c_str()),
                  text.size() + 1);
    return_u32(*ctx, address);
}

void return_path(uint8_t* rdram, zorvek_context* ctx, const std::filesystem::path& path) {
    std::error_code error;
    // The error code overload reports failure without throwing, and an empty path stays empty, so
    // both cases end in v0 = 0.
    const std::filesystem::path absolute = path.empty() ? path : std::filesystem::absolute(path, error);
    if (absolute.empty() || error) {
        return_u32(*ctx, 0);
        return;
    }
    // Guest code gets UTF-8 whatever the host's own path encoding is.
    const std::u8string text = absolute.u8string();
    return_guest_string(rdram, ctx, std::string(text.begin(), text.end()));
}

// Toward zero; beyond the signed 32-bit range the nearest end of it, NaN 0.
int32_t saturated_int32(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    // The limits are tested before the cast because converting a double outside the int32_t range
    // is undefined. In range, -1.9 becomes -1.
    if (value >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

void get_config_u32(uint8_t* rdram, zorvek_context* ctx, uint64_t mod_index) {
    const mods::ConfigValueVariant value = mods::get_mod_config_value_by_index(
        mod_index, read_guest_string(rdram, ctx, "zorvek_get_config_u32"));
    uint32_t result = 0;
    if (const auto* number = std::get_if<uint32_t>(&value)) {
        result = *number;
    } else if (const auto* real = std::get_if<double>(&value)) {
        // Goes through the signed range, so -1.5 arrives as 0xFFFFFFFF and 3000000000.0 as
        // 2147483647, while a stored uint32_t passes unchanged.
        result = static_cast<uint32_t>(saturated_int32(*real));
    }
    return_u32(*ctx, result);
}

void get_config_double(uint8_t* rdram, zorvek_context* ctx, uint64_t mod_index) {
    const mods::ConfigValueVariant value = mods::get_mod_config_value_by_index(
        mod_index, read_guest_string(rdram, ctx, "zorvek_get_config_double"));
    // Clears the whole register first, so a value that is neither number type reads as 0.0.
    ctx->f0.u64 = 0;
    if (const auto* number = std::get_if<uint32_t>(&value)) {
        ctx->f0.d = static_cast<double>(*number);
    } else if (const auto* real = std::get_if<double>(&value)) {
        ctx->f0.d = *real;
    }
}

void get_config_string(uint8_t* rdram, zorvek_context* ctx, uint64_t mod_index) {
    const mods::ConfigValueVariant value = mods::get_mod_config_value_by_index(
        mod_index, read_guest_string(rdram, ctx, "zorvek_get_config_string"));
    // Numbers are not turned into text. An empty string still gets a block holding just its NUL,
    // so mod code can tell it from the 0 of a missing string.
    if (const auto* text = std::get_if<std::string>(&value)) {
        return_guest_string(rdram, ctx, *text);
    } else {
        return_u32(*ctx, 0);
    }
}

void get_mod_version(uint8_t* rdram, zorvek_context* ctx, uint64_t mod_index) {
    // Every out-address is checked before any is written.
    for (unsigned n = 0; n < 3; ++n) {
        const gpr address = argument_address(ctx, n);
        if ((address & 3) != 0 || rdram_bytes_from(address) < 4) {
            mods::fatal_mod_error("zorvek_get_mod_version", "invalid address");
        }
    }
    const Version version = mods::get_mod_version_by_index(mod_index);
    store_u32(rdram, argument_address(ctx, 0), static_cast<uint32_t>(version.major));
    store_u32(rdram, argument_address(ctx, 1), static_cast<uint32_t>(version.minor));
    store_u32(rdram, argument_address(ctx, 2), static_cast<uint32_t>(version.patch));
}

// The runtime refuses a name that is no plain file name and keeps the current file.
void change_mod_save_file(uint8_t* rdram, zorvek_context* ctx, uint64_t mod_index) {
    const std::string name = read_guest_string(rdram, ctx, "zorvek_change_save_file");
    // The mod's id is the folder, which keeps mods with different ids apart: name "slot1" from mod
    // "abc" selects saves/abc/slot1.bin.
    change_save_file(mods::get_mod_id_by_index(mod_index), name);
}

void get_save_file_path_export(uint8_t* rdram, zorvek_context* ctx) {
    return_path(rdram, ctx, get_save_file_path());
}

void get_mod_folder_path(uint8_t* rdram, zorvek_context* ctx) {
    return_path(rdram, ctx, mods::get_mods_folder_path());
}

void get_mod_file_path(uint8_t* rdram, zorvek_context* ctx, uint64_t mod_index) {
    return_path(rdram, ctx, mods::get_mod_file_path_by_index(mod_index));
}

void is_dependency_met(uint8_t* rdram, zorvek_context* ctx, uint64_t mod_index) {
    const std::string id = read_guest_string(rdram, ctx, "zorvek_is_dependency_met");
    return_u32(*ctx, static_cast<uint32_t>(mods::is_dependency_met(mod_index, id)));
}

} // namespace

// Mod-aware exports receive a mod index as third argument; the plain ones give an answer that does
// not depend on the mod. The names given to fatal_mod_error above repeat these strings and should
// change with them.
void register_config_exports() {
    overlays::register_mod_aware_base_export("zorvek_get_config_u32", get_config_u32);
    overlays::register_mod_aware_base_export("zorvek_get_config_double", get_config_double);
    overlays::register_mod_aware_base_export("zorvek_get_config_string", get_config_string);
    // Freeing 0 (no string) does nothing, as for any heap block.
    overlays::register_base_export("zorvek_free_config_string", zorvek_free);
    overlays::register_mod_aware_base_export("zorvek_get_mod_version", get_mod_version);
    overlays::register_mod_aware_base_export("zorvek_change_save_file", change_mod_save_file);
    overlays::register_base_export("zorvek_get_save_file_path", get_save_file_path_export);
    overlays::register_base_export("zorvek_get_mod_folder_path", get_mod_folder_path);
    overlays::register_mod_aware_base_export("zorvek_get_mod_file_path", get_mod_file_path);
    overlays::register_mod_aware_base_export("zorvek_is_dependency_met", is_dependency_met);
}

} // namespace zorvek
