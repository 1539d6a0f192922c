/*
 * Turns a JSON text into the flat node list that JsonOutline::Value walks. The parser calls the
 * Builder once per event: a scalar or an opening container appends a node, and a closing one goes
 * back to set its container's end. A value and all it contains are therefore the nodes from its
 * own index up to its end. Strings lie in a list of their own, and their node holds the index.
 */
#include "json_outline.hpp"

namespace Lumarc {

// The JSON layer's events, each value appended as one node; a container's end is filled in when it
// closes.
class JsonOutline::Builder {
public:
    using Json = nlohmann::json;

    Builder(JsonOutline& outline, KeyOf keyOf, std::string& error)
        : outline_(outline), keyOf_(keyOf), error_(error) {}

    bool null() { return add(ValueType::null, 0); }
    bool boolean(bool value) { return add(ValueType::boolean, value ? 1 : 0); }
    bool number_integer(Json::number_integer_t value) {
        return add(ValueType::number_integer, static_cast<uint64_t>(value));
    }
    bool number_unsigned(Json::number_unsigned_t value) { return add(ValueType::number_unsigned, value); }
    // The value itself is dropped: a reader can tell that a fraction stands here, but not which.
    bool number_float(Json::number_float_t, const Json::string_t&) { return add(ValueType::number_float, 0); }
    bool string(Json::string_t& value) {
        outline_.strings_.push_back(value);
        return add(ValueType::string, outline_.strings_.size() - 1);
    }
    bool binary(Json::binary_t&) { return add(ValueType::binary, 0); }
    bool start_object(size_t) { return open(ValueType::object); }
    bool key(Json::string_t& key) {
        // A key is reported before its value, so its number waits here for the next add.
        key_ = keyOf_(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(size_t) { return open(ValueType::array); }
    bool end_array() { return close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& exception) {
        error_ = exception.what();
        return false;
    }

private:
    bool add(ValueType type, uint64_t bits) {
        const auto index = static_cast<uint32_t>(outline_.nodes_.size());
        outline_.nodes_.push_back({type, key_, index + 1, bits});
        // An element of an array has no key; the next member names its own.
        key_ = 0;
        return true;
    }
    bool open(ValueType type) {
        // Taken before add appends, so this is the container's own index.
        open_.push_back(static_cast<uint32_t>(outline_.nodes_.size()));
        return add(type, 0);
    }
    bool close() {
        // For {"a":[1,2]} the object is node 0, the array 1 and the numbers 2 and 3; closing the
        // array sets its end to 4, and closing the object does the same.
        outline_.nodes_[open_.back()].end = static_cast<uint32_t>(outline_.nodes_.size());
        open_.pop_back();
        return true;
    }

    JsonOutline& outline_;
    KeyOf keyOf_;
    std::string& error_;
    uint8_t key_ = 0;
    std::vector<uint32_t> open_;
};

bool JsonOutline::parse(std::string_view text, KeyOf keyOf, std::string& error) {
    nodes_.clear();
    strings_.clear();
    Builder builder(*this, keyOf, error);
    return nlohmann::json::sax_parse(text, &builder);
}

std::optional<JsonOutline::Value> JsonOutline::Value::find(uint8_t key) const {
    std::optional<Value> found;
    // Stepping to a child's end skips whatever is nested in it, so only direct members are
    // compared.
    for (uint32_t child = index_ + 1; child < node().end; child = outline_->nodes_[child].end) {
        if (outline_->nodes_[child].key == key) {
            found = Value(*outline_, child);
        }
    }
    return found;
}

} // namespace Lumarc
