// The rainfall window's data: lengths and ranges, the view range, the image's rows and colours,
// when a lane is rebuilt, recoloured or left alone, and the geometry and texts of the lanes.
#include "windows/spectral/rainfall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/text.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "support/instrument_fixtures.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

// Checks the rainfall functions on plain data, with no GUI frame and no texture. Small recordings
// become windows, a refresh fills one cache entry per curve, and the entries' levels, pixels and
// times are compared with values worked out by hand. Powers turn into dB levels, levels into a
// place on the heat ramp, and that place into four bytes of colour. The levels stay in the cache,
// so a new dynamic range needs only the last two stages. The refresh tests depend on order, as
// each refresh is judged against what the one before it left.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

using test::LangGuard;

// A 20 s chirp at 200 Hz on the shared axis and a 3-sample channel.
Dataset chirp() { return test::chirp_and_stub(20.0, 200.0, 2.0, 2.0); }

// Channel numbers are not checked against the dataset here, which lets a test ask for one that
// does not exist.
PlotWindow rain_window(const Dataset& ds, std::vector<std::size_t> channels) {
    return test::window_on(WindowKind::Rainfall, ds, channels, Rgba{200, 100, 50, 255}, 4, "R");
}

TEST(RainfallData, LengthsAndRanges) {
    struct Len {
        std::uint64_t stored, used;
    };
    // Lengths end up as powers of two from 64 to 4096: 100 goes up to 128, while 5000 comes down
    // to 4096. The two huge values must reach the upper limit without wrapping in a narrower type
    // or while being rounded up.
    for (const Len& c : std::vector<Len>{{0, 64}, {1, 64}, {100, 128}, {4096, 4096}, {5000, 4096},
                                          {(1ull << 32) - 1, 4096}, {std::numeric_limits<std::uint64_t>::max(), 4096}})
        EXPECT_EQ(rainfall_effective_fft_length(c.stored), c.used) << c.stored;
    struct Db {
        float stored, used;
    };
    // The range is held between 20 and 140 dB. NaN passes through an ordinary clamp, so it needs
    // its own fallback of 80.
    for (const Db& c : std::vector<Db>{{10.0f, 20.0f}, {200.0f, 140.0f}, {80.0f, 80.0f}, {NaNf, 80.0f}})
        EXPECT_EQ(rainfall_dynamic_range(c.stored), c.used) << c.stored;

    Dataset ds = chirp();
    PlotWindow w = rain_window(ds, {0});
    EXPECT_EQ(rainfall_view_range(w, ds), (Range2{0.0, 20.0}));
    w.linked_zoom = Range2{5.0, 8.0};
    EXPECT_EQ(rainfall_view_range(w, ds), (Range2{5.0, 8.0}));
    w.linked_zoom = Range2{8.0, 5.0};  // inverted: ignored
    EXPECT_EQ(rainfall_view_range(w, ds), (Range2{0.0, 20.0}));
    // A valid zoom is put back first, so that turning off following is the sole reason it is
    // ignored.
    w.linked_zoom = Range2{5.0, 8.0};
    w.rain_follow = false;
    EXPECT_EQ(rainfall_view_range(w, ds), (Range2{0.0, 20.0}));
    // With no time axis the range is still one unit wide, never empty.
    ds.time.clear();
    EXPECT_EQ(rainfall_view_range(w, ds), (Range2{0.0, 1.0}));
}

TEST(RainfallData, ImageRowsRunFromNyquistDown) {
    SpectrogramColumns sg;
    // Powers are stored column by column, so the width is 6 / 3 = 2.
    sg.bins = 3;
    // Two columns; bin k of column c holds 10^(c + k).
    sg.powers = {1.0f, 10.0f, 100.0f, 10.0f, 100.0f, 1000.0f};
    const RainfallLevels lv = rainfall_levels(sg);
    ASSERT_EQ(lv.width, 2u);
    ASSERT_EQ(lv.height, 3u);
    // Levels are stored row by row. Row 0 takes bin 2 of both columns, powers 100 and 1000, giving
    // 20 and 30 dB; the last row takes bin 0, giving 0 and 10 dB.
    EXPECT_FLOAT_EQ(lv.top, 30.0f);
    // Row 0 is the highest bin.
    const std::vector<float> want{20.0f, 30.0f, 10.0f, 20.0f, 0.0f, 10.0f};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(lv.levels[i], want[i], 1e-5) << i;

    // Zero and NaN powers count as -300 dB; a NaN is never the peak.
    sg.powers = {0.0f, NaNf, 4.0f, 4.0f, 4.0f, 4.0f};
    // The flip decides the indexes below: the zero is bin 0 of column 0, so it lands in row 2 at 2
    // * 2 + 0 = 4, and the NaN in bin 1 lands at index 2.
    const RainfallLevels eq = rainfall_levels(sg);
    EXPECT_NEAR(eq.top, 10.0 * std::log10(4.0), 1e-6);
    EXPECT_FLOAT_EQ(eq.levels[4], -300.0f);
    EXPECT_FLOAT_EQ(eq.levels[2], -300.0f);
    std::vector<std::uint8_t> px;
    rainfall_pixels(eq.levels, eq.top, 80.0f, px);
    ASSERT_EQ(px.size(), 24u);
    const Rgba hot = heat_color_straight(1.0f), cold = heat_color_straight(0.0f);
    // Equal powers take the hottest colour, straight (not premultiplied) with alpha 190.
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), hot);
    EXPECT_EQ(hot, (Rgba{224, 58, 58, 190}));
    EXPECT_EQ((Rgba{px[16], px[17], px[18], px[19]}), cold);
    // Halfway down the range.
    rainfall_pixels(std::vector<float>{-10.0f}, 30.0f, 80.0f, px);
    // The range starts at 30 - 80 = -50 dB, so -10 dB lies 40 / 80 = 0.5 of the way up. The output
    // vector is reused and must be overwritten from its start.
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), heat_color_straight(0.5f));
}

