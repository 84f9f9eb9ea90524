// Tokenizer and recursive-descent parser of the formula language.
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "analysis/vchan.h"
#include "base/library_symbols.h"
#include "base/ascii.h"
#include "base/text.h"

namespace lum {

namespace {

// ---- messages ----

Error msg(std::string_view fr, std::string_view en) { return fail(tr(fr, en)); }

// "{} « {} »": the message, then the offending item (guillemets in both languages).
Error msg_item(std::string_view fr, std::string_view en, std::string_view item) {
    return fail(fmt::format("{} « {} »", tr(fr, en), item));
}

Error unreadable_number(std::string_view number) {
    return fail(fmt::format("{} : {}", tr("Nombre illisible", "Unreadable number"), number));
}

// Anything other than 1 or 2 is worded as three arguments, which fits because 3 is the largest
// arity in kFunctions. A function taking more would need its own wording here.
Error arity_error(std::string_view function, std::size_t expected) {
    std::string m = expected == 1   ? tr("1 argument attendu", "1 argument expected")
                    : expected == 2 ? tr("2 arguments attendus", "2 arguments expected")
                                    : tr("3 arguments attendus", "3 arguments expected");
    return fail(fmt::format("{} : {}", function, m));
}

// Shared by the two depth checks: parse_unary limits how far the parser recurses, and make limits
// how tall the finished tree grows.
Error too_deep() { return msg("Formule trop imbriquée", "Formula nested too deeply"); }

// ---- Unicode ----

constexpr char32_t kReplacement = 0xFFFD;

// One scalar value from UTF-8 at `i`; an invalid sequence reads as U+FFFD over one byte.
char32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    std::size_t need;
    char32_t cp;
    char32_t min;
    // Lead bytes C0 and C1 could only start overlong forms and F5 upward would exceed U+10FFFF, so
    // both fall to the replacement branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end of the text, or by a byte that is no continuation, returns
        // with len still 1, so the caller resumes at the very next byte and loses no valid
        // character.
        if (i + k >= s.size()) return kReplacement;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The bit patterns alone still admit overlong forms and surrogates. E0 80 80 decodes to 0,
    // below the minimum of 0x800, and ED A0 80 decodes to 0xD800; both are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    // The length is raised only once the whole sequence has proved valid, which is what keeps
    // every failure above at one byte.
    len = need + 1;
    return cp;
}

// Expects a scalar value such as decode_utf8 returns and does not check it. U+00E9 takes the
// two-byte branch: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
std::string encode_utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The Unicode library is loaded by the first name outside ASCII, not when the program starts:
// loading it and its data took a part of the time to the first frame. Its entry points carry
// the version in their names (u_charType_72), as the headers spell them.
#define LUM_ICU_NAME_(x) #x
// The extra macro level makes the argument expand before it is turned into a string. Applying #
// directly would yield the plain name without the version suffix, and the major version macro
// would yield its own name instead of its digits.
#define LUM_ICU_NAME(x) LUM_ICU_NAME_(x)
// The pointer types come from the headers through decltype, which evaluates nothing and so creates
// no link-time reference to the library.
struct Icu {
    decltype(&u_isUWhiteSpace) is_white_space = nullptr;
    decltype(&u_isUAlphabetic) is_alphabetic = nullptr;
    decltype(&u_charType) char_type = nullptr;
    decltype(&ucasemap_open) casemap_open = nullptr;
    decltype(&ucasemap_utf8ToLower) casemap_utf8_to_lower = nullptr;
    decltype(&ucasemap_close) casemap_close = nullptr;
};

// Loaded once and kept for the life of the process; nothing when it cannot be loaded.
const Icu* icu() {
    // The static initializer runs once, even with concurrent first calls, and a failure is
    // remembered as well: later calls return nullptr without trying to load again.
    static const std::optional<Icu> loaded = []() -> std::optional<Icu> {
        // The major version in the file name comes from the same headers as the symbol suffixes,
        // so the library that is opened and the names looked up in it agree.
        void* lib = ::dlopen("libicuuc.so." LUM_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return std::nullopt;
        Icu u;
        const bool all = find_symbol(lib, LUM_ICU_NAME(u_isUWhiteSpace), u.is_white_space) &&
                         find_symbol(lib, LUM_ICU_NAME(u_isUAlphabetic), u.is_alphabetic) &&
                         find_symbol(lib, LUM_ICU_NAME(u_charType), u.char_type) &&
                         find_symbol(lib, LUM_ICU_NAME(ucasemap_open), u.casemap_open) &&
                         find_symbol(lib, LUM_ICU_NAME(ucasemap_utf8ToLower), u.casemap_utf8_to_lower) &&
                         find_symbol(lib, LUM_ICU_NAME(ucasemap_close), u.casemap_close);
        // One missing symbol rejects the whole table, so callers test only the returned pointer
        // and not each entry.
        if (!all) return std::nullopt;
        return u;
    }();
    return loaded ? &*loaded : nullptr;
}

// Without the Unicode library no character beyond ASCII counts as space, so a no-break space in a
// formula is then reported as an unexpected character.
bool is_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    const Icu* u = icu();
    return u != nullptr && u->is_white_space(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c);
    const Icu* u = icu();
    return u != nullptr && u->is_alphabetic(static_cast<UChar32>(c));
}

// Also accepts digits and number signs outside ASCII, but the tokenizer asks this only after the
// first character of a name. In x² the superscript therefore belongs to the name and is not read
// as a power.
bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
    const Icu* u = icu();
    if (u == nullptr) return false;
    if (u->is_alphabetic(static_cast<UChar32>(c))) return true;
    const auto type = u->char_type(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Full Unicode lower-casing (final sigma included); ASCII takes the short way.
std::string to_lower(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const Icu* u = icu();
    // With no library the text comes back unchanged, including any ASCII capitals it mixes with
    // other letters.
    if (u == nullptr) return std::string(s);
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* map = u->casemap_open("", 0, &err);
    std::string out;
    if (U_SUCCESS(err)) {
        // A generous first guess that normally avoids a second call; the overflow branch below
        // covers the case where it is too small.
        out.resize(s.size() * 3 + 4);
        err = U_ZERO_ERROR;
        int32_t n = u->casemap_utf8_to_lower(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                         static_cast<int32_t>(s.size()), &err);
        // On overflow n holds the length that is needed, so the second call gets exactly that
        // much. A result that fills the buffer with no room for a terminator raises only a
        // warning, which U_SUCCESS accepts.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            // The error code must be cleared first, because ICU functions return at once when they
            // are handed a code that already signals failure.
            err = U_ZERO_ERROR;
            n = u->casemap_utf8_to_lower(map, out.data(), n, s.data(), static_cast<int32_t>(s.size()), &err);
        }
        out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
        u->casemap_close(map);
    }
    // Covers both a case map that could not be opened and a failed conversion: the caller gets the
    // original spelling, not an empty string.
    if (!U_SUCCESS(err)) out = std::string(s);
    return out;
}

// ---- numbers ----

// Correctly rounded and independent of the locale; out-of-range text rounds to infinity or zero.
std::optional<double> read_number(std::string_view text) {
    double v = 0.0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::general);
    // The whole text must be consumed. For 1.2.3 the conversion stops at the second point, so the
    // text is refused and not shortened to 1.2.
    if (ptr != end) return std::nullopt;
    if (ec == std::errc()) return v;
    // On result_out_of_range from_chars leaves v untouched and does not tell overflow from
    // underflow, so the rest of the function works that out from the text.
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Decimal magnitude of the leading digit: overflow when it is large, underflow otherwise.
    std::size_t e = text.find_first_of("eE");
    std::string_view mant = text.substr(0, e);
    long long exp10 = 0;
    if (e != std::string_view::npos) {
        std::size_t k = e + 1;
        bool neg = false;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) neg = text[k++] == '-';
        // The cap keeps a very long exponent from overflowing the integer: at most 1,000,000,000
        // is multiplied by ten before being clamped again.
        for (; k < text.size(); ++k) exp10 = std::min<long long>(exp10 * 10 + (text[k] - '0'), 1'000'000'000);
        if (neg) exp10 = -exp10;
    }
    std::size_t point = mant.find('.');
    if (point == std::string_view::npos) point = mant.size();
    long long magnitude = 0;
    for (std::size_t k = 0; k < mant.size(); ++k) {
        if (mant[k] == '.' || mant[k] == '0') continue;
        // Digits before the point count upward from 1 and digits after it downward from -1. For
        // 1e400 this gives 1, and 1 + 400 is positive, so infinity; for 0.001e-400 it gives -3,
        // and -403 leads to zero.
        magnitude = k < point ? static_cast<long long>(point - k) : -static_cast<long long>(k - point);
        break;
    }
    // The sign of the sum is enough because the value is already known to be out of range.
    // Infinity is positive since the tokenizer passes text without a sign; a minus is a separate
    // operator.
    return magnitude + exp10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

Token op_token(std::string_view text) { return Token{Token::Kind::Op, 0.0, std::string(text)}; }

// ---- parser ----

struct FunctionInfo {
    const char* name;
    std::size_t arity;
};

// Names must be lower case, because parse_call lowers the written name before the lookup. The
// arity also selects the node kind there: anything but 1 or 2 becomes an If node, so a second
// three-argument function would need a change in parse_call.
constexpr FunctionInfo kFunctions[] = {
    {"abs", 1},   {"sqrt", 1},  {"sin", 1},   {"cos", 1},   {"tan", 1},   {"asin", 1},  {"acos", 1},
    {"atan", 1},  {"exp", 1},   {"ln", 1},    {"log", 1},   {"log10", 1}, {"floor", 1}, {"ceil", 1},
    {"round", 1}, {"sign", 1},  {"deg", 1},   {"rad", 1},   {"deriv", 1}, {"integ", 1}, {"chavg", 1},
    {"chmin", 1}, {"chmax", 1}, {"atan2", 2}, {"pow", 2},   {"min", 2},   {"max", 2},   {"if", 3},
};

const FunctionInfo* find_function(std::string_view name) {
    for (const FunctionInfo& f : kFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

// Carries the height of the subtree beside it, so make can check the depth limit from the children
// alone without walking the tree.
struct Node {
    std::unique_ptr<Expr> expr;
    std::size_t height = 1;
};

// Each parsing method starts at pos_ and, on success, leaves it on the first token it did not use.
// Precedence follows from the call chain, from parse_or for the loosest operators down to
// parse_primary. The tokens and the dataset are held by reference and must outlive the parser, and
// run is meant for a single call because it moves refs_ out.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, const Dataset& ds) : toks_(tokens), ds_(ds) {}

    Result<ParsedFormula> run() {
        Result<Node> root = parse_or();
        if (!root.ok()) return std::move(root).take_error();
        // The grammar stops at the first token it cannot attach, so for "2 3" the root is the
        // number 2 and the 3 is caught here.
        if (pos_ < toks_.size())
            return msg("Symboles en trop après l'expression", "Trailing symbols after the expression");
        return ParsedFormula{std::move(root.value().expr), std::move(refs_)};
    }

private:
    const std::vector<Token>& toks_;
    const Dataset& ds_;
    std::size_t pos_ = 0;
    std::size_t nesting_ = 0;
    // Indices of the channels read, each once, in the order of their first mention; resolve_name
    // fills it.
    std::vector<std::size_t> refs_;

    // The kind must be compared as well as the text: a bracketed name such as [+] is an identifier
    // whose text equals an operator.
    bool at_op(std::string_view op) const {
        return pos_ < toks_.size() && toks_[pos_].kind == Token::Kind::Op && toks_[pos_].text == op;
    }

    // The first of `ops` the current token is, or nullptr.
    const char* at_any(std::initializer_list<const char*> ops) const {
        for (const char* op : ops)
            if (at_op(op)) return op;
        return nullptr;
    }

    // Takes ownership of the children and sets the height to one more than the tallest of them.
    static Result<Node> make(ExprKind kind, std::string name, std::vector<Node> children) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->name = std::move(name);
        std::size_t h = 0;
        for (Node& c : children) {
            h = std::max(h, c.height);
            e->args.push_back(std::move(c.expr));
        }
        // This catches what the recursion limit cannot: a long sum is parsed in a loop, yet each
        // further term adds a level on the left, so a + b + c already has height 3.
        if (h + 1 > kMaxFormulaDepth) return too_deep();
        return Node{std::move(e), h + 1};
    }

    static Node leaf(ExprKind kind, double number = 0.0, std::size_t channel = 0) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->number = number;
        e->channel = channel;
        return Node{std::move(e), 1};
    }

