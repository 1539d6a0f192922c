/*
 * Replays a harness's guest memory through the Lumarc interpreter, and turns a group seen by the
 * walker into the same TransformGroup record that the interpreter keeps. walk_in_renderer takes
 * its renderer from renderer_over, gives it a workload and runs the task's display list into it.
 * Guest memory is copied, so later writes to the harness do not reach a renderer already built.
 */
#include "renderer_walk.hpp"

#include <cstring>

namespace zorvek::patches::testing {
namespace {

constexpr Lumarc::testing::TestMicrocode f3dex_build{49, 0x1390, 0x420};
// The console's memory and the patch set's, up to where mod code begins.
constexpr uint32_t copied_bytes = 0x01000000;

} // namespace

std::vector<Lumarc::TransformGroup> RendererWalk::groups() const {
    // The min keeps an empty record valid: with none recorded the range is empty, with three the
    // last two are returned.
    const auto& recorded = workload->drawData.transformGroups;
    return {recorded.begin() + std::min<size_t>(1, recorded.size()), recorded.end()};
}

std::unique_ptr<Lumarc::testing::Harness> renderer_over(const Harness& harness) {
    auto renderer =
        std::make_unique<Lumarc::testing::Harness>(Lumarc::testing::databaseFor(f3dex_build, "F3DEX 1.23"));
    // Must come before placeMicrocode: copied later, these 16 MiB would overwrite anything it had
    // put there.
    std::memcpy(renderer->rdram(), harness.rdram(), copied_bytes);
    renderer->placeMicrocode(f3dex_build);
    renderer->interpreter.loadUCode(Lumarc::testing::text_address, Lumarc::testing::data_address, true);
    return renderer;
}

RendererWalk walk_in_renderer(const Harness& harness, uint32_t task) {
    RendererWalk walk{renderer_over(harness), std::make_unique<Lumarc::Workload>()};
    Lumarc::testing::Harness& renderer = *walk.renderer;
    walk.workload->begin(0);
    // The state holds a bare pointer. It survives the return of walk, since moving the unique_ptr
    // leaves the workload where it is.
    renderer.state.workload = walk.workload.get();
    // Strips the top three address bits: 0x80123450 becomes physical 0x00123450.
    const uint32_t preamble = harness.load_u32(task + 0x30) & 0x1FFFFFFF;
    renderer.state.rsp->reset();
    renderer.interpreter.processDisplayLists(preamble, renderer.state.fromRDRAM(preamble));
    renderer.state.flushDrawCall();
    return walk;
}

Lumarc::TransformGroup renderer_group(const OpenedGroup& group) {
    // Laid out as list command 12, so that the renderer's own decoder splits the flags word.
    const uint32_t words[4] = {uint32_t{Lumarc::patches_extended_opcode} << 24 | 12, group.id, group.flags,
                               0};
    Lumarc::ExtendedOperands::MatrixGroup fields;
    fields.decode(words);
    const auto mode = [](uint32_t value) { return static_cast<uint8_t>(value); };
    Lumarc::TransformGroup settings;
    settings.id = fields.groupId;
    settings.decompose = mode(fields.decompose);
    settings.position = mode(fields.position);
    settings.rotation = mode(fields.rotation);
    settings.scale = mode(fields.scale);
    settings.skew = mode(fields.skew);
    settings.perspective = mode(fields.perspective);
    settings.vertex = mode(fields.vertex);
    settings.texcoord = mode(fields.texcoord);
    settings.tile = mode(fields.tile);
    settings.lookAt = mode(fields.lookAt);
    settings.ordering = mode(fields.ordering);
    settings.aspect = mode(fields.aspect);
    settings.editable = mode(fields.editable);
    return settings;
}

} // namespace zorvek::patches::testing
