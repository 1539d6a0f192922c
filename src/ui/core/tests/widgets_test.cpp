/*
 * Checks widgets built in code without comparing pictures: which properties they set, which of
 * their named styles win, and which events reach their callbacks. The widget tests build under the
 * fixture's root and follow one of two paths. Either they hand an event straight to handle_event
 * and check its effect at once, or they run frame() first because shown text, a laid-out place or
 * focus is needed. Variants sit in tables whose rows pair an input with its expected outcome. The
 * last two tests need no widget: they check colour arithmetic, and one swaps the UI clock and has
 * to put it back.
 */
#include "support/widget_fixture.hpp"
#include "zorvek/ui/core/callback_queue.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;
using uidoc::Property;
using uidoc::PropertyId;

class WidgetTest : public WidgetFixture {};

// Looks only at what the style itself stores, so a property left unset is told apart from one set
// to its usual value.
bool has_own(const Style& style, PropertyId property) {
    return style.properties().contains(property);
}

TEST_F(WidgetTest, ButtonsTintOnlyPrimaryAndSecondaryAndEveryStyleBrightensItsTextOnHover) {
    // An empty rgb means the style must set no background or border colour of its own. The cast
    // value 6 runs through the same checks, so it too must get the text colours for hover and
    // disabled.
    const struct {
        ButtonStyle style;
        std::optional<Colour> rgb;
    } cases[] = {
        {ButtonStyle::Primary, Colour{185, 125, 242, 0}},
        {ButtonStyle::Secondary, Colour{23, 214, 232, 0}},
        {ButtonStyle::Tertiary, std::nullopt},
        {ButtonStyle::Success, std::nullopt},
        {ButtonStyle::Danger, std::nullopt},
        {ButtonStyle::Warning, std::nullopt},
        {ButtonStyle(6), std::nullopt},
    };
    // A new button per row keeps the hover and disabled styles switched on by one row out of the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(uint32_t(c.style));
        auto* button = make<Button>(root(), "OK", c.style);
        // Dereferences c.rgb, so it may be called only inside the if (c.rgb) blocks. The alpha
        // stored in the table is 0 and never used; the checks supply it.
        const auto tinted = [&](uint8_t alpha) {
            return Colour{c.rgb->red, c.rgb->green, c.rgb->blue, alpha};
        };
        EXPECT_EQ(colour_of(*button, PropertyId::Color), (Colour{204, 204, 204, 255}));
        EXPECT_EQ(has_own(*button, PropertyId::BackgroundColor), c.rgb.has_value());
        EXPECT_EQ(has_own(*button, PropertyId::BorderTopColor), c.rgb.has_value());
        // The checks read a different border side in each state, so a colour missing from one side
        // shows up in some step.
        if (c.rgb) {
            EXPECT_EQ(colour_of(*button, PropertyId::BorderLeftColor), tinted(204));
            EXPECT_EQ(colour_of(*button, PropertyId::BackgroundColor), tinted(13));
        }
        button->set_style_enabled("hover", true);
        EXPECT_EQ(colour_of(*button, PropertyId::Color), (Colour{242, 242, 242, 255}));
        if (c.rgb) {
            EXPECT_EQ(colour_of(*button, PropertyId::BorderBottomColor), tinted(255));
            EXPECT_EQ(colour_of(*button, PropertyId::BackgroundColor), tinted(76));
        }
        // Disabled cuts the tint's alpha to a quarter, rounded down: the hovered border goes from
        // 255 to 63 and the hovered background from 76 to 19. Text goes from 255 to 128.
        button->set_style_enabled("disabled", true); // hover-while-disabled comes last and wins
        EXPECT_EQ(colour_of(*button, PropertyId::Color), (Colour{242, 242, 242, 128}));
        if (c.rgb) {
            EXPECT_EQ(colour_of(*button, PropertyId::BorderRightColor), tinted(63));
            EXPECT_EQ(colour_of(*button, PropertyId::BackgroundColor), tinted(19));
        }
        // With hover off, the plain disabled values must return, again a quarter of the enabled
        // ones: border 204 to 51, background 13 to 3.
        button->set_style_enabled("hover", false);
        EXPECT_EQ(colour_of(*button, PropertyId::Color), (Colour{204, 204, 204, 128}));
        if (c.rgb) {
            EXPECT_EQ(colour_of(*button, PropertyId::BorderRightColor), tinted(51));
            EXPECT_EQ(colour_of(*button, PropertyId::BackgroundColor), tinted(3));
        }
    }
}

