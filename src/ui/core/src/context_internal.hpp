// What the rest of the UI asks of the contexts beyond the public operations.
#pragma once

#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ids.hpp"

#include <cstdint>
#include <optional>

namespace zorvekui {

// An element's value as a whole number (a Radio's index, a mod's u32 read): floats truncate toward
// zero through a 64-bit integer and wrap to 32 bits; none for the empty value and for floats no
// 64-bit integer holds (NaN included), which a plain conversion would leave undefined.
std::optional<uint32_t> whole_number_of(const ElementValue& value);

// The element is being destroyed: it leaves the open context's list of children of shims, and
// texts queued for it before it had a key go with it (a later element at its address must not
// take them when it is added).
void forget_element(Element* element);

// The frame's hold on shown contexts, on the UI thread under the UI mutex: from begin to end, every
// context held stays locked, and opening one of them on this thread selects it without locking.
void begin_frame_holds();
void hold_for_frame(ContextId id);
void end_frame_holds();

// Show and hide change a context's document with its lock held: a context shown during a frame is
// held to the frame's end; otherwise the lock is taken around the work (not when the calling
// thread has the context open itself). True when the caller must release it afterwards.
bool lock_for_document_work(ContextId id);
void unlock_after_document_work(ContextId id);
// Whether the context is on the shown stack: opening a shown context off the UI thread's frame
// takes the UI mutex first, so that it waits for the frame and the frame for it.
void set_context_shown(ContextId id, bool shown);

} // namespace zorvekui
