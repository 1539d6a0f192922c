// Whole frames with everything the drawing patches group: the play view, every record of the
// seven object tables in both passes, skinned models through every skeleton pair, and the scenes of
// sections 8 and 9 through their overlays. The largest such frame fits the main list; two
// consecutive frames pass the walk and the renderer's interpreter with the same ids, and the
// renderer's pairing matches every transform of an order-0 group with its partner of the frame
// before, an id met more than once (the mirrored pass, the players' shadows) its k-th with the k-th.
#include "full_frame.hpp"
#include "harness/renderer_walk.hpp"
#include "lumarc/interpolation/frame_transform_set.hpp"
#include "play_frames.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace zorvek::patches::testing {
namespace {

struct FullFrames : PlayFrames {
    std::vector<RendererWalk> renderer_walks;
    uint32_t time = 100;

    explicit FullFrames(uint32_t models, bool scenes = true) {
        place(0);
        set_up_full_frame(h, models);
        // The scenes' models lie further up segment 6, in low memory.
        end_lists_at(h, model_memory + model_memory_size, 0x20000);
        // A record of no draw mode calls its callback word as its list.
        place_model_list(h, record_draw_callback);
        after_frame_draw = [this, models, scenes] { draw_full_frame_extras(h, models, time++, scenes); };
        on_submit = [this](uint32_t task) { renderer_walks.push_back(walk_in_renderer(h, task)); };
    }
};

// The largest frame: patch set 3's (every star on screen, the sky's points, stage 13's ground, all
// particles) with full object tables and 60 skinned models of 20 limbs.
TEST(FullFrames, TheWorstCaseFrameFitsTheMainList) {
    constexpr uint32_t models = 60;
    FullFrames run(models, false);
    make_largest_play_view(run.h);
    run.run(1);
    ASSERT_EQ(run.frames.size(), 2u);
    const ListWalk& frame = run.frames[1];
    EXPECT_TRUE(frame.faults.empty()) << frame.report();
    std::multiset<uint32_t> ids;
    size_t records = 0;
    for (const OpenedGroup& group : frame.groups) {
        ids.insert(group.id);
        records += (group.id >> 28) >= 1 && (group.id >> 28) <= 7;
    }
    for (uint32_t model = 0; model < models; model++) {
        const bool keyed =
            std::string(skeleton_pairs[model % skeleton_pairs.size()]) != "patch_draw_skeleton_untagged";
        for (uint32_t i = 0; i < model_limbs; i++) {
            EXPECT_EQ(ids.count(model_limb_id(model, i)), keyed ? 1u : 0u) << model << " " << i;
        }
    }
    // Both passes of every table, but the sprites, which are keyed by address outside these families.
    EXPECT_GE(records, 2u * (474u - 40u));
    const uint32_t main_list_bytes = run.h.load_u32(run.tasks[1] + 0x34);
    EXPECT_LE(main_list_bytes, 0x9C000u);
    std::printf("the worst-case frame's main list: %u of 0x9C000 bytes\n", main_list_bytes);
    EXPECT_EQ(run.view.printed.find("GfxPool out of bounds!"), std::string::npos);
}

// The group of world transform `i`, as the renderer recorded it.
const Lumarc::TransformGroup* group_of(const Lumarc::Workload& workload, uint32_t i) {
    const auto& data = workload.drawData;
    return i < data.worldTransformGroups.size() && data.worldTransformGroups[i] < data.transformGroups.size()
               ? &data.transformGroups[data.worldTransformGroups[i]]
               : nullptr;
}

// Each order-0 group id's world transforms, in the order the frame met them.
std::map<uint32_t, std::vector<uint32_t>> order_0_transforms(const Lumarc::Workload& workload) {
    std::map<uint32_t, std::vector<uint32_t>> found;
    for (uint32_t i = 0; i < workload.drawData.worldTransforms.size(); i++) {
        const Lumarc::TransformGroup* group = group_of(workload, i);
        if (group != nullptr && group->id != 0 && group->id != 0xFFFFFFFF && group->ordering == 0) {
            found[group->id].push_back(i);
        }
    }
    return found;
}

TEST(FullFrames, TwoConsecutiveFramesCarryTheSameIdsAndPairInTheRenderer) {
    FullFrames run(12);
    run.run(2);
    ASSERT_EQ(run.frames.size(), 3u);
    ASSERT_EQ(run.renderer_walks.size(), 3u);
    std::vector<uint32_t> ids[2];
    for (size_t f = 1; f < 3; f++) {
        const ListWalk& frame = run.frames[f];
        EXPECT_TRUE(frame.faults.empty()) << f << "\n" << frame.report();
        for (const OpenedGroup& group : frame.groups) {
            ids[f - 1].push_back(group.id);
        }
        const Lumarc::RSP& rsp = *run.renderer_walks[f].renderer->state.rsp;
        EXPECT_EQ(rsp.modelViewGroupStackSize, 1) << f;
        EXPECT_TRUE(run.renderer_walks[f].renderer->state.displayListStack.empty()) << f;
    }
    EXPECT_EQ(ids[0], ids[1]);
    // What the frame holds: limbs, records of every table in both passes (so ids met twice), the
    // scenes' entries and the section-9 props.
    std::map<uint32_t, size_t> occurrences;
    for (uint32_t id : ids[1]) {
        occurrences[id]++;
    }
    EXPECT_TRUE(occurrences.count(0x40050100)) << "a scenery record";
    EXPECT_EQ(occurrences[0x40050100], 2u) << "the mirrored pass repeats the record's id";
    EXPECT_EQ(occurrences[0x3000], shadowed_players) << "every player's shadow takes the viewing player's id";
    EXPECT_TRUE(occurrences.count(0xA000002E)) << "section 8's entry 14";
    EXPECT_TRUE(occurrences.count(0x06041070)) << "section 9's first prop";

    Lumarc::Workload& previous = *run.renderer_walks[1].workload;
    Lumarc::Workload& current = *run.renderer_walks[2].workload;
    Lumarc::WorkloadSlots slots = {&previous, &current, nullptr, nullptr};
    Lumarc::FrameTransformSet before, now;
    Lumarc::InterpolationFlags flags;
    const uint32_t previous_slot = 0, current_slot = 1;
    before.build(slots, &previous_slot, 1);
    before.prepareInterpolation(slots, Lumarc::FrameTransformSet{}, flags);
    now.build(slots, &current_slot, 1);
    now.prepareInterpolation(slots, before, flags);

    const auto previous_transforms = order_0_transforms(previous);
    const auto current_transforms = order_0_transforms(current);
    const Lumarc::WorkloadTransformStates& states = now.states(current_slot);
    size_t paired = 0, repeated = 0;
    for (const auto& [id, transforms] : current_transforms) {
        const auto partners = previous_transforms.find(id);
        ASSERT_NE(partners, previous_transforms.end()) << std::hex << id;
        ASSERT_EQ(partners->second.size(), transforms.size()) << std::hex << id;
        repeated += transforms.size() > 1;
        for (size_t k = 0; k < transforms.size(); k++) {
            const Lumarc::TransformInterpolationState& state = states.worldStates.at(transforms[k]);
            EXPECT_TRUE(state.matched) << std::hex << id << " #" << k;
            EXPECT_EQ(state.previousIndex, partners->second[k]) << std::hex << id << " #" << k;
            paired++;
        }
    }
    // The models' limbs, the records of both passes and the scenes' pieces: some 700 transforms, a
    // record's id met once a pass.
    EXPECT_GT(paired, 600u);
    EXPECT_GT(repeated, 200u);
    // The copies' order-1 groups (sparkles, the strip, the particles) go to the draw-call pairing.
    std::set<uint32_t> by_id;
    for (const auto& [id, index] : current.groupTransforms) {
        by_id.insert(index);
    }
    size_t order_1 = 0;
    for (uint32_t i = 0; i < current.drawData.worldTransforms.size(); i++) {
        const Lumarc::TransformGroup* group = group_of(current, i);
        if (group != nullptr && group->ordering == 1) {
            order_1++;
            EXPECT_EQ(by_id.count(i), 0u) << std::hex << group->id;
        }
    }
    EXPECT_GT(order_1, 10u);
}

} // namespace
} // namespace zorvek::patches::testing
