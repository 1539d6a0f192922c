// The SDL system interface: one table maps cursor kinds to SDL's system cursors.
#include "uidoc/system_interface_sdl.hpp"

#include <SDL.h>

namespace uidoc {
namespace {

// Serves the engine's requests for time, cursors and clipboard text through SDL2. The constructor
// makes one SDL cursor for each kind from this table, and the destructor frees them. When the
// engine names a cursor, cursor_kind turns the name into a kind, which then indexes the cursors
// made here. The entries must therefore stay in the order of CursorKind.
constexpr std::array<SDL_SystemCursor, size_t(CursorKind::Count)> system_cursors{
    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_SIZEALL,   SDL_SYSTEM_CURSOR_HAND,
    SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
    SDL_SYSTEM_CURSOR_NO,
};

struct CursorName {
    std::string_view name;
    CursorKind kind;
};
constexpr CursorName cursor_names[] = {
    {"", CursorKind::Default},        {"arrow", CursorKind::Default},           {"move", CursorKind::Move},
    {"pointer", CursorKind::Pointer}, {"resize", CursorKind::Resize},           {"cross", CursorKind::Cross},
    {"text", CursorKind::Text},       {"unavailable", CursorKind::Unavailable},
};
constexpr std::string_view scroll_cursor_prefix = "rmlui-scroll";

} // namespace

// Exact, case-sensitive names are tried before the prefix. substr stops at the end of a short
// name, so "rmlui" simply compares unequal.
std::optional<CursorKind> cursor_kind(std::string_view name) {
    for (const CursorName& entry : cursor_names) {
        if (entry.name == name)
            return entry.kind;
    }
    if (name.substr(0, scroll_cursor_prefix.size()) == scroll_cursor_prefix)
        return CursorKind::Move;
    return std::nullopt;
}

SystemInterface_SDL::SystemInterface_SDL() {
    for (size_t i = 0; i < cursors_.size(); ++i)
        cursors_[i] = SDL_CreateSystemCursor(system_cursors[i]);
}

SystemInterface_SDL::~SystemInterface_SDL() {
    for (SDL_Cursor* cursor : cursors_) {
        if (cursor != nullptr)
            SDL_FreeCursor(cursor);
    }
}

double sdl_elapsed_time() {
    // The clock is read before the statics are set, so that the first call gives exactly 0.
    const Uint64 now = SDL_GetPerformanceCounter();
    static const Uint64 start = now;
    static const double frequency = double(SDL_GetPerformanceFrequency());
    return double(now - start) / frequency;
}

double SystemInterface_SDL::elapsed_time() {
    return sdl_elapsed_time();
}

void SystemInterface_SDL::set_mouse_cursor(std::string_view name) {
    const std::optional<CursorKind> kind = cursor_kind(name);
    // A cursor SDL could not make stays null; skipping it keeps the current one showing.
    if (kind.has_value() && cursors_[size_t(*kind)] != nullptr)
        SDL_SetCursor(cursors_[size_t(*kind)]);
}

void SystemInterface_SDL::set_clipboard_text(std::string_view text) {
    // The copy supplies the terminating zero that a string_view need not have.
    SDL_SetClipboardText(std::string(text).c_str());
}

void SystemInterface_SDL::get_clipboard_text(std::string& text) {
    char* copy = SDL_GetClipboardText();
    text = copy != nullptr ? copy : "";
    // SDL hands over ownership of the text, so it is freed here once copied.
    SDL_free(copy);
}

} // namespace uidoc
