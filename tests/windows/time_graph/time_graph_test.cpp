// Time-graph decisions without a frame: the view of a frame, the keys and their history, the
// read-out texts and placements, the lap labels, box zoom and the value read at the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/compare.h"
#include "support/instrument_fixtures.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/time_graph.h"

namespace lum {
namespace {

// Stands for "no value" in the expected columns. NaN compares unequal even to itself, so tests
// that expect it must branch on std::isnan instead of using EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Curve i reads channel i. No Dataset is attached, so a test that reads values has to build one
// whose channel order matches these indices.
PlotWindow window_with_curves(std::size_t n) {
    std::vector<PlotCurve> curves;
    for (std::size_t i = 0; i < n; ++i) curves.push_back(new_plot_curve(i, Rgba{}));
    return new_plot_window(1, "w", std::move(curves), YLayout{});
}

// Taking a pointer to member lets the case tables below name a key as data. The other flags keep
// their defaults, so one press is tested at a time.
TimeKeys only(bool TimeKeys::*key) {
    TimeKeys k;
    k.*key = true;
    return k;
}

TEST(TimeGraphView, FrameViewZoomsImposesAndClamps) {
    const Range2 data{0.0, 100.0};
    struct Case {
        const char* what;
        Range2 bounds;
        double cursor, scroll;
        bool active;
        std::optional<Range2> imposed;
        Range2 expected;
    };
    // A scroll of 100 gives exp(-0.25), about 0.779. A view of 10 to 30 zoomed about 20 therefore
    // keeps 7.79 on either side, which is 12.21 to 27.79.
    const double k_in = std::exp(-0.0025 * 100.0);
    // Bounds that stick out at one end are moved with their width kept: -5 to 15 is 20 wide and
    // becomes 0 to 20. Only a range wider than the data is cut down to it. A cursor outside the
    // view is first brought to the nearer edge, so a cursor at 2 zooms 10 to 30 about 10 and the
    // left edge stays put.
    const Case cases[] = {
        {"wider than the data becomes the data", {-10, 150}, 0, 0, false, {}, {0, 100}},
        {"starting before lo is moved, not shrunk", {-5, 15}, 0, 0, false, {}, {0, 20}},
        {"ending after hi is moved left", {90, 110}, 0, 0, false, {}, {80, 100}},
        {"imposed range is taken in order", {10, 20}, 0, 0, false, Range2{40, 30}, {30, 40}},
        {"scroll zooms about the cursor", {10, 30}, 20, 100, true, {}, {20 - 10 * k_in, 20 + 10 * k_in}},
        {"cursor left of the view zooms about the left edge", {10, 30}, 2, 100, true, {}, {10, 10 + 20 * k_in}},
        {"scroll ignored when the plot is not active", {10, 30}, 20, 100, false, {}, {10, 30}},
    };
    for (const Case& c : cases) {
        const ViewStep s = time_view_step(c.bounds, c.cursor, c.scroll, 1.0, c.active, c.imposed, data);
        EXPECT_NEAR(s.view[0], c.expected[0], 1e-12) << c.what;
        EXPECT_NEAR(s.view[1], c.expected[1], 1e-12) << c.what;
        // The flag must agree with an exact comparison, so a view that was merely clamped also
        // counts as changed, while the ignored scroll of the last case does not.
        EXPECT_EQ(s.changed, s.view != c.bounds) << c.what;
    }
}

TEST(TimeGraphKeys, ViewHistoryKeepsFiftyEntriesAndUndoRedoWalkIt) {
    PlotWindow w = window_with_curves(1);
    const Range2 data{0, 1000};
    // The history records the view handed in, not the zoomed result. Giving each press its own
    // left end, 0 to 50, shows which entry was dropped: 51 presses leave the entries that start at
    // 1 to 50.
    for (int i = 0; i < 51; ++i) apply_time_keys(only(&TimeKeys::plus), 500, 0.01, w, {double(i), 1000.0}, data);
    ASSERT_EQ(w.view_undo.size(), 50u);
    EXPECT_EQ(w.view_undo.front(), (Range2{1.0, 1000.0}));  // the first press's range dropped
    EXPECT_EQ(w.view_undo.back(), (Range2{50.0, 1000.0}));

    const Range2 now{400, 600};
    // Undo moves one entry between the lists: the newest saved range, 50 to 1000, is imposed and
    // the view now shown goes to redo. That leaves 49 and 1.
    apply_time_keys(only(&TimeKeys::ctrl_z), 500, 0.01, w, now, data);
    EXPECT_EQ(w.imposed_range, (Range2{50.0, 1000.0}));
    EXPECT_EQ(w.view_undo.size(), 49u);
    ASSERT_EQ(w.view_redo.size(), 1u);
    // The view passed in is the one the undo imposed, as it would be on the next frame. Redo puts
    // it back on the undo list, which returns to 50 entries.
    apply_time_keys(only(&TimeKeys::ctrl_y), 500, 0.01, w, {50.0, 1000.0}, data);
    EXPECT_EQ(w.imposed_range, now);  // back to what was shown before the undo
    EXPECT_EQ(w.view_undo.size(), 50u);
    EXPECT_TRUE(w.view_redo.empty());

    // This undo fills redo again. Without it the list would already be empty and the check after
    // the minus key would prove nothing.
    apply_time_keys(only(&TimeKeys::ctrl_z), 500, 0.01, w, now, data);
    apply_time_keys(only(&TimeKeys::minus), 500, 0.01, w, now, data);
    EXPECT_TRUE(w.view_redo.empty()) << "a new zoom after an undo empties redo";

    // With no history an undo must do nothing at all: it imposes no range, and it does not put the
    // present view on redo either.
    PlotWindow fresh = window_with_curves(1);
    apply_time_keys(only(&TimeKeys::ctrl_z), 500, 0.01, fresh, now, data);
    EXPECT_FALSE(fresh.imposed_range.has_value());
    EXPECT_TRUE(fresh.view_redo.empty());
}

TEST(TimeGraphKeys, ZoomKeysAndHomeStayInsideTheData) {
    const Range2 data{0, 100};
    struct Case {
        const char* what;
        bool TimeKeys::*key;
        double cursor;
        Range2 view, expected;
    };
    // Plus scales the distances from the cursor by 0.6, so 40 to 60 about 50 becomes 44 to 56. A
    // cursor left of the view counts as the left edge: 20 wide becomes 12 wide, from 40 to 52.
    // Minus divides by 0.6: about 95, the 15 on the left becomes 25 and the 3 on the right becomes
    // 5, giving 70 to 100.
    const Case cases[] = {
        {"plus about the cursor", &TimeKeys::plus, 50, {40, 60}, {44, 56}},
        {"plus with the cursor left of the view", &TimeKeys::plus, 0, {40, 60}, {40, 52}},
        {"minus near the end stops at hi", &TimeKeys::minus, 95, {80, 98}, {70, 100}},
        {"home shows the data", &TimeKeys::home, 5, {40, 60}, {0, 100}},
    };
    for (const Case& c : cases) {
        PlotWindow w = window_with_curves(1);
        apply_time_keys(only(c.key), c.cursor, 0.01, w, c.view, data);
        // Has to be an ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(w.imposed_range) << c.what;
        EXPECT_NEAR((*w.imposed_range)[0], c.expected[0], 1e-9) << c.what;
        EXPECT_NEAR((*w.imposed_range)[1], c.expected[1], 1e-9) << c.what;
        // Home saves the previous view just as the zoom keys do, so it can be undone as well.
        EXPECT_EQ(w.view_undo, std::vector<Range2>{c.view}) << c.what;
    }
}

TEST(TimeGraphKeys, CursorDatumSelectionAndWindows) {
    const Range2 data{0, 100}, view{0, 100};
    PlotWindow w = window_with_curves(3);

    // The result is the cursor's new time, one step of 0.5 away, or nothing when no arrow key is
    // down. With both arrows down the step goes right instead of cancelling out.
    TimeKeys both;
    both.left = both.right = true;
    EXPECT_EQ(apply_time_keys(both, 10, 0.5, w, view, data), 10.5) << "right wins";
    EXPECT_EQ(apply_time_keys(only(&TimeKeys::left), 10, 0.5, w, view, data), 9.5);
    EXPECT_FALSE(apply_time_keys(TimeKeys{}, 10, 0.5, w, view, data).has_value());

    // The datum takes the cursor's time at the moment of the press. Ctrl+D is a flag of its own
    // and clears the datum whatever the cursor's time is.
    apply_time_keys(only(&TimeKeys::d), 12, 0.5, w, view, data);
    EXPECT_EQ(w.datum, 12.0);
    apply_time_keys(only(&TimeKeys::ctrl_d), 12, 0.5, w, view, data);
    EXPECT_FALSE(w.datum.has_value());

    // The text field opens already filled with the cursor's time, rounded to three decimals.
    apply_time_keys(only(&TimeKeys::insert), 12.3456, 0.5, w, view, data);
    EXPECT_TRUE(w.goto_open);
    EXPECT_EQ(w.goto_text, "12.346");

    apply_time_keys(only(&TimeKeys::h), 0, 0.5, w, view, data);  // nothing selected: nothing hidden
    for (const PlotCurve& c : w.curves) EXPECT_FALSE(c.hidden);
    std::vector<std::size_t> seen;
    // Four presses over three curves cover the whole cycle: from no selection to 0, then 1, 2 and
    // round to 0 again. Curve 0 is left selected, which the hide and escape checks below rely on.
    for (int i = 0; i < 4; ++i) {
        apply_time_keys(only(&TimeKeys::tab), 0, 0.5, w, view, data);
        seen.push_back(*w.selected_curve);
    }
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 0}));
    apply_time_keys(only(&TimeKeys::h), 0, 0.5, w, view, data);
    EXPECT_TRUE(w.curves[0].hidden);

    // Escape works in stages. While a datum click is armed, the first press only disarms it and
    // the selection survives; a second press is needed to clear the selection.
    w.datum_by_click = true;
    apply_time_keys(only(&TimeKeys::escape), 0, 0.5, w, view, data);
    EXPECT_FALSE(w.datum_by_click);
    EXPECT_EQ(w.selected_curve, 0u) << "escape only disarms the datum click";
    apply_time_keys(only(&TimeKeys::escape), 0, 0.5, w, view, data);
    EXPECT_FALSE(w.selected_curve.has_value());

    // With no curves there is no index to step to, so Tab must leave the selection empty.
    PlotWindow empty = window_with_curves(0);
    apply_time_keys(only(&TimeKeys::tab), 0, 0.5, empty, view, data);
    EXPECT_FALSE(empty.selected_curve.has_value());

    // A configured step of zero would make the arrow keys useless, so the step has a floor of
    // 1e-4.
    PlotWindow slow = window_with_curves(1);
    slow.step_ms = 0.0;
    EXPECT_DOUBLE_EQ(cursor_key_step(slow), 1e-4);
}

