#include "lumarc/rsp.hpp"

#include "guest_access.hpp"
#include "lumarc/gbi.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/state.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lumarc {

RSP::RSP(State* state) : state(state) {
    std::fill(std::begin(modelViewStack), std::end(modelViewStack), Matrix::zero());
    std::fill(std::begin(modelViewSegmentedAddresses), std::end(modelViewSegmentedAddresses), 0);
    std::fill(std::begin(modelViewAddresses), std::end(modelViewAddresses), 0);
    for (Matrix* stack : {viewStack, projectionEstimateStack, projectionStack, invProjectionStack}) {
        std::fill(stack, stack + 16, Matrix::zero());
    }
    std::fill(std::begin(projectionSegmentedAddresses), std::end(projectionSegmentedAddresses), 0);
    std::fill(std::begin(projectionAddresses), std::end(projectionAddresses), 0);
    modelViewProjection = Matrix::zero();
    std::fill(std::begin(usedVertexSlots), std::end(usedVertexSlots), 0);
    texture = {};
    std::fill(std::begin(modelViewGroupStack), std::end(modelViewGroupStack), TransformGroup{});
    std::fill(std::begin(projectionGroupStack), std::end(projectionGroupStack), TransformGroup{});
    noN = false;
    cullBothMask = cullFrontMask = projectionFlag = loadFlag = pushFlag = shadingSmoothMask = 0;
    reset();
}

void RSP::reset() {
    modelViewStackSize = projectionStackSize = viewportStackSize = geometryModeStackSize =
        otherModeStackSize = 1;
    std::fill(std::begin(usedVertexSlots), std::end(usedVertexSlots), 0);
    std::fill(std::begin(modelViewStack), std::end(modelViewStack), Matrix::zero());
    std::fill(std::begin(modelViewSegmentedAddresses), std::end(modelViewSegmentedAddresses), 0);
    std::fill(std::begin(modelViewAddresses), std::end(modelViewAddresses), 0);
    viewStack[0] = projectionEstimateStack[0] = projectionStack[0] = invProjectionStack[0] = Matrix::zero();
    std::memset(vertexSlots, 0, sizeof(vertexSlots));
    std::fill(std::begin(vertexIndices), std::end(vertexIndices), 0);
    std::memset(lights, 0, sizeof(lights));
    std::fill(std::begin(segments), std::end(segments), 0);
    viewportStack[0] = {};
    clipRatios[0] = clipRatios[1] = 1;
    clipRatios[2] = clipRatios[3] = -1;
    texture = {};
    viewProjIndex = worldIndex = fogIndex = lightIndex = lookAtIndex = 0;
    lightCount = 0;
    projectionChanged = invProjectionValid = viewportChanged = false;
    projectionIndex = -1;
    lightsChanged = false;
    fog = {0.0f, 0.0f};
    modelViewProjection = Matrix::zero();
    modelViewProjectionChanged = modelViewProjectionForced = false;
    numLights = fogRecordIndex = lightRecordIndex = lightRecordCount = lookAtRecordIndex = 0;
    vertexColorBase = 0;
    lookAt = {};
    otherModeStack[0] = {0, 0x00080CFF};
    geometryModeStack[0] = 0x00800000;
    fogChanged = true;
    lookAtChanged = true;
    resetExtended();
}

void RSP::resetExtended() {
    viewportAlign = {0x800, 0, 0};
    vertexTestZMode = 0;
    vertexTestZIndex = 0;
    viewportOrigin = 0x800;
    modelViewGroupStackSize = projectionGroupStackSize = 1;
    modelViewGroupStack[0] = projectionGroupStack[0] = TransformGroup{};
    modelViewGroupChanged = projectionGroupChanged = false;
    modelViewGroupIndex = projectionGroupIndex = 0;
    floatMatrixA = floatMatrixB = floatMatrixBA = Matrix::identity();
    invFloatMatrixA = invFloatMatrixB = invFloatMatrixBA = Matrix::identity();
    forceBranchFlag = 0;
}

