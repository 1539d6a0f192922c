/*
 * Keeps the geometry state of the emulated RSP and turns guest vertices and triangles into rows
 * and face indices of the current workload. Commands change the tops of small stacks and raise
 * changed flags; the next vertex load appends the changed records to the workload's tables and
 * stamps its rows with their indices. A slot names the row last loaded or edited for it, and
 * triangles store rows, so earlier faces keep their vertices when a slot is reloaded. Triangle
 * bounds gather in a pending set, which is merged into tiles and drawn areas before the state they
 * depend on is replaced. setGBI has to supply the flag masks before matrices and triangles mean
 * anything.
 */
#include "lumarc/rsp.hpp"

#include "guest_access.hpp"
#include "kavrin/invariant.hpp"
#include "lumarc/gbi.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/state.hpp"
#include "triangle_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lumarc {

namespace {

// The bounded stacks keep their levels in parallel arrays of one capacity. A push raises the stack
// by one level holding a copy of the top in every array, and is ignored at capacity; a pop drops
// the top level and is ignored at one level. Both say whether they changed the stack.
template <size_t capacity, typename... Entries>
bool pushLevel(int32_t& size, Entries (&... levels)[capacity]) {
    if (size >= static_cast<int32_t>(capacity)) {
        return false;
    }
    ((levels[size] = levels[size - 1]), ...);
    size++;
    return true;
}

bool popLevel(int32_t& size) {
    // The bottom level stays, so the size is at least one and levels[size - 1] is valid for all
    // the setters that edit the top.
    if (size < 2) {
        return false;
    }
    size--;
    return true;
}

} // namespace

// The state pointer is set before the body runs, because reset() calls through it. While
// cullBothMask is zero, addTriangle's test against it holds for every mode, so no triangle is
// added until setGBI has run.
RSP::RSP(State* state) : state(state) {
    std::fill(std::begin(modelViewStack), std::end(modelViewStack), Matrix::zero());
    std::fill(std::begin(modelViewSegmentedAddresses), std::end(modelViewSegmentedAddresses), 0);
    std::fill(std::begin(modelViewAddresses), std::end(modelViewAddresses), 0);
    // These four stacks each have 16 levels, and all of them are cleared here; reset() clears only
    // the bottom one.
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

// Returns to the power-on state but keeps the masks from setGBI and the NoN setting. For several
// stacks only level 0 is rewritten, which is enough because pushLevel fills a level from the one
// below before it can be read.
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
    // With both changed flags cleared, the negative index is what makes the next vertex load add a
    // projection.
    projectionIndex = -1;
    lightsChanged = false;
    fog = {0.0f, 0.0f};
    modelViewProjection = Matrix::zero();
    modelViewProjectionChanged = modelViewProjectionForced = false;
    numLights = fogRecordIndex = lightRecordIndex = lightRecordCount = lookAtRecordIndex = 0;
    vertexColorBase = 0;
    lookAt = {};
    // The entry's order is low word first, then high, the reverse of setOtherMode's parameters.
    otherModeStack[0] = {0, 0x00080CFF};
    geometryModeStack[0] = 0x00800000;
    // Fog and look-at start out changed, so their first use records them. Lights start unchanged:
    // lit vertices get index 0 and a count of 0 until a light is set.
    fogChanged = true;
    lookAtChanged = true;
    forgetExtents(extentData); // every slot now names row 0
    resetExtended();
    state->triangleStateChanged();
}

// Origin 0x800 is the code that anchors nothing, as in the rectangles. Identity float matrices
// leave the recorded transforms as they are.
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

// Microcodes place the same flags at different bits, so the masks are looked up once here and the
// matrix and triangle methods test against them.
void RSP::setGBI(const GBI& gbi) {
    noN = (gbi.flags & GBIFlagNoN) != 0;
    cullBothMask = gbi.constant(GBIConstant::CullBoth);
    cullFrontMask = gbi.constant(GBIConstant::CullFront);
    projectionFlag = gbi.constant(GBIConstant::MatrixProjection);
    loadFlag = gbi.constant(GBIConstant::MatrixLoad);
    pushFlag = gbi.constant(GBIConstant::MatrixPush);
    shadingSmoothMask = gbi.constant(GBIConstant::ShadingSmooth);
    pointLighting = gbi.pointLighting;
}

// The flush comes before the change so that triangles already gathered are drawn with the setting
// they were issued under.
void RSP::setNoN(bool on) {
    if (on != noN) {
        state->flushDrawCall();
    }
    noN = on;
}

void RSP::setSegment(uint32_t index, uint32_t base) {
    segments[index & 0xF] = base;
}

// Bits 24 to 27 pick the segment and the low 24 bits are the offset: with segment 6 at 0x200000,
// 0x06001000 gives 0x201000. In extended memory mode an address with the top bit set is already
// direct and passes through.
uint32_t RSP::fromSegmentedUnmasked(uint32_t address) const {
    if ((address & 0x80000000u) != 0 && state->rdramExtended) {
        return address;
    }
    return (address & 0xFFFFFF) + segments[(address >> 24) & 0xF];
}

// Drops the marker bit of an extended address, and otherwise limits the address to 16 MB and
// rounds it down to eight bytes, so 0x201004 becomes 0x201000.
uint32_t RSP::fromSegmented(uint32_t address) const {
    const uint32_t unmasked = fromSegmentedUnmasked(address);
    if ((unmasked & 0x80000000u) != 0 && state->rdramExtended) {
        return unmasked & 0x7FFFFFFF;
    }
    return unmasked & 0xFFFFF8;
}

// Translates the address and returns a pointer to the record, or null when its whole size does not
// lie in RDRAM. The translated address is written even then, so callers must test the pointer
// before using it.
const uint8_t* RSP::guestRecord(uint32_t segmentedAddress, uint32_t size, const char* what,
                                uint32_t* translated) {
    const uint32_t address = fromSegmented(segmentedAddress);
    if (translated != nullptr) {
        *translated = address;
    }
    return state->rangeInRDRAM(address, size, what) ? state->fromRDRAM(address) : nullptr;
}

// The image setters pass the address without the eight-byte rounding and with the extended marker
// bit still in place, so the RDP receives both.
void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setColorImage(fmt, siz, width, fromSegmentedUnmasked(address));
}

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmentedUnmasked(address));
}

void RSP::setDepthImage(uint32_t address) {
    state->rdp->setDepthImage(fromSegmentedUnmasked(address));
}

