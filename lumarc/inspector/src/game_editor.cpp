/*
 * Draws the ImGui window that edits the application's settings and shows its timers, textures and
 * draw calls, then publishes what was edited. drawGameEditor makes one frame per call: under the
 * present queue's inspectorMutex it opens the frame, handles the mouse, draws the call popup,
 * fills a GameEditorTarget with pointers into the application and draws the tabs. Widgets write
 * straight into the live configurations, while GameEditorChanges records which groups were
 * touched. Once the frame has ended and the lock is gone, queued work runs and
 * applyGameEditorChanges publishes the touched groups. The popup and the window share the
 * debugger's selection, so a picked call can bring the Debugger tab forward.
 */
#include "lumarc/inspector/game_editor.hpp"

#include "lumarc/application.hpp"
#include "lumarc/frame/color_conversions.hpp"
#include "lumarc/frame/render_target.hpp"
#include "lumarc/frame/vi_renderer.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "lumarc/inspector/texture_replacement_panel.hpp"
#include "lumarc/state.hpp"
#include "widgets.hpp"

#include <SDL_scancode.h>
#include <algorithm>
#include <cstring>
#include <imgui.h>
#include <mutex>
#include <quarn/render_interface.hpp>

namespace Lumarc {
namespace {

constexpr const char* call_popup_id = "##popupCallindices";

// A step of 0.0 leaves out the plus and minus buttons, so the value can only be typed. Returns
// true on an edit, which callers OR into their change flags.
bool inputRatio(const char* label, double& value) {
    return ImGui::InputDouble(label, &value, 0.0, 0.0, "%.6f");
}

const char* graphicsAPIName(int32_t api) {
    switch (api) {
    case 0:
        return "D3D12";
    case 1:
        return "Vulkan";
    case 2:
        return "Metal";
    default:
        return "Unknown";
    }
}

// "Antialiasing": the levels the device can draw both the colour and the depth targets at.
bool antialiasingCombo(GameEditorTarget& target) {
    using AA = UserConfiguration::Antialiasing;
    static constexpr const char* names[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    UserConfiguration& user = *target.userConfig;
    // Without a device, or on one without sample locations, the combo stays visible but greyed
    // out.
    const bool sampleLocations = target.device != nullptr && target.device->getCapabilities().sampleLocations;
    quarn::RenderSampleCounts supported = quarn::RenderSampleCount::COUNT_1;
    if (target.device != nullptr) {
        // A level needs both targets, so the two masks are intersected. With 15 for colour and 7
        // for depth the result is 7, and a sample count of 8 gives 7 & 8 = 0, which leaves that
        // level out of the list.
        supported = target.device->getSampleCountsSupported(
                        RenderTarget::colorBufferFormat(target.highPrecisionColor)) &
                    target.device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
    }
    bool changed = false;
    ImGui::BeginDisabled(!sampleLocations);
    const auto current = static_cast<int>(user.antialiasing);
    // The clamp only protects the lookup in names from a stored value outside 0 to 3; the setting
    // itself is not altered by it.
    if (ImGui::BeginCombo("Antialiasing", names[std::clamp(current, 0, 3)])) {
        for (int level = 0; level < 4; level++) {
            const uint32_t samples = UserConfiguration::sampleCountForAntialiasing(AA(level));
            if ((supported & samples) == 0) {
                continue;
            }
            if (ImGui::Selectable(names[level], level == current)) {
                // Selectable also returns true when the current level is clicked again, which must
                // not count as a change and trigger a save.
                changed = level != current;
                user.antialiasing = AA(level);
            }
            if (level == current) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    return changed;
}

// A heading and its indented checkboxes; true when any changed.
bool checkboxGroup(const char* heading, std::initializer_list<std::pair<const char*, bool*>> boxes) {
    ImGui::TextUnformatted(heading);
    ImGui::Indent();
    bool changed = false;
    for (const auto& [label, value] : boxes) {
        // The |= evaluates the checkbox every time. A short-circuiting || would stop drawing the
        // remaining boxes in the frame where one changes.
        changed |= ImGui::Checkbox(label, value);
    }
    ImGui::Unindent();
    return changed;
}

void sectionTitle(const char* title) {
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::TextUnformatted(title);
    ImGui::Separator();
}

// An atomic byte flag shown every frame and written only when clicked: its key (F2) flips it from
// the event thread meanwhile, which writing it back every frame would undo.
void atomicCheckbox(const char* label, std::atomic<uint8_t>* flag) {
    if (flag == nullptr) {
        return;
    }
    // Only bit 0 decides what is shown: 1 appears ticked, 2 does not. A click replaces the whole
    // byte with 0 or 1.
    bool value = (flag->load() & 1) != 0;
    if (ImGui::Checkbox(label, &value)) {
        flag->store(value ? 1 : 0);
    }
}

// The timers of "Render", in the plot's order; those of objects that do not exist are left out.
std::vector<NamedTimer> inspectorTimers(Application& app) {
    std::vector<NamedTimer> timers;
    // Null timers are dropped here, so the calls below can pass null for an absent owner. The list
    // can therefore change length between frames, which drawFrametimes checks for. Each format
    // must take two doubles, the average in milliseconds and the frames per second, because
    // drawRenderTab passes exactly those.
    const auto add = [&](const char* name, const char* format, const ProfilingTimer* timer) {
        if (timer != nullptr) {
            timers.push_back({name, format, timer});
        }
    };
    const PresentQueue* present = app.presentQueue.get();
    const WorkloadPass* pass = app.workloadPass.get();
    const State* state = app.state.get();
    add("Present", "Average Present (OS): %fms (%.1f FPS)\n", present ? &present->presentTime : nullptr);
    add("Renderer (CPU)", "Average Renderer (CPU): %fms (%.1f FPS)\n", pass ? &pass->passTime : nullptr);
    add("Renderer (GPU)", "Average Renderer (GPU): %fms (%.1f FPS)\n", pass ? &pass->gpuTime : nullptr);
    add("Matching", "Average Matching (CPU): %fms (%.1f FPS)\n", pass ? &pass->interpolationTime : nullptr);
    add("Workload", "Average Workload: %fms (%.1f FPS)\n",
        app.workloadQueue ? &app.workloadQueue->workloadTime : nullptr);
    // This timer and the one for "Update Screen (API)" are members of the application itself, so
    // they need no null test.
    add("Display List (API)", "Average Display List (API): %fms (%.1f FPS)\n", &app.displayListTimer);
    add("Display List (CPU)", "Average Display List (CPU): %fms (%.1f FPS)\n",
        state ? &state->displayListTime : nullptr);
    add("Update Screen (API)", "Average Update Screen (API): %fms (%.1f FPS)\n", &app.screenUpdateTimer);
    add("Update Screen (VI Changed)", "Average Update Screen (VI Changed): %fms (%.1f FPS)\n",
        state ? &state->viChangedTime : nullptr);
    add("Update Screen (CPU)", "Average Update Screen (CPU): %fms (%.1f FPS)\n",
        state ? &state->updateScreenTime : nullptr);
    return timers;
}

} // namespace

// Turns mouse movement with the middle button held into a camera drag, unless ImGui wants the
// mouse for its own windows. The caller keeps previousMouse between frames; only its x and y are
// updated here.
void updateFreeCamera(MouseState& previousMouse, DebugCamera& camera, const MouseState& mouse) {
    const ImGuiIO& io = ImGui::GetIO();
    if (camera.enabled != 0 && !io.WantCaptureMouse && ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
        // The keys by their SDL scancodes, as the SDL back end of this ImGui reports them.
        const bool leftCtrl = io.KeysDown[SDL_SCANCODE_LCTRL];
        const bool leftAlt = io.KeysDown[SDL_SCANCODE_LALT];
        // Ctrl wins when both keys are held: Ctrl+Alt dollies, Alt alone turns and neither key
        // pans.
        const CameraDrag drag = leftCtrl ? CameraDrag::Dolly : leftAlt ? CameraDrag::Turn : CameraDrag::Pan;
        dragDebugCamera(camera, drag, mouse.x - previousMouse.x, mouse.y - previousMouse.y,
                        mouse.displayWidth, mouse.displayHeight);
    }
    // Stored even when nothing was dragged, so that a drag starts from the last seen position.
    // With 100 stored and the mouse now at 108, the next drag moves by 8 and not by the whole
    // distance since an earlier drag.
    previousMouse.x = mouse.x;
    previousMouse.y = mouse.y;
}

// ImGui derives a popup's id from the window and id stack current at the call. This must therefore
// run at the same level as the BeginPopup in drawCallPopup; drawGameEditor calls both outside any
// window of its own.
void openCallPopup() {
    ImGui::OpenPopup(call_popup_id);
}

// Lists the calls found under the last right click. Hovering an entry recolours that draw call in
// the workload, and clicking one makes it the debugger's selection. The result is selectRequest,
// which is set here on a click but not cleared.
bool drawCallPopup(DebuggerInspector& debugger, Workload& workload, uint32_t hoveredHighlight) {
    // Cleared on every call, so a hover lasts only while the pointer is on an entry.
    debugger.hoveredCall = {};
    if (!ImGui::BeginPopup(call_popup_id)) {
        // A closed popup drops its list, so entries do not survive until the next pick. EndPopup
        // must not be called on this path, because BeginPopup returned false.
        debugger.popupCalls.clear();
        return debugger.selectRequest;
    }
    for (const CallIndices& call : debugger.popupCalls) {
        // The list is kept across frames while the workload passed in may be a different one by
        // now. The indices are checked before callLabel and the nested lookups below use them.
        if (!workloadHasCall(workload, call)) {
            continue;
        }
        const bool clicked = ImGui::Selectable(callLabel(workload, call).c_str(), false);
        if (ImGui::IsItemHovered()) {
            workload.fbPairs[call.pairIndex]
                .projections[call.projectionIndex]
                .drawCalls[call.callIndex]
                .highlightColor = hoveredHighlight;
            debugger.hoveredCall = call;
        }
        if (clicked) {
            debugger.selectedCall = call;
            // These indices refer to the previously selected call and would mean something else
            // for the new one.
            debugger.selectedLoadIndex = -1;
            debugger.selectedTileIndex = -1;
            debugger.selectRequest = true;
            ImGui::CloseCurrentPopup();
            // Only the loop is left, so EndPopup still runs and balances BeginPopup.
            break;
        }
    }
    ImGui::EndPopup();
    return debugger.selectRequest;
}

// Draws the four tabs; only the Configuration tab fills the returned changes. ImGui's pairing
// rules shape the code: End follows Begin whatever Begin returned, while EndTabBar and EndTabItem
// are called only after their Begin returned true.
GameEditorChanges GameEditor::drawWindow(GameEditorTarget& target, bool selectDebugger) {
    GameEditorChanges changes;
    if (ImGui::Begin("Game editor") && ImGui::BeginTabBar("##tabs")) {
        if (ImGui::BeginTabItem("Configuration")) {
            drawConfigurationTab(target, changes);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Textures")) {
            if (target.textureCache != nullptr && target.state != nullptr) {
                TexturesTabTarget textures{target.textureCache, target.state, target.loadPacks};
                drawTexturesTab(textures);
            }
            ImGui::EndTabItem();
        }
        // SetSelected forces this tab to the front, so it is passed only on request. Passing it in
        // every frame would keep the user from switching to another tab.
        if (ImGui::BeginTabItem("Debugger", nullptr, selectDebugger ? ImGuiTabItemFlags_SetSelected : 0)) {
            drawDebuggerTab(target);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Render")) {
            drawRenderTab(target);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
    return changes;
}

// Shows the debugger panel and, when the panel asks for it through create, opens the preset editor
// for the draw call key the panel filled in. That editor lives in the state, so without a state
// the request is ignored.
void GameEditor::drawDebuggerTab(GameEditorTarget& target) {
    const DebuggerPanelTarget panel{target.vi, target.workload,
                                    target.state != nullptr ? &target.state->framebufferManager : nullptr,
                                    target.textureCache, target.shaderDumpPath};
    DrawCallKey key;
    bool create = false;
    drawDebuggerPanel(*target.debugger, panel, dumpStatus, key, create);
    if (create && target.state != nullptr) {
        editDrawCallInWindow(target.state->presetLibraryInspector, key);
    }
}

// Edits the three configurations in place and marks what has to be published. The split between
// changes.user and changes.resolution matters: both save and publish the user configuration, but
// only resolution passes true for the discard argument of updateUserConfig.
void GameEditor::drawConfigurationTab(GameEditorTarget& target, GameEditorChanges& changes) {
    using U = UserConfiguration;
    U& user = *target.userConfig;
    sectionTitle("User Configuration (persistent)");
    changes.user |= enumCombo("Graphics API", user.graphicsAPI, {"D3D12", "Vulkan", "Metal", "Automatic"});
    // The choice is resolved before it is compared with the running API. Automatic therefore shows
    // no restart text while the API it resolves to is the one in use.
    if (!U::isGraphicsAPISupported(user.graphicsAPI)) {
        ImGui::TextUnformatted("This API is not available on this platform!");
    } else if (static_cast<int32_t>(U::resolveGraphicsAPI(user.graphicsAPI)) != target.graphicsAPI) {
        ImGui::TextUnformatted("You must restart the application for this change to be applied.");
    }
    changes.resolution |=
        enumCombo("Resolution Mode", user.resolution, {"Original", "Window Integer Scale", "Manual"});
    if (user.resolution == U::Resolution::Manual) {
        // The multiplier is offered only in Manual mode. The combo above has already written the
        // mode, so the field appears in the same frame in which Manual is chosen.
        changes.resolution |= inputRatio("Resolution Multiplier", user.resolutionMultiplier);
    }
    // The box accepts any integer, including 0 and negative ones. applyGameEditorChanges calls
    // validate() on the configuration before it publishes the edit.
    changes.user |= ImGui::InputInt("Downsample Multiplier", &user.downsampleMultiplier, 1, 100);
    changes.user |= antialiasingCombo(target);
    changes.user |= enumCombo("Filtering", user.filtering, {"Nearest", "Linear", "Pixel Scaling"});
    changes.resolution |= enumCombo("Aspect Ratio Mode", user.aspectRatio, {"Original", "Expand", "Manual"});
    if (user.aspectRatio == U::AspectRatio::Manual) {
        changes.resolution |= inputRatio("Aspect Ratio", user.aspectTarget);
    }
    changes.user |=
        enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, {"Original", "Expand", "Manual"});
    if (user.extAspectRatio == U::AspectRatio::Manual) {
        changes.user |= inputRatio("Extended GBI Aspect Ratio", user.extAspectTarget);
    }
    changes.user |= enumCombo("Upscale 2D Mode", user.upscale2D, {"Original", "Scaled Only", "All"});
    changes.user |= enumCombo("Refresh Rate Mode", user.refreshRate, {"Original", "Display", "Manual"});
    if (user.refreshRate == U::RefreshRate::Manual) {
        changes.user |= ImGui::InputInt("Refresh Rate Target", &user.refreshRateTarget, 1, 100);
    }
    // 3 means that no format has been recorded yet, as the combo's own choices are 0 to 2. The
    // first draw of this tab records the format before the combo can change it. Going from 0 to 1
    // then shows the restart text, and going back to 0 removes it.
    if (firstColorFormat == 3) {
        firstColorFormat = static_cast<int32_t>(user.internalColorFormat);
    }
    changes.user |= enumCombo("Color Format", user.internalColorFormat, {"Standard", "High", "Automatic"});
    if (static_cast<int32_t>(user.internalColorFormat) != firstColorFormat) {
        ImGui::TextUnformatted("You must restart the application for this change to be applied.");
    }
    // Besides the stored setting, the shader library's flag is switched at once. Automatic counts
    // as on here, since only Disabled turns the flag off.
    if (enumCombo("Hardware Resolve", user.hardwareResolve, {"Disabled", "Enabled", "Automatic"})) {
        changes.user = true;
        if (target.hardwareResolve != nullptr) {
            *target.hardwareResolve = user.hardwareResolve != U::HardwareResolve::Disabled;
        }
    }
    changes.user |= ImGui::Checkbox("Three-Point Filtering", &user.threePointFiltering);
    changes.user |= ImGui::Checkbox("High Performance State", &user.idleWorkActive);

    EmulatorConfiguration& emulator = *target.emulatorConfig;
    sectionTitle("Emulator Configuration (not persistent)");
    changes.emulator |=
        checkboxGroup("Dither", {{"Post Blend Noise", &emulator.postBlendNoise},
                                 {"Post Blend Noise Negative", &emulator.postBlendNoiseNegative}});
    changes.emulator |= checkboxGroup(
        "Framebuffer", {{"Render to RAM", &emulator.renderToRAM}, {"Copy with GPU", &emulator.copyWithGPU}});

    // Only the settings the renderer's other threads read are published; the rest are the state's.
    EnhancementConfiguration& enhancement = *target.enhancementConfig;
    sectionTitle("Enhancement Configuration (not persistent)");
    checkboxGroup("Framebuffer", {{"Reinterpretation Fix ULS", &enhancement.reinterpretFixULS}});
    ImGui::TextUnformatted("Presentation");
    ImGui::Indent();
    // The part after ## is not displayed but belongs to the widget's ImGui id, which keeps a short
    // label like "Mode" unique.
    changes.enhancement |= enumCombo("Mode##Presentation", enhancement.presentationMode,
                                     {"Console", "Skip Buffering", "Present Early"});
    changes.enhancement |= ImGui::Checkbox("Remove Black Borders", &enhancement.removeBlackBorders);
    ImGui::Unindent();
    changes.enhancement |=
        checkboxGroup("Rect", {{"Fix LR with Scissor", &enhancement.rectFixLRWithScissor}});
    checkboxGroup("F3DEX", {{"Force Branch", &enhancement.f3dexForceBranch}});
    checkboxGroup("S2DEX", {{"Fix Bilerp Mismatch", &enhancement.s2dexFixBilerpMismatch},
                            {"Framebuffer Fast Path", &enhancement.s2dexFramebufferFastPath}});
    changes.enhancement |= checkboxGroup("Textures", {{"Scale LOD", &enhancement.texturesScaleLOD}});
}

// The frame times as lines over the last samples of each timer, drawn on the window's draw list.
void GameEditor::drawFrametimes(const std::vector<NamedTimer>& timers) {
    // Flags are matched to timers by position, so a different number of timers resets them all,
    // including what the user had hidden. After a reset only "Update Screen (API)" starts hidden.
    if (hiddenTimers.size() != timers.size()) {
        hiddenTimers.assign(timers.size(), false);
        for (size_t i = 0; i < timers.size(); i++) {
            hiddenTimers[i] = std::strcmp(timers[i].name, "Update Screen (API)") == 0;
        }
    }
    static constexpr ImU32 colors[] = {0xFF4FC3F7, 0xFF81C784, 0xFFFFB74D, 0xFFE57373, 0xFFBA68C8,
                                       0xFF4DB6AC, 0xFFFFF176, 0xFFA1887F, 0xFF90A4AE, 0xFFF06292};
    ImGui::TextUnformatted("Frametimes");
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 size(ImGui::GetContentRegionAvail().x, 300.0f * ImGui::GetIO().FontGlobalScale);
    // Drawing on the draw list does not move ImGui's cursor. The Dummy reserves the plot's area,
    // so the buttons below do not land on top of it.
    ImGui::Dummy(size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(origin.x + size.x, origin.y + size.y);
    draw->AddRectFilled(origin, end, ImGui::GetColorU32(ImGuiCol_FrameBg));
    draw->AddText(ImVec2(origin.x + 4.0f, origin.y + 2.0f), ImGui::GetColorU32(ImGuiCol_Text), "ms");
    double highest = 0.0;
    for (size_t t = 0; t < timers.size(); t++) {
        const ProfilingTimer& timer = *timers[t].timer;
        const uint32_t count = timer.sampleCount();
        // A line needs two points, and with a single sample the x formula below would divide by
        // count - 1 = 0.
        if (hiddenTimers[t] || count < 2) {
            continue;
        }
        std::vector<ImVec2> points(count);
        for (uint32_t i = 0; i < count; i++) {
            // The samples form a ring that is read from nextIndex onwards. With count 4 and
            // nextIndex 1 the order is 1, 2, 3, 0, which puts sample 1 at the left edge and sample
            // 0 at the right.
            const double sample = timer.sample((timer.nextIndex() + i) % count);
            highest = std::max(highest, sample);
            const float x = origin.x + size.x * static_cast<float>(i) / static_cast<float>(count - 1);
            // Screen y grows downwards, so the height is subtracted from the bottom edge. With
            // plotTop at 20 a sample of 5 ms sits a quarter of the way up, and one of 30 ms is cut
            // to the top edge.
            const float y = end.y - size.y * static_cast<float>(std::min(sample / plotTop, 1.0));
            points[i] = ImVec2(x, y);
        }
        draw->AddPolyline(points.data(), static_cast<int>(points.size()), colors[t % std::size(colors)], 0,
                          1.5f);
    }
    // From 0 to 20 ms the first time, fitted to what is shown afterwards.
    if (plotFitted) {
        // The lines of this frame are already placed, so the new scale takes effect in the next
        // one. Hidden timers do not count towards highest. The floor of 1.0 keeps the division by
        // plotTop valid when no timer is shown or all samples are 0.
        plotTop = std::max(highest, 1.0);
    }
    plotFitted = true;
    // The buttons serve as the legend and as switches. They use the same colour index as the
    // lines, so button and line match, and a hidden timer's button is greyed. The colour is pushed
    // before the click is known, so it follows one frame later.
    for (size_t t = 0; t < timers.size(); t++) {
        if (t > 0) {
            ImGui::SameLine();
        }
        ImGui::PushStyleColor(ImGuiCol_Text, hiddenTimers[t] ? ImGui::GetColorU32(ImGuiCol_TextDisabled)
                                                             : colors[t % std::size(colors)]);
        if (ImGui::SmallButton(timers[t].name)) {
            hiddenTimers[t] = !hiddenTimers[t];
        }
        ImGui::PopStyleColor();
    }
}

void GameEditor::drawRenderTab(GameEditorTarget& target) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    // The plot, the averages and the pool statistics are skipped while the 300 pixel strip at the
    // top of the tab is scrolled out of view.
    if (ImGui::IsRectVisible(corner, ImVec2(corner.x + width, corner.y + 300.0f))) {
        drawFrametimes(target.timers);
        for (const NamedTimer& named : target.timers) {
            const double average = named.timer->average();
            // The second value turns milliseconds per frame into frames per second: an average of
            // 16 ms prints 62.5 FPS.
            ImGui::Text(named.averageFormat, average, 1000.0 / average);
        }
        if (target.textureCache != nullptr) {
            drawTexturePoolStatistics(*target.textureCache);
        }
    }
    ImGui::NewLine();
    ImGui::Text("Specialized Shaders: %u", target.specializedShaders);
    ImGui::NewLine();
    atomicCheckbox("Ubershaders Only", target.ubershadersOnly);
    atomicCheckbox("Ubershaders Visible", target.ubershadersVisible);
    ImGui::NewLine();
    ImGui::Text("Graphics API: %s", graphicsAPIName(target.graphicsAPI));
    ImGui::Text("Display Refresh Rate (OS): %d\n", static_cast<int>(target.windowRefreshRate));
    // Everything below reads the device's description or capabilities, so without a device the tab
    // ends here.
    if (target.device == nullptr) {
        return;
    }
    const quarn::RenderDeviceCapabilities& caps = target.device->getCapabilities();
    // The swap chain is asked for its rate only where the device reports display timing; the rate
    // from the window above is shown regardless.
    if (caps.displayTiming && target.swapChain != nullptr) {
        ImGui::Text("Display Refresh Rate (RHI): %d\n", static_cast<int>(target.swapChain->getRefreshRate()));
    }
    const quarn::RenderDeviceDescription& description = target.device->getDescription();
    ImGui::Text("Vendor ID: 0x%08x", description.vendor);
    ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
    ImGui::Text("Raytracing: %d", caps.raytracing);
    ImGui::Text("Raytracing State Update: %d", caps.raytracingStateUpdate);
    ImGui::Text("Sample Locations: %d", caps.sampleLocations);
    ImGui::Text("Descriptor Indexing: %d", caps.descriptorIndexing);
    ImGui::Text("Scalar Block Layout: %d", caps.scalarBlockLayout);
    ImGui::Text("Sampler Mirror Clamp To Edge: %d", caps.samplerMirrorClampToEdge);
    ImGui::Text("Present Wait: %d", caps.presentWait);
    ImGui::Text("Display Timing: %d", caps.displayTiming);
    ImGui::Text("Prefer HDR: %d", caps.preferHDR);
}

// Runs one inspector frame and applies its edits. Nothing happens without a present queue, a state
// with services and an Inspector. The static editor and previousMouse carry the plot's settings
// and the pointer position from one call to the next.
void drawGameEditor(Application& app) {
    State* state = app.state.get();
    if (app.presentQueue == nullptr || state == nullptr || state->services == nullptr) {
        return;
    }
    static GameEditor editor;
    static MouseState previousMouse;
    static const uint32_t hoveredHighlight = float4ToRGBA32(HighlightColors::hovered);
    GameEditorChanges changes;
    // Taken before the tabs can edit userConfig, since applyGameEditorChanges detects a new sample
    // count by comparing with this value.
    const uint32_t samplesBefore = app.userConfig.msaaSampleCount();
    {
        // Held until the frame has ended, because the raw inspector pointer and the frame made
        // from it are used throughout the block.
        std::lock_guard lock(app.presentQueue->inspectorMutex);
        auto* inspector = dynamic_cast<Inspector*>(app.presentQueue->inspector.get());
        if (inspector == nullptr) {
            return;
        }
        Workload& workload = state->services->workloadSlot(state->lastWorkloadIndex);
        DebuggerInspector& debugger = state->debugger;
        Inspector::Frame frame = inspector->newFrame();
        // The exchange reads and clears the flag in one atomic step, so each opening switches the
        // free camera off once and the user can then enable it again.
        if (app.inspectorOpened.exchange(false)) {
            debugger.camera.enabled = 0;
        }
        const ImGuiIO& io = ImGui::GetIO();
        // Without a mouse over the window ImGui reports -FLT_MAX, which no int holds: the pointer
        // then stays where it was, so the free camera does not jump either.
        const bool mouseKnown = ImGui::IsMousePosValid(&io.MousePos);
        const MouseState mouse{mouseKnown ? static_cast<int32_t>(io.MousePos.x) : previousMouse.x,
                               mouseKnown ? static_cast<int32_t>(io.MousePos.y) : previousMouse.y,
                               static_cast<int32_t>(io.DisplaySize.x),
                               static_cast<int32_t>(io.DisplaySize.y)};
        if (debugger.camera.enabled != 0) {
            updateFreeCamera(previousMouse, debugger.camera, mouse);
        }
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !io.WantCaptureMouse &&
            ImGui::IsMousePosValid() && app.swapChain != nullptr) {
            float scale[2];
            bool removeBlackBorders;
            {
                // The shared values are copied out together, so the lock is not held during the
                // geometry and picking below.
                std::lock_guard sharedLock(app.sharedResources->configurationMutex);
                std::copy(std::begin(app.sharedResources->resolutionScale),
                          std::end(app.sharedResources->resolutionScale), scale);
                removeBlackBorders = app.sharedResources->enhancementConfig.removeBlackBorders;
            }
            quarn::RenderViewport viewport;
            quarn::RenderRect scissor;
            // The click is in window pixels, but draw calls are picked in framebuffer pixels. This
            // yields the rectangle the picture occupies in the window, from which
            // framebufferPointUnderMouse derives the point. A downsample multiplier below 1 counts
            // as 1.
            VIRenderer::computeOutputRect(
                app.swapChain->getWidth(), app.swapChain->getHeight(), state->lastVI, scale[0], scale[1],
                static_cast<uint32_t>(std::max(app.userConfig.downsampleMultiplier, 1)), removeBlackBorders,
                viewport, scissor);
            uint32_t width = 0, height = 0;
            state->lastVI.framebufferSize(width, height);
            FramebufferPoint point;
            // The order of the tests matters: point is used for picking only after the conversion
            // has succeeded. The popup opens only if picking reports success as well.
            if (framebufferPointUnderMouse(io.MousePos.x, io.MousePos.y,
                                           {viewport.x, viewport.y, viewport.width, viewport.height},
                                           scale[0] / scale[1], width, height, point) &&
                debugger.pickDrawCalls(workload, point.x, point.y)) {
                openCallPopup();
            }
        }
        // Drawn ahead of the window, so a call clicked in the popup brings the Debugger tab
        // forward in the same frame.
        const bool selectDebugger = drawCallPopup(debugger, workload, hoveredHighlight);
        GameEditorTarget target;
        target.userConfig = &app.userConfig;
        target.emulatorConfig = &app.emulatorConfig;
        target.enhancementConfig = &app.enhancementConfig;
        target.debugger = &debugger;
        target.workload = &workload;
        target.graphicsAPI = static_cast<int32_t>(app.chosenAPI);
        target.device = app.device.get();
        target.swapChain = app.swapChain.get();
        target.highPrecisionColor = app.shaderLibrary != nullptr && app.shaderLibrary->usesHDR;
        target.hardwareResolve =
            app.shaderLibrary != nullptr ? &app.shaderLibrary->usesHardwareResolve : nullptr;
        target.specializedShaders =
            app.shaderCache != nullptr ? app.shaderCache->specializedShaderCount() : 0;
        target.windowRefreshRate = app.appWindow != nullptr ? app.appWindow->getRefreshRate() : 0;
        if (app.workloadQueue != nullptr) {
            target.ubershadersOnly = &app.workloadQueue->ubershadersOnly;
            target.ubershadersVisible = &app.workloadQueue->ubershadersVisible;
        }
        target.timers = inspectorTimers(app);
        target.textureCache = app.textureCache.get();
        target.state = state;
        target.vi = &state->lastVI;
        if (!app.paths.dataPath.empty()) {
            target.shaderDumpPath = app.paths.dataPath / "shader_debug.hlsl";
        }
        target.loadPacks = [&app](const std::vector<ReplacementDirectory>& packs) {
            app.loadTexturePacks(packs);
        };
        changes = editor.drawWindow(target, selectDebugger);
        // Ends the ImGui frame and releases the inspector's own mutex while inspectorMutex is
        // still held.
        frame.end();
    }
    // Work queued with afterFrame runs here, outside the frame and with both mutexes released, so
    // it may take them itself or replace objects the frame was using.
    runAfterFrameWork();
    const GameEditorPublisher publisher{
        [&app] { app.updateMultisampling(); }, [&app](bool discard) { app.updateUserConfig(discard); },
        [&app] { app.updateEnhancementConfig(); }, [&app] { app.updateEmulatorConfig(); }};
    applyGameEditorChanges(changes, samplesBefore, app.userConfig, state->saveRequest, publisher);
}

// Publishes the edits through callbacks. The sample count is compared directly rather than by
// flag, and multisampling is updated before the user configuration goes out. Going from 1 sample
// to 4 with changes.user set calls updateMultisampling, requests a save, validates and then calls
// publishUserConfig(false). Validation has to come before publishing, so that receivers get the
// corrected values.
void applyGameEditorChanges(const GameEditorChanges& changes, uint32_t samplesBefore,
                            UserConfiguration& userConfig, bool& saveRequest,
                            const GameEditorPublisher& publisher) {
    if (userConfig.msaaSampleCount() != samplesBefore) {
        publisher.updateMultisampling();
    }
    if (changes.user || changes.resolution) {
        saveRequest = true;
        userConfig.validate();
        publisher.publishUserConfig(changes.resolution);
    }
    if (changes.enhancement) {
        publisher.publishEnhancementConfig();
    }
    if (changes.emulator) {
        publisher.publishEmulatorConfig();
    }
}

} // namespace Lumarc
