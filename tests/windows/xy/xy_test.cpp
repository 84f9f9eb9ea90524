/*
 * Checks the XY window from raw samples to printed text: pairing X with Y, mapping values into
 * bands, view history and keys, read-out lines, and polynomial fits. Channels are prepared into
 * curves, xy_adopt_x_curve then moves the first curve out of the Y list into xy_x_curves, and
 * update_xy_fit stores coefficients in a Y curve for the copy text to print. Adoption has to come
 * before a fit, and it shifts the Y indices down by one. The fits are held against known
 * polynomials, exact rational solutions, normal equations and numpy, the recording-based ones
 * being skipped when the file is absent.
 */
#include "windows/xy/xy.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "importers/motec.h"
#include "support/temp_dir.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/value_display.h"
#include "windows/time_graph/curve_edits.h"
#include "windows/xy/xy_fit.h"

namespace lum {
namespace {

constexpr double kXyNaN = std::numeric_limits<double>::quiet_NaN();

// Channels on their own time axes at the given rates, every one prepared into a curve.
struct XyFixture {
    Dataset ds;
    PlotWindow w = new_plot_window(3, "XY", {}, {});
    // Channel n is named "c" plus n and gets a time axis as long as its values: at the default 10
    // Hz, sample 1 lies at 0.1 s. Once the first curve is adopted as X, curve k shows channel k +
    // 1.
    void add(std::vector<double> values, double hz = 10.0) {
        Channel c;
        c.name = "c" + std::to_string(ds.channels.size());
        std::vector<double> t;
        for (std::size_t i = 0; i < values.size(); ++i) t.push_back(double(i) / hz);
        c.time = std::move(t);
        c.values = std::move(values);
        ds.channels.push_back(std::move(c));
        // The channel is already in the dataset here, because the curve refers to it by index and
        // the preparation reads its samples through that index.
        w.curves.push_back(new_plot_curve(ds.channels.size() - 1, Rgba{}));
        prepare_curve_data(w.curves.back(), ds);
    }
    XyFixture() { w.kind = WindowKind::Xy; }
};

// A lone curve stays a Y curve, since adopting it would leave nothing to plot against it. The
// return value tells whether the window was changed, so dropping a surplus X curve also gives
// true.
TEST(Xy, AdoptsTheFirstCurveAsX) {
    XyFixture f;
    f.add({1, 2});
    EXPECT_FALSE(xy_adopt_x_curve(f.w));
    EXPECT_TRUE(f.w.xy_x_curves.empty());
    f.add({3, 4});
    // An axis number left over from elsewhere: adoption has to put the remaining Y curve back on
    // axis 0.
    f.w.curves[1].x_axis = 4;
    EXPECT_TRUE(xy_adopt_x_curve(f.w));
    ASSERT_EQ(f.w.xy_x_curves.size(), 1u);
    EXPECT_EQ(f.w.xy_x_curves[0].channel, 0u);
    ASSERT_EQ(f.w.curves.size(), 1u);
    EXPECT_EQ(f.w.curves[0].x_axis, 0u);
    // A second X curve from a layout is dropped.
    f.w.xy_x_curves.push_back(f.w.xy_x_curves[0]);
    EXPECT_TRUE(xy_adopt_x_curve(f.w));
    EXPECT_EQ(f.w.xy_x_curves.size(), 1u);
}

TEST(Xy, PairsByIndexAndMapsIntoBands) {
    // X at 100 Hz, Y at 10 Hz: pairs by index up to the shorter series, a NaN pair skipped.
    const std::vector<double> x{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<double> y{0, 10, kXyNaN, 30};
    // The pairs left are (0, 0), (1, 10) and (3, 30). X passes through as it is, while Y goes from
    // 0..30 to 0..1, so the last point is (3, 1).
    const auto pts = xy_band_points(x, y, {0, 30}, {0.0, 1.0});
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[2], (XyPoint{3.0, 1.0}));
    // A constant channel keeps (0, 1) from the preparation: 0 on the lower edge, 1 on the upper.
    XyFixture f;
    f.add({1, 1, 1});
    EXPECT_EQ(xy_value_range(f.w.curves[0]), (Range2{0.0, 1.0}));
    // 0.02 + 1 × (0.98 - 0.02) = 0.98.
    EXPECT_DOUBLE_EQ(xy_band_map(1.0, {0, 1}, {0.02, 0.98}), 0.98);
}

TEST(Xy, BandsOfTheLayouts) {
    XyFixture f;
    for (int i = 0; i < 3; ++i) f.add({0, 1});
    f.w.y_layout.kind = YLayoutKind::Lanes;
    // The first curve gets the top lane. Each lane takes a third of the height, and its band
    // starts 0.02 above the lane's lower edge and is 0.3 high: for the first, 2/3 + 0.02 =
    // 0.686667, up to 0.986667.
    const Range2 want[] = {{0.686667, 0.986667}, {0.353333, 0.653333}, {0.02, 0.32}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(xy_band(f.w, i)[0], want[i][0], 1e-5);
        EXPECT_NEAR(xy_band(f.w, i)[1], want[i][1], 1e-5);
    }
    // Solo wins over the lanes: the soloed curve gets the full band although the layout is still
    // Lanes, and it is the one visible curve.
    f.w.solo_curve = 1;
    EXPECT_EQ(xy_band(f.w, 1), (Range2{0.02, 0.98}));
    EXPECT_EQ(visible_curve_indices(f.w.curves, f.w.solo_curve), std::vector<std::size_t>{1});
    f.w.solo_curve.reset();
    f.w.y_layout.kind = YLayoutKind::Manual;
    // Manual edges count down from the top of the plot, so a top of 0.99 with a bottom of 0.5 is
    // upside down. The band does not invert: it ends up at the lower edge with a height of 0.02.
    f.w.curves[0].man_top = 0.99f;
    f.w.curves[0].man_bottom = 0.5f;
    EXPECT_NEAR(xy_band(f.w, 0)[0], 0.0, 1e-7);
    EXPECT_NEAR(xy_band(f.w, 0)[1], 0.02, 1e-7);
    f.w.y_layout.kind = YLayoutKind::SharedAuto;
    EXPECT_EQ(xy_band(f.w, 2), (Range2{0.02, 0.98}));
}

TEST(Xy, GutterTicksAndCursorSample) {
    // Steps of 20 from 0 give 13 ticks up to 240; the next, 260, would lie outside the range.
    const ValueAxisTicks t = value_axis_ticks(0, 250, 400);
    EXPECT_DOUBLE_EQ(t.step, 20.0);
    EXPECT_EQ(t.decimals, 0);
    ASSERT_EQ(t.values.size(), 13u);
    EXPECT_DOUBLE_EQ(t.values.back(), 240.0);
    const std::vector<double> axis{0.0, 1.0, 2.0};
    struct Case {
        double cursor;
        std::optional<std::size_t> k;
    };
    // The nearest sample wins and a tie goes to the earlier one, so 0.5 picks sample 0 and 0.6
    // picks sample 1. A cursor outside the axis takes the first or last sample.
    for (const Case c : {Case{-3, 0}, Case{0.5, 0}, Case{0.6, 1}, Case{9, 2}})
        EXPECT_EQ(xy_cursor_sample(axis, c.cursor), c.k) << c.cursor;
    EXPECT_EQ(xy_cursor_sample({}, 1.0), std::nullopt);
}

TEST(Xy, DensityCountsClampInFloatingPoint) {
    struct Case {
        double u;
        std::size_t cell;
    };
    // The cell is the floor of u × 12, so 0.5 gives 6 and 0.999 gives 11, while 1.0 would give 12
    // and is held at 11. The clamp has to come before the conversion to an integer: 1e300 and NaN
    // have no integer value, and converting them is undefined.
    for (const Case c : {Case{-5, 0}, Case{kXyNaN, 0}, Case{0.5, 6}, Case{1.0, 11}, Case{1e300, 11}, Case{0.999, 11}})
        EXPECT_EQ(density_cell(c.u, {0, 1}, 12), c.cell) << c.u;
    const std::vector<double> x{0.1, 0.1, 0.1, kXyNaN}, y{0.2, 0.2, 0.2, 0.5};
    // 0.1 × 12 = 1.2 and 0.2 × 9 = 1.8, so the three finite pairs share cell (1, 1). The NaN pair
    // is left out of the total, although density_cell alone would put a NaN in cell 0.
    const XyDensity d = xy_density(x, y, {0, 1}, {0, 1}, 12, 9);
    EXPECT_EQ(d.total, 3u);
    EXPECT_EQ(d.max, 3u);
    EXPECT_EQ(d.at(1, 1), 3u);  // all pairs in one cell: it holds 100 %
}

TEST(Xy, ViewHistoryAndKeys) {
    PlotWindow w = new_plot_window(1, "XY", {}, {});
    w.curves.resize(3);
    // Three boxes, three undos back to the first view, a redo, then a new zoom empties redo.
    Bounds4 v{0, 10, 0, 1};
    const Bounds4 first = v;
    // Does by hand what a zoom does: remember the view being left, forget the redo steps, then
    // move to the new view.
    for (int i = 0; i < 3; ++i) {
        w.xy_undo.push_back(v);
        w.xy_redo.clear();
        v = xy_scaled_view(v, 0.5);
    }
    for (int i = 0; i < 3; ++i) {
        // Undo keeps the view passed in for redo and asks for the older one through
        // xy_view_request. The test plays the plot's part by taking that request as its current
        // view.
        xy_view_undo(w, v);
        v = *w.xy_view_request;
    }
    EXPECT_EQ(v, first);
    EXPECT_EQ(w.xy_redo.size(), 3u);
    xy_view_redo(w, v);
    EXPECT_EQ(w.xy_redo.size(), 2u);
    // Zooming in scales each half-width by 0.6 about the centre: X goes from 5 ± 5 to 5 ± 3, Y
    // from 0.5 ± 0.5 to 0.5 ± 0.3. The factor 1.6667 below is its inverse and leads back to the
    // first view.
    apply_xy_keys(w, XyKeys{.zoom_in = true}, first, {0, 10});
    EXPECT_TRUE(w.xy_redo.empty());
    const Bounds4 in = *w.xy_view_request;
    EXPECT_NEAR(in[0], 2, 1e-12);
    EXPECT_NEAR(in[1], 8, 1e-12);
    EXPECT_NEAR(in[2], 0.2, 1e-12);
    EXPECT_NEAR(in[3], 0.8, 1e-12);
    const Bounds4 out = xy_scaled_view(in, 1.6666666666666667);
    EXPECT_NEAR(out[0], 0, 1e-9);
    EXPECT_NEAR(out[3], 1, 1e-9);
    // Home takes X from the range passed in and Y as the full 0..1 height with a margin of 0.02 on
    // both sides.
    apply_xy_keys(w, XyKeys{.home = true}, in, {-1, 5});
    EXPECT_EQ(*w.xy_view_request, (Bounds4{-1, 5, -0.02, 1.02}));
    // Solo with two curves: right 0, 1, none; left from none is the last.
    w.curves.resize(2);
    std::vector<std::optional<std::size_t>> solos;
    for (int i = 0; i < 3; ++i) {
        apply_xy_keys(w, XyKeys{.right = true}, in, {0, 1});
        solos.push_back(w.solo_curve);
    }
    EXPECT_EQ(solos, (std::vector<std::optional<std::size_t>>{0, 1, std::nullopt}));
    apply_xy_keys(w, XyKeys{.left = true}, in, {0, 1});
    EXPECT_EQ(w.solo_curve, 1u);
    // Tab cycles, H hides the selected one, Esc clears both.
    w.curves.resize(3);
    std::vector<std::optional<std::size_t>> sel;
    // The fourth Tab wraps from the last curve to the first, so curve 0 is selected when H is
    // pressed below.
    for (int i = 0; i < 4; ++i) {
        apply_xy_keys(w, XyKeys{.tab = true}, in, {0, 1});
        sel.push_back(w.selected_curve);
    }
    EXPECT_EQ(sel, (std::vector<std::optional<std::size_t>>{0, 1, 2, 0}));
    apply_xy_keys(w, XyKeys{.hide = true}, in, {0, 1});
    EXPECT_TRUE(w.curves[0].hidden);
    apply_xy_keys(w, XyKeys{.escape = true}, in, {0, 1});
    EXPECT_FALSE(w.selected_curve);
    EXPECT_FALSE(w.solo_curve);
    // Bounds are ordered low X, high X, low Y, high Y. A NaN in one corner takes the other
    // corner's value, so X collapses to 1..1 and no NaN reaches the view.
    EXPECT_EQ(xy_box_view({kXyNaN, 2}, {1, 3}), (Bounds4{1, 1, 2, 3}));
}

TEST(Xy, MarkerRadiusStaysInTheMenuRange) {
    struct Case {
        float stored, used;
    };
    // The range is 0.5 to 20. NaN needs its own case because it compares false with both limits,
    // so a plain clamp would let it through.
    for (const Case c : {Case{2, 2}, Case{std::numeric_limits<float>::infinity(), 20}, Case{0.0f, 0.5f},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0.5f}})
        EXPECT_FLOAT_EQ(xy_marker_radius(c.stored), c.used);
}

TEST(Xy, ReadoutLines) {
    XyFixture f;
    f.add({1, 2, 3});
    f.add({4, 5, 6});
    f.add({7, 8, 9});
    ASSERT_TRUE(xy_adopt_x_curve(f.w));
    // Coefficients are set by hand, since the line needs just their presence and the degree to
    // print the "(BF°3)" suffix.
    f.w.curves[0].fit_coeffs = std::vector<double>{1, 2, 3, 4};
    f.w.curves[0].fit_degree = 3;
    f.w.selected_curve = 0;
    f.w.solo_curve = 0;
    // Sample 1 at 10 Hz lies at 0.1 s. The X channel comes first, then the Y curves in order: c1
    // is selected and gets the arrow, and c2 is struck because c1 is soloed.
    const auto lines = xy_readout_lines(f.w, f.ds, 1, 0.1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "c0 = 2.000");
    EXPECT_EQ(lines[1].text, "▶ c1 = 5.000  (BF°3)");
    EXPECT_TRUE(lines[1].underlined);
    EXPECT_TRUE(lines[2].struck);
    // Without a cursor sample the lines remain and show NaN, so their number does not change.
    EXPECT_EQ(xy_readout_lines(f.w, f.ds, std::nullopt, 0.0)[2].text, "c2 = NaN");
}

TEST(XyFit, RecoversAPolynomial) {
    std::vector<double> x, y;
    for (int i = 0; i < 100; ++i) {
        x.push_back(i * 0.1);
        y.push_back(2 * x.back() * x.back() - 3 * x.back() + 1);
    }
    // Coefficients come in ascending powers, the constant first, whereas the printed formula runs
    // from the highest power down.
    const auto c = polynomial_fit(x, y, 2, 1);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->size(), 3u);
    EXPECT_NEAR((*c)[0], 1, 1e-9);
    EXPECT_NEAR((*c)[1], -3, 1e-9);
    EXPECT_NEAR((*c)[2], 2, 1e-9);
    EXPECT_EQ(format_polynomial(*c), "y = +2.000000·x^2 -3.000000·x +1.000000");
    // Degree 3: three pairs fail, four fit exactly.
    EXPECT_FALSE(polynomial_fit(std::vector<double>{0, 1, 2}, std::vector<double>{1, 2, 5}, 3, 1));
    EXPECT_TRUE(polynomial_fit(std::vector<double>{0, 1, 2, 3}, std::vector<double>{1, 2, 5, 1}, 3, 1));
}

