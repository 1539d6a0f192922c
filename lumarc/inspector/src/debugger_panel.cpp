/*
 * Draws the frame debugger from a recorded workload: controls, statistics, warnings and a tree of
 * framebuffer pairs, projections and draw calls, down to vertices, matrices, loads, tiles and
 * render state. drawDebuggerPanel builds a short-lived Panel over the caller's state and draws it
 * once. A first pass gives the calls their view colour; the widgets drawn after it overwrite that
 * colour for whatever is hovered, so the order matters. A clicked warning leaves a selection that
 * the tree, drawn later in the same pass, opens and scrolls to. Saving a texture's bytes is queued
 * until the frame is over, because its file dialog blocks.
 */
#include "lumarc/inspector/debugger_panel.hpp"

#include "lumarc/combiner_text.hpp"
#include "lumarc/file_dialog.hpp"
#include "lumarc/frame/color_conversions.hpp"
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/inspector/debugger_names.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "lumarc/inspector/texture_replacement_panel.hpp"
#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/state.hpp"
#include "lumarc/textures/texture.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "lumarc/video_interface.hpp"
#include "number_line.hpp"

#include <SDL_scancode.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <imgui.h>
#include <system_error>

namespace Lumarc {
namespace {

using namespace DebuggerNames;

// Passed to transformGroupColor in place of a group id when a call's group cannot be found.
constexpr uint32_t no_group = 0xFFFFFFFF;

void invalid() {
    ImGui::TextUnformatted("invalid");
}

// A label and, on the same line, a name.
void labelled(const char* label, const std::string& name) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    ImGui::TextUnformatted(name.c_str());
}

std::string formatName(uint32_t format) {
    return nameOf(image_formats, format, true);
}
std::string sizeName(uint32_t size) {
    return nameOf(pixel_sizes, size, true);
}

void matrixLines(const Matrix& matrix) {
    ImGui::Indent();
    for (int row = 0; row < 4; row++) {
        ImGui::Text("%f %f %f %f", matrix[row][0], matrix[row][1], matrix[row][2], matrix[row][3]);
    }
    ImGui::Unindent();
}

// Whether `count` elements from `first` lie in a list of `size`.
bool inRange(uint64_t first, uint64_t count, size_t size) {
    // Subtracting instead of adding keeps the test right for large values, where first + count
    // could wrap around. For a list of 5, first 3 with count 2 fits and first 3 with count 3 does
    // not; first 5 with count 0 fits as an empty range.
    return first <= size && count <= size - first;
}

// The element `index` of a list, or null outside it.
template <typename T>
const T* at(const std::vector<T>& list, uint64_t index) {
    // The index is 64 bits wide so that callers can pass the sum of a 32-bit start and an offset
    // without it wrapping back into the list. The pointer leads into the list itself and is good
    // only while the list is unchanged.
    return index < list.size() ? &list[index] : nullptr;
}

uint32_t pairCount(const Workload& workload) {
    // The stored count and the list's size can differ, and the lower one bounds the walk: entries
    // past the count are not shown, and a count past the end reads nothing outside the list. The
    // two functions below do the same for projections and calls, and the loops of the panel rely
    // on it for their indexing.
    return std::min<uint32_t>(workload.fbPairCount, static_cast<uint32_t>(workload.fbPairs.size()));
}
uint32_t projectionCount(const FramebufferPair& pair) {
    return std::min<uint32_t>(pair.projectionCount, static_cast<uint32_t>(pair.projections.size()));
}
uint32_t callCount(const Projection& projection) {
    return std::min<uint32_t>(projection.drawCallCount, static_cast<uint32_t>(projection.drawCalls.size()));
}

// How many whole vertices the per-vertex lists hold.
size_t vertexCount(const DrawData& data) {
    // The shortest list decides, each measured in its own values per vertex: 30 position values
    // make 10 vertices, but 18 texture coordinates make 9, so the result is at most 9. One
    // comparison with this number is therefore enough before a vertex is read from all of these
    // lists.
    return std::min({data.positions.size() / 3, data.texcoords.size() / 2, data.normalColors.size() / 4,
                     data.vertexViewProjIndices.size(), data.vertexWorldIndices.size(),
                     data.vertexFogIndices.size(), data.vertexLightIndices.size(),
                     data.vertexLightCounts.size(), data.vertexLookAtIndices.size(),
                     data.transformedPositions.size() / 4, data.screenPositions.size() / 4});
}
size_t rawVertexCount(const DrawData& data) {
    // The same rule for vertices that are not transformed: four position values, two texture
    // coordinates and four colour values each.
    return std::min(
        {data.rectPositions.size() / 4, data.rectTexcoords.size() / 2, data.rectColors.size() / 4});
}

// The group line of transform group `index`, or "invalid".
void groupLine(const DrawData& data, uint32_t index) {
    // The index is itself a value read from the workload's lists, which the callers pass on
    // unchecked, so it is tested here.
    const TransformGroup* group = at(data.transformGroups, index);
    if (group == nullptr) {
        invalid();
        return;
    }
    ImGui::Text(
        "0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
        "EDIT %u)",
        group->id, group->position, group->rotation, group->scale, group->skew, group->perspective,
        group->vertex, group->texcoord, group->tile, group->lookAt, group->ordering, group->aspect,
        group->editable);
}

// A select request forces a node open on the selected path and closed elsewhere.
void followSelection(bool selectRequest, bool open) {
    if (selectRequest) {
        // This applies to the next item only, so the header or node has to follow directly.
        // ImGuiCond_Always overrides the state ImGui remembers; without a request nothing is set
        // and the user's own opening and closing stands.
        ImGui::SetNextItemOpen(open, ImGuiCond_Always);
    }
}

// One drawing of the panel. It owns next to nothing: the members are references to the caller's
// objects, so what must last from frame to frame, such as the selection and the last dump's
// outcome, lives outside it. Work that runs after the frame must not hold on to the Panel itself.
class Panel {
public:
    // target.workload is dereferenced here, so the caller has to rule out null first. workload_
    // must stay declared ahead of data_: members are set up in the order of their declaration, and
    // data_ refers into workload_.
    Panel(DebuggerInspector& debugger, const DebuggerPanelTarget& target, DebuggerDumpStatus& status,
          DrawCallKey& createdKey, bool& createPressed)
        : debugger_(debugger), target_(target), workload_(*target.workload), data_(workload_.drawData),
          status_(status), createdKey_(createdKey), createPressed_(createPressed),
          hovered_(float4ToRGBA32(HighlightColors::hovered)) {
        // Without a texture cache this stays null, and the places that would draw the replacement
        // panel test for that and leave it out.
        replacement_.textureCache = target.textureCache;
    }

    void draw();

private:
    // The indices are not checked; they have to come from loops bounded by pairCount,
    // projectionCount and callCount.
    DrawCall& callAt(uint32_t pair, uint32_t projection, uint32_t call) {
        return workload_.fbPairs[pair].projections[projection].drawCalls[call];
    }
    // Overwrites the colour that colourCalls gave these calls, so it has an effect only after that
    // pass.
    void hoverAll(Projection& projection) {
        for (uint32_t d = 0; d < callCount(projection); d++) {
            projection.drawCalls[d].highlightColor = hovered_;
        }
    }
    void hoverAll(FramebufferPair& pair) {
        for (uint32_t p = 0; p < projectionCount(pair); p++) {
            hoverAll(pair.projections[p]);
        }
    }

    void controls();
    void colourCalls(uint32_t& calls, uint32_t& triangles, uint32_t& synchronizations);
    uint32_t viewColour(const DrawCall& call, const Projection& projection) const;
    void freeCamera();
    void videoInterface();
    void warnings();
    void s2dCommands();
    void frameLists();
    void pair(uint32_t c);
    void operations(const std::vector<FramebufferOperation>& list, const char* label);
    void projection(uint32_t c, uint32_t j, bool pairHovered);
    void viewport(uint32_t t);
    void call(uint32_t c, uint32_t j, uint32_t i, bool focusAll);
    void geometry(const DrawCall& call, const Projection& projection);
    void modelMatrix(const char* which, uint16_t index);
    bool selectableNode(const char* id, const char* label, uint32_t k, bool selected);
    void loads(const DrawCall& call);
    void tiles(const DrawCall& call);
    void renderState(const DrawCall& call, const FramebufferPair& pair);
    void tileCopy(uint64_t id);
    void dumpTMEM(uint64_t hash, uint32_t buttonId);
    void dumpShader(const DrawCall& call, bool pixel, uint32_t buttonId);
    void report(uint32_t buttonId, std::string text);
    void statusLine(uint32_t buttonId) const;

