// The debugger panel in a headless ImGui: what it writes read back through ImGui's log, its nodes
// opened through ImGui's own storage of open nodes. A walked frame's call entries against the lines
// Python formats from a dump of the workload (tools/debugger_lines.py), workloads whose indices
// all lie outside their lists, the select requests and the colouring of draw calls.
#include "debugger_panel_testing.hpp"
#include "lumarc/frame/color_conversions.hpp"
#include "lumarc/inspector/debugger_names.hpp"
#include "lumarc/inspector/debugger_panel.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "lumarc/state.hpp"
#include "number_line.hpp"
#include "support/drawing_frame.hpp"
#include "support/hle_harness.hpp"
#include "support/recording_frame_services.hpp"
#include "support/textured_scene.hpp"

#include <SDL_scancode.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>

namespace Lumarc {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Holds one panel, its ImGui context and the arguments drawDebuggerPanel takes. A test sets fields
// or calls open(), then frame() to draw, then reads text through lines() or shows(). What open()
// writes into ImGui's storage shows only in the next frame().
class PanelHarness {
public:
    // The new harness makes its own context the current one, so with two harnesses alive ImGui
    // calls go to the one built last. The target points into this object; tests with a workload of
    // their own replace target.workload afterwards.
    PanelHarness() : inspector(std::make_unique<Inspector>(nullptr, nullptr, 2, nullptr)) {
        ImGui::SetCurrentContext(inspector->imguiContext());
        // Without an ini file ImGui neither loads nor saves window settings, so no run depends on
        // an earlier one.
        ImGui::GetIO().IniFilename = nullptr;
        target.vi = &vi;
        target.workload = &workload;
        frame(); // a window's first frame lays it out without drawing it
    }
    ~PanelHarness() { fs::remove(logPath); }

    // One frame of the panel in a window tall enough that nothing is clipped (ImGui logs only what it
    // draws); `before` runs after the frame started.
    void frame(const std::function<void()>& before = {}) {
        testing::panelFrame(*inspector, ImVec2(1920.0f, 200000.0f), before, [this] {
            // LogToFile appends to an existing file, so the old log goes first; otherwise the text
            // would hold the lines of earlier frames as well.
            fs::remove(logPath);
            ImGui::LogToFile(-1, logPath.c_str());
            drawDebuggerPanel(debugger, target, status, createdKey, created);
            // Closes the log file, so that the stream opened below reads all of it.
            ImGui::LogFinish();
        });
        // Replaces the text of the previous frame; whatever a test wants from that frame it has to
        // read before drawing another.
        std::ifstream logged(logPath);
        text.assign(std::istreambuf_iterator<char>(logged), std::istreambuf_iterator<char>());
    }

    // The ids of the panel's nodes as ImGui makes them: PushID(n) steps and labels, each label a
    // header (whose id is not pushed) unless it is a tree node, whose id its contents are under.
    struct Step {
        // A push changes only the seed, a header only sets its own node open, and a tree node does
        // both.
        enum Kind { Push, Header, Tree } kind;
        int number = 0;
        std::string label;
    };
    // Takes an int because ImGui hashes the bytes of the int given to PushID; another width would
    // give another id.
    static Step push(int n) { return {Step::Push, n, {}}; }
    static Step header(std::string label) { return {Step::Header, 0, std::move(label)}; }
    static Step tree(std::string label) { return {Step::Tree, 0, std::move(label)}; }
    // Opens every header and tree node of the path.
    void open(std::initializer_list<Step> path) {
        ImGuiWindow* child = panelWindow();
        // A failed assertion leaves only this function. The window exists by then because the
        // constructor has already drawn one frame.
        ASSERT_NE(child, nullptr);
        // The window's own id is the bottom of ImGui's id stack, so each path is hashed from
        // there.
        ImGuiID seed = child->ID;
        for (const Step& step : path) {
            if (step.kind == Step::Push) {
                // The same hash as PushID(int): the bytes of the number, seeded with the id above
                // it.
                seed = ImHashData(&step.number, sizeof step.number, seed);
                continue;
            }
            // Length 0 means that the label ends at its zero byte, as ImGui hashes labels itself.
            const ImGuiID id = ImHashStr(step.label.c_str(), 0, seed);
            // ImGui keeps a node's open state in the window's storage under the node's id, with 1
            // for open. An id that matches no node is stored without any effect, so a wrong path
            // shows up only as lines lacking in the log.
            child->StateStorage.SetInt(id, 1);
            if (step.kind == Step::Tree) {
                seed = id;
            }
        }
    }
    // Every node of call (c, j, i), which lies in a projection labelled `projection`.
    void openCall(int c, int j, int i, const std::string& projection, uint32_t loads, uint32_t tiles) {
        const std::string pair = "Framebuffers #" + std::to_string(c);
        const std::string call = "Call #" + std::to_string(i);
        // The headers add nothing to the seed, so the call's header is hashed under the pushes c,
        // j, i alone. For call (0, 1, 0) that is push 0, push 1, push 0, then "Call #0".
        open({push(c), header(pair), push(j), header(projection), push(i), header(call)});
        for (const char* node : {"Vertex contents", "Triangle contents", "Min/Max model matrix", "Combine",
                                 "Other mode low", "Other mode high", "Geometry mode"}) {
            // These nodes lie under the same three pushes as the call's header, not under the
            // header's own id.
            open({push(c), push(j), push(i), tree(node)});
        }
        // The number pushed is the position within the call, starting at 0, not the index into the
        // workload's list. Tests that don't read loads or tiles pass 0 for both counts.
        for (uint32_t k = 0; k < loads; k++) {
            open({push(c), push(j), push(i), push(static_cast<int>(k)), tree("Load operation")});
        }
        for (uint32_t k = 0; k < tiles; k++) {
            open({push(c), push(j), push(i), push(static_cast<int>(k)), tree("Texture tile")});
        }
    }
    ImGuiWindow* panelWindow() const { return testing::debuggerPanelWindow(); }
    // The logged lines, white space folded.
    std::vector<std::string> lines() const {
        // Splitting at white space drops indentation and alignment, so "  a   b " becomes "a b".
        // Lines with nothing but white space are left out, which lets callEntry look at a line's
        // first character without a check.
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string folded, word;
            while (words >> word) {
                folded += (folded.empty() ? "" : " ") + word;
            }
            if (!folded.empty()) {
                out.push_back(folded);
            }
        }
        return out;
    }
    // Compares whole folded lines; a part of a line does not count.
    bool shows(const std::string& line) const {
        const std::vector<std::string> all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    std::unique_ptr<Inspector> inspector;
    VI vi{};
    // Empty unless a test fills it; most tests point the target at a workload of their own
    // instead.
    Workload workload;
    DebuggerInspector debugger;
    DebuggerPanelTarget target;
    DebuggerDumpStatus status;
    // The panel writes this key and the flag below when its button for a draw call mod is clicked;
    // the flag holds for that frame only.
    DrawCallKey createdKey;
    bool created = false;
    std::string text;
    // The process id keeps test processes running side by side apart. Harnesses within one process
    // share the file, which works because each frame() writes and reads it before returning.
    const std::string logPath =
        (fs::temp_directory_path() / ("lumarc-debugger-panel-" + std::to_string(getpid()) + ".log")).string();
};

// A frame walked by the interpreter: two textured triangles and a textured rectangle, fully
// synchronised, so that its tiles carry hashes and its calls their places in the streams.
struct WalkedFrame {
    // Must be declared before the frames, which are built from this scene's state; members are
    // initialised in the order of their declaration.
    testing::TexturedScene textured;
    testing::SynchronisedFrames frames{textured.scene.state()};

