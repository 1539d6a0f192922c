// Fuzz target: the wildcard matcher of pack filters, against a plain table of which prefixes of the
// pattern match which prefixes of the text. The input is the text, a NUL, then the pattern.
#include "lumarc/textures/replacement_database.hpp"

#include <cstdlib>
#include <vector>

namespace {

bool referenceMatch(std::string_view text, std::string_view pattern) {
    // matches[i][j]: the first i bytes of the pattern match the first j bytes of the text.
    std::vector<std::vector<bool>> matches(pattern.size() + 1, std::vector<bool>(text.size() + 1, false));
    matches[0][0] = true;
    for (size_t i = 1; i <= pattern.size(); i++) {
        const char p = pattern[i - 1];
        for (size_t j = 0; j <= text.size(); j++) {
            if (p == '*') {
                matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
            } else if (j > 0) {
                matches[i][j] = matches[i - 1][j - 1] && (p == '?' || p == text[j - 1]);
            }
        }
    }
    return matches[pattern.size()][text.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string_view::npos || size > 2048) {
        return 0;
    }
    const std::string_view text = input.substr(0, split);
    const std::string_view pattern = input.substr(split + 1);
    if (Lumarc::matchWildcard(text, pattern) != referenceMatch(text, pattern)) {
        std::abort();
    }
    return 0;
}
