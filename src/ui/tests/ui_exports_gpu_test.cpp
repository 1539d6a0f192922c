// What mods build through the exports, drawn by the UI's hooks on lavapipe: a 2 x 3 texture in an
// image view reads back texel for texel, and the panel the translated mod builds on a game thread
// while frames draw looks exactly like the same panel built in C++.
#include "support/panel_mod.hpp"
#include "support/translated_mod.hpp"
#include "support/ui_hooks_gpu.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/testing/registry_reset.hpp"
#include "zorvek/ui/ui_exports.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <initializer_list>
#include <thread>

extern const N64Zorvek::TranslatedProgram ui_panel_mod_program;

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;

// Adds guest memory, freshly registered exports and a guest register set to the GPU fixture, so
// that exports and translated code can run against the UI that is being drawn.
class ModUiOnLavapipe : public UiHooksGpuTest {
protected:
    void SetUp() override {
        UiHooksGpuTest::SetUp();
        memory = std::make_unique<zorvek::GuestMemory>();
        zorvek::overlays::reset_exports_for_tests();
        register_ui_exports();
        zorvek::init_context(ctx);
        ctx.r29 = zorvek::sign_extend_address(0x80700000u);
    }
    // The base fixture is taken down first, while the guest memory still exists.
    void TearDown() override {
        UiHooksGpuTest::TearDown();
        memory.reset();
    }

    // Calls an export as guest code would: the arguments go sign-extended into a0 (register 4)
    // onwards, and the result is the low word of v0.
    uint32_t call(const char* name, std::initializer_list<uint32_t> arguments) {
        unsigned n = 0;
        for (uint32_t argument : arguments)
            zorvek::reg(ctx, 4 + n++) = zorvek::sign_extend(argument);
        zorvek::overlays::get_base_export(name)(memory->rdram(), &ctx);
        return uint32_t(ctx.r2);
    }

    std::unique_ptr<zorvek::GuestMemory> memory;
    zorvek_context ctx;
};

TEST_F(ModUiOnLavapipe, ATextureOfGuestPixelsShowsInAnImageView) {
    startUi(1);
    // Row after row, each pixel the guest word 0xRRGGBBAA.
    const uint32_t pixels[6] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu, 0x808000FFu, 0x008080FFu};
    const uint32_t address = 0x80010000u;
    for (uint32_t i = 0; i < 6; ++i)
        zorvek::store_u32(memory->rdram(), zorvek::sign_extend_address(address + 4 * i), pixels[i]);
    const uint32_t texture = call("zorvekui_create_texture_rgba32", {address, 2, 3});
    const uint32_t context = call("zorvekui_create_context", {});
    call("zorvekui_open_context", {context});
    // 0xFFFFFFFE is the handle that stands for the context's root element.
    const uint32_t view = call("zorvekui_create_imageview", {context, 0xFFFFFFFEu, texture});
    call("zorvekui_set_position", {view, 0});
    for (const char* edge : {"zorvekui_set_left", "zorvekui_set_top"})
        call(edge, {view, std::bit_cast<uint32_t>(0.0f), 0});
    // The view has the texture's own size and sits at the top left corner, so pixel (x, y) of the
    // frame is texel (x, y) without scaling.
    call("zorvekui_set_width", {view, std::bit_cast<uint32_t>(2.0f), 0});
    call("zorvekui_set_height", {view, std::bit_cast<uint32_t>(3.0f), 0});
    call("zorvekui_close_context", {context});
    call("zorvekui_show_context", {context});
    const ReferenceImage drawn = frame();
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 2; ++x) {
            // Pixel (0, 2), for example, is word 4, 0x808000FF, and must read back as red 0x80,
            // green 0x80, blue 0.
            const uint32_t word = pixels[y * 2 + x];
            EXPECT_EQ(drawn.at(x, y),
                      (Rgba{uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), 255}))
                << x << ", " << y;
        }
    }
}

TEST_F(ModUiOnLavapipe, TheModsPanelLooksLikeThePanelBuiltInCpp) {
    ASSERT_TRUE(load_with_base_exports(memory->rdram(), ui_panel_mod_program));
    // The heap starts above the stack pointer set in SetUp, so the stack, which grows downwards,
    // stays clear of it.
    zorvek::init_heap(memory->rdram(), 0x80800000u);
    makeTarget(1920, 1080);
    ReferenceImage frames[2];
    // The first pass builds the panel in C++ and the second through the mod. Each starts and stops
    // the UI, so nothing of the first panel is left in the second.
    for (int built_by_mod = 0; built_by_mod < 2; ++built_by_mod) {
        startUi(1);
        if (built_by_mod) {
            std::atomic<bool> done = false;
            // The mod's function runs on a thread of its own while this one keeps drawing, as in a
            // game. The flag is atomic because one thread writes it and the other polls it, and it
            // is set after the function has returned.
            std::thread game([&] {
                N64Zorvek::find_translated_function(ui_panel_mod_program, "build_panel")(memory->rdram(),
                                                                                         &ctx);
                done = true;
            });
            while (!done)
                frame();
            game.join();
        } else {
            build_panel_in_cpp();
        }
        frame();
        frames[built_by_mod] = frame(); // texts set in the first
        stopUi();
    }
    const ReferenceImage game = gameImage();
    size_t drawn = 0, differing = 0;
    for (uint32_t y = 0; y < 1080; ++y) {
        for (uint32_t x = 0; x < 1920; ++x) {
            // Counts the pixels where the panel changed the game's image. Without this count, two
            // frames that both lack the panel would compare equal and pass.
            drawn += frames[0].at(x, y) != game.at(x, y);
            differing += frames[0].at(x, y) != frames[1].at(x, y);
        }
    }
    // The lower bound asks for a clearly visible panel, while the comparison of the two panels
    // allows no differing pixel at all.
    EXPECT_GT(drawn, 20000u);
    EXPECT_EQ(differing, 0u);
}

} // namespace
