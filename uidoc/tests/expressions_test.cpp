// The binding expression grammar: a table of texts with the tree each gives (written back as a
// bracketed form that shows the grouping) or the error it gives, and the comparison rules.
#include "uidoc/expressions.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace uidoc {
namespace {

using Op = ExpressionNode::Op;

// (op operands...) with names and literals inline: "a.b[1]" is "[.a b 1]" written as
// "(index (member a b) 1)".
std::string show(const ExpressionNode& node) {
    // Indexed by the numeric value of the node's operator, so the entries must stay in the
    // enumerators' order: an operator added or moved there needs the same change here, or the
    // trees print under the wrong name. The two empty entries are never looked up for literals and
    // names, which return before the lookup.
    static constexpr const char* names[] = {"",  "",   "member", "index", "not", "==",   "!=",   "<",  "<=",
                                            ">", ">=", "and",    "or",    "if",  "pipe", "call", "set"};
    if (node.op == Op::Literal) {
        // The marks keep literals apart that would otherwise read the same: the quotes tell the
        // string 'x' from a variable x, and the "d" tells a double from an integer, since a whole
        // double such as 20.0 prints as plain "20".
        const DataValue::Type type = node.literal.type();
        const std::string text = node.literal.to_string();
        return type == DataValue::Type::String   ? "'" + text + "'"
               : type == DataValue::Type::Double ? text + "d"
                                                 : text;
    }
    if (node.op == Op::Name)
        return node.name;
    // Operands are written in order by recursion, so the grouping in the output is exactly the
    // nesting of the tree: "a || b && c" gives "(or a (and b c))", with the tighter operator
    // inside.
    std::string out = "(" + std::string(names[size_t(node.op)]);
    for (const ExpressionNode& operand : node.operands)
        out += " " + show(operand);
    // The node's own name comes last, after the operands. That reads naturally for a member,
    // "(member a b)", but puts a called function behind its arguments: "f(1)" would show as "(call
    // 1 f)". Operators without a name add nothing.
    if (!node.name.empty())
        out += " " + node.name;
    return out + ")";
}

struct Case {
    const char* text;
    ExpressionForm form;
    const char* expected; // the tree, or the error after "error: "
};

// Takes the full expression grammar, pipes and conditionals included, but neither assignments nor
// calls: "a = 1" stops at column 3 and "f(1)" at column 2, both as leftover text.
constexpr ExpressionForm value = ExpressionForm::Value;
// Takes only a variable name with its member and index steps. "a == b" reads a as the address and
// then fails on the rest at column 3, while "1" and "!a" fail at once because no name comes first.
constexpr ExpressionForm address = ExpressionForm::Address;
// Takes one call or one assignment to an address. A lone "a" is refused at column 2, where '=' or
// '(' had to follow; call arguments and the right side of '=' are full value expressions.
constexpr ExpressionForm statement = ExpressionForm::Statement;

// Columns count from 1, and an error at the end of the text points one past its last character:
// "a[1" has three characters and reports column 4. An unterminated string is reported at its
// opening quote instead. A doubled quote is no escape: in "'it''s'" the first string fills columns
// 1 to 4, so the second one is unexpected at 5. A minus belongs to a literal only, so "-3" parses
// but "a-1" does not, and the sign counts in the range check: -2147483648 fits while 2147483648 is
// refused.
const Case cases[] = {
    // Literals and addresses.
    {"count", value, "count"},
    {"  a . b [ 2 ] ", value, "(index (member a b) 2)"},
    {"inputs.array[i][0]", value, "(index (index (member inputs array) i) 0)"},
    {"a[b[c]]", value, "(index a (index b c))"},
    {"12", value, "12"},
    {"-3", value, "-3"},
    {"1.25", value, "1.25d"},
    {"-0.5", value, "-0.5d"},
    {"2147483647", value, "2147483647"},
    {"-2147483648", value, "-2147483648"},
    {"'it''s'", value, "error: unexpected text at column 5"},
    {"'Switch'", value, "'Switch'"},
    {"\"double quoted\"", value, "'double quoted'"},
    {"''", value, "''"},
    {"true", value, "true"},
    {"false", value, "false"},
    {"true_name", value, "true_name"},
    {"_x9", value, "_x9"},
    // Precedence, loosest first: | ?: || && == < !.
    {"a || b && c", value, "(or a (and b c))"},
    {"a && b || c", value, "(or (and a b) c)"},
    {"a == 1 && b != 'x'", value, "(and (== a 1) (!= b 'x'))"},
    {"a < b == c >= d", value, "(== (< a b) (>= c d))"},
    {"a <= b > c", value, "(> (<= a b) c)"},
    {"!a && !!b", value, "(and (not a) (not (not b)))"},
    {"!(a || b)", value, "(not (or a b))"},
    {"a ? b : c ? d : e", value, "(if a b (if c d e))"},
    {"a ? b ? c : d : e", value, "(if a (if b c d) e)"},
    {"a == 1 ? 'x' : 'y' | upper", value, "(pipe (if (== a 1) 'x' 'y') upper)"},
    {"i | get_input_name | upper", value, "(pipe (pipe i get_input_name) upper)"},
    {"(a | f) == 'x'", value, "(== (pipe a f) 'x')"},
    {"a-1", value, "error: unexpected text at column 2"},
    // Value errors.
    {"", value, "error: unexpected end at column 1"},
    {"   ", value, "error: unexpected end at column 4"},
    {"a ==", value, "error: unexpected end at column 5"},
    {"(a", value, "error: expected ')' at column 3"},
    {"a[1", value, "error: expected ']' at column 4"},
    {"a.", value, "error: expected a member name at column 3"},
    {"a.1", value, "error: expected a member name at column 3"},
    {"a | 1", value, "error: expected a transform name at column 5"},
    {"'abc", value, "error: unterminated string at column 1"},
    {"a # b", value, "error: unexpected character at column 3"},
    {"a & b", value, "error: unexpected character at column 3"},
    {"2147483648", value, "error: number out of range at column 1"},
    {"a b", value, "error: unexpected text at column 3"},
    {"a ? b", value, "error: expected ':' at column 6"},
    {"1.5.3", value, "error: unexpected text at column 4"},
    {"a = 1", value, "error: unexpected text at column 3"},
    {"f(1)", value, "error: unexpected text at column 2"},
    {")", value, "error: expected a value at column 1"},
    // Addresses, for data-value and data-checked.
    {"a.b[0]", address, "(index (member a b) 0)"},
    {"1", address, "error: expected a variable name at column 1"},
    {"a == b", address, "error: unexpected text at column 3"},
    {"!a", address, "error: expected a variable name at column 1"},
    // Statements, for data-event-*.
    {"f()", statement, "(call f)"},
    {"set_input_binding(i, 0)", statement, "(call i 0 set_input_binding)"},
    {"f (1, a.b, 'x' | t)", statement, "(call 1 (member a b) (pipe 'x' t) f)"},
    {"set_cur_config_index(-1)", statement, "(call -1 set_cur_config_index)"},
    {"a = b", statement, "(set a b)"},
    {"a.b[2] = !c", statement, "(set (index (member a b) 2) (not c))"},
    {"debug_enabled = debug_enabled ? false : true", statement,
     "(set debug_enabled (if debug_enabled false true))"},
    {"f(1", statement, "error: expected ',' or ')' at column 4"},
    {"f(1,)", statement, "error: expected a value at column 5"},
    {"f(1) g", statement, "error: unexpected text at column 6"},
    {"a", statement, "error: expected '=' or '(' at column 2"},
    {"a == b", statement, "error: expected '=' or '(' at column 3"},
    {"1 = 2", statement, "error: expected an assignment or a call at column 1"},
    {"a = ", statement, "error: unexpected end at column 5"},
    {"", statement, "error: expected an assignment or a call at column 1"},
};

TEST(Expressions, GrammarTable) {
    for (const Case& c : cases) {
        const ParsedExpression parsed = parse_expression(c.text, c.form);
        // Tree and error go into one string, so a single comparison covers both outcomes, and a
        // text that parses where an error was expected shows its tree in the failure message. The
        // tree is read only after a successful parse.
        const std::string got = parsed.ok ? show(parsed.root) : "error: " + parsed.error;
        EXPECT_EQ(got, c.expected) << "text: " << c.text;
    }
}

// The comparison node takes the column where its left operand starts, 1, and not that of the
// operator, 4. The string literal's column is that of its opening quote, 7.
TEST(Expressions, ColumnsOfNodes) {
    const ParsedExpression parsed = parse_expression("ab == 'x'", value);
    // Stops the test here on a failed parse, because the second operand read below exists only in
    // a parsed comparison.
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.root.column, 1u);
    EXPECT_EQ(parsed.root.operands[1].column, 7u);
}

