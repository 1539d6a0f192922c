#include "kavrin/error_handling.hpp"
#include "zorvek/cartridge_natives.hpp"
#include "zorvek/saves.hpp"

#include <cstdio>

namespace zorvek {
namespace {

void require_eeprom(const char* function) {
    if (!save_type_allows_eeprom(get_save_type())) {
        kavrin::error_handling::message_box("Attempted to use EEPROM saving with other save type");
        kavrin::error_handling::quick_exit("libzorvek/src/eep", __LINE__, function, 1);
    }
}

// The save offset of the block in a1, or -1 with a warning when the save type has no such block.
int64_t block_offset(uint8_t* rdram, zorvek_context* ctx, const char* function) {
    const uint32_t block = arg_u32(rdram, *ctx, 1) & 0xFF;
    const uint32_t blocks = save_type_size(get_save_type()) / eeprom_block_size;
    if (block >= blocks) {
        std::fprintf(stderr, "[WARN] %s: EEPROM block %u is past the %u blocks of the save type\n", function,
                     block, blocks);
        return -1;
    }
    return int64_t{block} * eeprom_block_size;
}

// One block between the save buffer and the guest buffer in a2; v0 = 0, or -1 when refused.
template <typename Transfer>
void eeprom_transfer(uint8_t* rdram, zorvek_context* ctx, const char* function, Transfer transfer) {
    require_eeprom(function);
    const int64_t offset = block_offset(rdram, ctx, function);
    const bool done = offset >= 0 && transfer(rdram, arg_u32(rdram, *ctx, 2), static_cast<uint32_t>(offset),
                                              eeprom_block_size);
    return_u32(*ctx, done ? 0 : 0xFFFFFFFF);
}

} // namespace

void eeprom_type_query_zorvek(uint8_t* /*rdram*/, zorvek_context* ctx) {
    switch (get_save_type()) {
    case SaveType::Eeprom4K:
        return_u32(*ctx, 1);
        break;
    case SaveType::Eeprom16K:
    case SaveType::Any:
        return_u32(*ctx, 2);
        break;
    default:
        return_u32(*ctx, 0);
        break;
    }
}

void osEepromRead_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    eeprom_transfer(rdram, ctx, "osEepromRead_zorvek", save_read);
}

void osEepromWrite_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    eeprom_transfer(rdram, ctx, "osEepromWrite_zorvek", save_write);
}

} // namespace zorvek
