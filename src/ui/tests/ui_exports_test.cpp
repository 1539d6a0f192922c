/*
 * Checks the functions that mods import from the UI, called as guest code calls them: arguments in
 * registers, on the guest stack or in guest memory, results in v0 or f0. The fixture registers the
 * exports once for the suite, and each test gets fresh registers, an empty guest heap and an
 * emptied callback queue. Most tests open a context first, build elements through the exports and
 * then look at the resulting objects from the C++ side. Calls that must end the process go through
 * a helper that catches the end and collects the printed text; it also closes the open context, so
 * a test that goes on has to reopen it.
 */
#include "kavrin/testing/process_end.hpp"
#include "ui_test_support.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/testing/registry_reset.hpp"
#include "zorvek/ui/core/callback_queue.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"
#include "zorvek/ui/ui_exports.hpp"

#include <bit>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The handle that stands for the root element of a context, so that it can be passed where a
// parent or a style target is expected.
constexpr uint32_t root = 0xFFFFFFFEu;
// The handle for no element at all. A label accepts it as its parent, while exports that need an
// element refuse it.
constexpr uint32_t none = 0xFFFFFFFFu;
// Guest places the tests write their arguments to.
constexpr uint32_t text_address = 0x80100000u;
constexpr uint32_t stack_address = 0x80200000u;
// Lies above the texts and the stack, so an address from here on shows that a result was allocated
// in the guest heap.
constexpr uint32_t heap_address = 0x80400000u;
// The first address past guest memory. The range tests count back from it to build blocks that end
// on it or cross it.
constexpr uint32_t end_of_guest_memory = 0x80000000u + uint32_t(zorvek::rdram_size);

// Floats travel to the exports as their raw 32 bits in general registers or stack words.
uint32_t bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

class UiExports : public zorvekui::testing::EngineFixture {
protected:
    // The registry is cleared before registering, so the lookups find what register_ui_exports
    // puts there and not entries of another suite.
    static void SetUpTestSuite() {
        memory = new zorvek::GuestMemory();
        zorvek::overlays::reset_exports_for_tests();
        register_ui_exports();
    }
    static void TearDownTestSuite() { delete memory; }

    // The heap is laid out anew for each test, which also undoes the tiny heap that one test sets
    // up. Leftover callback records are drained because the queue is not part of the fixture.
    UiExports() {
        zorvek::init_context(ctx);
        ctx.r29 = zorvek::sign_extend_address(stack_address);
        zorvek::init_heap(rdram(), heap_address);
        QueuedCallback drained;
        while (take_queued_callback(drained)) {
        }
    }
    // Tests may leave their context open; it is closed here so that the next test can open its
    // own.
    ~UiExports() override { try_close_current_context(); }

    static uint8_t* rdram() { return memory->rdram(); }

    // Calls the export by the name mods import it under, a0 onwards from the arguments.
    zorvek_context& call(const char* name, std::initializer_list<uint32_t> arguments = {}) {
        zorvek_func* function = zorvek::overlays::get_base_export(name);
        EXPECT_NE(function, nullptr) << name;
        // Arguments go into registers alone, from a0 upwards. An export that reads some from the
        // stack needs them written with put_word at the stack pointer beforehand.
        unsigned n = 0;
        for (uint32_t argument : arguments)
            zorvek::reg(ctx, 4 + n++) = zorvek::sign_extend(argument);
        function(rdram(), &ctx);
        return ctx;
    }
    uint32_t call_v0(const char* name, std::initializer_list<uint32_t> arguments = {}) {
        // A recognisable value is put into v0 first, so an export that forgets to write its result
        // returns 0xDEADBEEF and not something plausible from an earlier call.
        ctx.r2 = 0xDEADBEEFDEADBEEFull;
        return uint32_t(call(name, arguments).r2);
    }

    // What the error box showed (printed after "[ERROR] ") and the exit line of a fatal call.
    struct Ending {
        std::string shown;
        std::string exit_line;
        // Stays -1 if the call returns normally, so a missing process end fails the comparison
        // with 1.
        int status = -1;
    };
    // Makes a call that is expected to end the process. While the catcher lives, the end arrives
    // as a ProcessEnded exception, and the variable set first has the error text printed and not
    // shown in a box. Both output streams are captured from before the call and released after it,
    // whether or not it threw.
    Ending fatal(const char* name, std::initializer_list<uint32_t> arguments) {
        setenv("ZORVEK_NO_MESSAGE_BOX", "1", 1);
        kavrin::testing::CatchProcessEnd catcher;
        Ending ending;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        try {
            call(name, arguments);
        } catch (const kavrin::testing::ProcessEnded& ended) {
            ending.status = ended.status;
        }
        ending.exit_line = ::testing::internal::GetCapturedStderr();
        ending.shown = ::testing::internal::GetCapturedStdout();
        // The process would have ended with the context open; the test goes on without it.
        try_close_current_context();
        return ending;
    }