// Vectors are rows, so multiplying the loaded matrix from the left applies it to a vertex before
// what is already on the stack. A matrix outside RDRAM changes nothing, not even the stack's
// height.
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
            // The projection stack holds the whole product, while the view and the estimate hold a
            // guess at its two factors. Only a matrix with entries other than zero and one is
            // split; others count as pure projection with an identity view.
            if (isNotZeroOrOne(loaded)) {
                estimateViewProjection(loaded, viewStack[top], projectionEstimateStack[top]);
            } else {
                projectionEstimateStack[top] = loaded;
                viewStack[top] = Matrix::identity();
            }
        } else {
            projectionStack[top] = multiply(loaded, projectionStack[top]);
            // A matrix with an identity projection part that is not itself the identity is taken
            // as camera movement and goes to the view. Everything else is folded into the
            // estimated projection.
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
        state->triangleStateChanged();
    } else {
        // The push copies the top before it is loaded or multiplied, so a later pop brings the old
        // matrix back. On a full stack the push does nothing and the top is overwritten. The push
        // flag has no effect on projection matrices.
        if ((parameters & pushFlag) != 0) {
            pushLevel(modelViewStackSize, modelViewStack);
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
    // With three levels, a count of 5 drops two. At the bottom level nothing changes, so no new
    // transform is recorded.
    if (levels > 0) {
        modelViewStackSize -= levels;
        modelViewProjectionChanged = true;
    }
}

// The six arrays describe one level together and must rise together. The inverse is copied as
// well, so invProjectionValid still holds for the new top and no flag needs changing.
void RSP::pushProjectionMatrix() {
    pushLevel(projectionStackSize, viewStack, projectionEstimateStack, projectionStack, invProjectionStack,
              projectionSegmentedAddresses, projectionAddresses);
}

void RSP::popProjectionMatrix() {
    if (!popLevel(projectionStackSize)) {
        return;
    }
    modelViewProjectionChanged = true;
    projectionChanged = true;
    // One flag covers the inverse of whichever level is on top, so it cannot vouch for the level
    // just uncovered.
    invProjectionValid = false;
    state->triangleStateChanged();
}

void RSP::insertMatrix(uint16_t offset, uint32_t value) {
    // Adding 0x80 in 16 bits lines up three matrices of 0x40 bytes: offsets from 0xFF80 reach the
    // model-view, from 0xFFC0 the projection, and 0 to 0x3F the combined matrix. Anything else is
    // ignored.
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
    // The first 0x20 bytes of a matrix are the integer halves and the rest the fractions, at two
    // bytes an element. Offset 0x24 lands on element byte 4 of the fractions, row 0 and column 2,
    // and the word's low half goes to column 3.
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
    // Clearing the changed flag keeps the next vertex load from replacing the forced matrix with
    // the product of the stacks. The forced flag tells it to derive the world transform from this
    // matrix.
    modelViewProjectionChanged = false;
    modelViewProjectionForced = true;
}

// The model-view comes first in the product because vertices are row vectors.
void RSP::computeModelViewProjection() {
    modelViewProjection = multiply(modelView(), projection());
    modelViewProjectionChanged = false;
    modelViewProjectionForced = false;
}

// Takes 64 bytes as ready floats, without the fixed-point conversion of matrix(). The slot must be
// one of the two members, since the product and its inverse are rebuilt from those after the copy.
void RSP::loadFloatMatrix(uint32_t address, Matrix& slot, Matrix& inverseSlot) {
    const uint8_t* bytes = guestRecord(address, 64, "a float matrix", nullptr);
    if (bytes == nullptr) {
        return;
    }
    std::memcpy(&slot, bytes, sizeof(slot));
    inverseSlot = inverse(slot);
    floatMatrixBA = multiply(floatMatrixB, floatMatrixA);
    invFloatMatrixBA = inverse(floatMatrixBA);
    // World transforms are recorded times this product and view-projections times its inverse, so
    // the two cancel out over the whole chain. Both must be recorded again, or old and new factors
    // would mix.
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

// Replaces the top viewport. The record is eight halfwords: three scales and three translations
// with an unused one after each group. Only the horizontal translation is anchored at an origin.
void RSP::setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    uint32_t translated = 0;
    if (guestRecord(address, 16, "a viewport", &translated) == nullptr) {
        return;
    }
    const auto component = [&](uint32_t index) {
        return static_cast<int16_t>(guestHalf(state->rdram, translated + 2 * index));
    };
    RSPViewport& top = viewportStack[viewportStackSize - 1];
    // X and y are in quarter pixels, so a scale of 640 means 160 pixels. Depth is divided by 1024,
    // which branchZ multiplies back in.
    top.scale[0] = component(0) / 4.0f;
    top.scale[1] = component(1) / 4.0f;
    top.scale[2] = component(2) / 1024.0f;
    top.translate[0] = static_cast<float>(state->rdp->applyOrigin(component(4), origin) + offsetX) / 4.0f;
    top.translate[1] = static_cast<float>(component(5) + offsetY) / 4.0f;
    top.translate[2] = component(6) / 1024.0f;
    viewportOrigin = origin;
    viewportChanged = true;
}

// Takes effect with the next setViewport that names no alignment of its own; the current viewport
// does not move.
void RSP::setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY) {
    viewportAlign = {origin, offsetX, offsetY};
}

// The new top equals the old one, so the viewport is not marked as changed.
void RSP::pushViewport() {
    pushLevel(viewportStackSize, viewportStack);
}

void RSP::popViewport() {
    if (popLevel(viewportStackSize)) {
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

// The first two ratios are positive and the last two negative: 2 gives 2, 2, -2, -2. They are
// recorded alongside the viewport, which is why viewportChanged is raised.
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
    // The bytes are kept in the guest's word order as they lie in memory, so readers flip the byte
    // index with ^ 3.
    std::memcpy(lights[index], bytes, 16);
    lightsChanged = true;
}

void RSP::setLightColor(uint32_t index, uint32_t value) {
    if (index >= std::size(lights)) {
        return;
    }
    // A light record holds its colour twice, in its first two words, and both copies are set.
    std::memcpy(lights[index], &value, 4);
    std::memcpy(lights[index] + 4, &value, 4);
    lightsChanged = true;
}

// Only the low byte counts, and it is capped: 0xFF gives 7.
void RSP::setLightCount(uint32_t count) {
    // lights[numLights] is the ambient light, so seven directional or positional lights at most.
    numLights = static_cast<int32_t>(std::min<uint32_t>(count & 0xFF, std::size(lights) - 1));
    lightsChanged = true;
}

// The direction is three signed bytes at offset 8, the same place as in a light record. Index 1
// sets y and any other index sets x.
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
        // A zero vector stays zero instead of being divided by its length.
        target[i] = length == 0.0f ? 0.0f : direction[i] / length;
    }
    lookAtChanged = true;
}

// The vectors are taken as given, without the normalising that setLookAt does.
void RSP::setLookAtVectors(const float x[3], const float y[3]) {
    std::copy(x, x + 3, lookAt.x);
    std::copy(y, y + 3, lookAt.y);
    lookAtChanged = true;
}

void RSP::setFog(int16_t mul, int16_t offset) {
    fog = {static_cast<float>(mul), static_cast<float>(offset)};
    fogChanged = true;
}

