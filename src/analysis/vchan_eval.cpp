// Evaluation of formula trees over a time base. Series that come straight from the inputs or
// the time base are read in place; the first operation on them writes a new buffer, and every
// later one works in place on a buffer the evaluation owns.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "analysis/dsp.h"
#include "analysis/resample_walk.h"
#include "analysis/vchan.h"
#include "base/huge_pages.h"
#include "base/run_pieces.h"

namespace lum {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Buffers let go during one evaluation (and the channel's previous values), handed to the next
// operation that needs one: a fresh 7 M sample buffer costs thousands of page faults.
struct Pool {
    std::vector<std::vector<double>> spare;
};
thread_local Pool* t_pool = nullptr;

struct PoolScope {
    Pool pool;
    Pool* saved = t_pool;
    PoolScope() { t_pool = &pool; }
    ~PoolScope() { t_pool = saved; }
};

std::vector<double> new_buffer(std::size_t n) {
    if (t_pool) {
        auto& spare = t_pool->spare;
        for (std::size_t i = 0; i < spare.size(); ++i) {
            if (spare[i].capacity() < n) continue;
            std::vector<double> v = std::move(spare[i]);
            spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
            v.resize(n);  // a buffer as long already is not written
            return v;
        }
    }
    return std::vector<double>(n);
}

// As new_buffer, for a whole result written by `workers` threads: fresh memory has its pages made
// present by the workers side by side before the single-threaded clearing of the vector, which
// would otherwise take every page fault (and the system's zeroing of the page) on one thread.
std::vector<double> new_result_buffer(std::size_t n, std::size_t workers) {
    if (t_pool)
        for (const std::vector<double>& v : t_pool->spare)
            if (v.capacity() >= n) return new_buffer(n);
    std::vector<double> out;
    out.reserve(n);
    constexpr std::size_t kPiece = std::size_t{2} << 20;  // bytes, a huge page
    const std::size_t bytes = n * sizeof(double), pieces = (bytes + kPiece - 1) / kPiece;
    if (workers > 1 && pieces > 1)
        run_shared_pieces(pieces, workers, [&](std::size_t p) {
            populate_for_write(reinterpret_cast<char*>(out.data()) + p * kPiece, std::min(kPiece, bytes - p * kPiece));
        });
    out.resize(n);
    return out;
}

void recycle(std::vector<double>& v) {
    if (t_pool && v.capacity() > 0) t_pool->spare.push_back(std::move(v));
}

// A scalar, an owned series, or a series read from the context.
struct Val {
    bool scalar = true;
    double s = 0.0;
    std::vector<double> own;
    const double* view = nullptr;  // borrowed series when non-null
    std::size_t view_n = 0;

    static Val of(double v) {
        Val r;
        r.s = v;
        return r;
    }
    static Val owned(std::vector<double> v) {
        Val r;
        r.scalar = false;
        r.own = std::move(v);
        return r;
    }
    static Val borrowed(std::span<const double> v) {
        Val r;
        r.scalar = false;
        r.view = v.data();
        r.view_n = v.size();  // an empty span without a pointer reads as an owned empty series
        return r;
    }
    bool is_owned() const { return !scalar && !view; }
    const double* data() const { return view ? view : own.data(); }
    std::size_t size() const { return view ? view_n : own.size(); }
};

std::vector<double> take(Val&& v) {
    if (v.is_owned()) return std::move(v.own);
    return std::vector<double>(v.data(), v.data() + v.size());
}

// A buffer of `n` doubles to write into: one of the operands' own buffers when it is long enough.
std::vector<double> out_buffer(Val& a, Val& b, std::size_t n) {
    if (a.is_owned() && a.own.size() >= n) return std::move(a.own);
    if (b.is_owned() && b.own.size() >= n) return std::move(b.own);
    return new_buffer(n);
}

// f over a series, written at `dest` when given (room for the series; the value then reads it
// there), else into a buffer of the evaluation.
template <class F>
Val apply1(Val a, F f, double* dest = nullptr) {
    if (a.scalar) return Val::of(f(a.s));
    const std::size_t n = a.size();
    const double* x = a.data();
    if (dest) {
        for (std::size_t i = 0; i < n; ++i) dest[i] = f(x[i]);
        recycle(a.own);
        return Val::borrowed(std::span<const double>(dest, n));
    }
    std::vector<double> out = a.is_owned() ? std::move(a.own) : new_buffer(n);
    double* o = out.data();
    for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i]);
    return Val::owned(std::move(out));
}

