// Data binding speed of the UI document engine: 100 bound variables changed and marked every frame
// on a document the size of the configuration menu (tabs of option rows with radio groups, sliders
// and their value texts, descriptions and a 21 x 2 input-binding table), brought up to date by
// Context::update. The same changes made by hand through the element API, without bindings, are
// the reference; a frame whose variables are marked but unchanged measures the evaluation alone.
#include "test_support.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/data_model.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

// Must divide by 5: each of the five tabs takes option_count / 5 rows, so 102 would still give 100
// rows and leave v100 and v101 bound but absent from the markup.
constexpr int option_count = 100;
constexpr int input_count = 21;

const char* const style = R"(
body { display: block; width: 1200px; font-size: 16px; }
.tab { display: block; margin: 8px; }
.row { display: flex; flex-direction: row; height: 28px; align-items: center; }
.row.selected { background-color: #303040; }
.label { display: block; width: 300px; }
.value { display: block; width: 60px; }
.radio { display: flex; flex-direction: row; }
input { display: block; width: 18px; height: 18px; }
input.slider { width: 200px; }
.desc { display: block; height: 40px; }
.bindings { display: block; }
.binding { display: flex; flex-direction: row; height: 24px; }
.binding span { display: block; width: 160px; }
)";

// Option k is a slider with its value text, or a radio group of three choices.
std::string menu_document() {
    std::string markup =
        std::string("<rml><head><style>") + style + "</style></head><body data-model=\"menu\">";
    for (int tab = 0; tab < 5; ++tab) {
        markup += "<div class=\"tab\">";
        // Option numbers run on across the tabs, 20 to each: tab 2 holds options 40 to 59.
        for (int k = tab * (option_count / 5); k < (tab + 1) * (option_count / 5); ++k) {
            const std::string v = "v" + std::to_string(k), i = std::to_string(k);
            // Each row compares the shared index with its own number, so a single variable decides
            // which row has the selected class, and the hover event passes that number back.
            markup += "<div class=\"row\" data-class-selected=\"cur_config_index == " + i +
                      "\" data-event-mouseover=\"set_cur_config_index(" + i + ")\">";
            markup += "<span class=\"label\">Option " + i + "</span>";
            // Even options are sliders and odd ones radio groups. frame_value and the loop in
            // BM_SameChangesByHand split on the same parity, so the three must change together.
            if (k % 2 == 0) {
                markup +=
                    "<input class=\"slider\" type=\"range\" min=\"0\" max=\"100\" data-value=\"" + v + "\"/>";
                markup += "<span class=\"value\">{{" + v + "}}%</span>";
            } else {
                markup += "<div class=\"radio\">";
                for (int choice = 0; choice < 3; ++choice)
                    markup += "<input type=\"radio\" name=\"" + v + "\" value=\"" + std::to_string(choice) +
                              "\" data-checked=\"" + v + "\"/>";
                // The text is hidden at 0, so the expression only shows for 1 (On) and 2 (Off).
                markup += "</div><span class=\"value\" data-if=\"" + v + " != 0\">{{" + v +
                          " == 1 ? 'On' : 'Off'}}</span>";
            }
            markup += "</div>";
        }
        markup += "<p class=\"desc\">{{cur_config_index &gt;= 0 ? 'Option ' : ''}}</p></div>";
    }
    // The outer loop makes one line per input and passes its index i through the input_name
    // transform; the inner loop adds one span per slot.
    markup += "<div class=\"bindings\"><div class=\"binding\" data-for=\"slots, i : inputs\"><span>{{i | "
              "input_name}}</span>"
              "<span data-for=\"slot : slots\">{{slot}}</span></div></div>";
    return markup + "</body></rml>";
}

// The definitions hold no data; the pointer passed along does. For slot 1 of input 3, element(3)
// pairs slots_ with &table[3], then element(1) pairs text_ with &slots[1], whose get reads the
// string. The variables handed out point at slots_ and text_, so this object must outlive them.
class BindingsDefinition final : public uidoc::VariableDefinition {
public:
    BindingsDefinition() : VariableDefinition(Kind::Array) {}
    int size(void*) override { return input_count; }
    uidoc::DataVariable element(void* pointer, int index) override {
        // The cast is unchecked, so the pointer given to bind_custom must be the address of an
        // array of exactly this type.
        auto& table = *static_cast<std::array<std::vector<std::string>, input_count>*>(pointer);
        // An index outside the table yields an empty variable, so no pointer past the array is
        // formed.
        if (index < 0 || index >= input_count)
            return {};
        return {&slots_, &table[size_t(index)]};
    }

private:
    // Each input's two slots, as the string-array variables of a model read them.
    class Slots final : public uidoc::VariableDefinition {
    public:
        Slots() : VariableDefinition(Kind::Array) {}
        // The length is read from the vector at each call, unlike the outer size, which is fixed
        // at compile time.
        int size(void* pointer) override {
            return int(static_cast<std::vector<std::string>*>(pointer)->size());
        }
        uidoc::DataVariable element(void* pointer, int index) override {
            auto& slots = *static_cast<std::vector<std::string>*>(pointer);
            if (index < 0 || size_t(index) >= slots.size())
                return {};
            return {&text_, &slots[size_t(index)]};
        }