// The command carries the highest level, so 0 is stored as one level. The scales are applied when
// vertices are loaded, so a change does not affect slots already filled; tile, levels and the on
// flag reach the draw call at the next triangle check.
void RSP::setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT) {
    texture = {tile, static_cast<uint8_t>(level + 1), on, scaleS, scaleT};
    state->triangleStateChanged();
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

// The keep mask is applied first, so a bit present in both arguments ends up set. With keep
// 0xFFFDFFFF and set 0, only the lighting bit is cleared.
void RSP::modifyGeometryMode(uint32_t keep, uint32_t set) {
    uint32_t& top = geometryModeStack[geometryModeStackSize - 1];
    top = (top & keep) | set;
    state->setDirty(DrawAttribute::GeometryMode);
}

// A copy of the top changes nothing for drawing, so only the pop marks the mode dirty.
void RSP::pushGeometryMode() {
    pushLevel(geometryModeStackSize, geometryModeStack);
}

void RSP::popGeometryMode() {
    if (popLevel(geometryModeStackSize)) {
        state->setDirty(DrawAttribute::GeometryMode);
    }
}

void RSP::setOtherMode(uint32_t high, uint32_t low) {
    otherModeStack[otherModeStackSize - 1] = {low, high};
    otherModeChanged();
}

// The triangles' bounds take their depth updates from the stack's top, which can change while the
// RDP's mode does not (the RDP's own commands set that alone): the checks take it again.
void RSP::otherModeChanged() {
    const OtherMode& top = otherModeStack[otherModeStackSize - 1];
    // The triangle state is marked even if the RDP finds its own mode unchanged.
    state->triangleStateChanged();
    state->rdp->setOtherMode(top.high, top.low);
}

namespace {

uint32_t replaceBits(uint32_t word, uint32_t length, uint32_t shift, uint32_t data) {
    // The mask is built in 64 bits so that a length or a shift of 32 stays defined: length 2 at
    // shift 20 gives 0x300000 and length 32 at shift 0 covers the whole word. The data is not
    // shifted or masked here and must already sit in its field.
    const uint64_t mask = ((uint64_t{1} << std::min<uint32_t>(length, 32)) - 1)
                          << std::min<uint32_t>(shift, 32);
    return (word & ~static_cast<uint32_t>(mask)) | data;
}

} // namespace

// The RSP's copy of the mode is edited and then handed over whole, so the RDP receives the
// untouched half along with the new bits.
void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherModeStack[otherModeStackSize - 1];
    top.low = replaceBits(top.low, length, shift, data);
    otherModeChanged();
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherModeStack[otherModeStackSize - 1];
    top.high = replaceBits(top.high, length, shift, data);
    otherModeChanged();
}

void RSP::pushOtherMode() {
    pushLevel(otherModeStackSize, otherModeStack);
}

void RSP::popOtherMode() {
    if (popLevel(otherModeStackSize)) {
        otherModeChanged();
    }
}

namespace {

constexpr uint32_t geometry_fog = 0x10000;
constexpr uint32_t geometry_lighting = 0x20000;
constexpr uint32_t geometry_texture_gen = 0x40000;
constexpr uint32_t geometry_texture_gen_linear = 0x80000;
constexpr uint32_t geometry_positional_lighting = 0x400000;

bool slotRangeFits(uint32_t firstSlot, uint32_t count) {
    // The first test keeps the sum from wrapping: slot 0xFFFFFFFF with a count of 1 would add up
    // to 0 and pass. Slot 255 takes one vertex, not two.
    return firstSlot <= 255 && firstSlot + count <= 256;
}

int16_t slotHalf(const uint8_t* slot, uint32_t offset) {
    return static_cast<int16_t>(guestHalf(slot, offset));
}

template <typename T, typename... Values>
void append(std::vector<T>& column, Values... values) {
    (column.push_back(static_cast<T>(values)), ...);
}

// A 10.5 texture coordinate times a 0.16 scale, in texels: the product is the console's 32-bit
// integer, scaled by 2^-21. Rounding the product to float and then scaling it by a power of two
// rounds once, as scaling it exactly in double precision and rounding that to float does: the
// same bits.
float scaledTexcoord(int16_t coordinate, uint16_t scale) {
    // A coordinate of 64 (two texels) at scale 0x8000 (one half) gives 2097152, which is 2^21, and
    // so 1.0 texel. The extreme product, -32768 * 65535, still fits in 32 bits.
    const int32_t product = int32_t{coordinate} * int32_t{scale};
    return static_cast<float>(product) * (1.0f / (1 << 21));
}

} // namespace

// A load that does not fit the 256 slots or RDRAM is dropped whole, leaving the slots and their
// rows as they were.
void RSP::setVertex(uint32_t address, uint8_t count, uint32_t firstSlot) {
    if (!slotRangeFits(firstSlot, count)) {
        return;
    }
    const uint8_t* source = guestRecord(address, uint32_t{count} * 16, "a vertex load", nullptr);
    if (source == nullptr) {
        return;
    }
    // Slot by slot: one memcpy of the variable total becomes a string move, slow to start for the
    // few hundred bytes of a load.
    for (uint32_t i = 0; i < count; i++) {
        std::memcpy(vertexSlots[firstSlot + i], source + 16 * i, 16);
    }
    processVertices(firstSlot, firstSlot + count);
}

// Reads 12-byte records that hold a one-byte colour offset instead of a colour, and rebuilds the
// ordinary 16-byte slot from them so that the rest of the path is shared.
void RSP::setVertexWithColorBase(uint32_t address, uint8_t count, uint32_t firstSlot) {
    if (!slotRangeFits(firstSlot, count)) {
        return;
    }
    const uint32_t source = (fromSegmentedUnmasked(address) & 0xFFFFFC);
    if (!state->rangeInRDRAM(source, uint32_t{count} * 12, "a vertex load")) {
        return;
    }
    const uint8_t* rdram = state->rdram;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t record = source + 12 * i;
        uint8_t* slot = vertexSlots[firstSlot + i];
        const auto setHalf = [&](uint32_t offset, uint16_t value) {
            // Slots keep words in host order, so a halfword lies at its offset with bit 1 flipped,
            // where slotHalf looks for it.
            std::memcpy(slot + (offset ^ 2), &value, 2);
        };
        for (uint32_t offset : {0u, 2u, 4u}) {
            setHalf(offset, guestHalf(rdram, record + offset));
        }
        setHalf(8, guestHalf(rdram, record + 8));
        setHalf(10, guestHalf(rdram, record + 10));
        const uint32_t color = vertexColorBase + guestByte(rdram, record + 7);
        // If the colour lies outside RDRAM, the slot keeps the colour it had and the vertex is
        // still loaded.
        if (state->rangeInRDRAM(color, 4, "a vertex colour")) {
            for (uint32_t b = 0; b < 4; b++) {
                slot[(12 + b) ^ 3] = guestByte(rdram, color + b);
            }
        }
    }
    processVertices(firstSlot, firstSlot + count);
}