// Every pixel is the ramp at its own level, whatever table makes it fast: a dense sweep over the
// range (and past both ends) for a few ranges and peaks.
TEST(RainfallData, EveryPixelIsTheRampOfItsLevel) {
    struct Case {
        float top, range;
    };
    for (const Case& c : std::vector<Case>{{30.0f, 80.0f}, {-12.3f, 20.0f}, {151.7f, 140.0f}, {0.0f, 33.0f}}) {
        std::vector<float> levels;
        // One dB is added beyond each end, so both clamps are crossed. For a top of 30 and a range
        // of 80 the sweep goes from -51 to 31 dB.
        const float lo = c.top - c.range - 1.0f, hi = c.top + 1.0f;
        for (int i = 0; i <= 200000; ++i) levels.push_back(lo + (hi - lo) * float(i) / 200000.0f);
        levels.push_back(NaNf);
        std::vector<std::uint8_t> px;
        rainfall_pixels(levels, c.top, c.range, px);
        ASSERT_EQ(px.size(), levels.size() * 4);
        // Mismatches are counted, so a bad table gives one failure per case and not up to 200002.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const float x = rainfall_heat_x(levels[i], c.top, c.range);
            // The position is worked out again in double, independently of the function. NaN has
            // no position to compare, but its pixel must still match the ramp at whatever position
            // the function returns.
            const double plain = (double(levels[i]) - (double(c.top) - double(c.range))) / double(c.range);
            if (!std::isnan(plain)) {
                ASSERT_NEAR(x, std::clamp(plain, 0.0, 1.0), 1e-6) << levels[i];
            }
            const Rgba want = heat_color_straight(x);
            if (Rgba{px[4 * i], px[4 * i + 1], px[4 * i + 2], px[4 * i + 3]} != want) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << c.top << " " << c.range;
    }
}

TEST(RainfallData, RebuildRecolourOrKeep) {
    const Dataset ds = chirp();
    PlotWindow w = rain_window(ds, {0, 1, 8});
    RainfallRefresh r = refresh_rainfall_states(w, ds);
    // Lanes that fail are not counted as rebuilt, although each still gets a cache entry, which
    // keeps entries and curves at the same index.
    EXPECT_EQ(r.rebuilt, 1u);
    ASSERT_EQ(w.rain_cache.size(), 3u);
    const RainfallCurveState& st = w.rain_cache[0];
    ASSERT_TRUE(st.built);
    EXPECT_FALSE(w.rain_cache[1].built);  // too short
    EXPECT_FALSE(w.rain_cache[2].built);  // no channel
    EXPECT_EQ(st.height, 128u);           // 256 by default
    // 20 s at 200 Hz gives 4001 samples. Windows of 256 advance by 128, so (4001 - 256) / 128 + 1
    // = 30 columns.
    EXPECT_EQ(st.width, std::size_t((4001 - 256) / 128 + 1));
    EXPECT_NEAR(st.sample_rate, 200.0, 1e-9);
    // A column is dated at the middle of its window: 128 samples at 200 Hz is 0.64 s.
    EXPECT_NEAR(st.first_column_time, 128 / 200.0, 1e-9);
    EXPECT_EQ(st.pixels.size(), st.width * st.height * 4);
    EXPECT_EQ(st.levels.size(), st.width * st.height);
    EXPECT_FALSE(st.analysed_until);

    struct Step {
        std::string name;
        std::function<void(PlotWindow&)> change;
        std::size_t rebuilt, recoloured;
    };
    // Changes pile up on the same window, so the order matters. The clamped range is what gets
    // compared: 140 recolours, then 200 clamps to 140 and does nothing. Preparing the curve again
    // forces a rebuild even from the same dataset.
    const std::vector<Step> steps = {
        {"nothing", [](PlotWindow&) {}, 0, 0},
        {"a zoom only moves the images", [](PlotWindow& x) { x.linked_zoom = Range2{2.0, 4.0}; }, 0, 0},
        {"a range that clamps the same", [](PlotWindow& x) { x.rain_db = 150.0f; x.rain_db = 140.0f; }, 0, 1},
        {"the same range again", [](PlotWindow& x) { x.rain_db = 200.0f; }, 0, 0},
        {"a new range", [](PlotWindow& x) { x.rain_db = 40.0f; }, 0, 1},
        {"a new FFT length", [](PlotWindow& x) { x.rain_nfft = 512; }, 1, 0},
        {"a new preparation", [&](PlotWindow& x) { prepare_curve_data(x.curves[0], ds); }, 1, 0},
        {"the failed lanes are tried every frame", [](PlotWindow&) {}, 0, 0},
    };
    for (const Step& s : steps) {
        s.change(w);
        r = refresh_rainfall_states(w, ds);
        EXPECT_EQ(r.rebuilt, s.rebuilt) << s.name;
        EXPECT_EQ(r.recoloured, s.recoloured) << s.name;
    }
    EXPECT_EQ(w.rain_cache[0].height, 256u);
}

