/*
 * Puts the Radio, Slider and Toggle through API calls, injected input and frames, then checks
 * their values, their callbacks and the styles of the document elements beneath them. Each fixture
 * makes its widget with a callback that appends to the vector named changes, so an empty vector
 * proves that a call was silent. The static helpers find a widget's parts by child position and
 * depend on that structure. Positions and texts are read after a frame() has laid them out, and
 * animations follow widget_clock_ns, which the tests set or advance by hand.
 */
#include "support/widget_fixture.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;
using uidoc::Property;
using uidoc::PropertyId;

// Rounded up on purpose of the arithmetic below: at 740 dp per second six of these frames cover
// just over the 74 dp of the Toggle's travel, where 16'666'666 would fall just short and call for
// a seventh.
constexpr uint64_t frame_ns = 16'666'667; // 60 frames per second
// The focus pulse as the tests sample it: the light colour at 1500 and 3000 ms on the clock, the
// cyan 375 ms after either.
constexpr Colour pulse_light{162, 239, 246, 255};
constexpr Colour pulse_cyan{23, 214, 232, 255};

// The changes vector is shared by all radios a test makes, and holds the reported indexes in
// order.
class RadioTest : public WidgetFixture {
protected:
    Radio* make_radio(uint32_t options) {
        auto* radio = make<Radio>(root());
        // The options go in before the callback is registered, so the selection that the first one
        // brings about can't end up in changes.
        for (uint32_t i = 0; i < options; ++i)
            radio->add_option("Option " + std::to_string(i));
        radio->add_index_changed_callback([this](uint32_t index) { changes.push_back(index); });
        return radio;
    }
    static uidoc::Element& option(Radio* radio, size_t index) {
        return *radio->get_rml_element()->child(index);
    }
    // Reads the selection from the white text colour instead of asking the Radio, so the tests
    // check what the user sees as well as the stored index.
    static bool checked_look(uidoc::Element& option) {
        return colour_of(option, PropertyId::Color) == Colour{255, 255, 255, 255};
    }

    std::vector<uint32_t> changes;
};

TEST_F(RadioTest, TheFirstOptionIsSelectedAndLaterOnesLeaveTheSelection) {
    Radio* radio = make_radio(1);
    // Adding the first option selected it without any call to set_index.
    EXPECT_EQ(radio->get_input_value(), ElementValue(uint32_t(0)));
    EXPECT_TRUE(checked_look(option(radio, 0)));
    radio->add_option("Second");
    radio->add_option("Third");
    EXPECT_EQ(radio->get_input_value(), ElementValue(uint32_t(0)));
    EXPECT_FALSE(checked_look(option(radio, 1)));
    EXPECT_FALSE(checked_look(option(radio, 2)));
    // Neighbours are linked left and right.
    EXPECT_EQ(option(radio, 0).property(PropertyId::NavRight),
              Property::string_value("#" + option(radio, 1).id()));
    EXPECT_EQ(option(radio, 2).property(PropertyId::NavLeft),
              Property::string_value("#" + option(radio, 1).id()));
    frame();
    EXPECT_EQ(option(radio, 2).text_content(), "Third");
}

TEST_F(RadioTest, IndexAndInputValueMoveTheSelectionWithoutCallbacksAndIgnoreIndexesBeyondTheOptions) {
    // One radio takes the rows in order, so a refused value shows as the selection of the row
    // before. Fractions are cut, not rounded: 2.7 gives 2 and -0.5 gives 0. 4294967298.0 wraps
    // past 32 bits to 2, and -1.5 then leaves that 2 in place instead of selecting 0. Moving a row
    // can therefore change what its neighbour should expect.
    const struct {
        ElementValue value;
        uint32_t selected;
    } cases[] = {
        {uint32_t(2), 2},
        {2.7f, 2},
        {1.9, 1},
        {-0.5, 0},
        {uint32_t(3), 0},
        {uint32_t(~0u), 0},
        {std::monostate{}, 0},
        {1e30, 0},
        {NAN, 0},
        {4294967296.0 + 2.0, 2},
        {float(-1.5f), 2},
    };
    Radio* radio = make_radio(3);
    for (const auto& c : cases) {
        radio->set_input_value(c.value);
        EXPECT_EQ(radio->get_input_value(), ElementValue(c.selected)) << c.value.index();
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(checked_look(option(radio, i)), i == c.selected);
    }
    radio->set_index(0);
    // Index 7 is beyond the three options and is ignored, not clamped to the last one.
    radio->set_index(7);
    EXPECT_EQ(radio->get_input_value(), ElementValue(uint32_t(0)));
    EXPECT_TRUE(changes.empty());
    // Selecting from code moves no focus, unlike a mouse press.
    EXPECT_EQ(focused(), nullptr);

    // A radio without options has no valid index, not even 0, yet it still reports 0 as its value.
    Radio* empty = make_radio(0);
    empty->set_index(0);
    empty->set_index(1);
    empty->set_input_value(uint32_t(1));
    EXPECT_EQ(empty->get_input_value(), ElementValue(uint32_t(0)));
}

