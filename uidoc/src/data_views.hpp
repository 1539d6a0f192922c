// The engine side of data models: the models of one context, and the views that tie elements to
// their expressions. A view remembers the model variables its expression reads; an update
// re-evaluates only the views that read a variable marked dirty. Views die with their elements
// (Context::forget_subtree tells the registry) and are freed at the next update.
#pragma once

#include "uidoc/data_model.hpp"
#include "uidoc/event.hpp"
#include "uidoc/expressions.hpp"
#include "uidoc/property.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace uidoc {

class Context;
class Document;
class DataModels;
class Element;

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// What an alias of a data-for copy stands for: the array element or its index.
struct DataAlias {
    std::string name;
    ExpressionNode replacement;
};

enum class DataViewKind : uint8_t { Text, If, Visible, Attribute, Class, Value, Checked, For, Event };

// What an update reads of every view it brings up to date comes first, messages and the parts
// of data-for views last: the views of a menu are read one after another in each update.
struct DataView {
    DataViewKind kind;
    bool reported = false;      // an evaluation error was logged
    Element* element = nullptr; // null once the element has left the document
    DataModel* model = nullptr;
    ExpressionNode expression; // resolved against the model and the aliases
    struct TextPiece {
        std::string text;
        bool is_expression = false;
        ExpressionNode expression;
    };
    std::vector<TextPiece> pieces; // Text views
    std::string name;              // the attribute or class of Attribute and Class views
    // If and Visible views: whether the element is hidden, and the local property it had before.
    int hidden = -1;
    EventId event = EventId::Click;
    std::optional<Property> saved_property;
    std::vector<int> dependencies; // the model variables the view reads
    std::string source;            // the binding as written, for messages
    // For views: the aliases of the copies, the enclosing aliases and the copies made.
    std::string item_alias, index_alias;
    std::vector<DataAlias> scope;
    std::vector<Element*> copies;
};

class DataModel {
public:
    DataModel(std::string name, DataModels& registry) : name_(std::move(name)), registry_(registry) {}

    const std::string& name() const { return name_; }

    enum class SlotKind : uint8_t { Variable, Transform, Event };
    struct Slot {
        SlotKind kind;
        int index;
    };
    // The slot of a name, or null.
    const Slot* find(std::string_view name) const;
    bool add_variable(std::string_view name, DataVariable variable);
    bool add_transform(std::string_view name, DataTransform transform);
    bool add_event(std::string_view name, DataEventCallback callback);
    VariableDefinition& own(std::unique_ptr<VariableDefinition> definition);

    const DataVariable& variable(int slot) const { return variables_[size_t(slot)]; }
    const std::string& variable_name(int slot) const { return variable_names_[size_t(slot)]; }
    const DataTransform& transform(int slot) const { return transforms_[size_t(slot)]; }
    const DataEventCallback& event_callback(int slot) const { return events_[size_t(slot)]; }

    void dirty(int slot) {
        dirty_[size_t(slot)] = true;
        dirty_bits_ |= slot_bit(slot);
        any_dirty_ = true;
    }
    void dirty_all();
    bool is_dirty(int slot) const { return dirty_[size_t(slot)]; }

    // Re-evaluates the views that read a dirty variable, then clears the marks.
    void update();
    // Evaluates and applies one view as an update would.
    void apply(DataView& view);
    // Adopts a view; one that reads variables is re-evaluated when they change.
    void add_view(std::unique_ptr<DataView> view);
    // Frees the views whose elements are gone.
    void compact();

private:
    template <typename Function>
    bool add_function(std::string_view name, SlotKind kind, Function function,
                      std::vector<Function>& functions);

    std::string name_;
    DataModels& registry_;
    std::unordered_map<std::string, Slot, StringHash, std::equal_to<>> slots_;
    std::vector<DataVariable> variables_;
    std::vector<std::string> variable_names_;
    // A variable's bit in the masks that let an update pass over the views reading none of the
    // dirty ones without touching them (variables past 64 share bits).
    static uint64_t slot_bit(int slot) { return uint64_t(1) << (unsigned(slot) % 64); }
    struct Reader {
        uint64_t dependency_bits;
        DataView* view;
    };

    std::vector<bool> dirty_;
    uint64_t dirty_bits_ = 0;
    bool any_dirty_ = false;
    std::vector<DataTransform> transforms_;
    std::vector<DataEventCallback> events_;
    std::vector<std::unique_ptr<VariableDefinition>> owned_;
    std::vector<std::unique_ptr<DataView>> views_;
    std::vector<Reader> readers_; // the views that show variables, in the order they were made
};

// The data models of one context, and the bindings of its documents.
class DataModels final : public EventListener {
public:
    explicit DataModels(Context& context) : context_(context) {}
    ~DataModels() override;

    DataModelConstructor create(std::string_view name);
    DataModel* find(std::string_view name) const;

    // Makes the views of a document's data-* attributes and {{ }} texts.
    void bind_document(Document& document);
    // Brings every model's views up to date (called by Context::update).
    void update();
    // The elements of the subtree are leaving their document.
    void forget_subtree(const Element& root);

    // Runs data-event-*, data-value and data-checked bindings of the event's current element.
    void process_event(Event& event) override;

private:
    friend class DataModel;
    // Binds an element and its descendants; `model` is the enclosing element's model, `scope` the
    // aliases of enclosing data-for copies.
    void bind(Element& element, DataModel* model, const std::vector<DataAlias>& scope);
    void bind_children(Element& element, DataModel* model, const std::vector<DataAlias>& scope);
    void bind_attribute(Element& element, DataModel& model, const std::vector<DataAlias>& scope,
                        const std::string& attribute, const std::string& value);
    void bind_text(Element& element, DataModel& model, const std::vector<DataAlias>& scope);
    void bind_for(Element& element, DataModel& model, const std::vector<DataAlias>& scope);
    DataView& add_view(std::unique_ptr<DataView> view);
    // Makes or removes copies of a For view's element to match its array.
    void update_copies(DataView& view, int count);
    void report(const Element& element, const std::string& source, const std::string& error);

    Context& context_;
    std::vector<std::unique_ptr<DataModel>> models_;
    std::unordered_map<const Element*, std::vector<DataView*>> views_by_element_;
    int dispatching_ = 0;          // views are not freed while an event runs bindings
    bool views_forgotten_ = false; // some views have lost their elements
};

} // namespace uidoc