    // Parses one level of left-associative operators, where next parses the operands of the
    // tighter level. For a - b - c, acc first becomes a - b and then the left child of the second
    // subtraction, giving (a - b) - c.
    template <class Next>
    Result<Node> binary_level(std::initializer_list<const char*> ops, Next next) {
        Result<Node> lhs = (this->*next)();
        if (!lhs.ok()) return lhs;
        Node acc = std::move(lhs.value());
        while (const char* op = at_any(ops)) {
            ++pos_;
            Result<Node> rhs = (this->*next)();
            if (!rhs.ok()) return rhs;
            std::vector<Node> kids;
            kids.push_back(std::move(acc));
            kids.push_back(std::move(rhs.value()));
            Result<Node> joined = make(ExprKind::Binary, op, std::move(kids));
            if (!joined.ok()) return joined;
            acc = std::move(joined.value());
        }
        return acc;
    }

    // In a || b && c the right operand is read by parse_and, which takes b && c whole before this
    // level sees it.
    Result<Node> parse_or() { return binary_level({"||"}, &Parser::parse_and); }
    Result<Node> parse_and() { return binary_level({"&&"}, &Parser::parse_cmp); }
    // All six comparisons share one level and group from the left, so a == b < c means (a == b) <
    // c, unlike in C++. Their order in the list is irrelevant since whole tokens are compared.
    Result<Node> parse_cmp() { return binary_level({"<=", ">=", "==", "!=", "<", ">"}, &Parser::parse_add); }
    Result<Node> parse_add() { return binary_level({"+", "-"}, &Parser::parse_mul); }
    Result<Node> parse_mul() { return binary_level({"*", "/", "%"}, &Parser::parse_unary); }