    // Gives one framebuffer pair with two projections: the triangles are calls (0, 0, 0) and (0,
    // 0, 1), the rectangle is call (0, 1, 0). The tests below rely on these indices.
    WalkedFrame() {
        textured.draw(0).draw(1);
        // Each pair of parentheses adds one command to the scene. The two half words must directly
        // follow the rectangle command, as they carry the rest of its parameters.
        textured.scene("G_RDPSETOTHERMODE", {{"high", 1u << 20 | 2u << 12 | 1u << 19}, {"low", 0x0C184C30u}})(
            "G_TEXRECT", {{"ulx", 8}, {"uly", 8}, {"lrx", 72}, {"lry", 40}, {"tile", 0}})(
            "G_RDPHALF_1", {{"word", 0}})("G_RDPHALF_2", {{"word", 0x0400FC00}});
        // The commands are only recorded until here. The walk turns them into draw calls, and the
        // full sync has to come after it and before anyone reads the workload.
        textured.walk();
        textured.scene.state().fullSync();
    }
    // The workload belongs to the frames, so the reference holds only as long as this object
    // lives.
    Workload& workload() { return frames.workload(); }
};

// JSON numbers are kept as doubles, which hold any finite float exactly, so Python formats the
// very value the panel does. A NaN or an infinity would be written as null.
json floats(const float* values, size_t count) {
    return json(std::vector<float>(values, values + count));
}
// Shared by load operations and draw call tiles, so that Python finds the same keys in both.
json tileJson(const TileDescriptor& t) {
    return {{"fmt", t.fmt},         {"siz", t.siz},       {"line", t.line},     {"tmem", t.tmem},
            {"palette", t.palette}, {"cms", t.cms},       {"cmt", t.cmt},       {"masks", t.masks},
            {"maskt", t.maskt},     {"shifts", t.shifts}, {"shiftt", t.shiftt}, {"uls", t.uls},
            {"ult", t.ult},         {"lrs", t.lrs},       {"lrt", t.lrt}};
}

// What the panel reads of a workload, as the Python formatter takes it.
json dumpWorkload(const Workload& workload) {
    const DrawData& d = workload.drawData;
    json data = {{"faceIndices", d.faceIndices}};
    data["vertices"] = json::array();
    // The vertex count is the length of this one list; the other lists are read at the same vertex
    // and must be as long, times their stride. Vertex 2, for instance, has its position at 6 to 8,
    // its texture coordinates at 4 and 5 and its colour at 8 to 11.
    for (size_t v = 0; v < d.vertexViewProjIndices.size(); v++) {
        data["vertices"].push_back(
            {{"position", {d.positions[3 * v], d.positions[3 * v + 1], d.positions[3 * v + 2]}},
             {"texcoord", floats(&d.texcoords[2 * v], 2)},
             {"normalColor", std::vector<int>(&d.normalColors[4 * v], &d.normalColors[4 * v] + 4)},
             {"viewProj", d.vertexViewProjIndices[v]},
             {"world", d.vertexWorldIndices[v]},
             {"fog", d.vertexFogIndices[v]},
             {"light", d.vertexLightIndices[v]},
             {"lightCount", d.vertexLightCounts[v]},
             {"lookAt", d.vertexLookAtIndices[v]},
             {"transformed", floats(&d.transformedPositions[4 * v], 4)},
             {"screen", floats(&d.screenPositions[4 * v], 4)}});
    }
    data["raw"] = json::array();
    // Raw vertices have lists of their own, with four position values, two texture coordinates and
    // four colour values each. Eight position values therefore make two vertices.
    for (size_t k = 0; k < d.rectPositions.size() / 4; k++) {
        data["raw"].push_back({{"position", floats(&d.rectPositions[4 * k], 4)},
                               {"texcoord", floats(&d.rectTexcoords[2 * k], 2)},
                               {"color", floats(&d.rectColors[4 * k], 4)}});
    }
    data["world"] = json::array();
    // The addresses and groups run parallel to the matrices and must have an entry for each. The
    // sixteen floats are read as one block from the first element, row after row.
    for (size_t w = 0; w < d.worldTransforms.size(); w++) {
        data["world"].push_back({{"matrix", floats(&d.worldTransforms[w].m[0][0], 16)},
                                 {"segmented", d.worldTransformSegmentedAddresses[w]},
                                 {"physical", d.worldTransformPhysicalAddresses[w]},
                                 {"group", d.worldTransformGroups[w]}});
    }
    data["groups"] = json::array();
    // The values go out without names, so their order here is what tells Python which is which.
    for (const TransformGroup& g : d.transformGroups) {
        data["groups"].push_back({{"id", g.id},
                                  {"values",
                                   {g.position, g.rotation, g.scale, g.skew, g.perspective, g.vertex,
                                    g.texcoord, g.tile, g.lookAt, g.ordering, g.aspect, g.editable}}});
    }
    data["loads"] = json::array();
    for (const LoadOperation& load : workload.loadOperations) {
        data["loads"].push_back({{"type", static_cast<uint32_t>(load.type)},
                                 {"tile", tileJson(load.tile)},
                                 {"texture",
                                  {{"address", load.texture.address},
                                   {"fmt", load.texture.fmt},
                                   {"siz", load.texture.siz},
                                   {"width", load.texture.width}}},
                                 {"tileIndex", load.tileIndex},
                                 {"uls", load.uls},
                                 {"ult", load.ult},
                                 {"lrs", load.lrs},
                                 {"lrt", load.lrt}});
    }
    data["tiles"] = json::array();
    for (const DrawCallTile& tile : d.drawCallTiles) {
        data["tiles"].push_back({{"descriptor", tileJson(tile.descriptor)},
                                 {"sampleWidth", tile.sampleWidth},
                                 {"sampleHeight", tile.sampleHeight},
                                 {"minS", tile.minS},
                                 {"minT", tile.minT},
                                 {"maxS", tile.maxS},
                                 {"maxT", tile.maxT}});
    }
    json calls = json::array();
    // The loops follow the counts, not the lengths of the lists. A list can be longer than its
    // count: a new Workload already has a first pair while its count is 0, as hostileWorkload
    // shows.
    for (uint32_t c = 0; c < workload.fbPairCount; c++) {
        const FramebufferPair& pair = workload.fbPairs[c];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            for (uint32_t i = 0; i < projection.drawCallCount; i++) {
                const DrawCall& call = projection.drawCalls[i];
                const RDPParams& r = call.rdpParams;
                // The three indices identify the call on both sides; Python repeats them in the
                // heading of each call's lines.
                calls.push_back({{"indices", {c, j, i}},
                                 {"kind", static_cast<uint32_t>(projection.kind)},
                                 {"status", call.status.bits},
                                 {"rect", {call.rect.ulx, call.rect.uly, call.rect.lrx, call.rect.lry}},
                                 {"dsdx", call.rectDsdx},
                                 {"dtdy", call.rectDtdy},
                                 {"triangleCount", call.triangleCount},
                                 {"faceIndicesStart", call.faceIndicesStart},
                                 {"rawTriangleStart", call.rawTriangleStart},
                                 {"minModelMatrix", call.minModelMatrix},
                                 {"maxModelMatrix", call.maxModelMatrix},
                                 {"loadIndex", call.loadIndex},
                                 {"loadCount", call.loadCount},
                                 {"tileIndex", call.tileIndex},
                                 {"tileCount", call.tileCount},
                                 {"combineL", static_cast<uint32_t>(call.combine)},
                                 {"combineH", static_cast<uint32_t>(call.combine >> 32)},
                                 {"otherModeL", static_cast<uint32_t>(call.otherMode)},
                                 {"otherModeH", static_cast<uint32_t>(call.otherMode >> 32)},
                                 {"geometryMode", call.geometryMode},
                                 {"cullBothMask", call.cullBothMask},
                                 {"shadingSmoothMask", call.shadingSmoothMask},
                                 {"primColor", floats(r.primColor, 4)},
                                 {"primLOD", floats(r.primLOD, 2)},
                                 {"primDepth", floats(r.primDepth, 2)},
                                 {"envColor", floats(r.envColor, 4)},
                                 {"fogColor", floats(r.fogColor, 4)},
                                 {"blendColor", floats(r.blendColor, 4)},
                                 {"keyCenter", floats(r.keyCenter, 3)},
                                 {"keyScale", floats(r.keyScale, 3)},
                                 {"convertK", std::vector<int32_t>(r.convertK, r.convertK + 6)},
                                 {"fillColor", call.fillColor},
                                 {"colorSiz", pair.colorSiz},
                                 {"scissor",
                                  {call.scissorRect.ulx, call.scissorRect.uly, call.scissorRect.lrx,
                                   call.scissorRect.lry}},
                                 {"scissorMode", call.scissorMode}});
            }
        }
    }
    return {{"calls", calls}, {"data", data}};
}

