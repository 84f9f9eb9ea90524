/*
 * Tests formulas from text to stored samples: tokens, then the parsed tree, then its evaluation
 * over given inputs, and finally the formula channels of a whole recording. Small helpers turn
 * results into something a table can hold, a tree as one line of text and a series as a vector in
 * which NaN equals NaN. The channel tests add what the plain evaluation lacks: the choice of time
 * axis, calibration and filtering of inputs, cycles between formulas and the memory budget. Error
 * texts depend on the current language, so tests that compare them set it before parsing.
 */
#include "analysis/vchan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/dsp.h"
#include "base/memory_ceiling.h"
#include "base/text.h"
#include "support/lang_guard.h"
#include "support/channel_builder.h"

namespace lum {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using test::LangGuard;

using test::channel;

// Has no samples until eval_virtual_channels has run, which lets a test tell a computed result
// from one left out.
Channel formula_channel(std::string name, std::string formula) {
    Channel c;
    c.name = std::move(name);
    c.formula = std::move(formula);
    c.is_virtual = true;
    return c;
}

// The tree as an S-expression: numbers, t, #channel, (op children...).
std::string show(const Expr& e) {
    // Puts a space before each child, so the result can follow an operator directly. The recursion
    // goes as deep as the tree, which stays small because the parser limits the nesting.
    auto kids = [&] {
        std::string s;
        for (const auto& a : e.args) s += " " + show(*a);
        return s;
    };
    switch (e.kind) {
        // The default format prints the shortest text that reads back as the same double, so 2
        // shows as "2" and pi as 3.141592653589793.
        case ExprKind::Number: return fmt::format("{}", e.number);
        case ExprKind::Time: return "t";
        // Shows the index and not the name, which reveals the channel chosen when several names
        // differ only in case.
        case ExprKind::Channel: return fmt::format("#{}", e.channel);
        case ExprKind::Binary: return "(" + e.name + kids() + ")";
        case ExprKind::Neg: return "(neg" + kids() + ")";
        case ExprKind::Not: return "(not" + kids() + ")";
        case ExprKind::Call1:
        case ExprKind::Call2: return "(" + e.name + kids() + ")";
        case ExprKind::If: return "(if" + kids() + ")";
    }
    return "?";
}

// Success and failure both become text, with a prefix on success, so a single column can state
// either outcome.
std::string parse_error(const Dataset& ds, const std::string& text) {
    Result<ParsedFormula> r = parse_formula(ds, text);
    return r.ok() ? "parsed: " + show(*r->expr) : r.error();
}

// Treats two NaN as equal, and also 0 and -0, since == does. A test that cares about the sign of
// zero has to look at it separately.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void expect_series(const std::vector<double>& got, const std::vector<double>& want, const std::string& what,
                   double tol = 0.0) {
    // Stops this helper before it reads past the shorter vector. The calling test goes on, as a
    // fatal assertion only leaves the function it is in.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The tolerance is for finite values only. NaN and infinities must match exactly even when
        // one is given.
        if (tol > 0 && std::isfinite(want[i]))
            EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
        else
            EXPECT_TRUE(same(got[i], want[i])) << what << " [" << i << "] = " << got[i] << ", want " << want[i];
    }
}

// ---- tokenizer -------------------------------------------------------------------------------

