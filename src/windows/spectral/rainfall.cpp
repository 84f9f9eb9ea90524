#include "windows/spectral/rainfall.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/spectral/psd.h"

namespace lum {

std::uint64_t rainfall_effective_fft_length(std::uint64_t requested) {
    return normalised_fft_length(requested, kRainfallFftMin, kRainfallFftMax);
}

float rainfall_dynamic_range(float db) { return std::isnan(db) ? 80.0f : std::clamp(db, 20.0f, 140.0f); }

Range2 rainfall_view_range(const PlotWindow& w, const Dataset& ds) {
    Range2 out{0.0, 1.0};
    if (!ds.time.empty() && ds.time.back() > ds.time.front()) out = {ds.time.front(), ds.time.back()};
    if (w.rain_follow && w.linked_zoom && (*w.linked_zoom)[0] < (*w.linked_zoom)[1]) out = *w.linked_zoom;
    return out;
}

RainfallLevels rainfall_levels(const SpectrogramColumns& sg) {
    RainfallLevels out;
    out.width = sg.column_count();
    out.height = sg.bins;
    float peak = 1e-30f;
    for (float p : sg.powers)
        if (p > peak) peak = p;  // NaN never compares greater
    out.top = float(10.0 * std::log10(double(peak)));
    out.levels.resize(out.width * out.height);
    for (std::size_t c = 0; c < out.width; ++c) {
        const std::span<const float> col = sg.column(c);
        for (std::size_t k = 0; k < out.height; ++k) {
            const float p = col[k];
            out.levels[(out.height - 1 - k) * out.width + c] =
                float(10.0 * std::log10(std::isnan(p) || p < 1e-30f ? 1e-30 : double(p)));
        }
    }
    return out;
}

namespace {

// The heat ramp over 65 536 even steps of [0, 1]. Inside one step that stays in one segment of the
// ramp every channel is a monotone function of x, so when both ends of the step give the same
// colour every x of the step gives it too: the table holds that colour, and alpha 0 marks a step
// whose colour changes inside it (a few per cent), where the pixel takes the ramp itself. A
// recolour of millions of pixels mostly reads a table, and every pixel is exactly heat_color_straight.
constexpr std::size_t kHeatSteps = 65536;

const std::array<Rgba, kHeatSteps + 1>& heat_table() {
    static const std::array<Rgba, kHeatSteps + 1> table = [] {
        std::array<Rgba, kHeatSteps + 1> t{};
        for (std::size_t i = 0; i < kHeatSteps; ++i) {
            const float lo = float(i) / float(kHeatSteps);
            const float hi = std::nextafter(float(i + 1) / float(kHeatSteps), 0.0f);
            const bool one_segment = (lo <= 0.4f) == (hi <= 0.4f) && (lo <= 0.7f) == (hi <= 0.7f);
            const Rgba a = heat_color_straight(lo), b = heat_color_straight(hi);
            t[i] = one_segment && a == b ? a : Rgba{0, 0, 0, 0};
        }
        t[kHeatSteps] = heat_color_straight(1.0f);
        return t;
    }();
    return table;
}

}  // namespace

float rainfall_heat_x(float level, float top, float d) {
    // max(0, NaN) is 0.
    return std::min(std::max(0.0f, (level - (top - d)) * (1.0f / std::max(d, 1e-6f))), 1.0f);
}

void rainfall_pixels(std::span<const float> levels, float top, float d, std::vector<std::uint8_t>& rgba) {
    rgba.resize(levels.size() * 4);
    rainfall_pixels(levels, top, d, std::span<std::uint8_t>(rgba));
}

void rainfall_pixels(std::span<const float> levels, float top, float d, std::span<std::uint8_t> rgba) {
    if (rgba.size() != levels.size() * 4) return;
    const std::array<Rgba, kHeatSteps + 1>& table = heat_table();
    const float floor_level = top - d, inverse = 1.0f / std::max(d, 1e-6f);
    std::uint8_t* out = rgba.data();
    for (float l : levels) {
        // rainfall_heat_x, spelled out so the loop keeps its constants, clamped without branches
        // (half the pixels of a narrow range may fall below it); x · 65 536 is exact, so the step
        // read is the one holding x.
        const float x = std::min(std::max(0.0f, (l - floor_level) * inverse), 1.0f);
        Rgba c = table[std::size_t(x * float(kHeatSteps))];
        if (c.a == 0) [[unlikely]]
            c = heat_color_straight(x);
        std::memcpy(out, &c, 4);
        out += 4;
    }
}

namespace {

// A live texture of the lane's image size: what an in-place recolour writes into.
bool texture_fits_image(const RainfallCurveState& st) {
    return st.texture && *st.texture && std::size_t(st.texture->width()) == st.width &&
           std::size_t(st.texture->height()) == st.height;
}

}  // namespace

bool rainfall_recolour_texture(const RainfallCurveState& st, std::size_t strip_bytes) {
    if (!texture_fits_image(st) || st.width == 0 || st.height == 0 || st.levels.size() != st.width * st.height)
        return false;
    // Small enough to stay in cache between the colouring and the upload that reads it.
    thread_local std::vector<std::uint8_t> strip;
    const std::size_t row_bytes = st.width * 4;
    const std::size_t rows = std::clamp<std::size_t>(strip_bytes / row_bytes, 1, st.height);
    strip.resize(rows * row_bytes);
    for (std::size_t y = 0; y < st.height; y += rows) {
        const std::size_t n = std::min(rows, st.height - y);
        const std::span<std::uint8_t> out(strip.data(), n * row_bytes);
        rainfall_pixels(std::span<const float>(st.levels).subspan(y * st.width, n * st.width), st.top,
                        st.dynamic_range, out);
        if (!st.texture->update_rows(int(y), int(n), out)) return false;
    }
    return true;
}

RainfallRefresh refresh_rainfall_states(PlotWindow& w, const Dataset& ds) {
    RainfallRefresh out;
    std::vector<RainfallCurveState>& states = w.rain_cache;
    states.resize(w.curves.size());
    const std::uint64_t n = rainfall_effective_fft_length(w.rain_nfft);
    const float d = rainfall_dynamic_range(w.rain_db);
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PlotCurve& c = w.curves[i];
        RainfallCurveState& st = states[i];
        const std::span<const double> values = curve_values(c, ds);
        const bool same_image = st.built && st.channel_index == c.channel && st.fft_length == n &&
                                st.sample_count == values.size() && st.stamp == c.stamp;
        if (same_image) {
            if (std::bit_cast<std::uint32_t>(st.dynamic_range) == std::bit_cast<std::uint32_t>(d)) continue;
            st.dynamic_range = d;
            st.recolour_texture = texture_fits_image(st) && st.pixels.empty();
            if (!st.recolour_texture) rainfall_pixels(st.levels, st.top, d, st.pixels);
            ++out.recoloured;
            continue;
        }
        std::shared_ptr<platform::Texture> kept = std::move(st.texture);  // released below unless the rebuild succeeds
        st = RainfallCurveState{};
        const std::span<const double> all_times = curve_times(c, ds);
        const std::span<const double> times = all_times.first(std::min(all_times.size(), values.size()));
        const double rate = estimate_sample_rate(ds, c.channel);
        // The spectrogram and, per pixel, the levels and the image (waiting, then uploaded).
        const std::size_t grid = uniform_grid_count(times, rate);
        const std::uint64_t pixels = std::min<std::uint64_t>(kRainfallColumns + 1, grid / (n / 2) + 1) * (n / 2);
        DerivedShare work;
        if (!work.take(spectrogram_bytes(grid, n, kRainfallColumns) + pixels * 12)) {
            st.refused = true;  // an empty lane, tried again next frame
            out.refused += !c.not_computed;  // a curve without its series is counted as such
            continue;
        }
        const std::optional<SpectrogramColumns> sg = spectrogram(times, values, rate, n, kRainfallColumns, PsdWindow::Hann);
        if (!sg) continue;  // stays empty, tried again next frame
        RainfallLevels lv = rainfall_levels(*sg);
        st.texture = std::move(kept);
        st.built = true;
        st.channel_index = c.channel;
        st.fft_length = n;
        st.dynamic_range = d;
        st.sample_count = values.size();
        st.stamp = c.stamp;
        st.sample_rate = sg->sample_rate;
        st.first_column_time = sg->first_time;
        st.last_column_time = sg->last_time;
        st.analysed_until = analysed_until(times, rate);
        st.width = lv.width;
        st.height = lv.height;
        st.levels = std::move(lv.levels);
        st.top = lv.top;
        rainfall_pixels(st.levels, st.top, d, st.pixels);
        st.share.set(std::uint64_t{st.width} * st.height * (sizeof(float) + 4));
        ++out.rebuilt;
    }
    w.instrument_not_computed = out.refused;
    return out;
}

double rainfall_click_time(Range2 view, float left, float width, float px) {
    const double span = std::max(view[1] - view[0], 2.220446049250313e-16);
    const double f = std::clamp(double(px - left) / std::max(double(width), 1.0), 0.0, 1.0);
    return view[0] + span * (std::isnan(f) ? 0.0 : f);
}

float rainfall_time_x(Range2 view, float left, float width, double t) {
    const double span = std::max(view[1] - view[0], 2.220446049250313e-16);
    return float(double(left) + double(width) * (t - view[0]) / span);
}

std::optional<std::string> rainfall_top_frequency_text(double rate) {
    const double f = rate * 0.5;
    if (!(f > 0.0)) return std::nullopt;
    return f >= 1.0 ? fmt::format("{:.0f} Hz", f) : fmt::format("{:.2f} Hz", f);
}

std::string rainfall_lane_label(const PlotCurve& c, const Dataset& ds, const RainfallCurveState& st) {
    std::string out = curve_label(c, ds);
    if (st.built && st.analysed_until) out += analysed_until_suffix(*st.analysed_until);
    return out;
}

}  // namespace lum
