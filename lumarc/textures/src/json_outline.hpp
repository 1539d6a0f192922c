// A JSON text parsed through the JSON layer's event interface into one flat list of values, for a
// reader that looks at each value once. Parsing a pack's database into the JSON layer's own tree
// builds a map for every object; here an object is a run of nodes, its members are found by the
// small numbers the reader gives the keys it knows, and strings are moved out rather than copied.
//
// The JSON layer still reads the text, so what it accepts and the messages it refuses with are the
// same as for its tree; like its tree, an object that repeats a key means the last one.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumarc {

class JsonOutline {
public:
    using ValueType = nlohmann::json::value_t;
    // The reader's number of a member's key; 0 for every key it does not know.
    using KeyOf = uint8_t (*)(std::string_view key);

private:
    struct Node {
        ValueType type;
        uint8_t key;   // a member's key number; 0 for the elements of arrays and the root
        uint32_t end;  // one past the value's last node: its own index + 1 for all but containers
        uint64_t bits; // a number's value (an integer's two's complement), or a string's index
    };

public:
    // False, with the JSON layer's message in `error`, when the text is not one JSON value.
    bool parse(std::string_view text, KeyOf keyOf, std::string& error);

    class Value {
    public:
        Value(JsonOutline& outline, uint32_t index) : outline_(&outline), index_(index) {}

        ValueType type() const { return node().type; }
        // The object's last member under the key, as the JSON layer's objects keep it.
        std::optional<Value> find(uint8_t key) const;
        // visit(element, position) for each element of the array, until one returns false.
        template <typename Visit>
        bool forEachElement(Visit visit) const {
            size_t position = 0;
            for (uint32_t child = index_ + 1; child < node().end; child = outline_->nodes_[child].end) {
                if (!visit(Value(*outline_, child), position++)) {
                    return false;
                }
            }
            return true;
        }
        uint64_t unsignedValue() const { return node().bits; }
        int64_t integerValue() const { return static_cast<int64_t>(node().bits); }
        std::string_view stringView() const { return outline_->strings_[node().bits]; }
        // The string itself: each is read once.
        std::string takeString() const { return std::move(outline_->strings_[node().bits]); }

    private:
        const Node& node() const { return outline_->nodes_[index_]; }

        JsonOutline* outline_;
        uint32_t index_;
    };

    // The text's value; parse must have succeeded.
    Value root() { return Value(*this, 0); }

private:
    class Builder;

    std::vector<Node> nodes_;
    std::vector<std::string> strings_;
};

} // namespace Lumarc
