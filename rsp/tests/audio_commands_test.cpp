// The audio commands, each against what it is stated to do, with both constant sets wherever
// a constant of the data segment takes part.
#include "support/adpcm_encoder.hpp"
#include "support/audio_fixtures.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

using namespace rsp;
using namespace rsp::testing;
using Samples = std::vector<int16_t>;

// Expected values are built in 64 bits and saturated here at the end, because plain int16_t
// arithmetic would wrap: 40000 becomes 32767, not -25536.
int16_t clamp16(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

// A fixed seed gives the same samples on each run, drawn from the full signed range so that
// saturation comes up. The standard doesn't fix the distribution's algorithm, so another library
// may give other numbers. Expectations have to be worked out from the returned samples, not
// written as literals.
Samples random_samples(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    Samples samples(count);
    for (auto& s : samples) {
        s = static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
    }
    return samples;
}

// A TEST_P on this fixture runs once for each constant set and has to derive its expectations from
// GetParam(). Tests whose literals hold for one set only are plain TESTs that name that set.
class AudioCommands : public ::testing::TestWithParam<ConstantSet> {};
// The set's name becomes the suffix of the test name, so googletest needs it to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ConstantSets, AudioCommands, ::testing::ValuesIn(constant_sets()),
                         [](const auto& info) { return info.param.name; });

// --- Buffer commands ---

TEST(AudioBufferCommands, SetBuffersTakesInFromW0AndOutAndCountFromW1) {
    AudioHarness h(standard_constants());
    // Three different values, so that a swapped field would show. They arrive in the order input
    // address, output address, count.
    h.list.set_buffers(0x1234, 0x5678, 0x9ABC);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(dmem_read_u16(0x320), 0x1234);
    EXPECT_EQ(dmem_read_u16(0x322), 0x5678);
    EXPECT_EQ(dmem_read_u16(0x324), 0x9ABC);
}

TEST(AudioBufferCommands, ClearZeroesWholeBlocksAndNothingForACountOfZero) {
    struct Case {
        uint32_t count, zeroed;
    };
    // The count is in bytes and rounds up to blocks of 16, so 17 clears 32 bytes, while zero
    // clears nothing instead of one block.
    for (const auto& c : {Case{17, 32}, Case{16, 16}, Case{1, 16}, Case{0, 0}}) {
        AudioHarness h(standard_constants());
        h.load_samples(0x400, Samples(48, 0x1111));
        h.list.clear(0x400, c.count);
        ASSERT_TRUE(h.run());
        const Samples after = AudioHarness::dmem_samples(0x400, 48);
        for (uint32_t i = 0; i < 48; ++i) {
            // 2 * i is the byte offset of sample i. For a count of 17 samples 0 to 15 are zero and
            // sample 16, at byte 32, keeps 0x1111.
            EXPECT_EQ(after[i], 2 * i < c.zeroed ? 0 : 0x1111) << c.count << " " << i;
        }
    }
}

TEST(AudioBufferCommands, LoadAndSaveMoveBits16To23TimesSixteenBytes) {
    AudioHarness h(standard_constants());
    const Samples data = random_samples(64, 1);
    const uint32_t source = h.stage_guest(data);
    // w0 bits 12..15 set: they do not count. Two blocks of 16 bytes each way.
    h.list.command(AudioHandler::LoadBuffer, (2 << 16) | 0xF000 | 0x500, source);
    // The save reads the data memory that the load has just filled, so it has to come second in
    // the list. The target 0x80500000 is read back below as image offset 0x500000.
    h.list.command(AudioHandler::SaveBuffer, (2 << 16) | 0xF000 | 0x500, 0x80500000);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(AudioHarness::dmem_samples(0x500, 16), Samples(data.begin(), data.begin() + 16));
    EXPECT_EQ(h.image.read_samples(0x500000, 16), Samples(data.begin(), data.begin() + 16));
    EXPECT_EQ(h.image.read_samples(0x500020, 1), Samples{0});
}

TEST(AudioBufferCommands, MoveCopiesBlockByBlockAndNothingForZero) {
    AudioHarness h(standard_constants());
    Samples data(32);
    for (int i = 0; i < 32; ++i) {
        data[i] = static_cast<int16_t>(i + 1);
    }
    h.load_samples(0x400, data);
    h.list.move(0x400, 0x408, 17); // overlapping forward by 4 samples, two blocks
    h.list.move(0x400, 0x600, 0);
    ASSERT_TRUE(h.run());
    // Block 0 (samples 1..8) lands at 0x408 before block 1 is read from 0x410.
    const Samples moved = AudioHarness::dmem_samples(0x408, 16);
    EXPECT_EQ(Samples(moved.begin(), moved.begin() + 8), Samples({1, 2, 3, 4, 5, 6, 7, 8}));
    // Block 1 is read from 0x410 to 0x41F. Its first half was already overwritten by block 0 with
    // 5 to 8, and its second half still holds the original 13 to 16. Reading the whole source
    // before writing would give 9 to 16 here.
    EXPECT_EQ(Samples(moved.begin() + 8, moved.end()), Samples({5, 6, 7, 8, 13, 14, 15, 16}));
    EXPECT_EQ(AudioHarness::dmem_samples(0x600, 1), Samples{0});
}