TEST(XyFit, TextsAndDegrees) {
    // Zero terms are left out of the text, and a polynomial of zeros alone still prints "y = 0".
    EXPECT_EQ(format_polynomial(std::vector<double>{0, 0, 5}), "y = +5.000000·x^2");
    EXPECT_EQ(format_polynomial(std::vector<double>{0, 0}), "y = 0");
    // A degree read from elsewhere is brought into 1..6 instead of being refused.
    EXPECT_EQ(effective_fit_degree(0), 1u);
    EXPECT_EQ(effective_fit_degree(9), 6u);
    EXPECT_EQ(fit_stride(1000000), 50u);
    EXPECT_EQ(fit_stride(100), 1u);
    // The line is y = 1 + x over X from 0 to 2, so it ends at 3; in the Y range 0..4 that is 3/4
    // of the band. 201 points make 200 segments.
    const auto line = fit_line_points(std::vector<double>{1, 1}, {0, 2}, {0, 4}, {0, 1});
    ASSERT_EQ(line.size(), 201u);
    EXPECT_DOUBLE_EQ(line.back()[1], 0.75);
}

// Powers of x near 1000 are nearly parallel: the smallest singular value lies above the absolute
// cut-off but below Eigen's own relative threshold, so its solve would drop it and miss the data.
TEST(XyFit, KeepsASingularValueARelativeThresholdWouldDrop) {
    std::vector<double> x, y;
    for (int i = 0; i < 200; ++i) {
        x.push_back(1000.0 + 0.01 * i);
        // Y is built from the offset t, which stays below 2, so the data carry no rounding from
        // large powers of x. The fit itself still gets x near 1000.
        const double t = x.back() - 1000.0;
        y.push_back(1 + 2 * t + 3 * t * t + 0.5 * t * t * t);
    }
    Eigen::MatrixXd a(200, 4);
    Eigen::VectorXd b(200);
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 4; ++j) a(i, j) = std::pow(x[std::size_t(i)], j);
        b(i) = y[std::size_t(i)];
    }
    // The thin U and V are needed for svd.solve below; the singular values alone would not require
    // them.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& s = svd.singularValues();
    ASSERT_GT(s(3), kFitSingularCutoff);
    ASSERT_LT(s(3), svd.threshold() * s(0));  // the premise: Eigen's solve drops it
    const auto c = polynomial_fit(x, y, 3, 1);
    ASSERT_TRUE(c);
    const Eigen::VectorXd ours = Eigen::Map<const Eigen::VectorXd>(c->data(), 4);
    // The largest miss in Y over the 200 points. Coefficients are not compared, because with
    // nearly parallel columns quite different ones can fit about equally well.
    const double ours_err = (a * ours - b).cwiseAbs().maxCoeff();
    const double relative_err = (a * svd.solve(b) - b).cwiseAbs().maxCoeff();
    EXPECT_LT(ours_err, 1e-3);
    EXPECT_LT(ours_err, relative_err);
}