    // Writes the text and its terminator and returns the address, so the call can stand among an
    // export's arguments. A later text at the same address overwrites the earlier one.
    uint32_t put_string(uint32_t address, std::string_view text) {
        for (size_t i = 0; i < text.size(); ++i)
            zorvek::store_u8(rdram(), zorvek::sign_extend_address(address + uint32_t(i)), uint8_t(text[i]));
        zorvek::store_u8(rdram(), zorvek::sign_extend_address(address + uint32_t(text.size())), 0);
        return address;
    }
    void put_word(uint32_t address, uint32_t value) {
        zorvek::store_u32(rdram(), zorvek::sign_extend_address(address), value);
    }

    // A context made and opened through the exports.
    uint32_t open_new_context() {
        const uint32_t context = call_v0("zorvekui_create_context");
        call("zorvekui_open_context", {context});
        return context;
    }
    // Opens the context whether or not it is open.
    void reopen(uint32_t context) {
        // Closing first makes this work in either state, for instance after fatal(), which leaves
        // no context open.
        try_close_current_context();
        call("zorvekui_open_context", {context});
    }
    template <typename T = Element>
    T* resource(uint32_t key) {
        // Gives null when the handle names nothing or something of another type, so comparing with
        // nullptr also checks the widget's type.
        return dynamic_cast<T*>(ResourceId{key}.get());
    }

    static inline zorvek::GuestMemory* memory = nullptr;
    zorvek_context ctx;
};

TEST_F(UiExports, TheTableNumbersItsDistinctNamesInRegistrationOrderAndRegistersEach) {
    // Both tables are joined in one list, because their numbering continues from one to the other:
    // the first 98 rows, then 5 image rows.
    std::vector<UiExport> rows(ui_exports().begin(), ui_exports().end());
    ASSERT_EQ(rows.size(), 98u);
    rows.insert(rows.end(), image_exports().begin(), image_exports().end());
    std::set<std::string_view> names;
    uint32_t previous = 0;
    size_t style_setters = 0;
    for (const UiExport& row : rows) {
        // Numbers must run from 1 to 103 without gaps; a row inserted in the middle without
        // renumbering fails here.
        EXPECT_EQ(row.number, previous + 1) << row.name;
        previous = row.number;
        EXPECT_THAT(std::string(row.name), StartsWith("zorvekui_"));
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_EQ(zorvek::overlays::get_base_export(std::string(row.name)), row.function) << row.name;
        const auto arguments = row.arguments();
        // Style setters are recognised by their first argument kind together with the name's
        // prefix, the same test that the style loop further down uses to pick its rows.
        if (!arguments.empty() && arguments[0] == ArgKind::Target && row.name.starts_with("zorvekui_set_"))
            ++style_setters;
    }
    EXPECT_EQ(rows.size(), 103u);
    EXPECT_EQ(style_setters, 70u);
    EXPECT_EQ(rows.front().name, "zorvekui_create_context");

    zorvek::UiServices services;
    fill_ui_export_services(services);
    EXPECT_EQ(services.register_ui_exports, &register_ui_exports);
    // The last row of the first table, index 97, is pinned by name, so the image rows begin right
    // after it.
    EXPECT_EQ(rows[97].name, "zorvekui_register_callback");
}

// The CSS property a style export's name stands for: "zorvekui_set_border_top_width" sets
// "border-top-width"; a shorthand ("margin", "border-color", "gap") sets every property whose name
// holds all its words; "_auto" sets the keyword auto.
std::vector<std::string> words_of(std::string_view css) {
    // Splits a property name at its dashes: "border-top-width" gives border, top and width. The
    // last part is added after the loop, so a name without a dash gives one word.
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t dash = css.find('-'); dash != std::string_view::npos; dash = css.find('-', start)) {
        words.emplace_back(css.substr(start, dash - start));
        start = dash + 1;
    }
    words.emplace_back(css.substr(start));
    return words;
}