void RSP::setGBI(const GBI& gbi) {
    noN = (gbi.flags & GBIFlagNoN) != 0;
    cullBothMask = gbi.constant(GBIConstant::CullBoth);
    cullFrontMask = gbi.constant(GBIConstant::CullFront);
    projectionFlag = gbi.constant(GBIConstant::MatrixProjection);
    loadFlag = gbi.constant(GBIConstant::MatrixLoad);
    pushFlag = gbi.constant(GBIConstant::MatrixPush);
    shadingSmoothMask = gbi.constant(GBIConstant::ShadingSmooth);
}

void RSP::setNoN(bool on) {
    noN = on;
}

void RSP::setSegment(uint32_t index, uint32_t base) {
    segments[index & 0xF] = base;
}

uint32_t RSP::fromSegmentedUnmasked(uint32_t address) const {
    if ((address & 0x80000000u) != 0 && state->rdramExtended) {
        return address;
    }
    return (address & 0xFFFFFF) + segments[(address >> 24) & 0xF];
}

uint32_t RSP::fromSegmented(uint32_t address) const {
    const uint32_t unmasked = fromSegmentedUnmasked(address);
    if ((unmasked & 0x80000000u) != 0 && state->rdramExtended) {
        return unmasked & 0x7FFFFFFF;
    }
    return unmasked & 0xFFFFF8;
}

const uint8_t* RSP::guestRecord(uint32_t segmentedAddress, uint32_t size, const char* what,
                                uint32_t* translated) {
    const uint32_t address = fromSegmented(segmentedAddress);
    if (translated != nullptr) {
        *translated = address;
    }
    return state->rangeInRDRAM(address, size, what) ? state->fromRDRAM(address) : nullptr;
}

void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setColorImage(fmt, siz, width, fromSegmentedUnmasked(address));
}

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmentedUnmasked(address));
}

void RSP::setDepthImage(uint32_t address) {
    state->rdp->setDepthImage(fromSegmentedUnmasked(address));
}

void RSP::matrix(uint32_t address, uint8_t parameters) {
    uint32_t translated = 0;
    const uint8_t* bytes = guestRecord(address, 64, "a matrix", &translated);
    if (bytes == nullptr) {
        return;
    }
    const Matrix loaded = fixedMatrixToFloat(bytes);
    const bool load = (parameters & loadFlag) != 0;
    if ((parameters & projectionFlag) != 0) {
        const int top = projectionStackSize - 1;
        if (load) {
            projectionStack[top] = loaded;
            if (isNotZeroOrOne(loaded)) {
                estimateViewProjection(loaded, viewStack[top], projectionEstimateStack[top]);
            } else {
                projectionEstimateStack[top] = loaded;
                viewStack[top] = Matrix::identity();
            }
        } else {
            projectionStack[top] = multiply(loaded, projectionStack[top]);
            if (!isIdentityProjection(loaded) || isIdentityMatrix(loaded)) {
                projectionEstimateStack[top] = multiply(loaded, projectionEstimateStack[top]);
            } else {
                viewStack[top] = multiply(loaded, viewStack[top]);
            }
        }
        projectionSegmentedAddresses[top] = address;
        projectionAddresses[top] = translated;
        projectionChanged = true;
        invProjectionValid = false;
    } else {
        if ((parameters & pushFlag) != 0 && modelViewStackSize <= 31) {
            modelViewStack[modelViewStackSize] = modelViewStack[modelViewStackSize - 1];
            modelViewStackSize++;
        }
        const int top = modelViewStackSize - 1;
        modelViewStack[top] = load ? loaded : multiply(loaded, modelViewStack[top]);
        modelViewSegmentedAddresses[top] = address;
        modelViewAddresses[top] = translated;
    }
    modelViewProjectionChanged = true;
}

