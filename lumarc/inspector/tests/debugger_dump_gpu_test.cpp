// "Dump TMEM" over a texture cache on lavapipe, the save dialog scripted: the dialog runs once the
// frame is over, and the file holds the texture's TMEM bytes as the cache keeps them.
#include "debugger_panel_testing.hpp"
#include "inspector_cache_gpu_test.hpp"
#include "lumarc/inspector/debugger_panel.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;

// The key that ties the upload to the draw call's tile; the last part of the test breaks that tie.
constexpr uint64_t texture_hash = 0x00C0FFEE12345678ull;

class DebuggerDumpTest : public testing::InspectorCacheGpuTest {
protected:
    // Uploads one texture, builds a workload with one draw call that uses it, and opens that
    // call's tile in the debugger.
    void SetUp() override {
        InspectorCacheGpuTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked before the cache is used.
        if (HasFatalFailure()) {
            return;
        }
        bytes.resize(2048);
        for (size_t i = 0; i < bytes.size(); i++) {
            // The product repeats after 256 bytes; the shifted term makes the repeats differ. Byte
            // 0 is 0 and byte 256 is 2, so a misplaced block would show.
            bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
        }
        TileDescriptor tile{};
        tile.siz = 2;
        tile.line = 8;
        cache->queueGPUUploadTMEM(texture_hash, 0, bytes.data(), static_cast<int32_t>(bytes.size()), 32, 32,
                                  0, tile, false);
        // The upload is queued, so the test waits for it before the panel looks the texture up.
        cache->waitForGPUUploads();

        workload.fbPairCount = 1;
        workload.fbPairs[0].addProjection(0, ProjectionKind::Rectangle);
        DrawCall call = makeDrawCall();
        call.triangleCount = 0;
        // Index 0 is the tile pushed into drawCallTiles below.
        call.tileIndex = 0;
        call.tileCount = 1;
        call.loadCount = 0;
        call.status = {};
        workload.fbPairs[0].addDrawCall(call);
        workload.drawCallCount = 1;
        DrawCallTile drawTile{};
        drawTile.hash = texture_hash;
        workload.drawData.drawCallTiles.push_back(drawTile);

        debugger.selectedCall = {0, 0, 0};
        debugger.selectedTileIndex = 0;
        debugger.selectRequest = true; // opens the call and its tile
        frame();
        frame();
    }

    void TearDown() override {
        // remove_all does not fail on a folder that was never created.
        fs::remove_all(folder);
        InspectorCacheGpuTest::TearDown();
    }

    // The status is a member and keeps its text between frames, which the cancelled case relies
    // on; the key and the flag start afresh each time.
    void frame(const std::function<void()>& before = {}) {
        testing::panelFrame(*inspector, ImVec2(1280.0f, 4000.0f), before, [this] {
            DrawCallKey key;
            bool created = false;
            const DebuggerPanelTarget target{nullptr, &workload, nullptr, cache.get(), {}};
            drawDebuggerPanel(debugger, target, status, key, created);
        });
    }

    // The button under pair, projection, call and tile 0.
    void pressDump() {
        // Rebuilds the button's ID from the labels on ImGui's ID stack, so renaming either label
        // in the panel breaks the press.
        const ImGuiID button =
            ImHashStr("Dump TMEM", 0, ImHashStr("Texture tile", 0, testing::debuggerPanelSeed({0, 0, 0, 0})));
        // ActivateItem only queues the press, so a second frame lets the button receive it.
        frame([button] { ImGui::ActivateItem(button); });
        frame();
    }

    std::vector<uint8_t> bytes;
    Workload workload;
    DebuggerInspector debugger;
    DebuggerDumpStatus status;
    // The process ID keeps test runs side by side out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("lumarc-tmem-dump-" + std::to_string(getpid()));
};

TEST_F(DebuggerDumpTest, DumpTMEMWritesTheTexturesBytesWhereTheSaveDialogSays) {
    fs::create_directories(folder);
    const fs::path expected = folder / "expected.bin";
    // The temporary stream closes at the end of the statement, so the file is complete before cmp
    // reads it.
    std::ofstream(expected, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const fs::path dumped = folder / "dumped.bin";
    // The answer for the next dialog. A dialog that finds none left counts as cancelled, as in the
    // second press.
    answers.push_back(std::vector<fs::path>{dumped});
    pressDump();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].request.kind, zorvek::platform::FilePickerKind::save_file);
    ASSERT_EQ(dialogs[0].request.filters.size(), 1u);
    EXPECT_EQ(dialogs[0].request.filters[0].description, "BIN Files");
    EXPECT_FALSE(dialogs[0].insideFrame) << "the dialog waits for the frame's end";
    ASSERT_TRUE(fs::exists(dumped));
    // With -s, cmp prints nothing and exits with 0 only when the files are identical.
    EXPECT_EQ(std::system(("cmp -s " + expected.string() + " " + dumped.string()).c_str()), 0);
    EXPECT_EQ(status.text, "Wrote 2048 bytes to " + dumped.string());

    // Cancelled: nothing written, the last line stays.
    fs::remove(dumped);
    pressDump();
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_FALSE(fs::exists(dumped));

    // A folder that does not exist: the error is the line.
    answers.push_back(std::vector<fs::path>{folder / "missing" / "dumped.bin"});
    pressDump();
    // Checks the start of the message alone, leaving the rest of its wording open.
    EXPECT_EQ(status.text.rfind("Could not write", 0), 0u) << status.text;

    // A texture no longer cached: no dialog.
    workload.drawData.drawCallTiles[0].hash = 0x5555;
    pressDump();
    // Still the three dialogs of the presses before: the texture is looked up before a dialog is
    // asked for.
    EXPECT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(status.text, "No texture of that hash is cached.");
}

} // namespace
} // namespace Lumarc
