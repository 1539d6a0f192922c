// The system interface over SDL2: time from the performance counter, SDL's system cursors and SDL's
// clipboard.
//
// Construct it after SDL's video subsystem is initialised (it makes the cursors) and destroy it
// before SDL quits. Its calls come from the thread that drives the engine's contexts (see
// uidoc/system_interface.hpp).
#pragma once

#include "uidoc/system_interface.hpp"

#include <array>
#include <optional>

struct SDL_Cursor;

namespace uidoc {

// The cursors the documents can ask for, in the order they are made.
enum class CursorKind { Default, Move, Pointer, Resize, Cross, Text, Unavailable, Count };

// The kind a cursor name asks for: "" and "arrow" the default, "move", "pointer", "resize", "cross",
// "text", "unavailable", and any name beginning with "rmlui-scroll" the move cursor. Nothing for
// other names.
std::optional<CursorKind> cursor_kind(std::string_view name);

// Seconds since the first call in the process (0 at that call), on SDL's performance counter: the
// clock of the system interfaces over SDL. Any thread.
double sdl_elapsed_time();

class SystemInterface_SDL final : public SystemInterface {
public:
    SystemInterface_SDL();
    ~SystemInterface_SDL() override;
    SystemInterface_SDL(const SystemInterface_SDL&) = delete;
    SystemInterface_SDL& operator=(const SystemInterface_SDL&) = delete;

    // sdl_elapsed_time.
    double elapsed_time() override;
    // A name outside the table leaves the cursor as it is.
    void set_mouse_cursor(std::string_view name) override;
    void set_clipboard_text(std::string_view text) override;
    void get_clipboard_text(std::string& text) override;

private:
    std::array<SDL_Cursor*, size_t(CursorKind::Count)> cursors_{};
};

} // namespace uidoc