TEST(Expressions, NestingIsBounded) {
    // 64 levels are fine; deeper texts are refused instead of exhausting the stack.
    const auto nested = [](int depth, std::string_view open, std::string_view close) {
        // Puts depth copies of each side around one "a": depth 2 gives "((a))" for parentheses,
        // "!!a" for "!" with an empty close, "a[a[a]]" for indices and "a?a?a:b:b" for
        // conditionals.
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += "a";
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // 60 stays a little below the limit, so these lines show that ordinary depth is accepted
    // without pinning the exact boundary.
    EXPECT_TRUE(parse_expression(nested(60, "(", ")"), value).ok);
    EXPECT_TRUE(parse_expression(nested(60, "!", ""), value).ok);
    // Each of the four constructs that can contain a further expression needs its own check, since
    // a depth limit that missed one of them would let that text recurse 100000 levels.
    for (const std::string& text : {nested(100000, "(", ")"), nested(100000, "!", ""),
                                    nested(100000, "a[", "]"), nested(100000, "a?", ":b")}) {
        const ParsedExpression parsed = parse_expression(text, value);
        EXPECT_FALSE(parsed.ok);
        // Only the start of the message is compared, which leaves the rest of it, such as a
        // position, free to differ between the four texts.
        EXPECT_TRUE(parsed.error.starts_with("expression nested too deeply")) << parsed.error;
    }
    // Chains nest without recursing in the parser; their length is bounded instead.
    const auto chain = [](const char* link, int length) {
        // Appends the link length times: ".b" with 3 gives "a.b.b.b". Each link wraps the tree
        // built so far in one more node, so a recursive walk such as show goes as deep as the
        // chain is long, even where the parser only loops.
        std::string text = "a";
        for (int i = 0; i < length; ++i)
            text += link;
        return text;
    };
    // 200 links are well past the 64 levels allowed for nesting, so this fails if chains are ever
    // counted against that limit.
    EXPECT_TRUE(parse_expression(chain(".b", 200), value).ok);
    for (const char* link : {".b", "[0]", "||a", "|t"}) {
        const ParsedExpression parsed = parse_expression(chain(link, 400000), value);
        EXPECT_FALSE(parsed.ok) << link;
        EXPECT_TRUE(parsed.error.starts_with("expression too long")) << parsed.error;
    }
}

TEST(Expressions, ForForms) {
    struct ForCase {
        const char* text;
        const char* expected; // "item,index:list" or the error
    };
    // The index alias is optional, but a comma demands one. The list must be an address: "a : 1"
    // fails for want of a variable name, and "a : b == c" leaves text over at column 7.
    const ForCase for_cases[] = {
        {"name : area_names", "name,:area_names"},
        {"row, r : inputs.array", "row,r:(member inputs array)"},
        {"cell,c:row[1]", "cell,c:(index row 1)"},
        {"name area_names", "error: expected ':' at column 6"},
        {": list", "error: expected the item's name at column 1"},
        {"a, : b", "error: expected the index's name at column 4"},
        {"a : 1", "error: expected a variable name at column 5"},
        {"a : b c", "error: unexpected text at column 7"},
        {"a : b == c", "error: unexpected text at column 7"},
    };
    for (const ForCase& c : for_cases) {
        const ParsedFor parsed = parse_for(c.text);
        // The comma and colon are written even when there is no index alias, hence
        // "name,:area_names" for a loop that names only its item.
        const std::string got = parsed.ok
                                    ? parsed.item_alias + "," + parsed.index_alias + ":" + show(parsed.list)
                                    : "error: " + parsed.error;
        EXPECT_EQ(got, c.expected) << "text: " << c.text;
    }
}

TEST(Expressions, ComparisonRules) {
    // The flags describe left against right. less_equal is stated separately because it doesn't
    // follow from the other two: the string "true" and the boolean true are equal by text, yet
    // have no order, so both less and less_equal are false.
    struct CompareCase {
        DataValue left, right;
        bool equal, less, less_equal;
    };
    // Values that are not both strings or both numbers compare by text for == and != only.
    const CompareCase compare_cases[] = {
        {DataValue(1), DataValue(1.0), true, false, true},
        {DataValue(2), DataValue(10), false, true, true},
        {DataValue("2"), DataValue("10"), false, false, false}, // two strings compare as strings
        {DataValue("10"), DataValue(10), true, false, true},    // a numeric string against a number
        {DataValue(" 10"), DataValue(10), false, false, false}, // not wholly a number: text forms
        {DataValue("abc"), DataValue(1), false, false, false},
        {DataValue(true), DataValue(1), true, false, true},
        {DataValue(false), DataValue(true), false, true, true},
        {DataValue("true"), DataValue(true), true, false, false}, // the text forms agree
        {DataValue("Hold"), DataValue("Switch"), false, true, true},
        {DataValue("Hold"), DataValue("Hold"), true, false, true},
        {DataValue(), DataValue(""), true, false, false},
        {DataValue(), DataValue(0), false, false, false},
        {DataValue(std::nan("")), DataValue(std::nan("")), false, false, false},
    };
    for (const CompareCase& c : compare_cases) {
        const std::string label = c.left.to_string() + " vs " + c.right.to_string();
        EXPECT_EQ(compare_values(Op::Equal, c.left, c.right), c.equal) << label;
        // Inequality must be the exact opposite of equality in every row, including the NaN pair,
        // which is not equal and therefore gives true here.
        EXPECT_EQ(compare_values(Op::NotEqual, c.left, c.right), !c.equal) << label;
        EXPECT_EQ(compare_values(Op::Less, c.left, c.right), c.less) << label;
        EXPECT_EQ(compare_values(Op::LessEqual, c.left, c.right), c.less_equal) << label;
        // Swapping the operands tests the two remaining operators without further columns: 2 < 10
        // must agree with 10 > 2.
        EXPECT_EQ(compare_values(Op::Greater, c.right, c.left), c.less) << label;
        EXPECT_EQ(compare_values(Op::GreaterEqual, c.right, c.left), c.less_equal) << label;
    }
}

TEST(Expressions, ValueConversions) {
    // Shared by the successful conversions below, so each value has to be checked before the next
    // call writes to it.
    int number = 0;
    EXPECT_TRUE(DataValue("42").to_int(number));
    EXPECT_EQ(number, 42);
    // Fractions are cut off toward zero: -2.9 becomes -2, where rounding down would give -3.
    EXPECT_TRUE(DataValue(-2.9).to_int(number));
    EXPECT_EQ(number, -2);
    EXPECT_FALSE(DataValue("4x").to_int(number));
    EXPECT_FALSE(DataValue("").to_int(number));
    // 3e10 lies beyond the largest 32-bit int, 2147483647, and is refused; a plain cast of such a
    // double would be undefined behaviour.
    EXPECT_FALSE(DataValue(3e10).to_int(number));
    EXPECT_FALSE(DataValue().to_int(number));
    // The text is the short form that was written, not the longer digits of the nearest binary
    // value, 0.10000000000000001.
    EXPECT_EQ(DataValue(0.1).to_string(), "0.1");
    EXPECT_EQ(DataValue(20.0).to_string(), "20");
    EXPECT_EQ(DataValue(true).to_string(), "true");
    EXPECT_EQ(DataValue(-7).to_string(), "-7");
    EXPECT_FALSE(DataValue("").truth());
    EXPECT_TRUE(DataValue("0").truth()); // a string is true unless empty
    EXPECT_FALSE(DataValue(0.0).truth());
    EXPECT_FALSE(DataValue().truth());
}

} // namespace
} // namespace uidoc