TEST(AudioBufferCommands, LoadCodebookWrapsAtTheEndOfDataMemory) {
    AudioHarness h(standard_constants());
    // Each of the 1576 entries holds its own index, so a value found in data memory tells which
    // entry landed there.
    Samples book(0xC50 / 2);
    for (size_t i = 0; i < book.size(); ++i) {
        book[i] = static_cast<int16_t>(i);
    }
    const uint32_t address = h.stage_guest(book);
    h.list.load_codebook(0xC50, address); // 0x3C0 + 0xC50 runs past 0xFFF into 0x000..0x00F
    ASSERT_TRUE(h.run());
    EXPECT_EQ(dmem_read_u16(0x3C0), 0);
    // From 0x3C0 to the end there is room for 0xC40 bytes, or 1568 samples. Entry 1567 is
    // therefore the last one before the end, and entry 1568 is the first to wrap to address 0.
    EXPECT_EQ(dmem_read_u16(0xFFE), (0x1000 - 0x3C0) / 2 - 1);
    EXPECT_EQ(dmem_read_u16(0x000), (0x1000 - 0x3C0) / 2);
}

// --- Mixing and transforms ---

TEST_P(AudioCommands, MixWeighsTheOutputByK6AndTheInputByTheGainWithRounding) {
    AudioHarness h(GetParam());
    const int16_t k6 = h.constants.k[6];
    Samples out = random_samples(48, 2);
    out[0] = 1000;
    out[1] = -1000;
    out[2] = 32767;
    Samples in = random_samples(48, 3);
    // With zero input the first three results depend on the output's own weight alone, which lets
    // the literals below check the rounding.
    in[0] = in[1] = in[2] = 0;
    h.load_samples(0x400, out);
    h.load_samples(0x500, in);
    h.list.mix(-12345, 0, 0x500, 0x400); // a byte count of 0 still mixes 16 samples
    ASSERT_TRUE(h.run());
    const Samples after = AudioHarness::dmem_samples(0x400, 48);
    for (int i = 0; i < 48; ++i) {
        // Both products are doubled and summed at full width, 0x8000 is added once for the pair,
        // and saturation comes last. Rounding or clamping each product by itself would give other
        // results.
        const int16_t expected =
            i < 16 ? clamp16((2 * int64_t{out[i]} * k6 + 0x8000 + 2 * int64_t{in[i]} * -12345) >> 16)
                   : out[i];
        EXPECT_EQ(after[i], expected) << i;
    }
    // For 0x7FFF the weight is just below one. 1000 gives (65534000 + 32768) >> 16 = 1000, so
    // rounding restores it, but 32767 gives 32766 and loses one.
    if (k6 == 0x7FFF) {
        EXPECT_EQ(after[0], 1000);
        EXPECT_EQ(after[1], -1000);
        EXPECT_EQ(after[2], 32766);
    }
}

TEST_P(AudioCommands, AddMixAddsTheCarryOfK31OnlyToTheFirstEightSamples) {
    AudioHarness h(GetParam());
    const Samples out = random_samples(96, 4);
    const Samples in = random_samples(96, 5);
    h.load_samples(0x400, out);
    h.load_samples(0x600, in);
    // Source and target are the same untouched zero memory, away from both test buffers, so this
    // mix has no effect on the samples compared below.
    h.list.mix(0, 0, 0x800, 0x800); // leaves v31 = K
    // A byte count of 0 still adds one block of 64 bytes, so samples 0 to 31 change and the rest
    // keep their values.
    h.list.add_mix(0, 0x600, 0x400);
    ASSERT_TRUE(h.run());
    const Samples after = AudioHarness::dmem_samples(0x400, 96);
    for (int i = 0; i < 96; ++i) {
        // The carry is the top bit of K[i], one for each of the eight vector lanes. It is consumed
        // by the first eight samples and doesn't come back for the following ones. Testing i < 8
        // first also keeps k from being indexed beyond those lanes.
        const int carry = i < 8 && (static_cast<uint16_t>(h.constants.k[i]) & 0x8000) ? 1 : 0;
        EXPECT_EQ(after[i], i < 32 ? clamp16(int64_t{out[i]} + in[i] + carry) : out[i]) << i;
    }
}

