// The high-level emulation state of one renderer: owns the RSP and the RDP, the display-list call
// stack, the per-frame settings of the extended commands and the links to guest memory, the
// interrupt register and the workload being filled.
#pragma once

#include "lumarc/debugger_inspector.hpp"
#include "lumarc/frame_records.hpp"
#include "lumarc/frame_services.hpp"
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/presets.hpp"
#include "lumarc/texture_upload_tracker.hpp"
#include "lumarc/timing.hpp"
#include "lumarc/user_configuration.hpp"
#include "lumarc/video_interface.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Lumarc {

class RSP;
class RDP;
class Interpreter;

// Whether the combiner reads texel 0 or texel 1 in the given modes.
bool combinerUsesTexel(uint64_t combine, uint64_t otherMode, uint32_t texel, bool singleCycleByFields);

inline constexpr uint32_t mi_interrupt_sp = 0x01;
inline constexpr uint32_t mi_interrupt_dp = 0x20;

// Calls nest at most this deep; a deeper call ends the walk.
inline constexpr size_t max_display_list_depth = 64;

// What one task may add to the workloads it fills: far above any real frame (a heavy one has some
// 15,000 vertices, 20,000 triangles, 2,000 draw calls and 300 texture loads), and little enough
// work and memory that a looping list, of one frame or of many, cannot exhaust them. The walk that
// passes one ends there.
inline constexpr uint32_t max_draw_calls_per_task = uint32_t{1} << 15;
inline constexpr uint32_t max_vertices_per_task = uint32_t{1} << 18;
inline constexpr uint32_t max_triangles_per_task = uint32_t{1} << 18;
inline constexpr uint32_t max_loads_per_task = uint32_t{1} << 18;
// Frames (full synchronisations) of one task: each also hashes the framebuffers in guest memory.
inline constexpr uint32_t max_frames_per_task = 256;
// Guest bytes one task may hash for whole-image replacement checks (a real frame hashes a few
// backgrounds of some hundred kilobytes).
inline constexpr uint64_t max_image_hash_bytes_per_task = uint64_t{1} << 28;

// What workloads hold of each kind a task's work is bounded in, and how many were committed.
struct WorkloadWork {
    uint64_t drawCalls = 0, vertices = 0, triangles = 0, loads = 0, frames = 0;

    static WorkloadWork of(const Workload& workload);
    WorkloadWork& operator+=(const WorkloadWork& other);
};

// What the blender of one draw call's other modes does: how many cycles the cycle type uses and how
// many of them compute a blend (the last one does not without force blender), whether it has a fast
// path (simple), and otherwise which approximation the raster programs may use (0 none). The flags
// of a cycle that computes nothing stay false.
struct BlenderAnalysis {
    struct Cycle {
        bool passthrough = false;
        bool numeratorCanOverflow = false;
        bool usesFramebufferColor = false;
    };
    uint32_t cyclesUsed = 0;
    uint32_t cyclesComputed = 0;
    bool simple = true;
    uint32_t approximation = 0;
    Cycle cycles[2];
};
BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH);

// The settings the render flags of a draw call depend on besides the call itself.
struct RenderFlagSettings {
    bool threePointFiltering = true;
    UserConfiguration::Upscale2D upscale2D = UserConfiguration::Upscale2D::ScaledOnly;
    bool texturesScaleLOD = false;
    bool highPrecisionColor = false;
    uint32_t msaaLog2 = 0;
};
// The render-flag word of a draw call's shader description. `tiles` are its RDP tiles (tileCount of
// them) and `callTiles` the matching draw-call tiles.
uint32_t renderFlagsOf(const DrawCall& call, ProjectionKind kind, const RDPTile* tiles,
                       const DrawCallTile* callTiles, uint32_t blenderApproximation,
                       const RenderFlagSettings& settings);

// The scale factor of a tile's shift: 2^-shift for 1-10, 32, 16, 8, 4, 2 for 11-15.
float tileShiftScale(uint8_t shift);
// Whether a tile of that sample size can read more bytes than TMEM holds.
bool tileOverflowsTMEM(const TileDescriptor& tile, uint32_t sampleWidth, uint32_t sampleHeight);

class State {
public:
    // Whether triangles skip their checks while the state is current (see setTriangleChecks).
    enum class TriangleChecks : uint8_t { WhenStateChanged, Always };

private:
    // The workload and its begin count when the triangle checks last left the state current; null
    // once something they read changed. Declared first: the RSP's constructor already marks a change.
    const Workload* checkedWorkload_ = nullptr;
    uint64_t checkedBegins_ = 0;
    TriangleChecks triangleChecks_ = TriangleChecks::WhenStateChanged;

public:
    using CheckInterrupts = std::function<void(State&)>;

