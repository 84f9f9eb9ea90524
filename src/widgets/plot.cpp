#include "widgets/plot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/huge_pages.h"
#include "platform/painter.h"
#include "platform/textures.h"
#include "platform/ui.h"

namespace lum {

// ---- geometry ---------------------------------------------------------------------------------

namespace {
constexpr double kEps = 2.220446049250313e-16;

Rgba rgba_of(ImU32 c) {
    return Rgba{std::uint8_t(c & 0xff), std::uint8_t((c >> 8) & 0xff), std::uint8_t((c >> 16) & 0xff), std::uint8_t(c >> 24)};
}

double safe_span(double w) { return std::abs(w) > kEps ? w : (w < 0 ? -kEps : kEps); }
}  // namespace

float PlotTransform::to_screen_x(double v) const {
    return static_cast<float>(left + (v - x.lo) / safe_span(x.width()) * (right - left));
}
float PlotTransform::to_screen_y(double v) const {
    return static_cast<float>(bottom - (v - y.lo) / safe_span(y.width()) * (bottom - top));
}
double PlotTransform::to_plot_x(float sx) const {
    const float w = right - left;
    return x.lo + (w != 0 ? double(sx - left) / w : 0.0) * x.width();
}
double PlotTransform::to_plot_y(float sy) const {
    const float h = bottom - top;
    return y.lo + (h != 0 ? double(bottom - sy) / h : 0.0) * y.width();
}

double nice_tick_step(double span, int target_count) {
    if (!(span > 0) || !std::isfinite(span) || target_count < 1) return 0.0;
    const double raw = span / target_count;
    const double m = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / m;
    const double step = m * (r < 1.5 ? 1 : r < 3.5 ? 2 : r < 7.5 ? 5 : 10);
    return std::isnormal(step) && step > 0 ? step : 0.0;
}

int tick_decimals(double step) {
    if (!(step > 0) || step >= 1) return 0;
    return std::min(6, static_cast<int>(-std::floor(std::log10(step))));
}

std::vector<double> tick_values(PlotRange r, double step, int max_ticks) {
    std::vector<double> out;
    if (!(step > 0) || !std::isfinite(r.lo) || !std::isfinite(r.hi) || r.hi < r.lo) return out;
    const double first = std::ceil(r.lo / step);
    for (int k = 0; k < max_ticks; ++k) {
        // Multiples computed from the index, not by accumulation, so labels do not drift.
        const double v = (first + k) * step;
        if (v > r.hi + 1e-6 * step) break;
        out.push_back(v);
    }
    return out;
}

std::vector<AxisTick> axis_ticks(PlotRange r, float length_px, float spacing_px) {
    const int target = std::clamp(static_cast<int>(std::abs(length_px) / std::max(spacing_px, 1.0f)), 2, 20);
    const double step = nice_tick_step(r.width(), target);
    const int dec = tick_decimals(step);
    std::vector<AxisTick> out;
    for (double v : tick_values(r, step)) {
        if (std::abs(v) < step * 1e-9) v = 0.0;  // no "-0.0"
        out.push_back({v, fmt::format("{:.{}f}", v, dec)});
    }
    return out;
}

PlotRange zoom_range(PlotRange r, double centre, double factor) {
    return {centre - (centre - r.lo) * factor, centre + (r.hi - centre) * factor};
}

PlotRange pan_range(PlotRange r, float dx_px, float width_px) {
    if (!(width_px > 0)) return r;
    const double d = double(dx_px) / width_px * r.width();
    return {r.lo - d, r.hi - d};
}

PlotRange clamp_range(PlotRange r, PlotRange limits) {
    const double w = r.width();
    if (w >= std::max(limits.width(), kEps)) return limits;
    if (r.lo < limits.lo) r = {limits.lo, limits.lo + w};
    if (r.hi > limits.hi) {
        r = {limits.hi - w, limits.hi};
        if (r.lo < limits.lo) r = limits;
    }
    return r;
}

double plot_wheel_factor(double points) { return std::exp(-0.002 * points); }

namespace {
std::optional<PlotRange> fit_points(std::span<const std::array<double, 2>> points, double margin, int axis) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& p : points) {
        if (!std::isfinite(p[std::size_t(axis)])) continue;
        lo = std::min(lo, p[std::size_t(axis)]);
        hi = std::max(hi, p[std::size_t(axis)]);
    }
    if (!(lo <= hi)) return std::nullopt;
    if (hi == lo) return PlotRange{lo - 0.5, hi + 0.5};
    const double m = (hi - lo) * margin;
    return PlotRange{lo - m, hi + m};
}
}  // namespace

std::optional<PlotRange> fit_points_x(std::span<const std::array<double, 2>> points, double margin) {
    return fit_points(points, margin, 0);
}
std::optional<PlotRange> fit_points_y(std::span<const std::array<double, 2>> points, double margin) {
    return fit_points(points, margin, 1);
}

