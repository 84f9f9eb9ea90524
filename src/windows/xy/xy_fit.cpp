#include "windows/xy/xy_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "windows/time_graph/curve_data.h"

namespace lum {

unsigned effective_fit_degree(std::uint64_t requested) { return requested == 0 ? 1u : unsigned(std::min<std::uint64_t>(requested, 6)); }

std::size_t fit_stride(std::size_t n) { return std::max<std::size_t>(1, n / 20000); }

std::optional<std::vector<double>> polynomial_fit(std::span<const double> x, std::span<const double> y,
                                                  unsigned degree, std::size_t stride) {
    const std::size_t n = std::min(x.size(), y.size());
    stride = std::max<std::size_t>(stride, 1);
    std::size_t m = 0;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < n; i += stride)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) {
            ++m;
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
    const Eigen::Index cols = Eigen::Index(degree) + 1;
    if (m <= degree) return std::nullopt;
    // Powers of raw X (rpm, kPa) differ by 10^20 between columns, and rounding would decide the
    // answer: the fit is made in u = (x − centre) / scale, which spans about [−1, 1], with each
    // column then brought to unit length. The scale is a power of two, so dividing by it is exact.
    const double centre = lo / 2 + hi / 2;
    const double half = hi / 2 - lo / 2;
    const double scale = half > 0 && std::isfinite(half) ? std::ldexp(1.0, std::ilogb(half) + 1) : 1.0;
    Eigen::MatrixXd a(static_cast<Eigen::Index>(m), cols);
    Eigen::VectorXd b(static_cast<Eigen::Index>(m));
    Eigen::Index r = 0;
    for (std::size_t i = 0; i < n; i += stride) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
        const double u = (x[i] - centre) / scale;
        double p = 1.0;
        for (Eigen::Index j = 0; j < cols; ++j, p *= u) a(r, j) = p;
        b(r) = y[i];
        ++r;
    }
    Eigen::VectorXd norms = a.colwise().norm().transpose();
    for (Eigen::Index j = 0; j < cols; ++j)
        if (!(norms(j) > 0.0) || !std::isfinite(norms(j))) norms(j) = 1.0;
    a *= norms.cwiseInverse().asDiagonal();
    // A P = Q R with column pivoting, then R = U' S V' (both sets, (d + 1) × (d + 1)): A's singular
    // values are R's and its thin U is Q U', so Uᵀ b = U'ᵀ (Qᵀ b) is had by applying the Householder
    // reflections to b, without ever forming an m-row factor (a full U of a tall A is m × m). The
    // cut-off is absolute, which Eigen's own solve (relative to the largest value) is not, so the
    // solve is done by hand; on unit columns it reads as a relative one.
    Eigen::ColPivHouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(a);
    if (qr.info() != Eigen::Success) return std::nullopt;
    b.applyOnTheLeft(qr.householderQ().adjoint());
    const Eigen::MatrixXd rf = qr.matrixR().topRows(cols).triangularView<Eigen::Upper>();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(rf, Eigen::ComputeFullU | Eigen::ComputeFullV);
    if (svd.info() != Eigen::Success) return std::nullopt;
    const Eigen::VectorXd& s = svd.singularValues();
    Eigen::VectorXd ub = svd.matrixU().transpose() * b.head(cols);
    for (Eigen::Index j = 0; j < s.size(); ++j) ub(j) = s(j) > kFitSingularCutoff ? ub(j) / s(j) : 0.0;
    const Eigen::VectorXd c = (qr.colsPermutation() * (svd.matrixV() * ub)).cwiseQuotient(norms);
    // Back to powers of x: q(x) = Σ c_k ((x − centre) / scale)^k. Dividing by scale^k is exact;
    // the shift by the centre is Horner's Taylor shift, in long double so that its cancellations
    // cost no digits of the result.
    std::vector<long double> q(static_cast<std::size_t>(cols));
    for (Eigen::Index k = 0; k < cols; ++k) q[std::size_t(k)] = std::ldexp(static_cast<long double>(c(k)), -int(k) * std::ilogb(scale));
    const long double shift = centre;
    for (std::size_t k = 0; k + 1 < q.size(); ++k)
        for (std::size_t j = q.size() - 1; j-- > k;) q[j] -= shift * q[j + 1];
    std::vector<double> out(q.begin(), q.end());
    for (double v : out)
        if (!std::isfinite(v)) return std::nullopt;
    return out;
}

void update_xy_fit(PlotCurve& c, const PlotCurve& xc, const Dataset& ds) {
    if (!c.best_fit) {
        c.fit_coeffs.reset();
        return;
    }
    if (c.fit_coeffs && c.fit_degree == *c.best_fit && c.fit_x_stamp == xc.stamp) return;
    c.fit_coeffs.reset();
    const auto x = curve_values(xc, ds);
    const XyPairs y = xy_paired_values(c, xc, ds);
    c.fit_coeffs = polynomial_fit(x, y.y, effective_fit_degree(*c.best_fit), fit_stride(std::min(x.size(), y.y.size())));
    c.fit_degree = *c.best_fit;
    c.fit_x_stamp = xc.stamp;
}

double eval_polynomial(std::span<const double> c, double x) {
    double y = 0.0;
    for (std::size_t j = c.size(); j-- > 0;) y = y * x + c[j];
    return y;
}

std::vector<XyPoint> fit_line_points(std::span<const double> c, Range2 xr, Range2 vr, Range2 band) {
    std::vector<XyPoint> out;
    out.reserve(201);
    for (int i = 0; i <= 200; ++i) {
        const double x = xr[0] + double(i) * (xr[1] - xr[0]) / 200.0;
        out.push_back({x, xy_band_map(eval_polynomial(c, x), vr, band)});
    }
    return out;
}

std::string format_polynomial(std::span<const double> c) {
    std::string terms;
    for (std::size_t j = c.size(); j-- > 0;) {
        if (c[j] == 0.0) continue;
        const std::string v = std::isnan(c[j]) ? std::string("NaN") : fmt::format("{:+.6f}", c[j]);
        if (!terms.empty()) terms += ' ';
        if (j >= 2) terms += fmt::format("{}·x^{}", v, j);
        else if (j == 1) terms += v + "·x";
        else terms += v;
    }
    return "y = " + (terms.empty() ? std::string("0") : terms);
}

std::string best_fit_copy_text(const std::vector<PlotCurve>& curves, const Dataset& ds) {
    std::string out;
    for (const PlotCurve& c : curves)
        if (c.fit_coeffs) out += fmt::format("{}\t{}\t{}\n", curve_label(c, ds), c.fit_degree, format_polynomial(*c.fit_coeffs));
    return out;
}

}  // namespace lum