// Brings a highlight colour into the packed form that DrawCall::highlightColor holds, so that the
// two can be compared directly.
uint32_t packedHighlight(const HighlightColors::Color& color) {
    return float4ToRGBA32(color);
}

// Both the script and its arguments go in one command line. A status other than 0 fails the test
// with the output as message, but the output is still returned, so the caller carries on and
// compares it.
std::string runPython(const std::string& arguments) {
    // Starts as a failure, so a command that never sets the status cannot pass for a success.
    int status = -1;
    std::string output = testing::runCommand(std::string(LUMARC_DEBIAN_PYTHON) + " " + arguments, &status);
    EXPECT_EQ(status, 0) << output;
    return output;
}

// The entry of an open call as the log shows it: the lines after its header up to the next header
// of a call, projection or pair; the combiner formulas and the buttons left out.
std::vector<std::string> callEntry(const std::vector<std::string>& lines, const std::string& header) {
    // Searches within the line, because the log may put a decoration before a header's label.
    const auto isHeader = [](const std::string& line) {
        return line.find("Call #") != std::string::npos || line.find("Framebuffers #") != std::string::npos ||
               line.find("Perspective #") != std::string::npos ||
               line.find("Rectangle #") != std::string::npos;
    };
    std::vector<std::string> entry;
    // Takes the first line containing the header. "Call #1" would match "Call #10" too, and call
    // numbers start again in each projection, so this finds the right entry only when the wanted
    // call is the first match, as when its projection alone is open.
    auto line = std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(header) != std::string::npos; });
    // A header that is not in the log gives an empty entry, just like a closed call.
    if (line == lines.end()) {
        return entry;
    }
    for (++line; line != lines.end() && !isHeader(*line); ++line) {
        // rfind with position 0 matches only at the start of the line. Looking at the first
        // character is fine because lines() returns no empty lines.
        if (line->rfind("Color: ", 0) == 0 || line->rfind("Alpha: ", 0) == 0 || line->front() == '[') {
            continue;
        }
        // Tree nodes log with a decoration before their label.
        std::string text = *line;
        // The space is part of the decoration, so a line that starts with a negative number such
        // as "-1.00" keeps its sign.
        for (const char* decoration : {"> ", "- "}) {
            if (text.rfind(decoration, 0) == 0) {
                text = text.substr(2);
            }
        }
        entry.push_back(text);
    }
    return entry;
}