namespace {
constexpr std::size_t kMaxRunPoints = 4096;

// Calls `run(points, count)` for each run of finite points in screen units, through one buffer.
template <class Run>
void for_each_polyline_run(std::span<const std::array<double, 2>> points, const PlotTransform& tf,
                           std::vector<ImVec2>& buf, Run run) {
    buf.clear();
    for (const auto& p : points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
            if (!buf.empty()) run(buf.data(), buf.size());
            buf.clear();
            continue;
        }
        const ImVec2 s(tf.to_screen_x(p[0]), tf.to_screen_y(p[1]));
        // Far outside values would overflow the rasteriser; keep them well off screen instead.
        buf.emplace_back(std::clamp(s.x, -1e6f, 1e6f), std::clamp(s.y, -1e6f, 1e6f));
        // One toolkit polyline holds at most 64 Ki vertices (16-bit indices) and a thick one takes
        // several per point: long runs go out in pieces that share their end points.
        if (buf.size() == kMaxRunPoints) {
            run(buf.data(), buf.size());
            const ImVec2 last = buf.back();
            buf.clear();
            buf.push_back(last);
        }
    }
    if (!buf.empty()) run(buf.data(), buf.size());
}
}  // namespace

std::vector<std::vector<ImVec2>> plot_polyline_runs(std::span<const std::array<double, 2>> points,
                                                    const PlotTransform& tf) {
    std::vector<std::vector<ImVec2>> runs;
    std::vector<ImVec2> buf;
    for_each_polyline_run(points, tf, buf, [&](const ImVec2* p, std::size_t n) { runs.emplace_back(p, p + n); });
    return runs;
}

// ---- frame items -------------------------------------------------------------------------------

void PlotFrame::set_x_bounds(PlotRange r) {
    tf_.x = r;
    x_set_ = true;
}
void PlotFrame::set_y_bounds(PlotRange r) {
    tf_.y = r;
    y_set_ = true;
}
void PlotFrame::line(std::span<const std::array<double, 2>> points, ImU32 color, float width) {
    lines_.push_back({std::vector<std::array<double, 2>>(points.begin(), points.end()), color, width});
}
void PlotFrame::line(std::vector<std::array<double, 2>>&& points, ImU32 color, float width) {
    lines_.push_back({std::move(points), color, width});
}
void PlotFrame::dashed_line(std::vector<std::array<double, 2>> points, ImU32 color, float width, float dash) {
    lines_.push_back({std::move(points), color, width, dash});
}
void PlotFrame::markers(std::span<const std::array<double, 2>> points, PlotMarker shape, float radius, bool filled,
                        ImU32 color) {
    markers_.push_back({std::vector<std::array<double, 2>>(points.begin(), points.end()), shape, radius, filled, color});
}
bool PlotFrame::dense_series(const DenseSeries& series) {
    if (!platform::texture_backend()) return false;
    dense_.push_back(series);
    return true;
}
void PlotFrame::hline(double y, ImU32 color, float width, float dash) {
    rules_.push_back({false, y, color, width, dash});
}
void PlotFrame::vline(double x, ImU32 color, float width, float dash) {
    rules_.push_back({true, x, color, width, dash});
}

struct PlotFrameAccess {
    static PlotTransform& tf(PlotFrame& f) { return f.tf_; }
    static void setup(PlotFrame& f, bool hovered, std::optional<double> px, ImDrawList* dl) {
        f.hovered_ = hovered;
        f.pointer_x_ = px;
        f.dl_ = dl;
    }
    static bool x_set(const PlotFrame& f) { return f.x_set_; }
    static bool y_set(const PlotFrame& f) { return f.y_set_; }
    static const auto& markers(const PlotFrame& f) { return f.markers_; }
    static const auto& lines(const PlotFrame& f) { return f.lines_; }
    static const auto& rules(const PlotFrame& f) { return f.rules_; }
    static const auto& dense(const PlotFrame& f) { return f.dense_; }
};

// ---- memory between frames --------------------------------------------------------------------