// The two floats are the pointer's motion. Either axis is enough and the sign does not matter, but
// with the first argument false even a large motion is ignored.
TEST(TimeGraphCursor, PointerMovesTheCursorOnlyWhenItMoved) {
    EXPECT_TRUE(pointer_moves_cursor(true, 1.0f, 0.0f));
    EXPECT_TRUE(pointer_moves_cursor(true, 0.0f, -2.0f));
    EXPECT_FALSE(pointer_moves_cursor(true, 0.0f, 0.0f)) << "a resting pointer keeps the key step";
    EXPECT_FALSE(pointer_moves_cursor(false, 5.0f, 5.0f));
}

TEST(TimeGraphCursor, SettledKeyStepsAreClampedAndSnapped) {
    Dataset ds;
    ds.time = {0.0, 1.0, 2.0};
    Channel c;
    c.name = "a";
    c.values = {1, 2, 3};
    ds.channels = {c};
    PlotWindow w = window_with_curves(1);
    // Snapping is still off here, so these two lines test the clamp to the range of 0 to 2 alone.
    // Once it is on, 1.4 goes to the nearest sample time, 1.0.
    EXPECT_DOUBLE_EQ(settle_cursor(5.0, w, ds, {0, 2}), 2.0);
    EXPECT_DOUBLE_EQ(settle_cursor(-1.0, w, ds, {0, 2}), 0.0);
    w.snap_auto = true;
    EXPECT_DOUBLE_EQ(settle_cursor(1.4, w, ds, {0, 2}), 1.0);
}

