/*
 * Checks the editing helpers behind a time graph: number entry, zoom history, area layout, datum,
 * bands, reference lines, calibration, filters, channel picker and min/max table. The cases build
 * small windows, datasets or curves in memory, call the helpers directly, then compare the
 * returned value or the changed state. They share only a NaN constant and a channel builder, so
 * tests do not depend on each other. Inside the history, datum, area and min/max tests, however,
 * later checks build on state left by earlier calls, so their order matters.
 */
#include "windows/time_graph/curve_edits.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/text.h"
#include "windows/time_graph/curve_data.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

constexpr double kEditNaN = std::numeric_limits<double>::quiet_NaN();

using test::LangGuard;

// Times and values are paired by index, so callers pass lists of equal length. Calibration and
// filter keep their defaults; tests that need them assign them after the channel is in the
// dataset.
Channel chan(std::string name, std::vector<double> t, std::vector<double> v) {
    Channel c;
    c.name = std::move(name);
    c.time = std::move(t);
    c.values = std::move(v);
    return c;
}

// The whole text has to be a number: outer spaces, a sign, an exponent and a decimal comma are
// accepted, but "1.5x" is refused rather than read as 1.5. Words for NaN and infinity give nullopt
// too.
TEST(CurveEditsNumbers, ParseRefusesNonFiniteAndForeignText) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"1,5", 1.5},   {"  -2.25 ", -2.25}, {"+3", 3.0},       {"1e3", 1000.0},      {"abc", std::nullopt},
        {"", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"-inf", std::nullopt},
        {"1.5x", std::nullopt}, {"-", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_number_text(c.text), c.want) << c.text;
}

// A false result covers two cases, refused text and an unchanged number, and both leave the stored
// value alone. The calls run on one variable, so "1.5" counts as unchanged only because "1,5" was
// committed first.
TEST(CurveEditsNumbers, CommitWritesOnlyAChangedFiniteNumber) {
    double v = 2.0;
    EXPECT_TRUE(num_input_commit("1,5", v));
    EXPECT_EQ(v, 1.5);
    EXPECT_FALSE(num_input_commit("1.5", v));  // same number
    EXPECT_FALSE(num_input_commit("abc", v));
    EXPECT_FALSE(num_input_commit("nan", v));
    EXPECT_FALSE(num_input_commit("inf", v));
    EXPECT_EQ(v, 1.5);
    double n = kEditNaN;  // a NaN already held differs from any number
    EXPECT_TRUE(num_input_commit("4", n));
    EXPECT_EQ(n, 4.0);
}

TEST(CurveEditsNumbers, FormatNumberDropsTrailingZeros) {
    struct Case {
        double v;
        const char* want;
    } cases[] = {{1.5, "1.5"}, {2.0, "2"}, {-0.125, "-0.125"}, {1e-7, "0"}, {kEditNaN, "0"},
                 {std::numeric_limits<double>::infinity(), "0"}, {123456.0000004, "123456"}};
    for (const Case& c : cases) EXPECT_EQ(format_number(c.v), c.want) << c.v;
}

