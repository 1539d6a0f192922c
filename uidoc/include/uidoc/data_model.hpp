// Data models: named sets of application variables, transforms and event callbacks that a
// context's documents bind to (text interpolation, data-if, data-for and the other data-*
// attributes, written in the expression language of docs/expressions.md).
//
// The application creates a model in a context by name, binds its variables through the
// constructor, and keeps the handle. The engine reads variables when a binding is made and, at each
// Context::update, re-evaluates the bindings that read a variable marked dirty since the last update;
// it does not watch the variables itself. A binding that writes (data-value, data-checked, an
// assignment in data-event-*) marks the variable it wrote.
//
// Threads: models belong to their context and are used from the thread that drives it, under the
// same lock; getters, setters, transforms and event callbacks run on that thread, inside
// Context::update or inside the input call that raised the event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace uidoc {

class Event;
class DataModel;

// A value of a binding: empty, a bool, a 32-bit int, a double or a string.
class DataValue {
public:
    enum class Type : uint8_t { Empty, Bool, Int, Double, String };

    DataValue() = default;
    DataValue(bool value) : value_(value) {}
    DataValue(int value) : value_(value) {}
    DataValue(double value) : value_(value) {}
    DataValue(std::string value) : value_(std::move(value)) {}
    DataValue(std::string_view value) : value_(std::string(value)) {}
    DataValue(const char* value) : value_(std::string(value)) {}

    Type type() const { return Type(value_.index()); }
    bool empty() const { return type() == Type::Empty; }
    // Empty is false, a number is true unless 0, a string unless empty.
    bool truth() const;
    // The value as a number: bools are 0 and 1, a string must read wholly as a number. False when
    // the value is no number (empty, or another string).
    bool to_number(double& out) const;
    // As to_number, for ints: a double is cut toward zero and must fit 32 bits.
    bool to_int(int& out) const;
    // "" for empty, "true"/"false", decimal ints, the shortest form of doubles, strings as they are.
    std::string to_string() const;
    // The string of a string value without a copy, or null for other values.
    const std::string* as_string() const { return std::get_if<std::string>(&value_); }

    bool operator==(const DataValue& other) const = default;

private:
    std::variant<std::monostate, bool, int, double, std::string> value_;
};

class VariableDefinition;

// One variable of a model, or a member or element reached from one: its definition and the
// storage the definition works on. Invalid (no definition) where an address leads nowhere.
struct DataVariable {
    VariableDefinition* definition = nullptr;
    void* pointer = nullptr;

    bool valid() const { return definition != nullptr; }
    bool get(DataValue& out) const;
    bool set(const DataValue& value) const;
    int size() const;
    DataVariable member(std::string_view name) const;
    DataVariable element(int index) const;
};

// How the engine reads and writes one kind of variable. Scalars get and set a value; arrays give
// their size and their elements; structs give their members by name. The defaults refuse, so a
// definition overrides what its kind offers. Definitions are not owned by the model: they outlive it.
class VariableDefinition {
public:
    enum class Kind : uint8_t { Scalar, Array, Struct };

    explicit VariableDefinition(Kind kind) : kind_(kind) {}
    virtual ~VariableDefinition() = default;
    Kind kind() const { return kind_; }

    virtual bool get(void* pointer, DataValue& out);
    virtual bool set(void* pointer, const DataValue& value);
    virtual int size(void* pointer);
    virtual DataVariable member(void* pointer, std::string_view name);
    virtual DataVariable element(void* pointer, int index);

private:
    Kind kind_;
};

class DataModelHandle;

using DataGetter = std::function<void(DataValue& out)>;
using DataSetter = std::function<void(const DataValue& value)>;
// A transform gets the value left of '|' and gives the result.
using DataTransform = std::function<DataValue(const DataValue& value)>;
// An event callback gets its model, the event that ran the binding and the values of the arguments.
using DataEventCallback =
    std::function<void(DataModelHandle model, Event& event, const std::vector<DataValue>& arguments)>;

// What code outside the bindings keeps of a model: empty until set from a constructor.
class DataModelHandle {
public:
    DataModelHandle() = default;

    bool valid() const { return model_ != nullptr; }
    explicit operator bool() const { return valid(); }
    // Marks the variable so that the bindings reading it are brought up to date at the next
    // update; a name the model does not have is ignored.
    void dirty_variable(std::string_view name);
    void dirty_all_variables();
    bool is_variable_dirty(std::string_view name) const;

private:
    friend class DataModelConstructor;
    friend class DataModels;
    explicit DataModelHandle(DataModel* model) : model_(model) {}

    DataModel* model_ = nullptr;
};

// Builds a model: Context::create_data_model gives one, invalid when the context already has a
// model of that name. The bind calls return false (and bind nothing) when the constructor is
// invalid or the name is already a variable, transform or event callback of the model. The bound
// storage must outlive the model (which lives as long as its context).
class DataModelConstructor {
public:
    DataModelConstructor() = default;

    bool valid() const { return model_ != nullptr; }
    explicit operator bool() const { return valid(); }
    DataModelHandle handle() const { return DataModelHandle(model_); }

    bool bind(std::string_view name, int* value);
    bool bind(std::string_view name, bool* value);
    bool bind(std::string_view name, std::string* value);
    bool bind(std::string_view name, std::vector<std::string>* value);
    // A variable of a kind of the application's own; the definition is not owned.
    bool bind_custom(std::string_view name, VariableDefinition& definition, void* pointer);
    // A scalar read and written through functions; without a setter, assignments are refused.
    bool bind_function(std::string_view name, DataGetter getter, DataSetter setter = {});
    bool bind_transform(std::string_view name, DataTransform transform);
    bool bind_event_callback(std::string_view name, DataEventCallback callback);

private:
    friend class DataModels;
    explicit DataModelConstructor(DataModel* model) : model_(model) {}

    DataModel* model_ = nullptr;
};

} // namespace uidoc