    // Every recursion of the grammar passes through here, so this bounds the stack.
    Result<Node> parse_unary() {
        // Refers to nesting_ itself, so the count goes back down on every return path, errors
        // included.
        struct Guard {
            std::size_t& n;
            ~Guard() { --n; }
        } guard{++nesting_};
        if (nesting_ > kMaxFormulaDepth) return too_deep();
        // A prefix operator takes a whole unary expression, power included, so -2^2 is -(2^2).
        // Multiplication is a looser level, so -x*y is (-x)*y.
        for (auto [op, kind] : {std::pair{"!", ExprKind::Not}, std::pair{"-", ExprKind::Neg}}) {
            if (!at_op(op)) continue;
            ++pos_;
            Result<Node> inner = parse_unary();
            if (!inner.ok()) return inner;
            std::vector<Node> kids;
            kids.push_back(std::move(inner.value()));
            return make(kind, {}, std::move(kids));
        }
        Result<Node> base = parse_primary();
        if (!base.ok() || !at_op("^")) return base;
        ++pos_;
        // Reading the exponent with parse_unary makes powers group from the right, 2^3^2 being
        // 2^(3^2), and allows a sign in the exponent as in 2^-3.
        Result<Node> exponent = parse_unary();
        if (!exponent.ok()) return exponent;
        std::vector<Node> kids;
        kids.push_back(std::move(base.value()));
        kids.push_back(std::move(exponent.value()));
        return make(ExprKind::Binary, "^", std::move(kids));
    }

