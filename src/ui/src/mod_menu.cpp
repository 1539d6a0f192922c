/*
 * Runs the mod menu: it reads the mods from the registry, builds an entry for each and keeps
 * details panel, navigation links and mod order in step with what the user selects, toggles or
 * drags. mod_details and entries run in parallel, and selected_index points into both. Free
 * functions reach the menu through mod_menu_element and with_mod_menu, which opens its context
 * around the work. A refresh requested that way only sets flags; the next Update event rebuilds
 * the list. "Configure" fills a sub-menu in a second context and then swaps the two on screen.
 */
#include "mod_menu.hpp"

#include "lumarc/texture_pack_actions.hpp"
#include "menu_style.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/settings_files.hpp"
#include "zorvek/game/supported_game.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/platform/file_picker.hpp"
#include "zorvek/platform/open_folder.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/ui/core/render_interface.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/mod_menu.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

namespace zorvekui {

namespace {

using namespace menu_style;

// An entry's view is a 120 dp thumbnail with 4 dp of padding above and below, 128 dp together, so
// the gap is as tall as the entry lifted out of the list.
constexpr float drop_gap_height = 128.0f;
constexpr Colour bar_tint{0, 0, 0, 89};
constexpr Colour rule_colour{255, 255, 255, 25};

// The one element "zorvek-mod-menu" of the loaded documents, and the sub-menu's context.
std::atomic<ElementModMenu*> mod_menu_element{nullptr};
// Kept outside ModMenu so that a menu built later finds the context still there and uses it again.
ContextId config_sub_menu_context = ContextId::none();

// Lets the document loader create an element of the given class for a custom tag. The tag is
// copied into a string for the constructor, and the caller owns the result.
template <typename Instanced>
class ElementInstancerFor final : public uidoc::ElementInstancer {
public:
    std::unique_ptr<uidoc::Element> instance_element(uidoc::Document&, std::string_view tag) override {
        return std::make_unique<Instanced>(std::string(tag));
    }
};

// Runs the work on the built mod menu with its context open on the thread, and the thread's open
// context (another menu's, such as the sub-menu's when its "Back" is pressed) open again after.
// Nothing without a mod menu.
template <typename Work>
void with_mod_menu(Work&& work) {
    ElementModMenu* element = mod_menu_element.load();
    if (element == nullptr)
        return;
    // An element can be registered while its document has no context; that counts as having no
    // menu.
    ContextId context = get_mod_menu_context_id();
    if (context == ContextId::none())
        return;
    ContextId reopen = try_close_current_context();
    context.open();
    work(*element->get_mod_menu());
    context.close();
    if (!(reopen == ContextId::none()))
        reopen.open();
}

// The element of the tab headers of the menu document's tab set ("config_tabset"), and the set.
uidoc::ElementTabSet* find_tab_set(ModMenu& menu) {
    // Null when the menu has no document, the id is not found or the element is not a tab set:
    // dynamic_cast turns both a null pointer and a wrong type into null.
    uidoc::Document* document = menu.get_rml_element()->owner_document();
    return document == nullptr
               ? nullptr
               : dynamic_cast<uidoc::ElementTabSet*>(document->get_element_by_id("config_tabset"));
}

// Searches the direct children only and gives the first one tagged "tabs", or null.
uidoc::Element* find_tab_headers(uidoc::ElementTabSet& tab_set) {
    for (size_t i = 0; i < tab_set.child_count(); ++i) {
        if (tab_set.child(i)->tag() == "tabs")
            return tab_set.child(i);
    }
    return nullptr;
}

Button* make_footer_button(ContextId context, Element* footer, std::string_view text) {
    return context.create_button(footer, text, ButtonStyle::Primary);
}

} // namespace

// The instancers are static because the returned list holds only pointers to them, which are used
// after this call has ended.
std::vector<CustomElement> menu_custom_elements() {
    static ElementInstancerFor<ElementModMenu> mod_menu_instancer;
    static ElementInstancerFor<ElementConfigSubMenu> sub_menu_instancer;
    return {{"zorvek-mod-menu", &mod_menu_instancer}, {"zorvek-config-sub-menu", &sub_menu_instancer}};
}

// The id "abc" gives "?/mods/abc/thumb". The image bytes are queued under this string, the views
// name it as their source and refresh_mods releases it, so all of them have to build it here.
std::string get_mod_thumbnail_path(std::string_view mod_id) {
    return "?/mods/" + std::string(mod_id) + "/thumb";
}

ContextId get_mod_menu_context_id() {
    ElementModMenu* element = mod_menu_element.load();
    return element == nullptr ? ContextId::none() : get_context_from_document(element->owner_document());
}

ContextId get_config_sub_menu_context_id() {
    return config_sub_menu_context;
}

ElementModMenu::ElementModMenu(std::string tag) : MenuHoldingElement(std::move(tag)) {
    mod_menu_element.store(this);
}

// Clears the pointer only if it still names this element. When another element has registered
// itself before this one is destroyed, that registration stays.
ElementModMenu::~ElementModMenu() {
    ElementModMenu* self = this;
    mod_menu_element.compare_exchange_strong(self, nullptr);
}

// Needs the menu's context open, since every widget is created in the current one. The list starts
// out empty and is filled by the first refresh_mods.
ModMenu::ModMenu(Element* parent) : Element(parent, 0, "div", false), mod_game_id(zorvek::mod_game_id) {
    ContextId context = get_current_context();
    set_display(display_flex);
    set_flex(1, 1, 100, Unit::Percent);
    set_flex_direction(direction_column);
    set_align_items(align_center);
    set_justify_content(justify_flex_start);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);

