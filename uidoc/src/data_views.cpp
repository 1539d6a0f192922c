// Data models, document side: finding the bindings of a document, resolving their names,
// evaluating them and applying the results to the elements, and the two-way bindings' way back.
#include "data_views.hpp"

#include "uidoc/context.hpp"
#include "uidoc/document.hpp"

#include <algorithm>

namespace uidoc {
namespace {

using Op = ExpressionNode::Op;

// The first Name of an address: the model variable a write goes to.
const ExpressionNode& root_of(const ExpressionNode& address) {
    // The container is the first operand, so for rows[i].name the walk goes from the member to the
    // index to rows and leaves i aside.
    const ExpressionNode* node = &address;
    while (node->op != Op::Name && !node->operands.empty())
        node = &node->operands.front();
    return *node;
}

// Names within an index or an argument count too: rows[i] depends on both rows and i. The slots
// must be filled in already, so this runs after resolve().
void collect_dependencies(const ExpressionNode& node, std::vector<int>& out) {
    if (node.op == Op::Name && std::find(out.begin(), out.end(), node.slot) == out.end())
        out.push_back(node.slot);
    for (const ExpressionNode& operand : node.operands)
        collect_dependencies(operand, out);
}

// Gives every name its slot in the model, and puts the aliases' meanings in their place. False,
// with the error, for a name the model does not have in the place it stands.
bool resolve(ExpressionNode& node, const DataModel& model, const std::vector<DataAlias>& scope,
             std::string& error) {
    // Operands go first, so an alias's replacement put in below is not walked again. Its names got
    // their slots when the data-for it comes from was resolved.
    for (ExpressionNode& operand : node.operands) {
        if (!resolve(operand, model, scope, error))
            return false;
    }
    // What each kind of name must be in the model.
    struct Lookup {
        Op op;
        DataModel::SlotKind kind;
        const char* what;
    };
    static constexpr Lookup lookups[] = {
        {Op::Name, DataModel::SlotKind::Variable, "unknown variable '"},
        {Op::Transform, DataModel::SlotKind::Transform, "unknown transform '"},
        {Op::Call, DataModel::SlotKind::Event, "unknown event callback '"},
    };
    const auto lookup = std::find_if(std::begin(lookups), std::end(lookups),
                                     [&](const Lookup& l) { return l.op == node.op; });
    if (lookup == std::end(lookups))
        return true;
    if (node.op == Op::Name) {
        // The search runs from the back, so the alias of an inner loop hides an outer one of the
        // same name, and either hides a model variable of that name.
        const auto alias = std::find_if(scope.rbegin(), scope.rend(),
                                        [&](const DataAlias& a) { return a.name == node.name; });
        if (alias != scope.rend()) {
            node = alias->replacement;
            return true;
        }
    }
    const DataModel::Slot* slot = model.find(node.name);
    if (slot == nullptr || slot->kind != lookup->kind) {
        error = lookup->what + node.name + "'";
        return false;
    }
    node.slot = slot->index;
    return true;
}

// Evaluates one view's expressions; the first error is kept for the caller to report.
class Evaluator {
public:
    explicit Evaluator(DataModel& model) : model_(model) {}

    const std::string& error() const { return error_; }

    DataValue value(const ExpressionNode& node) {
        switch (node.op) {
        case Op::Literal:
            return node.literal;
        case Op::Name:
        case Op::Member:
        case Op::Index: {
            DataValue out;
            // When address() finds nothing it has already noted why, so the test below adds an
            // error only for a variable that is there but gives no value. Either way the result is
            // Empty, which shows as no text and counts as false.
            const DataVariable variable = address(node);
            if (variable.valid() && !variable.get(out))
                fail("'" + describe(node) + "' has no value");
            return out;
        }
        case Op::Not:
            return DataValue(!value(node.operands[0]).truth());
        case Op::And:
            // The right side is not evaluated when the left one is false, so a test on the left
            // can keep an index on the right that is out of range from being reported.
            return DataValue(value(node.operands[0]).truth() && value(node.operands[1]).truth());
        case Op::Or:
            return DataValue(value(node.operands[0]).truth() || value(node.operands[1]).truth());
        case Op::Conditional:
            // Operand 1 is the branch for true and operand 2 the one for false; the other branch
            // is not evaluated and can report nothing.
            return value(node.operands[value(node.operands[0]).truth() ? 1 : 2]);
        case Op::Transform:
            return model_.transform(node.slot)(value(node.operands[0]));
        case Op::Equal:
        case Op::NotEqual:
        case Op::Less:
        case Op::LessEqual:
        case Op::Greater:
        case Op::GreaterEqual: {
            // Two scratch values, because operand() may return references to both of them and they
            // must live until the comparison is done.
            DataValue left, right;
            return DataValue(
                compare_values(node.op, operand(node.operands[0], left), operand(node.operands[1], right)));
        }
        // These are statements without a value; run() carries them out.
        case Op::Call:
        case Op::Assign:
            break;
        }
        return {};
    }