    Result<Node> parse_primary() {
        if (pos_ >= toks_.size()) return msg("Expression incomplète", "Incomplete expression");
        // The reference stays valid while pos_ moves on, because the token list is not modified
        // during parsing.
        const Token& tok = toks_[pos_];
        switch (tok.kind) {
            case Token::Kind::Number: ++pos_; return leaf(ExprKind::Number, tok.number);
            case Token::Kind::Op:
                if (tok.text == "(") {
                    ++pos_;
                    // Parentheses restart at the loosest level and return the inner node as it is,
                    // so they use up nesting but add no height to the tree.
                    Result<Node> inner = parse_or();
                    if (!inner.ok()) return inner;
                    if (!at_op(")")) return msg_item("Attendu", "Expected", ")");
                    ++pos_;
                    return inner;
                }
                return msg_item("Symbole inattendu", "Unexpected symbol", tok.text);
            case Token::Kind::Ident: break;
        }
        ++pos_;
        // An identifier directly before a parenthesis is taken as a function call even when a
        // channel has the same name.
        if (at_op("(")) return parse_call(tok.text);
        return resolve_name(tok.text);
    }

    Result<Node> parse_call(const std::string& written) {
        ++pos_;  // "("
        std::vector<Node> args;
        for (;;) {
            // At least one argument is required: in sin() this call meets the closing parenthesis
            // and reports it as an unexpected symbol.
            Result<Node> arg = parse_or();
            if (!arg.ok()) return arg;
            args.push_back(std::move(arg.value()));
            if (at_op(",")) {
                ++pos_;
                continue;
            }
            if (at_op(")")) {
                ++pos_;
                break;
            }
            return msg_item("Attendu", "Expected", ")");
        }
        // The name is looked up only after the arguments are read, so a mistake inside an argument
        // is reported before an unknown function is.
        std::string name = to_lower(written);
        const FunctionInfo* f = find_function(name);
        if (!f) return msg_item("Fonction inconnue", "Unknown function", name);
        if (args.size() != f->arity) return arity_error(f->name, f->arity);
        const ExprKind kind = f->arity == 1 ? ExprKind::Call1 : f->arity == 2 ? ExprKind::Call2 : ExprKind::If;
        return make(kind, kind == ExprKind::If ? std::string() : name, std::move(args));
    }