TEST(XyFit, CacheFollowsDegreeAndXCurve) {
    XyFixture f;
    f.add({0, 1, 2, 3, 4});
    f.add({1, 3, 5, 7, 9});
    ASSERT_TRUE(xy_adopt_x_curve(f.w));
    // Taken after the adoption, which removes the first element of the vector and would leave an
    // earlier reference on the wrong curve.
    PlotCurve& y = f.w.curves[0];
    y.best_fit = 0;  // read from a layout: fitted as degree 1
    update_xy_fit(y, f.w.xy_x_curves[0], f.ds);
    ASSERT_TRUE(y.fit_coeffs);
    EXPECT_EQ(y.fit_coeffs->size(), 2u);
    EXPECT_NEAR((*y.fit_coeffs)[1], 2.0, 1e-9);
    // Preparing the X curve again (a new channel, filter or calibration) drops the fit.
    (*y.fit_coeffs)[1] = 99.0;
    update_xy_fit(y, f.w.xy_x_curves[0], f.ds);
    EXPECT_EQ((*y.fit_coeffs)[1], 99.0);
    prepare_curve_data(f.w.xy_x_curves[0], f.ds);
    update_xy_fit(y, f.w.xy_x_curves[0], f.ds);
    EXPECT_NEAR((*y.fit_coeffs)[1], 2.0, 1e-9);
    // Taking the wish for a fit away must clear the coefficients too, or the old line and its text
    // would live on.
    y.best_fit.reset();
    update_xy_fit(y, f.w.xy_x_curves[0], f.ds);
    EXPECT_FALSE(y.fit_coeffs);
    y.best_fit = 1;
    update_xy_fit(y, f.w.xy_x_curves[0], f.ds);
    EXPECT_EQ(best_fit_copy_text(f.w.curves, f.ds), "c1\t1\ty = +2.000000·x +1.000000\n");
}

