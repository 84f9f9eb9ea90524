// Pairs of channels logged at two rates: the XY window and the G-G diagram pair them by time, and
// their read-outs say what the time graph says at the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/motec.h"
#include "support/lang_guard.h"
#include "support/ld_writer.h"
#include "support/window_host.h"
#include "windows/instruments/gg.h"
#include "windows/xy/xy.h"
#include "windows/xy/xy_fit.h"

namespace lum {
namespace {

Dataset two_rate() {
    const std::vector<std::uint8_t> bytes = test::build_ld(test::two_rate_ld()).bytes;
    Result<Dataset> r = parse_motec_ld(Bytes(bytes), "two_rate.ld");
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::move(r).value() : Dataset{};
}

// The text of the last frame that starts with `head`, or "" when none.
std::string text_starting(const test::GuiHarness& h, std::string_view head) {
    for (const ui::TextRecord& t : h.last().texts)
        if (t.text.starts_with(head)) return t.text;
    for (const PaintShape& s : h.last().shapes)
        if (s.kind == PaintShape::Kind::Text && s.text.starts_with(head)) return s.text;
    return "";
}

struct Host : test::WindowHost {
    Host(WindowKind kind, bool x_side) : WindowHost(kind, two_rate()) {
        add_curve(0, Rgba{200, 80, 80, 255}, x_side);
        add_curve(1, Rgba{80, 200, 80, 255});
        start();
    }
};

TEST(XyTwoRate, ReadOutsEqualTheTimeGraphsAtTheCursor) {
    test::LangGuard g(Lang::En);
    Host time(WindowKind::Time, false), xy(WindowKind::Xy, true), gg(WindowKind::Gg, false);
    ASSERT_EQ(xy.ds.channels.size(), 2u);
    ASSERT_EQ(xy.ds.channels[1].time->size(), 3001u);
    // On engine-speed instants between speed samples, on shared instants, and at both ends.
    for (const double cursor : {617 * (1.0 / 50), 12.35, 33.0 + 3 * (1.0 / 50), 0.0, 60.0}) {
        for (Host* h : {&time, &xy, &gg}) {
            h->cursor = cursor;
            h->h.frame(h->body);
        }
        for (const char* head : {"Ground Speed [km/h] = ", "Engine RPM [rpm] = "}) {
            const std::string want = text_starting(time.h, head);
            ASSERT_FALSE(want.empty()) << head << cursor;
            EXPECT_EQ(text_starting(xy.h, head), want) << cursor;
            EXPECT_EQ(text_starting(gg.h, head), want) << cursor;
        }
    }
}

TEST(XyTwoRate, PairsFitAndDensityTakeEngineSpeedAtTheSpeedInstants) {
    Host xy(WindowKind::Xy, true);
    PlotCurve& x = xy.w.xy_x_curves[0];
    PlotCurve& rpm = xy.w.curves[0];
    const auto xv = curve_values(x, xy.ds);
    const XyPairs pairs = xy_paired_values(rpm, x, xy.ds);
    const auto paired = pairs.y;
    ASSERT_EQ(paired.size(), xv.size());
    // Engine speed is 60 × speed at one instant (each rounded to a whole unit).
    for (std::size_t i = 0; i < xv.size(); i += 37) EXPECT_NEAR(paired[i], 60.0 * xv[i], 60.0) << i;
    // Paired once: the next frames read the same values.
    xy.h.frames(2, xy.body);
    EXPECT_EQ(xy_paired_values(rpm, x, xy.ds).y.data(), paired.data());
    // A new preparation pairs again.
    prepare_curve_data(rpm, xy.ds);
    EXPECT_NE(xy_paired_values(rpm, x, xy.ds).y.data(), paired.data());

    rpm.best_fit = 1;
    update_xy_fit(rpm, x, xy.ds);
    ASSERT_TRUE(rpm.fit_coeffs);
    EXPECT_NEAR((*rpm.fit_coeffs)[1], 60.0, 0.1);
    EXPECT_NEAR((*rpm.fit_coeffs)[0], 0.0, 15.0);

    // Every pair of the density lies on the line: no cell far from the diagonal holds one.
    const XyDensity d = xy_density(xv, xy_paired_values(rpm, x, xy.ds).y, xy_value_range(x), xy_value_range(rpm), 12, 9);
    EXPECT_EQ(d.total, xv.size());
    for (std::size_t r = 0; r < 9; ++r)
        for (std::size_t c = 0; c < 12; ++c)
            if (std::abs(double(r) / 9.0 - double(c) / 12.0) > 0.25) {
                EXPECT_EQ(d.at(c, r), 0u) << c << "," << r;
            }
}

TEST(XyTwoRate, ChannelsOfOneRateStillPairByIndex) {
    // Equal times in buffers of their own, and the very same storage.
    Dataset ds;
    Channel a, b;
    a.name = "a";
    b.name = "b";
    a.time = std::vector<double>{0.0, 0.1, 0.2};
    b.time = a.time;
    a.values = {1, 2, 3};
    b.values = {4, 5, 6};
    ds.channels = {a, b};
    PlotCurve x = new_plot_curve(0, Rgba{}), y = new_plot_curve(1, Rgba{});
    prepare_curve_data(x, ds);
    prepare_curve_data(y, ds);
    EXPECT_TRUE(xy_same_axis(y, x, ds));
    EXPECT_EQ(xy_paired_values(y, x, ds).y.data(), ds.channels[1].values.data());
    EXPECT_EQ(xy_paired_values(x, x, ds).y.data(), ds.channels[0].values.data());
    // One time differs: resampled at the X instants, NaN outside the Y axis.
    ds.channels[1].time = std::vector<double>{0.05, 0.15, 0.25};
    prepare_curve_data(y, ds);
    EXPECT_FALSE(xy_same_axis(y, x, ds));
    const XyPairs pairs = xy_paired_values(y, x, ds);
    const auto p = pairs.y;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(std::isnan(p[0]));
    EXPECT_DOUBLE_EQ(p[1], 4.5);
    EXPECT_DOUBLE_EQ(p[2], 5.5);
}

}  // namespace
}  // namespace lum
