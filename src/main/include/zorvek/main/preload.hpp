// Keeps the program's own executable resident, so that translated code never pages in from disk.
#pragma once

#include <cstddef>

namespace zorvek {

// Maps /proc/self/exe read-only and locks it in memory for its lifetime. A failure is reported on
// stderr with the step that failed and leaves nothing mapped; the program runs on without it.
class PreloadedExecutable {
public:
    PreloadedExecutable();
    ~PreloadedExecutable();
    PreloadedExecutable(const PreloadedExecutable&) = delete;
    PreloadedExecutable& operator=(const PreloadedExecutable&) = delete;

    bool loaded() const { return view_ != nullptr; }
    size_t size() const { return size_; }

private:
    void* view_ = nullptr;
    size_t size_ = 0;
};

} // namespace zorvek