    body = context.add_resource(std::make_unique<Container>(this, direction_row, justify_flex_start, 0));
    body->set_flex(1, 1, 100, Unit::Percent);
    body->set_width(100, Unit::Percent);
    body->set_height(100, Unit::Percent);

    list_column =
        context.add_resource(std::make_unique<Container>(body, direction_column, justify_center, 0));
    list_column->set_display(display_block);
    list_column->set_flex_basis(100, Unit::Percent);
    list_column->set_align_items(align_center);
    list_column->set_height(100, Unit::Percent);
    list_column->set_background_color(bar_tint);
    list_column->set_border_bottom_left_radius(16, Unit::Dp);
    list = context.add_resource(std::make_unique<ScrollContainer>(list_column, ScrollDirection::Vertical));

    details_panel = context.add_resource(std::make_unique<ModDetailsPanel>(body));
    details_panel->set_mod_toggled_callback([this](bool enabled) {
        if (const zorvek::mods::ModDetails* mod = selected_mod())
            zorvek::mods::enable_mod(mod->mod_id, enabled);
        // Dependencies follow an enabled mod, so every entry may have changed.
        for (size_t i = 0; i < entries.size() && i < mod_details.size(); ++i)
            entries[i]->get_view()->set_opacity(is_in_use(mod_details[i].mod_id) ? 1.0f : 0.5f);
    });
    details_panel->set_mod_configure_pressed_callback([this] { mod_configure_requested(); });

    // Takes the body's place when there are no mods. The empty elements before and after the label
    // make space-between put the label in the middle.
    no_mods_container =
        context.add_resource(std::make_unique<Container>(this, direction_column, justify_space_between, 0));
    no_mods_container->set_flex(1, 1, 100, Unit::Percent);
    no_mods_container->set_display(display_none);
    create_element(context, no_mods_container);
    context.create_label(no_mods_container, "You have no mods. Go get some!", LabelStyle::Large);
    create_element(context, no_mods_container);

    footer = context.add_resource(std::make_unique<Container>(this, direction_row, justify_flex_start, 0));
    footer->set_width(100, Unit::Percent);
    footer->set_align_items(align_center);
    footer->set_background_color(bar_tint);
    footer->set_border_top_width(1.1f, Unit::Dp);
    footer->set_border_top_color(rule_colour);
    footer->set_padding(20, Unit::Dp);
    footer->set_gap(20, Unit::Dp);
    footer->set_border_bottom_left_radius(16, Unit::Dp);
    footer->set_border_bottom_right_radius(16, Unit::Dp);
    install_button = make_footer_button(context, footer, "Install Mods");
    install_button->add_pressed_callback([this] { open_install_dialog(); });
    // Takes all the spare width of the row, which keeps "Install Mods" at the left and pushes the
    // two buttons after it to the right.
    Element* filler = create_element(context, footer);
    filler->set_flex_grow(1);
    filler->set_flex_shrink(0);
    refresh_button = make_footer_button(context, footer, "Refresh");
    refresh_button->add_pressed_callback([this] { refresh_mods(true); });
    refresh_button->set_nav_manual(NavDirection::Up, "#tab_mods");
    open_folder_button = make_footer_button(context, footer, "Open Mods Folder");
    open_folder_button->add_pressed_callback([this] { open_mods_folder(); });
    open_folder_button->set_nav_manual(NavDirection::Up, "#tab_mods");

