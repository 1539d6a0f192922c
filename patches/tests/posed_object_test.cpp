// Section 7's posed objects, translated, against the harness and the grouping skeleton draw: each
// object's frame posed, its limbs in groups keyed by its own address, and the overlay's limb callback
// keeping limb 13 out of every drawing.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>
#include <set>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t section_7 = 7, limb_callback = 0x8018767C;
constexpr uint32_t skeleton = 0x06014844, first_limb = 0x06015000, limb_count = 15;
constexpr uint32_t segment_6_base = 0x00400000;

uint32_t guest(uint32_t segmented) {
    return 0x80000000 + segment_6_base + (segmented & 0xFFFFFF);
}
uint32_t limb_list(uint32_t i) {
    return 0x0A000000 + i;
}

struct Posed {
    Harness h;
    PlayView view{h};

    // A chain of 15 limbs, each with a list of its own; the overlay's callback clears limb 13's list
    // as the game's does.
    Posed() {
        overlays::load_overlays(0x00E9F1D0, 0x80187520, 0x20A10);
        h.store_u32(0x800E1FD0 + 4 * 6, segment_6_base);
        for (uint32_t i = 0; i < limb_count; i++) {
            const uint32_t limb = first_limb + 0x20 * i;
            h.store_u32(guest(skeleton) + 4 * i, limb);
            h.store_u32(guest(limb), limb_list(i));
            h.store_u32(guest(limb) + 0x1C, i + 1 < limb_count ? limb + 0x20 : 0);
        }
        h.script(section_7, limb_callback, [](Harness& g, zorvek_context& ctx) {
            if (static_cast<int32_t>(ctx.r4) == 13) {
                g.store_u32(static_cast<uint32_t>(ctx.r5), 0);
            }
            ctx.r2 = 0;
        });
    }
    ListWalk draw(uint32_t object) {
        h.store_u32(cursor_word, list_start);
        ListWalk walk =
            walk_routine(h, [&] { h.call(h.address_of("patch_draw_object_8018769c"), {object}); });
        EXPECT_TRUE(walk.faults.empty()) << walk.report();
        return walk;
    }
};

TEST(PosedObject, TwoObjectsGetTwoLimbGroupSetsAndLimb13IsNeverDrawn) {
    Posed p;
    std::set<uint32_t> all_ids;
    const uint32_t objects[] = {0x80500000, 0x80500A40};
    for (uint32_t object : objects) {
        p.h.store_u16(object + 0xB6, static_cast<uint16_t>(-3 + static_cast<int>(object & 0xFF)));
        const ListWalk walk = p.draw(object);
        ASSERT_EQ(walk.groups.size(), limb_count);
        for (uint32_t i = 0; i < limb_count; i++) {
            // The limb's address, the low half of the object's +0x0C address, the limb's number.
            const uint32_t id =
                ((guest(first_limb + 0x20 * i) << 16) | ((object + 0x0C) & 0xFFFF) | 0x80000000) + i + 1;
            EXPECT_EQ(walk.groups[i].id, id) << "limb " << i;
            EXPECT_EQ(walk.groups[i].flags, 0x88AADu);
            all_ids.insert(walk.groups[i].id);
        }
        std::set<uint32_t> lists;
        for (const ListCommand& command : walk.commands) {
            if (command.extended == nullptr && command.words[0] == 0x06000000) {
                lists.insert(command.words[1]);
            }
        }
        for (uint32_t i = 0; i < limb_count; i++) {
            EXPECT_EQ(lists.count(limb_list(i)), i == 13 ? 0u : 1u) << "limb " << i;
        }
    }
    EXPECT_EQ(all_ids.size(), 2 * limb_count) << "no group of one object is the other's";

    // The pose: the animation at each object's signed frame into a table on the stack, which the
    // skeleton draw reads as its joints; the callback sees the object's +0x0C address as its data.
    const std::vector<Call> poses = p.h.calls_of(main_section, 0x8009AA20);
    ASSERT_EQ(poses.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(poses[i].a[0], 0x06014658u);
        EXPECT_EQ(static_cast<int32_t>(poses[i].a[1]), -3 + static_cast<int>(objects[i] & 0xFF));
        EXPECT_GT(poses[i].a[2], Harness::stack_top - Harness::stack_size);
        EXPECT_LT(poses[i].a[2], Harness::stack_top);
    }
    const std::vector<Call> callbacks = p.h.calls_of(section_7, limb_callback);
    ASSERT_EQ(callbacks.size(), 2 * limb_count);
    EXPECT_EQ(callbacks.front().stack[0], objects[0] + 0x0C);
    EXPECT_EQ(callbacks.back().stack[0], objects[1] + 0x0C);
}

} // namespace
} // namespace zorvek::patches::testing
