// A blocking error box. Where no box can be shown (no display, or ZORVEK_NO_MESSAGE_BOX is set,
// as in tests) the text goes to stderr only, so nothing waits for a user.
#pragma once

namespace zorvek::platform {

// Shows the text in an SDL error box with the title, without a parent window; returns when the
// user closed it. Any thread.
void show_error_box(const char* title, const char* text);

} // namespace zorvek::platform