template <class F>
Val apply2(Val a, Val b, F f) {
    if (a.scalar && b.scalar) return Val::of(f(a.s, b.s));
    if (a.scalar) {
        const std::size_t n = b.size();
        const double* y = b.data();
        const double s = a.s;
        Val none;
        std::vector<double> out = out_buffer(b, none, n);
        double* o = out.data();
        for (std::size_t i = 0; i < n; ++i) o[i] = f(s, y[i]);
        out.resize(n);
        return Val::owned(std::move(out));
    }
    if (b.scalar) {
        const std::size_t n = a.size();
        const double* x = a.data();
        const double s = b.s;
        Val none;
        std::vector<double> out = out_buffer(a, none, n);
        double* o = out.data();
        for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], s);
        out.resize(n);
        return Val::owned(std::move(out));
    }
    const std::size_t n = std::min(a.size(), b.size());
    const double* x = a.data();
    const double* y = b.data();
    std::vector<double> out = out_buffer(a, b, n);
    double* o = out.data();
    for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], y[i]);
    out.resize(n);
    recycle(a.own);
    recycle(b.own);
    return Val::owned(std::move(out));
}

// The argument of a whole-series function: exactly n samples, NaN-padded or cut.
Val fit(Val v, std::size_t n) {
    std::vector<double> out = new_buffer(n);
    if (v.scalar) {
        std::fill(out.begin(), out.end(), v.s);
        return Val::owned(std::move(out));
    }
    if (v.size() == n) {
        recycle(out);
        return v;
    }
    const std::size_t m = std::min(n, v.size());
    std::copy(v.data(), v.data() + m, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(m), out.end(), kNaN);
    recycle(v.own);
    return Val::owned(std::move(out));
}

// Written without branches so that the loops over series vectorize.
double truth(double c, double a, double b) {
    const double r = c != 0.0 ? a : b;
    return std::isnan(c) ? kNaN : r;
}

// o[i] = if(c, a, b) with a scalar operand read at index 0 (constant) for CS / AS / BS.
template <bool CS, bool AS, bool BS>
void if_loop(double* o, std::size_t n, const double* c, const double* a, const double* b) {
    for (std::size_t i = 0; i < n; ++i) o[i] = truth(c[CS ? 0 : i], a[AS ? 0 : i], b[BS ? 0 : i]);
}

// A scalar condition picks one branch for every sample.
void select_loop(double* o, std::size_t n, const double* v, bool scalar) {
    if (scalar)
        std::fill(o, o + n, v[0]);
    else if (o != v)
        std::copy(v, v + n, o);
}

// Comparison and logic give NaN when an operand is missing, else 1 or 0.
template <class P>
struct Logic {
    P p;
    double operator()(double a, double b) const {
        const bool missing = std::isnan(a) | std::isnan(b);
        const double r = p(a, b) ? 1.0 : 0.0;
        return missing ? kNaN : r;
    }
};
template <class P>
Logic<P> logic(P p) {
    return Logic<P>{p};
}

Val binary(const std::string& op, Val a, Val b) {
    switch (op.size() == 1 ? op[0] : 0) {
        case '+': return apply2(std::move(a), std::move(b), [](double x, double y) { return x + y; });
        case '-': return apply2(std::move(a), std::move(b), [](double x, double y) { return x - y; });
        case '*': return apply2(std::move(a), std::move(b), [](double x, double y) { return x * y; });
        case '/': return apply2(std::move(a), std::move(b), [](double x, double y) { return x / y; });
        case '%': return apply2(std::move(a), std::move(b), [](double x, double y) { return std::fmod(x, y); });
        case '^':
            // A literal square is an exact product (pow may be one unit in the last place away).
            if (b.scalar && b.s == 2.0) return apply1(std::move(a), [](double x) { return x * x; });
            return apply2(std::move(a), std::move(b), [](double x, double y) { return std::pow(x, y); });
        case '<': return apply2(std::move(a), std::move(b), logic([](double x, double y) { return x < y; }));
        case '>': return apply2(std::move(a), std::move(b), logic([](double x, double y) { return x > y; }));
        default: break;
    }
    if (op == "<=") return apply2(std::move(a), std::move(b), logic([](double x, double y) { return x <= y; }));
    if (op == ">=") return apply2(std::move(a), std::move(b), logic([](double x, double y) { return x >= y; }));
    if (op == "==") return apply2(std::move(a), std::move(b), logic([](double x, double y) { return x == y; }));
    if (op == "!=") return apply2(std::move(a), std::move(b), logic([](double x, double y) { return x != y; }));
    if (op == "&&")
        return apply2(std::move(a), std::move(b), logic([](double x, double y) { return (x != 0.0) & (y != 0.0); }));
    if (op == "||")
        return apply2(std::move(a), std::move(b), logic([](double x, double y) { return (x != 0.0) | (y != 0.0); }));
    return Val::of(kNaN);  // the parser makes no other operator
}