// Each record is an ordinary 16-byte vertex followed by its previous position. The deltas are
// pushed here, one set for each vertex, and processVerticesEXT then leaves those two columns
// alone; growing them in both places would shift them against the other columns.
void RSP::setVertexEXT(uint32_t address, uint8_t count, uint32_t firstSlot) {
    if (!slotRangeFits(firstSlot, count) || state->workload == nullptr) {
        return;
    }
    const uint8_t* source = guestRecord(address, uint32_t{count} * 24, "an extended vertex load", nullptr);
    if (source == nullptr) {
        return;
    }
    DrawData& data = state->workload->drawData;
    for (uint32_t i = 0; i < count; i++) {
        // The record's second position is where the vertex was in the previous frame.
        const uint8_t* record = source + 24 * i;
        for (uint32_t axis = 0; axis < 3; axis++) {
            const int32_t now = slotHalf(record, 2 * axis);
            const int32_t before = slotHalf(record, 16 + 2 * axis);
            // The difference wraps at 16 bits: moving from 4 to 10 gives 6.
            data.positionDeltas.push_back(static_cast<int16_t>(static_cast<uint16_t>(now - before)));
        }
        append(data.texcoordDeltas, 0, 0);
        std::memcpy(vertexSlots[firstSlot + i], record, 16);
    }
    processVerticesEXT(firstSlot, firstSlot + count);
}

// Appends what has changed since the last load and sets the indices that recordVertices stamps on
// its rows. Unchanged state reuses its earlier record. The model-view group goes first because the
// world transform recorded next stores its index.
void RSP::recordVertexTables(DrawData& data) {
    if (modelViewGroupChanged) {
        modelViewGroupIndex = static_cast<uint32_t>(data.transformGroups.size());
        data.transformGroups.push_back(modelViewGroupStack[modelViewGroupStackSize - 1]);
        modelViewGroupChanged = false;
    }
    const bool worldChanged = modelViewProjectionChanged || modelViewProjectionForced;
    // When both flags are set, the recomputed product wins, and computeModelViewProjection clears
    // the forced flag as well.
    if (modelViewProjectionChanged) {
        computeModelViewProjection();
        worldIndex = static_cast<uint16_t>(data.worldTransforms.size());
        data.worldTransforms.push_back(multiply(modelView(), floatMatrixBA));
    } else if (modelViewProjectionForced) {
        modelViewProjectionForced = false;
        const int top = projectionStackSize - 1;
        // A forced matrix already contains the projection, so multiplying by the inverse
        // projection recovers the world part. The inverse is worked out only when needed and kept
        // until the projection changes.
        if (!invProjectionValid) {
            invProjectionStack[top] = inverse(projectionStack[top]);
            invProjectionValid = true;
        }
        worldIndex = static_cast<uint16_t>(data.worldTransforms.size());
        data.worldTransforms.push_back(
            multiply(multiply(modelViewProjection, invProjectionStack[top]), floatMatrixBA));
    }
    if (worldChanged) {
        const int top = modelViewStackSize - 1;
        // The map's value is the size before the push, which is the index of the entry added on
        // the next line. These columns run parallel to worldTransforms, and the last one notes the
        // first vertex row that uses the transform.
        data.transformAddressMap.emplace(modelViewAddresses[top],
                                         static_cast<uint32_t>(data.worldTransformGroups.size()));
        data.worldTransformGroups.push_back(modelViewGroupIndex);
        data.worldTransformSegmentedAddresses.push_back(modelViewSegmentedAddresses[top]);
        data.worldTransformPhysicalAddresses.push_back(modelViewAddresses[top]);
        data.worldTransformVertexStarts.push_back(static_cast<uint32_t>(data.vertexWorldIndices.size()));
    }
    // Triangles gathered so far belong to the old projection, so they are flushed before the new
    // one is added.
    if (projectionIndex < 0 || projectionChanged || viewportChanged) {
        state->flushDrawCall();
        addCurrentProjection(projectionKind());
    }
    const uint32_t mode = geometryMode();
    if ((mode & geometry_lighting) != 0) {
        if (lightsChanged) {
            const bool positional = (mode & geometry_positional_lighting) != 0 && pointLighting;
            lightRecordIndex = static_cast<int32_t>(data.rspLights.size());
            // The ambient light follows the numLights directional or positional ones, hence the
            // extra record.
            lightRecordCount = numLights + 1;
            for (int32_t i = 0; i <= numLights; i++) {
                const uint8_t* light = lights[i];
                const auto byte = [light](uint32_t n) { return light[n ^ 3]; };
                RSPLight record{};
                for (uint32_t c = 0; c < 3; c++) {
                    record.col[c] = byte(c) / 255.0f;
                    record.colc[c] = byte(4 + c) / 255.0f;
                }
                // A light is read as positional only if the mode, the microcode and its own byte 3
                // all say so. Its position is then three halfwords from offset 8, where a
                // directional light has three signed bytes.
                if (positional && byte(3) != 0) {
                    for (uint32_t c = 0; c < 3; c++) {
                        record.posDir[c] = slotHalf(light, 8 + 2 * c);
                    }
                    record.kc = byte(3);
                    record.kl = byte(7);
                    record.kq = byte(14);
                } else {
                    for (uint32_t c = 0; c < 3; c++) {
                        record.posDir[c] = static_cast<int8_t>(byte(8 + c));
                    }
                }
                data.rspLights.push_back(record);
            }
            state->setDirty(DrawAttribute::Lights);
            lightsChanged = false;
        }
        // This runs even without a new record, so a lit load after an unlit one finds the last
        // recorded lights again.
        lightIndex = static_cast<uint16_t>(lightRecordIndex);
        lightCount = static_cast<uint8_t>(lightRecordCount);
    } else {
        lightIndex = 0;
        lightCount = 0;
    }
    if ((mode & geometry_fog) != 0) {
        if (fogChanged) {
            fogRecordIndex = static_cast<int32_t>(data.rspFogs.size());
            data.rspFogs.push_back(fog);
            fogChanged = false;
        }
        // Index 0 means no fog, so records count from 1.
        fogIndex = static_cast<uint16_t>(fogRecordIndex + 1);
    } else {
        fogIndex = 0;
    }
    if ((mode & geometry_lighting) != 0 && (mode & geometry_texture_gen) != 0) {
        if (lookAtChanged) {
            lookAtRecordIndex = static_cast<int32_t>(data.lookAts.size());
            data.lookAts.push_back(lookAt);
            lookAtChanged = false;
        }
        // Zero means no texture generation. Otherwise the record number is multiplied by four, bit
        // 0 is set and bit 1 marks the linear form: record 2 with linear generation gives 2 * 4 +
        // 1 + 2 = 11.
        lookAtIndex = static_cast<uint16_t>(lookAtRecordIndex * 4 + 1 +
                                            ((mode & geometry_texture_gen_linear) != 0 ? 2 : 0));
    } else {
        lookAtIndex = 0;
    }
}

void RSP::processVertices(uint32_t start, uint32_t end) {
    recordVertices(start, end, true);
}

void RSP::processVerticesEXT(uint32_t start, uint32_t end) {
    recordVertices(start, end, false);
}