TEST(AudioMixing, AddMixReadsV31AsTheCommandsBeforeItLeftIt) {
    // v31 is zero at task start; the mix, ADPCM and pole-filter commands leave K there (the pole
    // filter restores it after changing element 5); other commands leave it alone.
    const ConstantSet set = alternative_constants(); // K[2] has its top bit set
    // The commands queued by before run in the same task ahead of the add-mix, and carries says
    // whether they should have left K in v31.
    struct Case {
        const char* name;
        std::function<void(CommandList&)> before;
        bool carries;
    };
    const Case cases[] = {
        {"nothing", [](CommandList&) {}, false},
        {"8-bit expand", [](CommandList& l) { l.set_buffers(0x800, 0x900, 16).pcm8(1, 0x300000); }, false},
        {"mix", [](CommandList& l) { l.mix(0, 0, 0x800, 0x800); }, true},
        {"ADPCM", [](CommandList& l) { l.set_buffers(0x800, 0x900, 0).adpcm(1, 0x300000); }, true},
        {"pole filter",
         [](CommandList& l) { l.set_buffers(0x800, 0x900, 16).pole_filter(1, 0x1234, 0x300000); }, true},
        {"ADPCM then resample",
         [](CommandList& l) {
             // The ADPCM command puts K in v31 and the resampler has to leave it there. The
             // resampler gets a count of 16 so that it does produce output in between.
             l.set_buffers(0x800, 0x900, 0)
                 .adpcm(1, 0x300000)
                 .set_buffers(0x800, 0xA00, 16)
                 .resample(1, 0x8000, 0x300040);
         },
         true},
    };
    for (const auto& c : cases) {
        // Each case needs a task of its own, since v31 starts at zero only at task start and would
        // otherwise carry over from the case before.
        AudioHarness h(set);
        // 100 + 1 is far from saturation, so a carry shows plainly as 102 against 101.
        h.load_samples(0x400, Samples(32, 100));
        h.load_samples(0x600, Samples(32, 1));
        c.before(h.list);
        h.list.add_mix(64, 0x600, 0x400);
        ASSERT_TRUE(h.run()) << c.name;
        const Samples out = AudioHarness::dmem_samples(0x400, 32);
        for (int i = 0; i < 32; ++i) {
            const bool carry = c.carries && i < 8 && (static_cast<uint16_t>(set.k[i]) & 0x8000);
            EXPECT_EQ(out[i], 101 + (carry ? 1 : 0)) << c.name << " " << i;
        }
    }
}

TEST(AudioMixing, FourFourGainScalesBySixteenths) {
    struct Case {
        uint32_t gain;
        int16_t in, out;
    };
    // The product is shifted right by four, which rounds towards minus infinity, and then
    // saturated. With 0x18, or 1.5, 1001 gives 24024 >> 4 = 1501 and -1001 gives -1502. With 0x08,
    // -1 stays -1 instead of reaching 0. With 0x20, 20000 saturates at 32767.
    const Case cases[] = {{0x10, 12345, 12345},   {0x10, -32768, -32768}, {0x20, 20000, 32767},
                          {0x20, -20000, -32768}, {0x20, -3, -6},         {0x18, 1001, 1501},
                          {0x18, -1001, -1502},   {0x08, -1, -1},         {0x00, 32767, 0},
                          {0xFF, 2, 31}};
    for (const auto& c : cases) {
        AudioHarness h(standard_constants());
        h.load_samples(0x400, Samples(32, c.in));
        h.list.gain_44(c.gain, 0, 0x400); // a count of 0 still does one block of 16
        ASSERT_TRUE(h.run());
        const Samples after = AudioHarness::dmem_samples(0x400, 32);
        EXPECT_EQ(after[0], c.out) << std::hex << c.gain << " " << c.in;
        EXPECT_EQ(after[15], c.out);
        // Sample 16 is the first one after the block and has to keep its input value.
        EXPECT_EQ(after[16], c.in);
    }
}

TEST(AudioMixing, TableMultiplyAppliesTheSameFactorToTheSameSampleOfEveryBlock) {
    Samples factors(32);
    for (int j = 0; j < 32; ++j) {
        factors[j] = static_cast<int16_t>(j - 16);
    }
    std::vector<uint8_t> table_bytes(1, 0xAB); // the table starts one byte into its block
    for (int16_t f : factors) {
        // Data memory holds samples with the high byte first, so the table is written in that
        // order by hand. load_samples can't be used because the table begins at an odd address.
        table_bytes.push_back(static_cast<uint8_t>(f >> 8));
        table_bytes.push_back(static_cast<uint8_t>(f));
    }
    const Samples data = random_samples(96, 6);
    AudioHarness clean(standard_constants());
    clean.load_bytes(0x700, table_bytes);
    clean.load_samples(0x400, data);
    // 65 bytes: two blocks of 32 samples; the table at 0x700 + 1.
    clean.list.command(AudioHandler::TableMultiply, (1 << 16) | 65, (0x400 << 16) | 0x700);
    ASSERT_TRUE(clean.run());
    const Samples result = AudioHarness::dmem_samples(0x400, 160);
    for (int i = 0; i < 160; ++i) {
        // 65 bytes round up to two blocks of 64, so samples 0 to 63 are scaled. The factor index
        // restarts with each block: samples 1 and 33 both use factors[1], which is -15. Samples 64
        // to 95 keep their data, and from 96 on nothing was ever loaded.
        const int16_t expected = i < 64 ? clamp16(int64_t{data[i]} * factors[i % 32]) : i < 96 ? data[i] : 0;
        EXPECT_EQ(result[i], expected) << i;
    }
}

TEST(AudioMixing, InterleaveAlternatesLeftAndRightAndDoesNothingForZero) {
    for (uint32_t count : {16u, 0u, 24u}) {
        AudioHarness h(standard_constants());
        const Samples left = random_samples(16, 7), right = random_samples(16, 8);
        h.load_samples(0x400, left);
        h.load_samples(0x500, right);
        h.list.set_buffers(0, 0x600, count).interleave(0x400, 0x500);
        ASSERT_TRUE(h.run());
        const Samples out = AudioHarness::dmem_samples(0x600, 32);
        // The count applies to each input, so n bytes from the left and n from the right make n
        // output samples. That is why this byte figure can be compared with a sample index below.
        // A count of 24 rounds up to 32 and fills the 32 outputs.
        const uint32_t written = (count + 15) / 16 * 16; // bytes of each input taken
        for (uint32_t i = 0; i < 32; ++i) {
            const int16_t expected = i < written ? (i % 2 ? right[i / 2] : left[i / 2]) : 0;
            EXPECT_EQ(out[i], expected) << count << " " << i;
        }
    }
}