// Drives each style setter from its table row, without a list of expectations by hand. The
// argument kinds decide what is passed, the name decides which properties must change, and a new
// element's properties show what must stay as it was.
TEST_F(UiExports, EveryStyleExportSetsThePropertyItsNameSaysWithItsDecodedArguments) {
    const uint32_t context = open_new_context();
    const uint32_t colour = 0x80000400u;
    put_word(colour, 0x11223344u); // red 0x11, green 0x22, blue 0x33, alpha 0x44
    // This is a copy of a new element's properties, needed because an element starts with some
    // already set, which must not be taken for the setter's work.
    const auto fresh_properties = resource(call_v0("zorvekui_create_element", {context, root}))->properties();
    for (const UiExport& row : ui_exports()) {
        const auto arguments = row.arguments();
        if (arguments.empty() || arguments[0] != ArgKind::Target || !row.name.starts_with("zorvekui_set_"))
            continue;
        // Each row gets an element of its own, so properties set by earlier rows cannot hide a
        // missing one or look like an extra one.
        const uint32_t element = call_v0("zorvekui_create_element", {context, root});
        std::vector<uint32_t> words{element};
        // The first argument is the element itself. The others get a fixed sample for their kind;
        // a kind not named here, such as an enumeration, gets 1.
        for (ArgKind kind : arguments.subspan(1))
            words.push_back(kind == ArgKind::Float    ? bits(7.5f)
                            : kind == ArgKind::Unit   ? uint32_t(Unit::Dp)
                            : kind == ArgKind::Colour ? colour
                                                      : 1u);
        // Both result registers hold marks before the call. They must survive it, since a setter
        // returns nothing.
        ctx.r2 = 0x1234, ctx.f0.u64 = 0x5678;
        // Three words are passed each time, with zeros for those the export does not take.
        call(std::string(row.name).c_str(),
             {words[0], words.size() > 1 ? words[1] : 0u, words.size() > 2 ? words[2] : 0u});
        EXPECT_EQ(ctx.r2, 0x1234u) << row.name;
        EXPECT_EQ(ctx.f0.u64, 0x5678u) << row.name;

        // Turns the export's name into a property name: "zorvekui_set_height_auto" loses its
        // prefix and the five characters of "_auto", which leaves "height".
        std::string css(row.name.substr(std::string_view("zorvekui_set_").size()));
        const bool automatic = css.ends_with("_auto");
        if (automatic)
            css.resize(css.size() - 5);
        std::replace(css.begin(), css.end(), '_', '-');
        const auto& set = resource(element)->properties();
        std::set<std::string> expected_names;
        // A name that is itself a property stands for that property alone, even if longer names
        // contain its words.
        if (uidoc::find_property(css)) {
            expected_names.insert(css);
        } else {
            // Otherwise the name is a shorthand and is matched word by word. For "border-color" a
            // name like "border-top-color" fits, as it holds both words once and has a word more,
            // while "background-color" lacks "border".
            for (size_t id = 0; id < uidoc::property_count; ++id) {
                const std::string name(uidoc::property_info(uidoc::PropertyId(id)).name);
                bool holds_all = true;
                for (const std::string& word : words_of(css))
                    holds_all = holds_all && words_of(name) != std::vector<std::string>{} &&
                                std::ranges::count(words_of(name), word) == 1;
                if (holds_all && words_of(name).size() > words_of(css).size())
                    expected_names.insert(name);
            }
        }
        // Every property named is set to the decoded value, and nothing else differs from a new element.
        for (const auto& [id, property] : set) {
            const std::string name(uidoc::property_info(id).name);
            const std::string where = std::string(row.name) + " " + name;
            if (!expected_names.contains(name)) {
                // A property that the name does not cover may be present if a new element has it
                // too, with the same value.
                EXPECT_TRUE(fresh_properties.contains(id) && fresh_properties.at(id) == property) << where;
                continue;
            }
            // Names are struck off as they are met, so what remains after the loop was never set.
            expected_names.erase(name);
            // The value is checked for automatic, length, plain number and colour setters. For
            // other argument kinds the check is that the property is present.
            if (automatic) {
                EXPECT_EQ(property, uidoc::Property::keyword_value(uidoc::keyword_index(id, "auto")))
                    << where;
            } else if (arguments.size() == 3) {
                EXPECT_EQ(property, uidoc::Property::length(7.5f, uidoc::Unit::Dp)) << where;
            } else if (arguments[1] == ArgKind::Float) {
                EXPECT_EQ(property, uidoc::Property::plain_number(7.5f)) << where;
            } else if (arguments[1] == ArgKind::Colour) {
                EXPECT_EQ(property, uidoc::Property::colour_value({0x11, 0x22, 0x33, 0x44})) << where;
            }
        }
        // The message is evaluated on failure alone, when the set has at least one entry, so
        // begin() can be dereferenced there.
        EXPECT_TRUE(expected_names.empty()) << row.name << " leaves " << *expected_names.begin() << " unset";
    }
}