TEST(TimeGraphReadout, ValueAtTheCursorReadsTheNearestSampleOnAnyAxis) {
    Dataset ds;
    ds.time = {0.0, 1.0, 2.0, 3.0};
    Channel a;
    a.name = "a";
    a.values = {10, 11, 12, 13};
    // Times of 0, 5, 1 break the ascending order that a binary search depends on. Which sample is
    // found is left open; the loop at the end only demands one of the stored values.
    Channel back;  // an axis that steps back must not read past its ends
    back.name = "back";
    back.values = {1, 2, 3};
    back.time = std::vector<double>{0.0, 5.0, 1.0};
    Channel shortv;  // fewer values than times
    shortv.name = "short";
    shortv.values = {7};
    Channel empty;
    empty.name = "empty";
    // An axis that is present but empty differs from none at all: channels a and short have no
    // axis of their own and use the dataset's times.
    empty.time = std::vector<double>{};
    ds.channels = {a, back, shortv, empty};
    struct Case {
        std::size_t channel;
        double shift, u, expected;
    };
    // Each row gives channel, shift, position and expected value. With a shift of 1, position 2.0
    // looks up time 1.0 and reads 11. On the short channel, position 3.0 finds index 3 of the
    // shared times, but only one value exists, so the answer is NaN and not the last value.
    const Case cases[] = {
        {0, 0, 1.5, 11},    // halfway reads the earlier sample
        {0, 0, 1.51, 12},
        {0, 0, -4, 10},     // before the first sample
        {0, 0, 99, 13},     // after the last one
        {0, 1.0, 2.0, 11},  // shifted curve reads u - shift
        {2, 0, 3.0, kNaN},  // index past the values
        {3, 0, 1.0, kNaN},  // empty axis
        {7, 0, 1.0, kNaN},  // channel gone
    };
    for (const Case& c : cases) {
        PlotCurve curve = new_plot_curve(c.channel, Rgba{});
        curve.shift_x = c.shift;
        const double v = curve_value_at(curve, ds, c.u);
        if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(v)) << c.channel << " at " << c.u;
        else EXPECT_EQ(v, c.expected) << c.channel << " at " << c.u;
    }
    // These positions lie before, between and beyond the times of the unordered axis, so the
    // search is tried at its ends as well as inside.
    for (double u : {-1.0, 0.5, 2.5, 4.0, 6.0}) {
        const double v = curve_value_at(new_plot_curve(1, Rgba{}), ds, u);
        EXPECT_TRUE(v == 1 || v == 2 || v == 3) << u;
    }
}

TEST(TimeGraphReadout, RowAndTimeTexts) {
    EXPECT_EQ(readout_text("speed [km/h]", 12.34567, std::nullopt, false), "speed [km/h] = 12.346");
    // The delta is the value less the datum's value, 12.0 - 10.5, and carries its sign even when
    // positive. The fourth argument adds the leading mark.
    EXPECT_EQ(readout_text("speed", 12.0, 10.5, false), "speed = 12.000  Δ+1.500");
    EXPECT_EQ(readout_text("speed", 9.0, 10.5, true), "▶ speed = 9.000  Δ-1.500");
    EXPECT_EQ(readout_text("empty", kNaN, 1.0, false), "empty = NaN") << "no delta without a value";
    // A datum without a value drops the delta in the same way as having no datum.
    EXPECT_EQ(readout_text("x", 1.0, kNaN, false), "x = 1.000");
    // The last argument sets the decimals of both the value and its delta; when left out it is
    // three.
    EXPECT_EQ(readout_text("speed", 12.0, 10.5, false, 1), "speed = 12.0  Δ+1.5");
    // Shortened values keep three significant digits.
    const std::pair<double, int> decimals[] = {{1858.0, 0}, {-1858.0, 0}, {30.611, 1}, {5.2, 2},
                                               {0.611, 3},  {0.0004, 3},  {0.0, 0},     {kNaN, 0}};
    // The sign is ignored and the count never passes three: 30.611 needs one decimal for 30.6 and
    // 5.2 needs two for 5.20, while 0.0004 stays at three although no significant digit is then
    // left. Zero and NaN take none.
    for (auto [v, d] : decimals) EXPECT_EQ(fewest_decimals(v), d) << v;
    EXPECT_EQ(cursor_time_text(12.3456, std::nullopt), "12.346 s");
    EXPECT_EQ(cursor_time_text(12.0, 13.0), "12.000 s  Δ-1.000 s");
}