    private:
        class Text final : public uidoc::VariableDefinition {
        public:
            Text() : VariableDefinition(Kind::Scalar) {}
            bool get(void* pointer, uidoc::DataValue& out) override {
                out = uidoc::DataValue(*static_cast<std::string*>(pointer));
                return true;
            }
        } text_;
    } slots_;
};

// The model is bound to the addresses of these members and its lambdas capture this, so a Menu
// must stay where it was built. Members are destroyed in reverse order: test, which owns the
// context, is declared after the data and so goes before the variables bound to it.
struct Menu {
    std::array<int, option_count> values{};
    // No row has the number -1, so no row starts out selected.
    int cur_config_index = -1;
    std::array<std::vector<std::string>, input_count> inputs;
    BindingsDefinition inputs_definition;
    std::vector<std::string> names;
    uidoc::testing::TestContext test;
    uidoc::DataModelHandle handle;
    uidoc::Document* document = nullptr;

    // The data is filled and every name bound before the document is loaded, because the markup
    // refers to the model and its variables by name.
    Menu() {
        for (int i = 0; i < input_count; ++i) {
            inputs[size_t(i)] = {"Key " + std::to_string(i), "Pad " + std::to_string(i)};
            names.push_back("INPUT_" + std::to_string(i));
        }
        uidoc::DataModelConstructor model = test.context.create_data_model("menu");
        for (int k = 0; k < option_count; ++k)
            model.bind("v" + std::to_string(k), &values[size_t(k)]);
        model.bind("cur_config_index", &cur_config_index);
        model.bind_custom("inputs", inputs_definition, &inputs);
        // to_int fills index before the range test reads it. 20 gives INPUT_20, while 21 or a
        // value that does not convert gives an empty value.
        model.bind_transform("input_name", [this](const uidoc::DataValue& value) {
            int index = 0;
            return value.to_int(index) && index >= 0 && index < input_count
                       ? uidoc::DataValue(names[size_t(index)])
                       : uidoc::DataValue();
        });
        // The number is written straight into the bound member, so the variable has to be marked
        // for the model to notice. Without an argument, or with one that does not convert, nothing
        // is marked.
        model.bind_event_callback("set_cur_config_index",
                                  [this](uidoc::DataModelHandle handle, uidoc::Event&,
                                         const std::vector<uidoc::DataValue>& arguments) {
                                      if (!arguments.empty() && arguments[0].to_int(cur_config_index))
                                          handle.dirty_variable("cur_config_index");
                                  });
        handle = model.handle();
        document = &test.load(menu_document());
    }
};

// What the document did per frame: restyled elements, layout passes and the boxes they laid out.
void report_document_work(benchmark::State& state, const uidoc::Document& document, int64_t frames) {
    // The document's counters are divided as they stand, with no starting value subtracted, so
    // anything counted before the loop is spread over the frames too.
    state.counters["restyled_per_frame"] = double(document.restyle_count()) / double(frames);
    state.counters["layouts_per_frame"] = double(document.layout_count()) / double(frames);
    state.counters["boxes_per_frame"] = double(document.box_layout_count()) / double(frames);
}

// The value option k takes in frame `frame`: sliders sweep, radio groups cycle through their choices.
int frame_value(int k, int64_t frame) {
    // Option 4 in frame 99 gives 103 % 101 = 2, and option 1 in frame 1 gives 2 % 3 = 2.
    // Successive frames always differ for a given option, so no variable repeats its last value.
    // The remainder is taken in 64 bits, so the cast cannot overflow.
    return k % 2 == 0 ? int((frame + k) % 101) : int((frame + k) % 3);
}