// Copy: one tab-separated, newline-ended line per fitted curve, in curve order; a curve without
// a fit (or whose fit failed) is left out.
TEST(XyFit, CopyTextHasOneLinePerFittedCurve) {
    XyFixture f;
    f.add({0, 1, 2, 3, 4});
    f.add({1, 3, 5, 7, 9});
    f.add({5, 5, 5, 5, 5});
    f.add({0, 1, 4, 9, 16});
    f.add({1, kXyNaN, kXyNaN, kXyNaN, kXyNaN});
    ASSERT_TRUE(xy_adopt_x_curve(f.w));
    // c0 has become X, so curves 0, 2 and 3 are c1, c3 and c4; c2 has no fit requested.
    f.w.curves[0].best_fit = 1;
    f.w.curves[2].best_fit = 2;
    f.w.curves[3].best_fit = 1;  // one finite pair: the fit fails
    for (PlotCurve& c : f.w.curves) update_xy_fit(c, f.w.xy_x_curves[0], f.ds);
    EXPECT_FALSE(f.w.curves[3].fit_coeffs);
    const std::string text = best_fit_copy_text(f.w.curves, f.ds);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "c1\t1\ty = +2.000000·x +1.000000\n");
    EXPECT_EQ(text.find("c2"), std::string::npos);
    EXPECT_EQ(text.find("c4"), std::string::npos);
    const std::string second = text.substr(text.find('\n') + 1);
    // Just the leading term is compared, since the lower coefficients of x² are zero only up to
    // rounding and their printed form may vary.
    EXPECT_EQ(second.rfind("c3\t2\ty = +1.000000·x^2", 0), 0u) << second;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.back(), '\n');
}