    // What the application hands over once its renderer objects exist.
    struct Setup {
        FrameServices* services = nullptr;
        const UserConfiguration* userConfig = nullptr;
        const EmulatorConfiguration* emulatorConfig = nullptr;
        const EnhancementConfiguration* enhancementConfig = nullptr;
        // The shader library's high-precision colour targets.
        bool highPrecisionColor = false;
        // The largest texture side the device takes; 0: no limit but the tile's own.
        uint32_t maxTextureSize = 0;
    };

    // The inspector's debugger (tests set it): the state reads its pause and the two blocks every
    // workload carries of it, the view and the camera. The present is given the view's image.
    using Debugger = DebuggerInspector;

    State(uint8_t* rdram, uint32_t* miInterruptRegister, CheckInterrupts checkInterrupts);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Links the state to the frame queues and the settings, and starts filling the workload queue's
    // write slot.
    void setup(const Setup& setup);
    // After a change of the sample count (the queues drained): the render flags follow it.
    void updateMultisampling();

    // The end of a frame's drawing (the RDP's full synchronisation): finalises every draw call of
    // the workload, prepares its textures, renders it back into guest memory when render to RAM is
    // in force, commits it (exactly once) and begins the next one. Without services only the last
    // draw call and pair are closed.
    void fullSync();
    // One screen update of the video interface (presentEarly: from full synchronisation): commits a
    // present when something new is to be shown, keeps the VI history, uploads a displayed
    // framebuffer the CPU changed, and repeats the paused frame while the debugger is paused.
    void updateScreen(const VI& vi, bool presentEarly);
    // What the current task added more of than it may (draw calls, vertices, triangles, texture
    // loads, frames) to the workload being filled and those it committed, or null.
    const char* workLimitPassed() const;
    // Counts `bytes` more of whole images hashed by the task; false (reported once) when they would
    // pass its limit, and the image is then not hashed.
    bool hashImageBytes(uint64_t bytes);
    // Appends a texture-tile warning (kind 1) formatted with the tile's index.
    static void addDrawWarning(Workload& workload, const char* format, uint32_t index);

    void setDirty(DrawAttribute attribute) {
        drawStatus.setChanged(attribute);
        triangleStateChanged();
    }
    // A triangle checks its framebuffer pair, projection, texture and changed attributes before its
    // geometry; those checks find nothing to do again until something they read changes, so
    // triangles skip them while the state is current. Whatever changes what they read (the images,
    // the projection in force or the pair's last projection, the RSP's texture, an attribute
    // marked by setDirty, a new workload) calls triangleStateChanged(). TriangleChecks::Always
    // checks every triangle: the plain path the skipping is tested against. Setting the choice
    // also drops what the checks found so far: from now on triangles follow the new choice.
    void setTriangleChecks(TriangleChecks checks) {
        triangleChecks_ = checks;
        triangleStateChanged();
    }
    void triangleStateChanged() { checkedWorkload_ = nullptr; }
    bool checksEveryTriangle() const { return triangleChecks_ == TriangleChecks::Always; }
    bool triangleStateCurrent() const {
        return checkedWorkload_ == workload && workload != nullptr && checkedBegins_ == workload->beginCount;
    }
    // After a triangle's checks: the state is current until the next change.
    void triangleStateChecked() {
        if (triangleChecks_ == TriangleChecks::WhenStateChanged) {
            checkedWorkload_ = workload;
            checkedBegins_ = workload->beginCount;
        }
    }
    // Closes the current draw call when an attribute changed since its last refresh.
    bool checkDrawCallFlush() {
        if (!drawStatus.anyChanged()) {
            return false;
        }
        flushDrawCall();
        return true;
    }
    // Copies the current draw call, when it holds primitives, into the last projection of the
    // workload's current framebuffer pair, and starts the next one.
    void flushDrawCall();
    // Refreshes the changed attributes of the current draw call from the RSP and the RDP.
    void updateDrawCall();
    // Ends the workload's current framebuffer pair (once; a second call changes nothing).
    void submitFramebufferPair(FlushReason reason);
    // Bracket the draw calls of one whole-image texture: the draw calls closed in between are
    // recorded in the workload as one replaceable texture. Opening the hash already open changes
    // nothing; an end without draw calls records nothing.
    void beginTileReplacement(uint64_t hash);
    void endTileReplacement();
    // The textures of one framebuffer pair at full synchronisation, draw call by draw call: the
    // loads recorded before it are replayed into TMEM in their order, then each of its valid tiles
    // is hashed (or keeps the replacement hash it carries), the hash stored in the tile and queued
    // once for upload. The cursors run over the workload's loads and tiles and carry on from pair
    // to pair. Without an upload queue the loads are replayed and the tiles left unhashed.
    void processTextures(Workload& frame, FramebufferPair& pair, uint32_t& loadCursor, uint32_t& tileCursor);

