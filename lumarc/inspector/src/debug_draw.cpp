/*
 * Turns the debug primitives and texts gathered per layer during a frame into draw lists that
 * point into the context's own storage. beginFrame empties the lists and takes over the inputs;
 * endFrame adds the unsorted lists, then the sorted ones unless they are already built, then the
 * texts. Sorting orders each kind by itself and afterwards merges the kinds of a layer into runs.
 * The draw lists hold pointers and no copies, so they hold good only until the vertex lists change
 * or the next beginFrame.
 */
#include "lumarc/inspector/debug_draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Lumarc {
namespace {

DebugDrawContext defaultDebugDrawContext;
DebugDrawContext* currentContext = &defaultDebugDrawContext;

float squaredDistance(const DebugDrawVertex& vertex, const std::array<float, 3>& origin) {
    const float dx = vertex.x - origin[0];
    const float dy = vertex.y - origin[1];
    const float dz = vertex.z - origin[2];
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

DebugDrawContext::Inputs::Inputs() {
    for (std::array<float, 4>& plane : planes) {
        // An infinite fourth component marks a plane as unset: beginFrame looks at that value
        // alone and leaves such planes out of activePlanes_.
        plane.fill(std::numeric_limits<float>::infinity());
    }
}

DebugDrawContext::DebugDrawContext() {
    pushLayer(0);
}

void DebugDrawContext::pushLayer(uint32_t layerId) {
    auto found = std::find(layerIds_.begin(), layerIds_.end(), layerId);
    if (found == layerIds_.end()) {
        layerIds_.push_back(layerId);
        // Each layer takes one run of consecutive lists, one per kind. endFrame gets layer and
        // kind back by division and remainder: with three kinds, list 7 is kind 1 of the layer at
        // index 2.
        unsorted_.resize(unsorted_.size() + debug_primitive_kinds);
        sorted_.resize(sorted_.size() + debug_primitive_kinds);
        texts_.emplace_back();
        found = layerIds_.end() - 1;
    }
    currentLayer_ = static_cast<uint32_t>(found - layerIds_.begin());
}

void DebugDrawContext::beginFrame() {
    for (std::vector<VertexList>* set : {&unsorted_, &sorted_}) {
        for (VertexList& vertices : *set) {
            vertices.clear();
        }
    }
    for (std::vector<DebugTextItem>& items : texts_) {
        items.clear();
    }
    textBuffer_.clear();
    drawLists_.clear();
    textDrawLists_.clear();
    sortedBuilt_ = false;
    ended_ = false;

    const std::array<float, 3>& d = inputs.direction;
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero direction is kept as it is, since dividing by its length would give NaN; (0, 3, 4)
    // becomes (0, 0.6, 0.8).
    direction_ = length > 0.0f ? std::array<float, 3>{d[0] / length, d[1] / length, d[2] / length} : d;

    // The old keys must be saved before the new ones overwrite them, and both steps come before
    // pressed is asked below.
    previousKeys_ = currentKeys_;
    currentKeys_ = inputs.keys;

    activePlanes_.clear();
    for (size_t i = inputs.excludeFirstPlane ? 1 : 0; i < inputs.planes.size(); i++) {
        if (!std::isinf(inputs.planes[i][3])) {
            activePlanes_.push_back(inputs.planes[i]);
        }
    }

    if (pressed(4)) {
        handleMode_ = 0;
    } else if (pressed(2)) {
        handleMode_ = 1;
    } else if (pressed(3)) {
        handleMode_ = 2;
    }
    if (pressed(1)) {
        handleFlag_ = !handleFlag_;
    }
}

void DebugDrawContext::endFrame() {
    ended_ = true;
    for (uint32_t i = 0; i < unsorted_.size(); i++) {
        if (!unsorted_[i].empty()) {
            drawLists_.push_back({layerIds_[i / debug_primitive_kinds],
                                  DebugPrimitive{i % debug_primitive_kinds}, unsorted_[i].data(),
                                  static_cast<uint32_t>(unsorted_[i].size())});
        }
    }
    if (!sortedBuilt_) {
        sortPrimitives();
    }
    for (uint32_t layer = 0; layer < texts_.size(); layer++) {
        if (!texts_[layer].empty()) {
            textDrawLists_.push_back({layerIds_[layer], texts_[layer].data(),
                                      static_cast<uint32_t>(texts_[layer].size()), textBuffer_.c_str()});
        }
    }
}

// Orders the list's primitives farthest first and rebuilds its storage in that order; the sort keys
// are left pointing into the rebuilt storage.
void DebugDrawContext::sortList(VertexList& vertices, DebugPrimitive kind) {
    const uint32_t n = verticesPerPrimitive(kind);
    std::vector<DebugDepthEntry>& entries = sortEntries_[static_cast<uint32_t>(kind)];
    entries.clear();
    entries.reserve(vertices.size() / n);
    for (size_t first = 0; first + n <= vertices.size(); first += n) {
        float sum = 0.0f;
        for (uint32_t v = 0; v < n; v++) {
            sum += squaredDistance(vertices[first + v], inputs.viewOrigin);
        }
        // The key is the mean of the squared distances to the view origin: corners at 1, 4 and 10
        // give 5.
        entries.push_back({sum / static_cast<float>(n), &vertices[first]});
    }
    std::sort(entries.begin(), entries.end(), [](const DebugDepthEntry& a, const DebugDepthEntry& b) {
        return compareDepthDescending(a, b) < 0;
    });
    // The size counts whole primitives, so leftover vertices at the end of the list are dropped
    // here.
    rebuilt_.resize(entries.size() * n);
    DebugDrawVertex* out = rebuilt_.data();
    for (const DebugDepthEntry& entry : entries) {
        out = std::copy_n(entry.first, n, out);
    }
    // After the swap the entries still point into the old storage, now held by rebuilt_; the loop
    // below moves them to the new one before mergeSortedLayer reads them.
    vertices.swap(rebuilt_);
    for (size_t i = 0; i < entries.size(); i++) {
        entries[i].first = &vertices[i * n];
    }
}

// The layer's three sorted kinds as draw lists, farthest primitive first; a run of one kind goes on
// while no other kind has a strictly farther primitive.
void DebugDrawContext::mergeSortedLayer(uint32_t layer) {
    std::array<size_t, debug_primitive_kinds> read{};
    const auto left = [&](uint32_t kind) { return read[kind] < sortEntries_[kind].size(); };
    const auto depthAt = [&](uint32_t kind) { return sortEntries_[kind][read[kind]].depth; };
    const size_t firstList = drawLists_.size();
    uint32_t current = 0;
    while (left(0) || left(1) || left(2)) {
        // This ends because the outer condition has just found a kind with primitives left.
        while (!left(current)) {
            current = (current + 1) % debug_primitive_kinds;
        }
        uint32_t pick = current;
        for (uint32_t step = 1; step < debug_primitive_kinds; step++) {
            const uint32_t kind = (current + step) % debug_primitive_kinds;
            if (left(kind) && depthAt(kind) > depthAt(pick)) {
                pick = kind;
            }
        }
        if (drawLists_.size() == firstList || drawLists_.back().kind != DebugPrimitive{pick}) {
            // A run starts at the kind's next unread primitive. sortList laid the rest out behind
            // it in the same order, so from here on the count alone has to grow.
            drawLists_.push_back(
                {layerIds_[layer], DebugPrimitive{pick}, sortEntries_[pick][read[pick]].first, 0});
            current = pick;
        }
        drawLists_.back().vertexCount += verticesPerPrimitive(DebugPrimitive{pick});
        read[pick]++;
    }
}

void DebugDrawContext::sortPrimitives() {
    for (uint32_t layer = 0; layer < layerIds_.size(); layer++) {
        for (uint32_t kind = 0; kind < debug_primitive_kinds; kind++) {
            sortEntries_[kind].clear();
            VertexList& vertices = list(sorted_, layer, DebugPrimitive{kind});
            if (!vertices.empty()) {
                sortList(vertices, DebugPrimitive{kind});
            }
        }
        mergeSortedLayer(layer);
    }
    sortedBuilt_ = true;
}

DebugDrawContext& currentDebugDrawContext() {
    return *currentContext;
}

void setCurrentDebugDrawContext(DebugDrawContext* context) {
    // Null brings the default context back, so currentContext never becomes null. The context is
    // not owned here and must outlive its time as the current one.
    currentContext = context != nullptr ? context : &defaultDebugDrawContext;
}

} // namespace Lumarc