    // Goes from the root outward: for rows[2].name it takes the variable rows, then its element 2,
    // then the member. A step whose parent is invalid returns without a message, since the inner
    // step has noted one. The result points into the application's data and is looked up anew at
    // each evaluation.
    DataVariable address(const ExpressionNode& node) {
        switch (node.op) {
        case Op::Name:
            return model_.variable(node.slot);
        case Op::Member: {
            const DataVariable parent = address(node.operands[0]);
            if (!parent.valid())
                return {};
            const DataVariable member = parent.member(node.name);
            if (!member.valid())
                fail("no member '" + node.name + "' in '" + describe(node.operands[0]) + "'");
            return member;
        }
        case Op::Index: {
            const DataVariable parent = address(node.operands[0]);
            if (!parent.valid())
                return {};
            int index = 0;
            // to_int() also takes numeric text and cuts fractions, so "1" and 1.9 both choose
            // element 1. An Empty index is refused instead of standing for 0.
            if (!value(node.operands[1]).to_int(index)) {
                fail("the index of '" + describe(node.operands[0]) + "' is no number");
                return {};
            }
            const DataVariable element = parent.element(index);
            if (!element.valid())
                fail("no element " + std::to_string(index) + " in '" + describe(node.operands[0]) + "'");
            return element;
        }
        default:
            fail("not an address");
            return {};
        }
    }

    // Runs a data-event-* statement.
    void run(const ExpressionNode& node, Event& event, DataModelHandle handle) {
        if (node.op == Op::Call) {
            // The arguments are evaluated in order before the call. One that fails goes in as
            // Empty, and the callback still runs.
            std::vector<DataValue> arguments;
            arguments.reserve(node.operands.size());
            for (const ExpressionNode& operand : node.operands)
                arguments.push_back(value(operand));
            model_.event_callback(node.slot)(handle, event, arguments);
        } else if (node.op == Op::Assign) {
            assign(node.operands[0], value(node.operands[1]));
        }
    }

    // Writes through an address and marks the variable it belongs to.
    void assign(const ExpressionNode& target, const DataValue& value) {
        const DataVariable variable = address(target);
        if (!variable.valid())
            return;
        if (!variable.set(value)) {
            fail("'" + describe(target) + "' does not take " +
                 (value.empty() ? "an empty value" : "'" + value.to_string() + "'"));
            return;
        }
        // Changes are tracked by model variable, not by element: a write to rows[2].name marks
        // rows, so views of the other rows are applied again too. A refused value returns above
        // and marks nothing.
        model_.dirty(root_of(target).slot);
    }

private:
    // A literal is compared where it stands, without a copy of its text.
    const DataValue& operand(const ExpressionNode& node, DataValue& scratch) {
        if (node.op == Op::Literal)
            return node.literal;
        scratch = value(node);
        return scratch;
    }

    void fail(std::string error) {
        // The first error is the cause, later ones follow from it: if an index reads a member that
        // does not exist, that is kept and the "is no number" after it is dropped.
        if (error_.empty())
            error_ = std::move(error);
    }

    std::string describe(const ExpressionNode& node) const {
        switch (node.op) {
        case Op::Name:
            return model_.variable_name(node.slot);
        case Op::Member:
            return describe(node.operands[0]) + "." + node.name;
        case Op::Index:
            // Loop aliases bring in a literal index, so an error in the third copy names rows[2].
            // A computed index is shown as "..." because its value is not at hand here.
            return describe(node.operands[0]) + "[" +
                   (node.operands[1].op == Op::Literal ? node.operands[1].literal.to_string() : "...") + "]";
        default:
            return "value";
        }
    }