TEST(FormulaTokens, TokensOfEachKind) {
    struct Case {
        std::string text;
        std::string want;  // tokens joined by '|': N:value, O:op, I:name
    };
    // An exponent needs a digit: "2e+" is the number 2, the name e and a plus, while "1e+5x" is
    // 100000 followed by x. A single & or | means the same as the doubled one. A bracketed name
    // ends at the first ], so "[a[b]c" gives the name a[b and then c, and the spaces just inside
    // the brackets are dropped.
    const std::vector<Case> cases = {
        {".5 + 5. + 1e3 + 2.5E-3", "N:0.5|O:+|N:5|O:+|N:1000|O:+|N:0.0025"},
        {"2e", "N:2|I:e"},
        {"2e+", "N:2|I:e|O:+"},
        {"1e+5x", "N:100000|I:x"},
        {"acc.x vitesse_2 _a", "I:acc.x|I:vitesse_2|I:_a"},
        {"a<=b>=c==d!=e&&f||g", "I:a|O:<=|I:b|O:>=|I:c|O:==|I:d|O:!=|I:e|O:&&|I:f|O:|||I:g"},
        {"a & b | c", "I:a|O:&&|I:b|O:|||I:c"},
        {"(),!%*+-/<>^", "O:(|O:)|O:,|O:!|O:%|O:*|O:+|O:-|O:/|O:<|O:>|O:^"},
        {"[ Speed FL ]*3.6", "I:Speed FL|O:*|N:3.6"},
        {"[a[b]c", "I:a[b|I:c"},
        {"[]", "I:"},
        {"\t\n\u00A0\u2003x\u3000", "I:x"},               // every Unicode white space separates
        {"\u00E9t\u00E9 \u0394v \u03C92", "I:\u00E9t\u00E9|I:\u0394v|I:\u03C92"},  // alphabetic names
        {"x\u00B2", "I:x\u00B2"},                         // a superscript digit continues a name
        {"1e999 1e-999", "N:inf|N:0"},
        {"0.1", "N:0.1"},
    };
    for (const Case& c : cases) {
        Result<std::vector<Token>> r = tokenize_formula(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
        std::string got;
        for (const Token& t : *r) {
            // The separator can stand next to an operator made of the same sign: "O:|||I:g" is the
            // operator || followed by the separator.
            if (!got.empty()) got += "|";
            switch (t.kind) {
                case Token::Kind::Number: got += fmt::format("N:{}", t.number); break;
                case Token::Kind::Op: got += "O:" + t.text; break;
                case Token::Kind::Ident: got += "I:" + t.text; break;
            }
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
    // Correct rounding, whatever the locale: 0.1 is the nearest double.
    Result<std::vector<Token>> r = tokenize_formula("0.30000000000000004");
    ASSERT_TRUE(r.ok());
    // 0.1 + 0.2 is not the double nearest 0.3 but the one just above, so this fails if the last
    // digits of the text are lost.
    EXPECT_EQ((*r)[0].number, 0.1 + 0.2);
}

// ---- parser: structure -----------------------------------------------------------------------

TEST(FormulaParse, PrecedenceAndAssociativity) {
    Dataset ds;
    // The parser needs names and not samples, so the channels are empty. a, b and c appear in the
    // trees as #0, #1 and #2.
    ds.channels = {channel("a", {}), channel("b", {}), channel("c", {})};
    struct Case {
        std::string text, tree;
    };
    // Comparisons chain to the left: 1 < 2 < 3 compares the result of 1 < 2 with 3. Powers group
    // to the right and bind tighter than a minus in front, so -2^2 is -(2^2), yet the exponent may
    // carry its own minus, as in 2^-1. Functions and constants ignore case, and brackets do not
    // stop a name from being either.
    const std::vector<Case> cases = {
        {"a - b - c", "(- (- #0 #1) #2)"},
        {"1 < 2 < 3", "(< (< 1 2) 3)"},
        {"2^3^2", "(^ 2 (^ 3 2))"},
        {"-2^2", "(neg (^ 2 2))"},
        {"(-2)^2", "(^ (neg 2) 2)"},
        {"2^-1", "(^ 2 (neg 1))"},
        {"!a && b || c", "(|| (&& (not #0) #1) #2)"},
        {"a || b && c", "(|| #0 (&& #1 #2))"},
        {"a + b * c % 2", "(+ #0 (% (* #1 #2) 2))"},
        {"a < b + 1 == c", "(== (< #0 (+ #1 1)) #2)"},
        {"a & b | c", "(|| (&& #0 #1) #2)"},
        {"--a", "(neg (neg #0))"},
        {"((a))", "#0"},
        {"SIN(a) + Max(a, b)", "(+ (sin #0) (max #0 #1))"},
        {"if(a > 0, b, 0/0)", "(if (> #0 0) #1 (/ 0 0))"},
        {"[sin](a)", "(sin #0)"},
        {"PI + Time + T + G + E", "(+ (+ (+ (+ 3.141592653589793 t) t) 9.80665) 2.718281828459045)"},
        {"[pi]", "3.141592653589793"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_error(ds, c.text), "parsed: " + c.tree) << c.text;
}

TEST(FormulaParse, ChannelNamesResolveExactThenIgnoringAsciiCase) {
    Dataset ds;
    // "Speed" and "speed" differ only in case, and the order matters: a spelling that matches
    // neither goes to the earlier one.
    ds.channels = {channel("Speed", {}), channel("speed", {}), channel("Speed FL", {}), channel("\u00C9t\u00E9", {}),
                   channel("pi", {}), channel("run:gps_lat", {})};
    struct Case {
        std::string text, want;
    };
    // "speed" takes #1 because an exact match wins over the earlier #0. "SPEED" has no exact match
    // and falls back to the first that fits without regard to ASCII case.
    const std::vector<Case> cases = {
        {"speed", "parsed: #1"},
        {"Speed", "parsed: #0"},
        {"SPEED", "parsed: #0"},
        {"[  Speed FL ] * 3.6", "parsed: (* #2 3.6)"},
        {"pi", "parsed: #4"},  // a channel hides the constant
        {"\u00C9t\u00E9", "parsed: #3"},
        {"\u00E9t\u00E9", "Unknown channel « \u00E9t\u00E9 »"},  // non-ASCII case does not fold
        {"gps_lat", "Unknown channel « gps_lat »"},               // no merged-source suffix rule
    };
    LangGuard en(Lang::En);
    for (const Case& c : cases) EXPECT_EQ(parse_error(ds, c.text), c.want) << c.text;

    Result<ParsedFormula> r = parse_formula(ds, "[Speed FL] + SPEED + [Speed FL] + Speed + speed");
    ASSERT_TRUE(r.ok());
    // The channels are listed once each, in the order in which the text first mentions them. SPEED
    // and Speed both lead to index 0, so five mentions give three entries.
    EXPECT_EQ(r->channels, (std::vector<std::size_t>{2, 0, 1}));
}

TEST(FormulaParse, ErrorsAndTheirOrder) {
    Dataset ds;
    ds.channels = {channel("a", {}), channel("x", {})};
    struct Case {
        std::string text, en, fr;
    };
    const std::vector<Case> cases = {
        {"", "Empty formula", "Formule vide"},
        {"   \t", "Empty formula", "Formule vide"},
        {"1.2.3", "Unreadable number : 1.2.3", "Nombre illisible : 1.2.3"},
        {"2e", "Trailing symbols after the expression", "Symboles en trop après l'expression"},
        {"[Speed", "Missing \u201C]\u201D", "« ] » manquant"},
        {"a = 1", "\u201C=\u201D: use \u201C==\u201D to compare", "« = » : utilisez « == » pour comparer"},
        {"a ~ 1", "Unexpected character « ~ »", "Caractère inattendu « ~ »"},
        {"a.", "Unknown channel « a. »", "Canal inconnu « a. »"},
        {".a", "Unexpected character « . »", "Caractère inattendu « . »"},
        {"a # b", "Unexpected character « # »", "Caractère inattendu « # »"},
        {"\u00B2", "Unexpected character « \u00B2 »", "Caractère inattendu « \u00B2 »"},
        {"(", "Incomplete expression", "Expression incomplète"},
        {"1 +", "Incomplete expression", "Expression incomplète"},
        {"* 2", "Unexpected symbol « * »", "Symbole inattendu « * »"},
        {"+2", "Unexpected symbol « + »", "Symbole inattendu « + »"},
        {"sin()", "Unexpected symbol « ) »", "Symbole inattendu « ) »"},
        {"(1 + 2", "Expected « ) »", "Attendu « ) »"},
        {"max(1, 2", "Expected « ) »", "Attendu « ) »"},
        {"sin(1 2)", "Expected « ) »", "Attendu « ) »"},
        {"1 + 2)", "Trailing symbols after the expression", "Symboles en trop après l'expression"},
        {"1 2", "Trailing symbols after the expression", "Symboles en trop après l'expression"},
        {"a a", "Trailing symbols after the expression", "Symboles en trop après l'expression"},
        {"2x", "Trailing symbols after the expression", "Symboles en trop après l'expression"},
        {"nope + 1", "Unknown channel « nope »", "Canal inconnu « nope »"},
        {"foo(1)", "Unknown function « foo »", "Fonction inconnue « foo »"},
        {"Foo(1)", "Unknown function « foo »", "Fonction inconnue « foo »"},
        {"\u00C9T\u00C9(1)", "Unknown function « \u00E9t\u00E9 »", "Fonction inconnue « \u00E9t\u00E9 »"},
        {"pi(2)", "Unknown function « pi »", "Fonction inconnue « pi »"},
        {"sin(1, 2)", "sin : 1 argument expected", "sin : 1 argument attendu"},
        {"SQRT(1, 2)", "sqrt : 1 argument expected", "sqrt : 1 argument attendu"},
        {"pow(2)", "pow : 2 arguments expected", "pow : 2 arguments attendus"},
        {"if(a, 1)", "if : 3 arguments expected", "if : 3 arguments attendus"},
        {"if(a, 1, 2, 3)", "if : 3 arguments expected", "if : 3 arguments attendus"},
        // Tokenizer errors come before grammar errors; inside a call, argument errors before the name.
        {"* 1.2.3", "Unreadable number : 1.2.3", "Nombre illisible : 1.2.3"},
        {"nope + [x", "Missing \u201C]\u201D", "« ] » manquant"},
        {"foo(nope)", "Unknown channel « nope »", "Canal inconnu « nope »"},
        {"sin(1, 2, nope)", "Unknown channel « nope »", "Canal inconnu « nope »"},
        {"nope + foo(1)", "Unknown channel « nope »", "Canal inconnu « nope »"},
    };
    // The whole table runs once per language, so both wordings come from the same input and cannot
    // drift apart in which error is reported.
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard g(lang);
        for (const Case& c : cases)
            EXPECT_EQ(parse_error(ds, c.text), lang == Lang::En ? c.en : c.fr) << c.text;
    }
}

// Without a limit, input like this could use up the stack, in the parser or later when the tree is
// walked.
TEST(FormulaParse, DeepNestingIsAnErrorNotACrash) {
    LangGuard en(Lang::En);
    Dataset ds;
    const std::string deep_error = "Formula nested too deeply";
    struct Case {
        std::string name, text;
        bool parses;
    };
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    // The shapes go deep in different ways. Brackets, prefixes, powers and calls nest as they are
    // read, whereas a long sum has no nesting in its text but gains one tree level per term. The
    // limit therefore has to cover the depth of the tree too, and it lies above a sum of 200
    // terms.
    const std::vector<Case> cases = {
        {"100 000 opening brackets", std::string(100000, '('), false},
        {"balanced deep brackets", std::string(100000, '(') + "1" + std::string(100000, ')'), false},
        {"long prefix chain", std::string(100000, '-') + "1", false},
        {"long power tower", repeat("2^", 100000) + "2", false},
        {"long left-deep sum", "1" + repeat("+1", 100000), false},
        {"nested calls", repeat("sin(", 100000) + "1" + std::string(100000, ')'), false},
        {"moderate nesting", std::string(100, '(') + "1" + std::string(100, ')'), true},
        {"sum of 200 terms", "1" + repeat("+1", 199), true},
    };
    for (const Case& c : cases) {
        Result<ParsedFormula> r = parse_formula(ds, c.text);
        EXPECT_EQ(r.ok(), c.parses) << c.name;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), deep_error) << c.name;
        }
    }
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(parse_formula(ds, std::string(100000, '(')).error(), "Formule trop imbriquée");
}

