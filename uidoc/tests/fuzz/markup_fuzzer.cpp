// Fuzz target: a whole document from arbitrary bytes, styled, laid out and painted.
#include "test_support.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Each input takes one document through load, show, update and render, then parses the first half
// of the same bytes again as the content of its first child and repeats update and render. The
// context outlives the call and serves later inputs, while the document is discarded before
// returning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uidoc::testing::TestContext* test = new uidoc::testing::TestContext();
    uidoc::Document* document = test->context.load_document_from_memory(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.rml");
    document->show();
    document->update();
    document->render();
    if (document->child_count() > 0) {
        document->child(0)->set_inner_markup(std::string_view(reinterpret_cast<const char*>(data), size / 2));
        document->update();
        document->render();
    }
    test->discard(document);
    return 0;
}