TEST_F(WidgetTest, ADisabledButtonRunsNoCallbackAndShowsNoHover) {
    auto* button = make<Button>(root(), "Go", ButtonStyle::Primary);
    std::vector<int> calls;
    button->add_pressed_callback([&] { calls.push_back(1); });
    button->add_pressed_callback([&] { calls.push_back(2); });
    // Both callbacks have run by the time handle_event returns, in the order they were added; no
    // frame is needed.
    button->handle_event({EventType::Click, EventClick{1, 1}});
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    // Disabling has to change the element as well as the style: it can no longer take focus, and
    // the pointer cursor is replaced by an empty value.
    button->set_enabled(false);
    EXPECT_TRUE(button->is_style_enabled("disabled"));
    EXPECT_EQ(button->get_rml_element()->property(PropertyId::Focus),
              *uidoc::parse_property_value(PropertyId::Focus, "none"));
    EXPECT_EQ(button->get_rml_element()->property(PropertyId::Cursor), Property::string_value(""));
    button->handle_event({EventType::Click, EventClick{1, 1}});
    button->handle_event({EventType::Hover, EventHover{true}});
    // The two calls are those of the first click, so the click sent while disabled added none.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(button->is_style_enabled("hover"));

    button->set_enabled(true);
    EXPECT_FALSE(button->is_style_enabled("disabled"));
    EXPECT_EQ(button->get_rml_element()->property(PropertyId::Cursor), Property::string_value("pointer"));
    // The same hover event that was refused above now takes effect, which shows that enabling
    // undoes the whole block.
    button->handle_event({EventType::Hover, EventHover{true}});
    button->handle_event({EventType::Focus, EventFocus{true}});
    EXPECT_TRUE(button->is_style_enabled("hover"));
    EXPECT_TRUE(button->is_style_enabled("focus"));
}

TEST_F(WidgetTest, AButtonClickedWithTheMouseRunsItsCallbacksAndShowsItsText) {
    // The angle brackets check that the text is shown literally; read as markup, <me> would vanish
    // from the text content.
    auto* button = make<Button>(root(), "Press <me>", ButtonStyle::Secondary);
    int presses = 0;
    button->add_pressed_callback([&] { ++presses; });
    // Has to run before the checks below: the text reaches the element and the button gets its
    // place during a frame.
    frame();
    EXPECT_EQ(button->get_rml_element()->text_content(), "Press <me>");
    click_at(button->get_absolute_left() + 30, button->get_absolute_top() + 30);
    EXPECT_EQ(presses, 1);
}

// The focus event reaches the button's listener, which opens the context being shown: showing it
// from outside a frame once waited on the context's own lock for good.
TEST_F(WidgetTest, AButtonAsAutofocusElementIsFocusedWhenItsContextShows) {
    auto* button = make<Button>(root(), "Go", ButtonStyle::Primary);
    // Set before the first frame, so that the frame which shows the context finds the element to
    // focus.
    id.set_autofocus_element(button);
    frame();
    EXPECT_EQ(focused(), button->get_rml_element());
    EXPECT_TRUE(button->is_style_enabled("focus"));
}