TEST(FormulaParse, CyclesOfFormulasAreRefusedForEveryMember) {
    Dataset ds;
    // a and b read each other and x reads itself. c reads a without being read back, d reads only
    // speed, and e reads d and c.
    ds.channels = {channel("speed", {1, 2}), formula_channel("a", "b + 1"), formula_channel("b", "a + 1"),
                   formula_channel("x", "x + 1"), formula_channel("c", "a * 2"), formula_channel("d", "speed * 2"),
                   formula_channel("e", "d + c")};
    struct Case {
        std::size_t own;
        std::string text, want;
    };
    // The text stands in for the formula the channel holds now, so an edit is judged before it is
    // stored: giving d the text "e - 1" closes the loop d, e, d, and giving a the text "speed"
    // opens the loop with b. The message names the channel the text refers to, not the one being
    // edited.
    const std::vector<Case> cases = {
        {1, "b + 1", "Circular reference between formulas « b »"},
        {2, "a + 1", "Circular reference between formulas « a »"},
        {3, "x + 1", "Circular reference between formulas « x »"},
        {3, "speed + X", "Circular reference between formulas « x »"},
        {4, "a * 2", ""},                                    // reads a cycle but is not part of it
        {6, "d + c", ""},
        {5, "e - 1", "Circular reference between formulas « e »"},  // an edit that closes a loop
        {1, "speed", ""},                                   // an edit that breaks the loop
    };
    LangGuard en(Lang::En);
    for (const Case& c : cases) {
        Result<ParsedFormula> r = parse_formula_of(ds, c.own, c.text);
        EXPECT_EQ(r.ok() ? std::string() : r.error(), c.want) << c.text;
    }
    // Parsed on its own, a self-reference is an ordinary formula naming its channel.
    Result<ParsedFormula> self = parse_formula(ds, "x + 1");
    ASSERT_TRUE(self.ok());
    // parse_formula does not know which channel the text belongs to, so it cannot see the loop.
    // Callers that store a formula need parse_formula_of for that.
    EXPECT_EQ(self->channels, std::vector<std::size_t>{3});
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(parse_formula_of(ds, 3, "x").error(), "Référence circulaire entre formules « x »");
}

// ---- evaluation ------------------------------------------------------------------------------

double eval_scalar(const std::string& text, std::vector<double> times = {0.0}) {
    // An empty recording, so the text may use only constants, functions and time.
    Dataset ds;
    Result<ParsedFormula> p = parse_formula(ds, text);
    EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.error());
    // A value that no row of the tables expects, so a failed parse also fails the comparison.
    if (!p.ok()) return -12345.0;
    EvalContext ctx;
    ctx.times = times;
    FormulaValue v = eval_expr(*p->expr, ctx);
    // A formula without channels or time stays a single number and is not spread over the time
    // base.
    EXPECT_TRUE(v.is_scalar()) << text;
    return v.scalar;
}

TEST(FormulaEval, ScalarOperatorsAndFunctions) {
    struct Case {
        std::string text;
        double want;
    };
    // NaN means missing and mostly spreads: 0 && 0/0 is NaN although the left side would settle
    // it. The exceptions are min and max, which take the other operand, and a power of 0, which is
    // 1. The remainder keeps the sign of the dividend, so -7 % 3 is -1. Rounding sends halves away
    // from zero, and anything but zero counts as true, -0.1 included.
    const std::vector<Case> cases = {
        {"1/0", Inf},           {"-1/0", -Inf},        {"0/0", NaN},          {"5 % 0", NaN},
        {"-7 % 3", -1},         {"7 % -3", 1},         {"2^10", 1024},        {"2^-1", 0.5},
        {"-2^2", -4},           {"(-2)^2", 4},         {"2^3^2", 512},        {"(0/0)^0", 1},
        {"1 < 2", 1},           {"2 < 1", 0},          {"1 <= 1", 1},         {"1 != 1", 0},
        {"0/0 == 0/0", NaN},    {"1 < 0/0", NaN},      {"0 && 0/0", NaN},     {"1 || 0/0", NaN},
        {"0 && 5", 0},          {"2 && -1", 1},        {"0 || 0", 0},         {"0 || 3", 1},
        {"!(0/0)", NaN},        {"!0", 1},             {"!(-0)", 1},          {"!2", 0},
        {"!(1/0)", 0},          {"-(0/0)", NaN},       {"1 < 2 < 3", 1},      {"3 > 2 > 1", 0},
        {"sign(-0)", 0},        {"sign(-3)", -1},      {"sign(0/0)", NaN},    {"sign(1/0)", 1},
        {"round(2.5)", 3},      {"round(-2.5)", -3},   {"floor(-1.5)", -2},   {"ceil(-1.5)", -1},
        {"log(100)", 2},        {"log10(100)", 2},     {"ln(e)", 1},          {"exp(0)", 1},
        {"deg(pi)", 180},       {"rad(180)", 3.141592653589793},              {"sqrt(-1)", NaN},
        {"acos(2)", NaN},       {"asin(1)", 1.5707963267948966},              {"abs(-3)", 3},
        {"min(0/0, 3)", 3},     {"max(3, 0/0)", 3},    {"min(0/0, 0/0)", NaN}, {"min(2, 3)", 2},
        {"max(2, 3)", 3},       {"atan2(1, 0)", 1.5707963267948966},          {"atan2(0, -1)", 3.141592653589793},
        {"pow(2, 0.5)", std::sqrt(2.0)},              {"if(1, 2, 3)", 2},    {"if(0, 2, 3)", 3},
        {"if(0/0, 2, 3)", NaN}, {"if(-0.1, 2, 3)", 2}, {"g", 9.80665},        {"sin(pi / 2)", 1},
        {"chavg(5)", 5},        {"chmin(5)", 5},       {"chmax(0/0)", NaN},
    };
    for (const Case& c : cases) {
        const double got = eval_scalar(c.text);
        EXPECT_TRUE(same(got, c.want)) << c.text << " = " << got << ", want " << c.want;
    }
    // Needs its own check, because the comparison above does not tell -0 from 0.
    EXPECT_TRUE(std::signbit(eval_scalar("-0")));
    // The average of a constant is that constant only if there is a sample to average.
    EXPECT_TRUE(std::isnan(eval_scalar("chavg(5)", {})));  // no sample on an empty time base
}

