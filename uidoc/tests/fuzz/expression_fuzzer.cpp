// Fuzz target: the binding expression parser on arbitrary bytes in every form, then the same bytes
// as the bindings of a small document over a model with every variable kind, bound, updated and
// clicked, so that resolving, evaluating and applying see them too.
#include "test_support.hpp"
#include "uidoc/expressions.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The names list starts with two entries so that names[0], used in the document's loop body, has
// an element to resolve to.
struct Model {
    int count = 2;
    bool flag = true;
    std::string title = "t";
    std::vector<std::string> names{"a", "b"};
};

// The text inside an attribute value and a text node of the document.
std::string escaped(std::string_view text) {
    // Escaping lets the markup parser hand the bindings the original text: "a && b" is written as
    // "a &amp;&amp; b", and a raw quote would end the attribute early. NUL bytes are dropped, so
    // only the direct parser calls see them.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\0':
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Results are ignored, since rejecting a text is a normal outcome; a run fails only by
    // crashing or by a sanitizer report.
    for (uidoc::ExpressionForm form :
         {uidoc::ExpressionForm::Value, uidoc::ExpressionForm::Address, uidoc::ExpressionForm::Statement})
        uidoc::parse_expression(text, form);
    uidoc::parse_for(text);

    // Built once and kept for the whole process, because the bindings hold the addresses of the
    // model's fields. Each run therefore resets the model by assigning to it in place; a new
    // object would leave the bindings pointing at the old one.
    static Model* model = new Model();
    static uidoc::testing::TestContext* test = [] {
        auto* made = new uidoc::testing::TestContext();
        uidoc::DataModelConstructor constructor = made->context.create_data_model("fuzz");
        constructor.bind("count", &model->count);
        constructor.bind("flag", &model->flag);
        constructor.bind("title", &model->title);
        constructor.bind("names", &model->names);
        constructor.bind_function(
            "level", [](uidoc::DataValue& out) { out = uidoc::DataValue(model->count); },
            [](const uidoc::DataValue& value) { value.to_int(model->count); });
        constructor.bind_transform("f", [](const uidoc::DataValue& value) { return value; });
        constructor.bind_event_callback(
            "call", [](uidoc::DataModelHandle handle, uidoc::Event&, const std::vector<uidoc::DataValue>&) {
                handle.dirty_all_variables();
            });
        return made;
    }();
    *model = Model();
    const std::string binding = escaped(text);
    // The same text goes into every kind of binding at once, so one that suits only a single form
    // still sends the others down their error paths.
    const std::string markup = "<rml><body data-model=\"fuzz\"><p id=\"p\" data-if=\"" + binding +
                               "\" data-attr-a=\"" + binding + "\" data-class-c=\"" + binding +
                               "\" data-event-click=\"" + binding + "\" data-value=\"" + binding + "\">{{" +
                               binding + "}}</p><div data-for=\"" + binding + "\">{{names[0]}}</div>" +
                               "<input type=\"checkbox\" data-checked=\"" + binding + "\"/></body></rml>";
    uidoc::Document* document = test->context.load_document_from_memory(markup, "fuzz.rml");
    if (uidoc::Element* p = document->get_element_by_id("p")) {
        p->click();
        p->dispatch_event(uidoc::EventId::Change);
    }
    // Runs after the click and change events, so that variables they marked dirty are processed
    // while the document is still there.
    test->context.update();
    // The context outlives the run, so each document has to be given up here or they would pile
    // up.
    test->discard(document);
    return 0;
}