    DebuggerInspector& debugger_;
    const DebuggerPanelTarget& target_;
    Workload& workload_;
    const DrawData& data_;
    // Outcome of the latest dump. It belongs to the caller because a queued dump writes it when
    // this Panel is already gone.
    DebuggerDumpStatus& status_;
    DrawCallKey& createdKey_;
    bool& createPressed_;
    const uint32_t hovered_;
    TextureReplacementContext replacement_;
};

void Panel::draw() {
    createPressed_ = false;
    // The result is not tested, because EndChild has to be called whether or not the child is
    // visible.
    ImGui::BeginChild("##debugger");
    controls();
    uint32_t calls = 0, triangles = 0, synchronizations = 0;
    // Has to come after controls, which clamps the viewed framebuffer, and before the headers and
    // the tree, whose hover colours it would otherwise wipe out.
    colourCalls(calls, triangles, synchronizations);
    ImGui::TextUnformatted("Frame stats");
    ImGui::Text("Draw calls: %u", calls);
    ImGui::Text("Triangles: %u", triangles);
    ImGui::Text("Framebuffer Pairs: %u", pairCount(workload_));
    ImGui::Text("RDRAM Synchronizations: %u", synchronizations);
    ImGui::NewLine();
    freeCamera();
    videoInterface();
    warnings();
    s2dCommands();
    frameLists();
    ImGui::NewLine();
    for (uint32_t c = 0; c < pairCount(workload_); c++) {
        pair(c);
    }
    ImGui::EndChild();
    // A request lasts for one drawing. Left set, it would force the nodes open or shut and scroll
    // to the selection every frame, and the user could no longer move through the tree.
    debugger_.selectRequest = false;
}

void Panel::controls() {
    DebuggerView& view = debugger_.view;
    // The key is read beforehand and stands second in the condition below so that the button is
    // always submitted: with the operands swapped, a key press would skip the button and it would
    // vanish for that frame.
    const bool f4 = ImGui::IsKeyPressed(SDL_SCANCODE_F4, true);
    if (ImGui::Button(debugger_.paused ? "Resume (F4)" : "Pause (F4)") || f4) {
        debugger_.paused = !debugger_.paused;
    }
    // Without pairs this is -1, so the slider keeps the single value -1, which means that no
    // framebuffer is viewed. Three pairs give 2.
    const int32_t lastPair = static_cast<int32_t>(pairCount(workload_)) - 1;
    ImGui::SliderInt("View Framebuffer", &view.viewFramebuffer, -1, lastPair, "%d");
    // The view outlives the workload it was set for. An index of 5 kept from a longer frame
    // becomes 2 when the present one has three pairs.
    view.viewFramebuffer = std::min(view.viewFramebuffer, lastPair);
    ImGui::SameLine();
    // The depth choice refers to the viewed pair, so it is greyed out while none is chosen.
    // EndDisabled is called in either case, as every BeginDisabled needs its match.
    ImGui::BeginDisabled(view.viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &view.viewDepthBuffer);
    ImGui::EndDisabled();
    // Capping the count before the cast keeps it from turning negative, which would put the
    // slider's upper end below its lower one.
    const auto total = static_cast<int32_t>(std::min<uint32_t>(workload_.drawCallCount, INT32_MAX));
    ImGui::SliderInt("View Draw Call", &view.viewDrawCall, -1, total, "%d");
    view.viewDrawCall = std::min(view.viewDrawCall, total);
    ImGui::SliderFloat("Interpolation Weight", &view.interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &debugger_.viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &debugger_.viewNativeSamplers);
    ImGui::NewLine();
}

// Adds to the three counters, which the caller starts at zero, and in the same walk sets each
// call's highlight colour and records the address of the viewed buffer. When no pair is viewed,
// viewedAddress keeps its former value.
void Panel::colourCalls(uint32_t& calls, uint32_t& triangles, uint32_t& synchronizations) {
    const uint32_t pairs = pairCount(workload_);
    for (uint32_t k = 0; k < pairs; k++) {
        FramebufferPair& pair = workload_.fbPairs[k];
        // Compared as 64-bit signed values, so a viewFramebuffer of -1 matches no pair; converted
        // to unsigned it would turn into a very large index.
        if (static_cast<int64_t>(k) == debugger_.view.viewFramebuffer) {
            debugger_.view.viewedAddress =
                debugger_.view.viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        }
        // The last pair is always written back.
        synchronizations += (pair.rdramSync != 0 || k + 1 == pairs) ? 1 : 0;
        for (uint32_t p = 0; p < projectionCount(pair); p++) {
            Projection& projection = pair.projections[p];
            for (uint32_t d = 0; d < callCount(projection); d++) {
                DrawCall& call = projection.drawCalls[d];
                calls++;
                triangles += call.triangleCount;
                // The call named by hoveredCall keeps the colour it already has; every other call
                // is recoloured here, which also removes last frame's hover colour.
                if (debugger_.hoveredCall != CallIndices{k, p, d}) {
                    call.highlightColor = viewColour(call, projection);
                }
            }
        }
    }
}

// The sampler view wins when both views are switched on. The result is 0 when neither is on, and
// also when just the group view is on but the projection has no transformed vertices, since such
// calls have no model matrix to look a group up by.
uint32_t Panel::viewColour(const DrawCall& call, const Projection& projection) const {
    if (debugger_.viewNativeSamplers) {
        // A call without tiles must leave here: further down its native count of 0 would equal its
        // tile count of 0 and be shown as all native. A range reaching past the tile list gets the
        // same neutral colour, so the loop below needs no check of its own.
        if (call.tileCount == 0 || !inRange(call.tileIndex, call.tileCount, data_.rdpTiles.size())) {
            return float4ToRGBA32(HighlightColors::neutral);
        }
        uint32_t native = 0;
        for (uint32_t i = 0; i < call.tileCount; i++) {
            native += data_.rdpTiles[call.tileIndex + i].nativeSampler != 0 ? 1 : 0;
        }
        // Of three tiles, three native ones give the first colour, one or two the second and none
        // the third.
        return float4ToRGBA32(native == call.tileCount ? HighlightColors::allNativeSamplers
                              : native > 0             ? HighlightColors::someNativeSamplers
                                                       : HighlightColors::noNativeSampler);
    }
    if (debugger_.viewTransformGroups && projection.usesTransformedVertices()) {
        // Two lookups lead to the group: the call's lowest model matrix gives a group index, and
        // that index gives the group. Either may fall outside its list, in which case the colour
        // is made from no_group.
        const uint32_t* groupIndex = at(data_.worldTransformGroups, call.minModelMatrix);
        const TransformGroup* group =
            groupIndex != nullptr ? at(data_.transformGroups, *groupIndex) : nullptr;
        return float4ToRGBA32(
            transformGroupColor(group != nullptr ? group->id : no_group, call.minModelMatrix));
    }
    return 0;
}

// The camera takes its matrices from the workload at the moment the box is ticked and not on later
// frames, so it does not follow the game's own camera while it is enabled. Unticking changes the
// flag alone.
void Panel::freeCamera() {
    bool enabled = debugger_.camera.enabled != 0;
    if (ImGui::Checkbox("Free Camera Enabled", &enabled)) {
        debugger_.camera.enabled = enabled ? 1 : 0;
        // The last pair with a perspective projection lends the camera its matrices.
        for (uint32_t c = 0; enabled && c < pairCount(workload_); c++) {
            const FramebufferPair& pair = workload_.fbPairs[c];
            for (uint32_t j = 0; j < projectionCount(pair); j++) {
                if (pair.projections[j].kind == ProjectionKind::Perspective) {
                    debugger_.setCameraFromProjection(workload_, c, j);
                    // Leaves the projection loop only. The first perspective projection of a pair
                    // is used, and a later pair that has one replaces the camera set by an earlier
                    // pair.
                    break;
                }
            }
        }
    }
}

void bitFields(std::span<const BitField> fields, uint32_t value) {
    for (const BitField& field : fields) {
        // The format comes from the table and is given one value, so an entry's format must hold
        // exactly one conversion, of the type that of returns.
        ImGui::Text(field.format, field.of(value));
    }
}
void indentedBitFields(const char* heading, std::span<const BitField> fields, uint32_t value) {
    ImGui::TextUnformatted(heading);
    ImGui::Indent();
    bitFields(fields, value);
    ImGui::Unindent();
}

void Panel::videoInterface() {
    // The null test stands first, so without video interface state not even the header appears.
    if (target_.vi == nullptr || !ImGui::CollapsingHeader("VI")) {
        return;
    }
    const VI& vi = *target_.vi;
    ImGui::Indent();
    ImGui::TextUnformatted("Status:");
    ImGui::Indent();
    labelled("Type:", nameOf(vi_types, vi.status & 3, false));
    bitFields(vi_status_flags, vi.status);
    // Bits 8 and 9 choose the name: a status of 0x0300 looks up 3. The flags come from two tables
    // because this line stands between them.
    labelled("Anti-Aliasing Mode:", nameOf(vi_anti_aliasing, (vi.status >> 8) & 3, false));
    bitFields(vi_status_tail, vi.status);
    ImGui::Unindent();
    ImGui::Text("Origin: %u / 0x%X", vi.origin, vi.origin);
    ImGui::Text("Width: %u", vi.width);
    ImGui::Text("Intr: %u", vi.intr);
    ImGui::Text("V Current Line: %u", vi.current);
    indentedBitFields("Burst:", vi_burst, vi.burst);
    ImGui::Text("V Sync: %u", vi.vSync);
    indentedBitFields("H Sync:", vi_h_sync, vi.hSync);
    indentedBitFields("Leap:", vi_leap, vi.leap);
    indentedBitFields("H Region:", vi_h_region, vi.hStart);
    indentedBitFields("V Region:", vi_v_region, vi.vStart);
    indentedBitFields("V Burst:", vi_burst, vi.vBurst);
    ImGui::TextUnformatted("X Transform:");
    ImGui::Indent();
    ImGui::Text("X Scale: %f", vi.scaleX());
    ImGui::Text("X Offset: %f", vi.offsetX());
    ImGui::Unindent();
    ImGui::TextUnformatted("Y Transform:");
    ImGui::Indent();
    ImGui::Text("Y Scale: %f", vi.scaleY());
    ImGui::Text("Y Offset: %f", vi.offsetY());
    ImGui::Unindent();
    ImGui::Unindent();
}

// Lists the warnings as clickable lines. What a click selects depends on the kind: kind 2 carries
// the pair, projection and call directly, while kinds 0 and 1 carry an index into the loads or the
// tiles, from which the call has to be searched. Other kinds select nothing.
void Panel::warnings() {
    if (workload_.warnings.empty() || !ImGui::CollapsingHeader("Warnings")) {
        return;
    }
    ImGui::Indent();
    for (size_t w = 0; w < workload_.warnings.size(); w++) {
        const Warning& warning = workload_.warnings[w];
        // Two warnings can have the same text, and ImGui derives a widget's identity from its
        // label; the pushed number keeps such lines apart.
        ImGui::PushID(static_cast<int>(w));
        if (ImGui::Selectable(warning.message.c_str())) {
            const uint32_t a = warning.indices[0];
            // The request set here is answered in the same drawing, since the tree comes after the
            // warnings. All three parts of the selection are replaced together, so no load or tile
            // of an earlier selection stays behind.
            const auto select = [&](CallIndices call, int32_t load, int32_t tile) {
                debugger_.selectedCall = call;
                debugger_.selectedLoadIndex = load;
                debugger_.selectedTileIndex = tile;
                debugger_.selectRequest = true;
            };
            if (warning.kind == 2) {
                // The value -1 equals no load or tile index, so the request opens the call and
                // closes the load and tile nodes it draws.
                select({warning.indices[0], warning.indices[1], warning.indices[2]}, -1, -1);
            } else if (warning.kind == 0 || warning.kind == 1) {
                // The last call whose range holds the index.
                for (uint32_t c = 0; c < pairCount(workload_); c++) {
                    const FramebufferPair& pair = workload_.fbPairs[c];
                    for (uint32_t j = 0; j < projectionCount(pair); j++) {
                        for (uint32_t i = 0; i < callCount(pair.projections[j]); i++) {
                            const DrawCall& call = pair.projections[j].drawCalls[i];
                            // Both are widened to 64 bits so that the end, start + count, cannot
                            // wrap. With start 5 and count 3 the indices 5, 6 and 7 match; a count
                            // of 0 matches nothing.
                            const uint64_t start = warning.kind == 1 ? call.tileIndex : call.loadIndex;
                            const uint64_t count = warning.kind == 1 ? call.tileCount : call.loadCount;
                            if (a >= start && a < start + count) {
                                select({c, j, i}, warning.kind == 0 ? static_cast<int32_t>(a) : -1,
                                       warning.kind == 1 ? static_cast<int32_t>(a) : -1);
                            }
                        }
                    }
                }
            }
        }
        ImGui::PopID();
    }
    ImGui::Unindent();
}

// Shows the tile replacement commands and lights up their calls. Hovering the outer header marks
// the calls of every command, hovering one command marks its own; the marks last because the view
// colours were set earlier in the same drawing.
void Panel::s2dCommands() {
    if (workload_.tileReplacements.empty()) {
        return;
    }
    // The calls of a command that lie in the workload.
    const auto hoverCommand = [this](const TileReplacement& command) {
        if (command.pairIndex >= pairCount(workload_)) {
            return;
        }
        FramebufferPair& pair = workload_.fbPairs[command.pairIndex];
        if (command.projectionIndex >= projectionCount(pair)) {
            return;
        }
        Projection& projection = pair.projections[command.projectionIndex];
        // The sum is formed in 64 bits and cut to the calls present: a command starting at call 10
        // with 5 calls, in a projection of 12, marks calls 10 and 11. A start beyond the end marks
        // none.
        const uint64_t end = std::min<uint64_t>(uint64_t{command.drawCallIndex} + command.drawCallCount,
                                                callCount(projection));
        for (uint64_t d = command.drawCallIndex; d < end; d++) {
            projection.drawCalls[d].highlightColor = hovered_;
        }
    };
    const bool open = ImGui::CollapsingHeader("S2D Commands");
    // IsItemHovered speaks of the item submitted last, so nothing may be drawn between the header
    // and this test. It also works for a closed header, which is why the early return comes later.
    if (ImGui::IsItemHovered()) {
        for (const TileReplacement& command : workload_.tileReplacements) {
            hoverCommand(command);
        }
    }
    if (!open) {
        return;
    }
    ImGui::Indent();
    for (size_t i = 0; i < workload_.tileReplacements.size(); i++) {
        const TileReplacement& command = workload_.tileReplacements[i];
        // The replacement panel repeats the same widgets for each command, and the pushed index is
        // what tells them apart.
        ImGui::PushID(static_cast<int>(i));
        const bool commandOpen = ImGui::CollapsingHeader(("Command #" + std::to_string(i)).c_str());
        if (ImGui::IsItemHovered()) {
            hoverCommand(command);
        }
        if (commandOpen && replacement_.textureCache != nullptr) {
            drawTextureReplacementPanel(replacement_, command.replacementHash, ReplacementShift::Auto);
        }
        ImGui::PopID();
    }
    ImGui::Unindent();
}

void Panel::frameLists() {
    // Shared form of the lists below: an empty list shows no header at all, and a closed one calls
    // line for no entry. The line function receives the index and reads the data itself.
    const auto list = [](const char* title, size_t size, auto line) {
        if (size == 0 || !ImGui::CollapsingHeader(title)) {
            return;
        }
        ImGui::Indent();
        for (size_t i = 0; i < size; i++) {
            line(i);
        }
        ImGui::Unindent();
    };
    list("Fog", data_.rspFogs.size(), [&](size_t i) {
        ImGui::Text("Fog #%zu: Mul %f Offset %f", i, data_.rspFogs[i].mul, data_.rspFogs[i].offset);
    });
    list("Lights", data_.rspLights.size(), [&](size_t i) {
        const RSPLight& l = data_.rspLights[i];
        ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i,
                    l.posDir[0], l.posDir[1], l.posDir[2], l.col[0], l.col[1], l.col[2], l.colc[0], l.colc[1],
                    l.colc[2], l.kc, l.kl, l.kq);
    });
    list("LookAt", data_.lookAts.size(), [&](size_t i) {
        const RSPLookAt& l = data_.lookAts[i];
        ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x[0], l.x[1], l.x[2], l.y[0], l.y[1], l.y[2]);
    });
    // Entries are pairs of words, so the number of lines is half the list's size and an odd word
    // at the end is left out.
    list("Modify", data_.vertexModifications.size() / 2, [&](size_t i) {
        // The first word of a pair packs two things: bit 0 tells Z from XY and the bits above it
        // are the number shown. A word of 11 therefore prints as Modify Z with #5, followed by the
        // second word as it stands.
        const uint32_t word = data_.vertexModifications[2 * i];
        ImGui::TextUnformatted((word & 1) != 0 ? "Modify Z" : "Modify XY");
        ImGui::SameLine();
        ImGui::Text("#%u: %u (Raw value)", word >> 1, data_.vertexModifications[2 * i + 1]);
    });
}