// Evaluates with channels a (index 0) and b (index 1) given on the time base.
std::vector<double> eval_series(const std::string& text, std::vector<double> times, std::vector<double> a,
                                std::vector<double> b = {}) {
    Dataset ds;
    // The channels only lend their names to the parser. Their samples come from ctx.inputs, keyed
    // by the channel's index.
    ds.channels = {channel("a", {}), channel("b", {})};
    Result<ParsedFormula> p = parse_formula(ds, text);
    EXPECT_TRUE(p.ok()) << text;
    if (!p.ok()) return {};
    EvalContext ctx;
    ctx.times = times;
    ctx.inputs[0] = a;
    // With an empty b no entry is made, so tables use an empty vector for an input that is missing
    // altogether.
    if (!b.empty()) ctx.inputs[1] = b;
    FormulaValue v = eval_expr(*p->expr, ctx);
    EXPECT_FALSE(v.is_scalar()) << text;
    return v.series;
}

TEST(FormulaEval, SeriesBroadcastingAndNaN) {
    struct Case {
        std::string text;
        std::vector<double> times, a, b, want;
    };
    const std::vector<double> t5 = {0, 1, 2, 3, 4};
    // Plain operators stop at the shorter operand, while if() fills up to the time base with NaN.
    // A missing input acts as an empty series in an operator and as NaN when if() picks it. chavg,
    // chmin and chmax skip values that are not finite: {1, NaN, 5} averages to 3, and {4, -1, Inf}
    // has -1 and 4 as its extremes, which add up to 3.
    const std::vector<Case> cases = {
        {"a + b", t5, {1, 2, 3, 4, 5}, {10, 20, 30}, {11, 22, 33}},   // the shorter length wins
        {"b - a", t5, {1, 2, 3, 4, 5}, {10, 20, 30}, {9, 18, 27}},
        {"2 * a", t5, {1, NaN, 3, 4, 5}, {}, {2, NaN, 6, 8, 10}},
        {"a / 0", {0, 1, 2}, {1, 0, -1}, {}, {Inf, NaN, -Inf}},
        {"a^2", {0, 1, 2}, {-3, NaN, 0.5}, {}, {9, NaN, 0.25}},
        {"a > 2", t5, {1, 2, 3, NaN, 5}, {}, {0, 0, 1, NaN, 1}},
        {"-a", {0, 1}, {0, NaN}, {}, {-0.0, NaN}},
        {"!a", {0, 1, 2}, {0, NaN, 3}, {}, {1, NaN, 0}},
        {"max(a, b)", {0, 1, 2}, {1, NaN, NaN}, {0, 2, NaN}, {1, 2, NaN}},
        {"a + t", {10, 20}, {1, 2}, {}, {11, 22}},
        {"b", t5, {1}, {}, {}},                                         // no input: empty series
        {"b + 1", t5, {1}, {}, {}},
        {"if(a > 0, a, 0/0)", {0, 1, 2}, {1, -1, NaN}, {}, {1, NaN, NaN}},
        {"if(a, 1, 2)", t5, {1, 0}, {}, {1, 2, NaN, NaN, NaN}},            // padded to the time base
        {"if(1, b, a)", {0, 1, 2}, {7, 8, 9}, {}, {NaN, NaN, NaN}},
        {"chavg(a) + a * 0", {0, 1, 2}, {1, NaN, 5}, {}, {3, NaN, 3}},
        {"chmin(a) + chmax(a) + 0 * t", {0, 1, 2}, {4, -1, Inf}, {}, {3, 3, 3}},
        // An owned left operand combined with an operation of two leaves (computed block by block).
        {"a * 1 + b", t5, {1, 2, 3, 4, 5}, {10, 20, 30}, {11, 22, 33}},
        {"a * 1 - b ^ 2", {0, 1, 2}, {1, 2, 3}, {1, NaN, -2}, {0, NaN, -1}},
        {"a * 1 + b ^ 3", {0, 1}, {1, 2}, {2, -1}, {9, 1}},
        {"a * 1 + 2 ^ b", {0, 1}, {1, 2}, {2, -1}, {5, 2.5}},
        {"a * 1 % b", {0, 1}, {7, -7}, {3, 3}, {1, -1}},
        {"(a > 0) && b < 3", {0, 1, 2}, {1, 1, NaN}, {2, 4, 1}, {1, 0, NaN}},
        {"(a + 0) * (b + 1)", {0, 1}, {2, 3}, {1, 2}, {4, 9}},
        {"a * 1 + t * 10", {0, 1, 2}, {1, 2, 3}, {}, {1, 12, 23}},
        {"a * 1 + 2 * 3", {0, 1}, {1, 2}, {}, {7, 8}},
    };
    for (const Case& c : cases) expect_series(eval_series(c.text, c.times, c.a, c.b), c.want, c.text);
}