TEST_F(WidgetTest, LabelStylesSetTheirFontsAndLargerValuesOnlyTheFontStyle) {
    // Sizes are in dp. In these rows the line height equals the font size, and the spacing is a
    // fixed share of it: 18 x 0.14 = 2.52, 28 x 0.11 = 3.08, 36 x 0.07 = 2.52. A spacing of 0 must
    // still be set explicitly, since it is looked up in the label's own properties.
    const struct {
        uint32_t style;
        float size, spacing, line;
        uint32_t weight;
        std::optional<Colour> colour;
    } cases[] = {
        {0, 18, 2.52f, 18, 400, Colour{185, 125, 242, 255}},
        {1, 20, 0, 20, 400, std::nullopt},
        {2, 28, 3.08f, 28, 700, std::nullopt},
        {3, 36, 2.52f, 36, 700, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        auto* label = make<Label>(root(), "text", LabelStyle(c.style));
        EXPECT_EQ(label->properties().at(PropertyId::FontSize), Property::length(c.size, uidoc::Unit::Dp));
        EXPECT_EQ(label->properties().at(PropertyId::LetterSpacing),
                  Property::length(c.spacing, uidoc::Unit::Dp));
        EXPECT_EQ(label->properties().at(PropertyId::LineHeight), Property::length(c.line, uidoc::Unit::Dp));
        // The expected weight goes through the property parser, so both sides have the form that
        // the parser gives a number such as 700.
        EXPECT_EQ(label->properties().at(PropertyId::FontWeight),
                  *uidoc::parse_property_value(PropertyId::FontWeight, std::to_string(c.weight)));
        EXPECT_EQ(has_own(*label, PropertyId::Color), c.colour.has_value());
        if (c.colour) {
            EXPECT_EQ(colour_of(*label, PropertyId::Color), *c.colour);
        }
    }
    // 4 is the first value past the table: none of the font measures or the colour may be set,
    // only the font style.
    auto* plain = make<Label>(root(), LabelStyle(4));
    for (PropertyId property : {PropertyId::FontSize, PropertyId::LetterSpacing, PropertyId::LineHeight,
                                PropertyId::FontWeight, PropertyId::Color})
        EXPECT_FALSE(has_own(*plain, property));
    EXPECT_EQ(plain->properties().at(PropertyId::FontStyle),
              *uidoc::parse_property_value(PropertyId::FontStyle, "normal"));
}

TEST_F(WidgetTest, TextInputSetTextShowsWithoutCallbacksAndATextEventCallsThemAll) {
    // The flag decides whether the text is readable: true leaves the type attribute out, false
    // makes it a password field.
    auto* field = make<TextInput>(root(), true);
    auto* password = make<TextInput>(root(), false);
    EXPECT_EQ(field->get_rml_element()->attribute("type"), nullptr);
    ASSERT_NE(password->get_rml_element()->attribute("type"), nullptr);
    EXPECT_EQ(*password->get_rml_element()->attribute("type"), "password");
    for (TextInput* input : {field, password}) {
        // The callbacks hold references to these two lists, so events for an input must be sent
        // within its own turn of the loop.
        std::vector<std::string> seen;
        std::vector<bool> focus;
        input->add_text_changed_callback([&](const std::string& text) { seen.push_back("a:" + text); });
        input->add_text_changed_callback([&](const std::string& text) { seen.push_back("b:" + text); });
        input->set_focus_callback([&](bool on) { focus.push_back(on); });
        // Text set by code must be readable back at once through both getters but must not be
        // reported, or a callback that sets the text would trigger itself.
        input->set_text("typed");
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(input->get_input_text(), "typed");
        EXPECT_EQ(input->text(), "typed");
        input->handle_event({EventType::Text, EventText{"new"}});
        EXPECT_EQ(seen, (std::vector<std::string>{"a:new", "b:new"}));
        EXPECT_EQ(input->text(), "new");
        input->handle_event({EventType::Focus, EventFocus{true}});
        input->handle_event({EventType::Focus, EventFocus{false}});
        EXPECT_EQ(focus, (std::vector<bool>{true, false}));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(input->get_input_value()));
    }
}

TEST_F(WidgetTest, TypingIntoAFocusedTextInputReportsTheText) {
    auto* field = make<TextInput>(root(), true);
    field->set_width(300, Unit::Px);
    std::vector<std::string> seen;
    field->add_text_changed_callback([&](const std::string& text) { seen.push_back(text); });
    frame();
    // Focus comes after a frame and before the typing, because the SDL text event names no element
    // and goes to the focused one.
    ASSERT_TRUE(field->focus());
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::snprintf(text.text.text, sizeof text.text.text, "hi");
    frame({text});
    frame({key_down(SDLK_RETURN, SDL_SCANCODE_RETURN)});
    // Only the latest report is compared, so the number of reports made while typing and on Return
    // is left open.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "hi");
    EXPECT_EQ(field->text(), "hi");
}

