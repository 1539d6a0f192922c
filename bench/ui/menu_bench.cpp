// The options menu's document (config_menu.rml with zorvek.rcss, its bindings filled in by the real
// data models): the engine's full style and layout of it against headless Chromium's forced style
// and layout of the same elements, timed inside the page; and one UI frame after every variable of
// the six models was marked, and after what a Discard marks (the graphics model), against a frame
// in which nothing changed.
#include "chromium.hpp"
#include "config_menu_state.hpp"
#include "hook_driver.hpp"
#include "support/menu_page.hpp"
#include "support/menu_work_folder.hpp"
#include "uidoc/document.hpp"
#include "zorvek/ui/config_menu.hpp"
#include "zorvek/ui/core/menu_controller.hpp"
#include "zorvek/ui/prompts.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace zorvekui;

// The menu shown at 1920 x 1080 (dp ratio 1) on its first tab, as the program builds it.
struct MenuFixture {
    testing::MenuWorkFolder work;
    std::unique_ptr<testing::HookDriver> ui;

    MenuFixture() {
        UiStartup startup;
        fill_config_menu_startup(startup);
        startup.after_documents = init_prompt_context;
        set_ui_startup(std::move(startup));
        ui = std::make_unique<testing::HookDriver>();
        show_context(get_config_context_id());
        ui->frame();
    }
    ~MenuFixture() {
        ui.reset();
        set_ui_startup({});
    }
    uidoc::Document& document() { return *get_config_context_id().get_document(); }
};

// Every iteration restyles every element (a class change on the document) and lays the whole
// document out again (the context's width changes).
void BM_uidoc_menu_full_style_and_layout(benchmark::State& state) {
    MenuFixture fixture;
    std::lock_guard lock(ui_mutex());
    uidoc::Document& document = fixture.document();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        document.set_class("flip", flip);
        fixture.ui->engine().set_dimensions(flip ? 1921 : 1920, 1080);
        document.update();
    }
}
BENCHMARK(BM_uidoc_menu_full_style_and_layout)->Unit(benchmark::kMicrosecond);

// Chromium: the same elements and sheet, the same two changes, layout forced by reading
// offsetHeight; the page times its own loop and reports the mean. The faces are the system's
// copies of the same files, so that the page runs synchronously.
void BM_chromium_menu_forced_style_and_layout(benchmark::State& state) {
    if (!uidoc::testing::chromium_available()) {
        state.SkipWithError("chromium is not installed");
        return;
    }
    std::string body;
    {
        MenuFixture fixture;
        std::vector<uidoc::testing::PageBox> boxes;
        body = testing::displayed_markup(fixture.document(), boxes);
    }
    std::ifstream file(ZORVEK_SOURCE_ASSETS "/zorvek.rcss", std::ios::binary);
    std::ostringstream sheet;
    sheet << file.rdbuf();
    const std::string script =
        "<script>{ const b = document.body; const h = document.documentElement; b.offsetHeight;"
        "const runs = 400; const start = performance.now();"
        "for (let i = 0; i < runs; ++i) { b.classList.toggle('flip'); h.style.width = (i % 2 ? 1920 : 1921) "
        "+ 'px'; b.offsetHeight; }"
        "const mean = (performance.now() - start) / runs;"
        "const p = document.createElement('pre'); p.textContent = '@@' + '[' + mean + ']@@';"
        "h.appendChild(p); }</script>";
    const auto output =
        uidoc::testing::run_chromium(testing::menu_page(body, sheet.str(), {}, script), false);
    double mean_ms = 0.0;
    if (!output || std::sscanf(output->c_str(), "[%lf]", &mean_ms) != 1) {
        state.SkipWithError("no result from chromium");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(mean_ms / 1000.0);
}
BENCHMARK(BM_chromium_menu_forced_style_and_layout)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

// One frame of the shown menu after a Discard: every variable of the six models is read again and
// every binding that reads one is brought up to date.
void BM_menu_frame_after_discard(benchmark::State& state) {
    MenuFixture fixture;
    ConfigMenuState& menu = config_menu_state();
    for (auto _ : state) {
        for (uidoc::DataModelHandle* model :
             {&menu.nav_help_model, &menu.general_model, &menu.controls_model, &menu.graphics_model,
              &menu.sound_options_model, &menu.debug_model})
            model->dirty_all_variables();
        fixture.ui->frame();
    }
}
BENCHMARK(BM_menu_frame_after_discard)->Unit(benchmark::kMicrosecond);

// What a Discard itself marks: every variable of the graphics model.
void BM_menu_frame_after_graphics_discard(benchmark::State& state) {
    MenuFixture fixture;
    for (auto _ : state) {
        config_menu_state().graphics_model.dirty_all_variables();
        fixture.ui->frame();
    }
}
BENCHMARK(BM_menu_frame_after_graphics_discard)->Unit(benchmark::kMicrosecond);

// The same frame with nothing marked.
void BM_menu_frame_nothing_dirty(benchmark::State& state) {
    MenuFixture fixture;
    for (auto _ : state)
        fixture.ui->frame();
}
BENCHMARK(BM_menu_frame_nothing_dirty)->Unit(benchmark::kMicrosecond);

} // namespace