// o[i] = op(x[i], y[i]) where a scalar operand (XS / YS) is read at index 0.
template <class F>
void loop2(double* o, const double* x, bool xs, const double* y, bool ys, std::size_t n, F f) {
    if (xs) {
        const double a = x[0];
        for (std::size_t i = 0; i < n; ++i) o[i] = f(a, y[i]);
    } else if (ys) {
        const double b = y[0];
        for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], b);
    } else {
        for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], y[i]);
    }
}

// The operators of `binary` on raw buffers; false for an operator it does not know.
bool op_into(const std::string& op, double* o, const double* x, bool xs, const double* y, bool ys, std::size_t n) {
    switch (op.size() == 1 ? op[0] : 0) {
        case '+': loop2(o, x, xs, y, ys, n, [](double a, double b) { return a + b; }); return true;
        case '-': loop2(o, x, xs, y, ys, n, [](double a, double b) { return a - b; }); return true;
        case '*': loop2(o, x, xs, y, ys, n, [](double a, double b) { return a * b; }); return true;
        case '/': loop2(o, x, xs, y, ys, n, [](double a, double b) { return a / b; }); return true;
        case '^':
            if (ys && y[0] == 2.0 && !xs) {
                for (std::size_t i = 0; i < n; ++i) o[i] = x[i] * x[i];
                return true;
            }
            return false;
        case '<': loop2(o, x, xs, y, ys, n, logic([](double a, double b) { return a < b; })); return true;
        case '>': loop2(o, x, xs, y, ys, n, logic([](double a, double b) { return a > b; })); return true;
        default: break;
    }
    if (op == "<=") loop2(o, x, xs, y, ys, n, logic([](double a, double b) { return a <= b; }));
    else if (op == ">=") loop2(o, x, xs, y, ys, n, logic([](double a, double b) { return a >= b; }));
    else if (op == "==") loop2(o, x, xs, y, ys, n, logic([](double a, double b) { return a == b; }));
    else if (op == "!=") loop2(o, x, xs, y, ys, n, logic([](double a, double b) { return a != b; }));
    else if (op == "&&") loop2(o, x, xs, y, ys, n, logic([](double a, double b) { return (a != 0.0) & (b != 0.0); }));
    else if (op == "||") loop2(o, x, xs, y, ys, n, logic([](double a, double b) { return (a != 0.0) | (b != 0.0); }));
    else return false;
    return true;
}

bool is_leaf(const Expr& e) {
    return e.kind == ExprKind::Number || e.kind == ExprKind::Time || e.kind == ExprKind::Channel;
}

Val deriv(Val v, std::span<const double> t) {
    const std::size_t n = t.size();
    Val x = fit(std::move(v), n);
    const double* xs = x.data();
    std::vector<double> out = new_buffer(n);
    auto at = [&](std::size_t lo, std::size_t hi) {
        const double dt = t[hi] - t[lo];
        return lo != hi && dt > 0.0 && std::isfinite(xs[lo]) && std::isfinite(xs[hi]) ? (xs[hi] - xs[lo]) / dt
                                                                                        : kNaN;
    };
    if (n == 0) return Val::owned(std::move(out));
    out[0] = at(0, std::min<std::size_t>(1, n - 1));
    for (std::size_t i = 1; i + 1 < n; ++i) out[i] = at(i - 1, i + 1);
    if (n > 1) out[n - 1] = at(n - 2, n - 1);
    recycle(x.own);
    return Val::owned(std::move(out));
}

