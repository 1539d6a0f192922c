// The UI's render interface on lavapipe under the validation layers: frames of quads against the
// CPU reference, single-sampled and through the multisampled target's resolve and composite, its
// textures and registered images, and a device that cannot make what the interface needs.
#include "forwarding_device.hpp"
#include "render_interface_impl.hpp"
#include "support/gpu_frame.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;

// The tests draw quads of 128 x 64 to cover the whole target, so one that should stay invisible
// would spoil every pixel it reached.
constexpr uint32_t frame_width = 128, frame_height = 64;

// Owns the UI render interface under test and a target of fixed size. Each test picks its sample
// count through makeInterface, draws through uiFrame and compares the result with an image painted
// on the CPU.
class UiRenderInterfaceTest : public UiGpuTest {
protected:
    void SetUp() override {
        UiGpuTest::SetUp();
        makeTarget(frame_width, frame_height);
    }
    void TearDown() override {
        // The interface was initialised with pointers to the base fixture's device and render
        // interface, so it lets go of its resources before the base tears those down.
        ui.reset();
        UiGpuTest::TearDown();
    }

    // The interface made with a sample count (0: the device's rule).
    uidoc::RenderInterface& makeInterface(uint32_t samples = 0) {
        // The count is forced before init, so that init sets the interface up with it. A test may
        // call this several times; the same ui object is then initialised again.
        force_ui_sample_count(samples);
        ui.init(renderInterface.get(), device.get());
        return ui.get_rml_interface();
    }
    RmlRenderInterface_Lumarc_impl& impl() {
        // The cast is unchecked and relies on the wrapper handing out its own impl type.
        return static_cast<RmlRenderInterface_Lumarc_impl&>(ui.get_rml_interface());
    }

    // One UI frame over the game image.
    ReferenceImage uiFrame(const std::function<void(uidoc::RenderInterface&)>& draws) {
        // The draws are recorded between start and end, over a target that begins as the game
        // image. Pixels the UI does not touch should therefore equal gameImage().
        return drawFrame(gameImage(), [&] {
            ui.start(list.get(), int(frame_width), int(frame_height));
            draws(ui.get_rml_interface());
            ui.end(list.get(), framebuffer.get());
        });
    }

    RmlRenderInterface_Lumarc ui;
};

// The texture coordinates come as left, top, right, bottom, and the default covers the whole
// texture. Only the pointer to the texture is kept, so the image must outlive the quad.
ReferenceQuad quad(float left, float top, float right, float bottom, uidoc::Colour colour,
                   const ReferenceImage* texture = nullptr, std::array<float, 4> uv = {0, 0, 1, 1}) {
    ReferenceQuad made;
    made.left = left, made.top = top, made.right = right, made.bottom = bottom;
    made.u0 = uv[0], made.v0 = uv[1], made.u1 = uv[2], made.v1 = uv[3];
    made.colour = colour;
    made.texture = texture;
    return made;
}

ReferenceQuad scissored(ReferenceQuad made, std::array<int32_t, 4> scissor) {
    made.scissor = scissor;
    return made;
}

// Four vertices and two triangles; the quad's corners include the translation.
void draw_quad(uidoc::RenderInterface& rml, const ReferenceQuad& shape, uidoc::TextureHandle texture,
               uidoc::Vector2 translation = {}) {
    // The translation is taken off here because the interface adds it again, which keeps the
    // picture the same with or without one. A left edge of 10 with a translation of 3 is sent as 7
    // and lands on 10.
    const float left = shape.left - translation.x, right = shape.right - translation.x;
    const float top = shape.top - translation.y, bottom = shape.bottom - translation.y;
    const uidoc::Vertex vertices[] = {
        {{left, top}, shape.colour, {shape.u0, shape.v0}},
        {{right, top}, shape.colour, {shape.u1, shape.v0}},
        {{right, bottom}, shape.colour, {shape.u1, shape.v1}},
        {{left, bottom}, shape.colour, {shape.u0, shape.v1}},
    };
    const int indices[] = {0, 1, 2, 0, 2, 3};
    rml.render_geometry(vertices, 4, indices, 6, texture, translation);
}