// Draws one pair and, when it is open, its projections. Hovering the header reaches the calls in
// one of two ways: a closed pair colours them all at once, an open one hands the hover down so
// that each projection and call colours its own.
void Panel::pair(uint32_t c) {
    FramebufferPair& pair = workload_.fbPairs[c];
    ImGui::PushID(static_cast<int>(c));
    followSelection(debugger_.selectRequest, c == debugger_.selectedCall.pairIndex);
    const bool open = ImGui::CollapsingHeader(framebufferPairLabel(c).c_str());
    // Taken right after the header and kept, because the items drawn further down would change
    // what IsItemHovered refers to by the time the projections need it.
    const bool hovered = ImGui::IsItemHovered();
    if (open) {
        ImGui::Indent();
        ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
        ImGui::Text("Display List Counter: %llu", static_cast<unsigned long long>(pair.displayListCounter));
        labelled("Flush Reason:", flushReasonText(pair.flushReason));
        ImGui::NewLine();
        ImGui::TextUnformatted("Color:");
        ImGui::Indent();
        ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
        labelled("Color format:", formatName(pair.colorFmt));
        labelled("Pixel size:", sizeName(pair.colorSiz));
        ImGui::Text("Width: %u", pair.colorWidth);
        ImGui::Unindent();
        ImGui::TextUnformatted("Depth:");
        ImGui::Indent();
        ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
        ImGui::Text("Read: %d", pair.depthRead);
        ImGui::Text("Write: %d", pair.depthWrite);
        ImGui::Unindent();
        const FixedPointRect& color = pair.drawColorRect;
        const FixedPointRect& depth = pair.drawDepthRect;
        ImGui::Text("Draw Color Area: %d %d %d %d", color.ulx, color.uly, color.lrx, color.lry);
        ImGui::Text("Draw Depth Area: %d %d %d %d", depth.ulx, depth.uly, depth.lrx, depth.lry);
        ImGui::Unindent();
        ImGui::NewLine();
        ImGui::PushID(0);
        operations(pair.startOperations, "Framebuffer Operations(Start)");
        ImGui::PopID();
        ImGui::PushID(1);
        operations(pair.endOperations, "Framebuffer Operations(End)");
        ImGui::PopID();
        ImGui::Indent();
        for (uint32_t j = 0; j < projectionCount(pair); j++) {
            projection(c, j, hovered);
        }
        ImGui::Unindent();
    } else if (hovered) {
        hoverAll(pair);
    }
    ImGui::PopID();
}