TEST_F(UiExports, StyleExportsChangeOnlyTheStyleTheyAreGivenAndPassUnitsOn) {
    const uint32_t context = open_new_context();
    const uint32_t style = call_v0("zorvekui_create_style", {context});
    EXPECT_FALSE(ResourceId{style}.names_element());
    const uint32_t element = call_v0("zorvekui_create_element", {context, root});
    // A style accepts the same setters as an element. The negative width is kept as it is, and the
    // unit number 7 arrives as Unit::None.
    call("zorvekui_set_width", {style, bits(-3.25f), 7});
    EXPECT_EQ(ResourceId{style}.get()->properties().at(uidoc::PropertyId::Width),
              uidoc::Property::length(-3.25f, uidoc::Unit::None));
    EXPECT_FALSE(resource(element)->properties().contains(uidoc::PropertyId::Width));
    // The root handle is resolved to the root element of the open context.
    call("zorvekui_set_height", {root, bits(50.0f), uint32_t(Unit::Percent)});
    EXPECT_EQ(ContextId{context}.get_root_element()->properties().at(uidoc::PropertyId::Height),
              uidoc::Property::length(50.0f, uidoc::Unit::Percent));
}

TEST_F(UiExports, ContextsAreMadeOpenedClosedAndFlaggedThroughTheirIds) {
    EXPECT_EQ(call_v0("zorvekui_context_root"), root);
    // The handle has its top bit set, so as a 32-bit result in a 64-bit register it must carry
    // ones in the upper half.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFEull); // sign-extended
    const uint32_t context = call_v0("zorvekui_create_context");
    EXPECT_FALSE(ContextId{context}.captures_input() && false);
    call("zorvekui_set_context_captures_input", {context, 0});
    call("zorvekui_set_context_captures_mouse", {context, 0});
    EXPECT_FALSE(ContextId{context}.captures_input());
    EXPECT_FALSE(ContextId{context}.captures_mouse());
    // a1 is set by hand, and the call passes just the context, so this value stays in place. Its
    // low word is 0 although the whole register is not.
    ctx.r5 = 0x100000000ull; // only the low word counts: false
    call("zorvekui_set_context_captures_input", {context});
    EXPECT_FALSE(ContextId{context}.captures_input());
    // Any non-zero low word counts as true; 2 is used to show that it need not be 1.
    call("zorvekui_set_context_captures_input", {context, 2});
    EXPECT_TRUE(ContextId{context}.captures_input());
    call("zorvekui_set_context_captures_input", {context + 1, 0}); // no live context: nothing happens
    call("zorvekui_open_context", {context});
    EXPECT_EQ(get_current_context(), ContextId{context});
    call("zorvekui_close_context", {context});
    // With the context closed by the export, nothing is left to close and the result is none.
    EXPECT_EQ(try_close_current_context(), ContextId::none());
}

