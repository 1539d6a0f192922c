// The inspector's debugger as the renderer state keeps it between inspector frames: what is
// selected, what the picking popup lists, the pause, the view settings every workload carries and
// the debug camera; with the parts of picking and camera control that need no window. The state
// owns exactly one, so it outlives the inspector being closed and opened again.
#pragma once

#include "lumarc/float4.hpp"
#include "lumarc/frame_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace Lumarc {

// One draw call of a workload: its framebuffer pair, the projection within that pair and the call
// within that projection.
struct CallIndices {
    uint32_t pairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t callIndex = 0;

    bool operator==(const CallIndices&) const = default;
};

// The debug camera. Its FreeCamera base is what every workload carries (frame processing draws
// through it); the inverse view and the planes only serve the camera controls.
struct DebugCamera : FreeCamera {
    // The inverse of the view, kept beside it so that turning rotates the camera in place.
    Matrix inverseView = Matrix::identity();
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f; // radians
};

// How a mouse drag moves the debug camera.
enum class CameraDrag : uint8_t {
    Pan,   // sideways and up with the drag
    Dolly, // forward and back with the sum of both directions
    Turn,  // yaw with the horizontal drag, pitch with the vertical one, about the camera's position
};

// Moves the camera by a drag of (deltaX, deltaY) pixels on a display of that size: a drag across
// the whole display pans or dollies by (far - near) / 5 units and turns by 5 radians. A zero display
// moves nothing, and neither does a drag whose result has no finite inverse: both matrices keep
// their values.
void dragDebugCamera(DebugCamera& camera, CameraDrag drag, int32_t deltaX, int32_t deltaY,
                     int32_t displayWidth, int32_t displayHeight);

// The colours the debugger paints draw calls with (red, green, blue, alpha); the inspector packs
// them once into draw calls' highlight words.
struct HighlightColors {
    using Color = Float4;
    static constexpr Color hovered{1.0f, 0.0f, 1.0f, 0.5f};
    // Transform group 0, and a call without texture tiles while native samplers are shown.
    static constexpr Color neutral{0.25f, 0.25f, 0.25f, 0.5f};
    static constexpr Color noNativeSampler{0.75f, 0.25f, 0.25f, 0.5f};
    static constexpr Color someNativeSamplers{0.25f, 0.25f, 0.75f, 0.5f};
    static constexpr Color allNativeSamplers{0.25f, 0.75f, 0.25f, 0.5f};
    // Added to a random colour: of a call without transform group, and of a transform group.
    static constexpr Color ungroupedBase{0.0f, 0.0f, 0.25f, 0.5f};
    static constexpr Color groupBase{0.25f, 0.0f, 0.0f, 0.5f};
};

// The colour of a draw call's transform group while the debugger colours by group: grey for group 0,
// and otherwise drawn from a seed (the group's id, or for a call without group its matrix index), so
// that a group keeps its colour from frame to frame.
HighlightColors::Color transformGroupColor(uint32_t groupId, uint32_t matrixIndex);

// "Framebuffers #n".
std::string framebufferPairLabel(uint32_t pairIndex);
// "Perspective", "Orthographic", "Rectangle", "Triangle", else "Unknown".
const char* projectionKindName(ProjectionKind kind);
// The kind's name, " #" and the projection's index.
std::string projectionLabel(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex);
// "Framebuffers #p - <projection label> - Call #c", the picking popup's entry of a call.
std::string callLabel(const Workload& workload, const CallIndices& call);
// Whether the workload still has that call (it may have changed since the call was picked).
bool workloadHasCall(const Workload& workload, const CallIndices& call);

// Where the displayed image lies in the window, in window pixels.
struct OutputViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};
struct FramebufferPoint {
    float x = 0.0f;
    float y = 0.0f;
};
// The point of the displayed framebuffer (framebufferWidth x framebufferHeight pixels, origin top
// left) under the window point (mouseX, mouseY), with the horizontal offset from the image's centre
// scaled by aspectRatio (the resolution scale's x over its y). False, and no point, when the
// viewport or the framebuffer has no area or the result is not finite.
bool framebufferPointUnderMouse(float mouseX, float mouseY, const OutputViewport& viewport, float aspectRatio,
                                uint32_t framebufferWidth, uint32_t framebufferHeight,
                                FramebufferPoint& point);

struct DebuggerInspector {
    int32_t selectedLoadIndex = -1; // the load operation to open on a select request
    int32_t selectedTileIndex = -1; // the texture tile to open on a select request
    CallIndices selectedCall;
    // The popup entry under the mouse this frame; pair 0, projection 0, call 0 when there is none,
    // a call whose highlight the colouring pass then leaves as it was.
    CallIndices hoveredCall;
    // A selection the next drawing of the debugger panel opens and scrolls to, then clears.
    bool selectRequest = false;
    std::vector<CallIndices> popupCalls; // nearest first, each once
    // Freezes the rendered frame: graphics tasks are answered without being interpreted and every
    // screen update repeats the last frame.
    bool paused = false;
    DebuggerView view;
    DebugCamera camera;
    bool viewTransformGroups = false; // colour draw calls by transform group
    bool viewNativeSamplers = false;  // colour draw calls by native-sampler use

    // Takes over the view and projection of projection `projectionIndex` of pair `pairIndex` and
    // enables the camera. Near, far and field of view come from the projection (for a perspective
    // one exactly), at least 0.00001, 0.0001 and 0.01; a quotient that is not finite gives the
    // default instead. A view without a finite inverse leaves the inverse view as it was. Indices
    // outside the workload change nothing.
    void setCameraFromProjection(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex);

    // Finds every draw call whose geometry covers the framebuffer point and lists them in
    // popupCalls, nearest first: a rectangle call at 1 - its draw order / the workload's draw
    // calls, a triangle call at the depth interpolated at the point when that lies in 0..1.
    // Triangles whose face indices or vertices lie outside the workload's lists are skipped. True
    // when anything was hit (the popup is to open); otherwise popupCalls is left as it was.
    bool pickDrawCalls(const Workload& workload, float x, float y);
};

} // namespace Lumarc
