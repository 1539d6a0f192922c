/*
 * Carries out the guest's cartridge-bus transfers by copying at once instead of queueing them. The
 * start routines decode their arguments from registers or guest structures and pass them to
 * do_dma, which chooses ROM or save memory by device address and posts the reply message. The
 * guest gets 0 on success and -1 on failure. cartridge_natives lists these routines, with the
 * EEPROM and flash ones, for the code that binds them to the game.
 */
#include "kavrin/error_handling.hpp"
#include "kavrin/posted_messages.hpp"
#include "zorvek/cartridge_natives.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/saves.hpp"

#include <cstdio>
#include <stdexcept>

namespace zorvek {
namespace {

constexpr int32_t console_error_result = -1;

// Ends the process when the game's save type has no SRAM. The location it reports is do_dma, its
// only caller here, not itself.
void require_sram() {
    if (!save_type_allows_sram(get_save_type())) {
        kavrin::error_handling::message_box("Attempted to use SRAM saving with other save type");
        kavrin::error_handling::quick_exit("libzorvek/src/pi", __LINE__, "do_dma", 1);
    }
}

} // namespace

// A nonzero direction copies from guest memory to the device, zero copies to the guest. Addresses
// from cartridge_base_address up are ROM, those from save_device_base up to it are save memory,
// and lower ones are refused with a warning. ROM cannot be written, so that case throws instead of
// returning false.
bool do_dma(uint8_t* rdram, uint32_t reply_queue, uint32_t guest_address, uint32_t device_address,
            uint32_t size, uint32_t direction) {
    bool done = false;
    if (direction != 0) {
        if (device_address >= cartridge_base_address) {
            throw std::runtime_error("ROM DMA write unimplemented");
        }
        if (device_address < save_device_base) {
            std::fprintf(stderr, "[WARN] PI DMA write to unknown region, phys address 0x%08X\n",
                         device_address);
            return false;
        }
        require_sram();
        done = save_write(rdram, guest_address, device_address - save_device_base, size);
    } else if (device_address < save_device_base) {
        std::fprintf(stderr, "[WARN] PI DMA read from unknown region, phys address 0x%08X\n", device_address);
        return false;
    } else if (device_address < cartridge_base_address) {
        require_sram();
        done = save_read(rdram, guest_address, device_address - save_device_base, size);
    } else {
        done = read_rom_to_rdram(rdram, guest_address, device_address, size);
    }
    // The reply is posted after the copy, so a guest thread woken by it finds the data in place. A
    // failed transfer posts nothing and is reported only through the return value.
    if (done) {
        kavrin::post_message(reply_queue, 0, false, kavrin::EventKind::pi);
    }
    return done;
}

// Fills in the handle in guest memory and returns its guest address. The word at offset 12 is the
// base address that osEPiStartDma_zorvek combines with the message's device address.
void osCartRomInit_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    const gpr handle = sign_extend_address(cart_handle_address);
    store_u8(rdram, handle + 4, 0);
    store_u8(rdram, handle + 9, 0);
    store_u32(rdram, handle + 12, cart_handle_base_address);
    return_u32(*ctx, cart_handle_address);
}

void osPiStartDma_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    const uint32_t direction = arg_u32(rdram, *ctx, 2);
    // Accepts a plain ROM offset as well as a full cartridge address. The result is never below
    // cartridge_base_address, so save memory cannot be reached through this routine.
    const uint32_t device_address = (arg_u32(rdram, *ctx, 3) & 0x0FFFFFFF) | cartridge_base_address;
    const bool done = do_dma(rdram, arg_u32(rdram, *ctx, 6), arg_u32(rdram, *ctx, 4), device_address,
                             arg_u32(rdram, *ctx, 5), direction);
    return_u32(*ctx, done ? 0 : static_cast<uint32_t>(console_error_result));
}

void osEPiStartDma_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    const gpr handle = sign_extend_address(arg_u32(rdram, *ctx, 0));
    const gpr message = sign_extend_address(arg_u32(rdram, *ctx, 1));
    const uint32_t direction = arg_u32(rdram, *ctx, 2);
    // The mask strips the segment bits to leave a physical address: a base of 0xB0000000 with
    // device address 0x1000 gives 0xB0001000, then 0x10001000.
    const uint32_t device_address =
        (load_u32(rdram, message + 12) | load_u32(rdram, handle + 12)) & 0x1FFFFFFF;
    const bool done = do_dma(rdram, load_u32(rdram, message + 4), load_u32(rdram, message + 8),
                             device_address, load_u32(rdram, message + 16), direction);
    return_u32(*ctx, done ? 0 : static_cast<uint32_t>(console_error_result));
}

std::span<const kavrin::NativeEntry> cartridge_natives() {
    // Static storage keeps the returned span valid after the function ends.
    static constexpr kavrin::NativeEntry table[] = {
        {"osCartRomInit", 0x80024EC0, 0x8F0000C4, osCartRomInit_zorvek},
        {"osPiStartDma", 0x800217F0, 0, osPiStartDma_zorvek},
        {"osEPiStartDma", 0x80024FB0, 0x8F0000C8, osEPiStartDma_zorvek},
        {"osEPiRawStartDma", 0x80028230, 0, osEPiRawStartDma_zorvek},
        {"eeprom_type_query", 0x80023F50, 0x8F0000C0, eeprom_type_query_zorvek},
        {"osEepromRead", 0x800234B0, 0x8F000040, osEepromRead_zorvek},
        {"osEepromWrite", 0x800237B0, 0x8F000044, osEepromWrite_zorvek},
        {"osFlashWriteBuffer", 0, 0x8F000064, osFlashWriteBuffer_zorvek},
        {"osFlashWriteArray", 0, 0x8F000060, osFlashWriteArray_zorvek},
    };
    return table;
}

void osEPiRawStartDma_zorvek(uint8_t* /*rdram*/, zorvek_context* /*ctx*/) {
    kavrin::error_handling::message_box(
        "Stub `osEPiRawStartDma_zorvek` function called!\n"
        "Games do not call this routine directly, so the console-library routine that calls it was not "
        "identified "
        "when this game was translated.\n"
        "Please report the game and the steps that led here to the maintainers of the runtime.\n"
        "The application will close now, bye and good luck!");
    kavrin::error_handling::quick_exit("libzorvek/src/pi", __LINE__, "osEPiRawStartDma_zorvek", 1);
}

} // namespace zorvek
