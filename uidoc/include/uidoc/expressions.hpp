// The parser of the binding expression language (grammar in docs/expressions.md). It turns the
// text of one binding into a tree; the data models resolve the tree's names and evaluate it.
#pragma once

#include "uidoc/data_model.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace uidoc {

struct ExpressionNode {
    enum class Op : uint8_t {
        Literal, // `literal`
        Name,    // `name`: the first identifier of an address
        Member,  // operands[0].`name`
        Index,   // operands[0][operands[1]]
        Not,     // !operands[0]
        Equal,   // operands[0] == operands[1], and so on
        NotEqual,
        Less,
        LessEqual,
        Greater,
        GreaterEqual,
        And,
        Or,
        Conditional, // operands[0] ? operands[1] : operands[2]
        Transform,   // operands[0] | `name`
        Call,        // `name`(operands...)
        Assign,      // operands[0] = operands[1]
    };

    Op op = Op::Literal;
    DataValue literal;
    std::string name;
    std::vector<ExpressionNode> operands;
    uint32_t column = 0; // where the node's text starts, from 1
    // Filled when a model resolves the tree: the variable, transform or event callback named.
    int slot = -1;
};

// What the text of a binding must be.
enum class ExpressionForm : uint8_t {
    Value,     // {{ }}, data-if, data-visible, data-attr-*, data-class-*
    Address,   // data-value, data-checked
    Statement, // data-event-*: an assignment or a call
};

struct ParsedExpression {
    bool ok = false;
    std::string error; // "expected ')' at column 7" and the like
    ExpressionNode root;
};

ParsedExpression parse_expression(std::string_view text, ExpressionForm form);

// data-for: "item : address" or "item, index : address".
struct ParsedFor {
    bool ok = false;
    std::string error;
    std::string item_alias;
    std::string index_alias; // empty without one
    ExpressionNode list;
};

ParsedFor parse_for(std::string_view text);

// Compares two values as the language's comparison operators do; `op` is one of Equal to
// GreaterEqual.
bool compare_values(ExpressionNode::Op op, const DataValue& left, const DataValue& right);

} // namespace uidoc
