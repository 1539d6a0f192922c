// The drawing cartridge (N64Zorvek/tests/drawing_cartridge) booted through zorvek::start on the
// renderer, on lavapipe, in a window of a private X server; a manual refresh of 60 against the
// cartridge's 30 frames a second asks for two display frames per game frame. The pictures' run is
// under the validation layers in a 960 x 540 window: manual resolution x2.25, aspect Original and
// nearest filtering put the console's 4:3 image 1:1 between two bars. The cartridge reads back
// pixels and depths the renderer wrote into guest memory; the test pauses on its last frame at
// blend weights 1 and 0.5 and compares screenshots (ImageMagick's import and compare) with pictures
// its own rasteriser draws at that frame's turn and half a step before it, through the video mode's
// gamma. The frames' run counts the display frames each game frame plans, in a run lavapipe draws
// quickly.
#include "drawing.h"
#include "guest_cartridge.hpp"
#include "kavrin/renderer/renderer_context.hpp"
#include "lumarc/application.hpp"
#include "lumarc/lumarc_context.hpp"
#include "screenshots.hpp"
#include "support/drawing_cartridge_rows.hpp"
#include "support/forwarding_context.hpp"
#include "support/hle_harness.hpp"
#include "support/paused_window.hpp"
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/runtime_state.hpp"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <unistd.h>

extern const N64Zorvek::TranslatedProgram drawing_cartridge_program;

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
using RGB = std::array<uint8_t, 3>;

constexpr int windowWidth = 960, windowHeight = 540;
constexpr double resolutionScale = 2.25;
constexpr int imageWidth = 720, imageLeft = (windowWidth - imageWidth) / 2;
constexpr uint32_t warmUpTasks = 20;

// The window, resolution and layers of a run (one per process).
struct RunSettings {
    int windowWidth = 0, windowHeight = 0;
    double resolutionScale = 1.0;
    bool validation = false;
    // Pause on the last frame and take the screenshots.
    bool pictures = false;
    bool operator==(const RunSettings&) const = default;
};
constexpr RunSettings picturesRun = {windowWidth, windowHeight, resolutionScale, true, true};
// The console's image at 1x, shown in the same window, without the layers: a display frame takes
// lavapipe well under the workload pass's budget for it, half a game frame, on a busy machine (at
// x2.25 under the layers it took 16.5-29 ms, and the budget dropped the second frame).
constexpr RunSettings framesRun = {windowWidth, windowHeight, 1.0, false, false};

// ---------------------------------------------------------------------------------------------------
// The reference: the cartridge's frame drawn on the CPU at a resolution scale, with pixel centres
// sampled, the console's depth (18 bits: screen depth x 256) kept per pixel.

RGB expand5551(uint16_t pixel) {
    const auto channel = [](uint32_t five) { return static_cast<uint8_t>(five << 3 | five >> 2); };
    return {channel(pixel >> 11 & 31), channel(pixel >> 6 & 31), channel(pixel >> 1 & 31)};
}

uint16_t pack5551(const RGB& color) {
    return static_cast<uint16_t>((color[0] >> 3) << 11 | (color[1] >> 3) << 6 | (color[2] >> 3) << 1 | 1);
}

struct Picture {
    int width = 0, height = 0;
    std::vector<RGB> color;
    std::vector<double> depth; // 18-bit units; 0x3FFFF where nothing was drawn
    const RGB& at(int x, int y) const { return color[size_t(y) * size_t(width) + size_t(x)]; }
};

struct ScreenVertex {
    double x, y, z;
};

