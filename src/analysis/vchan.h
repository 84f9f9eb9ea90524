#pragma once
// Formula channels: the small expression language over whole sampled series, its parser, its
// evaluator, and the re-evaluation of every formula channel of a recording.
//
//   parse_formula(ds, "sqrt(acc_x^2 + acc_y^2)")  -> expression tree + channels it reads, or one message
//   eval_expr(expr, {times, inputs})              -> a scalar or one value per time
//   eval_virtual_channels(ds)                     -> recomputes every channel that has a formula
//
// Parsing never recurses deeper than kMaxFormulaDepth, so a formula from a layout file cannot
// exhaust the stack; formulas that read their own result, directly or through other formulas,
// are refused like formulas that do not parse (their value would creep on every pass).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/data.h"

namespace lum {

// Deepest expression tree (and parser nesting) a formula may have.
inline constexpr std::size_t kMaxFormulaDepth = 256;

struct Token {
    enum class Kind : std::uint8_t { Number, Op, Ident };
    Kind kind = Kind::Number;
    double number = 0.0;  // Number
    std::string text;     // Op: the operator text; Ident: the name
};

// The whole text as tokens, or the first tokenizer error.
Result<std::vector<Token>> tokenize_formula(std::string_view text);

enum class ExprKind : std::uint8_t { Number, Time, Channel, Binary, Neg, Not, Call1, Call2, If };

struct Expr {
    ExprKind kind = ExprKind::Number;
    double number = 0.0;       // Number
    std::size_t channel = 0;   // Channel: index in the data set
    std::string name;          // Binary: operator text; Call1/Call2: lower-case function name
    std::vector<std::unique_ptr<Expr>> args;  // operands in order: 1 (Neg, Not, Call1), 2 (Binary, Call2), 3 (If)
};

struct ParsedFormula {
    std::unique_ptr<Expr> expr;
    std::vector<std::size_t> channels;  // each referenced channel once, in order of first mention
};

// Parses `text` against the channel names of `dataset`. The message is in the current language.
Result<ParsedFormula> parse_formula(const Dataset& dataset, std::string_view text);

// As `parse_formula` for the formula of channel `own` (an index of `dataset`; other formula
// channels keep their stored formulas); also refuses a formula that reaches its own channel.
Result<ParsedFormula> parse_formula_of(const Dataset& dataset, std::size_t own, std::string_view text);

// ---- evaluation ----

struct FormulaValue {
    enum class Kind : std::uint8_t { Scalar, Series };
    Kind kind = Kind::Scalar;
    double scalar = 0.0;
    std::vector<double> series;

    static FormulaValue of_scalar(double v) { return {Kind::Scalar, v, {}}; }
    static FormulaValue of_series(std::vector<double> v) { return {Kind::Series, 0.0, std::move(v)}; }
    bool is_scalar() const { return kind == Kind::Scalar; }
};

// A channel's samples on an axis of their own, which the evaluation carries onto the time base by
// linear interpolation (`resample_to_times`) as it reads them: a formula evaluated block by block
// then holds no copy of the channel on the time base, only a block of it at a time.
struct AxisInput {
    std::span<const double> times;
    std::span<const double> values;
};

struct EvalContext {
    std::span<const double> times;                          // the time base, n samples
    std::map<std::size_t, std::span<const double>> inputs;  // channel index -> its samples on the time base
    std::map<std::size_t, AxisInput> resampled;             // channel index -> its samples on their own axis
};

// Never fails: every error of a formula is the parser's. All operands are evaluated.
FormulaValue eval_expr(const Expr& expr, const EvalContext& context);

// As `eval_expr`, taking `spare` (such as the channel's previous values) as storage to write into.
FormulaValue eval_expr_reusing(const Expr& expr, const EvalContext& context, std::vector<double> spare);

// Scalar with scalar gives a scalar; otherwise a series as long as the series operand (the
// shorter one when both are series).
FormulaValue broadcast_binary_op(FormulaValue left, FormulaValue right, double (*op)(double, double));

// ---- formula channels of a recording ----

// Indices of the channels that have a formula, ascending.
std::vector<std::size_t> formula_channel_indices(const Dataset& ds);

// What the results of the formula channels of every recording of the session (the loaded one,
// the compared files) may hold together beside the other derived data, in bytes: the session's
// derived budget (base/derived_budget.h), whichever door brought the formulas.
std::uint64_t formula_results_budget();
// What the results of this recording's formula channels hold now, in bytes.
std::uint64_t formula_results_bytes(const Dataset& ds);
// What they may hold: the budget less what every other holder of derived data holds.
std::uint64_t formula_room(const Dataset& ds);

// Recomputes every formula channel in ascending index order; returns the indices recomputed.
// A formula that does not parse (or takes part in a cycle) gives NaN on the shared axis. Once the
// results would pass `max_bytes`, that formula and every later one keep their formulas but are
// not computed: they hold no samples, on an empty axis of their own.
std::vector<std::size_t> eval_virtual_channels(Dataset& ds, std::uint64_t max_bytes);
// The same within formula_room(ds).
std::vector<std::size_t> eval_virtual_channels(Dataset& ds);

// Whether `ch` is a formula channel the last evaluation left out (or one reading only such).
bool left_out(const Dataset& ds, const Channel& ch);
// The formula channels the last evaluation left out for memory.
std::size_t formulas_not_computed(const Dataset& ds);

// "N formula channel(s) not computed: not enough memory", or none when every formula was computed.
std::optional<std::string> formulas_not_computed_notice(const Dataset& ds);

}  // namespace lum