TEST(FormulaEval, LongSeriesAcrossBlocksMatchTheSampleRule) {
    std::vector<double> t, a, b;
    // The gaps repeat every 7 and every 11 samples, so they drift against each other: sometimes a
    // is missing, sometimes b, and every 77 samples, from i = 38 on, both.
    for (int i = 0; i < 5000; ++i) {
        t.push_back(i * 0.001);
        a.push_back(i % 7 == 3 ? NaN : std::sin(i * 0.01));
        b.push_back(i % 11 == 5 ? NaN : std::cos(i * 0.02));
    }
    const std::vector<double> got = eval_series("sqrt(a^2 + b^2) + (a * 2 > b) - if(a < 0, b, 1)", t, a, b);
    ASSERT_EQ(got.size(), t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = a[i], y = b[i];
        // A comparison with a missing side is missing, not false.
        const double cmp = std::isnan(x) || std::isnan(y) ? NaN : (x * 2 > y ? 1.0 : 0.0);
        // Only the condition and the branch taken matter, so a missing b does no harm to this part
        // where a is not negative. The square root still makes the whole sample NaN there.
        const double sel = std::isnan(x) ? NaN : (x < 0 ? y : 1.0);
        // Compared without tolerance, so the expected value follows the order of operations in the
        // formula, with x * x for a^2.
        ASSERT_TRUE(same(got[i], std::sqrt(x * x + y * y) + cmp - sel)) << i;
    }
}

TEST(FormulaEval, LongSeriesOfUnequalLengths) {
    // Long enough to be cut into blocks shared out over the workers; b ends inside a block, the time
    // base inside a later one.
    std::vector<double> t, a, b;
    // The three lengths differ on purpose: 360000 for a, 340000 for the time base and 200000 for
    // b, so the length of a result tells which of them bounded it.
    for (int i = 0; i < 360000; ++i) a.push_back(i);
    for (int i = 0; i < 340000; ++i) t.push_back(i * 0.5);
    for (int i = 0; i < 200000; ++i) b.push_back(-i);
    struct Case {
        std::string text;
        std::size_t want_size;
        std::function<double(std::size_t)> want;
    };
    // An operator is bounded by its operands and not by the time base, so a - 1 keeps 360000
    // samples. if() always takes the length of the time base: it gives 7 up to index 10, then -i
    // from b, then NaN from 200000 on, where b has ended.
    const std::vector<Case> cases = {
        {"a + b", 200000, [](std::size_t) { return 0.0; }},
        {"a * 1 + t", 340000, [](std::size_t i) { return i * 1.5; }},
        {"a - 1", 360000, [](std::size_t i) { return i - 1.0; }},
        {"if(a > 10, b, 7)", 340000, [](std::size_t i) { return i <= 10 ? 7.0 : i < 200000 ? -double(i) : NaN; }},
        {"b", 200000, [](std::size_t i) { return -double(i); }},
        // A function, a negation or a not at the root, and an operator that has no loop of its own.
        {"sqrt(b * b)", 200000, [](std::size_t i) { return double(i); }},
        {"-b", 200000, [](std::size_t i) { return double(i); }},
        {"!a", 360000, [](std::size_t i) { return i == 0 ? 1.0 : 0.0; }},
        {"a % 7", 360000, [](std::size_t i) { return std::fmod(double(i), 7.0); }},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = eval_series(c.text, t, a, b);
        ASSERT_EQ(got.size(), c.want_size) << c.text;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same(got[i], c.want(i))) << c.text << " [" << i << "]";
    }
}

TEST(FormulaEval, DerivAndIntegAtTheEndsAndAcrossGaps) {
    struct Case {
        std::string name, text;
        std::vector<double> times, a, want;
    };
    // The centred slope divides by the distance between the neighbours: at t = 2 it is (8 - 1) /
    // (4 - 1) = 7/3. The sample's own value is not used, so a gap there still gives a slope while
    // a gap beside it does not. Neighbours at the same time would divide by zero and give NaN. The
    // integral adds trapezoids, (2 + 4) / 2 and then (4 + 0) / 2 * 2 to reach 7, and an interval
    // with a missing end or a backward step adds nothing.
    const std::vector<Case> cases = {
        {"centred, one-sided ends", "deriv(a)", {0, 1, 2, 4}, {0, 1, 4, 8}, {1, 2, 7.0 / 3, 2}},
        {"neighbour missing", "deriv(a)", {0, 1, 2, 3}, {0, NaN, 2, 3}, {NaN, 1, NaN, 1}},
        {"own value missing", "deriv(a)", {0, 1, 2}, {0, NaN, 4}, {NaN, 2, NaN}},
        {"neighbours at one time", "deriv(a)", {0, 1, 0, 2}, {0, 1, 2, 3}, {1, NaN, 2, 0.5}},
        {"one sample", "deriv(a)", {5}, {3}, {NaN}},
        {"short input padded", "deriv(a)", {0, 1, 2}, {0, 1}, {1, NaN, NaN}},
        {"time gives 1", "deriv(t)", {0, 0.5, 2, 2.25}, {0}, {1, 1, 1, 1}},
        {"trapezoids", "integ(a)", {0, 1, 3}, {2, 4, 0}, {0, 3, 7}},
        {"missing first value", "integ(a)", {0, 1, 2, 3}, {NaN, 1, 1, 3}, {0, 0, 1, 3}},
        {"gap holds the level", "integ(a)", {0, 1, 2, 3, 4}, {1, 1, NaN, 1, 1}, {0, 1, 1, 1, 2}},
        {"backward step counts 0", "integ(a)", {0, 2, 1, 3}, {1, 1, 1, 1}, {0, 2, 2, 4}},
        {"integ of 1", "integ(1)", {10, 10.5, 12}, {0}, {0, 0.5, 2}},
        {"one sample integral", "integ(a)", {3}, {7}, {0}},
    };
    // The tolerance covers the rounding of the divisions. Where NaN is wanted it must still be met
    // exactly.
    for (const Case& c : cases) expect_series(eval_series(c.text, c.times, c.a), c.want, c.name, 1e-12);
    EXPECT_TRUE(eval_series("integ(a) + t", {}, {}).empty());
}

TEST(FormulaEval, BroadcastBinaryOp) {
    auto add = [](double x, double y) { return x + y; };
    FormulaValue ss = broadcast_binary_op(FormulaValue::of_scalar(1), FormulaValue::of_scalar(2), add);
    EXPECT_TRUE(ss.is_scalar());
    EXPECT_EQ(ss.scalar, 3);
    // A subtraction is used because it shows the order: the left value must reach the function
    // first even when it is the scalar and is repeated for each sample. An addition could not
    // reveal a swap.
    FormulaValue sv = broadcast_binary_op(FormulaValue::of_scalar(10), FormulaValue::of_series({1, 2}),
                                          [](double x, double y) { return x - y; });
    expect_series(sv.series, {9, 8}, "scalar - series");
    FormulaValue vs = broadcast_binary_op(FormulaValue::of_series({1, 2}), FormulaValue::of_scalar(10),
                                          [](double x, double y) { return x - y; });
    expect_series(vs.series, {-9, -8}, "series - scalar");
    FormulaValue vv = broadcast_binary_op(FormulaValue::of_series({1, 2, 3}), FormulaValue::of_series({1}), add);
    expect_series(vv.series, {2}, "series + shorter series");
}

// ---- formula channels of a recording ---------------------------------------------------------