TEST(TimeGraphReadout, PlacementsStayInsideThePlot) {
    struct Case {
        float cursor_x, w, left, right, expected;
    };
    // The box starts at cursor - width / 2, here 500 - 50 = 450, and is then held between left and
    // right - width. In the last row that upper limit is 160 - 100 = 60, below the left edge of
    // 100, so the left edge has to win. std::clamp must not be called with limits crossed like
    // this.
    const Case boxes[] = {
        {500, 100, 100, 900, 450},  // centred on the cursor
        {100, 100, 100, 900, 100},  // cursor at the left edge
        {900, 100, 100, 900, 800},  // at the right edge
        {150, 100, 100, 160, 100},  // plot narrower than the box: from the left edge
    };
    for (const Case& c : boxes) EXPECT_FLOAT_EQ(cursor_box_left(c.cursor_x, c.w, c.left, c.right), c.expected);
    // The side modes keep 8 from the frame: 900 - 80 - 8 = 812 and 100 + 8 = 108. Follow keeps 14
    // from the cursor. At 850 the row would end at 944, past the frame, so it goes to the other
    // side: 850 - 14 - 80 = 756.
    EXPECT_FLOAT_EQ(readout_left(ValueMode::Right, 80, 100, 900, 500), 812);
    EXPECT_FLOAT_EQ(readout_left(ValueMode::Left, 80, 100, 900, 500), 108);
    EXPECT_FLOAT_EQ(readout_left(ValueMode::Follow, 80, 100, 900, 500), 514);
    EXPECT_FLOAT_EQ(readout_left(ValueMode::Follow, 80, 100, 900, 850), 756) << "flips left near the right edge";
}

TEST(TimeGraphReadout, RowsNeverCoverEachOtherNorLeaveTheirBand) {
    struct Layout {
        const char* name;
        float left, right, top, bottom;  // the frame's sides and the band between time box and hint
        std::size_t rows;
        bool lanes;
    };
    const Layout layouts[] = {
        {"tile", 0, 300, 30, 140, 4, false},        {"tile in lanes", 0, 300, 30, 140, 4, true},
        {"large", 0, 1100, 30, 650, 3, false},      {"large in lanes", 0, 1100, 30, 650, 6, true},
        {"low strip", 100, 900, 40, 90, 8, false},  {"many lanes in a tile", 0, 320, 30, 200, 10, true},
        {"one row", 50, 400, 30, 300, 1, false},
    };
    using R = std::array<float, 4>;
    // Rectangles are left, top, right, bottom. The comparisons are strict, so rows that only share
    // an edge do not count as overlapping.
    const auto overlap = [](const R& a, const R& b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; };
    // Seven layouts, three modes and three cursor positions make 63 combinations. They are checked
    // against rules rather than exact positions, so the spacing can change without touching this
    // test.
    for (const Layout& l : layouts)
        for (const ValueMode mode : {ValueMode::Right, ValueMode::Left, ValueMode::Follow})
            for (const float cursor : {0.1f, 0.5f, 0.97f}) {
                std::vector<ReadoutRow> rows;
                for (std::size_t i = 0; i < l.rows; ++i) {
                    // Widths run through 60, 85, 110 and 135, so that rows stacked or set side by
                    // side do not line up by chance. In lanes the first lane starts at 10, above
                    // the band's top of 30, so that row has to be pushed down into the band.
                    ReadoutRow r{60.0f + 25.0f * float(i % 4), 14.0f, std::nullopt};
                    // Lanes split the frame from its top (above the band) downwards.
                    if (l.lanes) r.lane_top = 10.0f + float(i) * (l.bottom + 10.0f - 10.0f) / float(l.rows);
                    rows.push_back(r);
                }
                const float cx = l.left + cursor * (l.right - l.left);
                const std::vector<R> rects = readout_rects(rows, mode, l.left, l.right, l.top, l.bottom, cx);
                ASSERT_EQ(rects.size(), rows.size());
                const std::string where = std::string(l.name) + ", mode " + std::to_string(int(mode)) + ", cursor " +
                                          std::to_string(cursor);
                for (std::size_t i = 0; i < rects.size(); ++i) {
                    // Placement may move a row but not narrow it: the box is the text plus padding
                    // on both sides.
                    EXPECT_FLOAT_EQ(rects[i][2] - rects[i][0], rows[i].width + 2 * kReadoutPad) << where;
                    EXPECT_GE(rects[i][1], l.top) << where << ": row " << i << " under the time box";
                    EXPECT_LE(rects[i][3], l.bottom) << where << ": row " << i << " over the hint";
                    // The lane rule holds only where the row fits between its lane's top and the
                    // end of the band. A lane that starts too low gives way, since staying inside
                    // the band comes first.
                    if (rows[i].lane_top && *rows[i].lane_top + 2 + rows[i].height + 2 * kReadoutPad <= l.bottom) {
                        EXPECT_GE(rects[i][1], *rows[i].lane_top) << where << ": above its lane";
                    }
                    for (std::size_t j = 0; j < i; ++j)
                        EXPECT_FALSE(overlap(rects[i], rects[j])) << where << ": rows " << j << " and " << i;
                }
            }
    // In lanes with room, each row starts at its own lane's top.
    const std::vector<ReadoutRow> lanes{{80, 14, 30.0f}, {80, 14, 130.0f}, {80, 14, 230.0f}};
    const auto rects = readout_rects(lanes, ValueMode::Right, 0, 500, 30, 330, 0);
    // A row sits 2 below the top of its lane: 130 + 2, then 230 + 2.
    EXPECT_FLOAT_EQ(rects[1][1], 132.0f);
    EXPECT_FLOAT_EQ(rects[2][1], 232.0f);
}

