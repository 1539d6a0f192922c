// The binding expression parser: a tokenizer and a recursive-descent parser with one function per
// grammar rule of docs/expressions.md. The first error ends the parse; its message names what was
// expected and the column.
#include "uidoc/expressions.hpp"

#include "text_util.hpp"

#include <charconv>
#include <cmath>

namespace uidoc {
namespace {

// Limits how many guarded rules may be open at once. The 64th is still accepted and the 65th ends
// the parse.
constexpr int max_depth = 64;
// Chains (a.b.c, a || b || c, x | t | u) build trees as deep as they are long, and everything
// that walks a tree recurses: the node count bounds that depth.
constexpr int max_nodes = 1024;

enum class Token : uint8_t {
    End,
    Identifier,
    Number,
    String,
    True,
    False,
    Dot,
    Comma,
    Colon,
    Question,
    Pipe,
    Not,
    Assign,
    Binary, // a binary operator: its node and its level of binding
    OpenParen,
    CloseParen,
    OpenBracket,
    CloseBracket,
    // Marks text the tokenizer could not read; invalid_reason_ then says why.
    Invalid,
};

// The operators, longest spellings first so that "<=" is not read as "<". Binary operators carry
// their level, loosest first: or, and, equality, relation.
struct Spelling {
    std::string_view text;
    Token token;
    // The node and the level have a meaning only for Token::Binary; other tokens keep the
    // defaults.
    ExpressionNode::Op op = ExpressionNode::Op::Literal;
    int level = 0;
};
using Op = ExpressionNode::Op;
constexpr int binary_levels = 4;
// The tokenizer takes the first entry that matches, so "||" has to stand before "|", and "=="
// before "=". A single "&" has no entry and is an unexpected character.
constexpr Spelling operator_spellings[] = {
    {"==", Token::Binary, Op::Equal, 2},
    {"!=", Token::Binary, Op::NotEqual, 2},
    {"<=", Token::Binary, Op::LessEqual, 3},
    {">=", Token::Binary, Op::GreaterEqual, 3},
    {"&&", Token::Binary, Op::And, 1},
    {"||", Token::Binary, Op::Or, 0},
    {"<", Token::Binary, Op::Less, 3},
    {">", Token::Binary, Op::Greater, 3},
    {".", Token::Dot},
    {",", Token::Comma},
    {":", Token::Colon},
    {"?", Token::Question},
    {"|", Token::Pipe},
    {"!", Token::Not},
    {"=", Token::Assign},
    {"(", Token::OpenParen},
    {")", Token::CloseParen},
    {"[", Token::OpenBracket},
    {"]", Token::CloseBracket},
};

// Names are limited to ASCII. Other letters are accepted only inside quoted strings.
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// token_ is the current token, not yet consumed: a rule starts on its first token and leaves the
// one after its last. Rules call each other from loose to tight, from value() through
// conditional(), binary() and unary() to primary(). Errors are recorded instead of thrown, so a
// caller must check failed() before it relies on a returned node.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) { advance(); }

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Transforms bind loosest, so in a ? b : c | t the transform applies to the whole conditional.
    // Chains nest to the left: in x | t | u, u receives the result of t.
    ExpressionNode value() {
        ExpressionNode node = conditional();
        while (!failed() && token_ == Token::Pipe)
            node = named_after(Op::Transform, std::move(node), "expected a transform name");
        return node;
    }

    // Reads a name and then any mix of members and indexes, wrapping what it has so far each time.
    // For a.b[2] the root is the index, its first operand is the member b of a, and its second is
    // 2.
    ExpressionNode address() {
        if (token_ != Token::Identifier)
            return fail("expected a variable name");
        ExpressionNode node = make(Op::Name);
        node.name = std::string(lexeme_);
        advance();
        while (!failed()) {
            if (token_ == Token::Dot) {
                node = named_after(Op::Member, std::move(node), "expected a member name");
            } else if (token_ == Token::OpenBracket) {
                // Made before the bracket is consumed, so that the node's column is that of the
                // bracket.
                ExpressionNode index = make(Op::Index);
                advance();
                Nesting nesting(*this);
                ExpressionNode position = nesting.deep() ? ExpressionNode{} : value();
                if (!failed() && token_ != Token::CloseBracket)
                    return fail("expected ']'");
                advance();
                index.operands.push_back(std::move(node));
                index.operands.push_back(std::move(position));
                node = std::move(index);
            } else {
                break;
            }
        }
        return node;
    }