// Every call entry of a workload, each call opened alone, against Python's lines from its dump.
void expectCallEntriesAsPythonFormatsThem(Workload& workload, size_t calls) {
    // The workload is dumped once, before any panel draws it, and all calls are compared against
    // that one dump.
    const json dump = dumpWorkload(workload);
    const std::string dumpPath =
        (fs::temp_directory_path() / ("lumarc-debugger-dump-" + std::to_string(getpid()))).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(dumpPath) << dump.dump();
    const std::string expected = runPython(std::string(LUMARC_DEBUGGER_LINES) + " " + dumpPath);
    fs::remove(dumpPath);

    // Python's lines per call.
    std::map<std::string, std::vector<std::string>> python;
    {
        std::istringstream in(expected);
        std::string current;
        for (std::string line; std::getline(in, line);) {
            // A line "== 0 1 0" starts the lines of call (0, 1, 0), under the key "0 1 0". Any
            // output before the first such line lands under an empty key and upsets the count
            // checked below.
            if (line.rfind("== ", 0) == 0) {
                current = line.substr(3);
            } else {
                python[current].push_back(line);
            }
        }
    }
    // Has to come before the comparisons: looking up a missing key in the map adds an empty entry,
    // which would equal the empty entry of a call the panel doesn't show. A call for which Python
    // wrote no line has no key and makes the count too small.
    ASSERT_EQ(python.size(), dump["calls"].size());
    ASSERT_EQ(python.size(), calls);

    for (const json& call : dump["calls"]) {
        const int c = call["indices"][0], j = call["indices"][1], i = call["indices"][2];
        SCOPED_TRACE("call " + call["indices"].dump());
        // A new harness for each call, so that no node opened for the previous one is still open
        // and callEntry finds the right header.
        PanelHarness panel;
        panel.target.workload = &workload;
        panel.openCall(c, j, i, projectionLabel(workload, c, j), call["loadCount"], call["tileCount"]);
        panel.frame();
        // The same form as Python's heading after "== ".
        const std::string key = std::to_string(c) + " " + std::to_string(j) + " " + std::to_string(i);
        EXPECT_EQ(callEntry(panel.lines(), "Call #" + std::to_string(i)), python[key]) << panel.text;
    }
}

TEST(DebuggerPanel, CallEntriesOfWalkedFramesAreTheLinesPythonFormats) {
    {
        SCOPED_TRACE("textured triangles and a rectangle");
        WalkedFrame walked;
        ASSERT_EQ(walked.workload().fbPairCount, 1u);
        expectCallEntriesAsPythonFormatsThem(walked.workload(), 3);
    }
    {
        // The two clears, the textured rectangle and the cube in its matrix group.
        SCOPED_TRACE("the drawing cartridge's frame");
        testing::WalkedDrawingFrames drawing(1);
        ASSERT_EQ(drawing.frames.workload().fbPairCount, 2u);
        expectCallEntriesAsPythonFormatsThem(drawing.frames.workload(), 4);
    }
}