TEST(AudioMixing, TakeEveryOtherCopyBlocksAndDuplicate) {
    AudioHarness h(standard_constants());
    Samples data(64);
    for (int i = 0; i < 64; ++i) {
        data[i] = static_cast<int16_t>(100 + i);
    }
    h.load_samples(0x400, data);
    h.list.take_every_other(0, 0x400, 0x600); // one block of 8 at least
    h.list.copy_blocks(2, 0x400, 0x700, 40);  // 2 repeats x 2 pieces of 32 bytes = 128 bytes
    h.list.duplicate(0, 0x400, 0x900);        // r = 0 writes once
    h.list.duplicate(3, 0x400, 0xA00);
    ASSERT_TRUE(h.run());
    const Samples every_other = AudioHarness::dmem_samples(0x600, 9);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(every_other[i], 100 + 2 * i);
    }
    EXPECT_EQ(every_other[8], 0);
    // The second repeat goes on in the source where the first one ended. The target holds the 64
    // distinct samples in order, not the first 32 twice.
    EXPECT_EQ(AudioHarness::dmem_samples(0x700, 64), data);
    EXPECT_EQ(AudioHarness::dmem_samples(0x780, 1), Samples{0});
    EXPECT_EQ(AudioHarness::dmem_samples(0x900, 64), data);
    EXPECT_EQ(AudioHarness::dmem_samples(0x980, 1), Samples{0});
    // The copies lie back to back, 128 bytes apart, and the number given is the total of copies
    // written, not the extras after a first one.
    for (int copy = 0; copy < 3; ++copy) {
        EXPECT_EQ(AudioHarness::dmem_samples(0xA00 + 128 * copy, 64), data);
    }
}

// --- ADPCM and 8-bit PCM ---

TEST_P(AudioCommands, AdpcmScaleAndResidualEdges) {
    const ConstantSet& set = GetParam();
    struct Case {
        uint8_t header;
        int nibble;
        int16_t first_output;
    };
    // With zero history and zero coefficients, sample 0 is (K5 r K4) >> 16 with r = nibble << s.
    const auto expected = [&](int nibble, int scale) {
        // From scale 12 upwards the residual is zero, whatever the nibble. Scale 11 is the largest
        // that counts, and -8 << 11 = -16384 still fits in 16 bits.
        const int64_t r = scale < 12 ? int64_t{nibble} << scale : 0;
        return clamp16((r * set.k[5] * set.k[4]) >> 16);
    };
    // The high half of the header byte is the scale and the low half selects the predictor set, so
    // 0xB0 means scale 11 with set 0. The pairs around 0xB0 and 0xC0 test both sides of the
    // cut-off.
    const Case cases[] = {{0x00, 0, expected(0, 0)},
                          {0xB0, -8, expected(-8, 11)},
                          {0xB0, 7, expected(7, 11)},
                          {0xC0, 7, expected(7, 12)},
                          {0xF0, -8, 0},
                          {0x30, 5, expected(5, 3)},
                          {0x00, -1, expected(-1, 0)}};
    for (const auto& c : cases) {
        AudioHarness h(set);
        // No codebook is loaded, so the coefficients are the zeros of fresh data memory and only
        // this one residual can reach the first decoded sample.
        std::array<int, 16> nibbles{};
        nibbles.fill(0);
        nibbles[0] = c.nibble;
        h.load_bytes(0x400, pack_adpcm_frame(c.header, nibbles, set));
        h.list.set_buffers(0x400, 0x500, 32).adpcm(1, 0x300000);
        ASSERT_TRUE(h.run());
        const Samples out = AudioHarness::dmem_samples(0x500, 32);
        // The first 16 samples written are the history, so the first decoded one is at index 16.
        EXPECT_EQ(out[16], c.first_output) << std::hex << int{c.header} << " " << c.nibble;
        EXPECT_EQ(Samples(out.begin(), out.begin() + 16), Samples(16, 0)); // initialise: zeroed history
        // K4 * K5 is 0x20 * 0x800 = 0x10000 here, which the shift by 16 cancels, so the residual
        // comes out unchanged.
        if (set.k[4] == 0x20 && set.k[5] == 0x800 && c.header == 0xB0 && c.nibble == -8) {
            EXPECT_EQ(out[16], -16384);
        }
    }
}