Val integ(Val v, std::span<const double> t) {
    const std::size_t n = t.size();
    Val x = fit(std::move(v), n);
    const double* xs = x.data();
    std::vector<double> out = new_buffer(n);
    if (n) out[0] = 0.0;
    double sum = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        if (std::isfinite(xs[i - 1]) && std::isfinite(xs[i])) {
            const double dt = t[i] - t[i - 1];
            sum += (xs[i] + xs[i - 1]) * 0.5 * (dt > 0.0 ? dt : 0.0);
        }
        out[i] = sum;
    }
    recycle(x.own);
    return Val::owned(std::move(out));
}

template <class Pick>
Val reduce(Val v, std::size_t n, Pick pick) {
    Val x = fit(std::move(v), n);
    const double* xs = x.data();
    double best = kNaN;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(xs[i])) best = std::isnan(best) ? xs[i] : pick(best, xs[i]);
    recycle(x.own);
    return Val::of(best);
}

Val chavg(Val v, std::size_t n) {
    Val x = fit(std::move(v), n);
    const double* xs = x.data();
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(xs[i])) {
            sum += xs[i];
            ++count;
        }
    recycle(x.own);
    return Val::of(count ? sum / static_cast<double>(count) : kNaN);
}

Val call1(const std::string& f, Val a, std::span<const double> t, double* dest = nullptr) {
    if (f == "deriv") return deriv(std::move(a), t);
    if (f == "integ") return integ(std::move(a), t);
    if (f == "chavg") return chavg(std::move(a), t.size());
    if (f == "chmin") return reduce(std::move(a), t.size(), [](double x, double y) { return y < x ? y : x; });
    if (f == "chmax") return reduce(std::move(a), t.size(), [](double x, double y) { return y > x ? y : x; });
    if (f == "abs") return apply1(std::move(a), [](double x) { return std::fabs(x); }, dest);
    if (f == "sqrt") return apply1(std::move(a), [](double x) { return std::sqrt(x); }, dest);
    if (f == "sin") return apply1(std::move(a), [](double x) { return std::sin(x); }, dest);
    if (f == "cos") return apply1(std::move(a), [](double x) { return std::cos(x); }, dest);
    if (f == "tan") return apply1(std::move(a), [](double x) { return std::tan(x); }, dest);
    if (f == "asin") return apply1(std::move(a), [](double x) { return std::asin(x); }, dest);
    if (f == "acos") return apply1(std::move(a), [](double x) { return std::acos(x); }, dest);
    if (f == "atan") return apply1(std::move(a), [](double x) { return std::atan(x); }, dest);
    if (f == "exp") return apply1(std::move(a), [](double x) { return std::exp(x); }, dest);
    if (f == "ln") return apply1(std::move(a), [](double x) { return std::log(x); }, dest);
    if (f == "log" || f == "log10") return apply1(std::move(a), [](double x) { return std::log10(x); }, dest);
    if (f == "floor") return apply1(std::move(a), [](double x) { return std::floor(x); }, dest);
    if (f == "ceil") return apply1(std::move(a), [](double x) { return std::ceil(x); }, dest);
    if (f == "round") return apply1(std::move(a), [](double x) { return std::round(x); }, dest);
    if (f == "sign")
        return apply1(
            std::move(a), [](double x) { return std::isnan(x) ? kNaN : x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }, dest);
    if (f == "deg") return apply1(std::move(a), [](double x) { return x * 57.29577951308232; }, dest);
    if (f == "rad") return apply1(std::move(a), [](double x) { return x * 0.017453292519943295; }, dest);
    return Val::of(kNaN);
}

Val call2(const std::string& f, Val a, Val b) {
    if (f == "atan2") return apply2(std::move(a), std::move(b), [](double y, double x) { return std::atan2(y, x); });
    if (f == "pow") return binary("^", std::move(a), std::move(b));
    if (f == "min") return apply2(std::move(a), std::move(b), [](double x, double y) { return std::fmin(x, y); });
    if (f == "max") return apply2(std::move(a), std::move(b), [](double x, double y) { return std::fmax(x, y); });
    return Val::of(kNaN);
}