// A workload whose every index lies outside its lists: one pair of a perspective projection and a
// rectangle projection, whose calls reach past every list (nine tiles, a load beyond the list, a
// matrix with group 0xFFFFFFFF and one beyond the groups).
Workload hostileWorkload() {
    // The caller may change the result before drawing; the test below does so to make one call's
    // tiles valid.
    Workload workload;
    workload.fbPairCount = 1;
    FramebufferPair& pair = workload.fbPairs[0];
    pair.projections.resize(2);
    pair.projectionCount = 2;
    pair.projections[0].kind = ProjectionKind::Perspective;
    pair.projections[0].transformIndex = 1000;
    pair.projections[1].kind = ProjectionKind::Rectangle;
    DrawCall call = makeDrawCall();
    call.triangleCount = 2;
    // 4294967280 in decimal, the number the panel shows beside "invalid". The list of face indices
    // has three entries.
    call.faceIndicesStart = 0xFFFFFFF0;
    // 4294967294, used by the rectangle call, whose triangles are numbered in the raw vertices and
    // not in the face indices.
    call.rawTriangleStart = 0xFFFFFFFE;
    // Matrix 0 exists, but its group does not; matrix 0xFFFF does not exist at all. The two give
    // different lines in the log.
    call.minModelMatrix = 0;
    call.maxModelMatrix = 0xFFFF;
    // Four below the end of 32 bits: with nine tiles the fifth index, 0xFFFFFFFC + 4, wraps round
    // to 0. The index alone is therefore not enough to tell whether a whole range lies outside the
    // list.
    call.tileIndex = 0xFFFFFFFC;
    call.tileCount = 9;
    // No load operations are added, so index 5 already lies past the end of an empty list.
    call.loadIndex = 5;
    call.loadCount = 2;
    call.status = DrawStatus::fromBits(0xFFFFFFFF);
    // Both projections get a copy of the same call, so what differs in their entries comes from
    // the kind of projection.
    for (Projection& projection : pair.projections) {
        projection.drawCalls = {call};
        projection.drawCallCount = 1;
    }
    pair.drawCallCount = 2;
    workload.drawCallCount = 2;
    DrawData& data = workload.drawData;
    data.worldTransforms.assign(1, Matrix::identity());
    data.worldTransformSegmentedAddresses.assign(1, 0);
    data.worldTransformPhysicalAddresses.assign(1, 0);
    data.worldTransformGroups.assign(1, 0xFFFFFFFF);
    data.faceIndices = {0, 1, 0xFFFFFFFF};
    // Kind 1 refers to a tile, here number 77 of a list without any. The message is listed all the
    // same.
    workload.warnings.push_back({1, "a tile nobody draws", {77, 0, 0}});
    workload.tileReplacements.push_back({5, 6, 7, 8, 0x1234});
    return workload;
}

TEST(DebuggerPanel, IndicesOutsideTheirListsShowInvalidAndReadNothing) {
    Workload workload = hostileWorkload();
    PanelHarness panel;
    panel.target.workload = &workload;
    panel.debugger.viewTransformGroups = true;
    // No call has these indices, so none is left out of the colouring as the hovered one.
    panel.debugger.hoveredCall = {9, 9, 9};
    // Opens nodes for all the loads and tiles the call claims to have, so that a second invalid
    // one would appear in the log if the panel listed it.
    panel.openCall(0, 0, 0, projectionLabel(workload, 0, 0), 2, 9);
    panel.open({PanelHarness::header("Warnings")});
    panel.open({PanelHarness::header("S2D Commands")});
    panel.frame();
    const std::vector<std::string> perspective = callEntry(panel.lines(), "Call #0");
    for (const char* line :
         {"#4294967280: invalid", "Max matrix: invalid", "Load operation #0:", "Texture tile #0:"}) {
        EXPECT_NE(std::find(perspective.begin(), perspective.end(), line), perspective.end()) << line;
    }
    // Listed up to the first outside the list, so that a count of billions lists one.
    for (const char* line : {"#4294967281: invalid", "Load operation #1:", "Texture tile #1:"}) {
        // 4294967281 is the face index after the first invalid one, 0xFFFFFFF0 + 1.
        EXPECT_EQ(std::find(perspective.begin(), perspective.end(), line), perspective.end()) << line;
    }
    EXPECT_EQ(std::count(perspective.begin(), perspective.end(), "invalid"), 1 + 1 + 1)
        << "a load, a tile and the minimum matrix's group";
    EXPECT_EQ(panel.text.find("Viewport Scale:"), std::string::npos) << "transform 1000 does not exist";
    EXPECT_TRUE(panel.shows("a tile nobody draws"));
    // Transform group 0xFFFFFFFF: no group, coloured by the matrix index.
    EXPECT_NE(workload.fbPairs[0].projections[0].drawCalls[0].highlightColor, 0u);

    // Nine tiles in the list: all nine listed.
    DrawCall& nine = workload.fbPairs[0].projections[1].drawCalls[0];
    // Tiles 0 to 8 are now exactly the nine in the list, so the last one, #8, must be reached. The
    // rectangle's other indices stay outside their lists.
    nine.tileIndex = 0;
    workload.drawData.drawCallTiles.assign(9, DrawCallTile{});
    // Becomes the current ImGui context; the first panel is not drawn again after this.
    PanelHarness rectangles;
    rectangles.target.workload = &workload;
    rectangles.openCall(0, 1, 0, projectionLabel(workload, 0, 1), 2, 9);
    rectangles.frame();
    const std::vector<std::string> rectangle = callEntry(rectangles.lines(), "Call #0");
    EXPECT_NE(std::find(rectangle.begin(), rectangle.end(), "#4294967294: invalid"), rectangle.end());
    EXPECT_NE(std::find(rectangle.begin(), rectangle.end(), "Texture tile #8:"), rectangle.end());
}