    ExpressionNode statement() {
        if (token_ != Token::Identifier)
            return fail("expected an assignment or a call");
        // A call and an assignment both start with a name, so the character after it decides.
        // Calls are read only by this rule and cannot occur inside a value.
        if (peek_is_call()) {
            ExpressionNode call = make(Op::Call);
            call.name = std::string(lexeme_);
            advance(); // the name
            advance(); // '('
            // An empty argument list is recognised before the loop, because the loop expects a
            // value each time. For the same reason f(a,) fails at the closing parenthesis.
            if (token_ != Token::CloseParen) {
                for (;;) {
                    call.operands.push_back(value());
                    if (failed())
                        return {};
                    if (token_ != Token::Comma)
                        break;
                    advance();
                }
            }
            if (token_ != Token::CloseParen)
                return fail("expected ',' or ')'");
            advance();
            return call;
        }
        ExpressionNode target = address();
        if (failed())
            return {};
        if (token_ != Token::Assign)
            return fail("expected '=' or '('");
        ExpressionNode assign = make(Op::Assign);
        advance();
        assign.operands.push_back(std::move(target));
        assign.operands.push_back(value());
        return assign;
    }

    // `out` keeps its content when no name is found.
    bool expect_identifier(std::string& out, const char* what) {
        if (token_ != Token::Identifier) {
            fail(what);
            return false;
        }
        out = std::string(lexeme_);
        advance();
        return true;
    }

    bool accept(Token token) {
        if (token_ != token)
            return false;
        advance();
        return true;
    }

    // The whole text must have been read.
    void finish() {
        // A character that the tokenizer rejected behind a complete expression is caught here as
        // well, since its token is not End.
        if (!failed() && token_ != Token::End)
            fail("unexpected text");
    }

    ExpressionNode fail(std::string_view what) {
        // The first error stays; those raised while the callers unwind are ignored. The
        // tokenizer's reason replaces the general message because it is more exact. For "a + b"
        // the plus is at offset 2, which gives "unexpected character at column 3".
        if (error_.empty()) {
            error_ = std::string(what);
            if (token_ == Token::Invalid)
                error_ = invalid_reason_;
            error_ += " at column " + std::to_string(start_ + 1);
        }
        return {};
    }

private:
    // Counts the nesting of the rules that recurse, so that no text can exhaust the stack.
    class Nesting {
    public:
        explicit Nesting(Parser& parser) : parser_(parser) {
            // The destructor lowers the count on each way out of a rule, early returns included,
            // so the count follows the rules that are really open.
            if (++parser_.depth_ > max_depth)
                parser_.fail("expression nested too deeply");
        }
        ~Nesting() { --parser_.depth_; }
        // Also true after an earlier error, so a guarded rule stops for either cause.
        bool deep() const { return parser_.failed(); }

    private:
        Parser& parser_;
    };

    // `operand` followed by the current operator and a name: a member or a transform.
    ExpressionNode named_after(Op op, ExpressionNode operand, const char* what) {
        // Made before the operator is consumed, so that the node's column is the operator's and
        // not the name's.
        ExpressionNode node = make(op);
        advance();
        if (!expect_identifier(node.name, what))
            return {};
        node.operands.push_back(std::move(operand));
        return node;
    }

    ExpressionNode make(Op op) {
        // Counts the nodes made, not those that stay in the tree: primary() makes one before it
        // knows what follows, so a plain name counts twice. The node is returned even past the
        // limit, and the caller stops through failed().
        if (++nodes_ > max_nodes)
            fail("expression too long");
        ExpressionNode node;
        node.op = op;
        node.column = uint32_t(start_ + 1);
        return node;
    }

    ExpressionNode conditional() {
        Nesting nesting(*this);
        if (nesting.deep())
            return {};
        ExpressionNode condition = binary(0);
        if (failed() || token_ != Token::Question)
            return condition;
        ExpressionNode node = make(Op::Conditional);
        node.column = condition.column;
        advance();
        ExpressionNode then = conditional();
        if (failed())
            return {};
        if (token_ != Token::Colon)
            return fail("expected ':'");
        advance();
        // Calling the same rule again groups to the right: a ? b : c ? d : e means a ? b : (c ? d
        // : e).
        ExpressionNode otherwise = conditional();
        node.operands.push_back(std::move(condition));
        node.operands.push_back(std::move(then));
        node.operands.push_back(std::move(otherwise));
        return node;
    }