    // A single view that stands in for the entry being dragged. Its absolute position keeps it out
    // of the column's layout, and it stays hidden except during a drag.
    drag_view = context.add_resource(std::make_unique<ModEntryView>(this));
    drag_view->set_display(display_none);
    drag_view->set_position(position_absolute);
    drag_view->set_style_enabled("checked", true);

    load_config_sub_menu();
}

// Called with the menu's context open, so that one is closed while the sub-menu's context is in
// use and opened again at the end.
void ModMenu::load_config_sub_menu() {
    ContextId reopen = try_close_current_context();
    if (!config_sub_menu_context.exists())
        config_sub_menu_context = create_context_from_file(zorvek::get_asset_path("config_sub_menu.rml"));
    config_sub_menu_context.open();
    // The pointer is taken only if the element has the expected type; mod_configure_requested
    // checks it for null before using it.
    if (auto* element = dynamic_cast<ElementConfigSubMenu*>(
            config_sub_menu_context.get_document()->get_element_by_id("config_sub_menu")))
        config_sub_menu = element->get_config_sub_menu_element();
    config_sub_menu_context.close();
    if (!(reopen == ContextId::none()))
        reopen.open();
}

// Checks against both vectors because they can differ in length: after a drop mod_details is read
// again while the entries stay. The pointer leads into mod_details and is good only until that is
// next assigned.
const zorvek::mods::ModDetails* ModMenu::selected_mod() const {
    if (selected_index < 0 || size_t(selected_index) >= mod_details.size() ||
        size_t(selected_index) >= entries.size())
        return nullptr;
    return &mod_details[size_t(selected_index)];
}

// A mod counts as in use when the user enabled it or when another enabled mod requires it.
bool ModMenu::is_in_use(const std::string& mod_id) const {
    return zorvek::mods::is_mod_enabled(mod_id) || zorvek::mods::is_mod_auto_enabled(mod_id);
}

// The index has to be valid in both vectors; nothing is checked here.
void ModMenu::show_entry(size_t index) {
    const zorvek::mods::ModDetails& mod = mod_details[index];
    entries[index]->get_view()->show_mod(mod.display_name, mod.short_description,
                                         get_mod_thumbnail_path(mod.mod_id), is_in_use(mod.mod_id));
}

// Leaves the rebuilding to process_event, so entries and mod_details stay unchanged during this
// call.
void ModMenu::request_refresh(bool rescan) {
    refresh_requested = true;
    rescan_requested = rescan;
    queue_update();
}

void ModMenu::process_event(const Event& event) {
    if (event.type != EventType::Update)
        return;
    if (refresh_requested) {
        refresh_mods(rescan_requested);
        refresh_requested = rescan_requested = false;
    }
    const bool game_started = zorvek::is_game_started();
    if (game_started) {
        install_button->set_enabled(false);
        refresh_button->set_enabled(false);
    }
    // The same condition as toggle_allowed in mod_selected, turned round. It is tested again here
    // because the game can start while a mod stays selected, and a mod that can't be switched at
    // runtime must then lose its toggle.
    if (const zorvek::mods::ModDetails* mod = selected_mod()) {
        if (zorvek::mods::is_mod_auto_enabled(mod->mod_id) || (!mod->runtime_toggleable && game_started))
            details_panel->disable_toggle();
    }
}