void RSP::popMatrix(uint32_t count) {
    // One step to the bottom level at most, whatever the count.
    const auto levels =
        static_cast<int32_t>(std::min<uint32_t>(count, static_cast<uint32_t>(modelViewStackSize - 1)));
    if (levels > 0) {
        modelViewStackSize -= levels;
        modelViewProjectionChanged = true;
    }
}

void RSP::pushProjectionMatrix() {
    if (projectionStackSize > 15) {
        return;
    }
    const int top = projectionStackSize - 1;
    viewStack[top + 1] = viewStack[top];
    projectionEstimateStack[top + 1] = projectionEstimateStack[top];
    projectionStack[top + 1] = projectionStack[top];
    invProjectionStack[top + 1] = invProjectionStack[top];
    projectionSegmentedAddresses[top + 1] = projectionSegmentedAddresses[top];
    projectionAddresses[top + 1] = projectionAddresses[top];
    projectionStackSize++;
}

void RSP::popProjectionMatrix() {
    if (projectionStackSize < 2) {
        return;
    }
    projectionStackSize--;
    modelViewProjectionChanged = true;
    projectionChanged = true;
    invProjectionValid = false;
}

void RSP::insertMatrix(uint16_t offset, uint32_t value) {
    uint32_t k = (uint32_t{offset} + 0x80) & 0xFFFF;
    if (k > 0xBF) {
        return;
    }
    Matrix* target;
    if (k >= 0x80) {
        target = &modelViewProjection;
        k -= 0x80;
        modelViewProjectionForced = true;
    } else if (k >= 0x40) {
        target = &projectionStack[projectionStackSize - 1];
        k -= 0x40;
        projectionChanged = true;
        invProjectionValid = false;
    } else {
        target = &modelViewStack[modelViewStackSize - 1];
    }
    const uint32_t element = k < 0x20 ? k : k - 0x20;
    const int row = static_cast<int>(element >> 3);
    const int column = static_cast<int>((element >> 1) & 3);
    if (k < 0x20) {
        setMatrixInteger(*target, row, column, value >> 16);
        setMatrixInteger(*target, row, column + 1, value & 0xFFFF);
    } else {
        setMatrixFraction(*target, row, column, value >> 16);
        setMatrixFraction(*target, row, column + 1, value & 0xFFFF);
    }
}

void RSP::forceMatrix(uint32_t address) {
    const uint8_t* bytes = guestRecord(address, 64, "a forced matrix", nullptr);
    if (bytes == nullptr) {
        return;
    }
    modelViewProjection = fixedMatrixToFloat(bytes);
    modelViewProjectionChanged = false;
    modelViewProjectionForced = true;
}

void RSP::computeModelViewProjection() {
    modelViewProjection = multiply(modelView(), projection());
    modelViewProjectionChanged = false;
    modelViewProjectionForced = false;
}

void RSP::loadFloatMatrix(uint32_t address, Matrix& slot, Matrix& inverseSlot) {
    const uint8_t* bytes = guestRecord(address, 64, "a float matrix", nullptr);
    if (bytes == nullptr) {
        return;
    }
    std::memcpy(&slot, bytes, sizeof(slot));
    inverseSlot = inverse(slot);
    floatMatrixBA = multiply(floatMatrixB, floatMatrixA);
    invFloatMatrixBA = inverse(floatMatrixBA);
    projectionChanged = true;
    modelViewProjectionChanged = true;
}

void RSP::setFloatMatrixA(uint32_t address) {
    loadFloatMatrix(address, floatMatrixA, invFloatMatrixA);
}

void RSP::setFloatMatrixB(uint32_t address) {
    loadFloatMatrix(address, floatMatrixB, invFloatMatrixB);
}

void RSP::setViewport(uint32_t address) {
    setViewport(address, viewportAlign.origin, viewportAlign.offsetX, viewportAlign.offsetY);
}