// A node of one operand (Neg, Not, Call1) over its operand's value, written at `dest` when given
// and its operation works sample by sample.
Val unary(const Expr& e, Val a, std::span<const double> t, double* dest = nullptr) {
    if (e.kind == ExprKind::Neg) return apply1(std::move(a), [](double x) { return -x; }, dest);
    if (e.kind == ExprKind::Not)
        return apply1(std::move(a), [](double x) { return std::isnan(x) ? kNaN : x == 0.0 ? 1.0 : 0.0; }, dest);
    return call1(e.name, std::move(a), t, dest);
}

// The operands of an `if` that are series, fitted to the n samples of the time base (scalar
// branches are read as constants).
void fit_branches(Val& c, Val& a, Val& b, std::size_t n) {
    if (!c.scalar) c = fit(std::move(c), n);
    if (!a.scalar) a = fit(std::move(a), n);
    if (!b.scalar) b = fit(std::move(b), n);
}

// A series or a scalar read at index 0.
struct Operand {
    const double* p;
    bool scalar;
};
Operand operand(const Val& v) { return {v.scalar ? &v.s : v.data(), v.scalar}; }

// o[0 … n) = if(c, a, b), the operands fitted (o may be one of their buffers).
void if_into(double* o, std::size_t n, Operand c, Operand a, Operand b) {
    if (c.scalar) {
        if (std::isnan(c.p[0]))
            std::fill(o, o + n, kNaN);
        else
            select_loop(o, n, c.p[0] != 0.0 ? a.p : b.p, c.p[0] != 0.0 ? a.scalar : b.scalar);
    } else if (a.scalar && b.scalar) {
        if_loop<false, true, true>(o, n, c.p, a.p, b.p);
    } else if (a.scalar) {
        if_loop<false, true, false>(o, n, c.p, a.p, b.p);
    } else if (b.scalar) {
        if_loop<false, false, true>(o, n, c.p, a.p, b.p);
    } else {
        if_loop<false, false, false>(o, n, c.p, a.p, b.p);
    }
}

Val eval(const Expr& e, const EvalContext& ctx) {
    switch (e.kind) {
        case ExprKind::Number: return Val::of(e.number);
        case ExprKind::Time: return Val::borrowed(ctx.times);
        case ExprKind::Channel: {
            auto it = ctx.inputs.find(e.channel);
            return it == ctx.inputs.end() ? Val::owned({}) : Val::borrowed(it->second);
        }
        case ExprKind::Binary: {
            Val a = eval(*e.args[0], ctx);
            const Expr& r = *e.args[1];
            if (a.is_owned() && r.kind == ExprKind::Binary && is_leaf(*r.args[0]) && is_leaf(*r.args[1])) {
                // owned OP (leaf op leaf), as in acc_x^2 + acc_y^2: the inner operation is computed block
                // by block into a small buffer instead of a whole new series.
                Val x = eval(*r.args[0], ctx);
                Val y = eval(*r.args[1], ctx);
                if (!(x.scalar && y.scalar)) {
                    std::size_t n = a.size();
                    if (!x.scalar) n = std::min(n, x.size());
                    if (!y.scalar) n = std::min(n, y.size());
                    const double* xs = x.scalar ? &x.s : x.data();
                    const double* ys = y.scalar ? &y.s : y.data();
                    constexpr std::size_t kBlock = 1024;
                    double tmp[kBlock];
                    bool ok = true;
                    for (std::size_t at = 0; at < n && ok; at += kBlock) {
                        const std::size_t len = std::min(kBlock, n - at);
                        ok = op_into(r.name, tmp, x.scalar ? xs : xs + at, x.scalar, y.scalar ? ys : ys + at, y.scalar,
                                     len) &&
                             op_into(e.name, a.own.data() + at, a.own.data() + at, false, tmp, false, len);
                    }
                    if (ok) {
                        a.own.resize(n);
                        return a;
                    }
                    // op_into refuses by operator, so only ever on the first block: `a` is untouched.
                }
                return binary(e.name, std::move(a), binary(r.name, std::move(x), std::move(y)));
            }
            Val b = eval(r, ctx);
            return binary(e.name, std::move(a), std::move(b));
        }
        case ExprKind::Neg:
        case ExprKind::Not:
        case ExprKind::Call1: return unary(e, eval(*e.args[0], ctx), ctx.times);
        case ExprKind::Call2: {
            Val a = eval(*e.args[0], ctx);
            Val b = eval(*e.args[1], ctx);
            return call2(e.name, std::move(a), std::move(b));
        }
        case ExprKind::If: {
            Val c = eval(*e.args[0], ctx);
            Val a = eval(*e.args[1], ctx);
            Val b = eval(*e.args[2], ctx);
            if (c.scalar && a.scalar && b.scalar) return Val::of(truth(c.s, a.s, b.s));
            const std::size_t n = ctx.times.size();
            fit_branches(c, a, b, n);
            // Element pointers stay valid when a buffer moves into `out`.
            const Operand oc = operand(c), oa = operand(a), ob = operand(b);
            std::vector<double> out = c.is_owned() ? std::move(c.own) : out_buffer(a, b, n);
            if_into(out.data(), n, oc, oa, ob);
            recycle(a.own);
            recycle(b.own);
            return Val::owned(std::move(out));
        }
    }
    return Val::of(kNaN);
}

