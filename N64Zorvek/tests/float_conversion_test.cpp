// The translated runtime's truncating float-to-word conversion against its plain form: truncate,
// then give the invalid-operation result for a NaN or a value outside the word, in every rounding
// mode the guest can set.
#include "n64zorvek/translated_code.hpp"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace {

uint32_t plain_trunc_w(double value) {
    const double truncated = std::trunc(value);
    if (std::isnan(truncated) || truncated >= 2147483648.0 || truncated < -2147483648.0) {
        return 0x7FFFFFFFu;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(truncated));
}

std::vector<double> edge_values() {
    constexpr double two_31 = 2147483648.0;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {
        0.0, -0.0, 0.5, -0.5, 0.9999999999999999, -0.9999999999999999, 1.0, -1.0, 1.5, -1.5, 2.5, -2.5,
        65535.99998, -65535.99998, 8388607.5, 16777217.0, two_31 - 1, two_31 - 0.5,
        std::nextafter(two_31, 0.0), two_31, two_31 + 0.5, two_31 + 1, -two_31, -two_31 + 0.5, -two_31 - 0.5,
        std::nextafter(-two_31 - 1, 0.0), -two_31 - 1, std::nextafter(-two_31 - 1, -inf), 4294967296.0,
        -4294967296.0, 1e300, -1e300, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(), inf, -inf,
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::signaling_NaN(), std::bit_cast<double>(0x7FF0000000000001ull),
        std::bit_cast<double>(0xFFFFFFFFFFFFFFFFull),
        // Single-precision values as trunc.w.s widens them: the floats on either side of 2^31.
        static_cast<double>(2147483520.0f), static_cast<double>(std::nextafter(2147483648.0f, 0.0f)),
        static_cast<double>(2147483648.0f), static_cast<double>(-2147483648.0f),
        static_cast<double>(std::nextafter(-2147483648.0f, -inf)),
        static_cast<double>(std::numeric_limits<float>::quiet_NaN())};
    return values;
}

// Random doubles and widened floats of every exponent, and doubles spread over and beyond the word.
std::vector<double> random_values() {
    std::mt19937_64 rng(0x7B0C);
    std::uniform_real_distribution<double> near_word(-3e9, 3e9);
    std::vector<double> values;
    for (int i = 0; i < 200000; i++) {
        values.push_back(std::bit_cast<double>(rng()));
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(rng()))));
        values.push_back(near_word(rng));
    }
    return values;
}

TEST(TruncWordConversion, MatchesThePlainFormInEveryRoundingMode) {
    std::vector<double> values = edge_values();
    const std::vector<double> random = random_values();
    values.insert(values.end(), random.begin(), random.end());
    for (int mode : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (double value : values) {
            // Through a volatile so that the compiler folds neither conversion at the nearest mode.
            volatile double seen = value;
            ASSERT_EQ(N64Zorvek::rt::trunc_w(seen), plain_trunc_w(seen))
                << std::hexfloat << value << " (0x" << std::hex << std::bit_cast<uint64_t>(value)
                << ") in rounding mode " << mode;
        }
    }
    std::fesetround(FE_TONEAREST);
}

TEST(TruncWordConversion, GivesTheWordsTheGuestsFpuGives) {
    struct Case {
        double value;
        uint32_t word;
    } const cases[] = {
        {-0.0, 0},
        {-2.75, 0xFFFFFFFEu},
        {2147483647.75, 0x7FFFFFFFu},
        {-2147483648.75, 0x80000000u},
        {-2147483649.0, 0x7FFFFFFFu},
        {2147483648.0, 0x7FFFFFFFu},
        {-std::numeric_limits<double>::infinity(), 0x7FFFFFFFu},
        {std::numeric_limits<double>::quiet_NaN(), 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(N64Zorvek::rt::trunc_w(c.value), c.word) << std::hexfloat << c.value;
    }
}

} // namespace