TEST(FormulaChannels, MasterAxisInputsAndStorage) {
    // Shared 10 Hz axis over 0.3 s; "fast" on its own 100 Hz axis over 0.1..0.2 s.
    Dataset ds;
    ds.time = {0.0, 0.1, 0.2, 0.3};
    std::vector<double> fast_t, fast_v;
    // Eleven samples from 0.1 to 0.2 s, lying inside the shared axis, so the slower channel has a
    // value at each of these times.
    for (int i = 0; i <= 10; ++i) {
        fast_t.push_back(0.1 + i * 0.01);
        fast_v.push_back(i);
    }
    ds.channels = {channel("slow", {0, 10, 20, 30}), channel("fast", fast_v, fast_t)};
    Channel cal = channel("cal", {1, 2, 3, 4});
    cal.cal = ChannelCal{2.0, 1.0, "u"};
    ds.channels.push_back(cal);
    Channel smooth = channel("smooth", {0, 0, 9, 0});
    smooth.filter = Filter::moving_average(300);  // +-0.15 s: three samples
    ds.channels.push_back(smooth);
    // Two axes of the same length that do not overlap, so the time of a result shows which input
    // gave its axis.
    ds.channels.push_back(channel("same_a", {1, 2}, std::vector<double>{0, 1}));
    ds.channels.push_back(channel("same_b", {5, 6}, std::vector<double>{10, 11}));

    struct Case {
        std::string name, formula;
        std::vector<double> want;
        std::optional<std::vector<double>> want_time;
    };
    std::vector<double> fast_slow;
    for (int i = 0; i <= 10; ++i) fast_slow.push_back(i + 10 + i);  // slow resampled: 10 + 100 * (t - 0.1)
    // With max(same_a, same_b) the result is on the axis 10 to 11, where same_a has ended and
    // reads as NaN. max ignores that, so same_b's 5 and 6 remain. The filter averages over the
    // samples it can reach: three in the middle, (0 + 0 + 9) / 3 = 3, but two at the end, (9 + 0)
    // / 2 = 4.5. A formula that does not parse gives NaN on the shared axis.
    const std::vector<Case> cases = {
        {"constant", "9.81", {9.81, 9.81, 9.81, 9.81}, std::nullopt},
        {"constant call", "sin(pi / 2)", {1, 1, 1, 1}, std::nullopt},
        {"time alone", "t * 10", {0, 1, 2, 3}, std::nullopt},
        {"calibration first", "cal", {3, 5, 7, 9}, std::nullopt},
        {"filter on its own axis", "smooth", {0, 3, 3, 4.5}, std::nullopt},
        {"fastest input is the master", "fast + slow", fast_slow, fast_t},
        {"missing channel", "gone + 1", {NaN, NaN, NaN, NaN}, std::nullopt},
        {"equal counts: the later one", "max(same_a, same_b)", {5, 6}, std::vector<double>{10, 11}},
        {"equal counts: the later one again", "max(same_b, same_a)", {1, 2}, std::vector<double>{0, 1}},
    };
    for (const Case& c : cases) {
        Dataset d = ds;
        Channel f = formula_channel("f", c.formula);
        // Stale values and a stale axis of different lengths, so a result that keeps either is
        // noticed. On the shared axis the channel must end without a time of its own.
        f.values = {42};  // the old values are replaced
        f.time = std::vector<double>{1, 2, 3};
        d.channels.push_back(f);
        const std::vector<std::size_t> done = eval_virtual_channels(d);
        EXPECT_EQ(done, std::vector<std::size_t>{d.channels.size() - 1}) << c.name;
        const Channel& out = d.channels.back();
        expect_series(out.values, c.want, c.name, 1e-9);
        EXPECT_EQ(out.time, c.want_time) << c.name;
        EXPECT_EQ(out.formula, std::optional<std::string>(c.formula)) << c.name;
        EXPECT_TRUE(out.is_virtual);
    }

    // A slower input outside its span gives NaN: the 10 Hz channel over 0.15..0.25 only.
    Dataset d2;
    // The slower channel has only two samples here, at 0.15 and 0.25 s, while the fast axis starts
    // at 0.1 s. Nothing is extrapolated over the part before.
    d2.time = {0.15, 0.25};
    d2.channels = {channel("slow", {1, 2}), channel("fast", fast_v, fast_t), formula_channel("f", "fast * 0 + slow")};
    eval_virtual_channels(d2);
    const std::vector<double>& v = d2.channels[2].values;
    ASSERT_EQ(v.size(), 11u);
    for (int i = 0; i <= 10; ++i) {
        // Decides by the computed time and not by the index, since 0.1 + 5 * 0.01 need not round
        // to exactly the 0.15 of the axis.
        const double t = fast_t[i];
        if (t < 0.15 || t > 0.25)
            EXPECT_TRUE(std::isnan(v[i])) << t;
        else
            EXPECT_NEAR(v[i], 1 + (t - 0.15) * 10, 1e-9) << t;
    }
}

