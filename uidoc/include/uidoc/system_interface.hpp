// What the engine asks of the application besides drawing: the time, the pointer's cursor, the
// clipboard and where messages go.
//
// Threads: the engine calls these from the thread that drives the context, inside its input calls,
// update and render, so under the lock the framework holds around that context. An implementation
// that is shared by several contexts sees calls from one of them at a time only if the framework
// drives all of them under one lock, as the UI framework does.
#pragma once

#include <string>
#include <string_view>

namespace uidoc {

enum class LogType { Error, Warning, Info };

class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    virtual double elapsed_time() = 0; // seconds
    // Problems found in documents and style sheets. The default writes to stderr.
    virtual void log_message(LogType type, std::string_view message);
    // The cursor for the element under the pointer: the value of its cursor property ("" when it has
    // none: the default arrow). Called when the value changes. The default does nothing.
    virtual void set_mouse_cursor(std::string_view name);
    // Text inputs copy and cut into it and paste from it. The text is valid UTF-8. The defaults keep
    // no clipboard: nothing is stored and pasting finds nothing.
    virtual void set_clipboard_text(std::string_view text);
    virtual void get_clipboard_text(std::string& text);
};

} // namespace uidoc
