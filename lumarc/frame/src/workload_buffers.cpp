/*
 * Describes a workload's draw arrays as uploads into the GPU buffers of its slot, and sizes the
 * buffers that the vertex processing writes. drawDataUploads only pairs array memory with
 * destination buffers, strides and view formats; copying is left to the uploader that receives the
 * list. ensureVertexOutputs replaces an output buffer only when it is missing or too small, so
 * repeated calls with similar workloads keep the same buffers.
 */
#include "lumarc/frame/workload_buffers.hpp"

#include <cstdio>

namespace Lumarc {
namespace {

using quarn::RenderFormat;
namespace Flag = quarn::RenderBufferFlag;

// The result borrows both the array's memory and the buffer pair. The vector must therefore not be
// resized or destroyed until the uploader has finished reading it.
template <typename T>
BufferUpload upload(const std::vector<T>& array, uint64_t stride, quarn::RenderBufferFlags flags,
                    std::vector<RenderFormat> formats, BufferPair& pair) {
    BufferUpload result;
    result.data = array.data();
    result.begin = 0;
    // The range counts strides, not vector elements: 10 elements of 12 bytes with a stride of 4
    // give an end of 30. An empty array gives the empty range 0 to 0.
    result.end = array.size() * sizeof(T) / stride;
    result.stride = stride;
    result.bufferFlags = flags;
    result.formats = std::move(formats);
    result.bufferPair = &pair;
    return result;
}

// (1.5 x bytes + 255) rounded down to 256.
uint64_t grownOutputSize(uint64_t bytes) {
    // 1000 bytes become 1500, and (1500 + 255) / 256 * 256 gives 1536, so the result is not below
    // the requested size.
    return (bytes * 3 / 2 + 255) / 256 * 256;
}

} // namespace

// The returned entries point into the workload and into this object's buffers, so both must
// outlive the upload.
std::vector<BufferUpload> WorkloadBuffers::drawDataUploads(const Workload& workload, bool raytracing) {
    const DrawData& d = workload.drawData;
    using S = DrawBufferSlot;
    const quarn::RenderBufferFlags formattedStorage = Flag::FORMATTED | Flag::STORAGE;
    // The ray tracing flag is added only on request, since the face indices then also feed
    // acceleration structure builds.
    const quarn::RenderBufferFlags indices =
        Flag::INDEX | Flag::STORAGE | (raytracing ? Flag::ACCELERATION_STRUCTURE_INPUT : 0u);
    return {
        upload(d.positions, 2, Flag::FORMATTED, {RenderFormat::R16_SINT}, draw(S::Positions)),
        upload(d.positionDeltas, 2, Flag::FORMATTED, {RenderFormat::R16_SINT}, draw(S::PositionDeltas)),
        upload(d.texcoords, 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, draw(S::Texcoords)),
        upload(d.texcoordDeltas, 4, Flag::FORMATTED, {RenderFormat::R32_FLOAT}, draw(S::TexcoordDeltas)),
        upload(d.normalColors, 1, formattedStorage, {RenderFormat::R8_UINT, RenderFormat::R8_SINT},
               draw(S::NormalColors)),
        upload(d.vertexViewProjIndices, 2, formattedStorage, {RenderFormat::R16_UINT},
               draw(S::ViewProjIndices)),
        upload(d.vertexWorldIndices, 2, formattedStorage, {RenderFormat::R16_UINT}, draw(S::WorldIndices)),
        upload(d.vertexFogIndices, 2, formattedStorage, {RenderFormat::R16_UINT}, draw(S::FogIndices)),
        upload(d.vertexLightIndices, 2, formattedStorage, {RenderFormat::R16_UINT}, draw(S::LightIndices)),
        upload(d.vertexLightCounts, 1, formattedStorage, {RenderFormat::R8_UINT}, draw(S::LightCounts)),
        upload(d.vertexLookAtIndices, 2, formattedStorage, {RenderFormat::R16_UINT}, draw(S::LookAtIndices)),
        upload(d.faceIndices, 4, indices, {}, draw(S::FaceIndices)),
        upload(d.vertexModifications, 4, Flag::FORMATTED, {RenderFormat::R32_UINT},
               draw(S::VertexModifications)),
        upload(d.rdpParams, sizeof(RDPParams), Flag::STORAGE, {}, draw(S::RDPParams)),
        upload(d.renderParams, sizeof(RenderParams), Flag::STORAGE, {}, draw(S::RenderParams)),
        upload(d.renderIndices, sizeof(RenderIndices), Flag::STORAGE, {}, draw(S::RenderIndices)),
        upload(d.rdpTiles, sizeof(RDPTile), Flag::STORAGE, {}, draw(S::RDPTiles)),
        upload(d.rspViewports, sizeof(RSPViewport), Flag::STORAGE, {}, draw(S::Viewports)),
        upload(d.rspFogs, sizeof(RSPFog), Flag::STORAGE, {}, draw(S::Fogs)),
        upload(d.rspLights, sizeof(RSPLight), Flag::STORAGE, {}, draw(S::Lights)),
        upload(d.lookAts, sizeof(RSPLookAt), Flag::STORAGE, {}, draw(S::LookAts)),
        upload(d.worldTransforms, sizeof(Matrix), Flag::STORAGE, {}, draw(S::WorldTransforms)),
        upload(d.viewProjTransforms, sizeof(Matrix), Flag::STORAGE, {}, draw(S::ViewProjTransforms)),
        upload(d.rectPositions, 4, Flag::VERTEX, {}, draw(S::RectPositions)),
        upload(d.rectTexcoords, 4, Flag::VERTEX, {}, draw(S::RectTexcoords)),
        upload(d.rectColors, 4, Flag::VERTEX, {}, draw(S::RectColors)),
    };
}

void WorkloadBuffers::ensureVertexOutputs(quarn::RenderDevice* device, const Workload& workload,
                                          bool raytracing) {
    const uint64_t vertexCount = workload.drawData.vertexWorldIndices.size();
    // Position i here, in flags and in vertexOutputs describes the same buffer, so the three must
    // be reordered or extended together with the loop bound below.
    constexpr uint64_t bytesPerVertex[] = {16, 8, 16, 16, 16, 16};
    const quarn::RenderBufferFlags written = Flag::STORAGE | Flag::UNORDERED_ACCESS;
    const quarn::RenderBufferFlags flags[] = {
        written | Flag::VERTEX,
        written | Flag::VERTEX,
        written | Flag::VERTEX,
        written | (raytracing ? Flag::ACCELERATION_STRUCTURE_INPUT : 0u),
        written,
        written,
    };
    auto grow = [&](VertexOutputBuffer& output, uint64_t needed, uint64_t size,
                    quarn::RenderBufferFlags bufferFlags) {
        // A large enough buffer is kept with its contents and its used count. Replacing it drops
        // both.
        if (output.capacity >= needed && output.buffer != nullptr) {
            return;
        }
        quarn::RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = quarn::RenderHeapType::DEFAULT;
        desc.flags = bufferFlags;
        output.buffer = device->createBuffer(desc);
        // A failed creation leaves a capacity of 0, so the next call tries again.
        output.capacity = output.buffer != nullptr ? size : 0;
        output.used = 0;
    };
    for (uint32_t i = 0; i < 6; i++) {
        // With 100 vertices the first buffer needs 1600 bytes and gets 2560, which lasts up to 160
        // vertices. An empty workload is sized as if it had one vertex, so no zero-sized buffer is
        // requested.
        const uint64_t needed = bytesPerVertex[i] * std::max<uint64_t>(vertexCount, 1);
        grow(vertexOutputs[i], needed, grownOutputSize(needed), flags[i]);
    }
    // Needs 4 bytes per index but allocates 6, the same half again of headroom: 100 indices need
    // 400 bytes and get 768.
    const uint64_t testIndices = std::max<uint64_t>(workload.testZIndexCount, 1);
    grow(output(VertexOutput::TestZFaceIndices), 4 * testIndices, (6 * testIndices + 255) / 256 * 256,
         Flag::INDEX | Flag::STORAGE | Flag::UNORDERED_ACCESS);
}

} // namespace Lumarc