TEST(TimeGraphReadout, FittedRowsShortenTheirDigitsThenTheirTextToStayInside) {
    using R = std::array<float, 4>;
    const auto overlap = [](const R& a, const R& b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; };
    // The fields are label, value, value at the datum, selected and lane top. The second entry has
    // both a datum value and the mark, which makes it the longest text and the hardest to fit.
    const std::vector<ReadoutEntry> engine{{"RPM [rpm]", 1858.0, std::nullopt, false, std::nullopt},
                                           {"Wheel Speed [ft/s]", 30.611, 29.0, true, std::nullopt},
                                           {"Eng Oil Pres [V]", 0.611, std::nullopt, false, std::nullopt}};
    struct Case {
        const char* name;
        ReadoutArea area;
        std::size_t rows;
        bool lanes;
    };
    const Case cases[] = {
        {"wide", {60, 1100, 30, 600}, 3, false},         {"three axes in a tile", {380, 500, 100, 260}, 3, false},
        {"one narrow row", {380, 500, 100, 260}, 1, false}, {"low strip", {100, 900, 40, 75}, 3, false},
        {"narrow lanes", {300, 440, 30, 300}, 3, true},    {"very narrow", {300, 400, 30, 300}, 3, false},
    };
    for (const Case& c : cases)
        for (const ValueMode mode : {ValueMode::Right, ValueMode::Left, ValueMode::Follow})
            for (const float at : {0.0f, 0.5f, 1.0f}) {
                std::vector<ReadoutEntry> entries(engine.begin(), engine.begin() + c.rows);
                // The lanes flag sits in the loop condition, so without lanes the loop does not
                // run and lane_top stays unset. Only the copies are changed; engine is used again
                // below.
                for (std::size_t i = 0; c.lanes && i < entries.size(); ++i)
                    entries[i].lane_top = c.area.top + float(i) * (c.area.bottom - c.area.top) / float(c.rows);
                const float cx = c.area.left + at * (c.area.right - c.area.left);
                const ReadoutFit fit = fit_readouts(entries, 12.5f, mode, c.area, cx, test::mono_estimate);
                const std::string where = std::string(c.name) + ", mode " + std::to_string(int(mode)) + ", cursor at " +
                                          std::to_string(at);
                // Both counts are asserted first because the loop below indexes texts and rects
                // together.
                ASSERT_EQ(fit.rects.size(), entries.size()) << where;
                ASSERT_EQ(fit.texts.size(), entries.size()) << where;
                EXPECT_GE(fit.size, kReadoutMinSize) << where;
                for (std::size_t i = 0; i < fit.rects.size(); ++i) {
                    const R& r = fit.rects[i];
                    // The box is measured again from the returned text and size. This catches a
                    // fit that shortens the text afterwards but keeps the rectangle of the longer
                    // one.
                    EXPECT_NEAR(r[2] - r[0], test::mono_estimate(TextFont::Mono, fit.size, fit.texts[i])[0] + 2 * kReadoutPad,
                                1e-3)
                        << where;
                    EXPECT_TRUE(r[0] >= c.area.left && r[2] <= c.area.right && r[1] >= c.area.top && r[3] <= c.area.bottom)
                        << where << ": \"" << fit.texts[i] << "\" leaves the area";
                    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(r, fit.rects[j])) << where << ": " << j << ", " << i;
                }
            }
    // Room enough: the rows as written. A tile: fewer digits, then a smaller text; the label whole.
    const ReadoutArea tile{380, 500, 100, 260};
    ReadoutFit fit = fit_readouts(engine, 12.5f, ValueMode::Right, {60, 1100, 30, 600}, 500, test::mono_estimate);
    EXPECT_EQ(fit.size, 12.5f);
    EXPECT_EQ(fit.texts[0], "RPM [rpm] = 1858.000");
    EXPECT_EQ(fit.texts[1], "▶ Wheel Speed [ft/s] = 30.611  Δ+1.611");
    // In an area 140 wide the three decimals no longer fit, but the bare 1858 does at full size.
    // In the tile, 120 wide, even that needs a smaller text. Digits are therefore given up before
    // size.
    fit = fit_readouts({engine.data(), 1}, 12.5f, ValueMode::Right, {380, 520, 100, 260}, 500, test::mono_estimate);
    EXPECT_EQ(fit.size, 12.5f);
    EXPECT_EQ(fit.texts[0], "RPM [rpm] = 1858");
    fit = fit_readouts({engine.data(), 1}, 12.5f, ValueMode::Right, tile, 500, test::mono_estimate);
    EXPECT_LT(fit.size, 12.5f);
    EXPECT_EQ(fit.texts[0], "RPM [rpm] = 1858");
    // Too narrow for the whole label even at the smallest size: the label is cut, the value kept.
    fit = fit_readouts({engine.data(), 1}, 12.5f, ValueMode::Right, {300, 360, 30, 300}, 330, test::mono_estimate);
    EXPECT_EQ(fit.size, kReadoutMinSize);
    EXPECT_EQ(fit.texts[0], "RP… = 1858");
}

TEST(TimeGraphOverlay, TheCursorIsShownInTheSegmentsOwnTime) {
    // Placed from zero, the first segment covers 0 to 58.9 and the second 2 to 42, so the view's
    // time runs from 0 to 58.9. A cursor inside that span is kept as it is, even 30.0, which also
    // lies within the second segment's own 10 to 50. Beyond it, a segment that holds the time
    // converts it: 281.528 - 223 = 58.528. Failing that, the cursor is clamped to the span.
    std::vector<OverlaySegment> segs(2);
    segs[0].start = 223.0;  // lap 5 of the recording, 58 s long
    segs[0].end = 281.0 + 0.9;
    segs[1].start = 10.0;  // a compared file's lap, 40 s long, moved by 2 s
    segs[1].end = 50.0;
    segs[1].offset = 2.0;
    struct Case {
        double cursor, shown;
        bool second_is_target;
    };
    const Case cases[] = {
        {281.528, 58.528, false},  // an absolute time of the recording's lap
        {30.0, 30.0, false},       // already in the view's time
        {400.0, 58.9, false},      // nowhere: the span's end
        {281.528, 58.528, true},   // only the lap that holds it can place it
        {-5.0, 0.0, false},
    };
    for (const Case& c : cases) {
        // Set for every case, since the segments are shared between them and the flag would
        // otherwise carry over.
        segs[1].drag_target = c.second_is_target;
        EXPECT_NEAR(overlay_cursor(segs, c.cursor), c.shown, 1e-9) << c.cursor;
    }
    // Without segments there is no span to clamp to, so the cursor comes back unchanged.
    EXPECT_EQ(overlay_cursor({}, 281.5), 281.5);
}