void ModMenu::refresh_mods(bool rescan) {
    // Releases the images of the old list before their paths are forgotten; create_mod_list queues
    // them anew, so a thumbnail changed on disk can show after a rescan.
    for (const std::string& path : loaded_thumbnails)
        release_image(path);
    loaded_thumbnails.clear();
    if (rescan)
        zorvek::mods::scan_mods();
    // Without a rescan this still picks up what the registry holds now, such as a new order.
    mod_details = zorvek::mods::get_mod_details(mod_game_id);
    create_mod_list();
}

// Rebuilds the widgets from mod_details. Afterwards there is one more spacer than entries: spacer
// i lies above entry i and the last one below them all, so each possible drop position from 0 to
// entries.size() has its spacer.
void ModMenu::create_mod_list() {
    ContextId context = get_current_context();
    list->clear_children();
    entries.clear();
    spacers.clear();
    for (size_t i = 0; i < mod_details.size(); ++i) {
        const std::string thumbnail_path = get_mod_thumbnail_path(mod_details[i].mod_id);
        const std::vector<uint8_t>& thumbnail = zorvek::mods::get_mod_thumbnail(mod_details[i].mod_id);
        // A mod without a thumbnail queues nothing and is not remembered for release.
        if (!thumbnail.empty()) {
            queue_image_from_bytes_file(thumbnail_path, thumbnail);
            loaded_thumbnails.insert(thumbnail_path);
        }
        spacers.push_back(context.add_resource(std::make_unique<ModEntrySpacer>(list)));
        auto* entry = context.add_resource(std::make_unique<ModEntryButton>(list, uint32_t(i)));
        // The callbacks carry the entry's index, which stays right because entries are created in
        // the order of mod_details and never moved.
        entry->set_selected_callback([this](uint32_t index) { mod_selected(int32_t(index)); });
        entry->set_drag_callback([this](uint32_t index, const EventDrag& drag) { mod_dragged(index, drag); });
        entries.push_back(entry);
        show_entry(i);
    }
    if (!entries.empty()) {
        entries.front()->set_nav_manual(NavDirection::Up, "#tab_mods");
        // Links the last entry and "Install Mods" both ways, so that the footer can be reached
        // from the list and left again.
        entries.back()->set_nav(NavDirection::Down, install_button);
        install_button->set_nav(NavDirection::Up, entries.back());
    } else {
        install_button->set_nav_manual(NavDirection::Up, "#tab_mods");
    }
    // The tab headers' way down names the first entry by its id, and that entry has just been
    // replaced. It has to run after the loop, when entries is filled.
    if (uidoc::ElementTabSet* tab_set = find_tab_set(*this);
        tab_set != nullptr && tab_set->active_tab() == zorvek::config_tab_index(4))
        update_mods_tab_navigation();
    spacers.push_back(context.add_resource(std::make_unique<ModEntrySpacer>(list)));
    // Given its size here because a drag writes one midline for each entry by index.
    entry_midlines.assign(entries.size(), 0.0f);
    body->set_display(entries.empty() ? display_none : display_flex);
    no_mods_container->set_display(entries.empty() ? display_flex : display_none);
    // Selecting the first mod fills the details panel, which would otherwise still show a mod from
    // the old list.
    if (!entries.empty())
        mod_selected(0);
}

