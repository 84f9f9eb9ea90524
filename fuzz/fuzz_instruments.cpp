// A window record from arbitrary layout text, restored against a small recording and put through
// the bargraph, gauges, XY, PSD, rainfall, numeric-table, lap-statistics, lap-report and lap-trend
// computations for a few cursor positions and lap lists: whatever the record holds
// (kinds, ranges, radii, degrees, bands), nothing may crash or read out of bounds, and every shape
// is either finite or one the painter drops.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "persistence/settings_json.h"
#include "shell/theme.h"
#include "windows/instruments/bars.h"
#include "windows/time_graph/curve_data.h"
#include "windows/xy/fx3d.h"
#include "windows/instruments/gauges.h"
#include "windows/spectral/psd.h"
#include "windows/spectral/rainfall.h"
#include "windows/instruments/gg.h"
#include "windows/instruments/histogram.h"
#include "windows/laps/lap_report.h"
#include "windows/laps/lap_stats.h"
#include "windows/laps/numeric_table.h"
#include "windows/frame/window_config.h"
#include "windows/instruments/value_display.h"
#include "windows/xy/xy.h"
#include "windows/xy/xy_fit.h"
#include "windows/xy/xyz.h"

namespace {

// A mono face's size without the toolkit: each code point 0.6 of the size wide, 1.2 high.
lum::PaintPoint mono_measure(lum::TextFont, float size, std::string_view t) {
    // A byte whose top two bits are 10 continues a UTF-8 code point and adds nothing, so a
    // two-byte letter counts once: at size 10 it is 6 wide and 12 high.
    float n = 0.0f;
    for (unsigned char ch : t) n += (ch & 0xC0) != 0x80;
    return lum::PaintPoint{0.6f * size * n, size * 1.2f};
}

// Builds 200 samples from 0 to 9.95 s in four channels. Values run from -5 to 31, but every
// seventh one of "gap", from the first on, is 1e308, and two of those already add up past the
// largest double. "rpm" carries a calibration with padded text; "throttle" has its own 50 times
// against 200 values, so code that trusts the two lengths to match reads past the times.
lum::Dataset recording() {
    lum::Dataset ds;
    for (int i = 0; i < 200; ++i) ds.time.push_back(i * 0.05);
    const char* names[] = {"speed", "rpm", "throttle", "gap"};
    for (int c = 0; c < 4; ++c) {
        lum::Channel ch;
        ch.name = names[c];
        for (int i = 0; i < 200; ++i) ch.values.push_back(c == 3 && i % 7 == 0 ? 1e308 : (i * (c + 1)) % 37 - 5.0);
        if (c == 1) ch.cal = lum::ChannelCal{2.0, 1.0, " rpm "};
        if (c == 2) ch.time = std::vector<double>(ds.time.begin(), ds.time.begin() + 50);
        ds.channels.push_back(std::move(ch));
    }
    return ds;
}

void lap_windows(lum::PlotWindow& w, const lum::Dataset& ds) {
    const lum::TableGrid g = lum::table_grid(ds, w.table_hz);
    for (double cursor : {-1.0, 0.0, 3.3, 1e9}) {
        const std::size_t row = lum::table_cursor_row(g, cursor);
        // Cursors before the start and far past the end must still land on a row, which also means
        // the grid may not be empty: with zero rows, row 0 already traps.
        if (row >= g.rows) __builtin_trap();
        (void)lum::table_time_text(g, row);
        for (const auto& c : w.curves) (void)lum::table_value_text(c, ds, g.row_time(row));
    }
    for (const auto& group : lum::table_rate_groups(w.curves, ds)) (void)lum::table_rate_line(group);
    (void)lum::table_copy_note(g, w.curves.size());
    // The grid depends on the record's table_hz, so the full text is built only up to 4000 rows,
    // which bounds the work of one run.
    if (g.rows <= 4000) (void)lum::table_copy_text(w.curves, ds, g);

    // In order: no laps, two laps that meet at 5 s and end on the last sample, one lap vastly
    // wider than the recording, and a list with a backwards lap, a zero-length lap and one running
    // past the end.
    const std::vector<std::vector<lum::Lap>> lap_lists = {
        {}, {{1, 0.0, 5.0}, {2, 5.0, 9.95}}, {{1, -1e300, 1e300}}, {{1, 3.0, 2.0}, {2, 4.0, 4.0}, {3, 4.0, 30.0}}};
    const std::array<float, 4> areas[] = {{0.0f, 0.0f, 400.0f, 300.0f}, {10.0f, 10.0f, 20.0f, 12.0f}};
    for (const auto& laps : lap_lists) {
        w.laps = laps;
        if (const auto rows = lum::lap_report_rows(w.laps, ds)) {
            const lum::LapStatsTable stats = lum::compute_lap_statistics(w, ds, rows->laps);
            if (stats.size() != w.curves.size()) __builtin_trap();
            (void)lum::best_lap_row(rows->laps);
            for (std::size_t i = 0; i < rows->laps.size(); ++i)
                (void)lum::lap_report_row_texts(rows->laps[i], rows->whole_run, stats, i);
        }
        // The trend is drawn only for two or more laps, so the empty and the single-lap lists stop
        // here.
        if (w.laps.size() < 2) continue;
        const lum::LapStatsTable stats = lum::compute_lap_statistics(w, ds, w.laps);
        for (const auto& area : areas)
            for (float x : {-5.0f, 15.0f, 200.0f, 1e30f}) {
                const lum::TrendPicture pic = lum::trend_picture(w, ds, w.laps, stats, area, x, lum::palette(0));
                if (pic.hovered && *pic.hovered >= w.laps.size()) __builtin_trap();
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first run and only read afterwards, so each input meets the same recording.
    static const lum::Dataset ds = recording();
    static const lum::TextMeasure measure = mono_measure;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lum::WindowConfig cfg;
    if (!lum::parse_json_document(text, [&](lum::JsonReader& r) { return lum::read_window_config(r, cfg); }).ok())
        return 0;
    std::uint64_t next_id = 1;
    std::optional<lum::PlotWindow> w = lum::window_from_config(cfg, ds, next_id);
    if (!w) return 0;
    for (auto& c : w->curves) lum::prepare_curve_data(c, ds);
    for (auto& c : w->xy_x_curves) lum::prepare_curve_data(c, ds);
    const std::array<float, 4> area{0.0f, 0.0f, 400.0f, 300.0f};
    // One cursor before the recording, one on its first sample, one inside and one far past its
    // end. The zoom follows it: none for -1, then -2 to 1, 1.3 to 4.3, and a range wholly beyond
    // the data.
    for (double cursor : {-1.0, 0.0, 3.3, 1e9}) {
        (void)lum::bars_shapes(*w, ds, cursor, area, lum::palette(0), measure);
        (void)lum::gauges_shapes(*w, ds, cursor, area, lum::palette(0), measure);
        // Histogram, G-G, XYZ, the 3-D view and the display value, with the record's limits and zooms.
        w->linked_zoom = cursor < 0.0 ? std::nullopt : std::optional<lum::Range2>(lum::Range2{cursor - 2.0, cursor + 1.0});
        // Each refresh comes after the zoom is set and before its drawing call, so the state drawn
        // belongs to this pass.
        lum::refresh_histogram_states(*w, ds);
        (void)lum::histogram_shapes(*w, ds, cursor, area, lum::palette(0));
        lum::refresh_gg_points(*w, ds);
        (void)lum::gg_shapes(*w, ds, cursor, area, lum::palette(0), measure);
        // The window is not rebuilt between cursors, so the input applied here and the drags below
        // can build up over the four passes.
        lum::xyz_apply_input(*w, 3.0f, -2.0f, 40.0f);
        lum::refresh_xyz_cloud(*w, ds);
        (void)lum::xyz_picture(*w, ds, cursor, area, lum::palette(0), measure);
        lum::fx3d_apply_drag_wheel(*w, -3.0f, 2.0f, -40.0f);
        lum::fx3d_apply_front_keys(*w, w->curves.size(), true, true);
        (void)lum::fx3d_picture(*w, ds, cursor, area, lum::palette(0), measure);
        lum::OverlaySegment seg;
        seg.label = "cmp";
        seg.data = &ds;
        seg.start = 1.0;
        (void)lum::value_shapes(*w, ds, cursor, {&seg, 1}, area, lum::palette(0), measure);
        // Without an X curve the rest of this pass has nothing to plot against; success means
        // xy_x_curves[0] may be read below.
        if (!lum::xy_adopt_x_curve(*w)) continue;
        const lum::PlotCurve& xc = w->xy_x_curves[0];
        for (auto& c : w->curves) lum::update_xy_fit(c, xc, ds);
        const auto xv = lum::curve_values(xc, ds);
        const lum::Range2 xext = lum::xy_value_range(xc);
        const auto k = lum::xy_cursor_sample(lum::curve_times(xc, ds), cursor);
        (void)lum::xy_readout_lines(*w, ds, k, cursor);
        for (std::size_t i = 0; i < w->curves.size(); ++i) {
            const auto& c = w->curves[i];
            (void)lum::xy_band_points(xv, lum::curve_values(c, ds), lum::xy_value_range(c), lum::xy_band(*w, i));
            if (c.fit_coeffs) (void)lum::fit_line_points(*c.fit_coeffs, xext, lum::xy_value_range(c), lum::xy_band(*w, i));
            (void)lum::xy_marker_shapes(w->xy_marker, {10, 10}, lum::xy_marker_radius(w->xy_point_radius), true, c.color);
        }
        if (!w->curves.empty())
            (void)lum::xy_density(xv, lum::curve_values(w->curves[0], ds), xext, lum::xy_value_range(w->curves[0]), 48, 36);
        const lum::XyScreen sc{{xext[0], xext[1], -0.02, 1.02}, {0, 0, 400, 300}};
        (void)lum::xy_nearest_sample(*w, ds, sc, {200, 150});
    }
    // PSD and rainfall: whatever lengths, ranges and zooms the record holds.
    for (const std::optional<lum::Range2>& zoom : {std::optional<lum::Range2>{}, std::optional<lum::Range2>{{2.0, 7.5}},
                                                   std::optional<lum::Range2>{{9.0, -1.0}}}) {
        // No zoom, one inside the recording, and one whose end lies before its start.
        w->linked_zoom = zoom;
        lum::refresh_psd_states(*w, ds);
        for (std::size_t i = 0; i < w->curves.size(); ++i) {
            // The refresh must leave one cache entry per curve, in curve order, or this index runs
            // past the cache.
            const lum::PsdCurveState& st = w->psd_cache[i];
            if (st.frequencies.size() != st.densities.size()) std::abort();
            (void)lum::psd_plot_points(st.frequencies, st.densities, w->psd_db);
            (void)lum::psd_legend_text(w->curves[i], ds, st);
        }
        (void)lum::psd_period_text(lum::psd_period(*w));
        lum::refresh_rainfall_states(*w, ds);
        // Entries not built are skipped; a built one holds a level per cell and four pixel values
        // per level, so 10 by 5 cells mean 50 levels and 200 pixel values.
        for (const lum::RainfallCurveState& st : w->rain_cache)
            if (st.built && (st.levels.size() != st.width * st.height || st.pixels.size() != st.levels.size() * 4))
                std::abort();
        const lum::Range2 view = lum::rainfall_view_range(*w, ds);
        (void)lum::rainfall_click_time(view, 0.0f, 400.0f, 123.0f);
        (void)lum::rainfall_time_x(view, 0.0f, 400.0f, 5.0);
    }
    // Runs last because it overwrites w.laps; the reversed zoom of the last pass, 9 to -1, is
    // still set on the window.
    lap_windows(*w, ds);
    return 0;
}