// output.ld as the program reads it, in an XY window with channel `x` as X and `y` as its Y curve.
struct RealXy {
    Dataset ds;
    PlotWindow w = new_plot_window(1, "XY", {}, {});
};

// Returns void because the ASSERT macros require it. They leave this function alone, so callers
// wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void open_real_xy(RealXy& f, std::string_view x, std::string_view y) {
    auto r = read_motec_ld(test::realdata_path("motec/output.ld"));
    ASSERT_TRUE(r.ok()) << r.error();
    f.ds = std::move(r).value();
    const ChannelLookup xc = find_channel(f.ds, x), yc = find_channel(f.ds, y);
    ASSERT_TRUE(xc.found && yc.found);
    f.w.kind = WindowKind::Xy;
    // X goes in first, because the adoption takes the first curve.
    for (std::size_t ch : {xc.index, yc.index}) {
        f.w.curves.push_back(new_plot_curve(ch, Rgba{}));
        prepare_curve_data(f.w.curves.back(), f.ds);
    }
    ASSERT_TRUE(xy_adopt_x_curve(f.w));
}

// Exact least-squares polynomials, each degree's coefficients in ascending powers: the normal
// equations of the same pairs solved in rational arithmetic (Python's fractions), then rounded
// to the nearest double.
struct ExactFit {
    // A degree of n goes with n + 1 coefficients.
    unsigned degree;
    std::vector<double> coeffs;
};

