// A collector of 3D debug primitives (triangles, lines, points) and text in layers, which a frame
// turns into draw lists, those of the sorted set back to front. The inspector opens and closes its
// frame with every inspector frame; primitives are collected between the two. Nothing submits
// primitives yet, so every frame ends with empty draw lists; the frame protocol is what later
// submitters and a renderer of the lists build on. No lock: used under the inspector's frame lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumarc {

// A position and two words that travel with it unchanged (a colour, a size).
struct DebugDrawVertex {
    float x, y, z;
    uint32_t words[2];
};
static_assert(sizeof(DebugDrawVertex) == 20);

enum class DebugPrimitive : uint32_t { Triangles = 0, Lines = 1, Points = 2 };
inline constexpr uint32_t debug_primitive_kinds = 3;
constexpr uint32_t verticesPerPrimitive(DebugPrimitive kind) {
    return kind == DebugPrimitive::Triangles ? 3 : kind == DebugPrimitive::Lines ? 2 : 1;
}

// A run of primitives of one kind of one layer, in storage the context owns until the next frame.
struct DebugDrawList {
    uint32_t layerId;
    DebugPrimitive kind;
    const DebugDrawVertex* vertices;
    uint32_t vertexCount;
};

// One text of a layer: where it is drawn and its characters in the context's text buffer.
struct DebugTextItem {
    float position[3];
    uint32_t color;
    uint32_t textOffset;
    uint32_t textLength;
};

struct DebugTextDrawList {
    uint32_t layerId;
    const DebugTextItem* items;
    uint32_t count;
    const char* textBuffer;
};

// The sort key of one primitive: its mean squared distance from the view origin.
struct DebugDepthEntry {
    float depth;
    const DebugDrawVertex* first;
};
// 1 when a is nearer, -1 when it is farther, 0 on equal depths: farther primitives sort first.
// Inline: the sort calls it for every comparison.
inline int compareDepthDescending(const DebugDepthEntry& a, const DebugDepthEntry& b) {
    return a.depth < b.depth ? 1 : a.depth > b.depth ? -1 : 0;
}

class DebugDrawContext {
public:
    // What whoever drives the context sets before a frame.
    struct Inputs {
        std::array<uint8_t, 5> keys{};
        // A plane whose w is infinite is absent.
        std::array<std::array<float, 4>, 6> planes;
        std::array<float, 3> viewOrigin{}; // depth is measured from here
        std::array<float, 3> direction{};  // normalised at frame start; a zero direction stays zero
        bool excludeFirstPlane = false;

        Inputs();
    };

    DebugDrawContext();
    DebugDrawContext(const DebugDrawContext&) = delete;
    DebugDrawContext& operator=(const DebugDrawContext&) = delete;

    // Selects the layer of that identifier, creating it (and its lists) the first time.
    void pushLayer(uint32_t layerId);
    // Empties every list (keeping their storage) and takes the inputs of the frame.
    void beginFrame();
    // The draw lists: unsorted lists in layer and kind order, then the sorted set back to front.
    void endFrame();
    void sortPrimitives();

    Inputs inputs;

    const std::vector<DebugDrawList>& drawLists() const { return drawLists_; }
    const std::vector<DebugTextDrawList>& textDrawLists() const { return textDrawLists_; }
    const std::vector<std::array<float, 4>>& activePlanes() const { return activePlanes_; }
    const std::array<float, 3>& direction() const { return direction_; }
    uint32_t layerCount() const { return static_cast<uint32_t>(layerIds_.size()); }
    uint32_t currentLayer() const { return currentLayer_; }
    int32_t handleMode() const { return handleMode_; }
    bool handleFlag() const { return handleFlag_; }
    bool ended() const { return ended_; }

private:
    friend struct DebugDrawTesting;

    using VertexList = std::vector<DebugDrawVertex>;
    // List 3L + kind of a set belongs to layer L.
    VertexList& list(std::vector<VertexList>& set, uint32_t layer, DebugPrimitive kind) {
        return set[debug_primitive_kinds * layer + static_cast<uint32_t>(kind)];
    }
    void sortList(VertexList& vertices, DebugPrimitive kind);
    void mergeSortedLayer(uint32_t layer);
    bool pressed(uint32_t key) const { return currentKeys_[key] != 0 && previousKeys_[key] == 0; }

    // The handle of a later manipulator: its mode (keys 4, 2 and 3 choose 0, 1, 2) and a flag that
    // key 1 toggles.
    bool handleFlag_ = false;
    int32_t handleMode_ = 0;

    std::vector<uint32_t> layerIds_;
    uint32_t currentLayer_ = 0;
    std::vector<VertexList> unsorted_;
    std::vector<VertexList> sorted_;
    std::vector<std::vector<DebugTextItem>> texts_; // one per layer
    std::string textBuffer_;
    std::vector<DebugDrawList> drawLists_;
    std::vector<DebugTextDrawList> textDrawLists_;
    bool sortedBuilt_ = false; // the sorted set's draw lists exist for this frame
    bool ended_ = false;
    // Per kind: the sort keys of one list, and the storage its sorted vertices are rebuilt in.
    std::array<std::vector<DebugDepthEntry>, debug_primitive_kinds> sortEntries_;
    VertexList rebuilt_;

    std::array<uint8_t, 5> currentKeys_{};
    std::array<uint8_t, 5> previousKeys_{};
    std::array<float, 3> direction_{};
    std::vector<std::array<float, 4>> activePlanes_;
};

// The context the inspector's frames open and close; the process-wide default one at first.
DebugDrawContext& currentDebugDrawContext();
void setCurrentDebugDrawContext(DebugDrawContext* context);

} // namespace Lumarc
