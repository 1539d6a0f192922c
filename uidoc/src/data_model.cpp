// Data models, application side: values, the built-in variable definitions, and what the
// constructor and the handle do to a model.
#include "data_views.hpp"

#include <charconv>
#include <cmath>

namespace uidoc {

// A string is true when it has characters, so "false" and "0" are both true here, while a bound
// bool variable takes those two texts as false. NaN is true, as it differs from 0.0.
bool DataValue::truth() const {
    switch (type()) {
    case Type::Empty:
        return false;
    case Type::Bool:
        return std::get<bool>(value_);
    case Type::Int:
        return std::get<int>(value_) != 0;
    case Type::Double:
        return std::get<double>(value_) != 0.0;
    case Type::String:
        return !std::get<std::string>(value_).empty();
    }
    return false;
}

// Text must be a number from end to end: "12px" stops at the 'p', so ptr differs from end and the
// answer is false. By then from_chars has written 12, so out means something only when the result
// is true.
bool DataValue::to_number(double& out) const {
    switch (type()) {
    case Type::Empty:
        return false;
    case Type::Bool:
        out = std::get<bool>(value_) ? 1.0 : 0.0;
        return true;
    case Type::Int:
        out = std::get<int>(value_);
        return true;
    case Type::Double:
        out = std::get<double>(value_);
        return true;
    case Type::String: {
        const std::string& text = std::get<std::string>(value_);
        const char* end = text.data() + text.size();
        const auto result = std::from_chars(text.data(), end, out);
        return result.ec == std::errc() && result.ptr == end && !text.empty();
    }
    }
    return false;
}

bool DataValue::to_int(int& out) const {
    if (type() == Type::Int) {
        out = std::get<int>(value_);
        return true;
    }
    double number = 0.0;
    // The bounds lie one beyond the int range because the cast drops the fraction: 2147483647.9
    // becomes 2147483647, while 2147483648.0 is refused. The negated form also refuses NaN, for
    // which both comparisons are false and the cast would be undefined.
    if (!to_number(number) || !(number > -2147483649.0 && number < 2147483648.0))
        return false;
    out = int(number);
    return true;
}

std::string DataValue::to_string() const {
    switch (type()) {
    case Type::Empty:
        return {};
    case Type::Bool:
        return std::get<bool>(value_) ? "true" : "false";
    case Type::Int:
        return std::to_string(std::get<int>(value_));
    case Type::Double: {
        // The shortest text that reads back as the same double has at most 24 characters, so the
        // buffer cannot run out and the error code needs no test.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(value_));
        return std::string(buffer, result.ptr);
    }
    case Type::String:
        return std::get<std::string>(value_);
    }
    return {};
}

bool DataVariable::get(DataValue& out) const {
    return definition != nullptr && definition->get(pointer, out);
}
bool DataVariable::set(const DataValue& value) const {
    return definition != nullptr && definition->set(pointer, value);
}
int DataVariable::size() const {
    return definition != nullptr ? definition->size(pointer) : 0;
}
DataVariable DataVariable::member(std::string_view name) const {
    return definition != nullptr ? definition->member(pointer, name) : DataVariable{};
}
DataVariable DataVariable::element(int index) const {
    return definition != nullptr ? definition->element(pointer, index) : DataVariable{};
}

// The defaults refuse, so a definition overrides just what it can do: the scalars get and set, the
// string array size and element. Reading a whole array as a value therefore fails.
bool VariableDefinition::get(void*, DataValue&) {
    return false;
}
bool VariableDefinition::set(void*, const DataValue&) {
    return false;
}
int VariableDefinition::size(void*) {
    return 0;
}
DataVariable VariableDefinition::member(void*, std::string_view) {
    return {};
}
DataVariable VariableDefinition::element(void*, int) {
    return {};
}

namespace {

// Ints take numbers (and numeric strings), cut toward zero; bools take numbers and "true" and
// "false"; strings take the text form of anything.
bool convert(const DataValue& value, int& out) {
    return value.to_int(out);
}
bool convert(const DataValue& value, bool& out) {
    // Text other than the two words has to be a number: "0" gives false, "2" gives true, and "yes"
    // is refused with out left as it was. Empty is refused too.
    const std::string text = value.type() == DataValue::Type::String ? value.to_string() : std::string();
    if (text == "true" || text == "false") {
        out = text == "true";
        return true;
    }
    double number = 0.0;
    if (!value.to_number(number))
        return false;
    out = number != 0.0;
    return true;
}
bool convert(const DataValue& value, std::string& out) {
    out = value.to_string();
    return true;
}

template <typename T>
class PlainDefinition final : public VariableDefinition {
public:
    PlainDefinition() : VariableDefinition(Kind::Scalar) {}
    bool get(void* pointer, DataValue& out) override {
        out = DataValue(*static_cast<T*>(pointer));
        return true;
    }
    bool set(void* pointer, const DataValue& value) override {
        // Converting into a local first leaves the application's variable as it was when the value
        // is refused.
        T converted{};
        if (!convert(value, converted))
            return false;
        *static_cast<T*>(pointer) = std::move(converted);
        return true;
    }
};

template <typename T>
PlainDefinition<T>& plain_definition() {
    // One definition per type is enough, since it has no state and gets the address with the call.
    // Being static, it outlives the variables that point to it.
    static PlainDefinition<T> definition;
    return definition;
}

class StringArrayDefinition final : public VariableDefinition {
public:
    StringArrayDefinition() : VariableDefinition(Kind::Array) {}
    int size(void* pointer) override { return int(static_cast<std::vector<std::string>*>(pointer)->size()); }
    DataVariable element(void* pointer, int index) override {
        auto& strings = *static_cast<std::vector<std::string>*>(pointer);
        if (index < 0 || size_t(index) >= strings.size())
            return {};
        // The address points into the vector and holds only until the vector reallocates or drops
        // the string, so it is for use at once and not for keeping.
        return {&plain_definition<std::string>(), &strings[size_t(index)]};
    }
};

class FunctionDefinition final : public VariableDefinition {
public:
    FunctionDefinition(DataGetter getter, DataSetter setter)
        : VariableDefinition(Kind::Scalar), getter_(std::move(getter)), setter_(std::move(setter)) {}
    bool get(void*, DataValue& out) override {
        if (!getter_)
            return false;
        getter_(out);
        return true;
    }
    // The setter gives no result, so a set counts as done once it has run. Without a setter the
    // variable is read-only.
    bool set(void*, const DataValue& value) override {
        if (!setter_)
            return false;
        setter_(value);
        return true;
    }

private:
    DataGetter getter_;
    DataSetter setter_;
};

} // namespace

const DataModel::Slot* DataModel::find(std::string_view name) const {
    const auto found = slots_.find(name);
    return found == slots_.end() ? nullptr : &found->second;
}

bool DataModel::add_variable(std::string_view name, DataVariable variable) {
    if (name.empty() || find(name) != nullptr || !variable.valid())
        return false;
    // The index is taken before the push and is the position in variables_, variable_names_ and
    // dirty_ alike, so the three must grow together. One name table serves the three kinds, so a
    // transform cannot take a variable's name.
    slots_.emplace(std::string(name), Slot{SlotKind::Variable, int(variables_.size())});
    variables_.push_back(variable);
    variable_names_.emplace_back(name);
    dirty_.push_back(false);
    return true;
}

template <typename Function>
bool DataModel::add_function(std::string_view name, SlotKind kind, Function function,
                             std::vector<Function>& functions) {
    if (name.empty() || find(name) != nullptr || !function)
        return false;
    // This index counts within one kind: the first transform and the first event both get 0, so it
    // means nothing without the slot's kind.
    slots_.emplace(std::string(name), Slot{kind, int(functions.size())});
    functions.push_back(std::move(function));
    return true;
}

bool DataModel::add_transform(std::string_view name, DataTransform transform) {
    return add_function(name, SlotKind::Transform, std::move(transform), transforms_);
}

bool DataModel::add_event(std::string_view name, DataEventCallback callback) {
    return add_function(name, SlotKind::Event, std::move(callback), events_);
}

VariableDefinition& DataModel::own(std::unique_ptr<VariableDefinition> definition) {
    // The definition stays at its place on the heap while owned_ grows, so the reference may be
    // kept in a DataVariable.
    owned_.push_back(std::move(definition));
    return *owned_.back();
}

void DataModel::dirty_all() {
    std::fill(dirty_.begin(), dirty_.end(), true);
    // With the bits set, the mask of each reader matches. dirty_ must be filled as well, because a
    // model with more than 64 variables also asks it.
    dirty_bits_ = ~uint64_t(0);
    any_dirty_ = true;
}

bool DataModelConstructor::bind(std::string_view name, int* value) {
    return model_ != nullptr && value != nullptr &&
           model_->add_variable(name, {&plain_definition<int>(), value});
}
bool DataModelConstructor::bind(std::string_view name, bool* value) {
    return model_ != nullptr && value != nullptr &&
           model_->add_variable(name, {&plain_definition<bool>(), value});
}
bool DataModelConstructor::bind(std::string_view name, std::string* value) {
    return model_ != nullptr && value != nullptr &&
           model_->add_variable(name, {&plain_definition<std::string>(), value});
}
bool DataModelConstructor::bind(std::string_view name, std::vector<std::string>* value) {
    static StringArrayDefinition definition;
    return model_ != nullptr && value != nullptr && model_->add_variable(name, {&definition, value});
}
// The model stores the address of the definition and the pointer, so the caller has to keep both
// objects alive while the model is in use.
bool DataModelConstructor::bind_custom(std::string_view name, VariableDefinition& definition, void* pointer) {
    return model_ != nullptr && model_->add_variable(name, {&definition, pointer});
}
bool DataModelConstructor::bind_function(std::string_view name, DataGetter getter, DataSetter setter) {
    // The getter is required, the setter optional. A taken name is caught here, before own() would
    // store a definition that no variable uses.
    if (model_ == nullptr || !getter || model_->find(name) != nullptr)
        return false;
    VariableDefinition& definition =
        model_->own(std::make_unique<FunctionDefinition>(std::move(getter), std::move(setter)));
    return model_->add_variable(name, {&definition, nullptr});
}
bool DataModelConstructor::bind_transform(std::string_view name, DataTransform transform) {
    return model_ != nullptr && model_->add_transform(name, std::move(transform));
}
bool DataModelConstructor::bind_event_callback(std::string_view name, DataEventCallback callback) {
    return model_ != nullptr && model_->add_event(name, std::move(callback));
}

void DataModelHandle::dirty_variable(std::string_view name) {
    if (model_ == nullptr)
        return;
    // An unknown name, or that of a transform or event, is passed over without a message.
    if (const DataModel::Slot* slot = model_->find(name);
        slot != nullptr && slot->kind == DataModel::SlotKind::Variable)
        model_->dirty(slot->index);
}

void DataModelHandle::dirty_all_variables() {
    if (model_ != nullptr)
        model_->dirty_all();
}

bool DataModelHandle::is_variable_dirty(std::string_view name) const {
    if (model_ == nullptr)
        return false;
    const DataModel::Slot* slot = model_->find(name);
    return slot != nullptr && slot->kind == DataModel::SlotKind::Variable && model_->is_dirty(slot->index);
}

} // namespace uidoc