TEST(TimeGraphLaps, LinesInsideTheViewAndLabelsAtLeast34PxApart) {
    const Range2 view{0, 100};  // 10 px per second over a 1000 px frame
    // The first lap's start gets no line, so a recording with a single lap shows none.
    EXPECT_TRUE(lap_lines({{1, 0, 50}}, view, 0, 1000).empty());
    // A line stands where a lap starts and carries that lap's number, hence 2 at 50 s.
    auto two = lap_lines({{1, 0, 50}, {2, 50, 100}}, view, 0, 1000);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].number, 2u);
    EXPECT_TRUE(two[0].labelled);
    // The lines fall at 400 and 420 px. The second is too near to take a label but is still drawn.
    auto three = lap_lines({{1, 0, 40}, {2, 40, 42}, {3, 42, 100}}, view, 0, 1000);
    ASSERT_EQ(three.size(), 2u);
    EXPECT_TRUE(three[0].labelled);
    EXPECT_FALSE(three[1].labelled) << "20 px from the labelled line";
    EXPECT_TRUE(lap_lines({{1, 0, 40}, {2, 100, 110}}, view, 0, 1000).empty()) << "start at the view's end";
}

// However many laps a recording holds, a frame draws at most one lap line a pixel column; the
// labelled ones all stay.
TEST(TimeGraphLaps, ThousandsOfLapsInOnePixelDrawOneLine) {
    std::vector<Lap> laps;
    // At 10 px per second these 100000 laps span 0.1 s, about one pixel from 100 px on. The lap
    // added after them starts at 500 px, far enough away for a label of its own.
    for (std::size_t i = 0; i < 100000; ++i) laps.push_back({i + 1, 10.0 + double(i) * 1e-6, 10.0 + double(i + 1) * 1e-6});
    laps.push_back({laps.size() + 1, 50.0, 60.0});
    const std::vector<LapLine> lines = lap_lines(laps, {0.0, 100.0}, 0, 1000);
    ASSERT_EQ(lines.size(), 2u) << "the laps from 10 s, and the one at 50 s";
    // Lap 1 gets no line, so the first one to claim the pixel column is lap 2, and the later ones
    // in that column are dropped.
    EXPECT_EQ(lines[0].number, 2u);
    EXPECT_TRUE(lines[0].labelled && lines[1].labelled);
    EXPECT_EQ(lines[1].number, laps.size());
}

TEST(TimeGraphHint, GoesBesideTheAxisTitleOrInRowsOfItsOwn) {
    // Line 13 high, axis title 56 wide; beside it the line needs 8 + width + 12 left of the title.
    struct Case {
        std::size_t lines;
        float width, frame, body;
        HintPlace want;
    };
    // Rows take 2 + 13 per line + 2, so two lines need 30. A quarter of a body 119 high is 29.75,
    // which is too little; at 120 it is exactly 30 and the hint is shown. A hint that is not shown
    // must also report a height of 0, so that no space is reserved for it.
    const Case cases[] = {
        {1, 350, 800, 400, {true, true, 0}},    // (800 - 56) / 2 = 372 >= 370
        {1, 350, 790, 400, {true, false, 17}},  // 367 < 370: a row of its own, 2 + 13 + 2
        {2, 200, 240, 200, {true, false, 30}},  // two lines never go beside the title
        {2, 200, 240, 119, {}},                 // the rows would take more than a quarter of the body
        {2, 200, 240, 120, {true, false, 30}},
        {3, 100, 150, 400, {}},                 // more lines than a hint may take
        {0, 0, 800, 400, {}},
    };
    for (const Case& c : cases) {
        const HintPlace got = place_hint(c.lines, c.width, 13.0f, c.frame, 56.0f, c.body);
        EXPECT_EQ(got.shown, c.want.shown) << c.lines << " " << c.frame << " " << c.body;
        EXPECT_EQ(got.beside_title, c.want.beside_title) << c.lines << " " << c.frame;
        EXPECT_FLOAT_EQ(got.rows_height, c.want.rows_height) << c.lines << " " << c.frame;
    }
}

TEST(TimeGraphAxes, LabelsStayInsideTheirBand) {
    // The label starts at tick - 6 and is held between 100 and 200 - 12 = 188: tick 103 would give
    // 97 and becomes 100, tick 195 would give 189 and becomes 188.
    struct Case {
        float tick, top;
    };
    // Band 100 to 200, labels 12 high: centred on the tick except at the edges.
    for (const Case c : {Case{150, 144}, Case{100, 100}, Case{103, 100}, Case{200, 188}, Case{195, 188}})
        EXPECT_FLOAT_EQ(axis_label_top(c.tick, 12, 100, 200), c.top) << c.tick;
    // Here the lower limit is 108 - 12 = 96, above the band's top, so the top has to be applied
    // last.
    EXPECT_FLOAT_EQ(axis_label_top(105, 12, 100, 108), 100) << "a band lower than its label: from its top";
}