TEST(DebuggerPanel, AnEmptyWorkloadShowsNoPairsAndZeroStatistics) {
    Workload workload;
    PanelHarness panel;
    panel.target.workload = &workload;
    // A selection left from a frame with more pairs and calls. Drawing an empty workload must
    // reset it, to -1 for no framebuffer and to 0 for the draw call.
    panel.debugger.view.viewFramebuffer = 3;
    panel.debugger.view.viewDrawCall = 5;
    panel.frame();
    for (const char* line :
         {"Draw calls: 0", "Triangles: 0", "Framebuffer Pairs: 0", "RDRAM Synchronizations: 0"}) {
        EXPECT_TRUE(panel.shows(line)) << line;
    }
    EXPECT_EQ(panel.text.find("Framebuffers #"), std::string::npos);
    EXPECT_EQ(panel.debugger.view.viewFramebuffer, -1);
    EXPECT_EQ(panel.debugger.view.viewDrawCall, 0);
}

TEST(DebuggerPanel, ASelectRequestOpensExactlyThePathToTheCallAndClearsItself) {
    WalkedFrame walked;
    Workload& workload = walked.workload();
    PanelHarness panel;
    panel.target.workload = &workload;
    // Everything open first: the request closes what is not on its path.
    const json calls = dumpWorkload(workload)["calls"];
    for (const json& call : calls) {
        const int c = call["indices"][0], j = call["indices"][1], i = call["indices"][2];
        // Passes no loads or tiles, as only the "Triangle count:" lines are counted below.
        panel.openCall(c, j, i, projectionLabel(workload, c, j), 0, 0);
    }
    // The last call in walking order, the rectangle (0, 1, 0), so its path differs from that of
    // the triangles in the projection.
    const json& last = calls.back();
    panel.debugger.selectedCall = {last["indices"][0], last["indices"][1], last["indices"][2]};
    panel.debugger.selectRequest = true;
    panel.frame();
    EXPECT_FALSE(panel.debugger.selectRequest);
    // The text is taken from the second frame, when the nodes have settled after the request and
    // nothing asks for a selection any more.
    panel.frame();
    const std::vector<std::string> lines = panel.lines();
    // An open call logs one such line, so the count is the number of open calls.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Triangle count:", 0) == 0; }),
              1);
    EXPECT_FALSE(callEntry(lines, "Call #" + last["indices"][2].dump()).empty());
}

TEST(DebuggerPanel, WarningsSelectTheirCallTileOrLoad) {
    WalkedFrame walked;
    Workload& workload = walked.workload();
    // The last tile in the list belongs to the last call, which is why the second case expects
    // call (0, 1, 0).
    const uint32_t tileOfLastCall = workload.drawData.drawCallTiles.size() - 1;
    // The first number is the kind: 2 names a call by its three indices, 1 a tile and 0 a load,
    // both by the first index alone. For tiles and loads the panel has to find the call that uses
    // them.
    workload.warnings = {{2, "call", {0, 1, 0}},
                         {1, "tile", {tileOfLastCall, 0, 0}},
                         {0, "load", {0, 0, 0}},
                         {1, "no tile", {999, 0, 0}},
                         {7, "other kind", {0, 0, 0}}};
    // What a click on one warning should leave behind; -1 stands for no load or no tile selected.
    // The call, load and tile are compared only for warnings that select.
    struct Case {
        int warning;
        bool selects;
        CallIndices call;
        int32_t load, tile;
    };
    const Case cases[] = {{0, true, {0, 1, 0}, -1, -1},
                          {1, true, {0, 1, 0}, -1, static_cast<int32_t>(tileOfLastCall)},
                          {2, true, {0, 0, 0}, 0, -1},
                          {3, false, {}, -1, -1},
                          {4, false, {}, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(workload.warnings[c.warning].message);
        PanelHarness panel;
        panel.target.workload = &workload;
        panel.open({PanelHarness::header("Warnings")});
        // Matches no call, so it shows afterwards whether the click changed the selection at all.
        panel.debugger.selectedCall = {9, 9, 9};
        panel.frame();
        // The entry's id is its message under a push of its index. The "Warnings" header adds
        // nothing, so the hash starts directly at the window's id.
        const ImGuiID entry = ImHashStr(workload.warnings[c.warning].message.c_str(), 0,
                                        ImHashData(&c.warning, sizeof c.warning, panel.panelWindow()->ID));
        // ActivateItem only queues the item; ImGui presses it in the frame that follows, hence the
        // further frame below.
        panel.frame([&] { ImGui::ActivateItem(entry); });
        panel.frame(); // the click, whose request the pairs below follow in the same frame
        const std::vector<std::string> lines = panel.lines();
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Triangle count:", 0) == 0; }),
            c.selects ? 1 : 0);
        EXPECT_FALSE(panel.debugger.selectRequest);
        const CallIndices untouched{9, 9, 9};
        // A warning that names nothing, or is of an unknown kind, must leave the old selection in
        // place and not clear it.
        EXPECT_EQ(panel.debugger.selectedCall, c.selects ? c.call : untouched);
        if (c.selects) {
            EXPECT_EQ(panel.debugger.selectedLoadIndex, c.load);
            EXPECT_EQ(panel.debugger.selectedTileIndex, c.tile);
        }
    }
}

