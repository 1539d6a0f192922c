// The mod menu's costs beside what they stand in for: building the list of 200 mods with
// thumbnails (the registry's details, the entries and their layout in a frame) beside the engine
// loading the same 200 entries written as static markup and laying them out; and a frame while an
// entry is dragged over the list beside an idle frame of the same menu.
#include "config_menu_stand_in.hpp"
#include "mod_menu.hpp"
#include "support/hook_driver.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/document.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/core/menu_controller.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/mod_menu.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using namespace zorvekui;
namespace fs = std::filesystem;

constexpr int mod_count = 200;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// 200 mod folders in a fresh data folder, each with a 120 x 120 PNG thumbnail ImageMagick drew.
fs::path make_data_folder() {
    std::string pattern = (fs::temp_directory_path() / "zorvek-mod-menu-bench-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path thumbnail = folder / "thumb.png";
    const std::string draw = "convert -size 120x120 gradient:red-blue '" + thumbnail.string() + "'";
    if (std::system(draw.c_str()) != 0)
        std::abort();
    fs::create_directories(folder / "mods");
    for (int i = 0; i < mod_count; ++i) {
        const std::string id = "mod" + std::to_string(i);
        const fs::path mod = folder / "mods" / id;
        fs::create_directories(mod);
        write_text(mod / "mod.json", R"({"game_id": "kx64", "id": ")" + id + R"(", "display_name": "Mod )" +
                                         std::to_string(i) + R"(", "version": "1.0.0", "authors": ["Bench"],
            "short_description": "A mod of the benchmark", "minimum_zorvek_version": "1.0.0"})");
        fs::copy_file(thumbnail, mod / "thumb.png");
    }
    write_text(folder / "config_menu.rml", testing::config_menu_stand_in);
    return folder;
}

// The mod menu of the stand-in configuration menu over the 200 mods, shown on the mods tab.
struct MenuOverMods {
    MenuOverMods() : folder(make_data_folder()) {
        zorvek::set_data_folder_path(folder);
        zorvek::mods::register_mod_game("kx64");
        zorvek::mods::prepare_mod_folders();
        zorvek::mods::scan_mods();
        UiStartup startup;
        startup.elements = menu_custom_elements();
        set_ui_startup(std::move(startup));
        ui.emplace();
        config = create_context_from_file(folder / "config_menu.rml");
        update_mod_list(false);
        show_context(config);
        dynamic_cast<uidoc::ElementTabSet&>(*config.get_document()->get_element_by_id("config_tabset"))
            .set_active_tab(4);
        ui->frame();
        ui->frame();
    }
    ~MenuOverMods() {
        ui.reset();
        set_ui_startup({});
        zorvek::mods::flush_mod_config_saves();
        zorvek::mods::close_mods();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    ModMenu& menu() {
        auto* element = dynamic_cast<ElementModMenu*>(find_tag(*config.get_document(), "zorvek-mod-menu"));
        return *element->get_mod_menu();
    }
    static uidoc::Element* find_tag(uidoc::Element& element, std::string_view tag) {
        if (element.tag() == tag)
            return &element;
        for (size_t i = 0; i < element.child_count(); ++i) {
            if (uidoc::Element* found = find_tag(*element.child(i), tag))
                return found;
        }
        return nullptr;
    }

    fs::path folder;
    std::optional<testing::HookDriver> ui;
    ContextId config = ContextId::none();
};

void BM_CreateModList(benchmark::State& state) {
    MenuOverMods fixture;
    for (auto _ : state) {
        fixture.config.open();
        fixture.menu().refresh_mods(false);
        fixture.config.close();
        fixture.ui->frame();
    }
    fixture.config.open();
    if (fixture.menu().get_entries().size() != size_t(mod_count))
        state.SkipWithError("the menu does not list every mod");
    fixture.config.close();
}
BENCHMARK(BM_CreateModList)->Unit(benchmark::kMillisecond);

// The same entries as plain markup: thumbnail, name and short description in a column that scrolls.
std::string static_entries() {
    std::string markup = R"(<rml><head><style>
body { font-family: "DejaVu Sans"; font-size: 16px; line-height: 20px; width: 100%; height: 100%; }
.list { display: block; height: 100%; overflow-y: auto; }
.gap { height: 0px; }
.entry { display: flex; flex-direction: row; width: 100%; padding: 4px; border-left: 2px solid #f2f2f20c;
         background-color: #f2f2f20c; }
.thumb { width: 120px; height: 120px; min-width: 120px; min-height: 120px; }
.text { margin-left: 16px; padding: 8px 0; max-height: 120px; overflow-y: hidden; }
.description { margin-top: 4px; color: #cccccc; }
</style></head><body><div class="list">)";
    for (int i = 0; i < mod_count; ++i) {
        markup += R"(<div class="gap"></div><div class="entry"><img class="thumb" src="?/mods/mod)" +
                  std::to_string(i) + R"(/thumb"/><div class="text"><div>Mod )" + std::to_string(i) +
                  R"(</div><div class="description">A mod of the benchmark</div></div></div>)";
    }
    return markup + R"(<div class="gap"></div></div></body></rml>)";
}

void BM_LoadEquivalentStaticMarkup(benchmark::State& state) {
    uidoc::testing::TestContext engine;
    const std::string markup = static_entries();
    for (auto _ : state) {
        uidoc::Document* document = engine.context.load_document_from_memory(markup, "entries.rml");
        document->show();
        engine.context.update();
        engine.context.render();
        engine.context.unload_document(document);
    }
}
BENCHMARK(BM_LoadEquivalentStaticMarkup)->Unit(benchmark::kMillisecond);

// Moves the pointer a few pixels a frame over the first entry while it is dragged: the drag view
// follows, the gap stays (the frames most of a drag is made of). With the gap moving every frame
// the list is laid out again each time.
void BM_DragMoveFrame(benchmark::State& state) {
    MenuOverMods fixture;
    fixture.config.open();
    uidoc::Element& first = *fixture.menu().get_entries()[0]->get_rml_element();
    const auto x = int32_t(first.absolute_left() + 20);
    const auto y = int32_t(first.absolute_top() + 20);
    fixture.config.close();
    fixture.ui->frame();
    queue_event(testing::mouse_motion(x, y));
    queue_event(testing::mouse_button(SDL_BUTTON_LEFT, true));
    fixture.ui->frame();
    queue_event(testing::mouse_motion(x, y + 2));
    fixture.ui->frame();
    const bool gap_moves = state.range(0) != 0;
    bool down = false;
    const uidoc::Document& document = *fixture.config.get_document();
    const uint64_t boxes_before = document.box_layout_count();
    for (auto _ : state) {
        down = !down;
        queue_event(testing::mouse_motion(x + (down ? 3 : 0), y + (gap_moves && down ? 300 : 4)));
        fixture.ui->frame();
    }
    state.counters["boxes_per_frame"] = benchmark::Counter(double(document.box_layout_count() - boxes_before),
                                                           benchmark::Counter::kAvgIterations);
    queue_event(testing::mouse_button(SDL_BUTTON_LEFT, false));
    fixture.ui->frame();
}
BENCHMARK(BM_DragMoveFrame)->ArgName("gap_moves")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_IdleFrame(benchmark::State& state) {
    MenuOverMods fixture;
    for (auto _ : state)
        fixture.ui->frame();
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMillisecond);

} // namespace