TEST_P(AudioCommands, AdpcmPredictsFromTheCodebookAndTheLastTwoSamples) {
    const ConstantSet& set = GetParam();
    AudioHarness h(set);
    std::mt19937 rng(11);
    // Two predictor sets of 16 coefficients, each with a row of eight for the older history sample
    // and a row of eight for the newer. The bound of 4096 keeps the two history products within
    // 2^28 together, well inside the 32-bit sum.
    Samples book(32);
    for (auto& c : book) {
        c = static_cast<int16_t>(std::uniform_int_distribution<int>(-4096, 4096)(rng));
    }
    const Samples state = random_samples(16, 12);
    const uint32_t book_address = h.stage_guest(book);
    const uint32_t state_address = h.stage_guest(state);
    std::vector<uint8_t> frames;
    std::array<std::array<int, 16>, 2> nibbles{};
    for (int f = 0; f < 2; ++f) {
        for (auto& n : nibbles[f]) {
            n = std::uniform_int_distribution<int>(-8, 7)(rng);
        }
        // The headers are 0x51 and 0x61, so both frames use set 1 and their scales differ. Set 0
        // holds other random values, so a wrong choice of set would show.
        const auto frame = pack_adpcm_frame(static_cast<uint8_t>(0x51 + 0x10 * f), nibbles[f], set);
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    h.load_bytes(0x400, frames);
    // The codebook has to be loaded before the decoder runs. The count of 64 bytes is the decoded
    // output of two frames, and the 32 bytes of history come on top of it.
    h.list.load_codebook(64, book_address).set_buffers(0x400, 0x500, 64).adpcm(0, state_address);
    ASSERT_TRUE(h.run());
    const Samples out = AudioHarness::dmem_samples(0x500, 48);
    EXPECT_EQ(Samples(out.begin(), out.begin() + 16), state);
    // The stated formula, predictor set 1 of the book, scales 5 and 6.
    int16_t p1 = state[14], p2 = state[15];
    for (int f = 0; f < 2; ++f) {
        const int scale = 5 + f;
        for (int half = 0; half < 2; ++half) {
            int16_t block[8];
            for (int i = 0; i < 8; ++i) {
                int64_t s = int64_t{book[16 + i]} * p1 + int64_t{book[16 + 8 + i]} * p2;
                for (int j = 0; j < i; ++j) {
                    // Earlier residuals of the same half-frame stand in for the outputs they
                    // shaped, weighted by the newer sample's row in reverse. For i = 3, residual 2
                    // takes book[24] and residual 0 takes book[26].
                    s += int64_t{book[16 + 8 + i - 1 - j]} * (nibbles[f][8 * half + j] << scale);
                }
                s += int64_t{set.k[5]} * (nibbles[f][8 * half + i] << scale);
                // The sum is cut to 32 bits before K4 is applied, and saturation happens only
                // after the shift.
                const int32_t s32 = static_cast<int32_t>(s);
                block[i] = clamp16((int64_t{s32} * set.k[4]) >> 16);
                EXPECT_EQ(out[16 + 16 * f + 8 * half + i], block[i]) << f << " " << half << " " << i;
            }
            // Prediction restarts every eight samples from the saturated outputs, so the second
            // half of a frame depends on the first and both have to be checked in order.
            p1 = block[6];
            p2 = block[7];
        }
    }
    // The last 32 bytes written are the voice's new state.
    EXPECT_EQ(h.image.read_samples(state_address, 16), Samples(out.begin() + 32, out.begin() + 48));
}

TEST(AudioDecoding, AdpcmLoopFlagStartsFromTheLoopStateAndCountZeroWritesTheHistoryBack) {
    AudioHarness h(standard_constants());
    const Samples loop_state = random_samples(16, 13);
    const uint32_t loop_address = h.stage_guest(loop_state);
    const uint32_t state_address = h.stage_guest(Samples(16, 7));
    // Flag 2 takes the history from the loop address, not from the state address. With a count of
    // 0 the history is the only thing written, so it lands unchanged in the voice's state.
    h.list.set_loop(0x80000000 | loop_address).set_buffers(0x400, 0x500, 0).adpcm(2, state_address);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.image.read_samples(state_address, 16), loop_state);
    AudioHarness zeroed(standard_constants());
    const uint32_t other_state = zeroed.stage_guest(Samples(16, 7));
    // Flag 1 starts from zeros and reads no state, so the sevens staged there are replaced by
    // zeros.
    zeroed.list.set_buffers(0x400, 0x500, 0).adpcm(1, other_state);
    ASSERT_TRUE(zeroed.run());
    EXPECT_EQ(zeroed.image.read_samples(other_state, 16), Samples(16, 0));
}

TEST(AudioDecoding, EightBitExpandPutsEachByteInTheHighHalf) {
    AudioHarness h(standard_constants());
    std::vector<uint8_t> bytes(32);
    for (int i = 0; i < 32; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 9 + 0x7F);
    }
    // The two extreme bytes show that the value is signed and moved up by eight bits without
    // rounding: 0x80 gives -32768 and 0x7F gives 127 * 256 = 32512.
    bytes[0] = 0x80;
    bytes[1] = 0x7F;
    h.load_bytes(0x400, bytes);
    const uint32_t state_address = h.stage_guest(Samples(16, 0));
    h.list.set_buffers(0x400, 0x500, 33).pcm8(1, state_address); // 33 bytes: two blocks
    ASSERT_TRUE(h.run());
    // The output starts with 32 bytes of history at 0x500, so the expanded samples begin at 0x520.
    const Samples out = AudioHarness::dmem_samples(0x520, 48);
    EXPECT_EQ(out[0], -32768);
    EXPECT_EQ(out[1], 32512);
    for (int i = 2; i < 32; ++i) {
        EXPECT_EQ(out[i], static_cast<int16_t>(bytes[i] << 8)) << i;
    }
    EXPECT_EQ(out[32], 0); // the third block is not written
    EXPECT_EQ(h.image.read_samples(state_address, 16), Samples(out.begin() + 16, out.begin() + 32));
}