// Sums over the finite pairs in long double, so that the rounding of the sum stays well below the
// difference looked for between two nearly equal fits.
long double squared_residual(std::span<const double> x, std::span<const double> y, std::span<const double> c) {
    long double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
        long double v = 0;
        // Horner's scheme from the highest power down: for c = {1, 2, 3} it computes (3x + 2)x +
        // 1. The test before the decrement lets the unsigned index stop after 0.
        for (std::size_t j = c.size(); j-- > 0;) v = v * x[i] + c[j];
        sum += (y[i] - v) * (y[i] - v);
    }
    return sum;
}

void expect_exact_fits(std::span<const double> x, std::span<const double> y, const std::vector<ExactFit>& cases) {
    for (const ExactFit& want : cases) {
        // The residuals below run over all pairs, so the references hold for data short enough
        // that the stride is 1; a larger stride would fit a subset.
        const auto got = polynomial_fit(x, y, want.degree, fit_stride(x.size()));
        ASSERT_TRUE(got) << want.degree;
        ASSERT_EQ(got->size(), want.coeffs.size());
        // The tolerance is relative to each coefficient. They reach down to about 1e-20, where a
        // fixed bound such as 1e-9 would accept any tiny number, even zero.
        for (std::size_t j = 0; j < got->size(); ++j)
            EXPECT_NEAR((*got)[j], want.coeffs[j], 1e-9 * std::abs(want.coeffs[j])) << "degree " << want.degree << " x^" << j;
        // No polynomial of the degree leaves less: ours leaves what the exact one does.
        const long double ours = squared_residual(x, y, *got), least = squared_residual(x, y, want.coeffs);
        EXPECT_LE(double(ours), double(least) * (1 + 1e-9)) << want.degree;
    }
}

// Engine speed runs from 0 to 7759 rpm: its sixth power is 10^23 times its zeroth.
TEST(XyFit, RealRecordingEveryDegreeIsTheExactLeastSquares) {
    const auto path = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    RealXy f;
    ASSERT_NO_FATAL_FAILURE(open_real_xy(f, "Engine RPM", "Throttle Pos"));
    const Dataset& ds = f.ds;
    PlotWindow& w = f.w;
    const auto x = curve_values(w.xy_x_curves[0], ds);
    const XyPairs y = xy_paired_values(w.curves[0], w.xy_x_curves[0], ds);
    // The reference coefficients belong to exactly these samples, so a recording of another length
    // stops here instead of failing in each degree.
    ASSERT_EQ(x.size(), 11507u);
    ASSERT_EQ(y.y.size(), x.size());
    expect_exact_fits(x, y.y, {
        {1, {-3.413269842416846, 0.004350826924217278}},
        {2, {3.30387484175668, -0.001855102222448372, 8.83768582367651e-07}},
        {3, {4.21523135277094, -0.00335019169474952, 1.5116165001138376e-06, -6.7411103661145e-11}},
        {4, {3.950334463702291, -0.0011895974898143303, -4.445836626830238e-07, 4.2312977831913257e-10, -3.697643519924192e-14}},
        {5, {4.295594491848623, -0.009952024412426277, 1.0020020840792858e-05, -3.6387520738969897e-09, 6.018872307117488e-13, -3.533037416049878e-17}},
        {6, {3.9676290109628227, 0.011401140547332449, -2.363676153143067e-05, 1.5599030539455984e-08, -4.390763518143384e-12, 5.644536491825129e-16, -2.711906314740551e-20}},
    });
    // The window's own path (pairs by time, cache) gives the same sixth-degree fit.
    w.curves[0].best_fit = 6;
    // Goes through the curve's degree and cache instead of calling polynomial_fit directly. The
    // highest coefficient is the smallest, hence the scaled tolerance.
    update_xy_fit(w.curves[0], w.xy_x_curves[0], ds);
    ASSERT_TRUE(w.curves[0].fit_coeffs);
    EXPECT_NEAR(w.curves[0].fit_coeffs->back(), -2.711906314740551e-20, 1e-9 * 2.711906314740551e-20);
}