// Safe to repeat for the same index: the mark is taken off and put back. If the index has no mod,
// the panel keeps what it showed before.
void ModMenu::mod_selected(int32_t index) {
    if (selected_mod() != nullptr)
        entries[size_t(selected_index)]->get_view()->set_style_enabled("checked", false);
    selected_index = index;
    const zorvek::mods::ModDetails* mod = selected_mod();
    if (mod == nullptr)
        return;
    const bool has_options = !zorvek::mods::get_mod_config_schema(mod->mod_id).options.empty();
    const bool auto_enabled = zorvek::mods::is_mod_auto_enabled(mod->mod_id);
    const bool enabled = zorvek::mods::is_mod_enabled(mod->mod_id) || auto_enabled;
    // A mod required by another can't be switched off by hand. Any other can be switched before
    // the game starts, and afterwards only if it is toggleable at runtime.
    const bool toggle_allowed = !auto_enabled && (mod->runtime_toggleable || !zorvek::is_game_started());
    details_panel->set_mod_details(*mod, get_mod_thumbnail_path(mod->mod_id), enabled, toggle_allowed,
                                   auto_enabled, has_options);
    ModEntryButton* entry = entries[size_t(index)];
    entry->get_view()->set_style_enabled("checked", true);
    // Has to follow set_mod_details, which settles whether the toggle is enabled.
    details_panel->setup_mod_navigation(entry);

    Element* toggle = details_panel->get_enable_toggle();
    Element* configure = details_panel->get_configure_button();
    // These buttons lead up to "Configure" first, then to the toggle, and to the tab header when
    // neither can be used, so the focus doesn't land on a disabled control.
    for (Button* button : {refresh_button, open_folder_button}) {
        if (has_options)
            button->set_nav(NavDirection::Up, configure);
        else if (toggle_allowed)
            button->set_nav(NavDirection::Up, toggle);
        else
            button->set_nav_manual(NavDirection::Up, "#tab_mods");
    }
    // From the list the order is the other way round: the toggle comes first and "Configure" is
    // the fallback.
    if (toggle_allowed)
        entry->set_nav(NavDirection::Right, toggle);
    else if (has_options)
        entry->set_nav(NavDirection::Right, configure);
    else
        entry->set_nav_none(NavDirection::Right);
}

// Handles one drag in three phases. Start measures the list and swaps the entry for drag_view,
// Move shifts the gap to the spacer under the pointer, and End stores the new order. During the
// drag drop_index names the spacer that is open.
void ModMenu::mod_dragged(uint32_t index, const EventDrag& drag) {
    if (index >= entries.size() || index >= mod_details.size())
        return;
    ModEntryButton* dragged = entries[index];
    switch (drag.phase) {
    case DragPhase::Start: {
        // Measured once, before the entry is hidden and gaps begin to move. Move compares with
        // these fixed positions, so an opening gap can't change the drop position by shifting the
        // entries.
        for (size_t k = 0; k < entries.size(); ++k)
            entry_midlines[k] = entries[k]->get_absolute_top() + 0.5f * entries[k]->get_client_height();
        const float width = dragged->get_client_width();
        const float height = dragged->get_client_height();
        const float left = dragged->get_absolute_left();
        const float top = dragged->get_absolute_top();
        const float menu_left = get_absolute_left();
        dragged->set_display(display_none);
        dragged->get_view()->set_style_enabled("focus", false);
        dragged->get_view()->queue_update();
        const zorvek::mods::ModDetails& mod = mod_details[index];
        drag_view->show_mod(mod.display_name, mod.short_description, get_mod_thumbnail_path(mod.mod_id),
                            is_in_use(mod.mod_id));
        drag_view->set_display(display_flex);
        drag_start_x = drag.x;
        drag_start_y = drag.y;
        drag_view_left = left - menu_left;
        drag_view_top = top - 0.5f * height;
        drag_view->set_left(drag_view_left, Unit::Px);
        drag_view->set_top(drag_view_top, Unit::Px);
        drag_view->set_width(width, Unit::Px);
        drag_view->set_height(height, Unit::Px);
        drop_index = index;
        // Opens at once instead of growing, so the entries below don't slide up into the place of
        // the hidden one.
        spacers[index]->jump_to_height(drop_gap_height);
        break;
    }
    case DragPhase::Move: {
        // Counts the midlines at or above the pointer. With midlines 60, 188 and 316, y = 200
        // gives 2, the spacer before the third entry; y = 400 gives 3, the spacer after the last.
        // The search relies on the midlines rising down the list.
        const auto first_below = std::upper_bound(entry_midlines.begin(), entry_midlines.end(), drag.y);
        const auto new_drop_index = uint32_t(first_below - entry_midlines.begin());
        // Adds the pointer's travel to the view's starting position: a drag begun at x = 300 with
        // the view at 40 puts it at 50 when the pointer reaches 310.
        drag_view->set_left(drag.x - drag_start_x + drag_view_left, Unit::Px);
        drag_view->set_top(drag.y - drag_start_y + drag_view_top, Unit::Px);
        // Heights are retargeted only when the position changes; the old gap closes while the new
        // one opens.
        if (new_drop_index != drop_index) {
            spacers[drop_index]->set_target_height(0);
            spacers[new_drop_index]->set_target_height(drop_gap_height);
            drop_index = new_drop_index;
        }
        break;
    }
    case DragPhase::End: {
        dragged->set_display(display_block);
        dragged->get_view()->set_style_enabled("checked", false);
        spacers[drop_index]->jump_to_height(0);
        drag_view->set_display(display_none);
        // Spacer positions still count the dragged mod itself, so a place below it is one too high
        // once the mod is taken out. Moving mod 0 to spacer 2 of three mods makes it mod 1; moving
        // mod 2 to spacer 0 needs no change.
        if (drop_index > index)
            --drop_index;
        zorvek::mods::set_mod_index(mod_game_id, mod_details[index].mod_id, drop_index);
        mod_details = zorvek::mods::get_mod_details(mod_game_id);
        // The registry may list another number of mods now (a mod closed meanwhile): only the
        // entries that still have a mod are refilled.
        for (size_t k = 0; k < entries.size() && k < mod_details.size(); ++k)
            show_entry(k);
        // The buttons have not moved, so the mark goes to the one that now shows the dropped mod.
        if (drop_index < entries.size()) {
            entries[drop_index]->get_view()->set_style_enabled("checked", true);
            selected_index = int32_t(drop_index);
        }
        break;
    }
    }
}

