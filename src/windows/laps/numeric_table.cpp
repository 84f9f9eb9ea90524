/*
 * Works out the figures and strings of a numeric table without drawing anything. A grid from
 * table_grid comes first: row lookups, time text and copying read it, and the lookups rely on its
 * having at least one row. Rows are not stored: a row's time follows from its index and values are
 * looked up at that time, so the cost grows with the rows asked for. The rate helpers work apart
 * from the grid, and a rate they deliver can be passed back to table_grid. Nothing is kept between
 * calls.
 */
#include "windows/laps/numeric_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "windows/time_graph/curve_data.h"

namespace lum {

namespace {

// Code points of a UTF-8 text (continuation bytes not counted).
std::size_t char_count(std::string_view s) {
    return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t seen = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the lead byte of character n + 1, so the continuation bytes of character n
            // are kept and no character is cut in half.
            if (seen == n) break;
            ++seen;
        }
    }
    return std::string(s.substr(0, i));
}

// Clamped in floating point so that a huge or missing figure never reaches the integer conversion.
std::size_t clamp_index(double x, std::size_t last) {
    // The negated comparisons matter: NaN fails x > 0 and gives 0, while +infinity fails x < last
    // and gives last.
    if (!(x > 0.0)) return 0;
    if (!(x < double(last))) return last;
    return std::size_t(x);
}

// The native-rate estimate carries the rounding of the time axis: stamps 1 ms apart give steps of
// 0.0010000000000000009 s and a rate of 999.9999999999991 Hz, whose line would read so and whose
// grid, ⌊hz × span⌋ + 1 rows, would stop one row before the last sample. Nine significant digits
// give the logger's own rate back and keep every real rate.
double tidy_rate(double r) {
    if (!(r > 0.0) || !std::isfinite(r)) return r;
    char buf[32];
    const auto end = fmt::format_to_n(buf, sizeof buf - 1, "{:.9g}", r).out;
    double out = r;
    std::from_chars(buf, end, out);
    return out;
}

}  // namespace

TableGrid table_grid(const Dataset& ds, double table_hz) {
    TableGrid g;
    if (!ds.time.empty() && ds.time.back() > ds.time.front()) {
        g.first = ds.time.front();
        g.last = ds.time.back();
    }
    // Negated so that a NaN rate also falls to 0.01 Hz; the step below therefore stays finite and
    // positive.
    g.hz = !(table_hz >= 0.01) ? 0.01 : std::min(table_hz, 10000.0);
    g.step = 1.0 / g.hz;
    // Enough decimals for the step's leading digit: at 300 Hz the step is 0.00333 s, its log10 is
    // -2.48, the floor is -3 and the result 3.
    g.decimals = std::clamp(int(-std::floor(std::log10(g.step))), 2, 6);
    // The + 1 counts the row at the first sample: 10 s at 100 Hz make 1001 rows, the last one at
    // 10 s.
    const double rows = std::floor(g.hz * (g.last - g.first)) + 1.0;
    g.rows = clamp_index(rows, kTableMaxRows);
    // A NaN count comes out of clamp_index as 0. One row is kept because the lookups subtract 1
    // from this unsigned count.
    if (g.rows == 0) g.rows = 1;
    return g;
}

std::size_t table_cursor_row(const TableGrid& g, double cursor) {
    // With first = 0 and 10 Hz, a cursor at 2.46 s gives 24.6 and so row 25; a cursor before the
    // grid gives row 0.
    return clamp_index(std::round((cursor - g.first) * g.hz), g.rows - 1);
}

std::size_t table_row_at(const TableGrid& g, double y, double scroll, double row_height) {
    // With rows 20 high, scroll 100 and y 30, 130 / 20 = 6.5 falls in row 6.
    return clamp_index(std::floor((y + scroll) / row_height), g.rows - 1);
}

std::string table_value_text(const PlotCurve& c, const Dataset& ds, double row_time) {
    const double v = curve_value_at(c, ds, row_time);
    return std::isnan(v) ? std::string("NaN") : fmt::format("{:.3f}", v);
}

std::string table_time_text(const TableGrid& g, std::size_t row) {
    return fmt::format("{:.{}f}", g.row_time(row), g.decimals);
}

std::vector<TableRateGroup> table_rate_groups(const std::vector<PlotCurve>& curves, const Dataset& ds) {
    std::vector<TableRateGroup> groups;
    for (const PlotCurve& c : curves) {
        if (c.channel >= ds.channels.size()) continue;
        const double r = tidy_rate(estimate_sample_rate(ds, c.channel));
        if (!(r > 0.0)) continue;
        const std::string& name = ds.channels[c.channel].name;
        // Compared with the rate of the group's first channel, which does not move as others join.
        // After 100 Hz, 100.9 Hz joins, but 101.5 Hz opens a new group. Curve order can thus
        // change the grouping.
        auto g = std::find_if(groups.begin(), groups.end(),
                              [r](const TableRateGroup& x) { return std::abs(x.rate - r) <= 0.01 * std::max(r, x.rate); });
        if (g != groups.end()) g->names += ", " + name;
        else groups.push_back({r, name});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.rate > b.rate; });
    return groups;
}

std::string table_rate_line(const TableRateGroup& g) {
    const std::string rate = g.rate >= 1.0 ? fmt::format("{} Hz", g.rate) : fmt::format("{:.2f} Hz", g.rate);
    // A cut name has 42 characters with its ellipsis, so names of up to 42 stay whole.
    const std::string names = char_count(g.names) >= 43 ? first_chars(g.names, 41) + "…" : g.names;
    return fmt::format("{}  ·  {}", rate, names);
}

// Half the grouping tolerance: group rates lie more than 1 % apart, so no two menu entries are
// selected at once.
bool table_rate_selected(double table_hz, double rate) { return std::abs(table_hz - rate) <= 0.005 * rate; }

std::size_t table_copy_rows(const TableGrid& g, std::size_t curve_count) {
    // The time column is not counted: three curves allow 66,666 rows. The max avoids a division by
    // zero without curves.
    return std::min(g.rows, kTableMaxCopyValues / std::max<std::size_t>(curve_count, 1));
}

std::string table_copy_text(const std::vector<PlotCurve>& curves, const Dataset& ds, const TableGrid& g) {
    std::string out = "t (s)";
    for (const PlotCurve& c : curves) out += "\t" + curve_label(c, ds);
    out += '\n';
    const std::size_t k = table_copy_rows(g, curves.size());
    const int dec = std::max(g.decimals, 3);
    out.reserve(out.size() + k * (12 + 14 * curves.size()));
    // The iterator refers to the string itself, not to a position in it, so it may be mixed with
    // += and outlasts a reallocation.
    auto it = std::back_inserter(out);
    for (std::size_t i = 0; i < k; ++i) {
        const double t = g.row_time(i);
        fmt::format_to(it, "{:.{}f}", t, dec);
        for (const PlotCurve& c : curves) {
            const double v = curve_value_at(c, ds, t);
            if (std::isnan(v)) out += "\tNaN";
            else fmt::format_to(it, "\t{:.6f}", v);
        }
        out += '\n';
    }
    return out;
}

std::string table_copy_note(const TableGrid& g, std::size_t curve_count) {
    const std::size_t k = table_copy_rows(g, curve_count);
    if (k >= g.rows) return {};
    // The format string is picked by language at run time, so fmt cannot check it at compile time
    // and needs fmt::runtime.
    return fmt::format(fmt::runtime(tr("Copie les {} premières lignes sur {}.", "Copies the first {} of {} rows.")), k,
                       g.rows);
}

}  // namespace lum
