// The engine's system interface on the UI thread. Cursors, mouse capture and the clipboard are
// SDL's video state, which the main thread's event pump owns: changes are posted to the pump, and
// pasting reads the clipboard text the pump keeps.
#pragma once

#include "uidoc/system_interface.hpp"

namespace zorvekui {

class PumpedSystemInterface final : public uidoc::SystemInterface {
public:
    // Seconds on the clock of uidoc::sdl_elapsed_time.
    double elapsed_time() override;
    void set_mouse_cursor(std::string_view name) override;
    void set_clipboard_text(std::string_view text) override;
    void get_clipboard_text(std::string& text) override;
};

// Keeps (or ends) SDL's mouse capture, so that a drag goes on outside the window.
void capture_mouse_later(bool capture);

} // namespace zorvekui