void BM_HundredBoundVariablesPerFrame(benchmark::State& state) {
    Menu menu;
    // The names are built ahead of the loop to keep string construction out of the measured time.
    std::vector<std::string> names;
    for (int k = 0; k < option_count; ++k)
        names.push_back("v" + std::to_string(k));
    int64_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int k = 0; k < option_count; ++k) {
            menu.values[size_t(k)] = frame_value(k, frame);
            // The line before writes the variable behind the model's back; this mark is what gets
            // its bindings evaluated in the update below.
            menu.handle.dirty_variable(names[size_t(k)]);
        }
        menu.test.context.update();
    }
    report_document_work(state, *menu.document, frame);
}
BENCHMARK(BM_HundredBoundVariablesPerFrame)->Unit(benchmark::kMicrosecond);

// The same variables marked every frame without a change: evaluation without any document work.
void BM_HundredBoundVariablesUnchanged(benchmark::State& state) {
    // The values keep their initial 0 throughout, so each evaluation gives the result the document
    // already shows.
    Menu menu;
    std::vector<std::string> names;
    for (int k = 0; k < option_count; ++k)
        names.push_back("v" + std::to_string(k));
    for (auto _ : state) {
        for (const std::string& name : names)
            menu.handle.dirty_variable(name);
        menu.test.context.update();
    }
}
BENCHMARK(BM_HundredBoundVariablesUnchanged)->Unit(benchmark::kMicrosecond);

// Reference: the document changes the bindings make, made by hand on the same document.
void BM_SameChangesByHand(benchmark::State& state) {
    // The same Menu, bindings included, keeps the document identical, but no variable is marked
    // here, so the changes come from the element calls alone.
    Menu menu;
    // The elements each option's bindings touch, found once.
    struct Option {
        // These pointers are borrowed from the document; they hold because the loop changes
        // attributes, text and properties but adds or removes no elements.
        uidoc::ElementText* text = nullptr;
        uidoc::Element* span = nullptr; // the value text's element
        uidoc::Element* value = nullptr;
        std::vector<uidoc::Element*> radios;
    };
    std::vector<Option> options(option_count);
    // A depth-first walk with its own stack. Rows must be met in document order, since row is
    // taken as the option number k and its parity later decides which of the pointers are used.
    std::vector<uidoc::Element*> pending{menu.document};
    int row = 0;
    while (!pending.empty()) {
        uidoc::Element* element = pending.back();
        pending.pop_back();
        if (element->has_class("row") && row < option_count) {
            Option& option = options[size_t(row++)];
            for (size_t i = 0; i < element->child_count(); ++i) {
                uidoc::Element* child = element->child(i);
                // The label matches none of these classes and is passed over. The unchecked cast
                // in the last branch relies on the value span's first child being its text node.
                if (child->has_class("slider"))
                    option.value = child;
                else if (child->has_class("radio"))
                    for (size_t r = 0; r < child->child_count(); ++r)
                        option.radios.push_back(child->child(r));
                else if (child->has_class("value"))
                    option.span = child, option.text = static_cast<uidoc::ElementText*>(child->child(0));
            }
        }
        // Children are pushed last to first so that the first is popped next. The test i-- > 0
        // compares before decrementing, which lets the unsigned counter stop at 0 without wrapping
        // into the loop.
        for (size_t i = element->child_count(); i-- > 0;)
            pending.push_back(element->child(i));
    }
    int64_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int k = 0; k < option_count; ++k) {
            const int value = frame_value(k, frame);
            Option& option = options[size_t(k)];
            if (k % 2 == 0) {
                option.value->set_attribute("value", std::to_string(value));
                // set_text replaces the whole text, so the percent sign that is literal in the
                // markup has to be added again.
                option.text->set_text(std::to_string(value) + "%");
            } else {
                // The radios were collected in markup order, so position r is also the choice's
                // value: for 2, the third is checked and the other two are cleared.
                for (size_t r = 0; r < option.radios.size(); ++r) {
                    if (int(r) == value)
                        option.radios[r]->set_attribute("checked", "");
                    else
                        option.radios[r]->remove_attribute("checked");
                }
                option.text->set_text(value == 1 ? "On" : "Off");
                // Removing the property at 1 and 2 lets the style sheet's display: block for
                // .value apply again, where data-if does the showing and hiding in the bound
                // version.
                if (value == 0)
                    option.span->set_property("display", "none");
                else
                    option.span->remove_property(uidoc::PropertyId::Display);
            }
        }
        menu.test.context.update();
    }
    report_document_work(state, *menu.document, frame);
}
BENCHMARK(BM_SameChangesByHand)->Unit(benchmark::kMicrosecond);

} // namespace