    // Channels come before the built-in names, so a channel called T hides the time variable
    // written as t. Among equal matches the lowest index wins.
    Result<Node> resolve_name(const std::string& written) {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < ds_.channels.size() && !found; ++i)
            if (ds_.channels[i].name == written) found = i;
        // A separate second pass lets an exact match later in the list beat a loose one earlier:
        // with channels Speed and speed, writing speed finds the second.
        for (std::size_t i = 0; i < ds_.channels.size() && !found; ++i)
            if (ascii_iequals(ds_.channels[i].name, written)) found = i;
        if (found) {
            // A channel used several times gets one leaf per use but a single entry in refs_.
            if (std::find(refs_.begin(), refs_.end(), *found) == refs_.end()) refs_.push_back(*found);
            return leaf(ExprKind::Channel, 0.0, *found);
        }
        const std::string lower = to_lower(written);
        if (lower == "t" || lower == "time") return leaf(ExprKind::Time);
        if (lower == "g") return leaf(ExprKind::Number, 9.80665);
        if (lower == "e") return leaf(ExprKind::Number, 2.718281828459045);
        if (lower == "pi") return leaf(ExprKind::Number, 3.141592653589793);
        return msg_item("Canal inconnu", "Unknown channel", written);
    }
};

}  // namespace

// Each branch recognises one sort of token from its first character, moves i past it and
// continues; a character that no branch takes ends the loop with an error. Syntax is not checked
// here, only spelling.
Result<std::vector<Token>> tokenize_formula(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    // Reads past the end give a null character, which matches none of the tests below, so the
    // lookahead needs no bounds checks.
    auto peek = [&](std::size_t at) -> char { return at < s.size() ? s[at] : '\0'; };
    while (i < s.size()) {
        std::size_t len = 1;
        const char32_t c = decode_utf8(s, i, len);
        if (is_space(c)) {
            i += len;
            continue;
        }
        if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(static_cast<unsigned char>(peek(i + 1))))) {
            // Takes every digit and point in the run, so 1.2.3 stays in one piece and the error
            // shows it whole.
            std::size_t j = i;
            while (j < s.size() && (is_ascii_digit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
            if (peek(j) == 'e' || peek(j) == 'E') {
                std::size_t k = j + 1;
                if (peek(k) == '+' || peek(k) == '-') ++k;
                // The exponent belongs to the number only when a digit follows. In 2e+x the number
                // is 2, and e, + and x become tokens of their own.
                if (is_ascii_digit(static_cast<unsigned char>(peek(k)))) {
                    while (is_ascii_digit(static_cast<unsigned char>(peek(k)))) ++k;
                    j = k;
                }
            }
            const std::string_view text = s.substr(i, j - i);
            std::optional<double> v = read_number(text);
            if (!v) return unreadable_number(text);
            out.push_back(Token{Token::Kind::Number, *v, {}});
            i = j;
            continue;
        }
        if (c == '_' || is_alphabetic(c)) {
            std::size_t j = i + len;
            while (j < s.size()) {
                std::size_t l = 1;
                const char32_t d = decode_utf8(s, j, l);
                // A point may continue a name but not begin one, so wheel.speed is a single
                // identifier.
                if (!(d == '_' || d == '.' || is_alphanumeric(d))) break;
                j += l;
            }
            out.push_back(Token{Token::Kind::Ident, 0.0, std::string(s.substr(i, j - i))});
            i = j;
            continue;
        }
        if (c == '[') {
            // The first closing bracket ends the name and there is no escape, so a name containing
            // ] cannot be written this way.
            const std::size_t close = s.find(']', i + 1);
            if (close == std::string_view::npos) return msg("« ] » manquant", "Missing \u201C]\u201D");
            // Trim white space at both ends, scalar by scalar.
            std::size_t a = i + 1, b = close;
            std::size_t last_end = a;  // end of the last non-space scalar
            bool seen = false;
            for (std::size_t k = a; k < b;) {
                std::size_t l = 1;
                const char32_t d = decode_utf8(s, k, l);
                if (!is_space(d)) {
                    if (!seen) a = k;
                    seen = true;
                    last_end = k + l;
                }
                k += l;
            }
            // Produces the same kind of token as a bare name, so the parser treats both alike.
            // Brackets holding only white space give an empty name.
            out.push_back(Token{Token::Kind::Ident, 0.0, seen ? std::string(s.substr(a, last_end - a)) : std::string()});
            i = close + 1;
            continue;
        }
        if (c < 0x80) {
            const char two[3] = {static_cast<char>(c), peek(i + 1), '\0'};
            // Pairs are tried before single characters; otherwise <= would be split into < and a
            // lone =, which is an error.
            if (i + 1 < s.size() && (!std::strcmp(two, "<=") || !std::strcmp(two, ">=") || !std::strcmp(two, "==") ||
                                     !std::strcmp(two, "!=") || !std::strcmp(two, "&&") || !std::strcmp(two, "||"))) {
                out.push_back(op_token(std::string_view(two, 2)));
                i += 2;
                continue;
            }
            // The test for zero is needed because strchr also finds the terminator of its string,
            // so a null character in the text would pass as an operator.
            if (std::strchr("(),!%*+-/<>^", static_cast<int>(c)) && c != 0) {
                out.push_back(op_token(std::string_view(two, 1)));
                ++i;
                continue;
            }
            // A single & or | reaches this point only when it is not doubled, and it yields the
            // same token as the doubled form.
            if (c == '&' || c == '|') {
                out.push_back(op_token(c == '&' ? "&&" : "||"));
                ++i;
                continue;
            }
            if (c == '=')
                return msg("« = » : utilisez « == » pour comparer", "\u201C=\u201D: use \u201C==\u201D to compare");
        }
        // An invalid byte was decoded as U+FFFD, so the message shows that replacement character
        // and stays valid UTF-8.
        return msg_item("Caractère inattendu", "Unexpected character", encode_utf8(c));
    }
    return out;
}