void RSP::setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    uint32_t translated = 0;
    if (guestRecord(address, 16, "a viewport", &translated) == nullptr) {
        return;
    }
    const auto component = [&](uint32_t index) {
        return static_cast<int16_t>(guestHalf(state->rdram, translated + 2 * index));
    };
    RSPViewport& top = viewportStack[viewportStackSize - 1];
    top.scale[0] = component(0) / 4.0f;
    top.scale[1] = component(1) / 4.0f;
    top.scale[2] = component(2) / 1024.0f;
    top.translate[0] = static_cast<float>(state->rdp->applyOrigin(component(4), origin) + offsetX) / 4.0f;
    top.translate[1] = static_cast<float>(component(5) + offsetY) / 4.0f;
    top.translate[2] = component(6) / 1024.0f;
    viewportOrigin = origin;
    viewportChanged = true;
}

void RSP::setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY) {
    viewportAlign = {origin, offsetX, offsetY};
}

void RSP::pushViewport() {
    if (viewportStackSize <= 15) {
        viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
        viewportStackSize++;
    }
}

void RSP::popViewport() {
    if (viewportStackSize >= 2) {
        viewportStackSize--;
        viewportChanged = true;
    }
}

void RSP::setClipRatio(uint32_t index, int16_t value) {
    // Only a malformed move-word reaches past the four ratios.
    if (index >= std::size(clipRatios)) {
        return;
    }
    clipRatios[index] = value;
    viewportChanged = true;
}

void RSP::setAllClipRatios(int16_t ratio) {
    clipRatios[0] = clipRatios[1] = ratio;
    clipRatios[2] = clipRatios[3] = static_cast<int16_t>(-ratio);
    viewportChanged = true;
}

void RSP::setLight(uint32_t index, uint32_t address) {
    // Eight light records; a malformed move-memory names a ninth.
    if (index >= std::size(lights)) {
        return;
    }
    const uint8_t* bytes = guestRecord(address, 16, "a light", nullptr);
    if (bytes == nullptr) {
        return;
    }
    std::memcpy(lights[index], bytes, 16);
    lightsChanged = true;
}

void RSP::setLightColor(uint32_t index, uint32_t value) {
    if (index >= std::size(lights)) {
        return;
    }
    std::memcpy(lights[index], &value, 4);
    std::memcpy(lights[index] + 4, &value, 4);
    lightsChanged = true;
}

void RSP::setLightCount(uint32_t count) {
    // lights[numLights] is the ambient light, so seven directional or positional lights at most.
    numLights = static_cast<int32_t>(std::min<uint32_t>(count & 0xFF, std::size(lights) - 1));
    lightsChanged = true;
}

void RSP::setLookAt(uint32_t which, uint32_t address) {
    uint32_t translated = 0;
    if (guestRecord(address, 16, "a look-at", &translated) == nullptr) {
        return;
    }
    float direction[3];
    for (uint32_t i = 0; i < 3; i++) {
        direction[i] = static_cast<int8_t>(guestByte(state->rdram, translated + 8 + i));
    }
    const float length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    float* target = which == 1 ? lookAt.y : lookAt.x;
    for (int i = 0; i < 3; i++) {
        target[i] = length == 0.0f ? 0.0f : direction[i] / length;
    }
    lookAtChanged = true;
}

void RSP::setLookAtVectors(const float x[3], const float y[3]) {
    std::copy(x, x + 3, lookAt.x);
    std::copy(y, y + 3, lookAt.y);
    lookAtChanged = true;
}

void RSP::setFog(int16_t mul, int16_t offset) {
    fog = {static_cast<float>(mul), static_cast<float>(offset)};
    fogChanged = true;
}

void RSP::setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT) {
    texture = {tile, static_cast<uint8_t>(level + 1), on, scaleS, scaleT};
}

void RSP::setVertexColorBase(uint32_t address) {
    vertexColorBase = fromSegmented(address);
}