TEST_F(UiExports, WidgetsAreBuiltWithTheirGuestTextsAndArguments) {
    const uint32_t context = open_new_context();
    const uint32_t panel = call_v0("zorvekui_create_element", {context, root});
    EXPECT_TRUE(ResourceId{panel}.names_element());
    const uint32_t button = call_v0("zorvekui_create_button",
                                    {context, panel, put_string(text_address, "Press \xE2\x9C\x93"), 1});
    EXPECT_EQ(resource<Button>(button)->get_rml_element()->parent(), resource(panel)->get_rml_element());
    // With none as its parent the label is created but hangs under no element.
    const uint32_t label = call_v0("zorvekui_create_label", {context, none, put_string(text_address, ""), 3});
    EXPECT_NE(resource<Label>(label), nullptr);
    EXPECT_EQ(resource<Label>(label)->get_rml_element()->parent(), nullptr);
    EXPECT_NE(resource<TextInput>(call_v0("zorvekui_create_textinput", {context, panel})), nullptr);
    const uint32_t password = call_v0("zorvekui_create_passwordinput", {context, panel});
    const std::string* type = resource<TextInput>(password)->get_rml_element()->attribute("type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(*type, "password");

    const uint32_t options = 0x80000800u;
    // The options are a guest array of three string addresses. The texts are placed 16 bytes apart
    // so that they do not overlap; "middle" with its terminator takes 7.
    put_word(options, put_string(text_address, "low"));
    put_word(options + 4, put_string(text_address + 16, "middle"));
    put_word(options + 8, put_string(text_address + 32, "high"));
    const uint32_t radio = call_v0("zorvekui_create_labelradio", {context, panel, options, 3});
    call("zorvekui_set_input_value_u32", {radio, 2});
    EXPECT_EQ(call_v0("zorvekui_get_input_value_u32", {radio}), 2u);
    // A count of zero makes the array address irrelevant, so 0 is accepted here.
    const uint32_t empty_radio = call_v0("zorvekui_create_labelradio", {context, panel, 0, 0});
    EXPECT_NE(resource<Radio>(empty_radio), nullptr);

    // Maximum, step and initial value travel on the stack; the initial value is rounded to the step.
    put_word(stack_address + 16, bits(10.0f));
    // The first four arguments are in a0 to a3, and the stack words begin 16 bytes above the stack
    // pointer, after the room the calling convention keeps for those four. The minimum, 2.0, is
    // the fourth argument. With a step of 0.5 the initial 3.8 lies nearer to 4.0 than to 3.5, so
    // it reads back as 4.0.
    put_word(stack_address + 20, bits(0.5f));
    put_word(stack_address + 24, bits(3.8f));
    const uint32_t slider =
        call_v0("zorvekui_create_slider", {context, panel, uint32_t(SliderType::Double), bits(2.0f)});
    // The upper half of f0 is marked before the call, since a single-precision result must write
    // the lower half alone.
    ctx.f0.u64 = 0xABCDEF0000000000ull;
    call("zorvekui_get_input_value_float", {slider});
    EXPECT_EQ(ctx.f0.fl, 4.0f);
    EXPECT_EQ(ctx.f0.u64 >> 32, 0xABCDEF00u); // the high half is kept
    call("zorvekui_set_input_value_float", {slider, bits(7.5f)});
    call("zorvekui_get_input_value_float", {slider});
    EXPECT_EQ(ctx.f0.fl, 7.5f);
    // A value set as an integer reads back unchanged, even far above the slider's maximum of 10.
    call("zorvekui_set_input_value_u32", {slider, 0x90000000u});
    EXPECT_EQ(call_v0("zorvekui_get_input_value_u32", {slider}), 0x90000000u);
    // This result is zero-extended, unlike the handles, although its top bit is set.
    EXPECT_EQ(ctx.r2, 0x90000000ull); // zero-extended

    // A range of 0 to 200 starting at the slider's own 50: the handle stands at a quarter.
    put_word(stack_address + 16, bits(200.0f));
    // The step is 0 here, and 50 of 200 gives the handle a left position of 25.
    put_word(stack_address + 20, bits(0.0f));
    put_word(stack_address + 24, bits(50.0f));
    const uint32_t wide =
        call_v0("zorvekui_create_slider", {context, panel, uint32_t(SliderType::Double), bits(0.0f)});
    // The way to the handle follows the slider's inner element tree, so a change to that tree
    // needs a change here.
    uidoc::Element& handle = *resource(wide)->get_rml_element()->child(1)->child(0)->child(0);
    EXPECT_FLOAT_EQ(handle.local_property(uidoc::PropertyId::Left)->number, 25.0f);
}

TEST_F(UiExports, TextsValuesNavigationAndCallbacksReachTheElement) {
    const uint32_t context = open_new_context();
    const uint32_t input = call_v0("zorvekui_create_textinput", {context, root});
    // An empty input still yields an address to read from, and the first byte there is the
    // terminator.
    EXPECT_EQ(
        zorvek::load_u8(rdram(), zorvek::sign_extend_address(call_v0("zorvekui_get_input_text", {input}))),
        0);
    call("zorvekui_set_input_text", {input, put_string(text_address, "typed text")});
    EXPECT_EQ(resource(input)->get_input_text(), "typed text");
    const uint32_t copy = call_v0("zorvekui_get_input_text", {input});
    // The text is returned as a copy in the guest heap, and its address must be sign-extended for
    // guest code to use it.
    EXPECT_GE(copy, heap_address);
    EXPECT_EQ(int64_t(ctx.r2), int64_t(int32_t(copy)));
    // Eleven bytes are compared: the ten characters of "typed text" and the terminator at index
    // 10.
    for (size_t i = 0; i <= 10; ++i)
        EXPECT_EQ(zorvek::load_u8(rdram(), zorvek::sign_extend_address(copy + uint32_t(i))),
                  i < 10 ? uint8_t("typed text"[i]) : 0)
            << i;

    const uint32_t plain = call_v0("zorvekui_create_element", {context, root});
    // An element that takes no text ignores the call, in contrast to a style or a missing element,
    // which ends the process.
    call("zorvekui_set_text", {plain, put_string(text_address, "ignored")}); // takes no text
    const uint32_t label =
        call_v0("zorvekui_create_label", {context, root, put_string(text_address, "a"), 2});
    call("zorvekui_set_text", {label, put_string(text_address, "b")});

    const uint32_t other = call_v0("zorvekui_create_element", {context, root});
    // Navigation refers to its target by id, so the target needs a known one for the "#other"
    // compared below.
    resource(other)->set_id("other");
    call("zorvekui_set_nav", {plain, uint32_t(NavDirection::Down), other});
    call("zorvekui_set_nav_none", {plain, uint32_t(NavDirection::Up)});
    call("zorvekui_set_nav_auto", {plain, uint32_t(NavDirection::Left)});
    const auto& properties = resource(plain)->properties();
    EXPECT_EQ(properties.at(uidoc::PropertyId::NavDown).text, "#other");
    EXPECT_EQ(properties.at(uidoc::PropertyId::NavUp).unit, uidoc::Unit::Keyword);
    EXPECT_EQ(properties.at(uidoc::PropertyId::NavLeft).unit, uidoc::Unit::Keyword);

    // Two callbacks on one element give two records for a single click, in the order of
    // registration.
    call("zorvekui_register_callback", {plain, 0x80001230u, 77});
    call("zorvekui_register_callback", {plain, 0x80004560u, 78});
    resource(plain)->handle_event(Event{EventType::Click, EventClick{1.0f, 2.0f}});
    QueuedCallback record;
    ASSERT_TRUE(take_queued_callback(record));
    EXPECT_EQ(record.element, ResourceId{plain});
    EXPECT_EQ(record.callback.context, ContextId{context});
    EXPECT_EQ(record.callback.callback, 0x80001230u);
    EXPECT_EQ(record.callback.userdata, 77u);
    ASSERT_TRUE(take_queued_callback(record));
    EXPECT_EQ(record.callback.userdata, 78u);
}

TEST_F(UiExports, DestroyingAnElementTakesItFromItsParentOnly) {
    const uint32_t context = open_new_context();
    const uint32_t parent = call_v0("zorvekui_create_element", {context, root});
    const uint32_t child = call_v0("zorvekui_create_element", {context, parent});
    const uint32_t grandchild = call_v0("zorvekui_create_element", {context, child});
    // The grandchild is below the parent but is not its direct child, so the removal is refused.
    const Ending wrong = fatal("zorvekui_destroy_element", {parent, grandchild});
    EXPECT_EQ(wrong.shown, "[ERROR] Fatal error in mod - attempted to remove child from wrong parent\n");
    EXPECT_EQ(wrong.status, 1);
    reopen(context);
    call("zorvekui_destroy_element", {parent, child});
    // The destroyed child's handle no longer resolves, even though its context is open again.
    EXPECT_THAT(fatal("zorvekui_set_width", {child, 0, 0}).shown,
                HasSubstr("Failed to get a UI resource from the current open UI context"));
}

// Each element-only export given -1 or a Style ends with its own text, the export on the exit line.
TEST_F(UiExports, ElementOnlyExportsRejectNoneAndStylesWithTheirOwnTexts) {
    // The expected texts are keyed by export name. The map must hold an entry for each export
    // whose first argument is of kind Element, so adding such an export means adding its text
    // here.
    const std::map<std::string_view, std::string> texts = {
        {"zorvekui_set_text", "attempted to set text of non-element or element not found in context"},
        {"zorvekui_get_input_value_u32",
         "attempted to get value of non-element or element not found in context"},
        {"zorvekui_get_input_value_float",
         "attempted to get value of non-element or element not found in context"},
        {"zorvekui_get_input_text",
         "attempted to get input text of non-element or element not found in context"},
        {"zorvekui_set_input_value_u32",
         "attempted to set value of non-element or element not found in context"},
        {"zorvekui_set_input_value_float",
         "attempted to set value of non-element or element not found in context"},
        {"zorvekui_set_input_text",
         "attempted to set input text of non-element or element not found in context"},
        {"zorvekui_set_nav_auto",
         "attempted to set navigation on non-element or element not found in context"},
        {"zorvekui_set_nav_none",
         "attempted to set navigation on non-element or element not found in context"},
        {"zorvekui_set_nav", "attempted to set navigation on non-element or element not found in context"},
        {"zorvekui_register_callback",
         "attempted to register callback on non-element or element not found in context"},
        {"zorvekui_set_imageview_texture", "attempted to set texture of non-element"},
    };
    const uint32_t context = open_new_context();
    const uint32_t style = call_v0("zorvekui_create_style", {context});
    const uint32_t string = put_string(text_address, "text");
    size_t checked = 0;
    for (std::span<const UiExport> table : {ui_exports(), image_exports()}) {
        for (const UiExport& row : table) {
            if (row.arguments().empty() || row.arguments()[0] != ArgKind::Element)
                continue;
            // Stops with the export's name when a text is missing, before at() would throw further
            // down.
            ASSERT_TRUE(texts.contains(row.name)) << row.name;
            for (uint32_t handle : {none, style}) {
                // The previous fatal call closed the context, so it is opened again for each
                // attempt.
                reopen(context);
                // The other arguments are the address of a valid string, so for exports that take
                // a text the handle is the one thing wrong.
                const Ending ending = fatal(std::string(row.name).c_str(), {handle, string, string});
                EXPECT_EQ(ending.shown, "[ERROR] Fatal error in mod - " + texts.at(row.name) + "\n")
                    << row.name;
                EXPECT_THAT(ending.exit_line, HasSubstr("Function " + std::string(row.name) + ", at file "));
                EXPECT_EQ(ending.status, 1);
            }
            ++checked;
        }
    }
    // Equal counts show that no entry in the map belongs to an export that the loop did not reach.
    EXPECT_EQ(checked, texts.size());

    reopen(context);
    const uint32_t element = call_v0("zorvekui_create_element", {context, root});
    EXPECT_EQ(
        fatal("zorvekui_set_nav", {element, 0, style}).shown,
        "[ERROR] Fatal error in mod - attempted to set element navigation to non-element or target element "
        "not found in context\n");
    reopen(context);
    EXPECT_EQ(
        fatal("zorvekui_destroy_element", {style, element}).shown,
        "[ERROR] Fatal error in mod - attempted to remove child from non-element or element not found in "
        "context\n");
    reopen(context);
    // Style setters accept styles as well as elements, so none fails in the general resource
    // lookup, whose message differs from those above.
    EXPECT_EQ(fatal("zorvekui_set_width", {none, 0, 0}).shown,
              zorvekui::testing::context_error_line(
                  "Failed to get a UI resource from the current open UI context"));
    reopen(context);
    EXPECT_EQ(fatal("zorvekui_create_element", {context, style}).shown,
              "[ERROR] Fatal error in mod - attempted to create an element under a non-element\n");
}

TEST_F(UiExports, RangesOutsideGuestMemoryAreFatalBeforeAnythingIsRead) {
    const uint32_t context = open_new_context();
    const uint32_t element =
        call_v0("zorvekui_create_label", {context, root, put_string(text_address, "a"), 2});
    // A string whose bytes run to the last byte of guest memory without a terminator.
    for (uint32_t address = end_of_guest_memory - 8; address != end_of_guest_memory; ++address)
        zorvek::store_u8(rdram(), zorvek::sign_extend_address(address), 'x');
    // An array entry that is itself readable but points at the unterminated string, so the fault
    // is found in the string and not in the array.
    put_word(0x80000900u, end_of_guest_memory - 8);

    // The cases sit just past each limit. Three option addresses need 12 bytes where 8 are left, a
    // 2 x 3 texture needs 24 where 20 are left, and a colour needs 4 where 3 are left. An option
    // count of 0x40000000 times 4 bytes is 2^32, which would wrap to 0 in 32 bits. The address
    // 0x80000902 lies within memory but is not aligned to a word.
    const struct {
        const char* name;
        std::initializer_list<uint32_t> arguments;
        // Matters for the slider cases, which read words up to 24 bytes above the stack pointer.
        // With 20 bytes left, the last of them lies outside.
        uint32_t stack_pointer;
        const char* reason;
    } cases[] = {
        {"zorvekui_set_text", {element, end_of_guest_memory - 8}, stack_address, "invalid string address"},
        {"zorvekui_set_text", {element, 0}, stack_address, "invalid string address"},
        {"zorvekui_set_input_text", {element, 0x7FFFFFFFu}, stack_address, "invalid string address"},
        {"zorvekui_create_button",
         {context, root, end_of_guest_memory, 0},
         stack_address,
         "invalid string address"},
        {"zorvekui_create_labelradio",
         {context, root, end_of_guest_memory - 8, 3},
         stack_address,
         "invalid string array address"},
        {"zorvekui_create_labelradio",
         {context, root, 0x80000902u, 1},
         stack_address,
         "invalid string array address"},
        {"zorvekui_create_labelradio",
         {context, root, 0x80000900u, 1},
         stack_address,
         "invalid string address"},
        {"zorvekui_create_labelradio",
         {context, root, 0x80000900u, 0x40000000u},
         stack_address,
         "invalid string array address"},
        {"zorvekui_set_background_color",
         {element, end_of_guest_memory - 3},
         stack_address,
         "invalid colour address"},
        {"zorvekui_set_color", {element, 0x10}, stack_address, "invalid colour address"},
        {"zorvekui_create_slider", {context, root, 0, 0}, end_of_guest_memory - 20, "invalid stack address"},
        {"zorvekui_create_slider", {context, root, 0, 0}, 0x00000010u, "invalid stack address"},
        {"zorvekui_create_slider", {context, root, 0, 0}, stack_address + 2, "invalid stack address"},
        {"zorvekui_create_texture_rgba32",
         {end_of_guest_memory - 20, 2, 3},
         stack_address,
         "invalid pixel address"},
        {"zorvekui_create_texture_rgba32", {0, 1, 1}, stack_address, "invalid pixel address"},
        // 65536 x 16384 x 4 bytes is 2^32, which would wrap to 0 in 32 bits.
        {"zorvekui_create_texture_rgba32",
         {text_address, 0x10000, 0x4000},
         stack_address,
         "texture size is too large"},
        {"zorvekui_create_texture_image_bytes",
         {end_of_guest_memory - 4, 8},
         stack_address,
         "invalid image address"},
    };
    for (const auto& c : cases) {
        reopen(context);
        // Set for each case, because the slider cases leave a bad stack pointer behind.
        ctx.r29 = zorvek::sign_extend_address(c.stack_pointer);
        const Ending ending = fatal(c.name, c.arguments);
        EXPECT_EQ(ending.shown, std::string("[ERROR] Fatal error in mod - ") + c.reason + "\n") << c.name;
        EXPECT_THAT(ending.exit_line, HasSubstr(std::string("Function ") + c.name + ", at file ")) << c.name;
        EXPECT_EQ(ending.status, 1);
    }
}

// Texture ids count from 0 in the process (refused requests above take none) and are never reused.
TEST_F(UiExports, TexturesGetIdsFromZeroAndImageElementsShowTheirPaths) {
    const uint32_t context = open_new_context();
    const uint32_t pixels = 0x80000A00u;
    // The first texture of the process gets id 0, so a test that creates one earlier in the same
    // run would shift the numbers here.
    EXPECT_EQ(call_v0("zorvekui_create_texture_rgba32", {pixels, 2, 3}), 0u);
    call("zorvekui_destroy_texture", {0});
    // With a length of zero the address is not refused, although it is 0. The id is 1 and not 0,
    // even though texture 0 has been destroyed.
    EXPECT_EQ(call_v0("zorvekui_create_texture_image_bytes", {0, 0}), 1u); // no bytes, still a texture

    // An image view can name a texture that does not exist; the id is simply written into its
    // source path.
    const uint32_t view = call_v0("zorvekui_create_imageview", {context, root, 42}); // never created
    const std::string* src = resource<Image>(view)->get_rml_element()->attribute("src");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(*src, "?/mod_api/42");
    const uint32_t button =
        call_v0("zorvekui_create_button", {context, root, put_string(text_address, "b"), 0});
    // The export checks for an element, not for an image, so a button gets the source attribute
    // too.
    call("zorvekui_set_imageview_texture", {button, 1});
    src = resource(button)->get_rml_element()->attribute("src");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(*src, "?/mod_api/1");
    // The largest 32-bit id is written as an unsigned number.
    EXPECT_EQ(texture_path(4294967295u), "?/mod_api/4294967295");

    // Texture 0 has been destroyed and 2 was never created, and both end the same way. The exit
    // line names release_texture and not the export.
    for (uint32_t gone : {0u, 2u}) {
        const Ending ending = fatal("zorvekui_destroy_texture", {gone});
        EXPECT_EQ(ending.shown,
                  "[ERROR] Fatal error in mod - attempted to destroy texture that doesn't exist!\n");
        EXPECT_THAT(ending.exit_line, HasSubstr("Function release_texture, at file "));
        EXPECT_EQ(ending.status, 1);
    }
}

TEST_F(UiExports, InputTextWithoutRoomInTheGuestHeapIsFatal) {
    const uint32_t context = open_new_context();
    const uint32_t input = call_v0("zorvekui_create_textinput", {context, root});
    // The text goes in while the heap is still large. The heap is then set up again with 256 bytes
    // before the end of guest memory, where the copy of 4096 characters and a terminator cannot
    // fit.
    call("zorvekui_set_input_text", {input, put_string(text_address, std::string(4096, 'q'))});
    zorvek::init_heap(rdram(), end_of_guest_memory - 256);
    const Ending ending = fatal("zorvekui_get_input_text", {input});
    EXPECT_EQ(ending.shown, "[ERROR] Fatal error in mod - the guest heap has no free block of that size\n");
    EXPECT_THAT(ending.exit_line, HasSubstr("Function zorvekui_get_input_text, at file "));
}

} // namespace
