// Natives of the console library's cartridge DMA, EEPROM and Flash routines. They act at once on the
// runtime's cartridge image and save buffer, then report completion as the console would: message 0
// on the reply queue the game named, posted as a cartridge event. Requests outside the image, the
// save memory or the save type's EEPROM blocks and Flash pages are refused with a warning and the
// console's error result (-1); nothing is copied and no completion is posted.
#pragma once

#include "kavrin/natives.hpp"
#include "zorvek/context.hpp"

#include <cstdint>
#include <span>

namespace zorvek {

inline constexpr uint32_t cart_handle_address = 0x80800000;
inline constexpr uint32_t cart_handle_base_address = 0xB0000000;
inline constexpr uint32_t save_device_base = 0x08000000;
inline constexpr uint32_t eeprom_block_size = 8;
inline constexpr uint32_t flash_page_size = 128;

// The common transfer; direction 0 reads the device into guest memory. False when refused.
bool do_dma(uint8_t* rdram, uint32_t reply_queue, uint32_t guest_address, uint32_t device_address,
            uint32_t size, uint32_t direction);

void osCartRomInit_zorvek(uint8_t* rdram, zorvek_context* ctx);
void osPiStartDma_zorvek(uint8_t* rdram, zorvek_context* ctx);
void osEPiStartDma_zorvek(uint8_t* rdram, zorvek_context* ctx);
[[noreturn]] void osEPiRawStartDma_zorvek(uint8_t* rdram, zorvek_context* ctx);

void eeprom_type_query_zorvek(uint8_t* rdram, zorvek_context* ctx);
void osEepromRead_zorvek(uint8_t* rdram, zorvek_context* ctx);
void osEepromWrite_zorvek(uint8_t* rdram, zorvek_context* ctx);

void osFlashWriteBuffer_zorvek(uint8_t* rdram, zorvek_context* ctx);
void osFlashWriteArray_zorvek(uint8_t* rdram, zorvek_context* ctx);

// Where these natives stand in for the console library: the replaced function's guest address (0
// for none) and the fixed address under which patch code calls them (0 for none).
std::span<const kavrin::NativeEntry> cartridge_natives();

} // namespace zorvek