// Fills an extent from values at hand. Loads call it directly and describeRow calls it with values
// read back from the columns, so both routes yield the same extent for a row.
inline void RSP::describeVertex(VertexExtent& extent, uint32_t row, uint16_t worldIndex, float screenX,
                                float screenY, float s, float t) {
    extent.row = row;
    extent.worldIndex = worldIndex;
    extent.screenX = screenX;
    extent.screenY = screenY;
    // A vertex at w = 0 has no screen position: it widens nothing.
    extent.span = pointSpan(screenX, screenY, s, t);
}

// Turns slots start to end - 1 into new rows at the end of every vertex column. Pass stillVelocity
// as false only if the caller has already pushed the position and texture deltas for these slots,
// because all columns must stay the same length.
void RSP::recordVertices(uint32_t start, uint32_t end, bool stillVelocity) {
    if (state->workload == nullptr) {
        return;
    }
    DrawData& data = state->workload->drawData;
    // This has to run first: it refreshes the combined matrix and the indices that the rest of the
    // method copies.
    recordVertexTables(data);
    const uint32_t mode = geometryMode();
    const bool textureGeneration = (mode & geometry_lighting) != 0 && (mode & geometry_texture_gen) != 0;
    if (!extentsCurrent(data)) {
        forgetExtents(&data);
    }
    const auto first = static_cast<uint32_t>(data.vertexWorldIndices.size());
    const size_t count = end > start ? end - start : 0;
    // The index columns hold one value for the whole load: copied from a block filled with it at
    // once, where libstdc++ fills 16-bit values one by one.
    const auto fill = [count](std::vector<uint16_t>& column, uint16_t value) {
        constexpr size_t block = 32;
        alignas(16) uint16_t values[block];
        const __m128i repeated = _mm_set1_epi16(static_cast<int16_t>(value));
        for (size_t i = 0; i < block; i += 8) {
            _mm_store_si128(reinterpret_cast<__m128i*>(values + i), repeated);
        }
        // The last block is cut short: 40 vertices insert 32 values and then 8.
        for (size_t done = 0; done < count; done += block) {
            column.insert(column.end(), values, values + std::min(block, count - done));
        }
    };
    fill(data.vertexViewProjIndices, viewProjIndex);
    fill(data.vertexWorldIndices, worldIndex);
    fill(data.vertexFogIndices, fogIndex);
    fill(data.vertexLightIndices, lightIndex);
    data.vertexLightCounts.insert(data.vertexLightCounts.end(), count, lightCount);
    fill(data.vertexLookAtIndices, lookAtIndex);
    // What the columns are worked out from, in registers their stores cannot alias. The clip
    // coordinates are the rows of the transform summed from zero in row order, and the screen ones
    // divided by w, y negated, then scaled and moved: the plain float arithmetic, lane by lane.
    const Matrix& transform = modelViewProjection;
    const __m128 rows[4] = {_mm_load_ps(transform[0]), _mm_load_ps(transform[1]), _mm_load_ps(transform[2]),
                            _mm_load_ps(transform[3])};
    const RSPViewport& viewport = viewportStack[viewportStackSize - 1];
    const __m128 viewScale = _mm_setr_ps(viewport.scale[0], viewport.scale[1], viewport.scale[2], 0.0f);
    const __m128 viewTranslate =
        _mm_setr_ps(viewport.translate[0], viewport.translate[1], viewport.translate[2], 0.0f);
    // XOR with -0.0 flips just the sign bit of y, turning the upward clip axis into the downward
    // screen axis.
    const __m128 negateY = _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f);
    // The fourth lane is cleared, so the w/w value left by the division does not reach the stored
    // screen position.
    const __m128 screenLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const Texture scales = texture;
    const uint16_t world = worldIndex;
    // The other columns are worked out a batch at a time and appended whole (a copy, where a
    // column grown in place would be filled element by element first).
    constexpr size_t batch = 32;
    int16_t positions[3 * batch];
    uint8_t colors[4 * batch];
    alignas(16) float transformed[4 * batch];
    alignas(16) float screen[4 * batch];
    float texcoords[2 * batch];
    const auto append = [](auto& column, const auto* values, size_t n) {
        column.insert(column.end(), values, values + n);
    };
    for (size_t done = 0; done < count; done += batch) {
        const size_t n = std::min(batch, count - done);
        for (size_t k = 0; k < n; k++) {
            const auto i = static_cast<uint32_t>(start + done + k);
            const uint8_t* slot = vertexSlots[i];
            const int16_t x = slotHalf(slot, 0), y = slotHalf(slot, 2), z = slotHalf(slot, 4);
            positions[3 * k] = x;
            positions[3 * k + 1] = y;
            positions[3 * k + 2] = z;
            // The slot keeps the colour word's bytes in host order: reversed, they are r, g, b, a.
            uint32_t color;
            std::memcpy(&color, slot + 12, 4);
            color = __builtin_bswap32(color);
            std::memcpy(colors + 4 * k, &color, 4);
            __m128 c = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_set1_ps(static_cast<float>(x)), rows[0]));
            c = _mm_add_ps(c, _mm_mul_ps(_mm_set1_ps(static_cast<float>(y)), rows[1]));
            c = _mm_add_ps(c, _mm_mul_ps(_mm_set1_ps(static_cast<float>(z)), rows[2]));
            c = _mm_add_ps(c, _mm_mul_ps(_mm_set1_ps(1.0f), rows[3]));
            _mm_store_ps(transformed + 4 * k, c);
            // All lanes are divided by w. Clip (2, 1, 0, 2) becomes (1, -0.5) in x and y; with
            // scales and translations of 160 and 120 that is screen position (320, 60).
            const __m128 projected =
                _mm_xor_ps(_mm_div_ps(c, _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3))), negateY);
            const __m128 v =
                _mm_and_ps(_mm_add_ps(_mm_mul_ps(projected, viewScale), viewTranslate), screenLanes);
            _mm_store_ps(screen + 4 * k, v);
            float* tc = texcoords + 2 * k;
            if (textureGeneration) {
                // With texture generation the coordinates do not come from the vertex, so the row
                // carries the raw scales instead and its look-at index marks it.
                tc[0] = scales.scaleS;
                tc[1] = scales.scaleT;
            } else {
                tc[0] = scaledTexcoord(slotHalf(slot, 8), scales.scaleS);
                tc[1] = scaledTexcoord(slotHalf(slot, 10), scales.scaleT);
            }
            const auto row = static_cast<uint32_t>(first + done + k);
            // From here on the slot names its new row. Faces recorded earlier hold the old row
            // number and are not affected.
            vertexIndices[i] = row;
            describeVertex(slotExtents[i], row, world, _mm_cvtss_f32(v),
                           _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))), tc[0], tc[1]);
        }
        if (stillVelocity) {
            // Zero velocities: grown as zeros (a fill), where a copy of a constant block of zeros
            // compiles to a string move, slow to start for a few hundred bytes.
            data.positionDeltas.resize(data.positionDeltas.size() + 3 * n);
            data.texcoordDeltas.resize(data.texcoordDeltas.size() + 2 * n);
        }
        append(data.positions, positions, 3 * n);
        append(data.normalColors, colors, 4 * n);
        append(data.transformedPositions, transformed, 4 * n);
        append(data.screenPositions, screen, 4 * n);
        append(data.texcoords, texcoords, 2 * n);
    }
    // The loaded slots are unused again.
    for (uint32_t word = start / 64; count != 0 && word * 64 < end; word++) {
        // The slot range is cut into 64-bit words: slots 60 to 69 clear the top four bits of word
        // 0 and the low six of word 1. A full word gets its own case because a shift by 64 is
        // undefined.
        const uint32_t from = std::max(start, word * 64) - word * 64;
        const uint32_t to = std::min(end, word * 64 + 64) - word * 64;
        const uint64_t bits = to - from == 64 ? ~uint64_t{0} : ((uint64_t{1} << (to - from)) - 1) << from;
        usedVertexSlots[word] &= ~bits;
    }
    extentRows = first + count;
}

