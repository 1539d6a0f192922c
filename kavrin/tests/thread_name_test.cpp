/*
 * Checks how names are shortened to the host limit: head and tail stay around a '~', and a
 * multi-byte character is not cut in half.
 */
#include "kavrin/thread_name.hpp"

#include <gtest/gtest.h>

namespace {

bool valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >>
        // 4 is 14, so three. A stray continuation byte such as 0xA4 gives 0 and is rejected, which
        // also keeps the loop from standing still.
        size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; k++) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

TEST(ThreadNames, LongNamesKeepHeadAndTailWithinTheKernelLimit) {
    struct Case {
        const char* name;
        const char* host_name;
    };
    // "Game Thread 1234" has 16 bytes, one too many, so 7 head bytes, the '~' and 7 tail bytes
    // make 15.
    const Case cases[] = {
        {"Game Thread 7", "Game Thread 7"},      {"Game Thread 123", "Game Thread 123"}, // exactly 15 bytes
        {"Game Thread 1234", "Game Th~ad 1234"}, {"Game Thread -2147483648", "Game Th~7483648"},
        {"[Game] AUDIOMGR", "[Game] AUDIOMGR"},  {"Game Start Thread", "Game St~ Thread"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kavrin::host_thread_name(c.name), c.host_name) << c.name;
    }
}

TEST(ThreadNames, ShorteningNeverSplitsAUtf8Sequence) {
    // Multi-byte characters straddle both cut points.
    for (const char* name :
         {"Spielfädenßßßßß-ÄÖÜ", "ééééééééééééééééé", "ab€€€€€€€€€€€€cd", "日本語のスレッド名前"}) {
        std::string host_name = kavrin::host_thread_name(name);
        EXPECT_LE(host_name.size(), kavrin::host_thread_name_limit) << name;
        EXPECT_TRUE(valid_utf8(host_name)) << name;
        EXPECT_NE(host_name.find('~'), std::string::npos) << name;
    }
}

} // namespace
