// The wide-screen views, clears and side bars, translated, against the harness: the four-way split
// at 4:3 and 16:9, the clears' whole-screen scissor, the section-3 placement's threshold and the
// side bars' slide.
#include "display_list.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t main_section = 1;
constexpr uint32_t aspect_ratio = 0x8F00001C, full_viewport = 0x800A1F44;
// Address of the word holding the second list's write position. start_lists takes it to set that
// list up, the patches get it as their first argument, and commands takes it to read the list
// back.
constexpr uint32_t list_2_cursor = 0x80137E60;

// The host's answer: the ratio for Expand on a window of that shape, the argument otherwise.
void answer_aspect_ratio(Harness& h, float ratio) {
    // The ratio asked for arrives in f12. Taking the larger of the two means a 4:3 window hands a
    // 4:3 request straight back, while a 16:9 window answers 1.78.
    h.script(native_section, aspect_ratio, [ratio](Harness&, zorvek_context& ctx) {
        const float asked = std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 12)));
        return_f32(ctx, std::max(asked, ratio));
    });
}

uint32_t halves(int32_t high, int32_t low) {
    // The mask keeps a negative low half from spreading its sign bits over the high half.
    // halves(-852, 480) gives 0xFCAC01E0.
    return static_cast<uint32_t>(high) << 16 | (static_cast<uint32_t>(low) & 0xFFFF);
}

TEST(WideViews, TheFourViewsAreQuartersAt4By3AndReachTheEdgesAt16By9) {
    struct Case {
        float ratio;
        int16_t scale_x, translation_x;
    };
    // A scale is 240 times the ratio without its fraction: 240 * 4/3 = 320, and 240 * 16/9 =
    // 426.67 becomes 426. The translation has the same size, so the inner edges of two
    // neighbouring views meet at 0.
    const Case cases[] = {{4.0f / 3.0f, 320, 320}, {16.0f / 9.0f, 426, 426}};
    for (const Case& c : cases) {
        Harness h;
        answer_aspect_ratio(h, c.ratio);
        start_lists(h, list_2_cursor);
        h.store_f32(0x80161A14, 1.5f);
        std::vector<Words> groups;
        for (uint32_t view = 0; view < 4; view++) {
            // Each view takes the next 16-byte slot, eight halfwords, so the views have to be set
            // in order within one harness for the addresses to match.
            const uint32_t slot = viewport_slot + 16 * view;
            h.call(h.address_of("patch_set_view_viewport_800a1fb0"), {list_2_cursor, 4, view});
            // Bit 0 of the view picks the column and bit 1 the row: view 2 is bottom left, centred
            // at (-320, 720) for 4:3 and (-426, 720) for 16:9.
            const int16_t tx = (view & 1) != 0 ? c.translation_x : static_cast<int16_t>(-c.translation_x);
            const int16_t ty = view < 2 ? 240 : 720;
            std::array<int16_t, 8> viewport{};
            for (uint32_t i = 0; i < 8; i++) {
                viewport[i] = static_cast<int16_t>(h.load_u16(slot + 2 * i));
            }
            EXPECT_EQ(viewport, (std::array<int16_t, 8>{c.scale_x, 240, 0x1FF, 0, tx, ty, 0x1FF, 0})) << view;
            // The edges are centre minus and plus scale, cut to a multiple of 4. View 0 at 16:9
            // spans -426 - 426 = -852 to 0, and view 1 spans 0 to 852.
            const int32_t left = (tx - c.scale_x) / 4 * 4, right = (tx + c.scale_x) / 4 * 4;
            const uint32_t top = view < 2 ? 0 : 0x1E0;
            // A view writes two commands of four words, 32 bytes in all, so view n's part of the
            // second list starts 32 * n bytes in.
            const std::vector<Words> list_2 = commands(h, second_list_start + 32 * view, list_2_cursor);
            EXPECT_EQ(list_2, (std::vector<Words>{
                                  {0x64000005, 0x00800800, halves(left, top), halves(right, top + 0x1E0)},
                                  {0x64000004, 0x200, 0, slot}}))
                << view;
            EXPECT_EQ(h.load_u32(viewport_cursor), slot + 16);
        }
        // The main list gets one command per view, and its second word rises by one with the view
        // number.
        EXPECT_EQ(commands(h), (std::vector<Words>{{0x6400000C, 0xFFFFAAAA, 0x0020A82A, 0},
                                                   {0x6400000C, 0xFFFFAAAB, 0x0020A82A, 0},
                                                   {0x6400000C, 0xFFFFAAAC, 0x0020A82A, 0},
                                                   {0x6400000C, 0xFFFFAAAD, 0x0020A82A, 0}}));
        // Eight questions for four views: each view asks for the ratio twice. The size is asserted
        // before asked[0] is read, and 1.3333334f is 4/3 as a float.
        const std::vector<Call> asked = h.calls_of(native_section, aspect_ratio);
        ASSERT_EQ(asked.size(), 8u);
        EXPECT_EQ(asked[0].f12, 1.3333334f);
    }
}