// Rebuilds an extent from the stored columns, for rows that were edited or are named directly.
void RSP::describeRow(VertexExtent& extent, const DrawData& data, uint32_t row) {
    const float* screen = &data.screenPositions[4 * size_t{row}];
    const float* texcoord = &data.texcoords[2 * size_t{row}];
    describeVertex(extent, row, data.vertexWorldIndices[row], screen[0], screen[1], texcoord[0], texcoord[1]);
}

// Once no extent names a real row, addTriangle's comparison with vertexIndices fails and it reads
// the columns until the slots are loaded again.
void RSP::forgetExtents(const DrawData* data) {
    for (VertexExtent& extent : slotExtents) {
        extent.row = no_row;
    }
    extentData = data;
}

// Adds a projection to the current framebuffer pair, which must exist. New table entries are made
// only if the projection or viewport changed; otherwise, as after a switch of pairs, the new
// projection refers to the existing viewProjIndex.
void RSP::addCurrentProjection(ProjectionKind kind) {
    Workload& workload = *state->workload;
    DrawData& data = workload.drawData;
    if (projectionGroupChanged) {
        projectionGroupIndex = static_cast<uint32_t>(data.transformGroups.size());
        data.transformGroups.push_back(projectionGroupStack[projectionGroupStackSize - 1]);
        projectionGroupChanged = false;
    }
    if (projectionChanged || viewportChanged) {
        const int top = projectionStackSize - 1;
        viewProjIndex = static_cast<uint16_t>(data.viewTransforms.size());
        // World transforms use the same address map, so the value is an index into one of two
        // tables and matrixId has to know which kind it is looking for.
        data.transformAddressMap.emplace(projectionAddresses[top],
                                         static_cast<uint32_t>(data.viewProjTransformGroups.size()));
        data.viewTransforms.push_back(multiply(invFloatMatrixB, viewStack[top]));
        data.projTransforms.push_back(multiply(invFloatMatrixA, projectionEstimateStack[top]));
        data.viewProjTransforms.push_back(multiply(invFloatMatrixBA, projectionStack[top]));
        data.viewProjTransformGroups.push_back(projectionGroupIndex);
        data.rspViewports.push_back(viewportStack[viewportStackSize - 1]);
        data.viewportOrigins.push_back(viewportOrigin);
        // Four ratios are pushed for each viewport, so those of viewport n start at 4 * n.
        for (int16_t ratio : clipRatios) {
            data.viewportClipRatios.push_back(ratio);
        }
        projectionChanged = false;
        viewportChanged = false;
    }
    projectionIndex = static_cast<int32_t>(
        workload.fbPairs[workload.currentFramebufferPairIndex()].addProjection(viewProjIndex, kind));
}

namespace {

template <typename T>
void copyRow(std::vector<T>& column, size_t row, size_t width) {
    // The element is looked up by index on each pass because push_back may move the storage.
    for (size_t i = 0; i < width; i++) {
        column.push_back(column[row * width + i]);
    }
}

} // namespace

// Gives -1 for a slot past 255, without a workload, or when the slot's row is not in the table, as
// after a reset before anything is loaded.
int64_t RSP::vertexRow(uint32_t slot) const {
    if (slot > 255 || state->workload == nullptr) {
        return -1;
    }
    const uint32_t row = vertexIndices[slot];
    return row < state->workload->drawData.vertexWorldIndices.size() ? int64_t{row} : -1;
}

// Fills the three scratch extents, which the next call overwrites. Raw vertices are row numbers
// and others are slots. One bad vertex fails the whole triangle, before the caller has recorded
// anything of it.
bool RSP::triangleExtents(const DrawData& data, const uint32_t (&vertices)[3], bool raw) {
    for (int i = 0; i < 3; i++) {
        const int64_t row = raw ? int64_t{vertices[i]} : vertexRow(vertices[i]);
        if (row < 0 || static_cast<uint64_t>(row) >= data.vertexWorldIndices.size()) {
            return false;
        }
        describeRow(plainExtents[i], data, static_cast<uint32_t>(row));
    }
    return true;
}

void RSP::checkTriangleState() {
    // The checks may close the pair or the draw call, or change what the bounds go into.
    boundPendingTriangles();
    // This may move on to another framebuffer pair, so the pair's index is read only afterwards.
    state->rdp->checkFramebufferPair();
    Workload& workload = *state->workload;
    const ProjectionKind kind = projectionKind();
    if (!workload.fbPairs[workload.currentFramebufferPairIndex()].findLastProjection(viewProjIndex, kind)) {
        state->flushDrawCall();
        addCurrentProjection(kind);
    }
    DrawCall& drawCall = state->drawCall;
    if (drawCall.textureOn != texture.on || drawCall.textureTile != texture.tile ||
        drawCall.textureLevels != texture.levels) {
        drawCall.textureOn = texture.on;
        drawCall.textureTile = texture.tile;
        drawCall.textureLevels = texture.levels;
        state->setDirty(DrawAttribute::Texture);
    }
    // The texture fields above are compared first so that a change in them is already marked dirty
    // when this check decides whether to flush.
    if (state->checkDrawCallFlush()) {
        state->updateDrawCall();
    }
    state->triangleStateChecked();
    PendingTriangles& pending = pendingTriangles;
    // The pending set notes the pair, tiles, scissor and depth writes that hold now.
    // boundPendingTriangles may run after the current ones have moved on and must merge into those
    // noted here.
    resetBounds(pending.bounds, state->rdp->scissor());
    pending.workload = &workload;
    pending.begins = workload.beginCount;
    pending.pairIndex = workload.currentFramebufferPairIndex();
    pending.firstTile = drawCall.tileIndex;
    pending.tileCount = drawCall.tileCount;
    pending.depth = (otherModeStack[otherModeStackSize - 1].low & 0x20) != 0;
}