    // Remembers where the walk resumes after a call; false (with a warning) when the calls already
    // nest max_display_list_depth deep.
    bool pushDisplayList(const uint8_t* resume);
    // The resume point of the innermost call, or null when no call is open (the walk ends).
    const uint8_t* popDisplayList();

    // Whether the list can go on after loading this microcode: false when it is not interpreted,
    // which leaves nothing to read the rest of the list with. The warning comes once while the
    // same microcode stays loaded, not again for each task whose list loads it.
    bool loadedMicrocodeInterpreted(uint32_t textAddress, uint32_t dataAddress);

    void enableExtendedGBI(uint8_t opcode);
    void disableExtendedGBI();
    void raiseDPInterrupt();
    void raiseSPInterrupt();

    uint8_t* fromRDRAM(uint32_t address) const { return rdram + address; }

    // Whether [address, address + size) lies inside guest memory. A range outside is reported
    // once per list (the first time), naming the command that asked for it.
    bool rangeInRDRAM(uint32_t address, uint64_t size, const char* what);
    // Whether `count` commands from `command` lie inside guest memory; reported like a range.
    bool commandsInRDRAM(const uint8_t* command, uint32_t count);
    // Starts the bookkeeping of one list: its address, the list counter and its single report.
    void beginList(uint32_t address);
    // Before each list, when framebuffers were written back to guest memory since the last check:
    // keeps a copy of every tracked framebuffer's bytes for the workload (under the current pair's
    // index), and brings what the CPU changed in them to the GPU copies: a WriteChanges operation per
    // changed framebuffer, or, once the CPU changed a quarter of what was drawn, its address in
    // pendingDiscards (the framebuffer is forgotten here, and on the GPU side before the pair draws).
    void checkRDRAM();

    void setExtendedRefreshRate(uint16_t rate) { extendedRefreshRate = rate; }
    void setRenderToRAM(uint8_t value) { renderToRAM = value; }
    void setDitherNoiseStrength(float strength) { ditherNoiseStrength = strength; }
    void setExtendedRDRAM(bool on) { rdramExtended = on; }

    // Links.
    uint8_t* rdram;
    uint32_t* miInterruptRegister;
    CheckInterrupts checkInterrupts;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    Interpreter* interpreter = nullptr;
    Workload* workload = nullptr; // the workload being filled, set by the application
    // The state's own record of the framebuffers the game draws and the loads that read them.
    FramebufferManager framebufferManager;
    // The hashes queued for upload, and the texture cache's queue they go to (null: none).
    TextureUploadTracker textureUploadTracker;
    TextureUploadQueue* textureUploadQueue = nullptr;
    // Where the tracker dumps every texture it hashes, for pack authors; empty: dumping is off. Whoever
    // starts dumping also empties textureUploadTracker.dumpedHashes, so that each texture is written
    // again.
    std::filesystem::path textureDumpFolder;
    // Whether a loaded texture pack replaces an image hash; empty: no pack is loaded.
    std::function<bool(uint64_t hash)> hasReplacementHash;
    // The live settings, set by the application; the defaults until then.
    const UserConfiguration* userConfig = &defaultUserConfig;
    const EmulatorConfiguration* emulatorConfig = &defaultEmulatorConfig;
    const EnhancementConfiguration* enhancementConfig = &defaultEnhancementConfig;

    // Draw-call assembly.
    DrawCall drawCall;
    DrawStatus drawStatus = DrawStatus::fromBits(0x0FFFFFFF);
    std::vector<const uint8_t*> displayListStack;
    // Operations the next closed framebuffer pair runs before drawing (tile copies of loads, CPU
    // changes found by the RAM check) and the framebuffers it discards first.
    std::vector<FramebufferOperation> pendingOperations;
    std::vector<uint32_t> pendingDiscards;
    std::vector<Framebuffer*> changedFramebuffers; // scratch of the RAM check
    // Guest memory must be checked for CPU changes of framebuffers before the next list.
    bool ramCheckPending = true;
    uint32_t rdpHalf1 = 0;
    uint32_t rdpHalf2 = 0;
    bool lightEstimation = false;
    bool vertexTestZOpen = false;
    TileReplacement tileReplacement;