void ModMenu::open_install_dialog() {
    zorvek::open_file_dialog_multiple([](bool chosen, const std::vector<std::filesystem::path>& paths) {
        if (!chosen)
            return;
        // drop_files runs with no context open on this thread; the one that was open is restored
        // afterwards.
        ContextId reopen = try_close_current_context();
        drop_files(paths);
        if (!(reopen == ContextId::none()))
            reopen.open();
    });
}

void ModMenu::open_mods_folder() {
    // Whether a browser opened is not the menu's business.
    zorvek::platform::open_folder(zorvek::mods::get_mods_folder_path());
}

// Fills the sub-menu from the mod's option schema and its stored values, then shows it in place of
// the mod menu. Does nothing without a selected mod or a sub-menu.
void ModMenu::mod_configure_requested() {
    const zorvek::mods::ModDetails* mod = selected_mod();
    if (mod == nullptr || config_sub_menu == nullptr)
        return;
    // Copied so that the rest doesn't depend on the pointer into mod_details.
    const std::string mod_id = mod->mod_id;
    const std::string display_name = mod->display_name;
    ContextId reopen = try_close_current_context();
    config_sub_menu_context.open();
    config_sub_menu->clear_options();
    const auto on_index = [this](const std::string& id, uint32_t value) {
        mod_config_option_changed(id, value);
    };
    for (const zorvek::mods::ConfigOption& option : zorvek::mods::get_mod_config_schema(mod_id).options) {
        const zorvek::mods::ConfigValueVariant value = zorvek::mods::get_mod_config_value(mod_id, option.id);
        // An option without a value is not shown.
        if (std::holds_alternative<std::monostate>(value))
            continue;
        // Asked before the general cases, because the texture pack switch needs a callback that
        // does more than store the value.
        if (handle_special_config_options(option, value))
            continue;
        // A stored value of another type than the option's is left out like an empty one.
        switch (option.type) {
        case zorvek::mods::ConfigOptionType::Enum:
            if (const auto* index = std::get_if<uint32_t>(&value))
                config_sub_menu->add_radio_option(
                    option.id, option.name, option.description, *index,
                    std::get<zorvek::mods::ConfigOptionEnum>(option.variant).options, on_index);
            break;
        case zorvek::mods::ConfigOptionType::Number:
            if (const auto* number = std::get_if<double>(&value)) {
                const auto& shape = std::get<zorvek::mods::ConfigOptionNumber>(option.variant);
                config_sub_menu->add_slider_option(option.id, option.name, option.description, *number,
                                                   shape.min, shape.max, shape.step, shape.percent,
                                                   [this](const std::string& id, double changed) {
                                                       mod_config_option_changed(id, changed);
                                                   });
            }
            break;
        case zorvek::mods::ConfigOptionType::String:
            if (const auto* text = std::get_if<std::string>(&value))
                config_sub_menu->add_text_option(option.id, option.name, option.description, *text,
                                                 [this](const std::string& id, const std::string& changed) {
                                                     mod_config_option_changed(id, changed);
                                                 });
            break;
        }
    }
    config_sub_menu->set_display_name(display_name);
    // The sub-menu is complete and the caller's context restored before the two contexts are
    // swapped on screen.
    config_sub_menu_context.close();
    if (!(reopen == ContextId::none()))
        reopen.open();
    hide_context(get_mod_menu_context_id());
    show_context(config_sub_menu_context);
}