void RSP::boundPendingTriangles() {
    PendingTriangles& pending = pendingTriangles;
    if (pending.count == 0) {
        return;
    }
    // The count is cleared before the workload is looked at, so bounds of a workload begun again
    // are dropped and not tried a second time.
    pending.count = 0;
    Workload& workload = *pending.workload;
    if (workload.beginCount != pending.begins) {
        return; // begun again: its pairs and tiles are gone
    }
    widenTileEdges(workload.drawData.drawCallTiles, pending.firstTile, pending.tileCount, pending.bounds);
    FramebufferPair& pair = workload.fbPairs[pending.pairIndex];
    widenDrawnAreas(pair.scissorRect, pair.drawColorRect, pair.drawDepthRect, pending.bounds, pending.depth);
    clearBounds(pending.bounds);
}

// Serves the assertion in addTriangle and repeats the conditions that checkTriangleState
// establishes. If it fails, some setter changed state without calling triangleStateChanged or
// setDirty.
bool RSP::triangleStateHolds() const {
    const RDP& rdp = *state->rdp;
    const Workload& workload = *state->workload;
    const DrawCall& drawCall = state->drawCall;
    return !rdp.colorImageChanged && !rdp.depthImageChanged &&
           workload.fbPairs[workload.currentFramebufferPairIndex()].findLastProjection(viewProjIndex,
                                                                                       projectionKind()) &&
           drawCall.textureOn == texture.on && drawCall.textureTile == texture.tile &&
           drawCall.textureLevels == texture.levels && !state->drawStatus.anyChanged();
}

// Inlined into addTriangle: it runs for every triangle, and as a call of its own it reloaded the
// state the triangle holds already.
[[gnu::always_inline]] inline void RSP::widenTriangleBounds(const VertexExtent& v0, const VertexExtent& v1,
                                                            const VertexExtent& v2, uint32_t mode) {
    bool facesAway = false;
    if ((mode & cullBothMask) != 0) {
        const float d1x = v1.screenX - v0.screenX, d1y = v1.screenY - v0.screenY;
        const float d2x = v2.screenX - v0.screenX, d2y = v2.screenY - v0.screenY;
        const float cross = d1y * d2x - d2y * d1x;
        // Written as a negated comparison so that a NaN cross product also counts as facing away.
        // For (0,0), (0,10), (10,0) the product is 10 * 10 - 0 = 100, which faces the viewer. This
        // affects the bounds only; the face has already been recorded.
        facesAway = !(cross >= 0.0f);
    }
    // A null bounding rectangle (three vertices at w = 0) meets the scissor in an empty one.
    addTriangleBounds(pendingTriangles.bounds, v0.span, v1.span, v2.span, !facesAway);
    pendingTriangles.count++;
}

// Adds one triangle by slots or, when raw, by row numbers. Without a workload, with both faces
// culled or with an invalid vertex, it is dropped before any state is touched.
void RSP::addTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw) {
    const uint32_t mode = geometryMode();
    if (state->workload == nullptr || (mode & cullBothMask) == cullBothMask) {
        return;
    }
    DrawData& data = state->workload->drawData;
    // Swapping two corners reverses the winding, so front culling becomes back culling and one
    // facing test serves both.
    if ((mode & cullBothMask) == cullFrontMask) {
        std::swap(a, c);
    }
    // The slots' own extents when all three are current, else the rows' columns. The vertices
    // stay in registers on this path: only the other one takes their address.
    const VertexExtent* e0 = &slotExtents[a & 255];
    const VertexExtent* e1 = &slotExtents[b & 255];
    const VertexExtent* e2 = &slotExtents[c & 255];
    // The indices are masked when the pointers are formed, which keeps those in bounds; this range
    // check then rejects larger slots, which would otherwise alias a low one.
    const bool kept = !raw && extentsCurrent(data) && (a | b | c) <= 255 &&
                      ((e0->row == vertexIndices[a & 255]) & (e1->row == vertexIndices[b & 255]) &
                       (e2->row == vertexIndices[c & 255]));
    if (!kept) {
        if (!triangleExtents(data, {a, b, c}, raw)) {
            return;
        }
        e0 = &plainExtents[0];
        e1 = &plainExtents[1];
        e2 = &plainExtents[2];
    }
    // A current state skips the whole check, which is the usual path through a run of triangles
    // under one state.
    if (!state->triangleStateCurrent()) {
        checkTriangleState();
    }
    KAVRIN_ASSERT(triangleStateHolds());
    DrawCall& drawCall = state->drawCall;
    // The mark tells modifyVertex that a face already uses the slot's row. Raw vertices name no
    // slot, so they leave no mark.
    if (!raw) {
        usedVertexSlots[a / 64] |= uint64_t{1} << (a % 64);
        usedVertexSlots[b / 64] |= uint64_t{1} << (b % 64);
        usedVertexSlots[c / 64] |= uint64_t{1} << (c % 64);
    }
    const VertexExtent& v0 = *e0;
    const VertexExtent& v1 = *e1;
    const VertexExtent& v2 = *e2;
    // The draw call keeps the lowest and highest world transform its vertices use.
    drawCall.minModelMatrix =
        std::min({drawCall.minModelMatrix, v0.worldIndex, v1.worldIndex, v2.worldIndex});
    drawCall.maxModelMatrix =
        std::max({drawCall.maxModelMatrix, v0.worldIndex, v1.worldIndex, v2.worldIndex});
    // Read before the face stores, which could alias them.
    const uint32_t rows[3] = {v0.row, v1.row, v2.row};
    std::vector<uint32_t>& faces = data.faceIndices;
    faces.insert(faces.end(), rows, rows + 3);
    widenTriangleBounds(v0, v1, v2, mode);
    drawCall.triangleCount++;
    if (state->checksEveryTriangle()) {
        boundPendingTriangles(); // the plain form: each triangle's bounds merged at once
    }
}