TEST(TimeGraphMarks, ExtremesMarkedInsideTheFrameClearOfWhatIsThere) {
    const ScreenBox frame{0, 0, 400, 200};
    const PaintPoint text{40, 13};
    struct Case {
        const char* what;
        PaintPoint at;
        bool maximum;
        std::vector<ScreenBox> avoid;
        float tip_y;      // the triangle's corner that points at the extreme
        PaintPoint text;  // top-left
    };
    // The text is first tried 8 to the right of the extreme, then 8 to the left (100 - 8 - 40 =
    // 52), then on the other side vertically. If boxes cover those places too, it moves clear of
    // them: above the box that starts at 70 it lands at 70 - 13 - 1 = 56. The triangle stays at
    // the extreme meanwhile. A point outside the frame is brought to its edge first, so -50 gives
    // the same mark as 0.
    const Case cases[] = {
        {"a maximum with room above", {100, 100}, true, {}, 96, {108, 84}},
        {"a minimum with room below", {100, 100}, false, {}, 104, {108, 106}},
        {"a maximum on the top edge", {100, 0}, true, {}, 4, {108, 6}},
        {"a minimum on the bottom edge", {100, 200}, false, {}, 196, {108, 184}},
        {"a maximum above the frame", {100, -50}, true, {}, 4, {108, 6}},
        {"near the right edge", {390, 100}, true, {}, 96, {342, 84}},
        {"a minimum on the left edge", {0, 100}, false, {}, 104, {13, 106}},  // the triangle whole, 5 in
        {"a read-out row where the text goes", {100, 100}, true, {{95, 70, 300, 95}}, 96, {52, 84}},
        {"rows on both sides above", {100, 100}, true, {{0, 70, 400, 95}}, 96, {108, 106}},
        {"everything at its height covered", {100, 100}, true, {{0, 70, 400, 95}, {0, 100, 400, 125}}, 96, {108, 56}},
    };
    for (const Case& c : cases) {
        const ExtremeMark m = extreme_mark(c.at, c.maximum, text, frame, c.avoid);
        EXPECT_FLOAT_EQ(m.triangle[2][1], c.tip_y) << c.what;
        EXPECT_FLOAT_EQ(m.text_at[0], c.text[0]) << c.what;
        EXPECT_FLOAT_EQ(m.text_at[1], c.text[1]) << c.what;
        const ScreenBox b = extreme_mark_box(m);
        // The mark's box may pass the frame's sides by up to 5, but not its top or bottom.
        EXPECT_TRUE(b[0] >= frame[0] - 5 && b[2] <= frame[2] + 5 && b[1] >= frame[1] && b[3] <= frame[3]) << c.what;
    }
}

TEST(TextFit, NumbersLoseDecimalsThenSize) {
    struct Case {
        float room;  // the text fits when decimals + size does not pass it
        NumberFit fit;
    };
    // Adding decimals and size is a made-up cost in place of real text measuring. It makes the
    // order of attempts visible: with room 14, 3 + 12 fails and 2 + 12 passes, so the size is
    // still untouched.
    const auto tries = [](float room) {
        return fit_numbers(12.0f, 8.0f, [room](int decimals, float size) { return float(decimals) + size <= room; });
    };
    // Size shrinks only once the decimals are gone, and in steps: room 10.5 ends at 10, not 10.5.
    // When nothing fits, the smallest attempt is returned with fits false, so the caller still has
    // something to draw.
    const Case cases[] = {
        {20, {3, 12, true}}, {14, {2, 12, true}}, {12, {0, 12, true}}, {10.5, {0, 10, true}},
        {8, {0, 8, true}},   {5, {0, 8, false}},
    };
    for (const Case& c : cases) {
        const NumberFit f = tries(c.room);
        EXPECT_EQ(f.decimals, c.fit.decimals) << c.room;
        EXPECT_FLOAT_EQ(f.size, c.fit.size) << c.room;
        EXPECT_EQ(f.fits, c.fit.fits) << c.room;
    }
    EXPECT_EQ(fit_numbers(8.0f, 8.0f, [](int, float) { return false; }).size, 8.0f) << "no size below the smallest";
}

TEST(TimeGraphBoxZoom, WidthAndCtrlRules) {
    // A drag 8 px wide gives no result while the next one, 9 px wide, does, which keeps a slightly
    // shaky click from zooming.
    EXPECT_FALSE(box_zoom_result(100, 0, 108, 50, 1, 2, 0, 1, false, YLayoutKind::SharedAuto));
    // This box is drawn from right to left, so its times arrive as 2, 1 and must come out in
    // order. The values 5, -3 of the later box are ordered in the same way.
    auto x_only = box_zoom_result(109, 0, 100, 50, 2, 1, 0, 1, true, YLayoutKind::Lanes);
    ASSERT_TRUE(x_only);
    EXPECT_EQ(x_only->x, (Range2{1, 2}));
    EXPECT_FALSE(x_only->y) << "Ctrl in a per-curve layout zooms X only";
    auto xy = box_zoom_result(100, 60, 200, 0, 1, 2, 5, -3, true, YLayoutKind::SharedAuto);
    ASSERT_TRUE(xy && xy->y);
    EXPECT_EQ(*xy->y, (Range2{-3, 5}));

    PlotWindow w = window_with_curves(1);
    // The earlier time range goes on the undo list, as with the zoom keys. A box that has a Y
    // range also switches the layout to fixed limits, because an automatic one would not keep
    // them.
    apply_box_zoom(w, {0, 10}, *xy);
    EXPECT_EQ(w.view_undo, (std::vector<Range2>{Range2{0, 10}}));
    EXPECT_EQ(w.imposed_range, (Range2{1, 2}));
    EXPECT_EQ(w.y_layout.kind, YLayoutKind::SharedFixed);
    EXPECT_EQ(w.y_layout.min, -3.0);
    EXPECT_EQ(w.y_layout.max, 5.0);
}

TEST(TimeGraphLayout, MarginAndPlotEdge) {
    PlotWindow w = window_with_curves(3);
    // With the default layout the margin is 62 although there are three curves. Overlay needs an
    // axis for each visible curve, 52 apart plus 6, so hiding one gives its room back to the plot.
    EXPECT_FLOAT_EQ(plot_left_edge(w, 0, 1000), 62);
    w.y_layout.kind = YLayoutKind::Overlay;
    EXPECT_FLOAT_EQ(value_axis_margin(w), 52 * 3 + 6);
    w.curves[1].hidden = true;
    EXPECT_FLOAT_EQ(value_axis_margin(w), 52 * 2 + 6);
    // The limits are 100 - 60 = 40 here and 30 - 60 = -30 below, where the body's left edge takes
    // over.
    EXPECT_FLOAT_EQ(plot_left_edge(w, 0, 100), 40) << "at most 60 px from the right";
    EXPECT_FLOAT_EQ(plot_left_edge(w, 0, 30), 0) << "never left of the body";
    // Narrow bodies bring the axes closer, no closer than 40 apart.
    EXPECT_FLOAT_EQ(value_axis_margin(w, 500), 52 * 2 + 6);
    EXPECT_FLOAT_EQ(value_axis_margin(w, 150), 40 * 2 + 6);
    // Axes may take 45% of the body's width. This width makes that share 98, so two axes get (98 -
    // 6) / 2 = 46 each. At 150 the share is only 67.5, and the floor of 40 per axis wins.
    EXPECT_NEAR(value_axis_margin(w, 98 / 0.45f), 46 * 2 + 6, 1e-3);
    // Alpha is scaled along with the colours: 255 * 0.55 = 140.25, stored as 140.
    EXPECT_EQ(scale_rgba((Rgba{200, 100, 0, 255}), 0.55f), (Rgba{110, 55, 0, 140}));
}