TEST_F(RadioTest, AMousePressSelectsAtOnceAndTheReleasedClickOnlyFocusesAgain) {
    Radio* radio = make_radio(3);
    // The options have no usable positions until a frame has laid them out.
    frame();
    uidoc::Element& third = option(radio, 2);
    const int32_t x = int32_t(third.absolute_left() + 5), y = int32_t(third.absolute_top() + 5);
    frame({mouse_motion(x, y), mouse_button(SDL_BUTTON_LEFT, true)});
    // The change is reported on the press itself; the checks after the release and after the right
    // button show that neither adds a second report.
    EXPECT_EQ(changes, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(checked_look(third));
    frame({mouse_button(SDL_BUTTON_LEFT, false)});
    EXPECT_EQ(changes, (std::vector<uint32_t>{2}));
    EXPECT_EQ(focused(), &third);
    frame({mouse_button(SDL_BUTTON_RIGHT, true), mouse_button(SDL_BUTTON_RIGHT, false)});
    EXPECT_EQ(changes, (std::vector<uint32_t>{2}));
}

TEST_F(RadioTest, FocusOnTheRadioGoesToTheSelectedOptionOneFrameLater) {
    Radio* radio = make_radio(3);
    std::vector<bool> focus_reports;
    radio->set_focus_callback([&](bool on) { focus_reports.push_back(on); });
    radio->set_index(1);
    frame();
    ASSERT_TRUE(radio->focus());
    // The call succeeds, but for the rest of this frame neither the radio nor its option holds the
    // focus; code that reads the focus straight after focus() must allow for that.
    EXPECT_NE(focused(), radio->get_rml_element());
    EXPECT_NE(focused(), &option(radio, 1));
    frame();
    EXPECT_EQ(focused(), &option(radio, 1));
    // The option reports its focus through the Radio's callback.
    ASSERT_FALSE(focus_reports.empty());
    // Only the last report is checked, so the number of reports along the way is left open.
    EXPECT_TRUE(focus_reports.back());
    EXPECT_TRUE(changes.empty());
}

TEST_F(RadioTest, NavigationOnTheRadioReachesEveryOptionUpAndDownAndTheEndOptionsSideways) {
    // The options lie in a row, so up and down leave the radio from any of them. Left leaves it
    // only from the first and right only from the last; the inner sides keep their links to the
    // neighbouring options.
    const struct {
        NavDirection direction;
        PropertyId property;
        std::vector<bool> reached;
    } cases[] = {
        {NavDirection::Up, PropertyId::NavUp, {true, true, true}},
        {NavDirection::Down, PropertyId::NavDown, {true, true, true}},
        {NavDirection::Left, PropertyId::NavLeft, {true, false, false}},
        {NavDirection::Right, PropertyId::NavRight, {false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(uint32_t(c.direction));
        // The three ways to set a direction: a selector given as text, an element whose id becomes
        // the selector, and none.
        for (int kind = 0; kind < 3; ++kind) {
            Radio* radio = make_radio(3);
            Element* target = make<Element>(root(), 0, "div", false);
            Property expected;
            if (kind == 0) {
                radio->set_nav_manual(c.direction, "#elsewhere");
                expected = Property::string_value("#elsewhere");
            } else if (kind == 1) {
                radio->set_nav(c.direction, target);
                expected = Property::string_value("#" + target->get_id());
            } else {
                radio->set_nav_none(c.direction);
                // Parsed as NavUp for all four directions; only the value is compared, and that is
                // the same for each.
                expected = *uidoc::parse_property_value(PropertyId::NavUp, "none");
            }
            EXPECT_EQ(radio->get_rml_element()->property(c.property), expected);
            // Equality must be false for the options not reached: a setter that overwrote the
            // inner links would fail here too.
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ(option(radio, i).property(c.property) == expected, c.reached[i])
                    << kind << " " << i;
        }
    }
}

TEST_F(RadioTest, AFocusedOptionPulsesItsUnderline) {
    Radio* radio = make_radio(2);
    frame();
    ASSERT_TRUE(option(radio, 1).focus());
    // The underline takes its focus colour with the focus itself, before another frame runs.
    EXPECT_EQ(colour_of(option(radio, 1), PropertyId::BorderBottomColor), (Colour{23, 214, 232, 244}));
    widget_clock_ns = 1500 * one_ms;
    frame();
    EXPECT_EQ(colour_of(option(radio, 1), PropertyId::Color), pulse_light);
    widget_clock_ns += 375 * one_ms;
    frame();
    EXPECT_EQ(colour_of(option(radio, 1), PropertyId::Color), pulse_cyan);
    // Option 0 is the selected one, so it keeps its white text while the focused option pulses.
    EXPECT_EQ(colour_of(option(radio, 0), PropertyId::Color), (Colour{255, 255, 255, 255})); // checked
}

class SliderTest : public WidgetFixture {
protected:
    Slider* make_slider(SliderType type = SliderType::Double) {
        auto* slider = make<Slider>(root(), type);
        slider->add_value_changed_callback([this](double value) { changes.push_back(value); });
        return slider;
    }
    static double value_of(Slider* slider) { return std::get<double>(slider->get_input_value()); }
    // A slider has the label as its first child and the track as its second; the handle sits
    // inside the bar, which is the track's first child.
    static uidoc::Element& label(Slider* slider) { return *slider->get_rml_element()->child(0); }
    static uidoc::Element& track(Slider* slider) { return *slider->get_rml_element()->child(1); }
    static uidoc::Element& handle(Slider* slider) { return *track(slider).child(0)->child(0); }
    // The engine may keep the focus on the pressed part: the slider still has its keys then.
    bool focus_within(Slider* slider) {
        // Walks from the focused element up to the root, so focus on the handle or the track
        // counts as focus on the slider. With nothing focused the loop doesn't run and the answer
        // is false.
        for (uidoc::Element* element = focused(); element != nullptr; element = element->parent()) {
            if (element == slider->get_rml_element())
                return true;
        }
        return false;
    }
    static float handle_percent(Slider* slider) {
        const Property left = handle(slider).property(PropertyId::Left);
        // The number means a share of the track only in this unit, so a switch to pixels fails
        // here and not as a puzzling value.
        EXPECT_EQ(left.unit, uidoc::Unit::Percent);
        return left.number;
    }

    std::vector<double> changes;
};

TEST_F(SliderTest, ArrowsStepWithinTheRangeAndCallOnlyOnChange) {
    // A step of 0 moves nothing, and up and down are not the slider's. Steps past an end stop
    // there: 98 + 5 gives 100 and is reported, while a step from 100 itself is not. In the
    // reversed range 60..40 the maximum has the last word, so both 55 and 45 end at 40.
    const struct {
        double min, max, step, start;
        NavDirection direction;
        double value;
        size_t calls;
    } cases[] = {
        {0, 100, 0, 50, NavDirection::Right, 50, 0}, {0, 100, 5, 50, NavDirection::Right, 55, 1},
        {0, 100, 5, 50, NavDirection::Left, 45, 1},  {0, 100, 5, 100, NavDirection::Right, 100, 0},
        {0, 100, 5, 0, NavDirection::Left, 0, 0},    {0, 100, 5, 98, NavDirection::Right, 100, 1},
        {0, 100, 5, 3, NavDirection::Left, 0, 1},    {0, 100, 5, 50, NavDirection::Up, 50, 0},
        {0, 100, 5, 50, NavDirection::Down, 50, 0},  {60, 40, 5, 50, NavDirection::Right, 40, 1},
        {60, 40, 5, 50, NavDirection::Left, 40, 1},  {0, 1, 0.25, 0.5, NavDirection::Right, 0.75, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.min << ".." << c.max << " step " << c.step << " from "
                                          << c.start << " dir " << uint32_t(c.direction));
        Slider* slider = make_slider();
        slider->set_min_value(c.min);
        slider->set_max_value(c.max);
        slider->set_value(c.start);
        // The step comes last because set_value rounds to it: with a step of 5 already set, a
        // start of 98 would be stored as 100 and the arrow would report nothing.
        slider->set_step_value(c.step);
        changes.clear();
        // Handed straight to the slider, so this test needs neither focus nor a frame.
        slider->handle_event({EventType::Navigate, EventNavigate{c.direction}});
        EXPECT_EQ(value_of(slider), c.value);
        ASSERT_EQ(changes.size(), c.calls);
        if (c.calls == 1) {
            EXPECT_EQ(changes[0], c.value);
        }
    }
}

TEST_F(SliderTest, ArrowKeysOnAFocusedSliderStepItAndKeepTheFocus) {
    Slider* slider = make_slider();
    slider->set_step_value(5);
    frame();
    ASSERT_TRUE(slider->focus());
    frame({key_down(SDLK_RIGHT, SDL_SCANCODE_RIGHT)});
    frame({key_down(SDLK_RIGHT, SDL_SCANCODE_RIGHT)});
    frame({key_down(SDLK_LEFT, SDL_SCANCODE_LEFT)});
    // A new slider holds 50, so right, right, left gives 55, 60, 55.
    EXPECT_EQ(changes, (std::vector<double>{55, 60, 55}));
    // Left and right are used up by the slider and don't navigate to a neighbour.
    EXPECT_EQ(focused(), slider->get_rml_element());
}

TEST_F(SliderTest, ValuesRoundToTheStepInDoublePrecisionWithHalvesAwayFromZero) {
    // 52.5 / 5 is 10.5 steps and rounds to 11, thus 55; -52.5 mirrors it to -55, and 52.4 is 10.48
    // steps, thus 50. The values -55 and 4e6 lie outside the default range of 0 to 100: set_value
    // rounds but doesn't clamp.
    const struct {
        double step, value, stored;
    } cases[] = {
        {5, 52.5, 55},     {5, -52.5, -55},     {5, 52.4, 50},
        {0.25, 0.3, 0.25}, {1e-10, 0.75, 0.75}, // 7.5e9 steps: more than 32 bits hold
        {1e-3, 4e6, 4e6},
    };
    for (const auto& c : cases) {
        Slider* slider = make_slider();
        slider->set_step_value(c.step);
        slider->set_value(c.value);
        // Dividing by the step and multiplying again may cost the last bits, so the tolerance is
        // relative: for 4e6 it is 4e-6, far finer than single precision could hold.
        EXPECT_NEAR(value_of(slider), c.stored, 1e-12 * std::max(1.0, std::fabs(c.stored)))
            << c.step << " " << c.value;
    }
    EXPECT_TRUE(changes.empty());
}

TEST_F(SliderTest, TextsFollowTheTypeAndTheHandleStaysInTheTrack) {
    // Integer and Percent texts are cut toward zero: 99.99 reads 99% and -0.5 reads 0. A type
    // outside the enum is written like an Integer, and 1e12 stops at the largest 32-bit int. The
    // value may leave the range, as 150 does, while the handle is held between 0 and 100 percent.
    const struct {
        SliderType type;
        ElementValue value;
        const char* text;
        float handle;
    } cases[] = {
        {SliderType::Double, 50.0, "50.0", 50},
        {SliderType::Percent, 33.3, "33%", 33.3f},
        {SliderType::Integer, -0.5, "0", 0},
        {SliderType::Double, 150.0, "150.0", 100},
        {SliderType::Integer, uint32_t(7), "7", 7},
        {SliderType::Percent, 99.99f, "99%", 99.99f},
        {SliderType(9), -7.9, "-7", 0},
        {SliderType::Integer, 1e12, "2147483647", 100},
        {SliderType::Double, -1e300, "", 0}, // more than 31 characters: cut
    };
    std::vector<Slider*> sliders;
    for (const auto& c : cases) {
        Slider* slider = make_slider(c.type);
        slider->set_input_value(c.value);
        sliders.push_back(slider);
    }
    // One frame for all the sliders: the label texts are read only after it.
    frame();
    for (size_t i = 0; i < sliders.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.text);
        const std::string text = label(sliders[i]).text_content();
        // An empty text in the table marks the row where only the length is checked.
        if (*c.text != '\0') {
            EXPECT_EQ(text, c.text);
        } else
            EXPECT_EQ(text.size(), 31u);
        EXPECT_NEAR(handle_percent(sliders[i]), c.handle, 1e-4);
    }
    EXPECT_TRUE(changes.empty());
}

TEST_F(SliderTest, RangeChangesWaitForTheNextSetValueAndAnEmptyRangePutsTheHandleAtTheStart) {
    Slider* slider = make_slider();
    slider->set_max_value(200);
    // Still at 50 / 100: a new maximum alone doesn't move the handle.
    EXPECT_FLOAT_EQ(handle_percent(slider), 50);
    // The value it holds: no change is reported, but the handle takes its place in the new range.
    slider->set_value(50);
    EXPECT_FLOAT_EQ(handle_percent(slider), 25);
    slider->set_value(150);
    // 150 of 200 is 75 percent.
    EXPECT_FLOAT_EQ(handle_percent(slider), 75);
    // With both ends at 10 the range has no width to divide by, and the handle goes to the start.
    // The value itself is still stored as 30, outside the range.
    slider->set_min_value(10);
    slider->set_max_value(10);
    slider->set_value(30);
    EXPECT_EQ(handle_percent(slider), 0);
    // A value of no type is ignored: the 30 stays.
    slider->set_input_value(std::monostate{});
    EXPECT_EQ(value_of(slider), 30);
    EXPECT_TRUE(changes.empty());
}

TEST_F(SliderTest, PressesOnTheTrackAndTheHandleSetTheValueFromThePointer) {
    Slider* slider = make_slider();
    slider->set_width(480, Unit::Px); // a track of 400 px after the 80 px of the label
    frame();
    // Fatal on failure, because each pointer position below counts on 400 px standing for 0 to
    // 100, or 4 px for 1.
    ASSERT_FLOAT_EQ(track(slider).client_width(), 400);
    const float left = track(slider).absolute_left();
    const float middle = track(slider).absolute_top() + 5;
    click_at(left + 100, middle);
    EXPECT_EQ(changes, (std::vector<double>{25}));
    EXPECT_TRUE(focus_within(slider));
    EXPECT_FLOAT_EQ(handle_percent(slider), 25);

    // The handle now spans 92..108 px of the track: a press 2 px into it reaches the bar and the
    // track as well.
    slider->blur();
    changes.clear();
    click_at(left + 94, handle(slider).absolute_top() + 8);
    // Handle, bar and track all lie under this press, yet it must count once. The value comes from
    // the pointer's place on the track, 94 / 400 or 23.5, and not from its place within the
    // handle.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FLOAT_EQ(changes[0], 23.5);
    EXPECT_TRUE(focus_within(slider));

    // Dragged beyond the track's end, the handle takes the value to the range's end.
    changes.clear();
    // The last click centred the handle at 94 px, so this press lands on it and begins the drag.
    frame({mouse_motion(int32_t(left + 94), int32_t(handle(slider).absolute_top() + 8)),
           mouse_button(SDL_BUTTON_LEFT, true)});
    frame({mouse_motion(int32_t(left + 200), int32_t(middle))});
    // 200 px beyond the end of the track: the pointer's share of 150 percent is held at the
    // maximum.
    frame({mouse_motion(int32_t(left + 600), int32_t(middle))});
    frame({mouse_button(SDL_BUTTON_LEFT, false)});
    ASSERT_FALSE(changes.empty());
    // Only the final value is fixed; how many changes the drag reports on its way is left open.
    EXPECT_EQ(changes.back(), 100);
    EXPECT_FLOAT_EQ(handle_percent(slider), 100);
}

TEST_F(SliderTest, AFocusedHandlePulsesAndADisabledOneIsGrey) {
    Slider* slider = make_slider();
    std::vector<bool> focus_reports;
    slider->set_focus_callback([&](bool on) { focus_reports.push_back(on); });
    frame();
    EXPECT_EQ(colour_of(handle(slider), PropertyId::BackgroundColor), (Colour{204, 204, 204, 255}));
    ASSERT_TRUE(slider->focus());
    widget_clock_ns = 3000 * one_ms;
    frame();
    EXPECT_EQ(colour_of(handle(slider), PropertyId::BackgroundColor), pulse_light);
    widget_clock_ns += 375 * one_ms;
    frame();
    EXPECT_EQ(colour_of(handle(slider), PropertyId::BackgroundColor), pulse_cyan);
    slider->set_enabled(false);
    // Disabling replaces the pulse colour at once, and the frame after it must not paint the pulse
    // over the grey, although the slider was focused.
    EXPECT_EQ(colour_of(handle(slider), PropertyId::BackgroundColor), (Colour{102, 102, 102, 255}));
    frame();
    EXPECT_EQ(colour_of(handle(slider), PropertyId::BackgroundColor), (Colour{102, 102, 102, 255}));
    EXPECT_NE(handle(slider).attribute("disabled"), nullptr);
    slider->set_enabled(true);
    // Enabling brings back the resting colour, not the pulse, until a frame runs.
    EXPECT_EQ(colour_of(handle(slider), PropertyId::BackgroundColor), (Colour{204, 204, 204, 255}));
    slider->blur();
    frame();
    EXPECT_EQ(colour_of(handle(slider), PropertyId::BackgroundColor), (Colour{204, 204, 204, 255}));
    // One report in each direction over the whole sequence: disabling and enabling add no pair of
    // their own.
    EXPECT_EQ(focus_reports, (std::vector<bool>{true, false}));
}

// The knob rests at 4 dp when off and at 78 dp when on; the tests tell movement from rest by these
// two places.
class ToggleTest : public WidgetFixture {
protected:
    Toggle* make_toggle() {
        auto* toggle = make<Toggle>(root());
        toggle->add_checked_callback([this](bool on) { changes.push_back(on); });
        return toggle;
    }
    static uidoc::Element& knob(Toggle* toggle) { return *toggle->get_rml_element()->child(0); }
    static float knob_left(Toggle* toggle) {
        const Property left = knob(toggle).property(PropertyId::Left);
        EXPECT_EQ(left.unit, uidoc::Unit::Dp);
        return left.number;
    }
    // Needs a frame beforehand, since the point is taken from the toggle's laid-out position.
    void click(Toggle* toggle) {
        click_at(toggle->get_absolute_left() + 20, toggle->get_absolute_top() + 20);
    }
    // Frames at 60 per second until the knob rests (at most 20); the knob's place after each.
    std::vector<float> run_frames(Toggle* toggle, size_t most = 20) {
        std::vector<float> places;
        while (places.size() < most) {
            // The clock moves before the frame, so the frame sees the time that has passed.
            widget_clock_ns += frame_ns;
            frame();
            places.push_back(knob_left(toggle));
            // An exact comparison works because the knob is set to its end place on arrival. A
            // knob already at rest gives a single entry, and the limit ends the loop for one that
            // never arrives.
            if (places.back() == 4.0f || places.back() == 78.0f)
                break;
        }
        return places;
    }

    std::vector<bool> changes;
};

TEST_F(ToggleTest, AClickFlipsAtOnceAndTheKnobTravelsInSixFramesAt60Hz) {
    Toggle* toggle = make_toggle();
    frame();
    // The first Update after creation leaves the knob at rest.
    EXPECT_EQ(run_frames(toggle, 3), (std::vector<float>{4}));
    click(toggle);
    EXPECT_EQ(changes, (std::vector<bool>{true}));
    EXPECT_TRUE(toggle->is_checked());
    EXPECT_TRUE(toggle->is_style_enabled("checked"));
    EXPECT_EQ(colour_of(knob(toggle), PropertyId::BackgroundColor), (Colour{34, 177, 76, 255}));
    EXPECT_EQ(knob_left(toggle), 4); // it starts moving from the next frame
    const std::vector<float> places = run_frames(toggle);
    // At 740 dp per second a frame moves the knob 12.33 dp: 16.33, 28.67, 41, 53.33, 65.67 and
    // then 78.
    ASSERT_EQ(places.size(), 6u);
    for (size_t i = 0; i + 1 < places.size(); ++i)
        EXPECT_NEAR(places[i], 4 + 740.0f * float(frame_ns) * 1e-9f * float(i + 1), 1e-3) << i;
    // The last place is compared exactly and so left out of the loop above: it is the end itself,
    // without the small excess of the sixth step.
    EXPECT_EQ(places.back(), 78);
    EXPECT_EQ(changes, (std::vector<bool>{true}));
}

TEST_F(ToggleTest, AClickWhileTheKnobMovesTurnsItAroundWhereItIs) {
    Toggle* toggle = make_toggle();
    frame();
    click(toggle);
    const std::vector<float> out = run_frames(toggle, 3);
    click(toggle);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(knob_left(toggle), out.back());
    const std::vector<float> back = run_frames(toggle);
    // Three frames out brought the knob to 41, so the way back is 37 dp and takes three frames as
    // well; a restart from the far end would take six.
    EXPECT_EQ(back.size(), 3u);
    EXPECT_LT(back.front(), out.back());
    EXPECT_EQ(back.back(), 4);
}

TEST_F(ToggleTest, SetCheckedJumpsWithoutCallbacksAndItsCurrentStateChangesNothing) {
    Toggle* toggle = make_toggle();
    toggle->set_checked(false);
    EXPECT_EQ(knob_left(toggle), 4);
    toggle->set_checked(true);
    // Read without a frame in between: set_checked places the knob directly, where a click lets it
    // travel.
    EXPECT_EQ(knob_left(toggle), 78);
    EXPECT_TRUE(toggle->is_style_enabled("checked"));
    EXPECT_EQ(colour_of(*toggle, PropertyId::BorderTopColor), (Colour{34, 177, 76, 255}));
    frame();
    // Later frames must not start a journey toward the place the knob already has.
    EXPECT_EQ(run_frames(toggle, 2).back(), 78);
    EXPECT_TRUE(changes.empty());
}

TEST_F(ToggleTest, ADisabledToggleIgnoresClicksAndFadesItsColours) {
    Toggle* toggle = make_toggle();
    toggle->set_enabled(false);
    // Disabling keeps the colour of the state and halves its alpha, from 255 to 128; the same
    // holds for the checked green below.
    EXPECT_EQ(colour_of(*toggle, PropertyId::BorderLeftColor), (Colour{177, 76, 34, 128}));
    EXPECT_EQ(colour_of(knob(toggle), PropertyId::BackgroundColor), (Colour{177, 76, 34, 128}));
    // Sent directly to the toggle, so it is the toggle's own handling that refuses the events, not
    // the routing of input.
    toggle->handle_event({EventType::Click, EventClick{0, 0}});
    toggle->handle_event({EventType::Hover, EventHover{true}});
    EXPECT_FALSE(toggle->is_checked());
    EXPECT_FALSE(toggle->is_style_enabled("hover"));
    // Being disabled stops the user, not the code: set_checked still takes effect.
    toggle->set_checked(true);
    EXPECT_EQ(colour_of(*toggle, PropertyId::BorderLeftColor), (Colour{34, 177, 76, 128}));
    EXPECT_EQ(colour_of(knob(toggle), PropertyId::BackgroundColor), (Colour{34, 177, 76, 128}));
    toggle->set_enabled(true);
    toggle->handle_event({EventType::Hover, EventHover{true}});
    // The hover event refused before is accepted once the toggle is enabled, and tints the
    // background for the checked state.
    EXPECT_EQ(colour_of(*toggle, PropertyId::BackgroundColor), (Colour{68, 206, 120, 76}));
    EXPECT_TRUE(changes.empty());
}

} // namespace