// Returns before any indentation when the list is empty or the node is closed. From there on the
// node is open, so the TreePop at the end always has its match.
void Panel::operations(const std::vector<FramebufferOperation>& list, const char* label) {
    if (list.empty() || !ImGui::TreeNode(label)) {
        return;
    }
    ImGui::Indent();
    for (size_t l = 0; l < list.size(); l++) {
        const FramebufferOperation& operation = list[l];
        ImGui::PushID(static_cast<int>(l));
        if (ImGui::TreeNode("Operation", "Operation #%zu", l)) {
            ImGui::Indent();
            // The kind decides which member of the operation holds data, so each case reads only
            // its own.
            switch (operation.kind) {
            case FramebufferOperationKind::WriteChanges:
                ImGui::TextUnformatted("WriteChanges");
                ImGui::Text("Address: 0x%08X", operation.writeChanges.address);
                ImGui::Text("Tile ID: %llu",
                            static_cast<unsigned long long>(operation.writeChanges.storageId));
                break;
            case FramebufferOperationKind::CreateTileCopy: {
                const auto& copy = operation.createTileCopy;
                ImGui::TextUnformatted("CreateTileCopy");
                ImGui::Text("Address (Operation): 0x%08X", copy.address);
                ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(copy.tileCopyId));
                ImGui::Text("Address (Tile): 0x%08X", copy.tile.address);
                ImGui::Text("Left: %u", copy.tile.left);
                ImGui::Text("Top: %u", copy.tile.top);
                ImGui::Text("Right: %u", copy.tile.right);
                ImGui::Text("Bottom: %u", copy.tile.bottom);
                labelled("Pixel Size:", sizeName(copy.tile.siz));
                labelled("Pixel Format:", formatName(copy.tile.fmt));
                break;
            }
            case FramebufferOperationKind::ReinterpretTile: {
                const auto& tile = operation.reinterpretTile;
                // The UL scales are the two flags; shifts and masks hold S in the low words, T above.
                const auto low = [](uint64_t value) { return static_cast<uint32_t>(value); };
                const auto high = [](uint64_t value) { return static_cast<uint32_t>(value >> 32); };
                ImGui::TextUnformatted("ReinterpretTile");
                ImGui::Text("Source Tile ID: %llu", static_cast<unsigned long long>(tile.sourceTileCopyId));
                labelled("Source Pixel Size:", sizeName(tile.sourceSiz));
                labelled("Source Pixel Format:", formatName(tile.sourceFmt));
                ImGui::Text("Destination Tile ID: %llu",
                            static_cast<unsigned long long>(tile.destinationTileCopyId));
                labelled("Destination Pixel Size:", sizeName(tile.destinationSiz));
                labelled("Destination Pixel Format:", formatName(tile.destinationFmt));
                ImGui::Text("UL Scale S: %d", tile.reinterpretFlag);
                ImGui::Text("UL Scale T: %d", tile.always1);
                // A parameter of 0x0000000200000001 is printed as 1 2, S before T.
                ImGui::Text("Texel Shift: %u %u", low(tile.tileParameters[0]), high(tile.tileParameters[0]));
                ImGui::Text("Texel Mask: 0x%X 0x%X", low(tile.tileParameters[1]),
                            high(tile.tileParameters[1]));
                ImGui::Text("TLUT Hash: 0x%016llx", static_cast<unsigned long long>(tile.tlutHash));
                break;
            }
            default:
                ImGui::TextUnformatted("Unknown");
                break;
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::Unindent();
    ImGui::TreePop();
}

// Draws one projection and its calls. The hover of the pair's header or of this one is passed to
// the calls when the projection is open and applied to all of them directly when it is closed, so
// the highlight does not depend on how far the tree is unfolded.
void Panel::projection(uint32_t c, uint32_t j, bool pairHovered) {
    Projection& projection = workload_.fbPairs[c].projections[j];
    ImGui::PushID(static_cast<int>(j));
    const CallIndices& selected = debugger_.selectedCall;
    followSelection(debugger_.selectRequest, c == selected.pairIndex && j == selected.projectionIndex);
    const bool open = ImGui::CollapsingHeader(projectionLabel(workload_, c, j).c_str());
    const bool focusAll = pairHovered || ImGui::IsItemHovered();
    if (open) {
        ImGui::Indent();
        const FixedPointRect& scissor = projection.scissorRect;
        ImGui::Text("Scissor: %d %d %d %d", scissor.ulx, scissor.uly, scissor.lrx, scissor.lry);
        ImGui::NewLine();
        // The transform index is followed for projections with transformed vertices alone; the
        // others list their calls straight away.
        if (projection.usesTransformedVertices()) {
            viewport(projection.transformIndex);
        }
        for (uint32_t i = 0; i < callCount(projection); i++) {
            call(c, j, i, focusAll);
        }
        ImGui::Unindent();
    } else if (focusAll) {
        hoverAll(projection);
    }
    ImGui::PopID();
}

void Panel::viewport(uint32_t t) {
    const RSPViewport* viewport = at(data_.rspViewports, t);
    // Everything below reads its list at t without further checks, so all of them are tested
    // together, with four clip ratios needed per viewport. The group list is left out because a
    // missing group has its own line and does not hide the matrices.
    const bool transforms = t < data_.viewTransforms.size() && t < data_.projTransforms.size() &&
                            t < data_.viewProjTransforms.size() &&
                            inRange(uint64_t{4} * t, 4, data_.viewportClipRatios.size());
    if (viewport == nullptr || !transforms) {
        ImGui::NewLine();
        invalid();
        return;
    }
    const int16_t* r = &data_.viewportClipRatios[4 * size_t{t}];
    const float* s = viewport->scale;
    const float* o = viewport->translate;
    // Rectangle edges are shown in quarter units, rounded to the nearest. With a translation and
    // scale of 160, a ratio of 1 gives 4 * (160 - 160) = 0 and a ratio of -1 gives 4 * (160 + 160)
    // = 1280.
    const auto quarter = [](float value) { return static_cast<int32_t>(std::lround(4.0f * value)); };
    const int32_t x0 = quarter(o[0] - r[0] * s[0]);
    const int32_t y0 = quarter(o[1] - r[1] * s[1]);
    const int32_t x1 = quarter(o[0] - r[2] * s[0]);
    const int32_t y1 = quarter(o[1] - r[3] * s[1]);
    ImGui::NewLine();
    ImGui::Text("Viewport Scale: %f %f %f", s[0], s[1], s[2]);
    ImGui::Text("Viewport Translate: %f %f %f", o[0], o[1], o[2]);
    ImGui::Text("Viewport Clip Ratios: %d %d %d %d", r[0], r[1], r[2], r[3]);
    // Which of two edges is the smaller depends on the signs of the ratio and the scale, so both
    // axes are put in order before printing.
    ImGui::Text("Viewport Rect: %d %d %d %d", std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                std::max(y0, y1));
    ImGui::NewLine();
    ImGui::TextUnformatted("Matrix group:");
    ImGui::Indent();
    const uint32_t* group = at(data_.viewProjTransformGroups, t);
    if (group != nullptr) {
        groupLine(data_, *group);
    } else {
        invalid();
    }
    ImGui::Unindent();
    ImGui::TextUnformatted("View (estimate):");
    matrixLines(data_.viewTransforms[t]);
    ImGui::NewLine();
    ImGui::TextUnformatted("Projection (estimate):");
    matrixLines(data_.projTransforms[t]);
    ImGui::NewLine();
    ImGui::TextUnformatted("Merged projection (RSP):");
    matrixLines(data_.viewProjTransforms[t]);
    ImGui::NewLine();
    ImGui::NewLine();
}

// Draws one call: its header, and when open everything known about it, in the order from changed
// attributes and rectangle to geometry, loads, tiles and render state. The highlight is set for
// closed calls as well, since focusAll comes from headers further up.
void Panel::call(uint32_t c, uint32_t j, uint32_t i, bool focusAll) {
    const Projection& projection = workload_.fbPairs[c].projections[j];
    DrawCall& drawCall = callAt(c, j, i);
    ImGui::PushID(static_cast<int>(i));
    const bool selected = debugger_.selectedCall == CallIndices{c, j, i};
    followSelection(debugger_.selectRequest, selected);
    const bool open = ImGui::CollapsingHeader(("Call #" + std::to_string(i)).c_str());
    if (debugger_.selectRequest && selected) {
        // Brings the header to the top of the view. It is tied to the request, because scrolling
        // here on each frame would hold the view in place.
        ImGui::SetScrollHereY(0.0f);
    }
    if (focusAll || ImGui::IsItemHovered()) {
        drawCall.highlightColor = hovered_;
    }
    if (open) {
        ImGui::Indent();
        if (ImGui::Button("Create draw call mod")) {
            // The key matching builds, so that the preset made of it finds this call.
            createdKey_ = buildDrawCallKey(drawCall, data_);
            // createdKey_ is written only together with this flag, so its value means something
            // just in a frame where the flag is set.
            createPressed_ = true;
        }
        if (drawCall.status.anyChanged()) {
            ImGui::TextUnformatted("Draw Attributes Changed");
            ImGui::Indent();
            for (uint32_t a = 0; a < draw_attribute_count; a++) {
                if (drawCall.status.isChanged(static_cast<DrawAttribute>(a))) {
                    ImGui::TextUnformatted(drawAttributeName(static_cast<DrawAttribute>(a)).c_str());
                }
            }
            ImGui::Unindent();
        }
        if (projection.kind == ProjectionKind::Rectangle) {
            const FixedPointRect& rect = drawCall.rect;
            ImGui::NewLine();
            // The rectangle is given in quarter units, so a raw edge of 130 is shown as 32.50 in
            // the brackets.
            ImGui::Text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", rect.ulx, rect.uly, rect.lrx, rect.lry,
                        rect.ulx / 4.0f, rect.uly / 4.0f, rect.lrx / 4.0f, rect.lry / 4.0f);
            const int32_t dsdx = drawCall.rectDsdx;
            const int32_t dtdy = drawCall.rectDtdy;
            // The steps carry ten fractional bits: a raw value of 512 is shown as 0.500000 in the
            // brackets.
            ImGui::Text("Dsdx: %u (%0.6f)", static_cast<uint32_t>(dsdx), dsdx / 1024.0f);
            ImGui::Text("Dtdy: %u (%0.6f)", static_cast<uint32_t>(dtdy), dtdy / 1024.0f);
        }
        ImGui::NewLine();
        ImGui::Text("Triangle count: %u", drawCall.triangleCount);
        geometry(drawCall, projection);
        loads(drawCall);
        tiles(drawCall);
        renderState(drawCall, workload_.fbPairs[c]);
        ImGui::Unindent();
    }
    ImGui::PopID();
}

void textLine(const NumberLine& line) {
    const std::string_view text = line.text();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

// `count` lines of a list of `size` entries from `first`, through the clipper: only the visible ones
// are formatted. They end with the first entry outside the list, so that a count of billions (which a
// log, unclipped, would write out) shows one.
template <typename Line>
void clippedLines(uint64_t first, uint64_t count, size_t size, Line line) {
    // With a list of 12, a start of 10 and a count of 10, two entries lie inside and three lines
    // are shown, the third being the invalid one. A start past the end leaves one invalid line,
    // and a count of 0 leaves none.
    const uint64_t inside = first < size ? size - first : 0;
    ImGuiListClipper clipper;
    // The clipper counts in int, hence the third bound, which keeps the cast from overflowing.
    clipper.Begin(static_cast<int>(std::min<uint64_t>({count, inside + 1, INT_MAX})));
    while (clipper.Step()) {
        for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; n++) {
            // The clipper works out which lines are visible from a single line height, so each
            // call must put out exactly one line of that height, also for an invalid entry.
            line(static_cast<uint64_t>(n));
        }
    }
}

// Lists three vertices per triangle. Calls without transformed vertices read the raw rectangle
// lists in sequence and stop there; the others go through the face indices to the vertex lists and
// also show their model matrices.
void Panel::geometry(const DrawCall& call, const Projection& projection) {
    // Widened before the multiplication, since three times a large 32-bit count would wrap to a
    // small number of lines.
    const uint64_t lines = uint64_t{3} * call.triangleCount;
    if (!projection.usesTransformedVertices()) {
        // The node's contents are formatted only while it is open, and TreePop belongs inside the
        // condition because a closed node pushes nothing.
        if (ImGui::TreeNode("Triangle contents")) {
            const size_t raw = rawVertexCount(data_);
            clippedLines(call.rawTriangleStart, lines, raw, [&](uint64_t n) {
                const uint64_t k = uint64_t{call.rawTriangleStart} + n;
                // clippedLines lets the first entry past the end through, so this test is what
                // keeps the reads below inside the lists.
                if (k >= raw) {
                    ImGui::Text("#%llu: invalid", static_cast<unsigned long long>(k));
                    return;
                }
                // "#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f"
                NumberLine line;
                line << "#" << static_cast<uint32_t>(k) << ": POS";
                const auto floats = [&line](const float* values, int count) {
                    for (int i = 0; i < count; i++) {
                        (line << " ").fixed(values[i], 3);
                    }
                };
                floats(&data_.rectPositions[4 * k], 4);
                line << " TC";
                floats(&data_.rectTexcoords[2 * k], 2);
                line << " COL";
                floats(&data_.rectColors[4 * k], 4);
                textLine(line);
            });
            ImGui::TreePop();
        }
        return;
    }
    ImGui::Text("Face Indices Start: %u", call.faceIndicesStart);
    if (ImGui::TreeNode("Vertex contents")) {
        const size_t vertices = vertexCount(data_);
        clippedLines(call.faceIndicesStart, lines, data_.faceIndices.size(), [&](uint64_t n) {
            const uint64_t k = uint64_t{call.faceIndicesStart} + n;
            const uint32_t* index = at(data_.faceIndices, k);
            // Two cases end up here: the position is past the face indices, or it holds an index
            // of a vertex that not every list contains. The second can occur in the middle of the
            // range, and the lines after it are still shown.
            if (index == nullptr || *index >= vertices) {
                ImGui::Text("#%llu: invalid", static_cast<unsigned long long>(k));
                return;
            }
            const uint32_t v = *index;
            // From here on v is known to be below vertexCount, which covers every per-vertex list
            // read in this line. The multiplication is done in size_t so that it cannot wrap in 32
            // bits.
            const int16_t* p = &data_.positions[3 * size_t{v}];
            const float* t = &data_.texcoords[2 * size_t{v}];
            const uint8_t* nc = &data_.normalColors[4 * size_t{v}];
            const float* tf = &data_.transformedPositions[4 * size_t{v}];
            const float* sc = &data_.screenPositions[4 * size_t{v}];
            // "#%u: INDEX %u POS %d %d %d TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG %u
            // LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f"
            NumberLine line;
            line << "#" << static_cast<uint32_t>(k) << ": INDEX " << v << " POS " << p[0] << " " << p[1]
                 << " " << p[2] << " TC ";
            line.fixed(t[0], 2) << " ";
            line.fixed(t[1], 2) << " NORM/COL " << unsigned{nc[0]} << " " << unsigned{nc[1]} << " "
                                << unsigned{nc[2]} << " " << unsigned{nc[3]} << " VIEWPROJ "
                                << unsigned{data_.vertexViewProjIndices[v]} << " WORLD "
                                << unsigned{data_.vertexWorldIndices[v]} << " FOG "
                                << unsigned{data_.vertexFogIndices[v]} << " LIGHT "
                                << unsigned{data_.vertexLightIndices[v]} << "/"
                                << unsigned{data_.vertexLightCounts[v]} << " LOOKAT "
                                << unsigned{data_.vertexLookAtIndices[v]} << " POS_TF";
            for (int i = 0; i < 4; i++) {
                (line << " ").fixed(tf[i], 2);
            }
            line << " POS_SCR ";
            line.fixed(sc[0], 2) << " ";
            line.fixed(sc[1], 2) << " ";
            line.fixed(sc[2], 4);
            textLine(line);
        });
        ImGui::TreePop();
    }
    // The first string is the node's identity and the second its label. Kept apart, they let the
    // node stay open when the matrix numbers in the label change from one frame to the next.
    if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", call.minModelMatrix,
                        call.maxModelMatrix)) {
        ImGui::Indent();
        modelMatrix("Min", call.minModelMatrix);
        modelMatrix("Max", call.maxModelMatrix);
        ImGui::Unindent();
        ImGui::TreePop();
    }
    ImGui::NewLine();
}