// --- Resampling ---

TEST(AudioResampling, ZeroOrderHoldCopiesRepeatsAndReadsEvenAddresses) {
    Samples data(32);
    for (int i = 0; i < 32; ++i) {
        data[i] = static_cast<int16_t>(1000 + i);
    }
    struct Case {
        uint32_t pitch, in, fraction;
        std::vector<int> expected_indices; // into data, for the first 8 outputs
    };
    // Pitch 0x8000 advances one sample per output, and 0xC000 one and a half, giving 0, 1.5, 3,
    // 4.5 and so on, cut to 0, 1, 3, 4. A start half a sample further on would give 0, 2, 3, 5, so
    // the fraction 0x8000 has to count for less than half a sample.
    const Case cases[] = {{0x8000, 0x400, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
                          {0x4000, 0x400, 0, {0, 0, 1, 1, 2, 2, 3, 3}},
                          {0x8000, 0x401, 0, {0, 1, 2, 3, 4, 5, 6, 7}}, // odd: the even address below
                          {0x8000, 0x400, 0xFFFF, {0, 1, 2, 3, 4, 5, 6, 7}},
                          {0xC000, 0x400, 0x8000, {0, 1, 3, 4, 6, 7, 9, 10}}};
    for (const auto& c : cases) {
        AudioHarness h(standard_constants());
        h.load_samples(0x400, data);
        h.list.set_buffers(c.in, 0x600, 9).zero_order_hold(c.pitch, c.fraction); // 9 bytes: 2 blocks
        ASSERT_TRUE(h.run());
        const Samples out = AudioHarness::dmem_samples(0x600, 9);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(out[k], data[c.expected_indices[k]]) << std::hex << c.pitch << " " << c.in << " " << k;
        }
        // Nine bytes round up to two blocks of eight, which is eight samples, so the ninth is left
        // untouched.
        EXPECT_EQ(out[8], 0);
    }
}

// With the segment's masks (output m takes lane 0 of P_m, output m + 4 lane 4), each output is the
// sum of its own four rounded products: P_m holds outputs m and m + 4.
TEST_P(AudioCommands, FilteredResamplerAtUnitPitchAppliesTheFirstTapEntryToEachHistoryWindow) {
    const ConstantSet& set = GetParam();
    AudioHarness h(set);
    const Samples input = random_samples(40, 14);
    h.load_samples(0x400, input);
    const uint32_t state_address = h.stage_guest(Samples(16, 0));
    h.list.set_buffers(0x400, 0x600, 32).resample(1, 0x8000, state_address);
    ASSERT_TRUE(h.run());
    const Samples out = AudioHarness::dmem_samples(0x600, 17);
    Samples window(4, 0); // four zero history samples, then the input
    // Output k is computed from stream[k] to stream[k + 3], so the first outputs still lean on the
    // history and the input is heard with a delay.
    Samples stream = window;
    stream.insert(stream.end(), input.begin(), input.end());
    // At unit pitch the position moves by whole samples and the fraction stays 0, so the same
    // table entry serves each output.
    const auto& taps = set.taps[0];
    for (int k = 0; k < 16; ++k) {
        int16_t p[4];
        for (int j = 0; j < 4; ++j) {
            p[j] = clamp16((2 * int64_t{stream[k + j]} * taps[j] + 0x8000) >> 16);
        }
        // The products are added in pairs and each partial sum saturates. The grouping matters:
        // 30000 + 10000 is held at 32767 before a negative second pair can bring it down.
        EXPECT_EQ(out[k], clamp16(clamp16(p[0] + p[1]) + clamp16(p[2] + p[3]))) << k;
    }
    EXPECT_EQ(out[16], 0);
    // The state: the four samples at the next position, fraction 0.
    const Samples state = h.image.read_samples(state_address, 5);
    EXPECT_EQ(Samples(state.begin(), state.begin() + 4), Samples(stream.begin() + 16, stream.begin() + 20));
    EXPECT_EQ(state[4], 0);
}