TEST(WideViews, OtherModesLoadTheFullViewportAndAViewPastFourWritesNothing) {
    struct Case {
        uint32_t mode, view;
        std::vector<Words> written;
    };
    // View 4 is the first past the end, and 0xFFFFFFFF is -1 read as unsigned, so a signed
    // comparison in the range check would let it through.
    const Case cases[] = {{0, 0, {{0x03800010, viewport_slot}}}, {4, 4, {}}, {4, 0xFFFFFFFF, {}}};
    for (const Case& c : cases) {
        Harness h;
        start_lists(h, list_2_cursor);
        h.call(h.address_of("patch_set_view_viewport_800a1fb0"), {list_2_cursor, c.mode, c.view});
        EXPECT_EQ(commands(h, second_list_start, list_2_cursor), c.written);
        EXPECT_TRUE(commands(h).empty());
        // The full viewport is fetched once in every case, even where the view is out of range and
        // nothing is written afterwards.
        EXPECT_EQ(h.calls_of(main_section, full_viewport).size(), 1u);
        // A viewport slot is used up only together with the command that loads it; the cases that
        // write nothing leave the cursor where it was.
        EXPECT_EQ(h.load_u32(viewport_cursor), viewport_slot + (c.written.empty() ? 0 : 16));
    }
}

TEST(WideViews, TheClearsScissorTheWholeWideScreenOnTheMainList) {
    // The last two words are the corners as packed halves: (0, 0) and (0, 0x3C0). 0x3C0 is 960,
    // the lower edge of the bottom views in the four-way split.
    const Words whole = {0x64000005, 0x01000000, 0, 0x3C0};
    const Words set_up = {0x06000000, 0x800DBAA0};
    const Words tail[] = {{0xF64FC3C0, 0}, {0xE7000000, 0}, {0xBA000602, 0}};
    struct Case {
        uint8_t alpha;
        std::vector<Words> color;
    };
    // Colour 0xF83F (5551: red 31, green 0, blue 31, alpha 1).
    const Case cases[] = {
        {0xFF, {{0xF7000000, 0xF83FF83F}}},
        {0x80,
         {{0xE7000000, 0},
          {0xBA001402, 0},
          {0xFCFFFFFF, 0xFFFDF6FB},
          {0xB900031D, 0x00504240},
          {0xFA000000, 0xF800F880}}},
    };
    for (const Case& c : cases) {
        Harness h;
        start_lists(h, list_2_cursor);
        h.store_u32(0x80161A34, 0xF83F); // the halfword at 0x80161A36
        h.store_u8(0x80161A38, c.alpha);
        // This address has to come back in the second 0xFF10013F command; the first one carries
        // 0x80282000 whatever is stored here.
        h.store_u32(0x80137E70, 0x803B5000);
        h.call(h.address_of("patch_clear_frame_800a1c14"), {list_2_cursor});
        // The scissor goes to the main list alone, while the clear's other commands go to the
        // second list.
        EXPECT_EQ(commands(h), std::vector<Words>{whole});
        std::vector<Words> expected = {
            set_up,          {0xFE000000, 0x80282000}, {0xFF10013F, 0x80282000}, {0xF7000000, 0xFFFCFFFC},
            {0xF64FC3BC, 0}, {0xFF10013F, 0x803B5000}};
        // Only the colour commands depend on the alpha; the commands before and after them are the
        // same in both cases.
        expected.insert(expected.end(), c.color.begin(), c.color.end());
        expected.insert(expected.end(), std::begin(tail), std::end(tail));
        EXPECT_EQ(commands(h, second_list_start, list_2_cursor), expected) << unsigned{c.alpha};
    }
    // The buffer clear gets a harness of its own, so that its lists start empty. It shares the
    // scissor and the set-up command with the frame clear but has a single fill.
    Harness h;
    start_lists(h, list_2_cursor);
    h.call(h.address_of("patch_clear_buffer_800a1e68"), {list_2_cursor});
    EXPECT_EQ(commands(h), std::vector<Words>{whole});
    EXPECT_EQ(commands(h, second_list_start, list_2_cursor), (std::vector<Words>{set_up,
                                                                                 {0xF7000000, 0x00010001},
                                                                                 {0xFF10013F, 0x8038F800},
                                                                                 {0xF64FCB3C, 0},
                                                                                 {0xE7000000, 0},
                                                                                 {0xBA000602, 0}}));
}