// Unlike plain number entry, "inf" is accepted here and clamped to the end of the span, 20. NaN
// has no position to clamp to, so it gives nullopt, as unreadable text does.
TEST(CurveEditsNumbers, GotoTargetParsesCommaAndClampsPastTheEnd) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {{"12,5", 12.5}, {" 3 ", 3.0}, {"99", 20.0}, {"-4", 0.0}, {"inf", 20.0},
                 {"nan", std::nullopt}, {"abc", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(goto_target(c.text, {0.0, 20.0}), c.want) << c.text;
}

// Each side's distance from the cursor is scaled by the factor. Zooming in on 0..10 about 5 keeps
// 3 of the 5 units on each side, giving 2..8, and zooming out divides by the same 0.6.
TEST(CurveEditsZoom, ZoomAboutCursorKeepsInsideTheSpan) {
    struct Case {
        Range2 view;
        double cursor;
        double f;
        Range2 want;
    } cases[] = {
        {{0, 10}, 5, kMenuZoomIn, {2, 8}},
        {{2, 8}, 5, kMenuZoomOut, {0, 10}},
        {{10, 20}, -50, kMenuZoomIn, {10, 16}},  // cursor outside: about the nearer edge
        {{0, 10}, 2, kMenuZoomOut, {0, 15.333333333333334}},  // stops at the start of the data
        {{0, 100}, 50, kMenuZoomOut, {0, 100}},
    };
    for (const Case& c : cases) {
        auto r = zoom_about_range(c.view, {0.0, 100.0}, c.cursor, c.f);
        ASSERT_TRUE(r);
        EXPECT_NEAR((*r)[0], c.want[0], 1e-9);
        EXPECT_NEAR((*r)[1], c.want[1], 1e-9);
    }
    // A reversed view and a NaN bound both return no range, so the caller has to test the result
    // before using it.
    EXPECT_FALSE(zoom_about_range({5, 1}, {0, 100}, 2, kMenuZoomIn));
    EXPECT_FALSE(zoom_about_range({kEditNaN, 1}, {0, 100}, 2, kMenuZoomIn));
}

// Undo and redo take the view currently shown, because it has to go onto the opposite list before
// the stored one is imposed.
TEST(CurveEditsZoom, HistoryUndoRedoAndFiftyEntryBound) {
    PlotWindow w = new_plot_window(1, "t", {}, {});
    zoom_max(w, {0, 100}, {0, 100});  // still pushes when the view equals the span
    ASSERT_EQ(w.view_undo.size(), 1u);
    EXPECT_EQ(w.imposed_range, (Range2{0, 100}));
    zoom_by(w, {0, 10}, {0, 100}, 5, kMenuZoomIn);
    // The undo list holds 0..100 and 0..10 here. The newest, 0..10, is imposed, and the current
    // 2..8 moves to the redo list.
    zoom_undo(w, {2, 8});
    EXPECT_EQ(w.imposed_range, (Range2{0, 10}));
    EXPECT_EQ(w.view_redo, (std::vector<Range2>{{2, 8}}));
    zoom_redo(w, {0, 10});
    EXPECT_EQ(w.imposed_range, (Range2{2, 8}));
    EXPECT_TRUE(w.view_redo.empty());
    // Refills the redo list, so that the next zoom has something to discard.
    zoom_undo(w, {2, 8});
    zoom_by(w, {0, 10}, {0, 100}, 5, kMenuZoomOut);  // a new zoom empties the redo list
    EXPECT_TRUE(w.view_redo.empty());
    // Sixty pushes overflow the bound of 50, and the oldest entries go first: the earlier zooms
    // and pushes 0 to 9 are gone, leaving 10..11 at the front.
    for (int i = 0; i < 60; ++i) zoom_history_push(w, {double(i), double(i + 1)});
    ASSERT_EQ(w.view_undo.size(), 50u);
    EXPECT_EQ(w.view_undo.front(), (Range2{10, 11}));
    EXPECT_EQ(w.view_undo.back(), (Range2{59, 60}));
}

// Each bound is skipped on its own, not the whole curve: b still supplies the maximum 9 despite
// its NaN minimum, and c the minimum -2. With no usable bound, or with equal bounds that leave no
// height, the layout falls back to 0..1.
TEST(CurveEditsLayout, FixedBoundsSkipNaNAndFallBack) {
    PlotCurve a, b, c;
    a.min = 1.0, a.max = 4.0;
    b.min = kEditNaN, b.max = 9.0;
    c.min = -2.0, c.max = kEditNaN;
    YLayout l = fixed_layout_from_curves({a, b, c});
    EXPECT_EQ(l, YLayout::shared_fixed(-2.0, 9.0));
    PlotCurve n;
    n.min = kEditNaN, n.max = kEditNaN;
    EXPECT_EQ(fixed_layout_from_curves({n}), YLayout::shared_fixed(0.0, 1.0));
    EXPECT_EQ(fixed_layout_from_curves({}), YLayout::shared_fixed(0.0, 1.0));
    PlotCurve flat;
    flat.min = 3.0, flat.max = 3.0;
    EXPECT_EQ(fixed_layout_from_curves({flat}), YLayout::shared_fixed(0.0, 1.0));
}

TEST(CurveEditsAreas, AddRemoveEqualize) {
    struct Case {
        std::vector<float> heights;
        // The new area gets the mean of the existing heights, (2 + 1) / 2 = 1.5, but at least 0.1,
        // as the 0.05 pair shows.
        float added;
    } cases[] = {{{1.0f}, 1.0f}, {{2.0f, 1.0f}, 1.5f}, {{0.05f, 0.05f}, 0.1f}};
    // Copied by value because add_area appends to the heights.
    for (Case c : cases) {
        add_area(c.heights);
        EXPECT_FLOAT_EQ(c.heights.back(), c.added);
    }
    std::vector<float> h{1.0f, 2.0f, 3.0f};
    std::vector<PlotCurve> curves(4);
    curves[0].area = 0, curves[1].area = 1, curves[2].area = 2, curves[3].area = 7;
    // Three areas become two, so the last valid index is 1. Curves on the removed area 2, and the
    // one with the out-of-range index 7, both move to 1.
    remove_last_area(curves, h);
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(curves[0].area, 0u);
    EXPECT_EQ(curves[1].area, 1u);
    EXPECT_EQ(curves[2].area, 1u);
    EXPECT_EQ(curves[3].area, 1u);
    equalize_areas(h);
    EXPECT_EQ(h, (std::vector<float>{1.0f, 1.0f}));
    std::vector<float> one{1.0f};
    remove_last_area(curves, one);  // never below one area
    EXPECT_EQ(one.size(), 1u);
}

// The datum value and the placing flag are separate, so placing can be cancelled without losing an
// existing datum; only the removal clears both.
TEST(CurveEditsDatum, StateMachine) {
    PlotWindow w = new_plot_window(1, "t", {}, {});
    toggle_placing_datum(w);  // none -> placing
    EXPECT_TRUE(w.datum_by_click);
    set_datum_at(w, 3.5);  // placing -> set
    EXPECT_EQ(w.datum, 3.5);
    EXPECT_FALSE(w.datum_by_click);
    toggle_placing_datum(w);  // set -> placing keeps the datum
    EXPECT_EQ(w.datum, 3.5);
    toggle_placing_datum(w);  // placing -> back to set
    EXPECT_FALSE(w.datum_by_click);
    toggle_placing_datum(w);
    remove_datum(w);  // placing with a datum -> none
    EXPECT_FALSE(w.datum);
    EXPECT_FALSE(w.datum_by_click);
    w.goto_open = true;
    w.goto_text = "old";
    // The old text is replaced by the given position with three decimals, even though the box is
    // already marked open.
    open_goto(w, 12.5);
    EXPECT_EQ(w.goto_text, "12.500");
}

// Edges arrive in percent and are stored as fractions, with at least 0.02 between them. For 70 and
// 60 the bottom is pushed to 0.72; for 120 the top stops at 0.98 to leave room for the bottom at
// 1.
TEST(CurveEditsBands, EdgesClampedAndBottomPushed) {
    struct Case {
        float top, bottom;
        float want_top, want_bottom;
    } cases[] = {{70, 60, 0.70f, 0.72f}, {120, 100, 0.98f, 1.0f}, {-5, 0, 0.0f, 0.02f}, {10, 50, 0.1f, 0.5f}};
    for (const Case& c : cases) {
        PlotCurve p;
        set_band_edges(p, c.top, c.bottom);
        EXPECT_NEAR(p.man_top, c.want_top, 1e-6);
        EXPECT_NEAR(p.man_bottom, c.want_bottom, 1e-6);
    }
}

TEST(CurveEditsRefLines, TogglesAndFirstCustom) {
    std::vector<RefLine> l{RefLine{RefLineKind::Min, 0}, RefLine::custom(4.0), RefLine{RefLineKind::Min, 0}};
    EXPECT_TRUE(has_ref_kind(l, RefLineKind::Min));
    // One toggle removes both duplicate Min lines and leaves the custom line; removing just the
    // first would leave the kind still switched on.
    toggle_ref_kind(l, RefLineKind::Min);
    EXPECT_EQ(l, (std::vector<RefLine>{RefLine::custom(4.0)}));
    toggle_ref_kind(l, RefLineKind::Max);
    toggle_ref_kind(l, RefLineKind::Max);
    EXPECT_EQ(l.size(), 1u);

    std::vector<RefLine> e;
    set_custom_line(e, true, 0.0);
    edit_custom_value(e, 2.5);
    EXPECT_EQ(e, (std::vector<RefLine>{RefLine::custom(2.5)}));
    std::vector<RefLine> none;
    edit_custom_value(none, 7.0);  // nothing to store into
    EXPECT_TRUE(none.empty());

    std::vector<RefLine> two{RefLine::custom(1.0), RefLine::custom(2.0)};
    // With several custom lines, editing and switching off both act on the first one only, so the
    // line at 2 survives both calls.
    edit_custom_value(two, 9.0);
    EXPECT_EQ(two[0].value, 9.0);
    EXPECT_EQ(two[1].value, 2.0);
    set_custom_line(two, false, 0.0);
    EXPECT_EQ(two, (std::vector<RefLine>{RefLine::custom(2.0)}));
}

TEST(CurveEditsCalibration, WorkingValuesRequestsAndLabels) {
    Dataset ds;
    ds.channels.push_back(chan("Speed", {0, 1}, {1, 2}));
    ds.channels.push_back(chan("Press", {0, 1}, {1, 2}));
    ds.channels[1].cal = ChannelCal{2.0, -1.0, "bar"};
    ds.channels[1].filter = Filter::low_pass(3.0);

    // A channel without calibration gets the identity, slope 1 and offset 0, as its working
    // values. An index beyond the channels, such as 9, is answered the same way as no calibration.
    CalWorking w0 = cal_working(ds, 0);
    EXPECT_FALSE(w0.has_cal);
    EXPECT_EQ(w0.slope, 1.0);
    EXPECT_EQ(w0.offset, 0.0);
    EXPECT_EQ(w0.unit, "");
    CalWorking w1 = cal_working(ds, 1);
    EXPECT_TRUE(w1.has_cal);
    EXPECT_EQ(w1.unit, "bar");
    EXPECT_FALSE(cal_working(ds, 9).has_cal);

    w0.unit = "bar";  // a unit alone creates the calibration
    auto r = cal_set_request(0, w0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->channel, 0u);
    EXPECT_EQ(r->cal, (ChannelCal{1.0, 0.0, "bar"}));
    CalWorking bad = w1;
    bad.slope = kEditNaN;
    EXPECT_FALSE(cal_set_request(1, bad));
    // The slope is put back to a finite value so that the infinite offset alone causes the
    // refusal.
    bad.slope = 1.0, bad.offset = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(cal_set_request(1, bad));
    EXPECT_FALSE(cal_clear_request(1).cal);

    struct Case {
        Lang lang;
        std::size_t ch;
        const char* lin;
        const char* filt;
        const char* calib;
    } cases[] = {
        {Lang::En, 0, "Linearization…", "Channel filter…", "Calibration…"},
        {Lang::En, 1, "Linearization ✓", "Channel filter ✓", "Calibration ✓"},
        {Lang::Fr, 1, "Linéarisation ✓", "Filtre du canal ✓", "Calibration ✓"},
        {Lang::Fr, 5, "Linéarisation…", "Filtre du canal…", "Calibration…"},
    };
    for (const Case& c : cases) {
        LangGuard g(c.lang);
        EXPECT_EQ(linearization_label(ds, c.ch), c.lin);
        EXPECT_EQ(channel_filter_label(ds, c.ch), c.filt);
        EXPECT_EQ(calibration_title(ds, c.ch), c.calib);
    }
}

// A filter of another kind has no value for the requested field, so the default is offered: cutoff
// 5 or window 100. Choices are clamped on the way in, 0 to a cutoff of 0.01 and 100000 to a window
// of 60000.
TEST(CurveEditsFilters, WorkingValuesAndClampedChoices) {
    EXPECT_EQ(filter_cutoff_working(Filter::none()), 5.0);
    EXPECT_EQ(filter_window_working(Filter::none()), 100.0);
    EXPECT_EQ(filter_window_working(Filter::moving_average(250)), 250.0);
    EXPECT_EQ(filter_cutoff_working(Filter::moving_average(250)), 5.0);
    EXPECT_EQ(filter_cutoff_working(Filter::low_pass(2.5)), 2.5);
    EXPECT_EQ(lowpass_choice(0.0), Filter::low_pass(0.01));
    EXPECT_EQ(moving_average_choice(100000.0), Filter::moving_average(60000.0));
    EXPECT_EQ(moving_average_choice(120.0), Filter::moving_average(120.0));
}

TEST(CurveEditsPicker, SortedCaseFoldedTrimmedSearch) {
    Dataset ds;
    for (const char* n : {"Speed", "rpm", "Brake", "speed"}) ds.channels.push_back(chan(n, {0}, {0}));
    // Results are channel indices, not names. Ignoring case puts "rpm" before "Speed", and the
    // equal names "Speed" and "speed" stay in index order, 0 then 3.
    EXPECT_EQ(picker_matches(ds, ""), (std::vector<std::size_t>{2, 1, 0, 3}));
    EXPECT_EQ(picker_matches(ds, "  SP "), (std::vector<std::size_t>{0, 3}));
    EXPECT_TRUE(picker_matches(ds, "x").empty());
}

TEST(CurveEditsCurves, EntryTextRemovalAndFrozenScale) {
    Dataset ds;
    ds.channels.push_back(chan("Speed", {0, 1, 2, 3}, {1.0, 3.2, 7.9, 20.0}));
    ds.channels[0].cal = ChannelCal{1.0, 0.0, " km/h "};
    PlotCurve c = new_plot_curve(0, {});
    prepare_curve_data(c, ds);
    // The unit is stored with spaces around it and shown without them. For a missing channel, only
    // the marker and its space remain.
    EXPECT_EQ(curve_entry_text(c, ds), "● Speed [km/h]");
    PlotCurve gone = new_plot_curve(5, {});
    EXPECT_EQ(curve_entry_text(gone, ds), "● ");

    c.y_mode = CurveYMode{CurveYModeKind::AutoVisible, 0, 0};
    // Samples at the window's edges count: times 1 and 2 hold 3.2 and 7.9, which become the fixed
    // limits without any margin.
    freeze_curve_scale(c, ds, 1.0, 2.0);
    EXPECT_EQ(c.y_mode, CurveYMode::fixed(3.2, 7.9));

    {
        LangGuard g(Lang::En);
        EXPECT_EQ(area_submenu_title(1), "Area: 2");
    }
    {
        LangGuard g(Lang::Fr);
        EXPECT_EQ(area_submenu_title(1), "Zone : 2");
    }

    // The red component serves as a tag, 1 to 3, that shows which curves survive the removal.
    PlotWindow w = new_plot_window(1, "t", {new_plot_curve(0, {1, 0, 0, 255}), new_plot_curve(1, {2, 0, 0, 255}),
                                            new_plot_curve(2, {3, 0, 0, 255})},
                                   {});
    // Filled beforehand so that the check after the removal proves the cache was dropped, not
    // merely empty from the start.
    w.gg_cache.emplace();
    remove_section_curve(w, 0);
    ASSERT_EQ(w.curves.size(), 2u);
    EXPECT_EQ(w.curves[0].color.r, 2);
    EXPECT_EQ(w.curves[1].color.r, 3);
    EXPECT_FALSE(w.gg_cache);
    remove_curve_at(w.curves, 9);
    EXPECT_EQ(w.curves.size(), 2u);
}

TEST(CurveEditsMinMax, RowsCacheAndCopyText) {
    Dataset ds;
    ds.channels.push_back(chan("A", {0, 1, 2, 3, 4}, {2.0, 1.0, 5.0, 1.0, 5.0}));
    ds.channels.push_back(chan("B", {0, 1}, {kEditNaN, kEditNaN}));
    ds.channels.push_back(chan("C", {0, 1}, {-1.0, 3.0}));
    ds.channels[2].cal = ChannelCal{1.0, 0.0, "bar"};
    std::vector<PlotCurve> curves{new_plot_curve(0, {}), new_plot_curve(1, {}), new_plot_curve(2, {})};
    for (auto& c : curves) prepare_curve_data(c, ds);
    curves[0].shift_x = 10.0;
    PlotWindow w = new_plot_window(1, "t", curves, {});
    const auto& rows = minmax_rows(w, ds, 0.0, 100.0, true);
    ASSERT_EQ(rows.size(), 2u);  // the all-NaN curve is not listed
    EXPECT_EQ(rows[0].min, 1.0);
    EXPECT_EQ(rows[0].min_x, 11.0);  // the first of two equal minima, shifted
    EXPECT_EQ(rows[0].max_x, 12.0);
    // Average 14 / 5 = 2.8. The squares sum to 56, and sigma divides by N, not N - 1: sqrt(11.2 -
    // 7.84), about 1.833.
    EXPECT_DOUBLE_EQ(rows[0].avg, 2.8);
    EXPECT_EQ(rows[0].n, 5u);
    EXPECT_NEAR(rows[0].sigma, std::sqrt(56.0 / 5.0 - 2.8 * 2.8), 1e-12);

    // The cache answers for the same key even after the curves changed.
    w.curves[0].hidden = true;
    EXPECT_EQ(minmax_rows(w, ds, 0.0, 100.0, true).size(), 2u);
    // The changed last argument is part of the key, so the rows are rebuilt: A is now hidden and B
    // is all NaN, which leaves C.
    EXPECT_EQ(minmax_rows(w, ds, 0.0, 100.0, false).size(), 1u);

    LangGuard g(Lang::En);
    std::vector<MinMaxRow> two{MinMaxRow{"A", 1.0, 11.0, 5.0, 12.0, 2.8, 2.8, 1.6, 5, {}},
           MinMaxRow{"C [bar]", -1.0, 0.0, 3.0, 1.0, 1.0, 2.0, 2.0, 2, {}}};
    // Values use six decimals and X positions three, with tabs between columns and a newline after
    // each row, the last included.
    EXPECT_EQ(minmax_copy_text(two),
              "Channel\tMin\tMin X\tMax\tMax X\tAvg\tAvg |x|\tσ\tN\n"
              "A\t1.000000\t11.000\t5.000000\t12.000\t2.800000\t2.800000\t1.600000\t5\n"
              "C [bar]\t-1.000000\t0.000\t3.000000\t1.000\t1.000000\t2.000000\t2.000000\t2\n");
    // Created while the English guard is still alive; the newer one decides the header language.
    // With no rows, the header line is still written.
    LangGuard f(Lang::Fr);
    EXPECT_EQ(minmax_copy_text({}), "Canal\tMin\tMin X\tMax\tMax X\tMoy\tMoy |x|\tσ\tN\n");
}

}  // namespace
}  // namespace lum
