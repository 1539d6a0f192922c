// Input speed of the UI document engine: 10,000 mouse moves over a 2,000-element document of
// hoverable cells, with the hover chain, its :hover marks and the mouseover and mouseout events on
// every crossing, and a listener on the document that sees every event.
#include "test_support.hpp"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr int grid_rows = 40;
constexpr int cells_per_row = 49; // with the rows and the grid: 2,000 elements and the body

std::string grid_document() {
    std::string markup = R"(<rml><head><style>
body { display: block; }
.grid { display: block; }
.row { display: flex; flex-direction: row; height: 14px; }
.cell { display: block; width: 20px; height: 12px; margin: 1px; background-color: #224466; }
.cell:hover { background-color: #4488cc; }
</style></head><body><div class="grid">)";
    for (int r = 0; r < grid_rows; ++r) {
        markup += "<div class=\"row\">";
        for (int c = 0; c < cells_per_row; ++c)
            markup += "<div class=\"cell\"/>";
        markup += "</div>";
    }
    return markup + "</div></body></rml>";
}

class CountingListener : public uidoc::EventListener {
public:
    void process_event(uidoc::Event&) override { ++events; }
    uint64_t events = 0;
};

void BM_MouseMoves(benchmark::State& state) {
    uidoc::testing::TestContext test;
    uidoc::Document& document = test.load(grid_document());
    CountingListener listener;
    document.add_event_listener(uidoc::EventId::MouseOver, &listener);
    document.add_event_listener(uidoc::EventId::MouseOut, &listener);
    int step = 0;
    for (auto _ : state) {
        // A diagonal sweep to and fro: every move crosses into a new cell or a gap.
        for (int i = 0; i < 10000; ++i, ++step) {
            const int x = (step * 7) % (cells_per_row * 22);
            const int y = (step * 3) % (grid_rows * 14);
            benchmark::DoNotOptimize(test.context.process_mouse_move(x, y, 0));
        }
    }
    state.counters["events_per_batch"] = benchmark::Counter(
        double(listener.events) / double(state.iterations()), benchmark::Counter::kDefaults);
}
BENCHMARK(BM_MouseMoves)->Unit(benchmark::kMillisecond);

} // namespace