// Only a target wider than 1.66 moves the first slot's offset; 16:10 does not.
TEST(WideViews, TheSection3ObjectsFirstSlotMovesOutPast166) {
    struct Case {
        float ratio;
        uint32_t slot;
        bool moved;
    };
    // 1.66 itself must not move the object, so the comparison is strict. The last case shows that
    // a wide target leaves slot 1 alone.
    const Case cases[] = {{1.6f, 0, false}, {1.66f, 0, false}, {1.7f, 0, true}, {1.7f, 1, false}};
    for (const Case& c : cases) {
        Harness h;
        answer_aspect_ratio(h, c.ratio);
        h.store_u32(0x80178280, 0x80300000);
        h.store_u32(0x8013BBC8, 0x80301000);
        // The components lie in separate runs with one float per slot: slot 1 has its y at +0x14
        // and its z at +0x24.
        h.store_f32(0x80195710 + 0x10 + 4 * c.slot, 5.0f); // A.y
        h.store_f32(0x80195710 + 0x20 + 4 * c.slot, 7.0f); // A.z
        std::vector<std::array<float, 3>> rotated;
        // The vector is read through r5 during the call, which catches its value as it was handed
        // over.
        h.script(main_section, 0x80006A20, [&rotated](Harness& h, zorvek_context& ctx) {
            const uint32_t in = static_cast<uint32_t>(ctx.r5);
            rotated.push_back({h.load_f32(in), h.load_f32(in + 4), h.load_f32(in + 8)});
        });
        h.call(h.address_of("patch_place_object_801944d4"), {0x80310000, c.slot});
        ASSERT_EQ(rotated.size(), 2u);
        const std::array<float, 3> a =
            c.moved ? std::array<float, 3>{0.0f, -95.0f, 1007.0f} : std::array<float, 3>{0.0f, 5.0f, 7.0f};
        EXPECT_EQ(rotated[0], a) << c.ratio << " " << c.slot;
        // The ratio is asked for once per placement, also for slot 1, which doesn't use it to
        // move.
        EXPECT_EQ(h.calls_of(native_section, aspect_ratio).size(), 1u);
        EXPECT_EQ(h.load_u16(0x80310002), 0xC3u);
    }
}

TEST(WideViews, TheSideBarsSlideInOver1800FramesOfMode8) {
    struct Case {
        uint32_t mode;
        int32_t counter;
        int32_t travelled;
        int32_t counter_after;
    };
    // The way travelled is counter * 1280 / 1800, so 900 gives 640. A counter past 1800 is held
    // there for the drawing and then stored as 1801, which is why 5000 and 1801 end alike. Any
    // mode but 8 is represented by 3: the counter returns to 0, and -1 marks that nothing is
    // drawn.
    const Case cases[] = {
        {8, 0, 0, 1}, {8, 900, 640, 901}, {8, 5000, 1280, 1801}, {8, 1801, 1280, 1801}, {3, 900, -1, 0}};
    for (const Case& c : cases) {
        Harness h;
        start_lists(h);
        const uint32_t counter = h.data_address_of("patch_side_bar_counter");
        h.store_u32(0x80177834, c.mode);
        h.store_u32(counter, static_cast<uint32_t>(c.counter));
        h.call(h.address_of("patch_hud_helper_80801ad0"));
        EXPECT_EQ(static_cast<int32_t>(h.load_u32(counter)), c.counter_after) << c.counter;
        if (c.travelled < 0) {
            EXPECT_TRUE(commands(h).empty());
            EXPECT_TRUE(h.calls().empty());
            continue;
        }
        // The bars move towards each other by the same amount: left runs from -1878 to -598 and
        // right from 1880 to 600. Halfway they stand at -1238 and 1240.
        const int32_t left = c.travelled - 1878, right = 1880 - c.travelled;
        EXPECT_EQ(commands(h),
                  (std::vector<Words>{{0xB900031D, 0x0F0A4000},
                                      {0xFCFFFFFF, 0xFFFDF6FB},
                                      {0xFA000000, 0x000000FF},
                                      {0x64000002, 0x01000000, halves(left, 0), halves(left, 0x3C0), 0, 0},
                                      {0x64000002, 0x02001000, halves(right, 0), halves(right, 0x3C0), 0, 0},
                                      {0xED000000, 0x035003C0}}))
            << c.counter;
        EXPECT_EQ(h.calls_of(main_section, 0x800B8FA8).size(), 1u);
    }
}

} // namespace
} // namespace zorvek::patches::testing