    DataModel& model_;
    std::string error_;
};

const Property& display_none() {
    static const Property none = Property::keyword_value(keyword_index(PropertyId::Display, "none"));
    return none;
}
const Property& visibility_hidden() {
    static const Property hidden = Property::keyword_value(keyword_index(PropertyId::Visibility, "hidden"));
    return hidden;
}

// Hides or shows an element through a local property, keeping the value it had of its own.
void set_hidden(DataView& view, bool hidden, PropertyId id, const Property& value) {
    // Returning when nothing changes matters: hiding twice would save the hiding value as the
    // element's own, and showing it again would leave it hidden. The tests for 1 below keep a view
    // that has not hidden its element from touching the property.
    if (view.hidden == int(hidden))
        return;
    Element& element = *view.element;
    if (hidden) {
        const Property* own = element.local_property(id);
        // The value is copied before set_property() replaces it. With no local value there is
        // nothing to save, and showing the element removes the property again.
        view.saved_property = own ? std::optional<Property>(*own) : std::nullopt;
        element.set_property(id, value);
    } else if (view.hidden == 1 && view.saved_property) {
        element.set_property(id, *view.saved_property);
    } else if (view.hidden == 1) {
        element.remove_property(id);
    }
    view.hidden = int(hidden);
}

bool is_radio(const Element& element) {
    const std::string* type = element.attribute("type");
    return type != nullptr && *type == "radio";
}

// Whether a radio button's value is the bound one, as '==' compares them.
bool is_bound_choice(const DataValue& bound, const Element& radio) {
    // A radio button without the attribute counts as having an empty value.
    const std::string* own = radio.attribute("value");
    const std::string_view text = own != nullptr ? std::string_view(*own) : std::string_view();
    if (const std::string* string = bound.as_string())
        return *string == text; // two strings are equal as texts
    return compare_values(Op::Equal, bound, DataValue(text));
}

std::string attribute_or_empty(const Element& element, std::string_view name) {
    const std::string* value = element.attribute(name);
    return value ? *value : std::string();
}

// A copy of an element: the same tag (through the document's instancers), attributes and
// descendants. The copy of a data-for element for one array element leaves out its data-for.
ElementPtr copy_element(Document& document, const Element& original, bool is_pattern) {
    if (original.is_text())
        return document.create_text_node(static_cast<const ElementText&>(original).text());
    ElementPtr copy = document.create_element(original.tag());
    for (const auto& [name, value] : original.attributes()) {
        // Had the copy kept its data-for, binding it would make copies of the copy, without end.
        if (!is_pattern || name != "data-for")
            copy->set_attribute(name, value);
    }
    // For an element that makes its own children, the copy is left to make them as well; copying
    // them would give it two sets. The false below keeps the data-for of nested elements, so an
    // inner loop unfolds within each outer copy.
    if (!original.makes_own_children()) {
        for (size_t i = 0; i < original.child_count(); ++i)
            copy->append_child(copy_element(document, *original.child(i), false));
    }
    return copy;
}

} // namespace

void DataModel::update() {
    if (!any_dirty_)
        return;
    // Views made while this runs (copies of data-for elements) were evaluated when they were made.
    // Up to 64 variables each have a bit of their own, and the bits alone decide.
    const bool shared_bits = variables_.size() > 64;
    const size_t count = readers_.size();
    for (size_t i = 0; i < count; ++i) {
        // Taken by value and by index, because apply() may bind new copies and so grow readers_,
        // which can move its contents. The count taken before the loop leaves those new readers
        // out.
        const Reader reader = readers_[i];
        if ((reader.dependency_bits & dirty_bits_) == 0)
            continue;
        // The view itself still exists even if an earlier apply() took its element away, since
        // compact() runs only after the models are updated.
        DataView& view = *reader.view;
        if (view.element == nullptr)
            continue;
        // With more than 64 variables some share a bit, so a match of the bits may come from
        // another variable; the flags in dirty_ settle it.
        if (!shared_bits || std::any_of(view.dependencies.begin(), view.dependencies.end(),
                                        [&](int slot) { return dirty_[size_t(slot)]; }))
            apply(view);
    }
    std::fill(dirty_.begin(), dirty_.end(), false);
    dirty_bits_ = 0;
    any_dirty_ = false;
}

void DataModel::add_view(std::unique_ptr<DataView> view) {
    // Event bindings run when their event comes; nothing of theirs is shown.
    if (view->kind != DataViewKind::Event && !view->dependencies.empty()) {
        uint64_t bits = 0;
        for (int slot : view->dependencies)
            bits |= slot_bit(slot);
        // The raw pointer stays good when the view is moved into views_ below, as only the owning
        // pointer moves, not the view.
        readers_.push_back({bits, view.get()});
    }
    views_.push_back(std::move(view));
}

void DataModel::compact() {
    // Readers go first: their test looks into the view, which the next line destroys.
    std::erase_if(readers_, [](const Reader& reader) { return reader.view->element == nullptr; });
    std::erase_if(views_, [](const std::unique_ptr<DataView>& view) { return view->element == nullptr; });
}

void DataModel::apply(DataView& view) {
    Evaluator evaluator(*this);
    Element& element = *view.element;
    switch (view.kind) {
    case DataViewKind::Text: {
        std::string text;
        for (const DataView::TextPiece& piece : view.pieces) {
            if (!piece.is_expression) {
                text += piece.text;
                continue;
            }
            const DataValue value = evaluator.value(piece.expression);
            if (const std::string* string = value.as_string())
                text += *string;
            else
                text += value.to_string();
        }
        // The cast holds because bind_text() alone makes views of this kind, and bind() calls it
        // for text nodes only.
        static_cast<ElementText&>(element).set_text(std::move(text));
        break;
    }
    case DataViewKind::If:
        set_hidden(view, !evaluator.value(view.expression).truth(), PropertyId::Display, display_none());
        break;
    case DataViewKind::Visible:
        set_hidden(view, !evaluator.value(view.expression).truth(), PropertyId::Visibility,
                   visibility_hidden());
        break;
    case DataViewKind::Attribute:
        // An Empty value leaves the attribute in place with no text; it does not remove it.
        element.set_attribute(view.name, evaluator.value(view.expression).to_string());
        break;
    case DataViewKind::Class:
        element.set_class(view.name, evaluator.value(view.expression).truth());
        break;
    case DataViewKind::Value:
        element.set_attribute("value", evaluator.value(view.expression).to_string());
        break;
    case DataViewKind::Checked: {
        const DataValue value = evaluator.value(view.expression);
        // A radio button is checked when the variable equals its own value, so several buttons
        // bound to one variable follow a single choice. Other elements take the variable as true
        // or false.
        const bool checked = is_radio(element) ? is_bound_choice(value, element) : value.truth();
        if (checked)
            element.set_attribute("checked", "");
        else
            element.remove_attribute("checked");
        break;
    }
    case DataViewKind::For: {
        const DataVariable list = evaluator.address(view.expression);
        // A list that cannot be reached counts as having no elements, so the copies made earlier
        // are removed.
        registry_.update_copies(view, list.valid() ? list.size() : 0);
        break;
    }
    case DataViewKind::Event:
        break;
    }
    // One report per view for its whole life, since a lasting error would otherwise be logged
    // again each time a variable changes. process_event() uses the same flag.
    if (!evaluator.error().empty() && !view.reported) {
        view.reported = true;
        registry_.report(element, view.source, evaluator.error());
    }
}

DataModels::~DataModels() = default;

DataModelConstructor DataModels::create(std::string_view name) {
    // An empty or taken name gives a constructor without a model, whose bind functions then return
    // false.
    if (name.empty() || find(name) != nullptr)
        return {};
    models_.push_back(std::make_unique<DataModel>(std::string(name), *this));
    return DataModelConstructor(models_.back().get());
}

DataModel* DataModels::find(std::string_view name) const {
    for (const auto& model : models_) {
        if (model->name() == name)
            return model.get();
    }
    return nullptr;
}

void DataModels::report(const Element& element, const std::string& source, const std::string& error) {
    context_.log(LogType::Warning, "data binding " + source + " on <" + element.tag() + ">: " + error);
}

DataView& DataModels::add_view(std::unique_ptr<DataView> view) {
    DataView& added = *view;
    // This table leads from an element to its views, for events and for forget_subtree(). The
    // model owns the views.
    views_by_element_[added.element].push_back(&added);
    if (Document* document = added.element->owner_document())
        document->data_bound_ = true;
    // The dependencies have to be complete before the model gets the view, because its add_view()
    // builds the reader's bits from them.
    collect_dependencies(added.expression, added.dependencies);
    for (const DataView::TextPiece& piece : added.pieces)
        collect_dependencies(piece.expression, added.dependencies);
    added.model->add_view(std::move(view));
    return added;
}

void DataModels::bind_document(Document& document) {
    bind(document, nullptr, {});
}

void DataModels::bind_children(Element& element, DataModel* model, const std::vector<DataAlias>& scope) {
    // The children as they are now: the copies a data-for child makes are bound by it.
    std::vector<Element*> children(element.child_count());
    for (size_t i = 0; i < children.size(); ++i)
        children[i] = element.child(i);
    for (Element* child : children)
        bind(*child, model, scope);
}

void DataModels::bind(Element& element, DataModel* model, const std::vector<DataAlias>& scope) {
    if (const std::string* name = element.attribute("data-model")) {
        // The element's own data-model replaces the inherited one. If the name is unknown, the
        // elements below stay unbound too, except where one names a model of its own.
        model = find(*name);
        if (model == nullptr)
            report(element, "data-model=\"" + *name + "\"", "no data model of that name");
    }
    if (model == nullptr) {
        bind_children(element, nullptr, scope);
        return;
    }
    if (element.is_text()) {
        bind_text(element, *model, scope);
        return;
    }
    // This comes before the other bindings, because the pattern is never shown: its remaining data
    // attributes and its children are bound in the copies, where the aliases have a meaning.
    if (element.attribute("data-for") != nullptr) {
        bind_for(element, *model, scope);
        return;
    }
    // A copy of the list: a binding may change the element's attributes when it is applied.
    const std::vector<std::pair<std::string, std::string>> attributes = element.attributes();
    for (const auto& [attribute, value] : attributes) {
        if (attribute.starts_with("data-") && attribute != "data-model")
            bind_attribute(element, *model, scope, attribute, value);
    }
    bind_children(element, model, scope);
}

void DataModels::bind_attribute(Element& element, DataModel& model, const std::vector<DataAlias>& scope,
                                const std::string& attribute, const std::string& value) {
    struct Binding {
        std::string_view prefix;
        DataViewKind kind;
        ExpressionForm form;
        bool takes_name; // the attribute's name goes on after the prefix
    };
    // The two kinds that write back on a change need an Address, something that can be assigned
    // to; the others only read, so any value will do.
    static constexpr Binding bindings[] = {
        {"data-if", DataViewKind::If, ExpressionForm::Value, false},
        {"data-visible", DataViewKind::Visible, ExpressionForm::Value, false},
        {"data-value", DataViewKind::Value, ExpressionForm::Address, false},
        {"data-checked", DataViewKind::Checked, ExpressionForm::Address, false},
        {"data-attr-", DataViewKind::Attribute, ExpressionForm::Value, true},
        {"data-class-", DataViewKind::Class, ExpressionForm::Value, true},
        {"data-event-", DataViewKind::Event, ExpressionForm::Statement, true},
    };
    const std::string source = attribute + "=\"" + value + "\"";
    const auto binding = std::find_if(std::begin(bindings), std::end(bindings), [&](const Binding& b) {
        // A prefix needs something after it: "data-class-active" gives the class "active", while
        // "data-class-" alone is reported. Names without a suffix must match in full.
        return b.takes_name ? attribute.size() > b.prefix.size() && attribute.starts_with(b.prefix)
                            : attribute == b.prefix;
    });
    if (binding == std::end(bindings)) {
        report(element, source, "no such binding");
        return;
    }
    auto view = std::make_unique<DataView>();
    view->kind = binding->kind;
    view->element = &element;
    view->model = &model;
    view->source = source;
    if (binding->takes_name)
        view->name = attribute.substr(binding->prefix.size());
    if (view->kind == DataViewKind::Event && !event_id_from_name(view->name, view->event)) {
        report(element, source, "no event kind '" + view->name + "'");
        return;
    }
    ParsedExpression parsed = parse_expression(value, binding->form);
    std::string error = parsed.error;
    // The view is added only once its expression is parsed and resolved, so a faulty binding is
    // reported here, once, and leaves nothing behind in the model.
    if (!parsed.ok || !resolve(parsed.root, model, scope, error)) {
        report(element, source, error);
        return;
    }
    view->expression = std::move(parsed.root);
    DataView& added = add_view(std::move(view));
    // The listener is this object, so the events arrive in process_event(), which finds the views
    // again through the element.
    if (added.kind == DataViewKind::Event)
        element.add_event_listener(added.event, this);
    else if (added.kind == DataViewKind::Value || added.kind == DataViewKind::Checked)
        element.add_event_listener(EventId::Change, this);
    model.apply(added);
}

void DataModels::bind_text(Element& element, DataModel& model, const std::vector<DataAlias>& scope) {
    const std::string& text = static_cast<const ElementText&>(element).text();
    if (text.find("{{") == std::string::npos)
        return;
    auto view = std::make_unique<DataView>();
    view->kind = DataViewKind::Text;
    view->element = &element;
    view->model = &model;
    view->source = "\"" + text + "\"";
    // For "Hi {{name}}!" open is 3 and close is 9: "Hi " becomes a text piece, the 4 characters
    // from 5 the expression, and position moves to 11, so the next round takes "!" as the rest.
    size_t position = 0;
    while (position < text.size()) {
        const size_t open = text.find("{{", position);
        const size_t close = open == std::string::npos ? std::string::npos : text.find("}}", open + 2);
        if (open == std::string::npos || close == std::string::npos) {
            // An opening without its end is reported, but the rest is kept as plain text, braces
            // included, and the pieces before it still work.
            if (open != std::string::npos)
                report(element, view->source, "'{{' without '}}'");
            view->pieces.push_back({text.substr(position), false, {}});
            break;
        }
        if (open > position)
            view->pieces.push_back({text.substr(position, open - position), false, {}});
        ParsedExpression parsed = parse_expression(std::string_view(text).substr(open + 2, close - open - 2),
                                                   ExpressionForm::Value);
        std::string error = parsed.error;
        // One faulty expression gives up the whole node: no view is added, and the text stays as
        // it was written, with its braces.
        if (!parsed.ok || !resolve(parsed.root, model, scope, error)) {
            report(element, view->source, error);
            return;
        }
        view->pieces.push_back({{}, true, std::move(parsed.root)});
        position = close + 2;
    }
    model.apply(add_view(std::move(view)));
}

void DataModels::bind_for(Element& element, DataModel& model, const std::vector<DataAlias>& scope) {
    const std::string& text = *element.attribute("data-for");
    const std::string source = "data-for=\"" + text + "\"";
    // The element itself stays as the pattern of the copies, not displayed.
    element.set_property(PropertyId::Display, display_none());
    ParsedFor parsed = parse_for(text);
    std::string error = parsed.error;
    if (!parsed.ok || !resolve(parsed.list, model, scope, error)) {
        report(element, source, error);
        return;
    }
    auto view = std::make_unique<DataView>();
    view->kind = DataViewKind::For;
    view->element = &element;
    view->model = &model;
    view->source = source;
    view->expression = std::move(parsed.list);
    view->item_alias = std::move(parsed.item_alias);
    view->index_alias = std::move(parsed.index_alias);
    // The outer aliases are kept because copies are also made later, when the list grows, and must
    // then see the loops around this one.
    view->scope = scope;
    model.apply(add_view(std::move(view)));
}

void DataModels::update_copies(DataView& view, int count) {
    Element& pattern = *view.element;
    Element* parent = pattern.parent();
    Document* document = pattern.owner_document();
    if (parent == nullptr || document == nullptr)
        return;
    // Copies are added and removed at the end only. Copy i stays bound to element i, and its views
    // read through the list, so they are applied again when the list is marked; a removal in the
    // middle shifts the values, not the elements.
    while (int(view.copies.size()) > count) {
        Element* last = view.copies.back();
        view.copies.pop_back();
        parent->remove_child(last);
    }
    while (int(view.copies.size()) < count) {
        const int index = int(view.copies.size());
        Element* after = view.copies.empty() ? &pattern : view.copies.back();
        // The first copy goes right behind the pattern, the others behind the copy before them.
        // before stays null when that element is the last child.
        Element* before = nullptr;
        for (size_t i = 0; i + 1 < parent->child_count(); ++i) {
            if (parent->child(i) == after)
                before = parent->child(i + 1);
        }
        Element* copy = parent->insert_before(copy_element(*document, pattern, true), before);
        view.copies.push_back(copy);
        std::vector<DataAlias> scope = view.scope;
        // In the third copy of a loop over rows the item alias stands for rows[2] and the index
        // alias for the literal 2. The list expression is resolved already, so its names keep
        // their slots.
        ExpressionNode item;
        item.op = Op::Index;
        item.operands.push_back(view.expression);
        item.operands.emplace_back().literal = DataValue(index);
        // Added behind the outer aliases, which makes resolve() find this one first.
        scope.push_back({view.item_alias, std::move(item)});
        if (!view.index_alias.empty()) {
            ExpressionNode position;
            position.literal = DataValue(index);
            scope.push_back({view.index_alias, std::move(position)});
        }
        // Binding applies the new views at once, and a data-for within the copy comes back here
        // through apply() for its own copies.
        bind(*copy, view.model, scope);
    }
}

void DataModels::update() {
    for (const auto& model : models_)
        model->update();
    // Views are destroyed only when no process_event() is running, as that holds plain pointers to
    // them. If a callback leads here, the flag stays set and a later update does the work.
    if (dispatching_ == 0 && views_forgotten_) {
        for (const auto& model : models_)
            model->compact();
        views_forgotten_ = false;
    }
}

void DataModels::forget_subtree(const Element& root) {
    if (views_by_element_.empty())
        return;
    std::vector<const Element*> pending{&root};
    while (!pending.empty()) {
        const Element* element = pending.back();
        pending.pop_back();
        if (const auto found = views_by_element_.find(element); found != views_by_element_.end()) {
            // The views are only cut off from their element, not destroyed, since an update or a
            // dispatch may be going through them; both skip a view without an element.
            for (DataView* view : found->second)
                view->element = nullptr;
            views_forgotten_ = true;
            // The entry must go with the element, or another element created later at the same
            // address would be taken for this one.
            views_by_element_.erase(found);
        }
        for (size_t i = 0; i < element->child_count(); ++i)
            pending.push_back(element->child(i));
    }
}

void DataModels::process_event(Event& event) {
    Element* element = event.current_element();
    const auto found = views_by_element_.find(element);
    if (found == views_by_element_.end())
        return;
    // A count and not a flag, because a callback may send a further event and come back here
    // before the first dispatch is over.
    ++dispatching_;
    // A callback may bind or forget other elements, which changes the table; the views stay alive
    // until the next update after the dispatch.
    const std::vector<DataView*> views = found->second;
    for (DataView* view : views) {
        // A callback run for an earlier view in this loop may have removed the element.
        if (view->element == nullptr)
            continue;
        Evaluator evaluator(*view->model);
        if (view->kind == DataViewKind::Event && view->event == event.id()) {
            // Only a change made on the element itself is written back; one that comes up from a
            // child has another target and is passed over.
            evaluator.run(view->expression, event, DataModelHandle(view->model));
        } else if (event.id() == EventId::Change && event.target() == element) {
            // The text is converted to the variable's type: "12.7" on an int stores 12 and marks
            // the variable, so the next update puts "12" into the attribute. "abc" is refused and
            // the variable keeps its value.
            if (view->kind == DataViewKind::Value)
                evaluator.assign(view->expression, DataValue(attribute_or_empty(*element, "value")));
            else if (view->kind == DataViewKind::Checked && !is_radio(*element))
                evaluator.assign(view->expression, DataValue(element->attribute("checked") != nullptr));
            else if (view->kind == DataViewKind::Checked && element->attribute("checked") != nullptr)
                evaluator.assign(view->expression, DataValue(attribute_or_empty(*element, "value")));
        }
        if (!evaluator.error().empty() && !view->reported) {
            view->reported = true;
            report(*element, view->source, evaluator.error());
        }
    }
    --dispatching_;
}

} // namespace uidoc