namespace {

// What an image of a dense series shows: the data, the scale of its pixels (the view's spans and
// the frame's size), the Y mapping and the style. An image of the same look only moves with a pan.
struct RasterLook {
    std::uint64_t data_key = 0;
    double view_w = 0.0, view_h = 0.0;  // the view's spans it was drawn for: the scale of its pixels
    int frame_w = 0, frame_h = 0;       // the frame's pixels
    double y_scale = 0.0, y_offset = 0.0;
    RasterStyle style;
};

// An image being painted a slice of pairs a frame, with the part of the plot it will span; once
// painted, it is uploaded a band of rows at a time.
struct PendingRaster {
    RasterLook look;
    PlotRange x, y;
    int width = 0, height = 0;
    RasterMapping map;
    RasterJob job;
    bool started = false;  // the job is made once its buffer is ready
    std::optional<RasterCoverage> painted;
    int bands_done = 0;
};

// An image kept as bands of rows, a texture each: a large image is then uploaded over several
// frames, and a band of the size it had is rewritten in place, in memory the backend already holds.
struct BandedTexture {
    std::vector<platform::Texture> bands;  // may hold more than `count`, kept for a larger image
    int count = 0, band_rows = 0;
};

// The image of one dense series with what it was drawn from. A plot that can be panned gets,
// a few frames after a still image, one that covers a margin around the view, painted across
// frames: a drag then moves that image instead of painting every pair again, and a drag that
// leaves it shows the old one while the next is prepared.
struct RasterImage {
    RasterLook look;
    PlotRange x, y;                // what the image spans, margin included
    int width = 0, height = 0;     // the image's pixels
    bool margin = false;
    std::optional<PendingRaster> pending;
    BandedTexture shown;
    BandedTexture spare;                // the image before, whose textures the next one rewrites
    std::vector<std::uint8_t> strip;    // one band as RGBA
    std::vector<std::uint8_t> coverage; // the buffer of the last image painted, for the next job
};

struct PlotState {
    PlotRange x, y;
    std::vector<RasterImage> rasters;
    int last_frame = 0;
    int drag_button = -1;
    bool drag_moved = false;
    ImVec2 drag_origin{};
};

struct LinkGroup {
    std::optional<PlotRange> x;
    std::optional<double> pointer;
    int pointer_frame = -10;
    ImGuiID pointer_owner = 0;
};

struct PlotMemory {
    std::unordered_map<ImGuiID, PlotState> plots;
    std::unordered_map<std::string, LinkGroup> groups;
};

PlotMemory& memory() {
    static PlotMemory m;
    return m;
}

void dashed_line(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 col, float width, float dash) {
    if (dash <= 0) {
        dl->AddLine(a, b, col, width);
        return;
    }
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0) return;
    const int max_dashes = 4096;
    int n = 0;
    for (float s = 0; s < len && n < max_dashes; s += 2 * dash, ++n) {
        const float e = std::min(s + dash, len);
        dl->AddLine(ImVec2(a.x + dx * s / len, a.y + dy * s / len), ImVec2(a.x + dx * e / len, a.y + dy * e / len), col,
                    width);
    }
}

// Of the frame's rules, those worth drawing, in their order: the ones inside the visible part of
// the frame (`lo` to `hi` on screen) and, of those on one pixel row (column), only the last solid
// and the last dashed one, which the others would lie under. However many a window asks for, the
// rules then cost a few lines a pixel of the frame.
template <class Rule>
std::vector<std::size_t> rules_to_draw(const std::vector<Rule>& rules, const PlotTransform& tf, ImVec2 lo, ImVec2 hi) {
    const float x0 = std::max(lo.x, tf.left), x1 = std::min(hi.x, tf.right);
    const float y0 = std::max(lo.y, tf.top), y1 = std::min(hi.y, tf.bottom);
    if (!(x1 >= x0) || !(y1 >= y0)) return {};
    // (place, index): the place tells the pixel, the orientation and the style apart.
    std::vector<std::pair<std::uint64_t, std::size_t>> placed;
    placed.reserve(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule& r = rules[i];
        const float s = r.vertical ? tf.to_screen_x(r.at) - x0 : tf.to_screen_y(r.at) - y0;
        const float extent = r.vertical ? x1 - x0 : y1 - y0;
        if (!(s >= -r.width && s <= extent + r.width)) continue;  // a wide one still shows at the edge
        const auto pixel = std::uint64_t(std::clamp(s, 0.0f, extent));
        placed.emplace_back(pixel * 4 + (r.vertical ? 2 : 0) + (r.dash > 0.0f ? 1 : 0), i);
    }
    std::sort(placed.begin(), placed.end());
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < placed.size(); ++k)
        if (k + 1 == placed.size() || placed[k + 1].first != placed[k].first) out.push_back(placed[k].second);
    std::sort(out.begin(), out.end());
    return out;
}

// Where an image lies on the screen, a band of it at a time.
struct ImagePlacement {
    const BandedTexture* image = nullptr;
    PaintPoint min{}, max{};
};

bool same_span(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b)); }

bool same_look(const RasterLook& a, const RasterLook& b) {
    return a.data_key == b.data_key && a.frame_w == b.frame_w && a.frame_h == b.frame_h &&
           same_span(a.view_w, b.view_w) && same_span(a.view_h, b.view_h) && a.y_scale == b.y_scale &&
           a.y_offset == b.y_offset && a.style == b.style;
}

bool spans_view(PlotRange x, PlotRange y, const PlotTransform& tf) {
    return x.lo <= tf.x.lo + 1e-9 * std::abs(tf.x.width()) && x.hi >= tf.x.hi - 1e-9 * std::abs(tf.x.width()) &&
           y.lo <= tf.y.lo + 1e-9 * std::abs(tf.y.width()) && y.hi >= tf.y.hi - 1e-9 * std::abs(tf.y.width());
}