Result<ParsedFormula> parse_formula(const Dataset& dataset, std::string_view text) {
    Result<std::vector<Token>> tokens = tokenize_formula(text);
    if (!tokens.ok()) return std::move(tokens).take_error();
    // Text made only of white space also yields no tokens, and gets this message instead of the
    // one for an incomplete expression.
    if (tokens->empty()) return msg("Formule vide", "Empty formula");
    // The temporary parser refers to the local token list, which lives until run has returned; the
    // result owns its tree and its channel list.
    return Parser(*tokens, dataset).run();
}

// Parses the text as the formula of channel own, then follows the formulas of the channels it
// reads, depth first, and refuses it if that leads back to own.
Result<ParsedFormula> parse_formula_of(const Dataset& dataset, std::size_t own, std::string_view text) {
    Result<ParsedFormula> parsed = parse_formula(dataset, text);
    if (!parsed.ok()) return parsed;
    // The channels each formula channel reads, parsed once; a formula that fails reads nothing.
    std::unordered_map<std::size_t, std::vector<std::size_t>> reads;
    auto reads_of = [&](std::size_t ch) -> const std::vector<std::size_t>& {
        auto it = reads.find(ch);
        if (it != reads.end()) return it->second;
        std::vector<std::size_t> r;
        const Channel& c = dataset.channels[ch];
        if (c.formula)
            if (Result<ParsedFormula> p = parse_formula(dataset, *c.formula); p.ok()) r = std::move(p->channels);
        // A reference to an element of an unordered_map survives later insertions, so the returned
        // list stays valid while others are added.
        return reads.emplace(ch, std::move(r)).first->second;
    };
    // Shared by all starting channels: one that was explored without reaching own need not be
    // explored again from another start.
    std::unordered_set<std::size_t> seen;
    for (std::size_t first : parsed->channels) {
        std::vector<std::size_t> stack{first};
        while (!stack.empty()) {
            const std::size_t ch = stack.back();
            stack.pop_back();
            // With own 3 and a formula reading channel 5, whose own formula reads 3, the stack
            // goes from 5 to 3 and the error names channel 5, the one written in this formula. A
            // formula that names its own channel is caught on the first pop.
            if (ch == own)
                return msg_item("Référence circulaire entre formules", "Circular reference between formulas",
                                dataset.channels[first].name);
            // Skipping visited channels also ends the walk when other formulas refer to each other
            // in a loop that does not include own.
            if (!seen.insert(ch).second) continue;
            for (std::size_t next : reads_of(ch)) stack.push_back(next);
        }
    }
    return parsed;
}

}  // namespace lum