TEST(RainfallData, RecolourEqualsRebuild) {
    const Dataset ds = chirp();
    PlotWindow a = rain_window(ds, {0});
    refresh_rainfall_states(a, ds);
    a.rain_db = 33.0f;
    ASSERT_EQ(refresh_rainfall_states(a, ds).recoloured, 1u);
    PlotWindow b = rain_window(ds, {0});
    b.rain_db = 33.0f;
    ASSERT_EQ(refresh_rainfall_states(b, ds).rebuilt, 1u);
    // One image is recoloured from kept levels, the other built directly at 33 dB; they must agree
    // byte for byte.
    EXPECT_EQ(a.rain_cache[0].pixels, b.rain_cache[0].pixels);
}

TEST(RainfallData, GeometryAndTexts) {
    const Range2 view{10.0, 30.0};
    struct Click {
        float x;
        double t;
    };
    // x = 300 is halfway across 400 points from 100, so 10 + 20 * 0.5 = 20. Clicks outside the
    // lane stick to the nearest end.
    for (const Click& c : std::vector<Click>{{100.0f, 10.0}, {500.0f, 30.0}, {300.0f, 20.0}, {50.0f, 10.0}, {900.0f, 30.0}})
        EXPECT_DOUBLE_EQ(rainfall_click_time(view, 100.0f, 400.0f, c.x), c.t) << c.x;
    EXPECT_DOUBLE_EQ(rainfall_click_time(view, 100.0f, 0.0f, 100.5f), 20.0);  // a width below 1 counts as 1
    EXPECT_FLOAT_EQ(rainfall_time_x(view, 100.0f, 400.0f, 20.0), 300.0f);
    // A view of no width must not lead to 0 / 0.
    EXPECT_TRUE(std::isfinite(rainfall_time_x(Range2{5.0, 5.0}, 0.0f, 100.0f, 5.0)));

    EXPECT_EQ(rainfall_top_frequency_text(1000.0), "500 Hz");
    EXPECT_EQ(rainfall_top_frequency_text(2.0), "1 Hz");
    EXPECT_EQ(rainfall_top_frequency_text(0.5), "0.25 Hz");
    // A rate of zero gives no text at all, not "0 Hz".
    EXPECT_FALSE(rainfall_top_frequency_text(0.0));

    LangGuard en(Lang::En);
    Dataset ds;
    Channel c;
    c.name = "long";
    c.time = std::vector<double>{0.0};
    // The 1 ms steps far outnumber the two long gaps around them, yet the axis runs to 7200 s. The
    // label must then tell that the analysis ended early, at 4000 s.
    for (int i = 0; i < 300; ++i) c.time->push_back(3600.0 + i * 0.001);
    c.time->push_back(7200.0);
    c.values.assign(c.time->size(), 0.0);
    ds.channels = {c};
    PlotWindow w = rain_window(ds, {0});
    refresh_rainfall_states(w, ds);
    ASSERT_TRUE(w.rain_cache[0].built);
    EXPECT_EQ(rainfall_lane_label(w.curves[0], ds, w.rain_cache[0]), "long — analysed up to 4000.0 s");
}

}  // namespace
}  // namespace lum