    // The presets every full synchronisation applies to the draw calls: the draw-call presets' library
    // with what it matched so far, the material and light presets by name, and the draw-call preset
    // the inspector edits. Nothing adds presets yet (there is no preset storage), so nothing matches.
    PresetLibrary presetLibrary;
    std::map<std::string, PresetMaterial> materialPresets;
    std::map<std::string, PresetLights> lightPresets;
    PresetLibraryInspector presetLibraryInspector;
    // The diffuse mix every draw call's material starts with while enabled (0 otherwise).
    bool rspLightDiffuseMixEnabled = false;
    float rspLightDiffuseMix = 1.0f;

    // The scene light estimated per perspective projection (the inspector edits these).
    bool sceneLightEstimation = false;
    float sceneLightIntensity = 1.5f;
    float sceneLightDistance = 25000.0f;

    // Set by the inspector after the user changed the settings; the application writes them once the
    // workload thread has taken them over.
    bool saveRequest = false;

    // Debug and presentation bookkeeping.
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;

    // Frame road.
    FrameServices* services = nullptr;
    // While paused, graphics tasks are answered without being interpreted and every screen update
    // repeats the last frame.
    Debugger debugger;
    // What the inspector plots: the time of interpreting each task's lists, of each screen update,
    // and of each screen update whose VI registers changed.
    static constexpr uint32_t timerSampleCount = 120;
    ProfilingTimer displayListTime{timerSampleCount};
    ProfilingTimer updateScreenTime{timerSampleCount};
    ProfilingTimer viChangedTime{timerSampleCount};
    uint64_t submissionFrame = 0; // given to the next workload begun
    std::vector<uint64_t> evictedHashes;
    uint32_t msaaLog2 = 0;
    bool highPrecisionColor = false;
    uint32_t maxTextureSize = 0;
    uint32_t lastWorkloadIndex = 0;
    VI lastVI{};
    uint64_t lastDisplayedHash = 0;
    uint32_t viUnchangedCount = 0;
    VIHistory viHistory;
    uint64_t workloadCounter = 0; // ids of the last workload and present sent
    uint64_t presentCounter = 0;

    // Per-frame extended settings.
    uint16_t extendedRefreshRate = 0xFFFF;
    uint8_t renderToRAM = 0xFF;
    float ditherNoiseStrength = 1.0f;
    bool rdramExtended = false;

private:
    static const UserConfiguration defaultUserConfig;
    static const EmulatorConfiguration defaultEmulatorConfig;
    static const EnhancementConfiguration defaultEnhancementConfig;

    void refreshTiles();
    // Steps of full synchronisation.
    void checkTextureTiles(Workload& frame);
    void finalizeDrawCall(Workload& frame, uint32_t pairIndex, uint32_t projectionIndex, uint32_t drawIndex,
                          uint32_t& faceCursor, uint32_t& rawCursor);
    void processFrameTextures(Workload& frame, bool toRAM);
    void estimateSceneLights(Workload& frame);
    // The scene lights of the enabled light presets, then per draw call its default material, the
    // matched material presets over it and the lights they place, into the workload's lists.
    void applyPresets(Workload& frame);
    // The VI state an early present shows the committed workload with; null when there is none.
    const VI* earlyPresentVI(const Workload& frame);
    void beginNextWorkload();
    // The screen update's work, which updateScreen times.
    void showScreen(const VI& vi, bool presentEarly);
    // The paused debugger's repeat of the last workload and present, with the inspector's frame (in
    // developer mode) once both queues are idle.
    void repeatPaused();
    // The next ids and the debugger's copies, for a workload or present about to go to its thread.
    void stampWorkload(Workload& frame, bool paused);
    void stampPresent(Present& present, bool repeat);
    // Hashes one call tile and queues its texture when the hash is new.
    void uploadTile(const Workload& frame, DrawCallTile& tile);
    // The framebuffer manager's record of what a closing pair drew into its images.
    void recordPairFramebuffers(FramebufferPair& pair);
    // Moves the pending operations and discards into the pair.
    void handPendingTo(FramebufferPair& pair);

    void reportOnce(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool listReported_ = false;
    // The text and data addresses of the uninterpreted microcode last reported.
    std::optional<std::pair<uint32_t, uint32_t>> reportedMicrocode_;
    // What the workloads that the current task committed held.
    WorkloadWork committedWork_;
    uint64_t imageBytesHashed_ = 0; // by the current task
    // The colour addresses the early-present walk saw; kept to reuse its storage.
    std::unordered_set<uint32_t> earlyPresentSeen_;
};

} // namespace Lumarc