// A press counts on the left button going down, not on its release or on a click event; a drag
// counts in either phase tried here.
TEST_F(WidgetTest, ClickablesReportLeftPressesAndDragsOnlyWhileEnabled) {
    const EventMouseButton left_press{3, 4, MouseButton::Left, true};
    const struct {
        const char* what;
        bool enabled;
        Event event;
        size_t presses, drags;
    } cases[] = {
        {"left press", true, {EventType::MouseButton, left_press}, 1, 0},
        {"right press",
         true,
         {EventType::MouseButton, EventMouseButton{3, 4, MouseButton::Right, true}},
         0,
         0},
        {"middle press",
         true,
         {EventType::MouseButton, EventMouseButton{3, 4, MouseButton::Middle, true}},
         0,
         0},
        {"left release",
         true,
         {EventType::MouseButton, EventMouseButton{3, 4, MouseButton::Left, false}},
         0,
         0},
        {"click", true, {EventType::Click, EventClick{3, 4}}, 0, 0},
        {"drag", true, {EventType::Drag, EventDrag{3, 4, DragPhase::Move}}, 0, 1},
        {"disabled press", false, {EventType::MouseButton, left_press}, 0, 0},
        {"disabled drag", false, {EventType::Drag, EventDrag{3, 4, DragPhase::End}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* clickable = make<Clickable>(root(), true);
        std::vector<std::pair<float, float>> presses;
        std::vector<DragPhase> drags;
        clickable->add_pressed_callback([&](float x, float y) { presses.push_back({x, y}); });
        clickable->add_dragged_callback([&](float x, float y, DragPhase phase) {
            EXPECT_EQ(x, 3.0f);
            EXPECT_EQ(y, 4.0f);
            drags.push_back(phase);
        });
        // Enabled is set before the events, since it decides whether they are passed on.
        clickable->set_enabled(c.enabled);
        clickable->handle_event(c.event);
        // Sent in every row, so the hover style must follow the enabled flag whatever the first
        // event was.
        clickable->handle_event({EventType::Hover, EventHover{true}});
        EXPECT_EQ(presses.size(), c.presses);
        if (!presses.empty()) {
            EXPECT_EQ(presses[0], (std::pair{3.0f, 4.0f}));
        }
        EXPECT_EQ(drags.size(), c.drags);
        EXPECT_EQ(clickable->is_style_enabled("hover"), c.enabled);
        EXPECT_EQ(clickable->is_style_enabled("disabled"), !c.enabled);
    }
    // Without dragging the element listens for no drag events and is not draggable.
    auto* plain = make<Clickable>(root(), false);
    // The whole value is compared, so adding or dropping any event kind for a clickable without
    // dragging fails here.
    EXPECT_EQ(plain->get_events_enabled(), 539u);
    EXPECT_FALSE(has_own(*plain, PropertyId::Drag));
}

TEST_F(WidgetTest, ScrollContainersScrollInTheirDirectionOnly) {
    const struct {
        uint32_t direction;
        bool x, y;
    } cases[] = {{0, true, false}, {1, false, true}, {2, false, false}};
    // Parsed once for OverflowX and compared with OverflowY too, as both hold the same keyword.
    const Property automatic = *uidoc::parse_property_value(PropertyId::OverflowX, "auto");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        auto* scroll = make<ScrollContainer>(root(), ScrollDirection(c.direction));
        EXPECT_EQ(scroll->properties().at(PropertyId::Width), Property::length(100, uidoc::Unit::Percent));
        EXPECT_EQ(scroll->properties().at(PropertyId::FlexBasis),
                  Property::length(100, uidoc::Unit::Percent));
        // has_own comes first so that at() is reached only for a property that is present. An
        // overflow that is absent or set to something other than auto both count as not scrolling.
        EXPECT_EQ(has_own(*scroll, PropertyId::OverflowX) &&
                      scroll->properties().at(PropertyId::OverflowX) == automatic,
                  c.x);
        EXPECT_EQ(has_own(*scroll, PropertyId::OverflowY) &&
                      scroll->properties().at(PropertyId::OverflowY) == automatic,
                  c.y);
        // The size limit goes with the scrolled axis: direction 0 limits the width, 1 the height,
        // 2 neither, while width and flex basis are 100% in all three.
        EXPECT_EQ(has_own(*scroll, PropertyId::MaxWidth), c.x);
        EXPECT_EQ(has_own(*scroll, PropertyId::MaxHeight), c.y);
    }
}

TEST_F(WidgetTest, FactoriesAddTheirWidgetsToTheContext) {
    Label* label = id.create_label(root(), "Title", LabelStyle::Large);
    Button* button = id.create_button(root(), "OK", ButtonStyle::Danger);
    Image* image = id.create_image(root(), "?/mod_api/7");
    Element* plain = create_element(id, root());
    // Without a parent the element is still created, but hangs in no tree.
    Element* loose = create_element(id, nullptr);
    EXPECT_EQ(label->get_resource_id().get(), label);
    EXPECT_EQ(button->get_resource_id().get(), button);
    EXPECT_EQ(image->get_resource_id().get(), image);
    EXPECT_EQ(plain->get_resource_id().get(), plain);
    EXPECT_EQ(loose->get_rml_element()->parent(), nullptr);
    EXPECT_EQ(image->get_rml_element()->tag(), "img");
    EXPECT_EQ(*image->get_rml_element()->attribute("src"), "?/mod_api/7");
    EXPECT_EQ(plain->get_events_enabled(), 0u);
    EXPECT_FALSE(plain->takes_text());
    // The element takes no text, so after the frame its content must still be empty.
    plain->set_text("ignored");
    frame();
    EXPECT_EQ(label->get_rml_element()->text_content(), "Title");
    EXPECT_EQ(button->get_rml_element()->text_content(), "OK");
    EXPECT_EQ(plain->get_rml_element()->text_content(), "");
    // rfind with start position 0 can match only at the beginning, so this tests for the prefix
    // and leaves the rest of the id open.
    EXPECT_EQ(label->get_id().rfind("Label-", 0), 0u);
    EXPECT_EQ(image->get_id().rfind("ImageView-", 0), 0u);
}

TEST(PulseColour, IsTheLightColourAtEachPeriodAndCyanHalfWayOnTheUiClock) {
    // With a period of 750 ms the light colour falls on multiples of 750 and cyan 375 later. The
    // last row is 750 x 10,000,500; cut to 32 bits it would leave a remainder of 704 instead of 0
    // and give another colour.
    const struct {
        uint64_t ms;
        Colour colour;
    } cases[] = {
        {0, {162, 239, 246, 255}},
        {375, {23, 214, 232, 255}},
        {750, {162, 239, 246, 255}},
        {1125, {23, 214, 232, 255}},
        {7'500'000, {162, 239, 246, 255}},
        {7'500'375, {23, 214, 232, 255}},
        {7'500'375'000, {162, 239, 246, 255}}, // past 32 bits of milliseconds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        // Adds all but one nanosecond of the next millisecond: 375 becomes 375,999,999 ns and must
        // still count as 375, so the time is rounded down.
        widget_clock_ns = c.ms * one_ms + 999'999; // below the next millisecond
        set_ui_clock([] { return widget_clock_ns; });
        EXPECT_EQ(get_pulse_color(750), c.colour);
    }
    // The clock outlasts the test, so leaving this out would keep later tests on the frozen time.
    // The loop uses EXPECT rather than ASSERT, so a failed row still gets here.
    set_ui_clock(nullptr);
}

// Channels, alpha included, are cut rather than rounded: half of 255 is 127.5 and gives 127, and
// from 1 to 0 at 0.25 is 0.75 and gives 0. At 0.999 red reaches 161.86 and gives 161; only t = 1
// gives the end colour 162.
TEST(LerpColour, TruncatesAndReachesTheEndExactly) {
    const struct {
        Colour a, b;
        float t;
        Colour result;
    } cases[] = {
        {{0, 0, 0, 0}, {255, 255, 255, 255}, 0.5f, {127, 127, 127, 127}},
        {{10, 20, 30, 40}, {20, 40, 60, 80}, 0.0f, {10, 20, 30, 40}},
        {{10, 20, 30, 40}, {20, 40, 60, 80}, 1.0f, {20, 40, 60, 80}},
        {{200, 100, 1, 255}, {100, 200, 0, 255}, 0.25f, {175, 125, 0, 255}},
        {{23, 214, 232, 255}, {162, 239, 246, 255}, 0.999f, {161, 238, 245, 255}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lerp_color(c.a, c.b, c.t), c.result) << c.t;
}

} // namespace