// Inputs on a slower axis of their own are resampled block by block as the formula reads them:
// the values are bit for bit those of the same formula over the inputs resampled whole first
// (`resample_to_times`), times that go back and all, over a time base long enough to be shared
// out over the workers.
TEST(FormulaChannels, SlowerInputsResampledInBlocksAsWhole) {
    // 300000 points at 1 kHz form the time base. The slower inputs have 6000 samples each, so one
    // interval between them covers many points and can cross from one block into the next.
    Dataset ds;
    std::vector<double> fast;
    for (int i = 0; i < 300000; ++i) {
        ds.time.push_back(i * 0.001);
        fast.push_back(i % 9973 == 5 ? NaN : std::sin(i * 0.0007));
    }
    std::vector<double> slow_t, slow_v, back_t, part_t;
    for (int i = 0; i < 6000; ++i) {
        // Starts 13 ms after the time base and ends before it, so the first and last points lie
        // outside the span and must come out as NaN in both computations.
        slow_t.push_back(i * 0.05 + 0.013);
        slow_v.push_back(i % 701 == 3 ? NaN : std::cos(i * 0.01) * 100);
    }
    back_t = slow_t;
    // Sample 2000 lies 0.45 s before sample 1999. A search that only moves forward, or that starts
    // afresh in each block, could then settle on another interval than the resampling of the whole
    // series.
    back_t[2000] = back_t[1990];  // the times go back once, a third of the way in
    for (int i = 0; i < 6000; ++i) part_t.push_back(100.0 + i * 0.01);  // over 100 … 160 s only
    Channel cal = channel("cal", slow_v, slow_t);
    cal.cal = ChannelCal{0.5, -3.0, "u"};
    ds.channels = {channel("fast", fast), channel("slow", slow_v, slow_t), channel("back", slow_v, back_t),
                   channel("part", slow_v, part_t), cal, channel("none", {}, std::vector<double>{})};

    // The same recording with the named channels put on the time base beforehand.
    auto resampled_first = [&](const std::vector<std::string>& names) {
        Dataset ref = ds;
        for (Channel& c : ref.channels) {
            if (std::find(names.begin(), names.end(), c.name) == names.end()) continue;
            // Calibrated first and resampled afterwards, in the order the evaluation uses. The
            // other order is equal on paper but can differ in the last bits, which are compared
            // here.
            std::vector<double> v = c.values;
            if (c.cal)
                for (double& x : v) x = x * c.cal->scale + c.cal->offset;
            c.values = resample_to_times(*c.time, v, ref.time);
            // With the axis and the calibration removed, the values count as lying on the shared
            // time base and are not calibrated a second time.
            c.time.reset();
            c.cal.reset();
        }
        return ref;
    };
    struct Case {
        std::string formula;
        std::vector<std::string> resampled;
        bool all_nan = false;  // an input with no sample is missing everywhere
    };
    // Each row lists the inputs of its formula that have their own axis. One left off the list
    // would be resampled the same way on both sides, and the comparison would prove nothing for
    // it.
    const std::vector<Case> cases = {
        {"fast - slow", {"slow"}},
        {"sqrt(fast^2 + slow^2) * (slow > 10)", {"slow"}},
        {"fast - back", {"back"}},
        {"fast + part", {"part"}},
        {"fast * cal - slow", {"cal", "slow"}},
        {"fast + none", {"none"}, true},
        {"deriv(slow) + fast", {"slow"}},
        {"if(fast > 0, slow, back)", {"slow", "back"}},
    };
    for (const Case& c : cases) {
        Dataset got = ds, want = resampled_first(c.resampled);
        got.channels.push_back(formula_channel("f", c.formula));
        want.channels.push_back(formula_channel("f", c.formula));
        eval_virtual_channels(got);
        eval_virtual_channels(want);
        const std::vector<double>& g = got.channels.back().values;
        const std::vector<double>& w = want.channels.back().values;
        ASSERT_EQ(g.size(), ds.time.size()) << c.formula;
        ASSERT_EQ(w.size(), g.size()) << c.formula;
        // The result stays on the shared time base because fast, the input with the most samples,
        // lies on it.
        EXPECT_FALSE(got.channels.back().time.has_value()) << c.formula;
        std::size_t differ = 0, nan = 0;
        for (std::size_t i = 0; i < g.size(); ++i) {
            // Finite values are compared bit by bit, so even 0 and -0 count as different. A NaN
            // only has to meet another NaN, whatever its bits.
            differ += !(std::isnan(g[i]) ? std::isnan(w[i]) : std::bit_cast<std::uint64_t>(g[i]) ==
                                                                    std::bit_cast<std::uint64_t>(w[i]));
            nan += std::isnan(g[i]);
        }
        EXPECT_EQ(differ, 0u) << c.formula;
        EXPECT_EQ(nan == g.size(), c.all_nan) << c.formula;  // not a trivially equal pair of NaN series
    }
}

// The results of all formula channels stop at the budget: those past it keep their formulas, hold
// no samples and are counted in the notice; a larger budget computes them again. A result on its
// own axis counts that axis too, and a formula that does not parse takes its NaN series' room.
TEST(FormulaChannels, ResultsStopAtTheBudget) {
    Dataset ds;
    ds.time = {0, 1, 2, 3};
    ds.channels = {channel("rpm", {1, 2, 3, 4}), channel("fast", {1, 2, 3, 4, 5, 6, 7, 8},
                                                          std::vector<double>{0, .5, 1, 1.5, 2, 2.5, 3, 3.5})};
    // The sizes add up in this order: 4 doubles each for f0 to f5, so 24, then 16 for own with its
    // axis, so 40, then 4 for bad, so 44. The budgets below sit on and just under these sums.
    for (int i = 0; i < 6; ++i) ds.channels.push_back(formula_channel("f" + std::to_string(i), "rpm * 2"));
    ds.channels.push_back(formula_channel("own", "fast + 1"));   // 8 samples and their axis
    ds.channels.push_back(formula_channel("bad", "rpm +"));      // 4 NaN
    const std::uint64_t sample = sizeof(double);
    struct Case {
        std::uint64_t budget;
        std::size_t computed;  // of the 8 formulas, in order
    };
    // At 39 doubles, own lacks one and is left out. bad would fit in the 15 that remain but is
    // left out too: once a formula does not fit, the later ones are not tried, so the computed
    // channels are the first ones in order.
    for (const Case& c : {Case{0, 0}, Case{4 * sample - 1, 0}, Case{4 * sample, 1}, Case{24 * sample, 6},
                          Case{24 * sample + 15 * sample, 6}, Case{40 * sample, 7}, Case{44 * sample, 8}}) {
        // The same recording is evaluated again with each budget, so a larger one has to bring
        // back channels that a smaller one left empty.
        const std::vector<std::size_t> done = eval_virtual_channels(ds, c.budget);
        // The list returned covers the channels that were left out as well, so its length does not
        // tell how many have samples.
        EXPECT_EQ(done.size(), 8u);
        EXPECT_EQ(formulas_not_computed(ds), 8 - c.computed) << c.budget;
        for (std::size_t k = 0; k < 8; ++k) {
            const Channel& ch = ds.channels[2 + k];
            ASSERT_TRUE(ch.formula) << "the definition stays";
            EXPECT_EQ(left_out(ds, ch), k >= c.computed) << c.budget << " " << ch.name;
            EXPECT_EQ(ch.values.empty(), k >= c.computed) << c.budget << " " << ch.name;
        }
    }
    EXPECT_EQ(ds.channels[2].values, (std::vector<double>{2, 4, 6, 8}));
    // Nothing is left out at the last budget, so there is no notice.
    EXPECT_FALSE(formulas_not_computed_notice(ds));

    // A calibrated input is copied while its formula runs: the copy must fit beside the result.
    Dataset cal;
    cal.time = {0, 1, 2, 3};
    cal.channels = {channel("raw", {1, 2, 3, 4}), formula_channel("f", "raw * 2")};
    // The calibration makes a copy of raw necessary: 4 doubles for the copy and 4 for the result.
    // One byte less than 8 doubles leaves the formula out.
    cal.channels[0].cal = ChannelCal{10.0, 0.0, ""};
    (void)eval_virtual_channels(cal, 8 * sample - 1);
    EXPECT_EQ(formulas_not_computed(cal), 1u);
    (void)eval_virtual_channels(cal, 8 * sample);
    // Calibrated before the formula sees it: 1 * 10 * 2 = 20.
    EXPECT_EQ(cal.channels[1].values, (std::vector<double>{20, 40, 60, 80}));
    (void)eval_virtual_channels(ds, 4 * sample);
    // The last budget held one result of 4 doubles, so 7 of the 8 formulas are reported. The
    // notice is worded when it is asked for, so no new evaluation is needed per language.
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard guard(lang);
        EXPECT_EQ(formulas_not_computed_notice(ds), lang == Lang::En
                                                        ? "7 formula channel(s) not computed: not enough memory"
                                                        : "7 canal(aux) calculé(s) non évalué(s) : mémoire insuffisante");
    }
}