// The image for the view with `mx`, `my` pixels of margin on each side.
PendingRaster start_raster(const DenseSeries& s, const RasterLook& look, const PlotTransform& tf, int mx, int my) {
    const int w = look.frame_w, h = look.frame_h;
    const double ux = tf.x.width() / double(w), uy = tf.y.width() / double(h);
    PendingRaster p;
    p.look = look;
    p.x = {tf.x.lo - mx * ux, tf.x.hi + mx * ux};
    p.y = {tf.y.lo - my * uy, tf.y.hi + my * uy};
    p.width = w + 2 * mx;
    p.height = h + 2 * my;
    RasterMapping m;
    m.x_scale = double(w) / safe_span(tf.x.width());
    m.x_offset = -p.x.lo * m.x_scale;
    const double ky = double(h) / safe_span(tf.y.width());
    m.y_scale = -s.y_scale * ky;
    m.y_offset = (p.y.hi - s.y_offset) * ky;
    p.map = m;
    return p;
}

// A band at most this large, so that one frame uploads a bounded part of a large image.
constexpr std::size_t kBandBytes = std::size_t(1) << 18;

int band_rows(int width) { return std::max(1, int(kBandBytes / (std::size_t(std::max(width, 1)) * 4u))); }
int band_count(int width, int height) { return (height + band_rows(width) - 1) / band_rows(width); }

// Band `b` (of `rows_each` rows) of `c` into `into`, in place when that band's texture exists.
// False when the backend refuses it.
bool upload_band(BandedTexture& into, const RasterCoverage& c, std::uint32_t color, int b, int rows_each,
                 std::vector<std::uint8_t>& strip, ImGuiID id, std::size_t k) {
    const int first = b * rows_each, rows = std::min(rows_each, c.height - first);
    into.band_rows = rows_each;
    if (into.bands.size() <= std::size_t(b)) into.bands.resize(std::size_t(b) + 1);
    raster_rgba_rows(c, color, first, rows, strip);
    platform::Texture& t = into.bands[std::size_t(b)];
    if (t.replace(c.width, rows, strip)) return true;
    t = platform::Texture::create(fmt::format("plot_raster_{}_{}_{}", id, k, b), c.width, rows, strip);
    return bool(t);
}

void take_look(RasterImage& img, const PendingRaster& p) {
    img.look = p.look;
    img.x = p.x;
    img.y = p.y;
    img.width = p.width;
    img.height = p.height;
}

// Pairs painted per slice of a prepared image, and the time a frame gives to slices.
constexpr std::size_t kSlicePairs = 1u << 18;
constexpr double kSliceBudgetMs = 4.0;

// The series' image for the frame. A new look (data, style, frame size, scale of the view) is
// painted at once for the view alone; while the pointer is over a plot that pans (`prepare`), the
// image with a margin is then prepared within a few milliseconds a frame (painted, then uploaded
// a band at a time), the image in place shown meanwhile, and so is the next one when a drag
// leaves it.
ImagePlacement dense_image(PlotState& st, std::size_t k, const DenseSeries& s, const PlotTransform& tf, ImGuiID id,
                           float scale, bool pan_x, bool pan_y, bool prepare) {
    if (st.rasters.size() <= k) st.rasters.resize(k + 1);
    RasterImage& img = st.rasters[k];
    RasterLook look;
    look.data_key = s.data_key;
    look.frame_w = std::clamp(int(std::lround(tf.frame_width() * scale)), 1, platform::kMaxTextureSide);
    look.frame_h = std::clamp(int(std::lround(tf.frame_height() * scale)), 1, platform::kMaxTextureSide);
    look.view_w = tf.x.width();
    look.view_h = tf.y.width();
    look.y_scale = s.y_scale;
    look.y_offset = s.y_offset;
    look.style = s.style;
    look.style.line_width *= scale;
    look.style.marker_radius *= scale;
    const bool kept = img.shown.count > 0 && same_look(img.look, look);
    const bool covers = kept && spans_view(img.x, img.y, tf);
    if (!kept || (!covers && !pan_x && !pan_y)) {
        if (img.pending && img.pending->painted) img.coverage = std::move(img.pending->painted->alpha);
        img.pending.reset();
        const PendingRaster now = start_raster(s, look, tf, 0, 0);
        // Painted and shown within this frame: one texture, over the image of the view before or,
        // when a margin image is shown, over the spare, so that the margin's bands are kept.
        const RasterCoverage c = raster_series(s.x, s.y, now.map, now.width, now.height, look.style);
        BandedTexture& into = img.margin ? img.spare : img.shown;
        into.count = upload_band(into, c, look.style.color, 0, c.height, img.strip, id, k) ? 1 : 0;
        if (img.margin) std::swap(img.shown, img.spare);
        take_look(img, now);
        img.margin = false;
    } else if (!covers || (!img.margin && prepare && (pan_x || pan_y))) {
        if (img.pending && (!same_look(img.pending->look, look) || !spans_view(img.pending->x, img.pending->y, tf))) {
            if (img.pending->painted) img.coverage = std::move(img.pending->painted->alpha);
            img.pending.reset();
        }
        if (!img.pending) {
            // Half a frame on every side: a drag of that much reuses the image.
            const int w = look.frame_w, h = look.frame_h;
            const int mx = pan_x ? std::max(0, std::min(w / 2, (platform::kMaxTextureSide - w) / 2)) : 0;
            const int my = pan_y ? std::max(0, std::min(h / 2, (platform::kMaxTextureSide - h) / 2)) : 0;
            img.pending = start_raster(s, look, tf, mx, my);
        }
        PendingRaster& p = *img.pending;
        const auto t0 = std::chrono::steady_clock::now();
        auto within_budget = [&] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() <
                   kSliceBudgetMs;
        };
        bool refused = false;
        const std::size_t need = std::size_t(p.width) * std::size_t(p.height);
        do {
            if (!p.started) {
                // A buffer larger than any before is first touched a part at a time.
                if (img.coverage.capacity() < need) reserve_in_huge_pages(img.coverage, need);
                if (img.coverage.size() < need)
                    img.coverage.resize(std::min(need, img.coverage.size() + kBandBytes));
                if (img.coverage.size() >= need) {
                    p.job = RasterJob(p.map, p.width, p.height, look.style, std::move(img.coverage));
                    p.started = true;
                }
            } else if (!p.painted) {
                if (p.job.advance(s.x, s.y, kSlicePairs)) p.painted = p.job.finish();
            } else if (p.bands_done < band_count(p.painted->width, p.painted->height)) {
                // At least one band a frame, each in its own step of the budget.
                if (!upload_band(img.spare, *p.painted, look.style.color, p.bands_done, band_rows(p.painted->width),
                                 img.strip, id, k))
                    refused = true;
                else ++p.bands_done;
            }
        } while (!refused && !(p.painted && p.bands_done >= band_count(p.painted->width, p.painted->height)) &&
                 within_budget());
        if (refused) {
            img.coverage = std::move(p.painted->alpha);
            img.pending.reset();
        } else if (p.painted && p.bands_done >= band_count(p.painted->width, p.painted->height)) {
            img.spare.count = p.bands_done;
            std::swap(img.shown, img.spare);
            take_look(img, p);
            img.coverage = std::move(p.painted->alpha);
            img.pending.reset();
            img.margin = true;
        }
    }
    ImagePlacement out;
    out.image = &img.shown;
    out.min = {tf.to_screen_x(img.x.lo), tf.to_screen_y(img.y.hi)};
    out.max = {tf.to_screen_x(img.x.hi), tf.to_screen_y(img.y.lo)};
    return out;
}

