/*
 * Prepares and records the compute dispatches that turn the vertices of a workload into screen and
 * world outputs. Each processor works in two steps: setup claims the vertices not yet processed
 * and fills the descriptor set, then the record method emits barriers and dispatches from the
 * counts setup left in the members. Progress lives in the used cursors of the output buffers,
 * which setup already advances. Every setup therefore needs its recording before the next setup,
 * or the claimed vertices are never written.
 */
#include "lumarc/frame/rsp_processor.hpp"

#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"

namespace Lumarc {
namespace {

using S = DrawBufferSlot;
using O = VertexOutput;

// Has to match the group size declared in the compute shaders, because dispatchEntry turns item
// counts into group counts with it.
constexpr uint32_t vertexGroupSize = 64;

// Binds a draw buffer through one of its views. The view index lets one buffer appear under two
// bindings, as NormalColors does for colors (0) and normals (1).
void bindDraw(quarn::RenderDescriptorSet* set, uint32_t index, WorkloadBuffers& buffers, DrawBufferSlot slot,
              uint32_t viewIndex = 0) {
    set->setBuffer(index, buffers.draw(slot).gpuBuffer.get(), 0, nullptr, buffers.view(slot, viewIndex));
}

// Passes no view, unlike bindDraw, so the whole buffer is bound as it is.
void bindStructured(quarn::RenderDescriptorSet* set, uint32_t index, WorkloadBuffers& buffers,
                    DrawBufferSlot slot) {
    set->setBuffer(index, buffers.draw(slot).gpuBuffer.get());
}

void bindOutput(quarn::RenderDescriptorSet* set, uint32_t index, WorkloadBuffers& buffers,
                VertexOutput output) {
    set->setBuffer(index, buffers.output(output).buffer.get());
}

// The vertices from the cursor of the first output on, and the cursors advanced past them.
void claimVertices(RSPProcessConstants& constants, const Workload& workload, WorkloadBuffers& buffers,
                   std::initializer_list<std::pair<VertexOutput, uint64_t>> outputs) {
    // There is one world index per vertex, so the length of that list is the vertex count of the
    // workload.
    const uint64_t vertexCount = workload.drawData.vertexWorldIndices.size();
    // The cursor counts bytes, and only the first output's is read; the others must have advanced
    // in step with it. With 1600 bytes used at 16 per vertex, start is 100; if the workload holds
    // 250 vertices, 150 are claimed.
    const uint64_t start = buffers.output(outputs.begin()->first).used / outputs.begin()->second;
    constants.vertexStart = static_cast<uint32_t>(start);
    // The comparison keeps the unsigned subtraction from wrapping when the cursor is at or past
    // the end; the count is then 0.
    constants.vertexCount = static_cast<uint32_t>(vertexCount > start ? vertexCount - start : 0);
    for (const auto& [output, bytesPerVertex] : outputs) {
        // Each output advances by its own stride: 150 vertices add 2400 bytes at 16 per vertex and
        // 1200 at 8.
        buffers.output(output).used += bytesPerVertex * constants.vertexCount;
    }
}

void bufferBarriers(quarn::RenderCommandList* list, quarn::RenderBarrierStages stages,
                    quarn::RenderBufferAccess access, std::initializer_list<quarn::RenderBuffer*> buffers) {
    // Room for four barriers, with no check on the list length. A caller that passes more buffers
    // has to enlarge this array.
    quarn::RenderBufferBarrier barriers[4];
    uint32_t count = 0;
    for (quarn::RenderBuffer* buffer : buffers) {
        barriers[count++] = {buffer, access};
    }
    list->barriers(stages, barriers, count, nullptr, 0);
}

void dispatchEntry(quarn::RenderCommandList* list, const ShaderLibrary::PipelineEntry& entry,
                   const void* constants, uint32_t constantsSize, quarn::RenderDescriptorSet* set,
                   uint32_t count) {
    list->setPipeline(entry.pipeline.get());
    list->setComputePipelineLayout(entry.pipelineLayout.get());
    list->setComputePushConstants(0, constants, 0, constantsSize);
    list->setComputeDescriptorSet(set, 0);
    // Rounds up so that a partial group still runs: 64 items take one group, 65 take two. The last
    // group may reach past the count, which is why the exact count also travels in the push
    // constants.
    list->dispatch((count + vertexGroupSize - 1) / vertexGroupSize, 1, 1);
}

} // namespace

RSPProcessor::RSPProcessor(quarn::RenderDevice* device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(device)),
      modifySet(std::make_unique<RSPModifyDescriptorSet>(device)) {}

void RSPProcessor::setup(const Workload& workload, WorkloadBuffers& buffers, float prevFrameWeight,
                         float curFrameWeight) {
    constants.prevFrameWeight = prevFrameWeight;
    constants.curFrameWeight = curFrameWeight;
    // The numbers are bytes per vertex and must agree with what the shader writes, since the start
    // of the next claim is computed from them.
    claimVertices(constants, workload, buffers,
                  {{O::ScreenPositions, 16}, {O::ScreenTexcoords, 8}, {O::ScreenColors, 16}});
    RSPProcessDescriptorSet& p = *processSet;
    quarn::RenderDescriptorSet* set = p.set.get();
    bindDraw(set, p.srcPos, buffers, S::Positions);
    bindDraw(set, p.srcVel, buffers, S::PositionDeltas);
    bindDraw(set, p.srcTc, buffers, S::Texcoords);
    bindDraw(set, p.srcTcVel, buffers, S::TexcoordDeltas);
    bindDraw(set, p.srcCol, buffers, S::NormalColors, 0);
    // Same buffer as srcCol, read through its second view.
    bindDraw(set, p.srcNorm, buffers, S::NormalColors, 1);
    bindDraw(set, p.srcViewProjIndices, buffers, S::ViewProjIndices);
    bindDraw(set, p.srcWorldIndices, buffers, S::WorldIndices);
    bindDraw(set, p.srcFogIndices, buffers, S::FogIndices);
    bindDraw(set, p.srcLightIndices, buffers, S::LightIndices);
    bindDraw(set, p.srcLightCounts, buffers, S::LightCounts);
    bindDraw(set, p.srcLookAtIndices, buffers, S::LookAtIndices);
    bindStructured(set, p.rspViewportVector, buffers, S::Viewports);
    bindStructured(set, p.rspFogVector, buffers, S::Fogs);
    bindStructured(set, p.rspLightVector, buffers, S::Lights);
    bindStructured(set, p.rspLookAtVector, buffers, S::LookAts);
    bindStructured(set, p.viewProjTransforms, buffers, S::ViewProjTransforms);
    bindStructured(set, p.worldTransforms, buffers, S::WorldTransforms);
    bindOutput(set, p.dstPos, buffers, O::ScreenPositions);
    bindOutput(set, p.dstTc, buffers, O::ScreenTexcoords);
    bindOutput(set, p.dstCol, buffers, O::ScreenColors);

    // Each modification takes two entries, so 10 entries give a count of 5. Unlike the vertices,
    // the modifications have no cursor: every setup covers the whole list again.
    modifyCount = static_cast<uint32_t>(workload.drawData.vertexModifications.size() / 2);
    bindDraw(modifySet->set.get(), modifySet->srcModifyPos, buffers, S::VertexModifications);
    // The modify pass writes into the same position buffer that the process pass fills.
    bindOutput(modifySet->set.get(), modifySet->screenPos, buffers, O::ScreenPositions);
}

void RSPProcessor::recordDispatches(RenderWorker* worker, const ShaderLibrary* library,
                                    WorkloadBuffers& buffers) {
    quarn::RenderCommandList* list = worker->commandList.get();
    using quarn::RenderBufferAccess;
    namespace Stage = quarn::RenderBarrierStage;
    quarn::RenderBuffer* positions = buffers.output(O::ScreenPositions).buffer.get();
    if (constants.vertexCount > 0) {
        quarn::RenderBuffer* texcoords = buffers.output(O::ScreenTexcoords).buffer.get();
        quarn::RenderBuffer* colors = buffers.output(O::ScreenColors).buffer.get();
        // Moves the outputs to compute writes before the dispatch; the matching barrier afterwards
        // makes the results visible to the graphics stage.
        bufferBarriers(list, Stage::COMPUTE, RenderBufferAccess::WRITE, {positions, texcoords, colors});
        dispatchEntry(list, library->rspProcess, &constants, sizeof(constants), processSet->set.get(),
                      constants.vertexCount);
        bufferBarriers(list, Stage::GRAPHICS, RenderBufferAccess::READ, {positions, texcoords, colors});
    }
    // Runs after the process pass, which would otherwise overwrite the modified positions. It does
    // not depend on new vertices, so modifications are applied even when vertexCount is 0.
    if (modifyCount > 0) {
        // The positions may have just been handed to graphics reads, so they go back to compute
        // writes here, which also orders this pass after the previous one.
        bufferBarriers(list, Stage::COMPUTE, RenderBufferAccess::WRITE, {positions});
        dispatchEntry(list, library->rspModify, &modifyCount, sizeof(modifyCount), modifySet->set.get(),
                      modifyCount);
        bufferBarriers(list, Stage::GRAPHICS, RenderBufferAccess::READ, {positions});
    }
}

RSPWorldProcessor::RSPWorldProcessor(quarn::RenderDevice* device)
    : worldSet(std::make_unique<RSPWorldDescriptorSet>(device)) {}

void RSPWorldProcessor::setup(const Workload& workload, WorkloadBuffers& buffers, float prevFrameWeight,
                              float curFrameWeight) {
    constants.prevFrameWeight = prevFrameWeight;
    constants.curFrameWeight = curFrameWeight;
    // Claims on the cursors of the world outputs, so this processor advances independently of
    // RSPProcessor over the same workload.
    claimVertices(constants, workload, buffers,
                  {{O::WorldPositions, 16}, {O::WorldNormals, 16}, {O::WorldVelocities, 16}});
    RSPWorldDescriptorSet& w = *worldSet;
    quarn::RenderDescriptorSet* set = w.set.get();
    bindDraw(set, w.srcPos, buffers, S::Positions);
    bindDraw(set, w.srcVel, buffers, S::PositionDeltas);
    bindDraw(set, w.srcNorm, buffers, S::NormalColors, 1);
    bindDraw(set, w.srcIndices, buffers, S::WorldIndices);
    bindStructured(set, w.worldMats, buffers, S::WorldTransforms);
    bindStructured(set, w.invTWorldMats, buffers, S::InvTWorldTransforms);
    // Bound next to the current transforms, so the shader has both the previous and the current
    // matrices at hand.
    bindStructured(set, w.prevWorldMats, buffers, S::PrevWorldTransforms);
    bindOutput(set, w.dstPos, buffers, O::WorldPositions);
    bindOutput(set, w.dstNorm, buffers, O::WorldNormals);
    bindOutput(set, w.dstVel, buffers, O::WorldVelocities);
}

void RSPWorldProcessor::recordDispatch(RenderWorker* worker, const ShaderLibrary* library,
                                       WorkloadBuffers& buffers) {
    // Nothing new was claimed, so the outputs keep their contents and need no barriers.
    if (constants.vertexCount == 0) {
        return;
    }
    quarn::RenderCommandList* list = worker->commandList.get();
    using quarn::RenderBufferAccess;
    namespace Stage = quarn::RenderBarrierStage;
    quarn::RenderBuffer* positions = buffers.output(O::WorldPositions).buffer.get();
    quarn::RenderBuffer* normals = buffers.output(O::WorldNormals).buffer.get();
    quarn::RenderBuffer* velocities = buffers.output(O::WorldVelocities).buffer.get();
    bufferBarriers(list, Stage::COMPUTE, RenderBufferAccess::WRITE, {positions, normals, velocities});
    dispatchEntry(list, library->rspWorld, &constants, sizeof(constants), worldSet->set.get(),
                  constants.vertexCount);
    // The world outputs are released to compute reads, not to graphics as the screen outputs are.
    // A graphics pass that reads them needs a barrier of its own.
    bufferBarriers(list, Stage::COMPUTE, RenderBufferAccess::READ, {positions, normals, velocities});
}

} // namespace Lumarc