// A block's value written at `dest`, which has room for the block; returns how many samples it
// has. An `if`, an operator or a function of one operand at the root writes there itself,
// sparing the copy of a buffer of its own; any other root is evaluated and copied.
std::size_t eval_into(const Expr& e, const EvalContext& ctx, double* dest) {
    auto copied = [dest](Val r) {
        const std::size_t n = r.size();
        std::copy(r.data(), r.data() + n, dest);
        recycle(r.own);
        return n;
    };
    if (e.kind == ExprKind::If) {
        Val c = eval(*e.args[0], ctx);
        Val a = eval(*e.args[1], ctx);
        Val b = eval(*e.args[2], ctx);
        if (c.scalar && a.scalar && b.scalar) return copied(Val::of(truth(c.s, a.s, b.s)));
        const std::size_t n = ctx.times.size();
        fit_branches(c, a, b, n);
        if_into(dest, n, operand(c), operand(a), operand(b));
        recycle(c.own);
        recycle(a.own);
        recycle(b.own);
        return n;
    }
    if (e.kind == ExprKind::Binary) {
        Val x = eval(*e.args[0], ctx);
        Val y = eval(*e.args[1], ctx);
        if (!(x.scalar && y.scalar)) {
            // The length `binary` gives: the series operand's, the shorter of two.
            const std::size_t n = x.scalar ? y.size() : y.scalar ? x.size() : std::min(x.size(), y.size());
            const Operand ox = operand(x), oy = operand(y);
            if (op_into(e.name, dest, ox.p, ox.scalar, oy.p, oy.scalar, n)) {
                recycle(x.own);
                recycle(y.own);
                return n;
            }
        }
        return copied(binary(e.name, std::move(x), std::move(y)));
    }
    if (e.kind == ExprKind::Neg || e.kind == ExprKind::Not || e.kind == ExprKind::Call1) {
        Val r = unary(e, eval(*e.args[0], ctx), ctx.times, dest);
        if (!r.scalar && r.view == dest) return r.size();
        return copied(std::move(r));
    }
    return copied(eval(e, ctx));
}

// Whether every node works sample by sample (no whole-series function) and some node is a series.
void classify(const Expr& e, bool& samplewise, bool& series) {
    if (e.kind == ExprKind::Time || e.kind == ExprKind::Channel) series = true;
    if (e.kind == ExprKind::Call1 &&
        (e.name == "deriv" || e.name == "integ" || e.name == "chavg" || e.name == "chmin" || e.name == "chmax"))
        samplewise = false;
    for (const auto& a : e.args) classify(*a, samplewise, series);
}

// The walk over targets[0 … len), four lanes wide where the processor has them: the same
// operations in the same order, so the same values.
[[gnu::always_inline]] inline std::size_t walk_targets(const double* st, const double* sv, std::size_t m,
                                                       const double* targets, std::size_t len, std::size_t k,
                                                       double* out, double prev, bool& in_order) {
    return resample_walk::walk(st, sv, m, [targets](std::size_t j) { return targets[j]; }, 0, len, k, out, prev,
                               in_order);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] std::size_t walk_targets_avx2(const double* st, const double* sv, std::size_t m,
                                                      const double* targets, std::size_t len, std::size_t k,
                                                      double* out, double prev, bool& in_order) {
    return walk_targets(st, sv, m, targets, len, k, out, prev, in_order);
}
#endif

