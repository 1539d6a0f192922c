// A blocking error box. Where no box can be shown (no display, or ZORVEK_NO_MESSAGE_BOX is set,
// as in tests) nothing waits for a user: the caller learns it and keeps the text where it already
// wrote it (the runtime's message path writes every text to stderr before it asks for a box).
#pragma once

namespace zorvek::platform {

// Shows the text in an SDL error box with the title, without a parent window; returns when the
// user closed it. False, having shown and written nothing, when no box could be shown. Any thread.
bool show_error_box(const char* title, const char* text);

} // namespace zorvek::platform