TEST(DebuggerPanel, DrawCallsAreColouredForTheDebugViewsButTheHoveredOne) {
    WalkedFrame walked;
    Workload& workload = walked.workload();
    // Pointers into the projections' lists, so no call may be added to them while the test runs.
    std::vector<DrawCall*> calls;
    for (uint32_t j = 0; j < workload.fbPairs[0].projectionCount; j++) {
        Projection& projection = workload.fbPairs[0].projections[j];
        for (uint32_t i = 0; i < projection.drawCallCount; i++) {
            calls.push_back(&projection.drawCalls[i]);
        }
    }
    ASSERT_EQ(calls.size(), 3u);
    PanelHarness panel;
    panel.target.workload = &workload;
    panel.debugger.viewNativeSamplers = true;
    panel.debugger.hoveredCall = {9, 9, 9};
    // The sampler belongs to the tile, not to the call. The two triangles need different tile
    // indices, or the second assignment would overwrite the first.
    workload.drawData.rdpTiles[calls[0]->tileIndex].nativeSampler = 3;
    workload.drawData.rdpTiles[calls[1]->tileIndex].nativeSampler = 0;
    panel.frame();
    EXPECT_EQ(calls[0]->highlightColor, packedHighlight(HighlightColors::allNativeSamplers));
    EXPECT_EQ(calls[1]->highlightColor, packedHighlight(HighlightColors::noNativeSampler));

    panel.debugger.viewNativeSamplers = false;
    panel.debugger.viewTransformGroups = true;
    panel.debugger.hoveredCall = {0, 0, 1};
    // A value set by hand, so that the check can tell a colour left alone from one written again.
    calls[1]->highlightColor = 0x12345678;
    panel.frame();
    const uint32_t first = calls[0]->highlightColor;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(calls[1]->highlightColor, 0x12345678u) << "the popup's hovered call keeps its tint";
    EXPECT_EQ(calls[2]->highlightColor, 0u) << "rectangles have no transform group";
    panel.frame();
    EXPECT_EQ(calls[0]->highlightColor, first) << "the same group, the same colour";
}

TEST(DebuggerPanel, F4TogglesThePauseWhileThePanelIsDrawnAndRepeatsWhileHeld) {
    Workload workload;
    PanelHarness panel;
    panel.target.workload = &workload;
    // The harness has just made its context current, so this is the input state the panel reads.
    ImGuiIO& io = ImGui::GetIO();
    // The key is set by its SDL scancode and stays down over the following frames until it is
    // cleared.
    io.KeysDown[SDL_SCANCODE_F4] = true;
    panel.frame();
    EXPECT_TRUE(panel.debugger.paused);
    // Counts the press above; the loop adds one for each frame in which the pause changed.
    int toggles = 1;
    bool last = panel.debugger.paused;
    for (int i = 0; i < 120; i++) { // two seconds held
        panel.frame();
        toggles += panel.debugger.paused != last ? 1 : 0;
        last = panel.debugger.paused;
    }
    EXPECT_GT(toggles, 10) << "key repeat";
    io.KeysDown[SDL_SCANCODE_F4] = false;
    panel.frame();
    // Whether the repeats end paused or running depends on their number, so the test only requires
    // that the state no longer changes once the key is up.
    const bool released = panel.debugger.paused;
    panel.frame();
    EXPECT_EQ(panel.debugger.paused, released);
    // The button names what it would do next: "Resume" while paused, "Pause" while running.
    EXPECT_NE(panel.text.find(released ? "Resume (F4)" : "Pause (F4)"), std::string::npos);
}

