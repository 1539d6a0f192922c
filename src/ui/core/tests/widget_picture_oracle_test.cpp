// The widgets' pictures against headless Chromium's screenshot: the hook driver draws the widgets
// built in code on lavapipe over a grey game image at dp ratio 1 (a 1080-pixel-high frame), and
// Chromium draws the same boxes written by hand as HTML from the widgets' looks. Texts are painted
// over in both pictures (the two rasterise glyphs differently); what is compared is the scenes'
// fills, borders and rounded corners, with ImageMagick's compare at a fuzz of 8%.
#include "chromium.hpp"
#include "screenshots.hpp"
#include "support/chromium_page.hpp"
#include "support/picture_files.hpp"
#include "support/ui_hooks_gpu.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;
namespace fs = std::filesystem;

constexpr uint32_t frameWidth = 512, frameHeight = 1080;
constexpr uint8_t grey = 64;

struct Rectangle {
    int left, top, width, height;
};

// A scene: the part of both pictures it covers, the texts in it, and how many of its pixels may
// differ. Where an edge curves the two rasterisers cover a pixel by different amounts; straight
// edges, fills and places agree (the radio's underline to the pixel). Each count is what lavapipe
// and Chromium gave here with about an eighth more, well under the length of the scene's curved
// edges, and below what a box moved by 1 px gives: buttons 517 (curved edges 863 px long; the
// second button 1 px lower gives 1266), toggle 368 (641; the knob 1 px to the right gives 444),
// slider 36 (50), radio 0.
struct Scene {
    const char* name;
    Rectangle area;
    std::vector<Rectangle> texts;
    long allowedDifferingPixels;
};

const std::vector<Scene> scenes = {
    {"six buttons", {0, 0, 240, 400}, {}, 580},
    {"toggle pill and knob", {0, 400, 200, 104}, {}, 415},
    {"slider track and handle", {0, 504, 512, 56}, {{16, 520, 80, 24}}, 41},
    {"radio underline", {0, 560, 512, 64}, {{16, 574, 496, 26}}, 0},
};

// The same boxes as HTML: every widget placed where the scene's code places it.
const char* const scene_html = R"html(
<div class="button" style="top:16px; border-color:rgba(185,125,242,0.8); background:rgba(185,125,242,0.051)"></div>
<div class="button" style="top:80px; border-color:rgba(23,214,232,0.8); background:rgba(23,214,232,0.051)"></div>
<div class="button" style="top:144px"></div>
<div class="button" style="top:208px"></div>
<div class="button" style="top:272px"></div>
<div class="button" style="top:336px"></div>
<div class="place" style="top:416px; width:162px; height:72px; border:2px solid rgb(177,76,34); border-radius:36px; opacity:0.9">
  <div style="position:relative; top:2px; left:4px; width:80px; height:64px; border-radius:32px; background:rgb(177,76,34)"></div>
</div>
<div class="place" style="top:520px; display:flex; flex-direction:row; width:480px">
  <div style="height:20px; margin-right:20px; min-width:60px; max-width:60px"></div>
  <div style="flex:1 0 auto">
    <div style="width:100%; height:2px; margin-top:8px; display:flow-root; background:rgba(255,255,255,0.196)">
      <div style="position:relative; left:25%; width:16px; height:16px; margin-top:-7px; margin-right:-8px;
                  margin-left:-8px; border-radius:8px; background:rgb(204,204,204)"></div>
    </div>
  </div>
</div>
<div class="place" style="top:576px; display:flex; flex-direction:row; gap:24px; align-items:flex-start">
  <div class="option" style="border-bottom-color:rgb(242,242,242); color:white">Low</div>
  <div class="option">Medium</div>
  <div class="option">High</div>
</div>
)html";

std::string chromium_page() {
    return chromium_page_head() +
           "body { background: rgb(64,64,64); }\n"
           "body { font-family: \"DejaVu Sans\"; }\n"
           "* { box-sizing: border-box; }\n"
           ".place { position: absolute; left: 16px; }\n"
           ".button { position: absolute; left: 16px; width: 200px; padding: 23px; border: 1.1px solid;"
           " border-radius: 12px; color: rgb(204,204,204); }\n"
           ".option { font-size: 20px; letter-spacing: 2.8px; line-height: 20px; border-bottom: 1px solid"
           " rgba(242,242,242,0); padding-bottom: 8px; text-transform: uppercase;"
           " color: rgba(255,255,255,0.6); }\n"
           "</style></head><body>" +
           scene_html + "</body></html>";
}

