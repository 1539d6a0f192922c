// A line of text put together piece by piece, its numbers written as printf's %u, %d and %.Nf write
// them (std::to_chars gives the same digits, correctly rounded, and the same nan and inf), without
// printf's reading of a format and its multi-precision path for floats: the debugger draws its vertex
// lines, its longest, by the screenful every frame.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstring>
#include <string_view>

namespace Lumarc {

class NumberLine {
public:
    NumberLine& operator<<(std::string_view text) {
        const size_t n = ended_ ? 0 : std::min(text.size(), buffer_.size() - size_);
        std::memcpy(buffer_.data() + size_, text.data(), n);
        size_ += n;
        return *this;
    }
    template <std::integral Integer>
    NumberLine& operator<<(Integer value) {
        return put(std::to_chars(begin(), end(), value));
    }
    // %.<precision>f of the value as a double, as printf takes it.
    NumberLine& fixed(float value, int precision) {
        return put(std::to_chars(begin(), end(), value, std::chars_format::fixed, precision));
    }
    std::string_view text() const { return {buffer_.data(), size_}; }

private:
    char* begin() { return buffer_.data() + size_; }
    char* end() { return buffer_.data() + buffer_.size(); }
    // A number that does not fit ends the line before it.
    NumberLine& put(std::to_chars_result result) {
        if (result.ec != std::errc()) {
            ended_ = true;
        } else if (!ended_) {
            size_ = static_cast<size_t>(result.ptr - buffer_.data());
        }
        return *this;
    }

    std::array<char, 1024> buffer_;
    size_t size_ = 0;
    bool ended_ = false;
};

} // namespace Lumarc
