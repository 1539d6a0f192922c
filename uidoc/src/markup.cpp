// Markup. pugixml parses; when it stops at an error, the faulty spot is reported with its line and
// repaired (a stray '<' becomes text, a mismatched closing tag is dropped) and the text is parsed
// again, so everything after the error still loads. Unclosed elements at the end are kept as parsed.
#include "markup.hpp"

#include "text_util.hpp"
#include "uidoc/context.hpp"
#include "uidoc/font_engine.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

namespace uidoc {
namespace {

// Entities that XML does not define but documents use.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> html_entities{{
    {"&nbsp;", "\xc2\xa0"},
    {"&copy;", "\xc2\xa9"},
    {"&reg;", "\xc2\xae"},
    {"&trade;", "\xe2\x84\xa2"},
    {"&hellip;", "\xe2\x80\xa6"},
    {"&mdash;", "\xe2\x80\x94"},
}};

// Copies the text in one pass, swapping each listed entity for its UTF-8 bytes before pugixml sees
// it. Other entities, such as "&lt;", pass through for the parser to decode. No replacement is
// longer than its entity ("&nbsp;" goes from 6 bytes to 2), so the reserved size is enough, and
// none holds a newline, so reported line numbers still match.
std::string replace_html_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '&') {
            const auto found = std::find_if(html_entities.begin(), html_entities.end(), [&](const auto& e) {
                return text.substr(i, e.first.size()) == e.first;
            });
            if (found != html_entities.end()) {
                out += found->second;
                i += found->first.size();
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Lines count from 1: in "a\nb" offset 2 has one newline before it and gives 2. The offset is
// clamped, so one past the end gives the last line.
int line_of(std::string_view text, size_t offset) {
    return 1 + int(std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

// parse_ws_pcdata keeps text nodes made of white space alone, which the default flags drop.
// Without it the space in "<b>a</b> <b>c</b>" would vanish.
constexpr unsigned parse_flags = pugi::parse_default | pugi::parse_ws_pcdata;

// Parses with repairs; `line_offset` is subtracted from reported lines (fragments are wrapped).
void parse_with_recovery(pugi::xml_document& xml, std::string text, std::string_view source, Context& context,
                         int line_offset) {
    // Attempts run from 0 to 64, so a text gets at most 64 repairs and 65 parses. The limit bounds
    // the work on badly broken input.
    constexpr int max_repairs = 64;
    for (int attempt = 0;; ++attempt) {
        // load_buffer resets the document and parses a copy of its own, so `text` stays intact for
        // repairs and each attempt builds the tree anew. On return `xml` holds the tree of the
        // last parse.
        const pugi::xml_parse_result result = xml.load_buffer(text.data(), text.size(), parse_flags);
        if (result)
            return;
        const size_t offset = size_t(std::max<ptrdiff_t>(result.offset, 0));
        context.log(LogType::Error, std::string(source) + ":" +
                                        std::to_string(line_of(text, offset) - line_offset) + ": " +
                                        result.description());
        // An offset at or past the end leaves nothing to repair. The check also keeps text[start]
        // below within the string, empty text included.
        if (attempt == max_repairs || offset >= text.size())
            return;
        if (result.status == pugi::status_end_element_mismatch ||
            result.status == pugi::status_bad_end_element) {
            // Takes the last "</" at or before the error. In "<a>x</b>y</a>" it is found at 4 with
            // its '>' at 7, and erasing those four characters leaves "<a>xy</a>".
            const size_t start = text.rfind("</", offset);
            const size_t end = start == std::string::npos ? std::string::npos : text.find('>', start);
            if (end == std::string::npos)
                return;
            text.erase(start, end - start + 1);
        } else {
            // In "<p>1 < 2</p>" the parser stops just after the second '<'; the search back finds
            // it at 5, and it becomes "&lt;", which the next parse reads as text.
            size_t start = text.rfind('<', offset);
            if (start == std::string::npos)
                start = offset;
            if (text[start] == '<')
                text.replace(start, 1, "&lt;");
            else
                text.insert(start, " ");
            // Only these statuses lead to another parse. With any other, the tree stays as this
            // attempt left it.
            if (result.status != pugi::status_bad_start_element &&
                result.status != pugi::status_unrecognized_tag &&
                result.status != pugi::status_bad_attribute && result.status != pugi::status_bad_pi &&
                result.status != pugi::status_bad_comment && result.status != pugi::status_bad_cdata &&
                result.status != pugi::status_bad_doctype && result.status != pugi::status_bad_pcdata)
                return;
        }
    }
}

// Deeper trees than this are cut off: style, layout and paint walk the tree recursively.
constexpr int max_depth = 256;

// Turns the XML children of `node` into children of `parent`, in order; comments and processing
// instructions are skipped. Calls at depths 0 to 256 create nodes, while one at 257 logs and
// returns, so an element made at 256 stays without children.
void build_children(Element& parent, Document& document, const pugi::xml_node& node, std::string_view source,
                    int depth) {
    if (depth > max_depth) {
        document.owner_context().log(LogType::Error, std::string(source) + ": elements nested deeper than " +
                                                         std::to_string(max_depth) + " levels are left out");
        return;
    }
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            parent.append_child(document.create_text_node(child.value()));
        } else if (child.type() == pugi::node_element) {
            ElementPtr element = document.create_element(to_lower(child.name()));
            // Attributes are set before the element joins the tree, so it is already complete when
            // append_child sees it.
            for (const pugi::xml_attribute& attribute : child.attributes())
                element->set_attribute(attribute.name(), sanitize_utf8(attribute.value()));
            // Ownership moves to the parent here, so the recursion must go through the returned
            // pointer and not through `element`.
            Element* adopted = parent.append_child(std::move(element));
            build_children(*adopted, document, child, source, depth + 1);
        }
    }
}

std::string read_file(const std::filesystem::path& path, bool& ok) {
    std::ifstream file(path, std::ios::binary);
    // `ok` records whether the file opened; an empty file therefore gives an empty string with
    // `ok` true. Binary mode keeps line endings as they are.
    ok = bool(file);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

} // namespace

void load_document_markup(Document& document, std::string_view markup, std::string_view source) {
    Context& context = document.owner_context();
    pugi::xml_document xml;
    parse_with_recovery(xml, replace_html_entities(markup), source, context, 0);

    // When nothing could be parsed this is a null node: its name is empty, the loops below run
    // zero times and the function ends at the test for a body.
    pugi::xml_node root = xml.document_element();
    const std::string root_name = to_lower(root.name());
    pugi::xml_node head, body;
    if (root_name == "body") {
        body = root;
    } else {
        for (const pugi::xml_node& child : root.children()) {
            const std::string name = to_lower(child.name());
            if (name == "head")
                head = child;
            else if (name == "body")
                body = child;
        }
    }
    std::string sheets;
    // Links resolve against the folder of `source`: "theme.rcss" linked from "ui/menu.rml" is read
    // from "ui/theme.rcss". An absolute href replaces the folder.
    const std::filesystem::path base = std::filesystem::path(std::string(source)).parent_path();
    // Sheets are added in the order they stand in the head, linked and embedded ones alike, so
    // their relative order is kept.
    for (const pugi::xml_node& child : head.children()) {
        const std::string name = to_lower(child.name());
        if (name == "title") {
            document.set_title(child.text().get());
        } else if (name == "style") {
            document.add_style_sheet(child.text().get(), source);
        } else if (name == "link") {
            const std::string type = child.attribute("type").value();
            const std::string rel = child.attribute("rel").value();
            // One matching attribute is enough. A missing attribute reads as an empty string, so a
            // link with neither is skipped.
            if (type != "text/rcss" && type != "text/css" && rel != "stylesheet")
                continue;
            const std::filesystem::path href = base / child.attribute("href").value();
            bool ok = false;
            const std::string text = read_file(href, ok);
            // An unreadable sheet is logged and the loop goes on, so the rest of the document
            // still loads.
            if (!ok)
                context.log(LogType::Error,
                            std::string(source) + ": cannot read style sheet " + href.string());
            else
                document.add_style_sheet(text, href.string());
        }
    }
    if (!body)
        return;
    // The document itself stands for the body: it takes the body's attributes, and the body's
    // children become its own.
    for (const pugi::xml_attribute& attribute : body.attributes())
        document.set_attribute(attribute.name(), attribute.value());
    build_children(document, document, body, source, 0);
}

// Appends after the children `parent` already has, and does nothing when it belongs to no
// document.
void parse_fragment(Element& parent, std::string_view markup, std::string_view source) {
    Document* document = parent.owner_document();
    if (document == nullptr)
        return;
    pugi::xml_document xml;
    // XML needs a single root, so bare text or several siblings get a wrapper, whose children
    // alone are kept. It adds no newline, hence the line offset of 0.
    std::string wrapped = "<fragment>";
    wrapped += replace_html_entities(markup);
    wrapped += "</fragment>";
    parse_with_recovery(xml, std::move(wrapped), source, document->owner_context(), 0);
    // Starts from the number of ancestors, so the depth limit covers the whole tree and not just
    // the fragment: a parent with three ancestors starts at 3.
    int depth = 0;
    for (const Element* e = &parent; e->parent() != nullptr; e = e->parent())
        ++depth;
    build_children(parent, *document, xml.document_element(), source, depth);
}

std::string load_text_file(const std::string& path, bool& ok) {
    return read_file(path, ok);
}

} // namespace uidoc