Picture drawFrame(double degrees, double scale) {
    Picture picture;
    picture.width = int(std::lround(DRAWING_WIDTH * scale));
    picture.height = int(std::lround(DRAWING_HEIGHT * scale));
    const size_t pixels = size_t(picture.width) * size_t(picture.height);
    picture.color.assign(pixels, expand5551(DRAWING_CLEAR_COLOR));
    picture.depth.assign(pixels, 262143.0);
    for (int y = 0; y < picture.height; y++) {
        for (int x = 0; x < picture.width; x++) {
            const double u = (x + 0.5) / scale - DRAWING_RECT_X, v = (y + 0.5) / scale - DRAWING_RECT_Y;
            if (u >= 0 && v >= 0 && u < DRAWING_TEXTURE_SIZE && v < DRAWING_TEXTURE_SIZE) {
                const int block =
                    int(v) / DRAWING_TEXTURE_BLOCK * (DRAWING_TEXTURE_SIZE / DRAWING_TEXTURE_BLOCK) +
                    int(u) / DRAWING_TEXTURE_BLOCK;
                picture.color[size_t(y) * size_t(picture.width) + size_t(x)] =
                    expand5551(drawing_block_colors[block]);
            }
        }
    }
    const double radians = degrees * std::numbers::pi / 180.0;
    float modelView[16], projection[16];
    drawing_model_view(float(std::sin(radians)), float(std::cos(radians)), modelView);
    drawing_projection(projection);
    const auto transform = [](const double in[4], const float m[16], double out[4]) {
        for (int j = 0; j < 4; j++) {
            out[j] = in[0] * m[j] + in[1] * m[4 + j] + in[2] * m[8 + j] + in[3] * m[12 + j];
        }
    };
    for (int f = 0; f < 6; f++) {
        ScreenVertex corners[4];
        for (int v = 0; v < 4; v++) {
            float object[3];
            drawing_cube_vertex(f, v, object);
            const double position[4] = {object[0], object[1], object[2], 1.0};
            double eye[4], clip[4];
            transform(position, modelView, eye);
            transform(eye, projection, clip);
            corners[v] = {(clip[0] / clip[3] * 160.0 + 160.0) * scale,
                          (-clip[1] / clip[3] * 120.0 + 120.0) * scale,
                          (clip[2] / clip[3] * 511.0 + 511.0) * 256.0};
        }
        const RGB color = {drawing_face_colors[f][0], drawing_face_colors[f][1], drawing_face_colors[f][2]};
        for (const std::array<int, 3>& triangle :
             {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
            const ScreenVertex& a = corners[triangle[0]];
            const ScreenVertex& b = corners[triangle[1]];
            const ScreenVertex& c = corners[triangle[2]];
            // Counter-clockwise seen from outside is clockwise on a screen whose y grows downwards.
            const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
            if (area >= 0) {
                continue;
            }
            const int left = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
            const int right = std::min(picture.width - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
            const int top = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
            const int bottom = std::min(picture.height - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
            for (int y = top; y <= bottom; y++) {
                for (int x = left; x <= right; x++) {
                    const double px = x + 0.5, py = y + 0.5;
                    const double wa = ((c.x - b.x) * (py - b.y) - (px - b.x) * (c.y - b.y)) / area;
                    const double wb = ((a.x - c.x) * (py - c.y) - (px - c.x) * (a.y - c.y)) / area;
                    const double wc = 1.0 - wa - wb;
                    if (wa < 0 || wb < 0 || wc < 0) {
                        continue;
                    }
                    const size_t at = size_t(y) * size_t(picture.width) + size_t(x);
                    const double z = wa * a.z + wb * b.z + wc * c.z;
                    if (z < picture.depth[at]) {
                        picture.depth[at] = z;
                        picture.color[at] = color;
                    }
                }
            }
        }
    }
    return picture;
}

// The console's compressed depth word back to 18 bits.
uint32_t decodeDepth(uint16_t word) {
    const uint32_t exponent = word >> 13, mantissa = word >> 2 & 0x7FF;
    return (mantissa << (exponent < 6 ? 6 - exponent : 0)) + 0x40000 - (0x40000 >> exponent);
}

// The window as it must look: the picture in the middle, black bars beside it, through the video
// interface's gamma (the mode enables it: each channel to the power 1 / 2.2).
void writeWindowPicture(const fs::path& path, const Picture& picture) {
    std::array<uint8_t, 256> gamma;
    for (int value = 0; value < 256; value++) {
        gamma[size_t(value)] = static_cast<uint8_t>(std::lround(std::pow(value / 255.0, 1.0 / 2.2) * 255.0));
    }
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << windowWidth << " " << windowHeight << "\n255\n";
    for (int y = 0; y < windowHeight; y++) {
        for (int x = 0; x < windowWidth; x++) {
            RGB pixel = {0, 0, 0};
            if (x >= imageLeft && x < imageLeft + picture.width && y < picture.height) {
                const RGB& color = picture.at(x - imageLeft, y);
                pixel = {gamma[color[0]], gamma[color[1]], gamma[color[2]]};
            }
            out.write(reinterpret_cast<const char*>(pixel.data()), 3);
        }
    }
}

// Pixels next to one of another colour: where rasterisers may round differently.
long edgePixels(const Picture& picture) {
    long count = 0;
    for (int y = 0; y < picture.height; y++) {
        for (int x = 0; x < picture.width; x++) {
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; dy++) {
                for (int dx = -1; dx <= 1 && !edge; dx++) {
                    const int nx = std::clamp(x + dx, 0, picture.width - 1),
                              ny = std::clamp(y + dy, 0, picture.height - 1);
                    edge = picture.at(nx, ny) != picture.at(x, y);
                }
            }
            count += edge;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------------------------------
// The run: the renderer context with the cartridge's microcode rows and the test's settings, watched
// on the Gfx Thread, and a director thread that pauses the renderer once the cartridge has reported.

std::mutex messagesMutex;
std::vector<std::string> messages;

void onMessage(void*, uint32_t, const char* message) {
    std::lock_guard lock(messagesMutex);
    messages.emplace_back(message);
}

// What the Gfx Thread saw and what the director asks of it.
struct Run {
    RunSettings settings; // set before the boot
    std::mutex mutex;
    std::condition_variable changed;
    bool valid = false;
    uint32_t tasks = 0;
    // Until the director pauses, once the game frame rate could be known (three equal retrace
    // intervals after the first frames, whose pipelines take long to make): per workload the game
    // frame rate the front gave it and the display frames the workload thread announced for it, and
    // the swap-chain images presented from then until the last task.
    bool observing = true;
    struct Announced {
        uint32_t gameFrameRate = 0;
        uint32_t frameCount = 0;
    };
    std::vector<Announced> announced;
    std::vector<uint8_t> report;
    testing::RendererPause pause;
};
Run run;

class DrawingContext final : public testing::ForwardingContext {
public:
    DrawingContext(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode)
        : ForwardingContext(rdram, window, developerMode, testing::drawingCartridgeDatabase()) {
        std::lock_guard lock(run.mutex);
        run.valid = inner.valid();
        if (Application* app = inner.application()) {
            app->userConfig.resolution = UserConfiguration::Resolution::Manual;
            app->userConfig.resolutionMultiplier = run.settings.resolutionScale;
            app->userConfig.downsampleMultiplier = 1;
            app->userConfig.filtering = UserConfiguration::Filtering::Nearest;
            app->userConfig.aspectRatio = UserConfiguration::AspectRatio::Original;
            app->userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
            app->userConfig.refreshRateTarget = 60;
            app->updateUserConfig(false);
        }
    }

    void send_dl(const OSTask* task) override {
        watchHandshake();
        inner.send_dl(task);
        // What the front gave the workload it committed.
        WorkloadQueue& queue = *inner.application()->workloadQueue;
        const Workload& committed = queue.slot(queue.previousWriteIndex());
        lastCommitted = {committed.workloadId, committed.gameFrameRate};
        std::lock_guard lock(run.mutex);
        run.tasks++;
    }
    void update_screen() override {
        run.pause.applyPending(*inner.application());
        inner.update_screen();
        run.pause.countScreenUpdate();
    }

private:
    // The display frames announced for the workload the previous task committed: once its first
    // display frame is recorded, and before the next workload is committed, the current handshake
    // is its own.
    void watchHandshake() {
        {
            std::lock_guard lock(run.mutex);
            if (!run.observing || run.tasks < warmUpTasks || lastCommitted.id == 0) {
                return;
            }
        }
        Application& app = *inner.application();
        app.workloadQueue->waitForWorkloadId(lastCommitted.id);
        SharedResources& shared = *app.sharedResources;
        std::lock_guard sharedLock(shared.handshakeMutex);
        std::lock_guard lock(run.mutex);
        run.announced.push_back({lastCommitted.gameFrameRate, shared.currentHandshake().frameCount});
    }

    struct {
        uint64_t id = 0;
        uint32_t gameFrameRate = 0;
    } lastCommitted;
};

// The observation of announced frames ends with the first request.
void requestPause(bool paused, float weight) {
    {
        std::lock_guard lock(run.mutex);
        run.observing = false;
    }
    run.pause.request(paused, weight);
}

// The pixels of a screenshot that differ from the window as the picture makes it, or -1.
long difference(const fs::path& shot, const Picture& picture, const fs::path& expected) {
    if (shot.empty()) {
        return -1;
    }
    writeWindowPicture(expected, picture);
    return zorvek::testing::differing_pixels(expected, shot, 4);
}

// What the run gave, for the checks below.
struct Outcome {
    bool skipped = false;
    std::string skipReason;
    bool booted = false;
    int status = -1;
    // Screenshot differences: paused at weight 1 against the last frame, at weight 0.5 against the
    // turn half a step back and against the last frame; the last frame's edge pixels.
    long atFrame = -1, atHalfStep = -1, halfStepAgainstFrame = -1, edges = 0;
    std::vector<std::string> validationMessages;
};

// Boots the cartridge once per process (every test case runs in a process of its own under ctest)
// in a window of a private X server, for the pictures' run pauses on its last frame once it
// reported and takes the screenshots, and ends it.
const Outcome& runCartridge(const RunSettings& settings) {
    static Outcome outcome;
    static bool ran = false;
    if (ran) {
        if (!(run.settings == settings)) {
            static Outcome other;
            other.skipped = true;
            other.skipReason = "this case needs a run of its own: run it alone (as ctest does)";
            return other;
        }
        return outcome;
    }
    ran = true;
    run.settings = settings;
    testing::RendererWindow rendererWindow;
    outcome.skipReason = rendererWindow.open("drawing cartridge", settings.windowWidth, settings.windowHeight,
                                             settings.validation, onMessage);
    if (!outcome.skipReason.empty()) {
        outcome.skipped = true;
        return outcome;
    }
    SDL_Window* window = rendererWindow.window;
    const fs::path& folder = rendererWindow.folder;

    zorvek::Configuration configuration = zorvek::test_cartridge::fake_shell_configuration();
    configuration.window_handle = {window, static_cast<uint32_t>(::gettid())};
    configuration.renderer_callbacks.create_render_context =
        [](uint8_t* rdram, zorvek::WindowHandle handle,
           bool developerMode) -> std::unique_ptr<kavrin::renderer::RendererContext> {
        return std::make_unique<DrawingContext>(rdram, handle, developerMode);
    };
    zorvek::guest_cartridge::set_report_listener([](const std::vector<uint8_t>& bytes) {
        std::lock_guard lock(run.mutex);
        run.report = bytes;
        run.changed.notify_all();
    });

    // Once the cartridge reported, its last frame stays the renderer's last workload: pause on it.
    std::thread director([&] {
        uint32_t lastFrame = 0;
        {
            std::unique_lock lock(run.mutex);
            if (!run.changed.wait_for(lock, std::chrono::seconds(120), [] { return !run.report.empty(); })) {
                zorvek::quit();
                return;
            }
            lastFrame = zorvek::guest_cartridge::word_at(run.report, DRAWING_REPORT_LAST_FRAME);
        }
        if (!settings.pictures) {
            zorvek::quit();
            return;
        }
        const double degrees = DRAWING_ANGLE_START + double(lastFrame) * DRAWING_ANGLE_STEP;
        const Picture frame = drawFrame(degrees, resolutionScale);
        const Picture halfStep = drawFrame(degrees - DRAWING_ANGLE_STEP / 2.0, resolutionScale);
        outcome.edges = edgePixels(frame);
        requestPause(true, 1.0f);
        outcome.atFrame = difference(rendererWindow.screenshot("weight_1.png"), frame, folder / "frame.ppm");
        requestPause(true, 0.5f);
        const fs::path shot = rendererWindow.screenshot("weight_0_5.png");
        outcome.atHalfStep = difference(shot, halfStep, folder / "half_step.ppm");
        outcome.halfStepAgainstFrame = difference(shot, frame, folder / "frame.ppm");
        requestPause(false, 1.0f);
        zorvek::quit();
    });
    const zorvek::guest_cartridge::BootResult result =
        zorvek::guest_cartridge::boot(drawing_cartridge_program, configuration);
    director.join();
    outcome.booted = result.booted;
    outcome.status = result.status;
    std::lock_guard lock(messagesMutex);
    outcome.validationMessages = messages;
    return outcome;
}

uint32_t reportWord(size_t index) {
    std::lock_guard lock(run.mutex);
    return zorvek::guest_cartridge::word_at(run.report, index);
}

#define RUN_CARTRIDGE_WITH(settings)                                                                         \
    const Outcome& outcome = runCartridge(settings);                                                         \
    if (outcome.skipped) {                                                                                   \
        GTEST_SKIP() << outcome.skipReason;                                                                  \
    }                                                                                                        \
    ASSERT_TRUE(outcome.booted)
#define RUN_CARTRIDGE() RUN_CARTRIDGE_WITH(picturesRun)

TEST(DrawingCartridge, BootsDrawsItsFramesAndReports) {
    RUN_CARTRIDGE();
    EXPECT_EQ(outcome.status, 0);
    std::lock_guard lock(run.mutex);
    EXPECT_TRUE(run.valid);
    ASSERT_EQ(run.report.size(), 4u * DRAWING_REPORT_WORDS) << "the cartridge did not report";
    EXPECT_EQ(zorvek::guest_cartridge::word_at(run.report, DRAWING_REPORT_FRAMES), uint32_t{DRAWING_FRAMES});
    EXPECT_EQ(zorvek::guest_cartridge::word_at(run.report, DRAWING_REPORT_LAST_FRAME),
              uint32_t{DRAWING_FRAMES - 1});
}

// Paused, the last workload is drawn again at the debugger's weight: at 1 it is the last game frame.
TEST(DrawingCartridge, ShowsThePausedFrameAtWeightOne) {
    RUN_CARTRIDGE();
    EXPECT_GT(outcome.edges, 0);
    EXPECT_GE(outcome.atFrame, 0);
    EXPECT_LE(outcome.atFrame, outcome.edges / 3) << "of " << outcome.edges << " edge pixels";
}

// At weight 0.5 the cube is turned half a step back, which the last frame's picture does not match.
TEST(DrawingCartridge, ShowsThePausedBlendHalfAStepBack) {
    RUN_CARTRIDGE();
    EXPECT_GE(outcome.atHalfStep, 0);
    EXPECT_LE(outcome.atHalfStep, outcome.edges / 3) << "of " << outcome.edges << " edge pixels";
    EXPECT_GT(outcome.halfStepAgainstFrame, outcome.edges / 2);
}

// What the cartridge read back after the last frame's DP event is what the frame holds at native
// resolution: colours exactly, depths to within the depth step of a pixel; next to an edge a
// neighbour's value also counts.
struct SampleExpectation {
    std::set<uint32_t> colors;
    double nearest = 1e9, farthest = -1e9;
};

std::vector<SampleExpectation> sampleExpectations() {
    const Picture native = drawFrame(
        DRAWING_ANGLE_START + double(reportWord(DRAWING_REPORT_LAST_FRAME)) * DRAWING_ANGLE_STEP, 1.0);
    std::vector<SampleExpectation> expectations(DRAWING_SAMPLES);
    for (int i = 0; i < DRAWING_SAMPLES; i++) {
        const int x = drawing_samples[i][0], y = drawing_samples[i][1];
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                expectations[size_t(i)].colors.insert(pack5551(native.at(x + dx, y + dy)));
                const double z = native.depth[size_t(y + dy) * DRAWING_WIDTH + size_t(x + dx)];
                expectations[size_t(i)].nearest = std::min(expectations[size_t(i)].nearest, z);
                expectations[size_t(i)].farthest = std::max(expectations[size_t(i)].farthest, z);
            }
        }
    }
    return expectations;
}

TEST(DrawingCartridge, ReadsBackTheDepthsItDrew) {
    RUN_CARTRIDGE();
    ASSERT_EQ(reportWord(DRAWING_REPORT_FRAMES), uint32_t{DRAWING_FRAMES});
    const std::vector<SampleExpectation> expectations = sampleExpectations();
    for (int i = 0; i < DRAWING_SAMPLES; i++) {
        const uint32_t depth = decodeDepth(static_cast<uint16_t>(reportWord(DRAWING_REPORT_DEPTHS + i)));
        EXPECT_GE(depth + 64.0, expectations[size_t(i)].nearest) << "sample " << i;
        EXPECT_LE(depth - 64.0, std::min(expectations[size_t(i)].farthest, 262143.0)) << "sample " << i;
    }
}

// Every draw turns dithering off, so the 16-bit write-back must not dither either: each channel
// would come back one step darker.
TEST(DrawingCartridge, ReadsBackTheColoursItDrew) {
    RUN_CARTRIDGE();
    ASSERT_EQ(reportWord(DRAWING_REPORT_FRAMES), uint32_t{DRAWING_FRAMES});
    const std::vector<SampleExpectation> expectations = sampleExpectations();
    for (int i = 0; i < DRAWING_SAMPLES; i++) {
        const uint32_t color = reportWord(DRAWING_REPORT_COLORS + i);
        EXPECT_TRUE(expectations[size_t(i)].colors.count(color) != 0)
            << "sample " << i << " at (" << drawing_samples[i][0] << ", " << drawing_samples[i][1] << "): 0x"
            << std::hex << color;
    }
}

// The cartridge names its rate in its lists, so every game frame is a 30 Hz one and plans two
// display frames on the 60 Hz target, whatever the machine's pace. How many of them are drawn and
// shown does depend on it: a workload thread that had to wait for the present thread drops one
// frame from the next plan, and a blended frame that would miss its time slot is not drawn. A
// dropped frame leaves the next plan its two, so at least every other game frame plans two.
TEST(DrawingCartridge, ShowsTwoDisplayFramesPerGameFrame) {
    RUN_CARTRIDGE_WITH(framesRun);
    std::lock_guard lock(run.mutex);
    const std::vector<Run::Announced>& announced = run.announced;
    ASSERT_EQ(announced.size(), size_t{DRAWING_FRAMES - warmUpTasks});
    size_t twos = 0;
    for (const Run::Announced& workload : announced) {
        EXPECT_EQ(workload.gameFrameRate, uint32_t{DRAWING_FRAME_RATE});
        EXPECT_TRUE(workload.frameCount == 1 || workload.frameCount == 2) << workload.frameCount;
        twos += workload.frameCount == 2;
    }
    EXPECT_GE(2 * twos + 1, announced.size()) << twos << " of " << announced.size() << " announced two";
}

// Render to RAM reads one framebuffer back twice in one command list (the depth image cleared as a
// colour image, then written as depth); each read-back needs a descriptor set of its own.
TEST(DrawingCartridge, DrawsWithoutAValidationMessage) {
    RUN_CARTRIDGE();
    for (const std::string& message : outcome.validationMessages) {
        ADD_FAILURE() << "Validation: " << message;
    }
}

} // namespace
} // namespace Lumarc
