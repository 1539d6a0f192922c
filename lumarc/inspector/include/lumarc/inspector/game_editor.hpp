// The inspector's "Game editor" window: one frame of it per full synchronisation (and per screen
// update while the debugger is paused), on the display-list thread. It moves the debug camera, picks
// draw calls under a right click, and edits the renderer's three configurations ("Configuration"),
// shows frame times and device facts ("Render"), and hosts the debugger ("Debugger") and the
// texture packs ("Textures").
#pragma once

#include "lumarc/debugger_inspector.hpp"
#include "lumarc/inspector/debugger_panel.hpp"
#include "lumarc/textures/replacement_directory.hpp"
#include "lumarc/timing.hpp"
#include "lumarc/user_configuration.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quarn {
struct RenderDevice;
struct RenderSwapChain;
} // namespace quarn

namespace Lumarc {

class Application;
class State;
class TextureCache;

// A timer of the "Frametimes" plot and its averages.
struct NamedTimer {
    const char* name;
    const char* averageFormat;
    const ProfilingTimer* timer;
};

// The mouse and the display as ImGui saw them this frame, truncated to whole pixels.
struct MouseState {
    int32_t x = 0;
    int32_t y = 0;
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
};

// Moves the enabled debug camera while the middle button is held and ImGui does not want the mouse:
// a pan, with the left Ctrl key a dolly, with the left Alt key a turn (Ctrl wins). previousMouse
// follows the mouse on every call.
void updateFreeCamera(MouseState& previousMouse, DebugCamera& camera, const MouseState& mouse);

// The picking popup: the calls listed by the last pick, the hovered one highlighted, a clicked one
// selected (the debugger opens it). True while a selection waits for the debugger.
bool drawCallPopup(DebuggerInspector& debugger, Workload& workload, uint32_t hoveredHighlight);
// Opens the popup the next drawCallPopup shows.
void openCallPopup();

// What one frame of the window reads and edits, and who is told about edits afterwards.
struct GameEditorTarget {
    UserConfiguration* userConfig = nullptr;
    EmulatorConfiguration* emulatorConfig = nullptr;
    EnhancementConfiguration* enhancementConfig = nullptr;
    DebuggerInspector* debugger = nullptr;
    Workload* workload = nullptr;
    int32_t graphicsAPI = 1;
    // Device facts; without a device the antialiasing offers no multisampled level.
    const quarn::RenderDevice* device = nullptr;
    const quarn::RenderSwapChain* swapChain = nullptr;
    bool highPrecisionColor = false;
    bool* hardwareResolve = nullptr; // the shader library's flag, written by "Hardware Resolve"
    uint32_t specializedShaders = 0;
    uint32_t windowRefreshRate = 0;
    std::atomic<uint8_t>* ubershadersOnly = nullptr;
    std::atomic<uint8_t>* ubershadersVisible = nullptr;
    std::vector<NamedTimer> timers;
    TextureCache* textureCache = nullptr;
    // The texture dump folder and its record of dumped textures, the tile copies the debugger shows
    // and the draw-call preset it creates.
    State* state = nullptr;
    const VI* vi = nullptr; // the debugger's video-interface registers
    std::filesystem::path shaderDumpPath;
    std::function<void(const std::vector<ReplacementDirectory>&)> loadPacks;
};

// What a frame changed: the records to publish to the renderer's threads.
struct GameEditorChanges {
    bool user = false;
    bool resolution = false;
    bool emulator = false;
    bool enhancement = false;
};

// Who learns of a frame's edits once the frame is built: the application rebuilds for a new sample
// count and publishes the records to its other threads.
struct GameEditorPublisher {
    std::function<void()> updateMultisampling;
    std::function<void(bool discardFramebuffers)> publishUserConfig;
    std::function<void()> publishEnhancementConfig;
    std::function<void()> publishEmulatorConfig;
};
// After the frame: a changed sample count rebuilds first; edited user settings are clamped into range
// (and saved later: saveRequest) before they are published.
void applyGameEditorChanges(const GameEditorChanges& changes, uint32_t samplesBefore,
                            UserConfiguration& userConfig, bool& saveRequest,
                            const GameEditorPublisher& publisher);

// The window's own state between frames.
class GameEditor {
public:
    // Draws the window; selectDebugger forces the "Debugger" tab open this frame.
    GameEditorChanges drawWindow(GameEditorTarget& target, bool selectDebugger);

    // The colour format the first "Configuration" frame saw: a change of it needs a restart.
    int32_t firstColorFormat = 3;

private:
    void drawConfigurationTab(GameEditorTarget& target, GameEditorChanges& changes);
    void drawDebuggerTab(GameEditorTarget& target);
    void drawRenderTab(GameEditorTarget& target);
    void drawFrametimes(const std::vector<NamedTimer>& timers);

    DebuggerDumpStatus dumpStatus;
    bool plotFitted = false;
    double plotTop = 20.0;
    std::vector<bool> hiddenTimers; // per timer of the plot, toggled by its legend entry
};

// One frame over the application: nothing while no inspector is open.
void drawGameEditor(Application& app);

} // namespace Lumarc