    // Operands come from the next tighter level, and the loop joins operators of its own level to
    // the left. For a || b == c, level 0 reads a, then asks level 1 for the right side and gets b
    // == c as one node. Likewise a < b < c becomes (a < b) < c.
    ExpressionNode binary(int level) {
        if (level == binary_levels)
            return unary();
        ExpressionNode node = binary(level + 1);
        while (!failed() && token_ == Token::Binary && binary_->level == level) {
            // The operator is read before advance(), which may point binary_ at the next one. The
            // column is then taken from the left operand, so the node refers to the start of its
            // text.
            ExpressionNode combined = make(binary_->op);
            combined.column = node.column;
            advance();
            ExpressionNode right = binary(level + 1);
            combined.operands.push_back(std::move(node));
            combined.operands.push_back(std::move(right));
            node = std::move(combined);
        }
        return node;
    }

    // Negation binds tighter than the binary operators: !a == b means (!a) == b. Each "!" holds a
    // nesting level while its operand is read, so a long row of them runs into the depth limit.
    ExpressionNode unary() {
        if (token_ != Token::Not)
            return primary();
        ExpressionNode node = make(Op::Not);
        advance();
        Nesting nesting(*this);
        if (nesting.deep())
            return {};
        node.operands.push_back(unary());
        return node;
    }

    ExpressionNode primary() {
        ExpressionNode node = make(Op::Literal);
        switch (token_) {
        case Token::Number:
        case Token::String:
            // Copied before advance(), since a following literal would overwrite literal_.
            node.literal = literal_;
            advance();
            return node;
        case Token::True:
        case Token::False:
            node.literal = DataValue(token_ == Token::True);
            advance();
            return node;
        case Token::Identifier:
            return address();
        case Token::OpenParen: {
            advance();
            // Parentheses hold a full value, transforms included, which is how a transform can
            // apply to one operand: (x | t) == y.
            ExpressionNode inner = value();
            if (!failed() && token_ != Token::CloseParen)
                return fail("expected ')'");
            advance();
            return inner;
        }
        default:
            return fail(token_ == Token::End ? "unexpected end" : "expected a value");
        }
    }

    // Looks beyond the current name without consuming anything. Spaces are allowed, so "f (x)" is
    // a call too.
    bool peek_is_call() const {
        size_t i = position_;
        while (i < text_.size() && is_space(text_[i]))
            ++i;
        return i < text_.size() && text_[i] == '(';
    }

    // lexeme_ and literal_ are set only by the kinds of token that use them and otherwise keep
    // older content. At the end of the text, further calls give End again, so rules may go on
    // calling this after an error.
    void advance() {
        while (position_ < text_.size() && is_space(text_[position_]))
            ++position_;
        start_ = position_;
        if (position_ == text_.size()) {
            token_ = Token::End;
            return;
        }
        const char c = text_[position_];
        if (is_letter(c)) {
            size_t end = position_;
            while (end < text_.size() && (is_letter(text_[end]) || is_digit(text_[end])))
                ++end;
            lexeme_ = text_.substr(position_, end - position_);
            position_ = end;
            // The whole word is compared, so "trueish" is an ordinary name.
            token_ = lexeme_ == "true" ? Token::True : lexeme_ == "false" ? Token::False : Token::Identifier;
            return;
        }
        // A minus belongs to a number only directly before a digit. There is no subtraction: in "a
        // -1" the number is unexpected text after a.
        if (is_digit(c) || (c == '-' && position_ + 1 < text_.size() && is_digit(text_[position_ + 1]))) {
            number();
            return;
        }
        if (c == '\'' || c == '"') {
            // The string ends at the next quote of the same kind, so it may contain the other
            // kind. A backslash has no special meaning. For 'ab' at offset 0 the closing quote is
            // at 3, and the two characters from 1 are taken.
            const size_t close = text_.find(c, position_ + 1);
            if (close == std::string_view::npos)
                return invalid("unterminated string");
            literal_ = DataValue(text_.substr(position_ + 1, close - position_ - 1));
            position_ = close + 1;
            token_ = Token::String;
            return;
        }
        for (const Spelling& spelling : operator_spellings) {
            // substr() stops at the end of the text, so a spelling longer than the rest simply
            // does not match.
            if (text_.substr(position_, spelling.text.size()) == spelling.text) {
                position_ += spelling.text.size();
                token_ = spelling.token;
                binary_ = &spelling;
                return;
            }
        }
        invalid("unexpected character");
    }