// X from 2000 to 9242.75 in steps of 7.25, Y a saw of integers on a slope: exact in doubles, so
// the rational reference sees the very pairs the fit does.
TEST(XyFit, XInTheThousandsEveryDegreeIsTheExactLeastSquares) {
    std::vector<double> x, y;
    for (int i = 0; i < 1000; ++i) {
        x.push_back(2000 + 7.25 * i);
        // The saw runs from -50 to 50 and the slope adds an eighth per sample: i = 1 gives 37 - 50
        // + 0.125 = -12.875.
        y.push_back(double((i * 37) % 101 - 50) + i / 8.0);
    }
    expect_exact_fits(x, y, {
        {1, {-34.83763817232783, 0.017306288616633445}},
        {2, {-34.73878470209437, 0.017265458380663165, 3.631694733964494e-09}},
        {3, {-38.69083305377511, 0.01984203585064858, -4.963006242688679e-07, 2.964472328109714e-11}},
        {4, {-39.05430882551731, 0.020164862269951084, -5.948975680707194e-07, 4.207633607835089e-11, -5.528724198818682e-16}},
        {5, {-77.37796429213189, 0.06319200958187618, -1.8633648873044294e-05, 3.5952893406844004e-09, -3.3190782998579914e-13, 1.1789107026872155e-17}},
        {6, {-98.93500529984, 0.09243494561474797, -3.425240855766296e-05, 7.814703068315039e-09, -9.428669596261709e-13, 5.697115238316844e-17, -1.3395905615113825e-21}},
    });
}

// Engine RPM on Throttle Pos of a real MoTeC file, degree 2, against the normal equations solved
// in long double (an independent way to the same least-squares solution).
TEST(XyFit, RealRecordingAgainstTheNormalEquations) {
    const auto path = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    auto r = read_motec_ld(path);
    ASSERT_TRUE(r.ok()) << r.error();
    const Dataset& ds = *r;
    // Returns the channel count when the name is absent, which the ASSERT_LT below turns into a
    // failure before the index is used.
    auto index_of = [&](std::string_view name) {
        for (std::size_t i = 0; i < ds.channels.size(); ++i)
            if (ds.channels[i].name == name) return i;
        return ds.channels.size();
    };
    PlotWindow w = new_plot_window(1, "XY", {}, {});
    w.kind = WindowKind::Xy;
    for (std::size_t ch : {index_of("Throttle Pos"), index_of("Engine RPM")}) {
        ASSERT_LT(ch, ds.channels.size());
        w.curves.push_back(new_plot_curve(ch, Rgba{}));
        prepare_curve_data(w.curves.back(), ds);
    }
    ASSERT_TRUE(xy_adopt_x_curve(w));
    PlotCurve& y = w.curves[0];
    y.best_fit = 2;
    update_xy_fit(y, w.xy_x_curves[0], ds);
    ASSERT_TRUE(y.fit_coeffs);
    const auto xv = curve_values(w.xy_x_curves[0], ds), yv = curve_values(y, ds);
    // Three normal equations, one per row: columns 0 to 2 hold the sums of products of powers,
    // column 3 the right-hand side.
    long double m[3][4] = {};
    // The stride has to be the one the fit uses, or the two solutions would belong to different
    // samples.
    const std::size_t n = std::min(xv.size(), yv.size()), stride = fit_stride(n);
    for (std::size_t i = 0; i < n; i += stride) {
        if (!std::isfinite(xv[i]) || !std::isfinite(yv[i])) continue;
        // The cast makes the square a long double product; without it the rounding to double would
        // come before the sum.
        const long double p[3] = {1.0L, xv[i], (long double)xv[i] * xv[i]};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) m[a][b] += p[a] * p[b];
            m[a][3] += p[a] * yv[i];
        }
    }
    // Gauss-Jordan elimination clears column c in the other two rows, which leaves a diagonal
    // matrix. No rows are swapped: with at least three distinct X values the matrix is positive
    // definite, so its pivots are positive.
    for (int c = 0; c < 3; ++c)
        for (int r2 = 0; r2 < 3; ++r2) {
            if (r2 == c) continue;
            // Kept in a variable because the inner loop overwrites m[r2][c] on its way through the
            // row.
            const long double f = m[r2][c] / m[c][c];
            for (int k = 0; k < 4; ++k) m[r2][k] -= f * m[c][k];
        }
    for (int j = 0; j < 3; ++j) {
        const double want = double(m[j][3] / m[j][j]);
        // Relative for values above 1 and absolute below, so a coefficient near zero does not
        // demand an impossible match.
        EXPECT_NEAR((*y.fit_coeffs)[std::size_t(j)], want, 1e-6 * std::max(1.0, std::abs(want))) << j;
    }
    // The display value prints the value with the file's unit; the label carries it in brackets.
    const std::string unit = ds.channels[y.channel].cal ? ds.channels[y.channel].cal->unit : "";
    EXPECT_EQ(curve_label(y, ds), "Engine RPM [" + unit + "]");
    const std::string text = value_display_text(curve_values(y, ds)[0], y, ds);
    EXPECT_EQ(text.substr(text.size() - unit.size()), unit);
}