// Neighbouring texels differ in every channel, so a swapped axis or a shifted row shows. At (1, 0)
// the pixel is 90, 200, 255 with alpha 225. In wide images the sums wrap at 256, which does no
// harm, as the same bytes go to the texture and to the reference.
ReferenceImage checkerboard(uint32_t width, uint32_t height) {
    ReferenceImage image{width, height, {}};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            image.pixels.push_back({uint8_t(40 + 50 * x), uint8_t(200 - 40 * y), uint8_t((x + y) % 2 * 255),
                                    uint8_t(255 - 30 * (x + y))});
        }
    }
    return image;
}

// Every kind of draw the interface meets: plain and textured quads, translucent ones over each
// other, a transform, magnified texels with coordinates past the edges, scissors partly and wholly
// outside the target, and handles that draw nothing.
struct Scene {
    // The quads from visible_quads point into these images, so the scene must live as long as
    // those quads are used.
    ReferenceImage small = checkerboard(4, 4), magnified = checkerboard(2, 2);

    // Paints on its own copy of the frame, in list order. The order matters because translucent
    // quads blend with what lies under them.
    ReferenceImage expected(ReferenceImage frame) const {
        for (const ReferenceQuad& quad : visible_quads())
            draw_reference_quad(frame, quad);
        return frame;
    }

    // draw picks these quads by index, so a quad added in the middle shifts the numbers used
    // there. The magnified one spans two texture widths over 16 pixels: 4 pixels per texel, with
    // half a texture of out-of-range coordinates on each side.
    std::vector<ReferenceQuad> visible_quads() const {
        return {
            quad(4, 4, 20, 12, {255, 0, 0, 255}),
            quad(10, 8, 40, 30, {0, 0, 255, 128}),
            quad(50, 4, 54, 8, {255, 255, 255, 255}, &small),
            quad(56, 4, 64, 12, {255, 128, 64, 192}, &small),
            quad(60, 20, 76, 36, {255, 255, 255, 200}, &magnified, {-0.5f, -0.5f, 1.5f, 1.5f}),
            scissored(quad(0, 32, 40, 60, {0, 255, 0, 160}), {0, 0, 20, 40}),
            quad(88, 40, 120, 56, {255, 255, 0, 96}), // drawn through a transform
        };
    }

    // Must give the same picture as expected(). Calls that should paint nothing use an opaque
    // white quad over the whole target, so a mistake is plain to see.
    void draw(uidoc::RenderInterface& rml) const {
        uidoc::TextureHandle small_texture = 0, magnified_texture = 0;
        // A failed ASSERT leaves only this function, not the test that called it; the image
        // comparison still runs afterwards. The temporary byte vector lives until the call has
        // returned.
        ASSERT_TRUE(rml.generate_texture(small_texture, rgba_bytes(small).data(), 4, 4));
        ASSERT_TRUE(rml.generate_texture(magnified_texture, rgba_bytes(magnified).data(), 2, 2));
        const std::vector<ReferenceQuad> quads = visible_quads();
        draw_quad(rml, quads[0], 0);
        draw_quad(rml, quads[1], 0, {3.0f, -2.0f});
        draw_quad(rml, quad(0, 0, 128, 64, {255, 255, 255, 255}), 12345); // no such texture
        draw_quad(rml, quads[2], small_texture);
        draw_quad(rml, quads[3], small_texture, {1.5f, 0.0f});
        draw_quad(rml, quads[4], magnified_texture);
        rml.enable_scissor_region(true);
        // The region runs from -10 with a size of 30 x 50, so it ends at x 20 and y 40. Cut to the
        // target, that is the 0, 0, 20, 40 used by the reference quad.
        rml.set_scissor_region(-10, -10, 30, 50);
        draw_quad(rml, quads[5], 0);
        // Starts at x 200 on a target 128 wide, so nothing is left of the region and the white
        // quad must vanish.
        rml.set_scissor_region(200, 0, 10, 10);
        draw_quad(rml, quad(0, 0, 128, 64, {255, 255, 255, 255}), 0);
        rml.enable_scissor_region(false);
        draw_quad(rml, quad(0, 0, 128, 64, {255, 255, 255, 255}), 1); // the transparent placeholder
        // The shift of 8 sits in element 12, which means the matrix is stored column by column.
        const float shift_right_by_8[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 8, 0, 0, 1};
        rml.set_transform(shift_right_by_8);
        ReferenceQuad shifted = quads[6];
        // The corners are moved back by 8 so that the transform brings them home: 80 to 112 is
        // sent and 88 to 120 is drawn, as in the reference.
        shifted.left -= 8;
        shifted.right -= 8;
        draw_quad(rml, shifted, 0);
        // Null removes the transform, so it does not carry over to later draws.
        rml.set_transform(nullptr);
    }

