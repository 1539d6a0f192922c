/*
 * Writes flash pages in two steps: one call copies 128 bytes of guest memory into a host page
 * buffer, the next stores that buffer at the page named in a0. The buffer keeps its content after
 * a commit, so one fill can serve several pages.
 */
#include "kavrin/error_handling.hpp"
#include "kavrin/posted_messages.hpp"
#include "zorvek/cartridge_natives.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/saves.hpp"

#include <array>
#include <cstdio>

namespace zorvek {
namespace {

// Filled by osFlashWriteBuffer and committed by osFlashWriteArray; game threads only, one at a time.
std::array<uint8_t, flash_page_size> flash_page_buffer{};

void require_flash(const char* function) {
    if (!save_type_allows_flash(get_save_type())) {
        kavrin::error_handling::message_box("Attempted to use FlashRAM saving with other save type");
        kavrin::error_handling::quick_exit("libzorvek/src/flash", __LINE__, function, 1);
    }
}

} // namespace

void osFlashWriteBuffer_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    require_flash("osFlashWriteBuffer_zorvek");
    const gpr source = sign_extend_address(arg_u32(rdram, *ctx, 2));
    // The whole page must lie in guest memory; a refused source leaves the earlier buffer content
    // in place.
    if (rdram_bytes_from(source) < flash_page_size) {
        std::fprintf(stderr, "[WARN] osFlashWriteBuffer_zorvek: source 0x%08X is outside guest memory\n",
                     static_cast<uint32_t>(source));
        return_u32(*ctx, 0xFFFFFFFF);
        return;
    }
    copy_from_guest(rdram, source, flash_page_buffer.data(), flash_page_size);
    // Posted after the copy, so a thread woken by the message may reuse the source.
    kavrin::post_message(arg_u32(rdram, *ctx, 3), 0, false, kavrin::EventKind::pi);
    return_u32(*ctx, 0);
}

void osFlashWriteArray_zorvek(uint8_t* rdram, zorvek_context* ctx) {
    require_flash("osFlashWriteArray_zorvek");
    const uint32_t page = arg_u32(rdram, *ctx, 0);
    // The 64-bit product stops wrapping: page 0x2000000 times 128 is 0x100000000, which in 32 bits
    // would be offset 0.
    const bool done = uint64_t{page} * flash_page_size < save_type_size(get_save_type()) &&
                      save_write_bytes(flash_page_buffer.data(), page * flash_page_size, flash_page_size);
    if (!done) {
        std::fprintf(stderr, "[WARN] osFlashWriteArray_zorvek: page %u is past the save memory\n", page);
    }
    return_u32(*ctx, done ? 0 : 0xFFFFFFFF);
}

} // namespace zorvek