// The scene's area of the picture, its texts painted over with the game image's grey.
bool cropScene(const fs::path& picture, const Scene& scene, const fs::path& out) {
    std::string command = "convert \"" + picture.string() + "\" -fill \"rgb(64,64,64)\"";
    for (const Rectangle& text : scene.texts)
        command += " -draw \"rectangle " + std::to_string(text.left) + "," + std::to_string(text.top) + " " +
                   std::to_string(text.left + text.width - 1) + "," +
                   std::to_string(text.top + text.height - 1) + "\"";
    const Rectangle& area = scene.area;
    command += " -crop " + std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
               std::to_string(area.left) + "+" + std::to_string(area.top) + " +repage \"" + out.string() +
               "\"";
    return std::system(command.c_str()) == 0;
}

class WidgetPictureOracle : public UiHooksGpuTest {
protected:
    void showScene() {
        const ButtonStyle styles[] = {ButtonStyle::Primary, ButtonStyle::Secondary, ButtonStyle::Tertiary,
                                      ButtonStyle::Success, ButtonStyle::Danger,    ButtonStyle::Warning};
        for (int i = 0; i < 6; ++i) {
            showBox("div", 16, float(16 + 64 * i), 200, 60,
                    [&](ContextId context, Element& box) { context.create_button(&box, "", styles[i]); });
        }
        showBox("div", 16, 416, 162, 72, [](ContextId context, Element& box) {
            context.add_resource(std::make_unique<Toggle>(&box));
        });
        showBox("div", 16, 520, 480, 20, [](ContextId context, Element& box) {
            auto* slider = context.add_resource(std::make_unique<Slider>(&box, SliderType::Double));
            slider->set_width(480, Unit::Px);
            slider->set_value(25);
        });
        showBox("div", 16, 576, 480, 40, [](ContextId context, Element& box) {
            auto* radio = context.add_resource(std::make_unique<Radio>(&box));
            for (const char* option : {"Low", "Medium", "High"})
                radio->add_option(option);
        });
    }
};

TEST_F(WidgetPictureOracle, TextFreeScenesAgreeWithChromiumsScreenshot) {
    if (!uidoc::testing::chromium_available() || !zorvek::testing::has_tool("compare"))
        GTEST_SKIP() << "needs chromium and ImageMagick";
    const fs::path folder = fs::temp_directory_path() / ("widget-pictures-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ASSERT_TRUE(uidoc::testing::chromium_screenshot(chromium_page(), int(frameWidth), int(frameHeight),
                                                    folder / "chromium.png"));

    makeTarget(frameWidth, frameHeight);
    startUi(1);
    showScene();
    const ReferenceImage game{frameWidth, frameHeight,
                              std::vector<Rgba>(size_t(frameWidth) * frameHeight, {grey, grey, grey, 255})};
    ReferenceImage drawn;
    // The first frames lay the scene out and load the font's atlas pages.
    for (int frame = 0; frame < 3; ++frame)
        drawn = drawFrame(game, [&] { draw_hook(list.get(), framebuffer.get()); });
    write_ppm(folder / "hook_driver.ppm", drawn);

    for (const Scene& scene : scenes) {
        const fs::path ours = folder / (std::string(scene.name) + " ours.png");
        const fs::path theirs = folder / (std::string(scene.name) + " chromium.png");
        ASSERT_TRUE(cropScene(folder / "hook_driver.ppm", scene, ours)) << scene.name;
        ASSERT_TRUE(cropScene(folder / "chromium.png", scene, theirs)) << scene.name;
        const long differing = zorvek::testing::differing_pixels(theirs, ours, 8);
        EXPECT_GE(differing, 0) << scene.name;
        EXPECT_LE(differing, scene.allowedDifferingPixels) << scene.name << " in " << folder;
    }
    if (!HasFailure())
        fs::remove_all(folder);
}

} // namespace
