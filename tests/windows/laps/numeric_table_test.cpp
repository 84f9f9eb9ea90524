/*
 * Checks the functions behind the numeric table without opening a window. A dataset and a rate
 * give a TableGrid, and the grid then answers for row times, the row under the cursor or a click,
 * and how much of the table is copied. Curves refer to channels by index, so cell text, rate
 * groups and copies take the dataset alongside the curves, and an index with no channel has to be
 * survived. Rate groups supply the rates a grid can be built from, which the CSV test follows from
 * parsing to the last cell. The copy test also switches the global language, because the note
 * about cut copies is translated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <string>
#include <vector>

#include <filesystem>

#include "base/text.h"
#include "importers/motec.h"
#include "model/logger_csv.h"
#include "support/temp_dir.h"
#include "windows/time_graph/curve_data.h"
#include "windows/laps/numeric_table.h"

namespace lum {
namespace {

constexpr double kTableNaN = std::numeric_limits<double>::quiet_NaN();

// Two stamps are enough here: the grid tests have no channels, so the span comes from the shared
// axis alone.
Dataset span_of(double first, double last) {
    Dataset ds;
    ds.time = {first, last};
    return ds;
}

// Rows are the whole steps in the span plus the one at its start: 60 s at 1 Hz gives 60 + 1 = 61.
// The decimals grow with the rate so that neighbouring rows keep different texts: 2 up to 100 Hz,
// 3 at 250 and 1000 Hz, 4 at 10 kHz.
TEST(NumericTable, GridRowsDecimalsAndRates) {
    struct Case {
        double first, last, hz;
        std::size_t rows;
        int decimals;
        const char* last_time;  // text of the last row
    };
    // 300 s at 10 kHz would need 3,000,001 rows; the cut leaves 2,000,000, whose last index
    // 1,999,999 falls at 199.9999 s. At 0.01 Hz, 60 s hold 0.6 of a step, so row 0 stands alone.
    const Case cases[] = {
        {0, 60, 1, 61, 2, "60.00"},
        {0, 60, 10000, 600'001, 4, "60.0000"},
        {0, 300, 10000, 2'000'000, 4, "199.9999"},  // cut
        {0, 60, 100, 6001, 2, "60.00"},
        {0, 60, 250, 15'001, 3, "60.000"},
        {0, 60, 1000, 60'001, 3, "60.000"},
        {0, 60, 0.01, 1, 2, "0.00"},
        {0, 60, 0.0, 1, 2, "0.00"},          // clamped to 0.01 Hz
        {0, 60, 1e9, 600'001, 4, "60.0000"},  // clamped to 10 kHz
        {0, 1e300, 10000, 2'000'000, 4, "199.9999"},  // the row count clamps before converting
        {5, 5, 1, 2, 2, "1.00"},              // no span: [0, 1] s
    };
    for (const Case& c : cases) {
        const TableGrid g = table_grid(span_of(c.first, c.last), c.hz);
        EXPECT_EQ(g.rows, c.rows) << c.last << " " << c.hz;
        EXPECT_EQ(g.decimals, c.decimals) << c.hz;
        // The unsigned subtraction relies on a grid having at least one row, which the 0.01 Hz
        // cases hold to.
        EXPECT_EQ(table_time_text(g, g.rows - 1), c.last_time) << c.last << " " << c.hz;
    }
    EXPECT_EQ(table_grid(Dataset{}, 1).rows, 2u);  // empty axis: [0, 1]
}

// At 1 Hz the row is the cursor plus one half, rounded down: 2.5 gives 3, where rounding halves to
// even would give 2. The huge cursors need clamping while still a double, since converting an
// out-of-range double to an integer is undefined; NaN compares false with everything and is
// expected on row 0.
TEST(NumericTable, CursorRowRoundsHalvesUpAndStaysInTheGrid) {
    const TableGrid g = table_grid(span_of(0, 60), 1);
    struct Case {
        double cursor;
        std::size_t row;
    };
    const Case cases[] = {{-5, 0}, {0.49, 0}, {0.5, 1}, {2.5, 3}, {59.6, 60}, {1e12, 60},
                          {kTableNaN, 0}, {-1e300, 0}, {1e300, 60}};
    for (const Case& c : cases) EXPECT_EQ(table_cursor_row(g, c.cursor), c.row) << c.cursor;
    // Clicks: the row under the pointer with the scroll, clamped.
    const TableGrid big = table_grid(span_of(0, 300), 10000);
    // The arguments after the grid are pointer height, scroll and row height: (5 + 39,999,980) /
    // 20 = 1,999,999.25, which is the last row.
    EXPECT_EQ(table_row_at(big, 5.0, 1'999'999 * 20.0, 20.0), 1'999'999u);
    EXPECT_EQ(table_row_at(big, 5.0, 1e12, 20.0), 1'999'999u);
    EXPECT_EQ(table_row_at(big, -50.0, 0.0, 20.0), 0u);
    // (39 + 20) / 20 = 2.95 stays in row 2: a click belongs to the row it lands in, so this rounds
    // down, unlike the cursor.
    EXPECT_EQ(table_row_at(big, 39.0, 20.0, 20.0), 2u);
}

// A 10 Hz channel and a 1 Hz channel with a one-second shift, in a 100 Hz table.
struct TwoRates {
    Dataset ds;
    std::vector<PlotCurve> curves;
    TwoRates() {
        // This axis just gives the table its 10 s span; both channels carry their own times.
        ds.time = {0.0, 10.0};
        Channel a, b;
        a.name = "a";
        b.name = "b";
        // The optional axis has to exist before samples are pushed through it.
        a.time.emplace();
        b.time.emplace();
        // Sample i sits at i × 0.1 s and has the value i, so a cell's text tells which sample was
        // picked.
        for (int i = 0; i <= 100; ++i) {
            a.time->push_back(i * 0.1);
            a.values.push_back(i);
        }
        for (int i = 0; i <= 10; ++i) {
            b.time->push_back(i);
            b.values.push_back(i * 10);
        }
        // Gain 1 and offset 0 leave the values alone. The blanks around the unit are there for the
        // copy header, which is expected to read [bar].
        b.cal = ChannelCal{1.0, 0.0, "  bar "};
        ds.channels = {a, b};
        curves = {new_plot_curve(0, Rgba{}), new_plot_curve(1, Rgba{})};
        // Runs once the channels are in the dataset, since preparation reads them through the
        // curve's index.
        for (auto& c : curves) prepare_curve_data(c, ds);
        // Set after the preparation and still honoured, because the lookup subtracts the shift
        // from the asked time: at 3.0 s the curve shows its sample at 2.0 s, which is 20.
        curves[1].shift_x = 1.0;
    }
};

TEST(NumericTable, ValuesAreNearestSamplesWithShiftAndRepeats) {
    TwoRates f;
    struct Case {
        std::size_t curve;
        double t;
        const char* text;
    };
    const Case cases[] = {
        {0, 0.0, "0.000"},  {0, 0.03, "0.000"}, {0, 0.05, "0.000"},  // halfway: the earlier sample
        {0, 0.06, "1.000"}, {0, -3.0, "0.000"}, {0, 99.0, "100.000"},  // before / after: repeated
        {1, 3.0, "20.000"}, {1, 3.4, "20.000"}, {1, 3.6, "30.000"},     // at t − 1.0
    };
    for (const Case& c : cases) EXPECT_EQ(table_value_text(f.curves[c.curve], f.ds, c.t), c.text) << c.t;
    // Two channels exist, so index 7 finds none and the cell reads NaN.
    PlotCurve gone = new_plot_curve(7, Rgba{});
    EXPECT_EQ(table_value_text(gone, f.ds, 1.0), "NaN");
}

TEST(NumericTable, RateGroupsMergeWithinOnePercentAndCutLongNames) {
    Dataset ds;
    ds.time = {0, 1};
    // Captures the dataset by reference, so it fills whatever ds holds at the time of the call.
    // The rate is not stored anywhere: it has to be recovered from 300 stamps spaced 1 / hz apart.
    const auto add = [&](std::string name, double hz) {
        Channel c;
        c.name = std::move(name);
        c.time.emplace();
        for (int i = 0; i < 300; ++i) {
            c.time->push_back(i / hz);
            c.values.push_back(0);
        }
        ds.channels.push_back(std::move(c));
    };
    add("a", 128.0);
    add("b", 128.5);  // within 1 % of 128.5
    add("c", 64.0);
    add("d", 0.5);
    std::vector<PlotCurve> curves;
    // The order is c, a, b, d, a and a missing channel. Groups come out fastest first although c
    // was added first, names keep the curve order with a listed twice, and index 9 appears
    // nowhere.
    for (std::size_t i : {2u, 0u, 1u, 3u, 0u, 9u}) curves.push_back(new_plot_curve(i, Rgba{}));
    const auto groups = table_rate_groups(curves, ds);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(table_rate_line(groups[0]), "128 Hz  ·  a, b, a");  // the group keeps its first rate
    EXPECT_EQ(table_rate_line(groups[1]), "64 Hz  ·  c");
    EXPECT_EQ(table_rate_line(groups[2]), "0.50 Hz  ·  d");
    // 100, 100.5 and 50 Hz: two groups, 100 listing both.
    Dataset three;
    three.time = {0, 1};
    // Puts an empty dataset under the reference held by add, so p, q and r become channels 0, 1
    // and 2.
    std::swap(ds, three);
    add("p", 100.0);
    add("q", 100.5);
    add("r", 50.0);
    const auto g3 = table_rate_groups({new_plot_curve(0, Rgba{}), new_plot_curve(1, Rgba{}), new_plot_curve(2, Rgba{})}, ds);
    ASSERT_EQ(g3.size(), 2u);
    EXPECT_EQ(g3[0].names, "p, q");
    // The rate is worked out from rounded stamps, so it is compared with a tolerance.
    EXPECT_NEAR(g3[0].rate, 100.0, 1e-6);
    EXPECT_EQ(g3[1].names, "r");
    // Whole rates show no decimals, 12.5 shows one, and rates below 1 Hz show two.
    EXPECT_EQ(table_rate_line({100.0, "x"}), "100 Hz  ·  x");
    EXPECT_EQ(table_rate_line({12.5, "x"}), "12.5 Hz  ·  x");
    EXPECT_EQ(table_rate_line({0.256, "x"}), "0.26 Hz  ·  x");
    // Selection is stricter than merging: 0.4 % off still matches, while 0.6 % does not, though
    // such rates would share a group.
    EXPECT_TRUE(table_rate_selected(100.4, 100.0));
    EXPECT_FALSE(table_rate_selected(100.6, 100.0));

    // Names of 42 characters stay; 43 are cut to 41 and "…", counted in characters, not bytes.
    const std::string e42 = std::string(40, 'x') + "éé";  // 42 characters, 44 bytes
    EXPECT_EQ(table_rate_line({10, e42}), "10 Hz  ·  " + e42);
    // 39 + 4 = 43 characters. Keeping 41 leaves two é; counting 41 bytes would leave one, as é
    // takes two bytes in UTF-8.
    const std::string e43 = std::string(39, 'x') + "éééé";
    EXPECT_EQ(table_rate_line({10, e43}), "10 Hz  ·  " + std::string(39, 'x') + "éé…");
}

// Logger CSVs stamped every 1 ms, 10 ms and 2.5 ms: the rate line names the logger's own rate,
// and the grid picked from it holds one row per stamped row, the last sample included.
TEST(NumericTable, StampedCsvRatesReadCleanAndTheirGridReachesTheLastRow) {
    struct Case {
        int step_us, rows;
        const char* line;
    };
    for (const Case& c : std::vector<Case>{{1000, 2001, "1000 Hz  ·  speed"},
                                           {1000, 60001, "1000 Hz  ·  speed"},
                                           {10000, 1001, "100 Hz  ·  speed"},
                                           {2500, 4001, "400 Hz  ·  speed"}}) {
        std::string csv = "time,speed\n";
        for (int i = 0; i < c.rows; ++i) {
            // 14 h are 50,400 s, and the extra 7,000 µs make the .007, so the stamps do not start
            // on a whole second.
            const long us = 50'400'007'000L + long(i) * c.step_us;  // from 14:00:00.007
            const long s = us / 1'000'000;
            // Six padded digits are needed for the 2.5 ms steps and keep 7,000 µs as .007000. The
            // speed column holds the row number, so a cell shows which row it came from.
            csv += fmt::format("2024-05-01 {:02}:{:02}:{:02}.{:06},{}\n", s / 3600, s / 60 % 60, s % 60, us % 1'000'000, i);
        }
        const Result<Dataset> ds = parse_logger_csv(csv, "run.csv");
        ASSERT_TRUE(ds.ok()) << ds.error();
        const std::vector<PlotCurve> curves{new_plot_curve(0, Rgba{})};
        const auto groups = table_rate_groups(curves, *ds);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(table_rate_line(groups[0]), c.line) << c.rows;
        // The estimated rate goes straight back into the grid. A small error would cost a row: 60
        // s at 999.999 Hz hold 59,999.94 steps, giving 60,000 rows instead of 60,001.
        const TableGrid g = table_grid(*ds, groups[0].rate);
        ASSERT_EQ(g.rows, std::size_t(c.rows)) << c.line;
        EXPECT_EQ(table_value_text(curves[0], *ds, g.row_time(g.rows - 1)), fmt::format("{}.000", c.rows - 1));
        // The middle row would reveal a drift between grid and stamps that the repeated last
        // sample could hide at the end.
        EXPECT_EQ(table_value_text(curves[0], *ds, g.row_time(c.rows / 2)), fmt::format("{}.000", c.rows / 2));
    }
}

TEST(NumericTable, CopyTextHeaderRowsAndCut) {
    // The language is global, so it is set here rather than taken from whichever test ran before.
    set_current_lang(Lang::En);
    TwoRates f;
    const TableGrid g = table_grid(f.ds, 1.0);
    const std::string text = table_copy_text(f.curves, f.ds, g);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "t (s)\ta\tb [bar]\n");
    // At 2 s channel a is at sample 20 and b, shifted by 1 s, at its sample for 1 s. Copied times
    // have 3 decimals here and values 6, more than the 2 and 3 shown in the table. The leading
    // line break ties the match to the start of a row.
    EXPECT_NE(text.find("\n2.000\t20.000000\t10.000000\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // 10 s at 1 Hz are 11 rows, plus the header.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
    EXPECT_EQ(table_copy_note(g, 2), "");
    // 10 kHz: times with 4 decimals; a gone channel copies NaN.
    std::vector<PlotCurve> one = {new_plot_curve(5, Rgba{})};
    const std::string fast = table_copy_text(one, f.ds, table_grid(f.ds, 10000));
    // A missing channel has an empty name, so the header ends right after its tab, but the column
    // stays in place.
    EXPECT_EQ(fast.substr(0, 20), "t (s)\t\n0.0000\tNaN\n0.");

    // 8 curves over 2,000,000 rows: 25,000 rows copied, and the note says so.
    Dataset big = span_of(0, 300);
    const TableGrid bg = table_grid(big, 10000);
    // The limit is 200,000 cells shared among the curves: 200,000 / 8 = 25,000 rows. With no
    // curves the count is treated as one, which avoids a division by zero.
    EXPECT_EQ(table_copy_rows(bg, 8), 25'000u);
    EXPECT_EQ(table_copy_rows(bg, 0), 200'000u);
    EXPECT_EQ(table_copy_note(bg, 8), "Copies the first 25000 of 2000000 rows.");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(table_copy_note(bg, 8), "Copie les 25000 premières lignes sur 2000000.");
    set_current_lang(Lang::En);
    // The dataset has no channels, so the cells are NaN; what matters is that the row cut holds,
    // with 25,000 rows and one header.
    std::vector<PlotCurve> eight(8, new_plot_curve(0, Rgba{}));
    const std::string cut = table_copy_text(eight, big, bg);
    EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 25'001);
}

// The MoTeC file of the real-data folder: its channels fall into three rate groups, 21, 10 and 1 Hz.
TEST(NumericTable, RealMotecFileGroupsItsRates) {
    const auto path = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    auto r = read_motec_ld(path);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<PlotCurve> curves;
    for (std::size_t i = 0; i < r->channels.size(); ++i) curves.push_back(new_plot_curve(i, Rgba{}));
    const auto groups = table_rate_groups(curves, *r);
    ASSERT_EQ(groups.size(), 3u);
    const double rates[] = {21.0, 10.0, 1.0};
    std::size_t listed = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        // The expected rates run from fast to slow, which also checks the order of the groups.
        EXPECT_NEAR(groups[k].rate, rates[k], 0.01 * rates[k]) << k;
        // Names are joined by commas, so a group holds one more name than commas. The names field
        // is the full list, as the cut to 42 characters happens in table_rate_line. The sum then
        // proves that no channel was dropped.
        listed += std::size_t(std::count(groups[k].names.begin(), groups[k].names.end(), ',')) + 1;
    }
    EXPECT_EQ(listed, r->channels.size());
}

}  // namespace
}  // namespace lum