// True means that the option has been dealt with and the caller must not add it again, even when
// nothing was added for it.
bool ModMenu::handle_special_config_options(const zorvek::mods::ConfigOption& option,
                                            const zorvek::mods::ConfigValueVariant& value) {
    if (!merva64::renderer::is_texture_pack_enable_option(option, true))
        return false;
    const auto* index = std::get_if<uint32_t>(&value);
    if (index == nullptr)
        return true; // the switch with a value of another type is left out
    config_sub_menu->add_radio_option(
        option.id, option.name, option.description, *index,
        std::get<zorvek::mods::ConfigOptionEnum>(option.variant).options,
        [this](const std::string& id, uint32_t changed) {
            // Stores the choice first, then applies it to the selected mod's pack: index 0
            // disables the pack, any other index enables it.
            mod_config_option_changed(id, changed);
            if (const zorvek::mods::ModDetails* mod = selected_mod()) {
                if (changed != 0)
                    merva64::renderer::secondary_enable_texture_pack(mod->mod_id);
                else
                    merva64::renderer::secondary_disable_texture_pack(mod->mod_id);
            }
        });
    return true;
}

// The three overloads store a value for the mod selected at the time of the change, not one
// remembered when the options were built. Each keeps its own type, so an enum's index is passed on
// as uint32_t and a slider's value as double.
void ModMenu::mod_config_option_changed(const std::string& option_id, uint32_t value) {
    if (const zorvek::mods::ModDetails* mod = selected_mod())
        zorvek::mods::set_mod_config_value(mod->mod_id, option_id, value);
}

void ModMenu::mod_config_option_changed(const std::string& option_id, double value) {
    if (const zorvek::mods::ModDetails* mod = selected_mod())
        zorvek::mods::set_mod_config_value(mod->mod_id, option_id, value);
}

void ModMenu::mod_config_option_changed(const std::string& option_id, const std::string& value) {
    if (const zorvek::mods::ModDetails* mod = selected_mod())
        zorvek::mods::set_mod_config_value(mod->mod_id, option_id, value);
}

// Returns before the list is rebuilt; the menu does that on its next Update event.
void update_mod_list(bool rescan) {
    with_mod_menu([&](ModMenu& menu) { menu.request_refresh(rescan); });
}

// Only asks for an Update event, in which the menu checks again which buttons the running game
// disables. The list stays as it is.
void update_mod_menu() {
    with_mod_menu([](ModMenu& menu) { menu.queue_update(); });
}

void focus_mod_configure_button() {
    with_mod_menu([](ModMenu& menu) { menu.get_details_panel()->get_configure_button()->focus(); });
}

// Points the way down from every tab header at the first mod entry. It opens the menu's context
// itself and restores the previous one, so create_mod_list can call it in the middle of its work.
void update_mods_tab_navigation() {
    with_mod_menu([](ModMenu& menu) {
        uidoc::ElementTabSet* tab_set = find_tab_set(menu);
        uidoc::Element* headers = tab_set == nullptr ? nullptr : find_tab_headers(*tab_set);
        if (headers == nullptr)
            return;
        const std::vector<ModEntryButton*>& entries = menu.get_entries();
        // With an empty list the link goes back to "auto", since the id of a removed entry would
        // lead nowhere.
        const uidoc::Property down =
            entries.empty()
                ? uidoc::Property::keyword_value(uidoc::keyword_index(uidoc::PropertyId::NavDown, "auto"))
                : uidoc::Property::string_value("#" + entries.front()->get_id());
        for (size_t i = 0; i < headers->child_count(); ++i)
            headers->child(i)->set_property(uidoc::PropertyId::NavDown, down);
    });
}

} // namespace zorvekui
