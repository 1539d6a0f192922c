/*
 * Chooses which draw data has to be uploaded again for an interpolated frame, computes it and
 * submits it to the GPU. kindsFor() picks the kinds from the aspect scale, the camera and the
 * interpolation state. prepare() then interpolates each chosen kind, describes the results as
 * uploads into the workloads' buffers and passes them to that kind's uploader. The descriptions
 * point into the draw data instead of owning it, so interpolation has to come before them. setup()
 * must have made the uploaders first.
 */
#include "lumarc/frame/interpolated_draw_uploads.hpp"

#include <cmath>

namespace Lumarc {
namespace {

namespace Flag = quarn::RenderBufferFlag;
using quarn::RenderFormat;

// Elements [0, count) of `stride` bytes from `data`.
template <typename T>
BufferUpload upload(const std::vector<T>& data, uint64_t count, uint64_t stride,
                    quarn::RenderBufferFlags flags, std::vector<RenderFormat> formats, BufferPair& target) {
    BufferUpload result;
    // Just the address is kept, so the vector must not be resized or destroyed while the upload is
    // still to be read.
    result.data = data.data();
    result.begin = 0;
    result.end = count;
    result.stride = stride;
    result.bufferFlags = flags;
    result.formats = std::move(formats);
    result.bufferPair = &target;
    return result;
}

template <typename T>
BufferUpload storageUpload(const std::vector<T>& data, uint64_t count, BufferPair& target) {
    return upload(data, count, sizeof(T), Flag::STORAGE, {}, target);
}

const DrawData& drawData(const DrawDataContext& context, uint32_t slot) {
    return (*context.slots)[slot]->drawData;
}

} // namespace

std::vector<BufferUpload> deltaUploads(const FrameTransformSet& set, const WorkloadSlots& slots,
                                       const WorkloadBufferSlots& buffers) {
    std::vector<BufferUpload> result;
    for (const auto& [slot, flags] : set.deltaUploads()) {
        const DrawData& data = slots[slot]->drawData;
        WorkloadBuffers& target = *buffers[slot];
        // Each delta is a single component: 300 position values at stride 2 make 600 bytes, and
        // texcoord values take 4 bytes each. A workload with both flags set yields two uploads.
        if (flags.positions != 0) {
            result.push_back(upload(data.positionDeltas, data.positionDeltas.size(), 2, Flag::FORMATTED,
                                    {RenderFormat::R16_SINT}, target.draw(DrawBufferSlot::PositionDeltas)));
        }
        if (flags.texcoords != 0) {
            result.push_back(upload(data.texcoordDeltas, data.texcoordDeltas.size(), 4, Flag::FORMATTED,
                                    {RenderFormat::R32_FLOAT}, target.draw(DrawBufferSlot::TexcoordDeltas)));
        }
    }
    return result;
}

namespace {

// The blended copy of every blended workload, as many elements as its source holds.
template <typename T>
std::vector<BufferUpload>
blendedCopyUploads(const DrawDataContext& context, const WorkloadBufferSlots& buffers,
                   std::vector<T> DrawData::*copy, std::vector<T> DrawData::*source, DrawBufferSlot target) {
    std::vector<BufferUpload> result;
    for (const uint32_t slot : context.transformSet->workloads()) {
        if (context.blended(slot)) {
            const DrawData& data = drawData(context, slot);
            // The count comes from the source while the bytes come from the copy. The copy must
            // therefore already hold at least that many elements, or the upload would read past
            // its end; prepare interpolates first for this reason.
            result.push_back(storageUpload(data.*copy, (data.*source).size(), buffers[slot]->draw(target)));
        }
    }
    return result;
}

} // namespace

std::vector<BufferUpload> tileUploads(const DrawDataContext& context, const WorkloadBufferSlots& buffers) {
    return blendedCopyUploads(context, buffers, &DrawData::interpRdpTiles, &DrawData::rdpTiles,
                              DrawBufferSlot::RDPTiles);
}

std::vector<BufferUpload> lookAtUploads(const DrawDataContext& context, const WorkloadBufferSlots& buffers) {
    return blendedCopyUploads(context, buffers, &DrawData::interpLookAts, &DrawData::lookAts,
                              DrawBufferSlot::LookAts);
}

std::vector<BufferUpload> worldTransformUploads(const DrawDataContext& context,
                                                const WorkloadBufferSlots& buffers) {
    std::vector<BufferUpload> result;
    for (const uint32_t slot : context.transformSet->workloads()) {
        const DrawData& data = drawData(context, slot);
        const bool blended = context.blended(slot);
        const uint64_t count = data.worldTransforms.size();
        WorkloadBuffers& target = *buffers[slot];
        // Each workload yields three uploads, so 2 workloads give 6. One that is not blended sends
        // its current transforms as both the current and the previous ones, which leaves no
        // movement between them. Blended arrays need at least count elements, as the count is
        // taken from worldTransforms.
        result.push_back(storageUpload(blended ? data.interpWorldTransforms : data.worldTransforms, count,
                                       target.draw(DrawBufferSlot::WorldTransforms)));
        result.push_back(storageUpload(blended ? data.prevWorldTransforms : data.worldTransforms, count,
                                       target.draw(DrawBufferSlot::PrevWorldTransforms)));
        result.push_back(
            storageUpload(data.invTWorldTransforms, count, target.draw(DrawBufferSlot::InvTWorldTransforms)));
    }
    return result;
}

std::vector<BufferUpload> viewProjectionUploads(const DrawDataContext& context,
                                                const WorkloadBufferSlots& buffers) {
    std::vector<BufferUpload> result;
    for (const uint32_t slot : context.transformSet->workloads()) {
        const DrawData& data = drawData(context, slot);
        // Workloads are included whether blended or not, because the display matrices can also
        // change through aspect scale or a free camera. The count is that of the source matrices.
        result.push_back(storageUpload(data.displayViewProjTransforms, data.viewProjTransforms.size(),
                                       buffers[slot]->draw(DrawBufferSlot::ViewProjTransforms)));
    }
    return result;
}

// One uploader per kind lets prepare submit some kinds and leave the others alone, and lets the
// caller wait for just those submitted.
void InterpolatedDrawData::setup(quarn::RenderDevice* device) {
    viewProjections = std::make_unique<BufferUploader>(device);
    worldTransforms = std::make_unique<BufferUploader>(device);
    tiles = std::make_unique<BufferUploader>(device);
    lookAts = std::make_unique<BufferUploader>(device);
}

InterpolatedDrawData::Kinds InterpolatedDrawData::kindsFor(float aspectScale, bool previousPrepared,
                                                           bool freeCamera, const InterpolationFlags& flags) {
    Kinds kinds;
    // The tolerance absorbs float rounding around 1: a scale of 1.0 alone needs no new matrices,
    // while 1.333 does. Previous data or a free camera forces them at any scale.
    kinds.viewProjections = std::fabs(aspectScale - 1.0f) > 1e-6f || previousPrepared || freeCamera;
    kinds.worldTransforms = previousPrepared;
    kinds.tiles = flags.tileDeltasChanged;
    kinds.lookAts = flags.lookAtDeltasWritten;
    return kinds;
}

// Appends each uploader it submits to waitFor, without clearing the list or waiting itself. The
// caller has to wait for them before relying on the buffers, and the draw data they point into has
// to stay in place until then.
void InterpolatedDrawData::prepare(RenderWorker& worker, const DrawDataContext& context,
                                   const WorkloadBufferSlots& buffers, const Kinds& kinds,
                                   std::vector<BufferUploader*>& waitFor) {
    // Tiles and LookAts without a blended workload leave what the front uploaded.
    const auto submit = [&](BufferUploader& uploader, const std::vector<BufferUpload>& uploads, bool always) {
        if (always || !uploads.empty()) {
            uploader.submit(worker, uploads);
            waitFor.push_back(&uploader);
        }
    };
    if (kinds.viewProjections) {
        interpolateViewProjections(context);
        // View projections and world transforms cover all workloads of the set, so they are
        // submitted without the test for an empty list.
        submit(*viewProjections, viewProjectionUploads(context, buffers), true);
    }
    if (kinds.worldTransforms) {
        interpolateWorldTransforms(context);
        submit(*worldTransforms, worldTransformUploads(context, buffers), true);
    }
    if (kinds.tiles) {
        interpolateTiles(context);
        submit(*tiles, tileUploads(context, buffers), false);
    }
    if (kinds.lookAts) {
        interpolateLookAts(context);
        submit(*lookAts, lookAtUploads(context, buffers), false);
    }
}

} // namespace Lumarc