void Panel::modelMatrix(const char* which, uint16_t index) {
    // The matrix, its two addresses and its group lie in parallel lists under one index. If it is
    // missing from any of them, one line says so and none is read.
    const bool valid =
        index < data_.worldTransforms.size() && index < data_.worldTransformSegmentedAddresses.size() &&
        index < data_.worldTransformPhysicalAddresses.size() && index < data_.worldTransformGroups.size();
    if (!valid) {
        ImGui::Text("%s matrix: invalid", which);
        return;
    }
    ImGui::Text("%s matrix segmented address: 0x%08X", which, data_.worldTransformSegmentedAddresses[index]);
    ImGui::Text("%s matrix physical address: 0x%08X", which, data_.worldTransformPhysicalAddresses[index]);
    ImGui::Text("%s matrix group:", which);
    ImGui::Indent();
    groupLine(data_, data_.worldTransformGroups[index]);
    ImGui::Unindent();
    ImGui::Text("%s matrix:", which);
    matrixLines(data_.worldTransforms[index]);
}

// Shared by loads and tiles, so both show a descriptor the same way. The four corner values are in
// quarter units: a raw 124 is printed with 31.00 beside it.
void tileLines(const TileDescriptor& tile) {
    labelled("Addressing S", nameOf(addressing, tile.cms, true));
    labelled("Addressing T", nameOf(addressing, tile.cmt, true));
    ImGui::Text("Mask S %u", tile.masks);
    ImGui::Text("Mask T %u", tile.maskt);
    ImGui::Text("Shift S %u", tile.shifts);
    ImGui::Text("Shift T %u", tile.shiftt);
    ImGui::Text("Upper left S %u (%0.2f)", tile.uls, tile.uls / 4.0f);
    ImGui::Text("Upper left T %u (%0.2f)", tile.ult, tile.ult / 4.0f);
    ImGui::Text("Lower right S %u (%0.2f)", tile.lrs, tile.lrs / 4.0f);
    ImGui::Text("Lower right T %u (%0.2f)", tile.lrt, tile.lrt / 4.0f);
    labelled("Color format:", formatName(tile.fmt));
    labelled("Pixel size:", sizeName(tile.siz));
    ImGui::Text("Line %u", tile.line);
    ImGui::Text("TMEM %u", tile.tmem);
    ImGui::Text("Palette %u", tile.palette);
}

