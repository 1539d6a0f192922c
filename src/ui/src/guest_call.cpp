/*
 * Turns the raw registers and memory of a guest call into host values, and host results back into
 * guest ones. Argument words come from registers or the guest stack, and the typed readers build
 * on them, checking guest addresses before reading. Handles are resolved to styles or elements,
 * with the reserved root key handled before the lookup. Bad input found here goes to fail, which
 * does not return, so the code after a check can rely on it.
 */
#include "guest_call.hpp"

#include "guest_strings.hpp"
#include "kavrin/error_handling.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/ui/core/context_errors.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"

#include <bit>

namespace zorvekui {

namespace {

constexpr uint32_t no_parent = 0xFFFFFFFFu;
constexpr uint32_t root_key = ResourceId::root().slot_map_key;

} // namespace

void GuestCall::fail(std::string_view reason, std::source_location where) const {
    const std::string message = "Fatal error in mod - " + std::string(reason);
    message_box(message.c_str());
    kavrin::error_handling::quick_exit(where.file_name(), int(where.line()), export_name, 1);
}

// The first four words travel in registers, and the stack keeps 16 bytes reserved for them, so
// word 4 is at sp+16 and word 5 at sp+20. The address must be word-aligned with four bytes of
// guest memory left from it.
uint32_t GuestCall::stack_word(unsigned n) const {
    const zorvek::gpr address = ctx->r29 + 16 + 4 * (n - 4);
    if ((address & 3) != 0 || zorvek::rdram_bytes_from(address) < 4)
        fail("invalid stack address");
    return zorvek::load_u32(rdram, address);
}

std::string GuestCall::string_at(uint32_t address) const {
    std::optional<std::string> text = read_guest_string(rdram, zorvek::sign_extend_address(address));
    if (!text)
        fail("invalid string address");
    return std::move(*text);
}

void GuestCall::check_range(uint32_t address, uint64_t count, std::string_view reason) const {
    // An empty range reads nothing, wherever it points.
    if (count != 0 && zorvek::rdram_bytes_from(zorvek::sign_extend_address(address)) < count)
        fail(reason);
}

Colour GuestCall::colour(unsigned n) const {
    const uint32_t address = word(n);
    check_range(address, 4, "invalid colour address");
    const zorvek::gpr at = zorvek::sign_extend_address(address);
    return Colour{zorvek::load_u8(rdram, at), zorvek::load_u8(rdram, at + 1), zorvek::load_u8(rdram, at + 2),
                  zorvek::load_u8(rdram, at + 3)};
}

Style* GuestCall::target(unsigned n) const {
    const uint32_t key = word(n);
    if (key == root_key)
        return get_current_context().get_root_element();
    return ResourceId{key}.get();
}

Element* GuestCall::element(unsigned n, std::string_view fatal_text) const {
    if (word(n) == no_parent)
        fail(fatal_text);
    Style* found = target(n);
    // The cast below is valid only for an Element, so a plain Style has to be refused first.
    if (!found->is_element())
        fail(fatal_text);
    return static_cast<Element*>(found);
}

ContextId GuestCall::creation_context(unsigned n) const {
    const ContextId id = context(n);
    if (get_current_context() != id)
        context_error(ContextError::CreateResourceOther);
    return id;
}

Element* GuestCall::parent(unsigned n, ContextId context) const {
    const uint32_t key = word(n);
    if (key == no_parent)
        return nullptr;
    if (key == root_key)
        return context.get_root_element();
    Style* found = ResourceId{key}.get();
    if (!found->is_element())
        fail("attempted to create an element under a non-element");
    return static_cast<Element*>(found);
}

uint32_t GuestCall::copy_to_guest_heap(std::string_view text) const {
    // The size is checked before adding the terminator: a text of 0xFFFFFFFF bytes would make the
    // 32-bit sum wrap to 0 and request an empty block.
    auto* block = static_cast<uint8_t*>(
        text.size() < UINT32_MAX ? zorvek::heap_alloc(rdram, uint32_t(text.size() + 1)) : nullptr);
    if (block == nullptr)
        fail("the guest heap has no free block of that size");
    // The block is a host pointer into rdram, so its offset from the start gives the guest
    // address. Text and terminator are then written through the guest memory helpers, which keep
    // guest byte order.
    const zorvek::gpr address = zorvek::rdram_guest_base + zorvek::gpr(block - rdram);
    zorvek::copy_to_guest(rdram, address, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    zorvek::store_u8(rdram, address + text.size(), 0);
    return uint32_t(address);
}

void GuestCall::return_float(float value) const {
    ctx->f0.u32l = std::bit_cast<uint32_t>(value);
}

} // namespace zorvekui