// Images of plots no longer shown go back to the backend after a while.
void release_idle_images(int frame_no) {
    constexpr int kIdleFrames = 120;
    if (frame_no % kIdleFrames != 0) return;
    for (auto& [id, st] : memory().plots)
        if (st.last_frame < frame_no - kIdleFrames) st.rasters.clear();
}

}  // namespace

bool is_dense_run(const ImVec2* p, std::size_t n) {
    if (n < 3) return false;
    for (std::size_t i = 1; i < n; ++i)
        if (p[i].x < p[i - 1].x) return false;
    return double(n) > 2.0 * (double(p[n - 1].x - p[0].x) + 1.0);
}

void draw_dense_run(ImDrawList* dl, const ImVec2* p, std::size_t n, ImU32 color, float width) {
    // An anti-aliased polyline through several points a pixel zig-zags so sharply that its joins
    // nearly vanish; one bar a column from the lowest to the highest point (and the point the
    // line came from) paints the whole span, with a quarter of the vertices.
    const float half_w = std::max(width, 1.0f) * 0.5f;
    const float half_h = width * 0.5f;
    auto bar = [&](float column, float lo, float hi) {
        const float cx = column + 0.5f;
        dl->AddRectFilled(ImVec2(cx - half_w, lo - half_h), ImVec2(cx + half_w, hi + half_h), color);
    };
    float column = std::floor(p[0].x);
    float lo = p[0].y, hi = p[0].y;
    for (std::size_t i = 1; i < n; ++i) {
        const float c = std::floor(p[i].x);
        if (c != column) {
            bar(column, lo, hi);
            const ImVec2 exit = p[i - 1];
            if (c > column + 1.0f) {
                // Empty columns between the two: a plain link.
                dl->AddLine(ImVec2(column + 0.5f, exit.y), ImVec2(c + 0.5f, p[i].y), color, width);
                lo = hi = p[i].y;
            } else {
                lo = std::min(exit.y, p[i].y);
                hi = std::max(exit.y, p[i].y);
            }
            column = c;
        }
        lo = std::min(lo, p[i].y);
        hi = std::max(hi, p[i].y);
    }
    bar(column, lo, hi);
}

void reset_plot_memory() {
    memory().plots.clear();
    memory().groups.clear();
}

// ---- the widget --------------------------------------------------------------------------------