// The node (id k) of a load or a tile: a select request opens it when it is the one selected, closes
// it otherwise, and scrolls to the one it opens. The caller pops the id.
bool Panel::selectableNode(const char* id, const char* label, uint32_t k, bool selected) {
    ImGui::PushID(static_cast<int>(k));
    followSelection(debugger_.selectRequest, selected);
    // The label is a format that takes k, so it needs exactly one %d. When this returns true the
    // caller also owes a TreePop, whereas the pushed id has to be popped in both cases.
    const bool open = ImGui::TreeNode(id, label, static_cast<int>(k));
    if (debugger_.selectRequest && selected) {
        ImGui::SetScrollHereY(0.0f);
    }
    return open;
}

// Loads and tiles are listed up to the first one outside the workload's list, which shows "invalid":
// a count beyond the list lists no more.
void Panel::loads(const DrawCall& call) {
    const LoadOperation* load = nullptr;
    // The first round runs with load still null, which is why k == 0 is let through. With 12
    // operations, a start of 10 and a count of 5, the nodes for 10 and 11 are followed by one
    // invalid node for 12, and the loop then ends.
    for (uint32_t k = 0; k < call.loadCount && (k == 0 || load != nullptr); k++) {
        const uint64_t index = uint64_t{call.loadIndex} + k;
        load = at(workload_.loadOperations, index);
        if (selectableNode("Load operation", "Load operation #%d:", k,
                           static_cast<int64_t>(index) == debugger_.selectedLoadIndex)) {
            ImGui::Indent();
            if (load == nullptr) {
                invalid();
            } else {
                ImGui::TextUnformatted("Texture");
                ImGui::Indent();
                ImGui::Text("Address: 0x%08X", load->texture.address);
                labelled("Color format:", formatName(load->texture.fmt));
                labelled("Pixel size:", sizeName(load->texture.siz));
                ImGui::Text("Width: %u", load->texture.width);
                ImGui::Unindent();
                ImGui::TextUnformatted("Tile");
                ImGui::Indent();
                tileLines(load->tile);
                ImGui::Unindent();
                ImGui::TextUnformatted("Operation");
                ImGui::Indent();
                ImGui::TextUnformatted("Type:");
                ImGui::SameLine();
                // The three kinds of load share these lines and differ in the last field: for a
                // block, lrt is printed as DXT without the division by four that applies to a
                // coordinate.
                const auto coordinates = [&](bool block) {
                    ImGui::Text("Tile #%u", load->tileIndex);
                    ImGui::Text("Upper left S %u (%0.2f)", load->uls, load->uls / 4.0f);
                    ImGui::Text("Upper left T %u (%0.2f)", load->ult, load->ult / 4.0f);
                    ImGui::Text("Lower right S %u (%0.2f)", load->lrs, load->lrs / 4.0f);
                    if (block) {
                        ImGui::Text("DXT %u", load->lrt);
                    } else {
                        ImGui::Text("Lower right T %u (%0.2f)", load->lrt, load->lrt / 4.0f);
                    }
                };
                switch (load->type) {
                case LoadOperationType::TLUT:
                    ImGui::TextUnformatted("TLUT");
                    coordinates(false);
                    break;
                case LoadOperationType::Block:
                    ImGui::TextUnformatted("Block");
                    coordinates(true);
                    break;
                case LoadOperationType::Tile:
                    ImGui::TextUnformatted("Tile");
                    coordinates(false);
                    break;
                default:
                    // The label before the switch left its line open with SameLine; an unknown
                    // type has no name to add, so the line is ended here.
                    ImGui::NewLine();
                    break;
                }
                ImGui::Unindent();
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// Draws the call's tiles with the same stopping rule as the loads. A tile made from the
// framebuffer leads to its tile copy, and any other to the texture replacement panel if there is a
// cache.
void Panel::tiles(const DrawCall& call) {
    const uint32_t otherModeH = static_cast<uint32_t>(call.otherMode >> 32);
    // True when the two bits from bit 12 are not 0 and the two bits from bit 20 are not 2. The
    // result picks the shift that a replacement added from this tile starts with: Auto when true,
    // None otherwise.
    const bool filtered = ((otherModeH >> 12) & 3) != 0 && ((otherModeH >> 20) & 3) != 2;
    const DrawCallTile* tile = nullptr;
    for (uint32_t k = 0; k < call.tileCount && (k == 0 || tile != nullptr); k++) {
        const uint64_t b = uint64_t{call.tileIndex} + k;
        tile = at(data_.drawCallTiles, b);
        if (selectableNode("Texture tile", "Texture tile #%d:", k,
                           static_cast<int64_t>(b) == debugger_.selectedTileIndex)) {
            ImGui::Indent();
            if (tile == nullptr) {
                invalid();
            } else {
                tileLines(tile->descriptor);
                ImGui::Text("Sample Width %u", tile->sampleWidth);
                ImGui::Text("Sample Height %u", tile->sampleHeight);
                // A range whose minimum lies above its maximum holds no coordinate, so both lines
                // are left out.
                if (tile->maxS >= tile->minS && tile->maxT >= tile->minT) {
                    ImGui::Text("Min Texcoord: %d %d", tile->minS, tile->minT);
                    ImGui::Text("Max Texcoord: %d %d", tile->maxS, tile->maxT);
                }
                if (tile->fromFramebuffer != 0) {
                    // For such a tile the hash field serves as the id under which the tile copy is
                    // looked up.
                    tileCopy(tile->hash);
                } else if (replacement_.textureCache != nullptr) {
                    drawTextureReplacementPanel(replacement_, tile->hash,
                                                filtered ? ReplacementShift::Auto : ReplacementShift::None);
                }
                // The id is taken under the ids pushed for the pair, projection, call and tile, so
                // the same label gives each tile its own value. The button's outcome is stored
                // with this id and shown again beneath the same button in later frames.
                const uint32_t buttonId = ImGui::GetID("Dump TMEM");
                if (ImGui::Button("Dump TMEM")) {
                    dumpTMEM(tile->hash, buttonId);
                }
                statusLine(buttonId);
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// A copy no longer kept shows nothing.
void Panel::tileCopy(uint64_t id) {
    if (target_.framebuffers == nullptr) {
        return;
    }
    // The lookup uses find so that an id without a copy does not add an empty entry to the map.
    const auto found = target_.framebuffers->tileCopies.find(id);
    if (found == target_.framebuffers->tileCopies.end()) {
        return;
    }
    const TileCopy& copy = found->second;
    if (ImGui::TreeNode("Tile Copy", "Tile Copy ID %llu", static_cast<unsigned long long>(copy.id))) {
        ImGui::Indent();
        ImGui::Text("Address %u / 0x%X", copy.sourceAddress, copy.sourceAddress);
        ImGui::Text("Left %u", copy.left);
        ImGui::Text("Top %u", copy.top);
        ImGui::Text("Width %u", copy.width);
        ImGui::Text("Height %u", copy.height);
        ImGui::Unindent();
        ImGui::TreePop();
    }
}

void reportDump(DebuggerDumpStatus& status, uint32_t buttonId, std::string text) {
    // Printed before the next line moves the text away.
    std::fprintf(stderr, "%s\n", text.c_str());
    status = {buttonId, std::move(text)};
}

void Panel::report(uint32_t buttonId, std::string text) {
    reportDump(status_, buttonId, std::move(text));
}

void Panel::statusLine(uint32_t buttonId) const {
    // All dump buttons share a single status, so the message appears beside the button that was
    // used last and disappears from the one before.
    if (status_.buttonId == buttonId && !status_.text.empty()) {
        ImGui::TextUnformatted(status_.text.c_str());
    }
}

// Writes `bytes` to `path` (created or truncated); the outcome as a line for the panel.
std::string writeDump(const std::filesystem::path& path, const void* bytes, size_t size,
                      std::ios::openmode mode) {
    // The caller's mode decides between raw bytes and text; the file's former contents are dropped
    // either way.
    std::ofstream file(path, mode | std::ios::trunc);
    if (file) {
        file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        // Closing here writes out what is still buffered, so a failure at that point is seen by
        // the test below. Left to the destructor, it would go unnoticed and the dump would be
        // reported as written.
        file.close();
    }
    if (!file) {
        return "Could not write " + path.string() + ": " +
               std::error_code(errno, std::generic_category()).message();
    }
    return "Wrote " + std::to_string(size) + " bytes to " + path.string();
}

// The dialog runs once the frame is over and its locks are released; the texture is looked up then.
void Panel::dumpTMEM(uint64_t hash, uint32_t buttonId) {
    // Copied into a local so that the queued work captures the pointer and not this Panel, which
    // no longer exists when it runs.
    TextureCache* cache = target_.textureCache;
    if (cache == nullptr) {
        report(buttonId, "No texture cache to dump from.");
        return;
    }
    // The hash, the submission frame and the button's id are copied, because the workload may have
    // moved on by then. The status is captured by reference and refers to the caller's object
    // rather than to a member of the Panel; that object and the cache must still exist when the
    // work runs.
    afterFrame([cache, hash, submission = workload_.submissionFrame, buttonId, &status = status_] {
        uint32_t slot = 0;
        Texture* texture = cache->useTextureIndex(hash, submission, slot) ? cache->getTexture(slot) : nullptr;
        if (texture == nullptr) {
            reportDump(status, buttonId, "No texture of that hash is cached.");
            return;
        }
        const std::filesystem::path path = FileDialog::getSaveFilename({{"BIN Files", "bin"}});
        // An empty path writes nothing and leaves the previous status line standing.
        if (!path.empty()) {
            reportDump(
                status, buttonId,
                writeDump(path, texture->bytesTMEM.data(), texture->bytesTMEM.size(), std::ios::binary));
        }
    });
}

// Rebuilds the shader text from the call's five description words and writes the chosen stage. It
// needs no dialog, so it runs at once, within the frame.
void Panel::dumpShader(const DrawCall& call, bool pixel, uint32_t buttonId) {
    const ShaderDescription description{call.shaderDescription[0], call.shaderDescription[1],
                                        call.shaderDescription[2], call.shaderDescription[3],
                                        call.shaderDescription[4]};
    const auto [vertexText, pixelText] = RasterShader::generateShaderText(description);
    const std::string& text = pixel ? pixelText : vertexText;
    if (target_.shaderDumpPath.empty()) {
        report(buttonId, "No folder to write shader_debug.hlsl in.");
        return;
    }
    // Both stages go to the same path, so dumping one replaces the other.
    report(buttonId, writeDump(target_.shaderDumpPath, text.data(), text.size(), std::ios::out));
}

// Decodes the call's packed state into readable lines. The combine and other mode words are 64
// bits wide and are split into halves first; every shift and mask further down refers to one
// 32-bit half, not to the whole word.
void Panel::renderState(const DrawCall& call, const FramebufferPair& pair) {
    const auto combineL = static_cast<uint32_t>(call.combine);
    const auto combineH = static_cast<uint32_t>(call.combine >> 32);
    const auto otherModeL = static_cast<uint32_t>(call.otherMode);
    const auto otherModeH = static_cast<uint32_t>(call.otherMode >> 32);
    if (ImGui::TreeNode("Combine", "Combine: %u %u", combineL, combineH)) {
        ImGui::Indent();
        for (uint32_t k = 0; k < 2; k++) {
            ImGui::Text("Cycle #%u:", k);
            ImGui::Indent();
            // The high half goes first, in both combiner functions.
            ImGui::Text("Color: %s", colorCombinerText(combineH, combineL, k).c_str());
            ImGui::Text("Alpha: %s", alphaCombinerText(combineH, combineL, k).c_str());
            ImGui::Unindent();
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode low", "Other mode low: %u", otherModeL)) {
        ImGui::Indent();
        // The masks of two bits limit these table lookups to 0 through 3, so each table needs four
        // entries.
        ImGui::TextUnformatted(alpha_compare[otherModeL & 3]);
        ImGui::TextUnformatted(coverage_destination[(otherModeL >> 8) & 3]);
        ImGui::Text("Coverage multiply alpha: %d", (otherModeL >> 12) & 1);
        ImGui::Text("Alpha coverage select: %d", (otherModeL >> 13) & 1);
        ImGui::Text("Color on coverage: %d", (otherModeL >> 7) & 1);
        ImGui::Text("Anti-aliasing enabled: %d", (otherModeL >> 3) & 1);
        ImGui::TextUnformatted((otherModeL & 4) != 0 ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL");
        ImGui::Text("Z compare: %d", (otherModeL >> 4) & 1);
        ImGui::Text("Z update: %d", (otherModeL >> 5) & 1);
        ImGui::TextUnformatted(z_mode[(otherModeL >> 10) & 3]);
        ImGui::Text("Force blender: %d", (otherModeL >> 14) & 1);
        const BlenderAnalysis blender = analyzeBlender(otherModeL, otherModeH);
        ImGui::Text("Blender cycles used: %d", blender.cyclesUsed);
        ImGui::Text("Blender cycles computed: %d", blender.cyclesComputed);
        ImGui::Text("Blender simple emulation: %d", blender.simple);
        if (!blender.simple) {
            ImGui::Text("Blender approximation: %d", blender.approximation);
        }
        // Both cycles are always listed, also when the blender uses or computes fewer; the counts
        // printed above tell which of them matter.
        for (uint32_t k = 0; k < 2; k++) {
            // Cycle 0's inputs at bits 30, 22, 26, 18; cycle 1's two bits lower.
            const uint32_t shift = 2 * k;
            // For cycle 1 the shift is 2, so P, M, A and B are read from bits 28, 20, 24 and 16.
            const char* p = blender_colors[(otherModeL >> (30 - shift)) & 3];
            const char* m = blender_colors[(otherModeL >> (22 - shift)) & 3];
            const char* a = blender_alphas[(otherModeL >> (26 - shift)) & 3];
            const char* b = blender_inverse_alphas[(otherModeL >> (18 - shift)) & 3];
            ImGui::Text("Cycle #%d:", k);
            ImGui::Indent();
            ImGui::Text("P: %s", p);
            ImGui::Text("M: %s", m);
            ImGui::Text("A: %s", a);
            ImGui::Text("B: %s", b);
            ImGui::Text("Color = (%s * %s + %s * %s)", p, a, m, b);
            // The division is shown on the last computed cycle only: with two computed cycles it
            // appears at k = 1, with one at k = 0.
            if (k + 1 == blender.cyclesComputed) {
                ImGui::SameLine();
                ImGui::Text(" / (%s + %s)", a, b);
            }
            if (!blender.simple) {
                const BlenderAnalysis::Cycle& cycle = blender.cycles[k];
                ImGui::Text("Passthrough: %d", cycle.passthrough);
                ImGui::Text("Numerator can overflow: %d", cycle.numeratorCanOverflow);
                ImGui::Text("Uses framebuffer color: %d", cycle.usesFramebufferColor);
            }
            ImGui::Unindent();
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", otherModeH)) {
        ImGui::Indent();
        // Each table entry names a field by its lowest bit, and the mask takes two bits from
        // there, so wider or narrower fields do not fit this table and are printed separately
        // below.
        for (const OtherModeField& field : other_mode_high_fields) {
            labelled(field.label, nameOf(field.names, (otherModeH >> field.shift) & 3, false));
        }
        ImGui::Text("Combiner key: %s", (otherModeH & 0x100) != 0 ? "G_CK_KEY" : "G_CK_NONE");
        ImGui::Text("Texture LOD: %s", (otherModeH & 0x10000) != 0 ? "G_TL_LOD" : "G_TL_TILE");
        ImGui::Text("Texture perspective: %s", (otherModeH & 0x80000) != 0 ? "G_TP_PERSP" : "G_TP_NONE");
        ImGui::Unindent();
        ImGui::TreePop();
    }
    const uint32_t geometry = call.geometryMode;
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", geometry)) {
        ImGui::Indent();
        ImGui::Text("Lighting: %d", (geometry >> 17) & 1);
        ImGui::Text("Point lighting: %d", (geometry >> 22) & 1);
        ImGui::Text("Texture gen: %d", (geometry >> 18) & 1);
        ImGui::Text("Texture gen linear: %d", (geometry >> 19) & 1);
        ImGui::Text("Fog: %d", (geometry >> 16) & 1);
        // The masks for culling and smooth shading come from the call rather than from constants,
        // as their bits are not the same for every call's geometry mode.
        ImGui::Text("Cull flags: %u", geometry & call.cullBothMask);
        ImGui::Text("Shading: %u", (geometry >> 2) & 1);
        ImGui::Text("Shading smooth: %u", (geometry & call.shadingSmoothMask) != 0 ? 1u : 0u);
        ImGui::Unindent();
        ImGui::TreePop();
    }
    const RDPParams& rdp = call.rdpParams;
    const auto color4 = [](const char* format, const float* c) {
        ImGui::Text(format, c[0], c[1], c[2], c[3]);
    };
    color4("Prim color: %f %f %f %f", rdp.primColor);
    ImGui::Text("Prim LOD (Frac/Min): %f %f", rdp.primLOD[0], rdp.primLOD[1]);
    ImGui::Text("Prim depth (Z/DZ): %f %f", rdp.primDepth[0], rdp.primDepth[1]);
    color4("Env color: %f %f %f %f", rdp.envColor);
    color4("Fog color: %f %f %f %f", rdp.fogColor);
    // The pair's pixel size decides how the fill word is read: as one 32-bit colour for size 3,
    // otherwise as a 16-bit colour from the low half. A word of 0x12340001 is then read as 0x0001.
    const Float4 fill = pair.colorSiz == 3 ? rgba32ToFloat4(call.fillColor)
                                           : rgba16ToFloat4(static_cast<uint16_t>(call.fillColor));
    ImGui::Text("Fill color: %f %f %f %f", fill.x, fill.y, fill.z, fill.w);
    color4("Blend color: %f %f %f %f", rdp.blendColor);
    const int32_t* k = rdp.convertK;
    ImGui::Text("Convert K: %d %d %d %d %d %d", k[0], k[1], k[2], k[3], k[4], k[5]);
    ImGui::Text("Key center: %f %f %f", rdp.keyCenter[0], rdp.keyCenter[1], rdp.keyCenter[2]);
    ImGui::Text("Key scale: %f %f %f", rdp.keyScale[0], rdp.keyScale[1], rdp.keyScale[2]);
    const FixedPointRect& scissor = call.scissorRect;
    ImGui::Text("Scissor: %d %d %d %d", scissor.ulx, scissor.uly, scissor.lrx, scissor.lry);
    ImGui::Text("Scissor Mode: %u", call.scissorMode);
    for (const bool pixel : {true, false}) {
        const char* label = pixel ? "Dump Pixel Shader" : "Dump Vertex Shader";
        // Both buttons lie in the same scope, so it is the label that gives each its own id and
        // thereby its own status line.
        const uint32_t buttonId = ImGui::GetID(label);
        if (ImGui::Button(label)) {
            dumpShader(call, pixel, buttonId);
        }
        statusLine(buttonId);
    }
}

} // namespace

// Entry point for one drawing of the panel. The caller keeps all the state: debugger, status and
// key must be the same objects from frame to frame, and createdKey is to be read when
// createPressed comes back true.
void drawDebuggerPanel(DebuggerInspector& debugger, const DebuggerPanelTarget& target,
                       DebuggerDumpStatus& status, DrawCallKey& createdKey, bool& createPressed) {
    // Cleared ahead of the early return, so that a frame without a workload does not repeat an
    // earlier press.
    createPressed = false;
    if (target.workload == nullptr) {
        return;
    }
    // The Panel lives for this statement only; its constructor dereferences the workload, which
    // the test above has made sure of.
    Panel(debugger, target, status, createdKey, createPressed).draw();
}

void editDrawCallInWindow(PresetLibraryInspector& editor, const DrawCallKey& key) {
    // The key is handed over first, so the editor already has it when its window is unfolded and
    // brought to the front. The title must be the very name the window is begun with, because
    // ImGui finds windows by name.
    editor.editDrawCall(key);
    // Both do nothing while no window of that name exists.
    ImGui::SetWindowCollapsed(editor.title, false);
    ImGui::SetWindowFocus(editor.title);
}

} // namespace Lumarc