TEST(TimeGraphOverlay, SegmentsPlacedFromZeroAndReadByName) {
    Dataset other;
    other.time = {10, 11, 12, 13, 14};
    Channel speed;
    speed.name = "speed";
    speed.values = {1, 2, 3, 4, 5};
    Channel short_speed;  // the same name in a different case is another channel
    short_speed.name = "Speed";
    short_speed.values = {9};
    other.channels = {short_speed, speed};
    // Covers 11 to 13 s of the file and is drawn from 0.5, so it ends at 2.5 on the graph. It
    // holds a pointer to the dataset, which has to outlive it.
    OverlaySegment seg{"Lap 2", &other, 11.0, 13.0, 0.5, Rgba{}, false};

    const std::vector<OverlaySegment> none;
    // With no segments, or only ones of zero length, the range is still 1e-6 wide, so dividing by
    // its width stays possible.
    EXPECT_EQ(overlay_data_range(none), (Range2{0.0, 1e-6}));
    const std::vector<OverlaySegment> zero{{"a", &other, 5, 5, 0, {}, false}};
    EXPECT_EQ(overlay_data_range(zero), (Range2{0.0, 1e-6}));
    const std::vector<OverlaySegment> two{seg, {"b", &other, 10, 14, 0, {}, false}};
    // The range starts at 0, not at the first offset, and ends at the furthest placed end: the
    // larger of 2.5 and 4.
    EXPECT_EQ(overlay_data_range(two), (Range2{0.0, 4.0}));

    ASSERT_EQ(overlay_channel(seg, "speed"), &other.channels[1]);
    EXPECT_EQ(overlay_channel(seg, "gear"), nullptr);
    const Channel& ch = other.channels[1];
    // Graph x turns into file time as start + x - offset: 0.5 gives 11.0, and 1.0 gives 11.5,
    // halfway between two samples.
    EXPECT_EQ(overlay_value_at(seg, ch, 0.5), 2.0) << "graph x 0.5 is the segment start";
    EXPECT_EQ(overlay_value_at(seg, ch, 1.0), 2.0) << "halfway reads the earlier sample";
    // Reading is limited by the samples, not by the segment: past the end it gives the file's last
    // value, 5, although the segment stops at 13 s, where the value is 4.
    EXPECT_EQ(overlay_value_at(seg, ch, 99.0), 5.0);
    EXPECT_TRUE(std::isnan(overlay_value_at(seg, other.channels[0], 3.0))) << "index past the values";

    // Samples at both ends of the segment are included, so 11, 12 and 13 s give three points.
    const auto pts = overlay_points(seg, ch, std::nullopt, {0, 1});
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0], (std::array<double, 2>{0.5, 2.0}));
    EXPECT_EQ(pts[2], (std::array<double, 2>{2.5, 4.0}));
    // With a band, values are mapped from the range 2 to 4 into 0.5 to 1.0, which is how a curve
    // is fitted into its own lane. Without one they stay in their units.
    const auto banded = overlay_points(seg, ch, Range2{0.5, 1.0}, {2, 4});
    EXPECT_EQ(banded[0][1], 0.5);
    EXPECT_EQ(banded[2][1], 1.0);
    EXPECT_EQ(overlay_readout_text("speed", "Lap 2", 2.0), "speed — Lap 2 = 2.000");
}

TEST(TimeGraphOverlay, BothSidesOfAnOverlayAreInTheCurvesUnits) {
    // The recording holds m/s with a ×3.6 calibration; the compared file was prepared in km/h.
    Dataset rec;
    rec.time = {0, 1, 2};
    Channel speed;
    speed.name = "speed";
    speed.values = {10, 20, 30};
    speed.cal = ChannelCal{3.6, 0.0, "km/h"};
    rec.channels = {speed};
    Dataset other;
    other.time = {0, 1, 2};
    Channel kmh;
    kmh.name = "speed";
    kmh.values = {36, 72, 108};
    other.channels = {kmh};
    PlotCurve curve;
    curve.channel = 0;
    prepare_curve_data(curve, rec);

    const OverlaySegment mine{"run", &rec, 0, 2, 0, {}, false};
    const OverlaySegment theirs{"other", &other, 0, 2, 0, {}, false};
    // One check serves both sides. The recording reaches 72 as 20 * 3.6, while the compared file
    // already stores 72 and must not be scaled a second time.
    for (const OverlaySegment* seg : {&mine, &theirs}) {
        const std::optional<OverlaySeries> s = overlay_series(*seg, curve, rec);
        ASSERT_TRUE(s) << seg->label;
        const auto pts = overlay_points(*seg, *s, std::nullopt, {0, 1});
        ASSERT_EQ(pts.size(), 3u) << seg->label;
        EXPECT_DOUBLE_EQ(pts[1][1], 72.0) << seg->label;
        EXPECT_DOUBLE_EQ(overlay_value_at(*seg, *s, 2.0), 108.0) << seg->label;
    }
    Channel gear;
    gear.name = "gear";
    // Adding a channel can move the others in memory, so it waits until the series made in the
    // loop are gone. The segments point to the datasets and are not affected.
    rec.channels.push_back(gear);
    PlotCurve g;
    g.channel = 1;
    // The compared file has no channel of that name, so there is no series, rather than an empty
    // one or one taken from another channel.
    EXPECT_FALSE(overlay_series(theirs, g, rec));
}

}  // namespace
}  // namespace lum
