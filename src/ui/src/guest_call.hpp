// One call of a UI export from guest code: its argument words decoded and checked, its handles
// resolved in the thread's open context, its result written back, and its fatal errors.
#pragma once

#include "zorvek/context.hpp"
#include "zorvek/ui/core/ids.hpp"
#include "zorvek/ui/core/style.hpp"

#include <bit>
#include <source_location>
#include <string>
#include <string_view>

namespace zorvekui {

class GuestCall {
public:
    // `export_name` is a literal: it names the export on the exit line of a fatal error.
    GuestCall(uint8_t* rdram, zorvek_context* ctx, const char* export_name)
        : rdram(rdram), ctx(ctx), export_name(export_name) {}

    // Shows "Fatal error in mod - " and the reason, then ends the process with status 1, the
    // export named as the function on the exit line.
    [[noreturn]] void fail(std::string_view reason,
                           std::source_location where = std::source_location::current()) const;

    // Argument n: a0 to a3, then the stack words at sp+16, sp+20, ...
    uint32_t word(unsigned n) const { return n < 4 ? uint32_t((&ctx->r4)[n]) : stack_word(n); }
    float real(unsigned n) const { return std::bit_cast<float>(word(n)); }
    bool flag(unsigned n) const { return word(n) != 0; }
    ContextId context(unsigned n) const { return {word(n)}; }
    std::string string(unsigned n) const { return string_at(word(n)); }
    std::string string_at(uint32_t address) const;
    Colour colour(unsigned n) const;
    // Every one of `count` guest bytes from the address must lie in guest memory.
    void check_range(uint32_t address, uint64_t count, std::string_view reason) const;

    // -2 is the open context's root; anything else a resource of the open context.
    Style* target(unsigned n) const;
    // As target, but -1 and Styles end with the export's own text.
    Element* element(unsigned n, std::string_view fatal_text) const;
    // The context a new element goes into, which must be the open one: checked before anything is
    // built, so nothing is built in one context under another's element.
    ContextId creation_context(unsigned n) const;
    // -1 none, -2 the root of `context`, anything else an element of the open context.
    Element* parent(unsigned n, ContextId context) const;

    // A zero-terminated copy of the text in a new guest-heap block; its guest address.
    uint32_t copy_to_guest_heap(std::string_view text) const;

    void return_word(uint32_t value) const { zorvek::return_u32(*ctx, value); }
    void return_unsigned(uint32_t value) const { ctx->r2 = value; }
    // The single-precision bits in f0's low half; its high half keeps what it held.
    void return_float(float value) const;

    uint8_t* const rdram;
    zorvek_context* const ctx;

private:
    uint32_t stack_word(unsigned n) const;

    const char* const export_name;
};

} // namespace zorvekui