PlotResponse show_plot(const char* str_id, ImVec2 size, const PlotConfig& cfg,
                       const std::function<void(PlotFrame&)>& contents) {
    PlotResponse resp;
    ImGuiIO& io = ImGui::GetIO();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImGuiID id = ImGui::GetID(str_id);
    resp.id = id;
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(str_id, size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();

    // Strips for the axes' tick labels.
    const float text_h = ImGui::GetTextLineHeight();
    const float bottom_strip = cfg.show_x_axis ? text_h * (cfg.x_label.empty() ? 1.0f : 2.0f) + 6.0f : 0.0f;
    const float left_strip = cfg.show_y_axis ? ImGui::CalcTextSize("-0000.00").x + 8.0f : 0.0f;

    auto [it, fresh] = memory().plots.try_emplace(id);
    PlotState& st = it->second;
    if (fresh) {
        st.x = cfg.initial_x;
        st.y = cfg.initial_y;
    }
    LinkGroup* xgroup = cfg.link_x.empty() ? nullptr : &memory().groups[cfg.link_x];
    if (xgroup && xgroup->x) st.x = *xgroup->x;
    const PlotRange x_on_entry = st.x;

    PlotTransform tf;
    tf.left = origin.x + left_strip;
    tf.top = origin.y;
    tf.right = std::max(origin.x + size.x, tf.left + 1.0f);
    tf.bottom = std::max(origin.y + size.y - bottom_strip, tf.top + 1.0f);
    tf.x = st.x;
    tf.y = st.y;

    const ImVec2 mouse = io.MousePos;
    const bool pointer_valid = ImGui::IsMousePosValid(&mouse);
    if (hovered && pointer_valid) resp.pointer = mouse;
    resp.hovered = hovered;

    // Button bookkeeping: which button holds the plot, and whether it has moved far enough to drag.
    if (ImGui::IsItemActivated()) {
        st.drag_button = ImGui::IsMouseClicked(ImGuiMouseButton_Right) ? 1 : 0;
        st.drag_moved = false;
        st.drag_origin = mouse;
    }
    if (st.drag_button >= 0) {
        const int b = st.drag_button;
        resp.drag_origin = st.drag_origin;
        if (active && io.MouseDown[b]) {
            if (!st.drag_moved && ImGui::IsMouseDragging(b)) {
                st.drag_moved = true;
                resp.drag_started[b] = true;
            }
            resp.dragging[b] = st.drag_moved;
        } else {
            if (st.drag_moved) resp.drag_ended[b] = true;
            else if (hovered) resp.clicked[b] = true;
            st.drag_button = -1;
            st.drag_moved = false;
        }
    }

    // The widget's own navigation.
    if (resp.dragging[0] && (cfg.drag_pan_x || cfg.drag_pan_y)) {
        if (cfg.drag_pan_x) tf.x = pan_range(tf.x, io.MouseDelta.x, tf.frame_width());
        if (cfg.drag_pan_y) tf.y = pan_range(tf.y, -io.MouseDelta.y, tf.frame_height());
    }
    if (hovered && io.MouseWheel != 0 && pointer_valid) {
        const double k = plot_wheel_factor(double(io.MouseWheel) * kPlotWheelPointsPerNotch);
        if (cfg.wheel_zoom) tf.x = zoom_range(tf.x, tf.to_plot_x(mouse.x), k);
        if (cfg.wheel_zoom_y) tf.y = zoom_range(tf.y, tf.to_plot_y(mouse.y), k);
    }
    if (cfg.box_zoom && resp.drag_ended[1] && pointer_valid) {
        const float x0 = std::min(st.drag_origin.x, mouse.x), x1 = std::max(st.drag_origin.x, mouse.x);
        const float y0 = std::min(st.drag_origin.y, mouse.y), y1 = std::max(st.drag_origin.y, mouse.y);
        if (x1 - x0 > 8) tf.x = {tf.to_plot_x(x0), tf.to_plot_x(x1)};
        if (cfg.box_zoom_y && y1 - y0 > 8) tf.y = {tf.to_plot_y(y1), tf.to_plot_y(y0)};
    }

    PlotFrame frame;
    PlotFrameAccess::tf(frame) = tf;
    std::optional<double> px;
    if (hovered && pointer_valid && mouse.x >= tf.left && mouse.x <= tf.right) px = tf.to_plot_x(mouse.x);
    PlotFrameAccess::setup(frame, hovered, px, dl);
    if (contents) contents(frame);
    tf = PlotFrameAccess::tf(frame);

    // Automatic bounds: every line and marker set, 5 % of their span beyond them.
    auto fit_items = [&](auto fit_one) {
        std::optional<PlotRange> fit;
        auto widen = [&](std::optional<PlotRange> f) {
            if (f) fit = fit ? PlotRange{std::min(fit->lo, f->lo), std::max(fit->hi, f->hi)} : *f;
        };
        for (const auto& l : PlotFrameAccess::lines(frame)) widen(fit_one(l.points));
        for (const auto& m : PlotFrameAccess::markers(frame)) widen(fit_one(m.points));
        return fit;
    };
    if (cfg.auto_fit_x && !PlotFrameAccess::x_set(frame))
        if (auto fit = fit_items([](const auto& pts) { return fit_points_x(pts, 0.05); })) tf.x = *fit;
    if (cfg.auto_fit_y && !PlotFrameAccess::y_set(frame))
        if (auto fit = fit_items([](const auto& pts) { return fit_points_y(pts, 0.05); })) tf.y = *fit;
    if (!(tf.x.hi > tf.x.lo) || !std::isfinite(tf.x.lo) || !std::isfinite(tf.x.hi)) tf.x = x_on_entry;
    if (!(tf.y.hi > tf.y.lo) || !std::isfinite(tf.y.lo) || !std::isfinite(tf.y.hi)) tf.y = st.y;

    st.x = tf.x;
    st.y = tf.y;
    resp.x_changed = !(tf.x == x_on_entry);
    if (xgroup) xgroup->x = tf.x;
    LinkGroup* pgroup = cfg.link_pointer.empty() ? nullptr : &memory().groups[cfg.link_pointer];
    const int frame_no = ImGui::GetFrameCount();
    if (pgroup && hovered && pointer_valid) {
        pgroup->pointer = tf.to_plot_x(mouse.x);
        pgroup->pointer_frame = frame_no;
        pgroup->pointer_owner = id;
    }
    resp.transform = tf;

    // Drawing.
    const ImVec2 fmin(tf.left, tf.top), fmax(tf.right, tf.bottom);
    if (cfg.background) dl->AddRectFilled(fmin, fmax, cfg.background);
    const auto xticks = cfg.show_x_axis || cfg.grid ? axis_ticks(tf.x, tf.frame_width(), cfg.tick_spacing_px)
                                                    : std::vector<AxisTick>{};
    const auto yticks = cfg.show_y_axis || cfg.grid ? axis_ticks(tf.y, tf.frame_height(), cfg.tick_spacing_px * 0.6f)
                                                    : std::vector<AxisTick>{};
    dl->PushClipRect(fmin, fmax, true);
    if (cfg.grid) {
        for (const auto& t : xticks) {
            const float sx = tf.to_screen_x(t.value);
            dl->AddLine(ImVec2(sx, tf.top), ImVec2(sx, tf.bottom), cfg.grid_color, 1.0f);
        }
        for (const auto& t : yticks) {
            const float sy = tf.to_screen_y(t.value);
            dl->AddLine(ImVec2(tf.left, sy), ImVec2(tf.right, sy), cfg.grid_color, 1.0f);
        }
    }
    for (std::size_t i : rules_to_draw(PlotFrameAccess::rules(frame), tf, dl->GetClipRectMin(), dl->GetClipRectMax())) {
        const auto& r = PlotFrameAccess::rules(frame)[i];
        if (r.vertical) {
            const float sx = tf.to_screen_x(r.at);
            dashed_line(dl, ImVec2(sx, tf.top), ImVec2(sx, tf.bottom), r.color, r.width, r.dash);
        } else {
            const float sy = tf.to_screen_y(r.at);
            dashed_line(dl, ImVec2(tf.left, sy), ImVec2(tf.right, sy), r.color, r.width, r.dash);
        }
    }
    const std::vector<DenseSeries>& dense = PlotFrameAccess::dense(frame);
    st.last_frame = frame_no;
    if (st.rasters.size() > dense.size()) st.rasters.resize(dense.size());
    if (!dense.empty()) {
        Painter painter(dl);
        const float scale = std::max(io.DisplayFramebufferScale.x, 1.0f);
        for (std::size_t k = 0; k < dense.size(); ++k) {
            const ImagePlacement at = dense_image(st, k, dense[k], tf, id, scale, cfg.drag_pan_x, cfg.drag_pan_y,
                                                    hovered || active);
            // Each band over its share of the image's rows.
            const BandedTexture& bt = *at.image;
            const int height = st.rasters[k].height;
            for (int b = 0; b < bt.count && height > 0; ++b) {
                const float f0 = float(b * bt.band_rows) / float(height);
                const float f1 = float(std::min(height, (b + 1) * bt.band_rows)) / float(height);
                const float y0 = at.min[1] + (at.max[1] - at.min[1]) * f0, y1 = at.min[1] + (at.max[1] - at.min[1]) * f1;
                painter.draw(paint_image({at.min[0], y0}, {at.max[0], y1}, bt.bands[std::size_t(b)].id()));
            }
        }
    }
    release_idle_images(frame_no);
    std::vector<ImVec2> run;
    Painter painter(dl);
    for (const auto& l : PlotFrameAccess::lines(frame)) {
        for_each_polyline_run(l.points, tf, run, [&](const ImVec2* p, std::size_t n) {
            if (l.dash > 0.0f && n >= 2) {
                std::vector<PaintPoint> pts;
                pts.reserve(n);
                for (std::size_t i = 0; i < n; ++i) pts.push_back({p[i].x, p[i].y});
                painter.draw(paint_polyline(std::move(pts), rgba_of(l.color), l.width, {l.dash, l.dash}));
            } else if (n == 1) dl->AddCircleFilled(p[0], l.width, l.color);
            else if (is_dense_run(p, n)) draw_dense_run(dl, p, n, l.color, l.width);
            else dl->AddPolyline(p, static_cast<int>(n), l.color, ImDrawFlags_None, l.width);
        });
    }
    for (const auto& m : PlotFrameAccess::markers(frame)) {
        long last_x = 1L << 40, last_y = 1L << 40;
        for (const auto& q : m.points) {
            const PaintPoint s{tf.to_screen_x(q[0]), tf.to_screen_y(q[1])};
            if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(s[0]) || !std::isfinite(s[1])) continue;
            if (s[0] < tf.left - m.radius || s[0] > tf.right + m.radius || s[1] < tf.top - m.radius ||
                s[1] > tf.bottom + m.radius)
                continue;
            const long ix = std::lround(s[0]), iy = std::lround(s[1]);
            if (ix == last_x && iy == last_y) continue;
            last_x = ix;
            last_y = iy;
            painter.draw(paint_marker(m.shape, s, m.radius, m.filled, rgba_of(m.color)));
        }
    }
    if (pgroup && pgroup->pointer && pgroup->pointer_owner != id && pgroup->pointer_frame >= frame_no - 1) {
        const float sx = tf.to_screen_x(*pgroup->pointer);
        dl->AddLine(ImVec2(sx, tf.top), ImVec2(sx, tf.bottom), cfg.pointer_color, 1.0f);
    }
    if (cfg.box_zoom && resp.dragging[1] && pointer_valid) {
        const ImVec2 a(std::min(st.drag_origin.x, mouse.x), std::min(st.drag_origin.y, mouse.y));
        const ImVec2 b(std::max(st.drag_origin.x, mouse.x), std::max(st.drag_origin.y, mouse.y));
        const ImVec2 ya = cfg.box_zoom_y ? a : ImVec2(a.x, tf.top), yb = cfg.box_zoom_y ? b : ImVec2(b.x, tf.bottom);
        dl->AddRectFilled(ya, yb, IM_COL32(245, 166, 35, 16));
        dl->AddRect(ya, yb, cfg.axis_color, 0.0f, ImDrawFlags_None, 1.0f);
    }
    dl->PopClipRect();

    const ImU32 text_color = cfg.text_color ? cfg.text_color : ImGui::GetColorU32(ImGuiCol_Text);
    auto axis_text = [&](ImVec2 at, const std::string& text) {
        dl->AddText(at, text_color, text.c_str());
        ui::record_text_at(text, rgba_of(text_color), at, ImGui::CalcTextSize(text.c_str()));
    };
    if (cfg.show_x_axis) {
        dl->AddLine(ImVec2(tf.left, tf.bottom), ImVec2(tf.right, tf.bottom), cfg.axis_color, 1.0f);
        float last_right = -1e30f;
        for (const auto& t : xticks) {
            const float sx = tf.to_screen_x(t.value);
            dl->AddLine(ImVec2(sx, tf.bottom), ImVec2(sx, tf.bottom + 4), cfg.axis_color, 1.0f);
            const ImVec2 ts = ImGui::CalcTextSize(t.label.c_str());
            float lx = std::clamp(sx - ts.x * 0.5f, origin.x, origin.x + size.x - ts.x);
            if (lx < last_right + 4) continue;  // never overlap two labels
            axis_text(ImVec2(lx, tf.bottom + 4), t.label);
            last_right = lx + ts.x;
        }
        if (!cfg.x_label.empty()) {
            const ImVec2 ts = ImGui::CalcTextSize(cfg.x_label.c_str());
            axis_text(ImVec2((tf.left + tf.right - ts.x) * 0.5f, tf.bottom + 4 + text_h), cfg.x_label);
        }
    }
    if (cfg.show_y_axis) {
        dl->AddLine(ImVec2(tf.left, tf.top), ImVec2(tf.left, tf.bottom), cfg.axis_color, 1.0f);
        for (const auto& t : yticks) {
            const float sy = tf.to_screen_y(t.value);
            dl->AddLine(ImVec2(tf.left - 4, sy), ImVec2(tf.left, sy), cfg.axis_color, 1.0f);
            const ImVec2 ts = ImGui::CalcTextSize(t.label.c_str());
            axis_text(ImVec2(tf.left - 6 - ts.x, sy - ts.y * 0.5f), t.label);
        }
        if (!cfg.y_label.empty()) axis_text(ImVec2(tf.left + 4, tf.top + 2), cfg.y_label);
    }
    if (cfg.hover_text && hovered && pointer_valid && mouse.x >= tf.left && mouse.x <= tf.right && mouse.y >= tf.top &&
        mouse.y <= tf.bottom) {
        const std::string text = cfg.hover_text(tf.to_plot_x(mouse.x), tf.to_plot_y(mouse.y));
        if (!text.empty()) {
            ImGui::BeginTooltip();
            ui::label(text);
            ImGui::EndTooltip();
        }
    }
    return resp;
}

}  // namespace lum