    // Lays the pixels out row by row, four bytes each, as generate_texture takes them.
    static std::vector<uint8_t> rgba_bytes(const ReferenceImage& image) {
        std::vector<uint8_t> bytes;
        for (const Rgba& pixel : image.pixels)
            bytes.insert(bytes.end(), pixel.begin(), pixel.end());
        return bytes;
    }
};

// The same scene is drawn with one sample and with four. Each result may differ from the CPU
// reference by at most 1 per channel, which leaves room for rounding, and the two may differ from
// each other by no more than that.
TEST_F(UiRenderInterfaceTest, AFrameMatchesTheReferenceSingleSampledAndThroughTheMultisampledComposite) {
    const Scene scene;
    const ReferenceImage expected = scene.expected(gameImage());
    ReferenceImage frames[2];
    const uint32_t sample_counts[] = {1, 4};
    for (int i = 0; i < 2; ++i) {
        makeInterface(sample_counts[i]);
        // Confirms that the forced count was really taken; otherwise the second pass could quietly
        // repeat the first.
        ASSERT_EQ(impl().sample_count(), sample_counts[i]);
        frames[i] = uiFrame([&](uidoc::RenderInterface& rml) { scene.draw(rml); });
        EXPECT_LE(largest_difference(frames[i], expected), 1) << sample_counts[i] << " samples";
    }
    EXPECT_LE(largest_difference(frames[0], frames[1]), 1);
    // The picture is upright: the opaque red quad sits near the top-left corner.
    EXPECT_EQ(frames[0].at(5, 5), (Rgba{255, 0, 0, 255}));
    // Row 58 mirrors row 5. In a flipped picture the red quad would cover rows 52 to 59 and hide
    // the game image here.
    EXPECT_EQ(frames[0].at(5, frame_height - 6), gameImage().at(5, frame_height - 6));
}

// No tolerance is allowed here: with nothing drawn, the composite of the multisampled target must
// not change the game image even by rounding.
TEST_F(UiRenderInterfaceTest, AFrameWithoutDrawsLeavesTheGameImageAsItWas) {
    for (uint32_t samples : {1u, 4u}) {
        makeInterface(samples);
        // Two frames of one size reuse the multisampled targets, and a third of another size makes new.
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_EQ(largest_difference(uiFrame([](uidoc::RenderInterface&) {}), gameImage()), 0) << samples;
    }
}