void RSP::setGeometryMode(uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] |= bits;
    state->setDirty(DrawAttribute::GeometryMode);
}

void RSP::clearGeometryMode(uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] &= ~bits;
    state->setDirty(DrawAttribute::GeometryMode);
}

void RSP::modifyGeometryMode(uint32_t keep, uint32_t set) {
    uint32_t& top = geometryModeStack[geometryModeStackSize - 1];
    top = (top & keep) | set;
    state->setDirty(DrawAttribute::GeometryMode);
}

void RSP::pushGeometryMode() {
    if (geometryModeStackSize <= 15) {
        geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
        geometryModeStackSize++;
    }
}

void RSP::popGeometryMode() {
    if (geometryModeStackSize >= 2) {
        geometryModeStackSize--;
        state->setDirty(DrawAttribute::GeometryMode);
    }
}

void RSP::setOtherMode(uint32_t high, uint32_t low) {
    otherModeStack[otherModeStackSize - 1] = {low, high};
    state->rdp->setOtherMode(high, low);
}

namespace {

uint32_t replaceBits(uint32_t word, uint32_t length, uint32_t shift, uint32_t data) {
    const uint64_t mask = ((uint64_t{1} << std::min<uint32_t>(length, 32)) - 1)
                          << std::min<uint32_t>(shift, 32);
    return (word & ~static_cast<uint32_t>(mask)) | data;
}

} // namespace

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherModeStack[otherModeStackSize - 1];
    top.low = replaceBits(top.low, length, shift, data);
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherModeStack[otherModeStackSize - 1];
    top.high = replaceBits(top.high, length, shift, data);
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::pushOtherMode() {
    if (otherModeStackSize <= 15) {
        otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
        otherModeStackSize++;
    }
}

void RSP::popOtherMode() {
    if (otherModeStackSize >= 2) {
        otherModeStackSize--;
        const OtherMode& top = otherModeStack[otherModeStackSize - 1];
        state->rdp->setOtherMode(top.high, top.low);
    }
}

void RSP::setObjRenderMode(uint32_t mode) {
    objRenderMode = mode;
    state->setDirty(DrawAttribute::ObjRenderMode);
}

void RSP::matrixId(uint32_t id, bool push, bool projection, const uint8_t settings[13], bool edit,
                   bool edit2) {
    if (edit && edit2) {
        if (state->workload == nullptr) {
            return;
        }
        const uint32_t address = fromSegmented(id);
        DrawData& drawData = state->workload->drawData;
        const auto [first, last] = drawData.transformAddressMap.equal_range(address);
        for (auto it = first; it != last; ++it) {
            const uint32_t index = it->second;
            uint32_t group;
            if (projection && index < drawData.viewProjTransformGroups.size()) {
                group = drawData.viewProjTransformGroups[index];
            } else if (index < drawData.worldTransformGroups.size()) {
                group = drawData.worldTransformGroups[index];
            } else {
                continue;
            }
            if (group < drawData.transformGroups.size() && drawData.transformGroups[group].editable == 1) {
                std::memcpy(&drawData.transformGroups[group].decompose, settings, 13);
            }
        }
        return;
    }
    TransformGroup* stack = projection ? projectionGroupStack : modelViewGroupStack;
    int32_t& size = projection ? projectionGroupStackSize : modelViewGroupStackSize;
    if (push && size < 256) {
        size++;
    }
    TransformGroup& top = stack[size - 1];
    top.id = id;
    std::memcpy(&top.decompose, settings, 13);
    (projection ? projectionGroupChanged : modelViewGroupChanged) = true;
}

void RSP::popMatrixId(uint8_t count, bool projection) {
    int32_t& size = projection ? projectionGroupStackSize : modelViewGroupStackSize;
    for (uint8_t i = 0; i < count && size >= 2; i++) {
        size--;
        (projection ? projectionGroupChanged : modelViewGroupChanged) = true;
    }
}

} // namespace Lumarc
