// Style and layout speed of the UI document engine against headless Chromium on one document:
// 100 flex rows of 19 flex items each (2,000 elements with the rows), every item with text.
#include "chromium.hpp"
#include "test_support.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace {

constexpr int rows = 100;
constexpr int items_per_row = 19;

const char* const style_sheet = R"(
body { font-family: "DejaVu Sans"; font-size: 14px; line-height: 18px; }
.list { display: flex; flex-direction: column; padding: 8px; }
.row { display: flex; flex-direction: row; justify-content: space-between; align-items: center;
       column-gap: 4px; margin-bottom: 2px; border: 1px solid #333; }
.item { flex: 1 1 auto; min-width: 0; padding: 2px 4px; background-color: #224466; color: white;
        border-radius: 3px; }
.item.wide { flex-grow: 2; max-width: 120px; }
)";

std::string document_body() {
    std::string body = "<div class=\"list\">";
    for (int r = 0; r < rows; ++r) {
        body += "<div class=\"row\">";
        for (int i = 0; i < items_per_row; ++i)
            body += std::string("<div class=\"item") + (i % 5 == 0 ? " wide" : "") + "\">Item " +
                    std::to_string(r * items_per_row + i) + "</div>";
        body += "</div>";
    }
    return body + "</div>";
}

// Takes the draws and drops them, as a GPU backend that records a command list costs little per draw.
class NullRenderInterface : public uidoc::testing::RecordingRenderInterface {
public:
    void render_geometry(const uidoc::Vertex*, int vertex_count, const int*, int, uidoc::TextureHandle,
                         uidoc::Vector2) override {
        vertices += uint64_t(vertex_count);
    }
    uint64_t vertices = 0;
};

struct Fixture {
    NullRenderInterface render;
    uidoc::testing::RecordingSystemInterface system;
    uidoc::Context context{"bench", 1280, 720, render, system};
    uidoc::Document* document;
    Fixture() {
        context.load_font_face(uidoc::testing::test_font, true);
        document =
            context.load_document_from_memory("<rml><head><style>" + std::string(style_sheet) +
                                                  "</style></head><body>" + document_body() + "</body></rml>",
                                              "bench.rml");
        document->show();
        document->update();
        document->render();
    }
};

// Every iteration restyles every element (a class change on the body) and lays the whole document
// out again (the context width changes).
void BM_uidoc_full_style_and_layout(benchmark::State& state) {
    Fixture fixture;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        fixture.document->set_class("flip", flip);
        fixture.context.set_dimensions(flip ? 1281 : 1280, 720);
        fixture.document->update();
    }
    state.counters["elements"] = double(rows * (items_per_row + 1));
}
BENCHMARK(BM_uidoc_full_style_and_layout)->Unit(benchmark::kMicrosecond);

// A colour change on one item: restyle of that element, new geometry for it, and the whole frame drawn.
void BM_uidoc_paint_only_change(benchmark::State& state) {
    Fixture fixture;
    uidoc::Element* item = fixture.document->child(0)->child(50)->child(7);
    bool flip = false;
    const uint64_t layouts = fixture.document->layout_count();
    for (auto _ : state) {
        flip = !flip;
        item->set_property(uidoc::PropertyId::BackgroundColor,
                           uidoc::Property::colour_value(flip ? uidoc::Colour{255, 0, 0, 255}
                                                              : uidoc::Colour{0, 0, 255, 255}));
        fixture.document->update();
        fixture.document->render();
    }
    if (fixture.document->layout_count() != layouts)
        state.SkipWithError("a paint-only change laid the document out");
}
BENCHMARK(BM_uidoc_paint_only_change)->Unit(benchmark::kMicrosecond);

// The same frame drawn without any change, for the share of the figure above that every frame pays.
void BM_uidoc_draw_unchanged_frame(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        fixture.document->update();
        fixture.document->render();
    }
}
BENCHMARK(BM_uidoc_draw_unchanged_frame)->Unit(benchmark::kMicrosecond);

// One frame as the application runs it (a pointer move, a colour change, the context's update and
// render) with the shown document alone and with 20 hidden documents of the same size beside it:
// hidden documents should cost the frame nothing.
void BM_uidoc_frame_with_hidden_documents(benchmark::State& state) {
    Fixture fixture;
    const std::string markup = "<rml><head><style>" + std::string(style_sheet) + "</style></head><body>" +
                               document_body() + "</body></rml>";
    for (int64_t i = 0; i < state.range(0); ++i)
        fixture.context.load_document_from_memory(markup, "hidden.rml");
    uidoc::Element* item = fixture.document->child(0)->child(50)->child(7);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        fixture.context.process_mouse_move(flip ? 300 : 600, 200, 0);
        item->set_property(uidoc::PropertyId::BackgroundColor,
                           uidoc::Property::colour_value(flip ? uidoc::Colour{255, 0, 0, 255}
                                                              : uidoc::Colour{0, 0, 255, 255}));
        fixture.context.update();
        fixture.context.render();
    }
    state.counters["hidden_documents"] = double(state.range(0));
}
BENCHMARK(BM_uidoc_frame_with_hidden_documents)->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);

// Chromium: the same document, the same two changes, layout forced by reading offsetHeight; the
// page measures its own loop with performance.now() and reports the mean. The font is the same file,
// found through the system's font configuration so that the page can run synchronously.
void BM_chromium_forced_style_and_layout(benchmark::State& state) {
    if (!uidoc::testing::chromium_available()) {
        state.SkipWithError("chromium is not installed");
        return;
    }
    const std::string html =
        "<!DOCTYPE html><html><head><style>html, body { margin: 0; }\n" + std::string(style_sheet) +
        "</style></head><body>" + document_body() +
        "<script>{ const b = document.body; b.offsetHeight;"
        "const runs = 400; const start = performance.now();"
        "for (let i = 0; i < runs; ++i) { b.classList.toggle('flip'); b.style.width = (i % 2 ? 1280 : 1281) "
        "+ 'px';"
        " b.offsetHeight; }"
        "const mean = (performance.now() - start) / runs;"
        "const p = document.createElement('pre'); p.textContent = '@@' + '[' + mean + ']@@';"
        "document.documentElement.appendChild(p); }</script></body></html>";
    const auto output = uidoc::testing::run_chromium(html, false);
    double mean_ms = 0.0;
    if (!output || std::sscanf(output->c_str(), "[%lf]", &mean_ms) != 1) {
        state.SkipWithError("no result from chromium");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(mean_ms / 1000.0);
}
BENCHMARK(BM_chromium_forced_style_and_layout)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace
