// Reading markup into element trees.
#pragma once

#include "uidoc/document.hpp"

#include <string_view>

namespace uidoc {

// Parses a whole document (head with style sheets, body with content) into `document`. Errors are
// reported through the context's system interface as "<source>:<line>: <what>".
void load_document_markup(Document& document, std::string_view markup, std::string_view source);
// Parses a fragment (text, elements, <br/>, entities) and appends it to `parent`.
void parse_fragment(Element& parent, std::string_view markup, std::string_view source);
// Reads a whole file; `ok` tells whether it could be read.
std::string load_text_file(const std::string& path, bool& ok);

} // namespace uidoc
