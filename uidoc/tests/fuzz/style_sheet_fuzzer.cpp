// Fuzz target: a style sheet from arbitrary bytes, applied to a small document that is laid out and
// painted; the same bytes as an inline style and as a colour.
#include "test_support.hpp"
#include "uidoc/colour.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {
constexpr std::string_view document_markup =
    "<rml><body><div id=\"a\" class=\"x y\"><span>some text here</span><div class=\"y\"><img "
    "src=\"8x8.png\"/>"
    "</div></div><div style=\"display: flex\"><div>one</div><div>two</div></div><p>last "
    "words<br/>end</p></body></rml>";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uidoc::testing::TestContext* test = new uidoc::testing::TestContext();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    uidoc::parse_colour(text);
    uidoc::Document* document = test->context.load_document_from_memory(document_markup, "fuzz.rml");
    document->add_style_sheet(text, "fuzz.rcss");
    document->show();
    document->update();
    document->render();
    document->get_element_by_id("a")->set_attribute("style", text);
    document->update();
    document->render();
    test->discard(document);
    return 0;
}