std::size_t walk_block(const double* st, const double* sv, std::size_t m, const double* targets, std::size_t len,
                       std::size_t k, double* out, double prev, bool& in_order) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return walk_targets_avx2(st, sv, m, targets, len, k, out, prev, in_order);
#endif
    return walk_targets(st, sv, m, targets, len, k, out, prev, in_order);
}

// One input on its own axis, carried onto the time base block after block by the walk of
// `resample_to_times`. A run of blocks starts where the single walk would stand (found as
// `resample_split` finds it) and confirms the order of the times it steps over; out of order, the
// blocks may differ from the single walk and the caller evaluates again from whole copies.
class AxisWalk {
public:
    AxisWalk(const AxisInput& in, std::span<const double> base)
        : st_(in.times.data()), sv_(in.values.data()), m_(std::min(in.times.size(), in.values.size())),
          base_(base) {}

    // Places the walk before target `from`; false when the single walk would not stand there.
    bool start(std::size_t from) {
        k_ = 0;
        prev_ = -std::numeric_limits<double>::infinity();
        if (from == 0 || m_ == 0) return true;
        prev_ = base_[from - 1];
        k_ = std::size_t(std::upper_bound(st_ + 1, st_ + m_, prev_) - (st_ + 1));
        return (k_ == 0 || st_[k_] <= prev_) && (k_ + 1 == m_ || st_[k_ + 1] > prev_);
    }

    // out[0 … len) = the walk over targets [at, at + len); false when it met times out of order.
    bool block(std::size_t at, std::size_t len, double* out) {
        if (m_ == 0) {
            std::fill(out, out + len, resample_walk::kNaN);
            return true;
        }
        bool in_order = true;
        const double* targets = base_.data() + at;
        k_ = walk_block(st_, sv_, m_, targets, len, k_, out, prev_, in_order);
        if (len) prev_ = targets[len - 1];
        return in_order;
    }

    // After the run's last block, ending before target `to`: the source times between where the
    // walk stands and where the next run starts are in order.
    bool finish(std::size_t to) const {
        if (m_ == 0 || to == 0 || to >= base_.size()) return true;
        const std::size_t next_k = std::size_t(std::upper_bound(st_ + 1, st_ + m_, base_[to - 1]) - (st_ + 1));
        for (std::size_t i = k_; i < next_k; ++i)
            if (!(st_[i + 1] >= st_[i])) return false;
        return true;
    }

private:
    const double* st_;
    const double* sv_;
    std::size_t m_;
    std::span<const double> base_;
    std::size_t k_ = 0;
    double prev_ = 0.0;
};