// The same fit against numpy.linalg.lstsq on the same matrix (the strided finite pairs, columns
// 1, x, x²). Skipped without the file or without Debian's python3-numpy.
TEST(XyFit, RealRecordingAgainstNumpyLstsq) {
    const auto path = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    // A non-zero status covers both a missing interpreter and a failed import; the output is
    // thrown away to keep the test log readable.
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no numpy";
    RealXy f;
    ASSERT_NO_FATAL_FAILURE(open_real_xy(f, "Throttle Pos", "Engine RPM"));
    const Dataset& ds = f.ds;
    PlotWindow& w = f.w;
    PlotCurve& y = w.curves[0];
    y.best_fit = 2;
    update_xy_fit(y, w.xy_x_curves[0], ds);
    ASSERT_TRUE(y.fit_coeffs);
    const auto xv = curve_values(w.xy_x_curves[0], ds), yv = curve_values(y, ds);
    std::vector<double> px, py;
    const std::size_t n = std::min(xv.size(), yv.size()), stride = fit_stride(n);
    // Strides first and drops non-finite pairs afterwards. Filtering first would shift the
    // positions and pick other samples than the fit did.
    for (std::size_t i = 0; i < n; i += stride)
        if (std::isfinite(xv[i]) && std::isfinite(yv[i])) {
            px.push_back(xv[i]);
            py.push_back(yv[i]);
        }
    ASSERT_GT(px.size(), 100u);
    test::TempDir dir;
    auto write_raw = [&](const char* name, const std::vector<double>& v) {
        // Bare doubles without a header, which is what np.fromfile reads by default. The stream
        // closes when the lambda returns, so the data are on disk before the script starts.
        std::ofstream f(dir.file(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(double)));
    };
    write_raw("x.f64", px);
    write_raw("y.f64", py);
    write_raw("c.f64", *y.fit_coeffs);
    // The script builds columns 1, x, x² in the coefficients' own order and exits with 0 when the
    // largest difference is at most 1e-9, relative to the reference or to 1, whichever is larger.
    const std::string script = R"PY(
import sys
import numpy as np
d = sys.argv[1]
x, y, mine = (np.fromfile(f"{d}/{n}.f64") for n in ("x", "y", "c"))
ref = np.linalg.lstsq(np.vander(x, 3, increasing=True), y, rcond=None)[0]
rel = np.abs(mine - ref) / np.maximum(np.abs(ref), 1.0)
print("numpy", ref, "ours", mine, "max relative difference", rel.max())
sys.exit(0 if rel.max() <= 1e-9 else 1)
)PY";
    { std::ofstream(dir.file("check.py")) << script; }
    const std::string cmd = "/usr/bin/python3 " + dir.file("check.py").string() + " " + dir.path().string();
    // A Python error also ends with a non-zero status, so a script that breaks fails the test
    // rather than passing unnoticed.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace lum