    void number() {
        size_t end = position_ + 1;
        while (end < text_.size() && is_digit(text_[end]))
            ++end;
        bool fraction = false;
        // A dot belongs to the number only if a digit follows; otherwise it is left as a token of
        // its own. For 2.5, `end` moves from the dot past the 5.
        if (end + 1 < text_.size() && text_[end] == '.' && is_digit(text_[end + 1])) {
            fraction = true;
            end += 2;
            while (end < text_.size() && is_digit(text_[end]))
                ++end;
        }
        const char* first = text_.data() + position_;
        const char* last = text_.data() + end;
        if (fraction) {
            double number = 0.0;
            const auto result = std::from_chars(first, last, number);
            if (result.ec != std::errc() || !std::isfinite(number))
                return invalid("number out of range");
            literal_ = DataValue(number);
        } else {
            // Without a fraction the literal must fit an int. 3000000000 is therefore out of range
            // where int has 32 bits, while 3000000000.0 is read as a double.
            int number = 0;
            const auto result = std::from_chars(first, last, number);
            if (result.ec != std::errc())
                return invalid("number out of range");
            literal_ = DataValue(number);
        }
        position_ = end;
        token_ = Token::Number;
    }

    void invalid(const char* reason) {
        token_ = Token::Invalid;
        invalid_reason_ = reason;
        // Nothing behind the bad character is read any more. start_ stays where it was, so the
        // message can still name the column.
        position_ = text_.size();
    }

    // A view, so the caller's text must outlive the parser. Names are copied into the nodes, which
    // can therefore outlive both.
    std::string_view text_;
    size_t position_ = 0;
    size_t start_ = 0; // where the current token starts
    Token token_ = Token::End;
    const Spelling* binary_ = nullptr; // the operator of a Binary token
    std::string_view lexeme_;
    DataValue literal_;
    const char* invalid_reason_ = "";
    std::string error_;
    int depth_ = 0;
    int nodes_ = 0;
};

} // namespace

ParsedExpression parse_expression(std::string_view text, ExpressionForm form) {
    Parser parser(text);
    ParsedExpression parsed;
    switch (form) {
    case ExpressionForm::Value:
        parsed.root = parser.value();
        break;
    case ExpressionForm::Address:
        parsed.root = parser.address();
        break;
    case ExpressionForm::Statement:
        parsed.root = parser.statement();
        break;
    }
    parser.finish();
    parsed.ok = !parser.failed();
    parsed.error = parser.error();
    // A failed parse leaves no partial tree: the root is an empty node and only the error tells
    // what happened.
    if (!parsed.ok)
        parsed.root = {};
    return parsed;
}

// Reads "item : list" or "item, index : list". The list must be an address such as rows.visible,
// not a computed value. Names read before an error stay in the result, so callers have to check
// `ok` first.
ParsedFor parse_for(std::string_view text) {
    Parser parser(text);
    ParsedFor parsed;
    if (parser.expect_identifier(parsed.item_alias, "expected the item's name")) {
        if (parser.accept(Token::Comma))
            parser.expect_identifier(parsed.index_alias, "expected the index's name");
        if (!parser.failed() && !parser.accept(Token::Colon))
            parser.fail("expected ':'");
        if (!parser.failed())
            parsed.list = parser.address();
    }
    parser.finish();
    parsed.ok = !parser.failed();
    parsed.error = parser.error();
    return parsed;
}

// Two strings are compared character by character, so "10" comes before "9". Other pairs are
// compared as numbers if both sides convert.
bool compare_values(ExpressionNode::Op op, const DataValue& left, const DataValue& right) {
    int order = 0;
    double a = 0.0, b = 0.0;
    if (left.type() == DataValue::Type::String && right.type() == DataValue::Type::String) {
        order = left.as_string()->compare(*right.as_string());
    } else if (left.to_number(a) && right.to_number(b)) {
        if (std::isnan(a) || std::isnan(b))
            return op == Op::NotEqual; // NaN is unordered and equal to nothing
        order = a < b ? -1 : a > b ? 1 : 0;
    } else {
        // Values with no common order can only be equal or different, judged by their text. The
        // ordering operators give false here, even "<=" for equal texts.
        const bool same = left.to_string() == right.to_string();
        return op == Op::Equal ? same : op == Op::NotEqual ? !same : false;
    }
    switch (op) {
    case Op::Equal:
        return order == 0;
    case Op::NotEqual:
        return order != 0;
    case Op::Less:
        return order < 0;
    case Op::LessEqual:
        return order <= 0;
    case Op::Greater:
        return order > 0;
    // Stands for ">=". Other operators would end up here too, so only comparison operators may be
    // passed in.
    default:
        return order >= 0;
    }
}

} // namespace uidoc
