// What the engine asks of the application besides drawing: the time and where messages go.
#pragma once

#include <string_view>

namespace uidoc {

enum class LogType { Error, Warning, Info };

class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    virtual double elapsed_time() = 0; // seconds
    // Problems found in documents and style sheets. The default writes to stderr.
    virtual void log_message(LogType type, std::string_view message);
};

} // namespace uidoc