// The formula channels of every recording of the session (the loaded one, each compared file)
// share one budget with the other derived data: a second recording gets what the first left, a
// recording evaluated again is not held back by its own earlier results, and what goes away
// gives its room back.
TEST(FormulaChannels, RecordingsShareOneBudget) {
    constexpr std::size_t kSamples = 1000;
    constexpr std::uint64_t kResult = kSamples * sizeof(double);
    // Each recording has four formulas, so with no limit it would hold 4 * kResult. The results
    // lie on the shared axis and bring none of their own.
    auto recording = [] {
        Dataset ds;
        Channel rpm = channel("rpm", {});
        for (std::size_t i = 0; i < kSamples; ++i) {
            ds.time.push_back(double(i));
            rpm.values.push_back(double(i));
        }
        ds.channels = {rpm};
        for (int i = 0; i < 4; ++i) ds.channels.push_back(formula_channel("f" + std::to_string(i), "rpm * 2"));
        return ds;
    };
    // What is already held elsewhere in the process is the baseline, so that the test does not
    // depend on what ran before it.
    const std::uint64_t before = derived_bytes_held();
    // Derived data may take a quarter of the ceiling, hence the factor 4: what is left above the
    // baseline is room for six results, fewer than the eight that two recordings want.
    const MemoryCeilingOverride small_machine(4 * (before + 6 * kResult));
    // Declared outside the block so that it outlives a and can take over the room that a gives
    // back.
    Dataset b = recording();
    {
        Dataset a = recording();
        (void)eval_virtual_channels(a);
        EXPECT_EQ(formulas_not_computed(a), 0u);
        (void)eval_virtual_channels(b);
        // a holds four of the six results, so only two of b's four find room.
        EXPECT_EQ(formulas_not_computed(b), 2u);
        (void)eval_virtual_channels(a);
        // The budget is full at this point. If a's own results counted against it, a would have to
        // drop some of its channels on each new evaluation.
        EXPECT_EQ(formulas_not_computed(a), 0u) << "its own results are recomputed in their place";
        EXPECT_EQ(derived_bytes_held() - before, 6 * kResult);
        {
            const Dataset copy = a;  // its arrays exist twice
            // The copy adds a's four results to the six, which goes past the budget: copying is
            // counted but not refused. The room is given back when the copy goes out of scope.
            EXPECT_EQ(derived_bytes_held() - before, 10 * kResult);
        }
        EXPECT_EQ(derived_bytes_held() - before, 6 * kResult);
    }
    // a is gone, and its four results with it. b still has two, and gets the rest only when it is
    // evaluated again.
    EXPECT_EQ(derived_bytes_held() - before, 2 * kResult);
    (void)eval_virtual_channels(b);
    EXPECT_EQ(formulas_not_computed(b), 0u);
    // Leaves only the raw channel. Its samples do not count as derived data, so the total returns
    // to the baseline.
    b.channels.resize(1);
    (void)eval_virtual_channels(b);
    EXPECT_EQ(derived_bytes_held(), before);
}

TEST(FormulaChannels, OrderOfEvaluationAndCycles) {
    // Without formula channels an evaluation returns an empty list and leaves the samples alone.
    Dataset none;
    none.time = {0, 1};
    none.channels = {channel("a", {1, 2})};
    const Dataset before = none;
    EXPECT_TRUE(eval_virtual_channels(none).empty());
    EXPECT_EQ(none.channels[0].values, before.channels[0].values);
    EXPECT_TRUE(formula_channel_indices(none).empty());

    Dataset ds;
    ds.time = {0, 1, 2};
    // The order is what matters here, since channels are evaluated from first to last: early comes
    // before the channel it reads, late after the one it needs.
    ds.channels = {channel("speed", {1, 2, 3}),
                   formula_channel("early", "late * 10"),  // names a later formula channel
                   formula_channel("late", "speed + 1"),
                   formula_channel("a", "b + 1"),
                   formula_channel("b", "a + 1"),
                   formula_channel("self", "self + 1"),
                   formula_channel("reads_cycle", "a * 0 + speed"),
                   formula_channel("bad", "speed +")};
    // Old numbers in a cycle. An evaluation that read them would give plausible values growing by
    // 1 on each run in place of NaN.
    ds.channels[1].values = {7, 7, 7};
    ds.channels[3].values = {1, 1, 1};
    ds.channels[5].values = {1, 1, 1};
    EXPECT_EQ(formula_channel_indices(ds), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));

    // First pass: "early" still sees what "late" held (nothing), the rest their fresh results.
    ds.channels[2].values = {0, 0, 0};
    EXPECT_EQ(eval_virtual_channels(ds), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
    expect_series(ds.channels[1].values, {0, 0, 0}, "early, first pass");
    expect_series(ds.channels[2].values, {2, 3, 4}, "late");
    // Second pass: the earlier channel catches up; the cycles stay NaN however often it runs.
    eval_virtual_channels(ds);
    eval_virtual_channels(ds);
    expect_series(ds.channels[1].values, {20, 30, 40}, "early, later pass");
    // The two channels of the loop, the one that reads itself and the one that does not parse.
    // Each is NaN over the shared axis and has no axis of its own.
    for (std::size_t i : {3, 4, 5, 7}) {
        expect_series(ds.channels[i].values, {NaN, NaN, NaN}, ds.channels[i].name);
        EXPECT_FALSE(ds.channels[i].time.has_value());
    }
    // This formula is in order itself, but a is NaN and NaN * 0 is still NaN, so the missing
    // values pass through to it.
    expect_series(ds.channels[6].values, {NaN, NaN, NaN}, "reads a cycle");
}

TEST(FormulaChannels, LapViewFallbackAxisShorterThanItsValues) {
    // The two-time axis of a lap view without samples: one value on a two-time axis.
    Dataset ds;
    // Two times but only one value in speed: code that takes its loop bound from the axis would
    // read past the samples.
    ds.time = {0.0, 5.0};
    ds.channels = {channel("speed", {3}), formula_channel("f", "speed * 2 + deriv(speed) * 0 + integ(speed)")};
    eval_virtual_channels(ds);
    // A slope needs two samples, so deriv(speed) is NaN even at the first time, and * 0 does not
    // remove it.
    expect_series(ds.channels[1].values, {NaN, NaN}, "two samples from one");
    ds.channels[1].formula = "speed * 2";
    eval_virtual_channels(ds);
    // The first sample is 3 * 2 = 6, and the second time has no value to compute from. The result
    // is filled up so that it matches its axis.
    expect_series(ds.channels[1].values, {6, NaN}, "padded");
}

}  // namespace
}  // namespace lum