// A sample-by-sample formula evaluated block by block, so that its intermediate series stay in
// cache: one pass over the inputs and one over the result instead of one per operation. Every
// rule holds per block (the shorter series ends the result; `if` fits to the time base), and
// once a block comes out short no later block gives a sample. The blocks are their own, so runs
// of them go to the shared workers, each block written at its place: the values are those of one
// thread. Inputs on their own axis are resampled a block at a time; nothing when their times are
// out of order (see AxisWalk).
std::optional<Val> eval_blocked(const Expr& e, const EvalContext& ctx) {
    constexpr std::size_t kBlock = 4096;
    constexpr std::size_t kBlocksPerThread = 16;
    std::size_t longest = ctx.times.size();
    for (const auto& [ch, v] : ctx.inputs) longest = std::max(longest, v.size());
    if (longest <= kBlock) {
        if (!ctx.resampled.empty()) return std::nullopt;
        return eval(e, ctx);
    }
    const std::size_t blocks = (longest + kBlock - 1) / kBlock;
    auto full = [&](std::size_t b) { return std::min(kBlock, longest - b * kBlock); };
    std::vector<std::size_t> given(blocks, 0);
    const std::size_t workers = blocks < 2 * kBlocksPerThread ? 1 : available_processors();
    std::vector<double> out = new_result_buffer(longest, workers);
    // A few runs a thread, taken in turn: a thread the system leaves waiting holds back a short run.
    const std::size_t runs = workers == 1 ? 1 : std::min(blocks / kBlocksPerThread, 4 * workers);
    std::atomic<bool> walks_in_order{true};
    run_shared_pieces(runs, workers, [&](std::size_t run) {
        PoolScope scope;  // the spare buffers of this thread's blocks
        EvalContext part;
        const std::size_t first = blocks * run / runs, last = blocks * (run + 1) / runs;
        // Each input on its own axis: its walk and the block it gives, resampled onto the time base.
        std::vector<std::pair<std::size_t, AxisWalk>> walks;
        std::vector<std::vector<double>> resampled_block(ctx.resampled.size(), std::vector<double>(kBlock));
        for (const auto& [ch, in] : ctx.resampled) {
            walks.emplace_back(ch, AxisWalk(in, ctx.times));
            if (!walks.back().second.start(std::min(first * kBlock, ctx.times.size()))) {
                walks_in_order = false;
                return;
            }
        }
        std::size_t end = first * kBlock;
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t at = b * kBlock;
            auto slice = [&](std::span<const double> v) {
                return at >= v.size() ? std::span<const double>() : v.subspan(at, std::min(kBlock, v.size() - at));
            };
            part.times = slice(ctx.times);
            part.inputs.clear();
            for (const auto& [ch, v] : ctx.inputs) part.inputs[ch] = slice(v);
            for (std::size_t w = 0; w < walks.size(); ++w) {
                double* buf = resampled_block[w].data();
                if (!walks[w].second.block(at, part.times.size(), buf)) {
                    walks_in_order = false;
                    return;
                }
                part.inputs[walks[w].first] = std::span<const double>(buf, part.times.size());
            }
            end = at + part.times.size();
            given[b] = eval_into(e, part, out.data() + at);
            if (given[b] < full(b)) break;
        }
        for (const auto& [ch, walk] : walks)
            if (!walk.finish(end)) walks_in_order = false;
    });
    if (!walks_in_order) {
        recycle(out);
        return std::nullopt;
    }
    std::size_t filled = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        filled += given[b];
        if (given[b] < full(b)) break;
    }
    out.resize(filled);
    return Val::owned(std::move(out));
}

// Inputs on their own axis put whole onto the time base, the way every evaluation that is not
// block by block reads them.
Val eval_with_copies(const Expr& e, const EvalContext& ctx, bool blocked) {
    EvalContext whole;
    whole.times = ctx.times;
    whole.inputs = ctx.inputs;
    std::vector<UninitVector<double>> copies;
    copies.reserve(ctx.resampled.size());
    for (const auto& [ch, in] : ctx.resampled) {
        copies.push_back(resample_to_times_shared(in.times, in.values, ctx.times));
        whole.inputs[ch] = copies.back();
    }
    std::optional<Val> r;
    if (blocked) r = eval_blocked(e, whole);
    if (!r) r = eval(e, whole);
    // The result may be one of the copies, read in place.
    if (!r->scalar && !r->is_owned()) return Val::owned(take(std::move(*r)));
    return std::move(*r);
}

Val eval_top(const Expr& e, const EvalContext& ctx) {
    bool samplewise = true, series = false;
    classify(e, samplewise, series);
    const bool blocked = samplewise && series;
    if (blocked)
        if (std::optional<Val> r = eval_blocked(e, ctx)) return std::move(*r);
    if (!ctx.resampled.empty()) return eval_with_copies(e, ctx, blocked);
    return eval(e, ctx);
}

FormulaValue to_formula_value(Val v) {
    if (v.scalar) return FormulaValue::of_scalar(v.s);
    return FormulaValue::of_series(take(std::move(v)));
}

Val from_formula_value(FormulaValue v) {
    if (v.is_scalar()) return Val::of(v.scalar);
    return Val::owned(std::move(v.series));
}

}  // namespace

FormulaValue eval_expr(const Expr& expr, const EvalContext& context) {
    PoolScope scope;
    return to_formula_value(eval_top(expr, context));
}

FormulaValue eval_expr_reusing(const Expr& expr, const EvalContext& context, std::vector<double> spare) {
    PoolScope scope;
    recycle(spare);
    return to_formula_value(eval_top(expr, context));
}

FormulaValue broadcast_binary_op(FormulaValue left, FormulaValue right, double (*op)(double, double)) {
    return to_formula_value(apply2(from_formula_value(std::move(left)), from_formula_value(std::move(right)), op));
}

}  // namespace lum