TEST(AudioResampling, EachTapProductIsRoundedByItself) {
    ConstantSet set = standard_constants();
    for (auto& entry : set.taps) {
        // One product is (2 * 3 * 0x2000 + 0x8000) >> 16 = 1, rounded up from 0.75, and four of
        // them make 4. Rounding the sum once would give 3.
        entry = {0x2000, 0x2000, 0x2000, 0x2000}; // a sum of 0x8000
    }
    AudioHarness h(set);
    h.load_samples(0x400, Samples(32, 3));
    // The history is made equal to the input so that the windows at the start give the same result
    // as the later ones. The fifth value is the saved fraction.
    const uint32_t state_address = h.stage_guest(Samples{3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    h.list.set_buffers(0x400, 0x600, 16).resample(0, 0x8000, state_address);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(AudioHarness::dmem_samples(0x600, 8), Samples(8, 4)); // 4 x round(3/4), not 3
}

TEST(AudioResampling, HistoryVariantsPlaceTheStateBeforeTheInput) {
    struct Case {
        uint32_t flags;
        uint32_t start_offset;
        Samples history;
    };
    const Samples state = {11, 22, 33, 44};
    // start_offset is the size of the history in bytes, so that it ends right where the input
    // begins. Flag 2 keeps every other state sample, flag 4 alone doubles each one, and with both
    // set the flag 2 form wins.
    const Case cases[] = {{0, 8, {11, 22, 33, 44}},
                          {2, 4, {11, 33}},
                          {4, 16, {11, 11, 22, 22, 33, 33, 44, 44}},
                          {6, 4, {11, 33}}};
    for (const auto& c : cases) {
        AudioHarness h(standard_constants());
        Samples block = state;
        block.resize(16, 0);
        const uint32_t state_address = h.stage_guest(block);
        h.list.set_buffers(0x400, 0x600, 16).resample(c.flags, 0x8000, state_address);
        ASSERT_TRUE(h.run());
        EXPECT_EQ(AudioHarness::dmem_samples(0x400 - c.start_offset, static_cast<uint32_t>(c.history.size())),
                  c.history)
            << c.flags;
        // The word at 0xFB0 is the next read address. Eight outputs at unit pitch advance it by 16
        // bytes from the start of the history: for flags 0 that is 0x400 - 8 + 16 = 0x408.
        EXPECT_EQ(dmem_read_u16(0xFB0), 0x400 - c.start_offset + 16) << c.flags; // after 8 outputs
    }
}

// --- Pole filter ---

TEST(AudioPoleFilter, UnitGainAndZeroCoefficientsPassTheInputThrough) {
    AudioHarness h(standard_constants());
    const Samples input = random_samples(24, 15);
    h.load_samples(0x400, input);
    const uint32_t book = h.stage_guest(Samples(16, 0));
    // The state isn't zero, so the pass-through also shows that zero coefficients keep the history
    // out of the output.
    const uint32_t state_address = h.stage_guest(Samples{1, 2, 3, 4});
    // The result is shifted right by 14, which makes 0x4000 a gain of exactly one.
    h.list.load_codebook(32, book).set_buffers(0x400, 0x600, 48).pole_filter(0, 0x4000, state_address);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(AudioHarness::dmem_samples(0x600, 24), input);
    EXPECT_EQ(h.image.read_samples(state_address, 4), Samples(input.begin() + 20, input.begin() + 24));
    // The filter leaves the scaled second row (here zero) in the codebook and K in v31.
    EXPECT_EQ(AudioHarness::dmem_samples(0x3D0, 8), Samples(8, 0));
}

TEST(AudioPoleFilter, CountZeroNeitherReadsNorWritesTheState) {
    AudioHarness h(standard_constants());
    const uint32_t state_address = h.stage_guest(Samples{1, 2, 3, 4});
    h.list.set_buffers(0x400, 0x600, 0).pole_filter(0, 0x4000, state_address);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.image.read_samples(state_address, 4), Samples({1, 2, 3, 4}));
    // Data memory at 0xF90 still being zero shows that the staged state was not brought in there.
    EXPECT_EQ(AudioHarness::dmem_samples(0xF90, 4), Samples(4, 0));
}

TEST(AudioPoleFilter, FollowsTheTwoPoleRecursionAndLeavesTheScaledRowBehind) {
    AudioHarness h(standard_constants());
    std::mt19937 rng(16);
    Samples book(16);
    for (auto& c : book) {
        // With coefficients up to 8000 and this gain, the terms of the recursion add up to less
        // than 2^31 even for full-scale samples, so the 32-bit sum below can't wrap.
        c = static_cast<int16_t>(std::uniform_int_distribution<int>(-8000, 8000)(rng));
    }
    const Samples input = random_samples(16, 17);
    const int16_t gain = 0x2345;
    h.load_samples(0x400, input);
    const uint32_t book_address = h.stage_guest(book);
    // Only the last two of the four state samples feed the recursion, -500 as the older and 700 as
    // the newer.
    const uint32_t state_address = h.stage_guest(Samples{0, 0, -500, 700});
    h.list.load_codebook(32, book_address).set_buffers(0x400, 0x600, 32).pole_filter(0, gain, state_address);
    ASSERT_TRUE(h.run());
    int16_t scaled[8];
    for (int k = 0; k < 8; ++k) {
        // Four times the gain is 0x8D14, which has its top bit set, so it has to be taken as
        // unsigned or the row would change sign. Dividing by 65536 after the factor of 4 equals
        // dividing by 16384, the same scale as the output shift.
        scaled[k] = clamp16((int64_t{book[8 + k]} * ((4 * gain) & 0xFFFF)) >> 16);
    }
    // The scaled row replaces the second row of the codebook, so a later filter that needs the
    // original coefficients has to load the codebook again.
    EXPECT_EQ(AudioHarness::dmem_samples(0x3D0, 8), Samples(scaled, scaled + 8));
    const Samples out = AudioHarness::dmem_samples(0x600, 16);
    int16_t p1 = -500, p2 = 700;
    for (int block = 0; block < 2; ++block) {
        for (int i = 0; i < 8; ++i) {
            // The history products use the unscaled rows, while the earlier inputs of the block,
            // added below, use the scaled one. For i = 2, input 0 takes scaled[1] and input 1
            // takes scaled[0].
            int64_t s =
                int64_t{book[i]} * p1 + int64_t{book[8 + i]} * p2 + int64_t{gain} * input[8 * block + i];
            for (int j = 0; j < i; ++j) {
                s += int64_t{scaled[i - 1 - j]} * input[8 * block + j];
            }
            EXPECT_EQ(out[8 * block + i], clamp16(int64_t{static_cast<int32_t>(s)} >> 14))
                << block << " " << i;
        }
        // The feedback comes from the saturated outputs and is refreshed once per block of eight.
        p1 = out[8 * block + 6];
        p2 = out[8 * block + 7];
    }
}

// --- Envelope mixer ---

TEST_P(AudioCommands, EnvelopeMixerEdges) {
    const ConstantSet& set = GetParam();
    AudioHarness h(set);
    Samples input(16, 0x7FFF);
    input[1] = -32768;
    input[2] = 1234;
    h.load_samples(0x400, input);
    // The zeros turn the wet gain off. The dry gains are unsigned fractions of 65536, so 0xFFFF is
    // just below one: 0x7FFF becomes 0x7FFE and 1234 becomes 1233.
    h.list.envelope_setup_1(0, 0, 0, 0).envelope_setup_2(0xFFFF, 0xFFFF);
    // Flags 3: bit 0 selects the right sign word index 1, bit 1 the left index 1.
    h.list.envelope_mixer(0x400, 0, 3, 0x600, 0x700, 0x800, 0x900);
    ASSERT_TRUE(h.run());
    const Samples left = AudioHarness::dmem_samples(0x600, 17);
    const int16_t sign = static_cast<int16_t>(set.envelope_signs[1]);
    EXPECT_EQ(left[0], static_cast<int16_t>(0x7FFE ^ sign));
    EXPECT_EQ(left[1], static_cast<int16_t>(-32768 ^ sign));
    EXPECT_EQ(left[2], static_cast<int16_t>(((1234 * 0xFFFF) >> 16) ^ sign));
    EXPECT_EQ(left[15], static_cast<int16_t>(0x7FFE ^ sign)); // n = 0 still mixes 16 samples
    EXPECT_EQ(left[16], 0);
    if (sign == -1) {
        // Exclusive-or with all ones gives the one's complement, so a negated sample is one lower
        // than its true negative: 32766 becomes -32767.
        EXPECT_EQ(left[0], -0x7FFE - 1); // -p - 1
    }
    EXPECT_EQ(AudioHarness::dmem_samples(0x800, 16), Samples(16, 0)); // wet gain 0
}

TEST(AudioEnvelope, WetOutputsSwapWithBit2AndTheSignsFollowTheirFlags) {
    for (uint32_t flags : {0u, 1u, 2u, 4u, 5u}) {
        const ConstantSet set = standard_constants();
        AudioHarness h(set);
        const Samples input = random_samples(32, 18);
        h.load_samples(0x400, input);
        // The 0x40 is the high byte of the wet gain, 0x4000 below. The left dry gain of 0x9000
        // lies above 0x7FFF and would turn negative if it were read as signed.
        h.list.envelope_setup_1(0x40, 0, 0, 0).envelope_setup_2(0x9000, 0x5000);
        h.list.envelope_mixer(0x400, 32, flags, 0x600, 0x700, 0x800, 0x900);
        ASSERT_TRUE(h.run());
        const int16_t left_sign = static_cast<int16_t>(set.envelope_signs[(flags & 2) >> 1]);
        const int16_t right_sign = static_cast<int16_t>(set.envelope_signs[flags & 1]);
        const Samples dl = AudioHarness::dmem_samples(0x600, 32), dr = AudioHarness::dmem_samples(0x700, 32);
        const Samples wl = AudioHarness::dmem_samples(0x800, 32), wr = AudioHarness::dmem_samples(0x900, 32);
        const uint16_t wet = 0x4000;
        for (int i = 0; i < 16; ++i) { // first iteration: gains as set up
            const int16_t l = static_cast<int16_t>(((input[i] * 0x9000) >> 16) ^ left_sign);
            const int16_t r = static_cast<int16_t>(((input[i] * 0x5000) >> 16) ^ right_sign);
            EXPECT_EQ(dl[i], l) << flags << " " << i;
            EXPECT_EQ(dr[i], r) << flags << " " << i;
            // The wet value is derived from the dry one after its truncation and sign change, not
            // from the input. Combining the two gains into one product could differ in the lowest
            // bit.
            const int16_t wet_l = static_cast<int16_t>((l * wet) >> 16),
                          wet_r = static_cast<int16_t>((r * wet) >> 16);
            // Bit 2 swaps only where the wet results go. Each keeps the gain and sign of the side
            // it came from, so with flags 5 the buffer at 0x800 carries the right side with sign
            // word 1.
            EXPECT_EQ(wl[i], flags & 4 ? wet_r : wet_l) << flags << " " << i;
            EXPECT_EQ(wr[i], flags & 4 ? wet_l : wet_r) << flags << " " << i;
        }
    }
}

} // namespace
