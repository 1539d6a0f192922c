// The "Debugger" tab of the Game editor: everything the renderer built for the frame the debugger
// shows. The pause (F4 too), the view settings every workload carries, the frame's statistics and the
// colouring of draw calls for the debug views, the video interface's registers, the warnings, the S2D
// commands and the frame-wide lists; then every framebuffer pair with its operations and
// projections, and every draw call with its geometry, loads, tiles and render state. Hovering a
// header tints the draw calls under it; a select request opens exactly the path to the selected call.
//
// Every index the workload gives (vertices, face indices, ranges of raw vertices, tiles and loads,
// matrices, transforms and groups) is checked: one outside its list shows "invalid" and nothing is
// read through it.
#pragma once

#include "lumarc/debugger_inspector.hpp"
#include "lumarc/presets.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace Lumarc {

class FramebufferManager;
class TextureCache;
struct VI;

// What the panel shows and where it writes.
struct DebuggerPanelTarget {
    const VI* vi = nullptr;
    Workload* workload = nullptr;
    const FramebufferManager* framebuffers = nullptr; // the tile copies
    TextureCache* textureCache = nullptr;             // null: no replacement panels, no TMEM dumps
    // Where the shader dumps go ("shader_debug.hlsl").
    std::filesystem::path shaderDumpPath;
};

// The outcome of the last dump, shown under the button that made it until another one is pressed.
struct DebuggerDumpStatus {
    uint32_t buttonId = 0;
    std::string text;
};

// Draws the panel. `createPressed` says whether "Create draw call mod" was pressed this frame, and
// `createdKey` then holds that call's key. F4 toggles the pause only while the panel is drawn.
void drawDebuggerPanel(DebuggerInspector& debugger, const DebuggerPanelTarget& target,
                       DebuggerDumpStatus& status, DrawCallKey& createdKey, bool& createPressed);

// The preset editor takes the key and the "Draw call library" window, when one exists, is uncollapsed
// and focused.
void editDrawCallInWindow(PresetLibraryInspector& editor, const DrawCallKey& key);

} // namespace Lumarc