// Edits one vertex after its load. If a triangle already uses the row, the row is first copied to
// the end of every column and the slot moved to the copy, so triangles already recorded keep the
// old values.
void RSP::modifyVertex(uint32_t slot, uint32_t offset, uint32_t value) {
    if (vertexRow(slot) < 0) {
        return;
    }
    DrawData& data = state->workload->drawData;
    // The slot's extent follows the edit when it describes the row (rows of loads and copies are
    // each named by one slot; after a reset every slot names row 0, which no extent describes).
    const bool current = extentsCurrent(data);
    bool described = current && slotExtents[slot].row == vertexIndices[slot];
    uint64_t& usedBits = usedVertexSlots[slot / 64];
    const uint64_t bit = uint64_t{1} << (slot % 64);
    // Every vertex column must be copied here; leaving one out would shift it against the others
    // for all later rows.
    if ((usedBits & bit) != 0) {
        const size_t row = vertexIndices[slot];
        copyRow(data.positions, row, 3);
        copyRow(data.positionDeltas, row, 3);
        copyRow(data.normalColors, row, 4);
        copyRow(data.texcoords, row, 2);
        copyRow(data.texcoordDeltas, row, 2);
        copyRow(data.vertexViewProjIndices, row, 1);
        copyRow(data.vertexWorldIndices, row, 1);
        copyRow(data.vertexFogIndices, row, 1);
        copyRow(data.vertexLightIndices, row, 1);
        copyRow(data.vertexLightCounts, row, 1);
        copyRow(data.vertexLookAtIndices, row, 1);
        copyRow(data.transformedPositions, row, 4);
        copyRow(data.screenPositions, row, 4);
        vertexIndices[slot] = static_cast<uint32_t>(data.vertexWorldIndices.size() - 1);
        usedBits &= ~bit;
        // The copy belongs to this slot alone, so its extent can be kept up to date again even if
        // it did not describe the old row.
        described = current;
    }
    const uint32_t n = vertexIndices[slot];
    const auto high = static_cast<int16_t>(value >> 16);
    const auto low = static_cast<int16_t>(value & 0xFFFF);
    switch (offset) {
    case 0x10:
        for (uint32_t i = 0; i < 4; i++) {
            // The colour word is taken from the top byte down as r, g, b, a.
            data.normalColors[4 * n + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        }
        // The new colour is final, so fog and lighting are switched off for this row.
        data.vertexFogIndices[n] = 0;
        data.vertexLightIndices[n] = 0;
        data.vertexLightCounts[n] = 0;
        break;
    case 0x14:
        // Coordinates come in 1/32 texel and are not scaled by the texture state: 64 is 2 texels.
        // Clearing the look-at index stops texture generation from replacing them.
        data.texcoords[2 * n] = high / 32.0f;
        data.texcoords[2 * n + 1] = low / 32.0f;
        data.vertexLookAtIndices[n] = 0;
        break;
    case 0x18:
        // Each edit is logged as a key and its raw value, with the row doubled and the low bit
        // telling depth from x and y: row 5 logs 10 here and 11 for depth.
        append(data.vertexModifications, n * 2, value);
        data.screenPositions[4 * n] = high / 4.0f;
        data.screenPositions[4 * n + 1] = low / 4.0f;
        break;
    case 0x1C:
        append(data.vertexModifications, n * 2 + 1, value);
        // The 32-bit value is exact in double, so the result is rounded only once, on the way to
        // float.
        data.screenPositions[4 * n + 2] = static_cast<float>(static_cast<double>(value) / 65536.0);
        break;
    default:
        break;
    }
    // The row count belonging to the extents is moved on to include the copied row.
    if (current) {
        extentRows = data.vertexWorldIndices.size();
    }
    if (described) {
        describeRow(slotExtents[slot], data, n);
    }
}

// If the target lies outside RDRAM the command pointer stays put, and the walk goes on with the
// command after the branch.
void RSP::branchTo(uint32_t target, const uint8_t*& command) {
    const uint32_t address = fromSegmented(target);
    // The walk's step of one command lands on the target's first command.
    if (state->rangeInRDRAM(address, 8, "a branch")) {
        command = state->fromRDRAM(address) - 8;
    }
}

void RSP::branchOnVertex(uint32_t target, uint32_t slot, uint32_t value, VertexTest test,
                         const uint8_t*& command) {
    if (slot > 255) {
        return;
    }
    // A forced branch skips both the test and the check that the vertex exists; only a slot above
    // 255 still stops it.
    if ((forceBranchFlag & 1) == 0 && !state->enhancementConfig->f3dexForceBranch) {
        const int64_t row = vertexRow(slot);
        if (row < 0 || !test(state->workload->drawData, static_cast<size_t>(row), value)) {
            return;
        }
    }
    branchTo(target, command);
}

void RSP::branchZ(uint32_t target, uint32_t slot, uint32_t value, const uint8_t*& command) {
    // A comparison with a depth that is not a number fails.
    branchOnVertex(
        target, slot, value,
        [](const DrawData& data, size_t row, uint32_t depth) {
            // Both sides are brought to the viewport's own depth scale: a value of 0x1000000 is
            // 256, and a screen depth of 0.2 is 204.8, so the branch is taken. Equal depths do not
            // branch.
            return static_cast<float>(depth) / 65536.0f > data.screenPositions[4 * row + 2] * 1024.0f;
        },
        command);
}

void RSP::branchW(uint32_t target, uint32_t slot, uint32_t value, const uint8_t*& command) {
    branchOnVertex(
        target, slot, value,
        [](const DrawData& data, size_t row, uint32_t w) {
            // This compares with w from the vertex transform, and equality does not branch.
            return static_cast<float>(w) > data.transformedPositions[4 * row + 3];
        },
        command);
}

// Opens a depth test at a vertex by drawing a triangle whose corners are all that vertex, with
// mode 1 in force for it alone. The row is remembered instead of the slot, since the slot may be
// loaded again before endVertexTestZ.
void RSP::vertexTestZ(uint32_t slot) {
    const int64_t row = vertexRow(slot);
    if (row < 0) {
        return;
    }
    vertexTestZMode = 1;
    vertexTestZIndex = static_cast<uint32_t>(row);
    // The attribute is marked dirty before and after the triangle, so that neither the draws
    // before it nor those after it share its mode.
    state->setDirty(DrawAttribute::Extended);
    addTriangle(slot, slot, slot, false);
    vertexTestZMode = 0;
    state->setDirty(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
    vertexTestZMode = 2;
    state->setDirty(DrawAttribute::Extended);
    // The remembered value is a row number, hence the raw form.
    addTriangle(vertexTestZIndex, vertexTestZIndex, vertexTestZIndex, true);
    vertexTestZMode = 0;
    state->setDirty(DrawAttribute::Extended);
}

void RSP::setObjRenderMode(uint32_t mode) {
    objRenderMode = mode;
    state->setDirty(DrawAttribute::ObjRenderMode);
}

void RSP::matrixId(uint32_t id, bool push, bool projection, const uint8_t settings[13], bool edit,
                   bool edit2) {
    // With both edit flags the id is a segmented matrix address. The groups of transforms already
    // recorded from that address are rewritten in place, the stacks are left alone, and only
    // groups marked editable change.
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
                // The 13 settings are copied over the group's bytes from decompose onward, so the
                // order of those members must match the order of the settings.
                std::memcpy(&drawData.transformGroups[group].decompose, settings, 13);
            }
        }
        return;
    }
    TransformGroup* stack = projection ? projectionGroupStack : modelViewGroupStack;
    int32_t& size = projection ? projectionGroupStackSize : modelViewGroupStackSize;
    // On a full stack of 256 the push is skipped and the top group is overwritten.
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
    // Stops at the bottom group whatever the count. The changed flag is raised only when a level
    // was really dropped, and the uncovered group is recorded again at its next use.
    for (uint8_t i = 0; i < count && size >= 2; i++) {
        size--;
        (projection ? projectionGroupChanged : modelViewGroupChanged) = true;
    }
}

} // namespace Lumarc
