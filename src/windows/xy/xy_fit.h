#pragma once
// Least-squares polynomial fits of an XY window's Y curves against its X curve: the solve, the
// per-curve cache kept up to date each frame, the fit line and the texts of the coefficients window.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"
#include "windows/xy/xy.h"

namespace lum {

inline constexpr double kFitSingularCutoff = 1e-12;  // absolute: smaller singular values count as zero

// Coefficients in ascending powers of the least-squares polynomial of degree `degree` through the
// finite pairs taken every `stride` samples; none with too few pairs or a failed solve.
std::optional<std::vector<double>> polynomial_fit(std::span<const double> x, std::span<const double> y,
                                                  unsigned degree, std::size_t stride);
// The degree a requested one is fitted with: 1 for 0, at most 6.
unsigned effective_fit_degree(std::uint64_t requested);
// The stride over n pairs: max(1, n / 20000).
std::size_t fit_stride(std::size_t n);

// Drops the coefficients without `best_fit`; computes them when absent, of another degree, or
// computed against another preparation of the X curve, on the pairs by time (`xy_paired_values`).
void update_xy_fit(PlotCurve& curve, const PlotCurve& x_curve, const Dataset& ds);

// Horner's rule from the highest coefficient down.
double eval_polynomial(std::span<const double> coeffs, double x);
// 201 points over [x0, x1] with the polynomial's values band-mapped like the curve's.
std::vector<XyPoint> fit_line_points(std::span<const double> coeffs, Range2 x_range, Range2 value_range, Range2 band);

// "y = +2.000000·x^2 -3.000000·x +1.000000"; zero coefficients skipped; "y = 0" without terms.
std::string format_polynomial(std::span<const double> coeffs);
// One "label\tdegree\tpolynomial\n" line per curve holding coefficients.
std::string best_fit_copy_text(const std::vector<PlotCurve>& curves, const Dataset& ds);

}  // namespace lum