TEST(DebuggerPanel, ShaderDumpsReportWhatTheyWrote) {
    WalkedFrame walked;
    Workload& workload = walked.workload();
    const fs::path folder = fs::temp_directory_path() / ("lumarc-shader-dump-" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (const bool writable : {true, false}) {
        PanelHarness panel;
        panel.target.workload = &workload;
        // The folder "missing" is never created, so the second path cannot be opened for writing.
        panel.target.shaderDumpPath =
            writable ? folder / "shader_debug.hlsl" : folder / "missing" / "shader_debug.hlsl";
        // The button belongs to the call's entry, so the call must be open and drawn once before
        // the button can be activated.
        panel.openCall(0, 0, 0, projectionLabel(workload, 0, 0), 0, 0);
        panel.frame();
        // The id under the call's three pushes, from which the button's label is hashed.
        const ImGuiID seed = testing::debuggerPanelSeed({0, 0, 0});
        panel.frame([&] { ImGui::ActivateItem(ImHashStr("Dump Pixel Shader", 0, seed)); });
        // The frame in which the queued button is pressed, and whose log holds the report.
        panel.frame();
        if (writable) {
            ASSERT_TRUE(fs::exists(folder / "shader_debug.hlsl"));
            std::ifstream file(folder / "shader_debug.hlsl");
            const std::string written((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
            EXPECT_NE(written.find("PSMain"), std::string::npos);
            // The size reported must be that of the file as read back, not merely some number.
            EXPECT_NE(panel.text.find("Wrote " + std::to_string(written.size()) + " bytes to"),
                      std::string::npos);
        } else {
            EXPECT_NE(panel.text.find("Could not write"), std::string::npos);
        }
    }
    fs::remove_all(folder);
}

TEST(DebuggerPanel, CreateDrawCallModReportsTheKeyMatchingBuilds) {
    WalkedFrame walked;
    Workload& workload = walked.workload();
    PanelHarness panel;
    panel.target.workload = &workload;
    // The second triangle and not the first, so a panel that always took call 0 would not go
    // unnoticed.
    panel.openCall(0, 0, 1, projectionLabel(workload, 0, 0), 0, 0);
    panel.frame();
    EXPECT_FALSE(panel.created);
    const ImGuiID seed = testing::debuggerPanelSeed({0, 0, 1});
    panel.frame([&] { ImGui::ActivateItem(ImHashStr("Create draw call mod", 0, seed)); });
    panel.frame();
    ASSERT_TRUE(panel.created);
    const DrawCall& call = workload.fbPairs[0].projections[0].drawCalls[1];
    // The key from the panel must equal the one built directly from the same call and draw data.
    // The hash check after it makes sure that the two don't agree merely by both being empty.
    EXPECT_EQ(panel.createdKey, buildDrawCallKey(call, workload.drawData));
    EXPECT_NE(panel.createdKey.tmemHashes[0], 0u) << "the tile's texture hash";
    panel.frame();
    EXPECT_FALSE(panel.created) << "only in the frame of the click";
}

// The writer of the vertex and triangle lines against printf: the corner cases of %.Nf (ties, signed
// zeros, the smallest and largest floats, nan and inf) and random bit patterns, the integers at their
// limits, and a line too long for it cut where a number no longer fits.
TEST(DebuggerPanel, NumberLinesWriteWhatPrintfWrites) {
    // The expected text comes from the C library itself, so it follows that library's rounding and
    // its spelling of nan and inf.
    const auto printed = [](const char* format, auto... values) {
        char text[2048];
        std::snprintf(text, sizeof text, format, values...);
        return std::string(text);
    };
    // 0.125 is exact in binary and lies halfway between 0.12 and 0.13 at two decimals, a true tie;
    // 0.005 is only near one, as the nearest float is not exactly 0.005.
    std::vector<float> floats = {0.0f,          -0.0f,          0.005f,      0.015f, 0.025f,   2.675f,
                                 0.125f,        -0.125f,        1.0f / 3.0f, 1e-45f, -1e-30f,  123456789.0f,
                                 3.4028235e38f, -3.4028235e38f, NAN,         -NAN,   INFINITY, -INFINITY};
    uint32_t bits = 12345;
    for (int i = 0; i < 20000; i++) {
        // A fixed sequence from a fixed start, so a failure comes back in every run. The product
        // wraps at 32 bits, which is defined for unsigned numbers.
        bits = bits * 1664525u + 1013904223u;
        float value;
        // Copies the bits as they are, so the values include denormals, infinities and NaNs.
        std::memcpy(&value, &bits, sizeof value);
        floats.push_back(value);
    }
    for (const float value : floats) {
        for (const int precision : {2, 3, 4}) {
            NumberLine line;
            line.fixed(value, precision);
            // printf takes floating-point arguments as doubles; widening a float is exact, so both
            // sides format the same value.
            ASSERT_EQ(line.text(), printed("%.*f", precision, double{value})) << "precision " << precision;
        }
    }
    NumberLine integers;
    integers << int16_t{-32768} << " " << int16_t{32767} << " " << uint32_t{0xFFFFFFFF} << " "
             << unsigned{uint8_t{255}} << " " << 0u;
    EXPECT_EQ(integers.text(), printed("%d %d %u %u %u", -32768, 32767, 0xFFFFFFFFu, 255u, 0u));

    NumberLine longLine;
    std::string whole;
    // Each piece has 46 characters: a space, a sign, 39 digits, the point and four decimals. Forty
    // make 1840, well past the limit of 1024; 22 whole ones take 1012.
    for (int i = 0; i < 40; i++) {
        (longLine << " ").fixed(-3.4028235e38f, 4);
        whole += printed(" %.4f", double{-3.4028235e38f});
    }
    EXPECT_LE(longLine.text().size(), 1024u);
    EXPECT_GT(longLine.text().size(), 900u);
    // What was written must be the beginning of the full text, so nothing may be added after the
    // first number that didn't fit.
    EXPECT_EQ(whole.substr(0, longLine.text().size()), longLine.text()) << "cut, never overrun";
}

// Every name table holds the console's names at the values given, and nothing else is missing.
TEST(DebuggerPanel, NameTables) {
    using namespace DebuggerNames;
    // Gaps in the tables are null entries. They are counted over all tables, so a name lost
    // anywhere changes the total, while an empty string fails on its own.
    size_t unnamed = 0;
    for (const NamedTable& table : all_tables) {
        for (const char* name : table.names) {
            unnamed += name == nullptr ? 1 : 0;
            EXPECT_TRUE(name == nullptr || *name != '\0') << table.what;
        }
    }
    EXPECT_EQ(unnamed, 2u) << "image format 1 and anti-aliasing mode 3";
    // With true as the last argument an unknown value is given in brackets after "Unknown"; with
    // false the word stands alone.
    EXPECT_EQ(nameOf(image_formats, 1, true), "Unknown (1)");
    EXPECT_EQ(nameOf(image_formats, 4, true), "G_IM_FMT_I");
    EXPECT_EQ(nameOf(pixel_sizes, 7, true), "Unknown (7)");
    EXPECT_EQ(nameOf(vi_anti_aliasing, 3, false), "Unknown");
    EXPECT_EQ(nameOf(other_mode_high_fields[1].names, 1, false), "Unknown") << "texture filtering 1";
    EXPECT_STREQ(addressing[3], "G_TX_MIRROR | G_TX_CLAMP");
    // Each field cuts its own bits out of a register. All ones give the field's largest value,
    // 1023 for ten bits, and 0x0FFF0000 gives 4095, twelve bits starting at bit 16.
    EXPECT_EQ(vi_burst[3].of(0xFFFFFFFF), 1023u);
    EXPECT_EQ(vi_leap[0].of(0x0FFF0000), 4095u);
    EXPECT_EQ(vi_h_sync[1].of(0x001F0000), 31u);
}

} // namespace
} // namespace Lumarc
