/*
 * Turns a calibration element of a channel record into a scale and an offset. The scanner builds a
 * tree of arithmetic nodes by recursion, each call handing back the position where its caller goes
 * on; the tree is then checked and evaluated at two inputs to read off the line. A well-delimited
 * element of an unknown shape still gives a node, of kind Unsupported, so that scanning can go on
 * past it, while broken markup gives nullopt and ends the whole parse. Trees must pass the support
 * check before their values are used.
 */
#include "importers/pds_expr.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "importers/import_text.h"

namespace lum {

namespace {

// Bounds the recursion of the parser, and so that of the functions walking its trees. The
// outermost element is at depth 0.
constexpr int kMaxDepth = 64;

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::unique_ptr<PdsMathNode> make(PdsMathNode::Kind kind) {
    auto n = std::make_unique<PdsMathNode>();
    n->kind = kind;
    return n;
}

std::string_view rtrim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// The result is a view into `text`, which must outlive it. A value with no closing quote counts as
// absent.
std::optional<std::string_view> xml_attribute_value(std::string_view text, std::string_view name) {
    std::string needle(name);
    needle += "=\"";
    std::size_t at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t begin = at + needle.size();
    std::size_t end = text.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(begin, end - begin);
}

std::optional<PdsMathParse> parse_pds_math(std::string_view text, std::size_t pos, int depth) {
    using Kind = PdsMathNode::Kind;
    // Claiming the text to its end stops the loop of each enclosing call, and the Unsupported leaf
    // makes the tree refused as a whole.
    if (depth > kMaxDepth) return PdsMathParse{make(Kind::Unsupported), text.size()};
    if (pos > text.size()) return std::nullopt;
    std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) return std::nullopt;
    if (lt + 1 < text.size() && text[lt + 1] == '/') return std::nullopt;
    std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) return std::nullopt;
    std::string_view inside = text.substr(lt + 1, gt - lt - 1);
    auto type = xml_attribute_value(inside, "xsi:type");
    auto op = xml_attribute_value(inside, "mathOperator");

    std::string_view trimmed = rtrim_ascii(inside);
    // Blanks were trimmed first so that "/ >" closes an element just as "/>" does.
    if (!trimmed.empty() && trimmed.back() == '/') {
        std::unique_ptr<PdsMathNode> node;
        if (type == "ConstNode") {
            node = make(Kind::Const);
            if (auto v = xml_attribute_value(inside, "value")) {
                // A missing or unreadable value leaves the constant at 0.
                if (auto d = parse_decimal(trim_white_space(*v))) node->value = *d;
            }
        } else if (type == "ChannelNode") {
            node = make(Kind::ChannelValue);
        } else {
            node = make(Kind::Unsupported);
        }
        return PdsMathParse{std::move(node), gt + 1};
    }

    std::vector<std::unique_ptr<PdsMathNode>> children;
    std::size_t p = gt + 1;
    for (;;) {
        while (p < text.size() && is_ascii_space(text[p])) ++p;
        if (p >= text.size()) break;
        if (text.compare(p, 2, "</") == 0) {
            std::size_t close = text.find('>', p);
            if (close == std::string_view::npos) return std::nullopt;
            p = close + 1;
            break;
        }
        // The call looks for the next '<', so stray text before a child is skipped.
        auto child = parse_pds_math(text, p, depth + 1);
        if (!child) return std::nullopt;
        children.push_back(std::move(child->node));
        if (child->end > p) {
            p = child->end;
        } else {
            break;
        }
    }

    std::unique_ptr<PdsMathNode> node;
    // An absent attribute compares unequal to any string. The child counts tested here are what
    // lets the evaluation dereference left and right unchecked.
    if (type == "UnaryNode" && op == "neg" && children.size() == 1) {
        node = make(Kind::Neg);
        node->left = std::move(children[0]);
    } else if (type == "BinaryNode" && children.size() == 2 && (op == "plus" || op == "minus" || op == "mult")) {
        node = make(op == "plus" ? Kind::Add : op == "minus" ? Kind::Sub : Kind::Mul);
        node->left = std::move(children[0]);
        node->right = std::move(children[1]);
    } else {
        node = make(Kind::Unsupported);
    }
    return PdsMathParse{std::move(node), p};
}

double eval_pds_math(const PdsMathNode& node, double x) {
    using Kind = PdsMathNode::Kind;
    switch (node.kind) {
        case Kind::Const: return node.value;
        case Kind::ChannelValue: return x;
        case Kind::Add: {
            double l = eval_pds_math(*node.left, x);
            return l + eval_pds_math(*node.right, x);
        }
        case Kind::Sub: {
            double l = eval_pds_math(*node.left, x);
            return l - eval_pds_math(*node.right, x);
        }
        case Kind::Mul: {
            double l = eval_pds_math(*node.left, x);
            return l * eval_pds_math(*node.right, x);
        }
        case Kind::Neg: return -eval_pds_math(*node.left, x);
        case Kind::Unsupported: break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

bool pds_math_is_supported(const PdsMathNode& node) {
    using Kind = PdsMathNode::Kind;
    switch (node.kind) {
        case Kind::Const:
        case Kind::ChannelValue: return true;
        case Kind::Add:
        case Kind::Sub:
        case Kind::Mul: return pds_math_is_supported(*node.left) && pds_math_is_supported(*node.right);
        case Kind::Neg: return pds_math_is_supported(*node.left);
        case Kind::Unsupported: break;
    }
    return false;
}

PdsLinear linearise_pds_math(std::string_view record) {
    std::size_t at = record.find("<mathNode");
    if (at == std::string_view::npos) return {};
    auto parsed = parse_pds_math(record, at, 0);
    if (!parsed || !pds_math_is_supported(*parsed->node)) return {};
    // The line through the values at 0 and 1: for x * 0.5 + 3 these are 3 and 3.5, giving scale
    // 0.5 and offset 3.
    double a = eval_pds_math(*parsed->node, 0.0);
    double b = eval_pds_math(*parsed->node, 1.0);
    if (!std::isfinite(a) || !std::isfinite(b)) return {};
    return {b - a, a};
}

}  // namespace lum