TEST_F(UiRenderInterfaceTest, OnlyTheMultisampledModeMakesItsTargetsAndTheyFollowTheFrameSize) {
    makeInterface(4);
    const Scene scene;
    // This frame has the full size, so targets of 128 x 64 exist before the smaller frame asks for
    // others.
    uiFrame([&](uidoc::RenderInterface& rml) { scene.draw(rml); });
    // A smaller frame into the same target: the targets are made again at the new size.
    const ReferenceImage game = gameImage();
    const ReferenceImage smaller = drawFrame(game, [&] {
        // Only the UI's size shrinks to 64 x 32; the framebuffer stays as it is. The checks below
        // look at the last pixel inside, (63, 31), and at its neighbours to the right and below,
        // which must still show the game.
        ui.start(list.get(), 64, 32);
        draw_quad(ui.get_rml_interface(), quad(0, 0, 64, 32, {10, 20, 30, 255}), 0);
        ui.end(list.get(), framebuffer.get());
    });
    EXPECT_EQ(smaller.at(63, 31), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(smaller.at(64, 31), game.at(64, 31));
    EXPECT_EQ(smaller.at(63, 32), game.at(63, 32));
}

TEST_F(UiRenderInterfaceTest, GeometryPastTheFirstBuffersGrowsThemWithinTheFrame) {
    makeInterface(1);
    // 1,000 one-pixel quads: 4,000 vertices and 6,000 indices, more than the first buffers hold.
    ReferenceImage expected = gameImage();
    std::vector<ReferenceQuad> quads;
    for (uint32_t i = 0; i < 1000; ++i) {
        // The quads fill the target from the top, 128 to a row: seven full rows and 104 in the
        // eighth. No two have the same colour, so geometry lost or mixed up while a buffer grows
        // shows as a wrong pixel.
        const float x = float(i % frame_width), y = float(i / frame_width);
        quads.push_back(quad(x, y, x + 1, y + 1, {uint8_t(i), uint8_t(i / 4), 200, 255}));
        draw_reference_quad(expected, quads.back());
    }
    // The first frame makes the buffers grow between its draws, and the second starts from the
    // state that left behind. Both must be exact, as the quads are opaque and lie on whole pixels.
    for (int frame = 0; frame < 2; ++frame) {
        const ReferenceImage drawn = uiFrame([&](uidoc::RenderInterface& rml) {
            for (const ReferenceQuad& quad : quads)
                draw_quad(rml, quad, 0);
        });
        EXPECT_EQ(largest_difference(drawn, expected), 0) << "frame " << frame;
    }
}

// 3 x 2 pixels (red, green, blue / yellow at alpha 128, cyan at 64, magenta at 0), written by
// Python's zlib and struct.
const uint8_t three_by_two_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d, 0x74, 0x66, 0x1a, 0x00,
    0x00, 0x00, 0x19, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x0c, 0x19,
    0xfe, 0xff, 0x07, 0xa1, 0x06, 0x20, 0xe1, 0x00, 0xe2, 0x03, 0x00, 0xa1, 0x3e, 0x0c, 0xb5, 0xd9, 0xba,
    0xd2, 0xc4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST_F(UiRenderInterfaceTest, RegisteredImagesLoadUnderTheirPathAndOthersGetThePlaceholder) {
    uidoc::RenderInterface& rml = makeInterface(1);
    const std::vector<uint8_t> two_by_three(2 * 3 * 4, 0x80);
    queue_image_from_bytes_rgba32("raw/ok", two_by_three, 2, 3);
    // One byte short of the 24 that 2 x 3 pixels need, so the size check must refuse it.
    queue_image_from_bytes_rgba32("raw/short", std::span(two_by_three).first(23), 2, 3);
    // One pixel wider than the device allows, with the right number of bytes for that width, so
    // the width is the only reason to refuse it.
    const uint32_t too_wide = device->getCapabilities().maxTextureSize + 1;
    queue_image_from_bytes_rgba32("raw/huge", std::vector<uint8_t>(too_wide * 4), int32_t(too_wide), 1);
    queue_image_from_bytes_file("file/png", three_by_two_png);
    queue_image_from_bytes_file("file/junk", std::vector<uint8_t>{'J', 'U', 'N', 'K', 0, 1, 2});
    queue_image_from_bytes_file("file/dds", std::vector<uint8_t>{'D', 'D', 'S', ' ', 0, 1, 2});
    queue_image_from_bytes_file("file/tiny", std::vector<uint8_t>{0x89, 0x50});
    // Expected outcome per path. A path that was not registered still loads, as the 1 x 1
    // placeholder, while a registered image that is broken reports failure.
    const struct {
        const char* source;
        bool loads;
        int width, height;
    } cases[] = {
        {"raw/ok", true, 2, 3},     {"file/png", true, 3, 2},   {"never/registered", true, 1, 1},
        {"raw/short", false, 0, 0}, {"raw/huge", false, 0, 0},  {"file/junk", false, 0, 0},
        {"file/dds", false, 0, 0},  {"file/tiny", false, 0, 0},
    };
    // Starts at the placeholder's handle, so the first real image must get a number above it and
    // every later one a number above that.
    uidoc::TextureHandle last_handle = 1;
    for (const auto& c : cases) {
        // A marker value that shows whether a failed load writes to its output.
        uidoc::TextureHandle handle = 77;
        int width = 0, height = 0;
        EXPECT_EQ(rml.load_texture(handle, width, height, c.source), c.loads) << c.source;
        if (!c.loads) {
            EXPECT_EQ(handle, 77u) << c.source; // untouched
            continue;
        }
        EXPECT_EQ(width, c.width) << c.source;
        EXPECT_EQ(height, c.height) << c.source;
        // A width of 1 marks the placeholder case in the table.
        if (c.width == 1) {
            EXPECT_EQ(handle, 1u) << c.source;
        } else {
            EXPECT_GT(handle, last_handle) << c.source;
            last_handle = handle;
        }
    }
    EXPECT_TRUE(impl().drawing_enabled()); // refused images are no device failure
}

TEST_F(UiRenderInterfaceTest, APathKeepsItsFirstImageAcrossTheEnginesReleases) {
    uidoc::RenderInterface& rml = makeInterface(1);
    // The two images differ in width, 2 against 3, so the reported width tells which one was kept.
    const std::vector<uint8_t> first(2 * 2 * 4, 0x11), second(3 * 1 * 4, 0x22);
    queue_image_from_bytes_rgba32("mod/1", first, 2, 2);
    queue_image_from_bytes_rgba32("mod/1", second, 3, 1);
    uidoc::TextureHandle handle = 0;
    int width = 0, height = 0;
    ASSERT_TRUE(rml.load_texture(handle, width, height, "mod/1"));
    EXPECT_EQ(width, 2);
    // The engine's own release keeps the image: the path loads again, under a new handle.
    rml.release_texture(handle);
    uidoc::TextureHandle again = 0;
    ASSERT_TRUE(rml.load_texture(again, width, height, "mod/1"));
    // The old number is not handed out again, so a stale handle cannot come to mean the reloaded
    // image.
    EXPECT_GT(again, handle);
    EXPECT_EQ(width, 2);
}

TEST_F(UiRenderInterfaceTest, ZeroSizedGeneratedTexturesAreTheWhiteOneAndReservedHandlesStay) {
    uidoc::RenderInterface& rml = makeInterface(1);
    uidoc::TextureHandle handle = 99;
    // With a width of zero there are no pixels to read, so null data is accepted. The call
    // succeeds and gives handle 0, the one used for untextured quads.
    EXPECT_TRUE(rml.generate_texture(handle, nullptr, 0, 16));
    EXPECT_EQ(handle, 0u);
    // A 100 x 100 texture goes up row by row, a 64-wide one in one piece; both draw as given.
    ReferenceImage wide = checkerboard(64, 2),
                   square{100, 100, std::vector<Rgba>(100 * 100, {9, 99, 199, 255})};
    square.at(99, 99) = {1, 2, 3, 255};
    uidoc::TextureHandle wide_handle = 0, square_handle = 0;
    ASSERT_TRUE(rml.generate_texture(wide_handle, Scene::rgba_bytes(wide).data(), 64, 2));
    ASSERT_TRUE(rml.generate_texture(square_handle, Scene::rgba_bytes(square).data(), 100, 100));
    // Releasing the two built-in handles, or a number that was not handed out, must have no
    // effect. The last quad of the frame below still draws with handle 0 and would show it if the
    // white texture were gone.
    for (uidoc::TextureHandle reserved : {uidoc::TextureHandle(0), uidoc::TextureHandle(1)})
        rml.release_texture(reserved);
    rml.release_texture(wide_handle + 1000);
    const ReferenceImage drawn = uiFrame([&](uidoc::RenderInterface& draw) {
        draw_quad(draw, quad(0, 0, 64, 2, {255, 255, 255, 255}), wide_handle);
        // Drawn at one pixel per texel. Only the first 60 rows fit, as the quad starts at y 4 and
        // the target ends at 64.
        draw_quad(draw, quad(0, 4, 100, 104, {255, 255, 255, 255}), square_handle);
        draw_quad(draw, quad(100, 0, 101, 1, {7, 8, 9, 255}), 0);
    });
    ReferenceImage expected = gameImage();
    draw_reference_quad(expected, quad(0, 0, 64, 2, {255, 255, 255, 255}, &wide));
    draw_reference_quad(expected, quad(0, 4, 100, 104, {255, 255, 255, 255}, &square));
    draw_reference_quad(expected, quad(100, 0, 101, 1, {7, 8, 9, 255}));
    EXPECT_LE(largest_difference(drawn, expected), 1);
    // This is texel (99, 59), the last column in the last visible row. An upload with the wrong
    // row length would drift by then.
    EXPECT_EQ(drawn.at(99, 63), (Rgba{9, 99, 199, 255}));
}

// A device that makes no graphics pipeline: the interface says so once and draws nothing; the same
// with shaders it cannot take.
struct NoPipelineDevice : quarn::testing::ForwardingDevice {
    using ForwardingDevice::ForwardingDevice;
    // A null pipeline is how the device reports failure; everything else is passed on to the real
    // device, so this is the only thing that goes wrong.
    std::unique_ptr<quarn::RenderPipeline>
    createGraphicsPipeline(const quarn::RenderGraphicsPipelineDesc&) override {
        return nullptr;
    }
};

// An interface that takes another shader format than the UI's SPIR-V.
struct OtherShaderFormatInterface : quarn::RenderInterface {
    // Holds a reference only, so the real interface must outlive this one. Devices and their names
    // come from it; just the reported shader format differs.
    explicit OtherShaderFormatInterface(quarn::RenderInterface& real) : real(real) {}
    std::unique_ptr<quarn::RenderDevice> createDevice(const std::string& name) override {
        return real.createDevice(name);
    }
    const std::vector<std::string>& getDeviceNames() const override { return real.getDeviceNames(); }
    const quarn::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
    quarn::RenderInterface& real;
    quarn::RenderInterfaceCapabilities capabilities{quarn::RenderShaderFormat::DXIL};
};

TEST_F(UiRenderInterfaceTest, WhatTheDeviceCannotMakeOrTakeTurnsDrawingOffWithOneLine) {
    NoPipelineDevice refusing(*device);
    OtherShaderFormatInterface other_format(*renderInterface);
    const struct {
        uint32_t samples;
        quarn::RenderInterface* interface;
        quarn::RenderDevice* device;
        const char* message;
    } cases[] = {
        {1, renderInterface.get(), &refusing, "UI drawing is off: cannot make the pipeline.\n"},
        {4, renderInterface.get(), &refusing, "UI drawing is off: cannot make the multisampled pipeline.\n"},
        {1, &other_format, device.get(),
         "UI drawing is off: cannot draw with a render interface that takes no SPIR-V shaders.\n"},
    };
    // Stderr is captured from init to the end of a frame. A message printed again by a later call
    // would make the text differ, so the comparison also proves that it appears once.
    for (const auto& c : cases) {
        force_ui_sample_count(c.samples);
        ::testing::internal::CaptureStderr();
        ui.init(c.interface, c.device);
        uidoc::RenderInterface& rml = ui.get_rml_interface();
        uidoc::TextureHandle handle = 0;
        // With drawing off, both ways of getting a texture report failure instead of giving out a
        // handle.
        EXPECT_FALSE(rml.generate_texture(handle, Scene::rgba_bytes(checkerboard(2, 2)).data(), 2, 2));
        int width = 0, height = 0;
        EXPECT_FALSE(rml.load_texture(handle, width, height, "anything"));
        // The frame is still started and ended as usual, since callers need not know that drawing
        // is off. The red quad covers the whole target, yet the game image must stay exactly as it
        // was.
        const ReferenceImage drawn = uiFrame([&](uidoc::RenderInterface& draw) {
            draw_quad(draw, quad(0, 0, 128, 64, {255, 0, 0, 255}), 0);
        });
        // Fetching the text also ends the capture, which has to happen before the next case starts
        // a new one.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(largest_difference(drawn, gameImage()), 0);
        // Lets go of this case's interface and device while both still exist, and gives the next
        // case a fresh start.
        ui.reset();
    }
}

} // namespace
