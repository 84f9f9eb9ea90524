#include "widgets/plot_raster.h"

#include "base/huge_pages.h"
#include "base/run_pieces.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace lum {

namespace {

struct Canvas {
    int w, h;
    std::uint8_t* a;
    void plot(int x, int y, int cov) {
        if (unsigned(x) >= unsigned(w) || unsigned(y) >= unsigned(h)) return;
        std::uint8_t& p = a[std::size_t(y) * std::size_t(w) + std::size_t(x)];
        if (cov > p) p = std::uint8_t(cov);
    }
};

// Liang–Barsky: the part of a segment inside the box; false when none.
bool clip(double& x0, double& y0, double& x1, double& y1, double lo_x, double lo_y, double hi_x, double hi_y) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - lo_x, hi_x - x0, y0 - lo_y, hi_y - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
    x1 = x0 + t1 * dx;
    y1 = y0 + t1 * dy;
    x0 = ax;
    y0 = ay;
    return true;
}

// An anti-aliased one-pixel line (Wu): at each pixel centre along the major axis, the coverage is
// split between the two pixels of the minor axis that straddle the line.
void wu_line(Canvas& c, double x0, double y0, double x1, double y1, int full) {
    const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const double g = (y1 - y0) / std::max(x1 - x0, 1e-12);
    const long m0 = long(std::ceil(x0 - 0.5)), m1 = long(std::floor(x1 - 0.5));
    for (long m = m0; m <= m1; ++m) {
        const double yc = y0 + g * (double(m) + 0.5 - x0) - 0.5;
        const double fl = std::floor(yc);
        const int f = int((yc - fl) * full);
        const int iy = int(fl);
        if (steep) {
            c.plot(iy, int(m), full - f);
            c.plot(iy + 1, int(m), f);
        } else {
            c.plot(int(m), iy, full - f);
            c.plot(int(m), iy + 1, f);
        }
    }
}

// The line through the pairs, painted over [begin, end) of them from the state the pass over all
// the earlier pairs leaves: the last pair it drew from (a pair landing on the pixel of the one
// before it draws nothing and does not move the line's start).
struct LinePass {
    std::span<const double> x, y;
    const RasterMapping& map;
    int width, height, full;

    bool pixel(std::size_t i, double& px, double& py, long& ix, long& iy) const {
        px = x[i] * map.x_scale + map.x_offset;
        py = y[i] * map.y_scale + map.y_offset;
        if (!std::isfinite(px) || !std::isfinite(py)) return false;
        // Far values would overflow the integer pixel; the clip below needs only their direction.
        px = std::clamp(px, -1e9, 1e9);
        py = std::clamp(py, -1e9, 1e9);
        ix = long(std::floor(px));
        iy = long(std::floor(py));
        return true;
    }

    void run(Canvas& c, std::size_t begin, std::size_t end) const {
        const double W = width, H = height;
        bool have = false;
        double lx = 0.0, ly = 0.0;
        long lix = 0, liy = 0;
        // The state at `begin`: the first pair of the run of finite pairs on one pixel that ends
        // with the last finite pair before it.
        for (std::size_t i = begin; i-- > 0;) {
            double px, py;
            long ix, iy;
            if (!pixel(i, px, py, ix, iy)) continue;
            if (have && (ix != lix || iy != liy)) break;
            have = true;
            lx = px;
            ly = py;
            lix = ix;
            liy = iy;
        }
        for (std::size_t i = begin; i < end; ++i) {
            double px, py;
            long ix, iy;
            if (!pixel(i, px, py, ix, iy)) continue;
            if (!have) {
                c.plot(int(std::clamp(ix, -1L, long(width))), int(std::clamp(iy, -1L, long(height))), full);
                have = true;
            } else if (ix == lix && iy == liy) {
                continue;  // most pairs of a dense series: nothing new to paint, and the line start stays
            } else if (std::abs(ix - lix) <= 1 && std::abs(iy - liy) <= 1) {
                c.plot(int(std::clamp(ix, -1L, long(width))), int(std::clamp(iy, -1L, long(height))), full);
            } else {
                double x0 = lx, y0 = ly, x1 = px, y1 = py;
                const bool out0 = x0 < 0 || x0 > W || y0 < 0 || y0 > H, out1 = x1 < 0 || x1 > W || y1 < 0 || y1 > H;
                if (!(out0 || out1) || clip(x0, y0, x1, y1, -1.0, -1.0, W + 1.0, H + 1.0)) {
                    wu_line(c, x0, y0, x1, y1, full);
                    c.plot(int(std::clamp(ix, -1L, long(width))), int(std::clamp(iy, -1L, long(height))), full);
                }
            }
            lx = px;
            ly = py;
            lix = ix;
            liy = iy;
        }
    }
};

constexpr std::size_t kPairsPerThread = 500'000;
constexpr std::size_t kPairsPerChunk = 250'000;

// Each pixel becomes the largest coverage within `r` pixels along rows, then along columns.
void dilate(RasterCoverage& c, int r) {
    if (r <= 0) return;
    const int w = c.width, h = c.height;
    std::vector<std::uint8_t> tmp(c.alpha.size());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = &c.alpha[std::size_t(y) * w];
        std::uint8_t* out = &tmp[std::size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            std::uint8_t m = 0;
            for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k) m = std::max(m, row[k]);
            out[x] = m;
        }
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = &c.alpha[std::size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            std::uint8_t m = 0;
            for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k) m = std::max(m, tmp[std::size_t(k) * w + x]);
            out[x] = m;
        }
    }
}

bool inside_marker(PlotMarker shape, bool filled, double r, double x, double y) {
    const double ax = std::abs(x), ay = std::abs(y);
    const double k = 0.70710678118654752;
    auto plus = [&] { return (ay <= 0.5 && ax <= r) || (ax <= 0.5 && ay <= r); };
    auto cross = [&] { return (std::abs(x - y) * k <= 0.5 && std::abs(x + y) * k <= r) ||
                              (std::abs(x + y) * k <= 0.5 && std::abs(x - y) * k <= r); };
    switch (shape) {
        case PlotMarker::Diamond: {
            const double d = (ax + ay - r) * k;
            return filled ? d <= 0.0 : std::abs(d) <= 0.5;
        }
        case PlotMarker::Square: {
            const double d = std::max(ax, ay) - r;
            return filled ? d <= 0.0 : std::abs(d) <= 0.5;
        }
        case PlotMarker::Cross: return cross();
        case PlotMarker::Plus: return plus();
        case PlotMarker::Asterisk: return plus() || cross();
        case PlotMarker::Circle: break;
    }
    const double d = std::hypot(x, y) - r;
    return filled ? d <= 0.0 : std::abs(d) <= 0.5;
}

// The marker's coverage on a square of pixels around its centre pixel, 4 × 4 samples a pixel.
std::vector<std::uint8_t> marker_mask(const RasterStyle& s, int half, float r) {
    const int side = 2 * half + 1;
    std::vector<std::uint8_t> m(std::size_t(side) * side);
    for (int my = 0; my < side; ++my)
        for (int mx = 0; mx < side; ++mx) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += inside_marker(s.marker, s.marker_filled, r, double(mx - half) - 0.5 + (sx + 0.5) / 4.0,
                                          double(my - half) - 0.5 + (sy + 0.5) / 4.0);
            m[std::size_t(my) * side + mx] = std::uint8_t(hits * 255 / 16);
        }
    return m;
}

}  // namespace

RasterJob::RasterJob(const RasterMapping& map, int width, int height, const RasterStyle& style,
                     std::vector<std::uint8_t> storage)
    : map_(map), style_(style) {
    if (width <= 0 || height <= 0) return;
    cov_.alpha = std::move(storage);
    cov_.width = width;
    cov_.height = height;
    // A fresh buffer in huge pages: a few faults instead of one per 4 KiB.
    assign_in_huge_pages(cov_.alpha, std::size_t(width) * std::size_t(height), std::uint8_t{0});
    if (style.markers) {
        radius_ = std::isfinite(style.marker_radius) ? std::clamp(style.marker_radius, 0.5f, 64.0f) : 0.5f;
        half_ = int(std::ceil(radius_)) + 1;
        hit_.assign(std::size_t(width + 2 * half_) * std::size_t(height + 2 * half_), 0);
    } else {
        const float lw = std::isfinite(style.line_width) ? std::clamp(style.line_width, 0.0f, 16.0f) : 1.0f;
        full_ = int(std::lround(255.0 * std::min(1.0f, lw)));
    }
}

bool RasterJob::advance(std::span<const double> x, std::span<const double> y, std::size_t pairs) {
    const std::size_t n = std::min(x.size(), y.size());
    if (cov_.alpha.empty()) {
        next_ = n;
        return true;
    }
    const std::size_t end = std::min(n, next_ + std::max<std::size_t>(pairs, 1));
    const int width = cov_.width, height = cov_.height;
    if (style_.markers) {
        // One mark per pixel a centre lands on, over the image and a margin of the marker's size.
        const int half = half_, gw = width + 2 * half_;
        const double W = width, H = height;
        for (std::size_t i = next_; i < end; ++i) {
            const double px = x[i] * map_.x_scale + map_.x_offset, py = y[i] * map_.y_scale + map_.y_offset;
            // Also false for NaN.
            if (!(px >= -half && px < W + half && py >= -half && py < H + half)) continue;
            hit_[std::size_t(int(std::floor(py)) + half) * gw + std::size_t(int(std::floor(px)) + half)] = 1;
        }
    } else if (next_ < end) {
        Canvas c{width, height, cov_.alpha.data()};
        LinePass{x, y, map_, width, height, full_}.run(c, next_, end);
    }
    next_ = end;
    return next_ >= n;
}

RasterCoverage RasterJob::finish() {
    RasterCoverage out = std::move(cov_);
    cov_ = {};
    if (out.alpha.empty()) return out;
    if (style_.markers) {
        const int half = half_, side = 2 * half + 1;
        const int gw = out.width + 2 * half, gh = out.height + 2 * half;
        const std::vector<std::uint8_t> mask = marker_mask(style_, half, radius_);
        Canvas c{out.width, out.height, out.alpha.data()};
        for (int gy = 0; gy < gh; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                if (!hit_[std::size_t(gy) * gw + gx]) continue;
                const int cx = gx - half, cy = gy - half;
                for (int my = 0; my < side; ++my)
                    for (int mx = 0; mx < side; ++mx)
                        if (const std::uint8_t v = mask[std::size_t(my) * side + mx])
                            c.plot(cx + mx - half, cy + my - half, v);
            }
        hit_.clear();
        return out;
    }
    const float lw = std::isfinite(style_.line_width) ? std::clamp(style_.line_width, 0.0f, 16.0f) : 1.0f;
    dilate(out, int(std::lround((lw - 1.0f) * 0.5f)));
    return out;
}

RasterCoverage raster_series(std::span<const double> x, std::span<const double> y, const RasterMapping& map,
                             int width, int height, const RasterStyle& style, unsigned threads) {
    RasterJob job(map, width, height, style);
    const std::size_t n = std::min(x.size(), y.size());
    if (threads == 0) threads = std::min(8u, available_processors());
    if (style.markers || job.cov_.alpha.empty() || n < kPairsPerThread * 2 || threads <= 1) {
        job.advance(x, y, n);
        return job.finish();
    }
    // Coverage is a maximum, so pieces painted apart and merged give the same image: each piece
    // starts from the state the serial pass would have reached there.
    const LinePass pass{x, y, map, width, height, job.full_};
    std::vector<std::uint8_t>& alpha = job.cov_.alpha;
    // One image per piece; each piece takes the next chunk of pairs until none is left, so that a
    // piece whose thread the system holds back leaves its share to the others.
    const std::size_t parts = std::min<std::size_t>(threads, n / kPairsPerThread);
    const std::size_t chunks = std::max(parts, n / kPairsPerChunk);
    std::atomic<std::size_t> next{0};
    std::vector<std::vector<std::uint8_t>> images(parts - 1);
    run_pieces(
        parts,
        [&](std::size_t k) {
            std::size_t chunk = next.fetch_add(1);
            if (chunk >= chunks) return;
            std::uint8_t* into = alpha.data();
            if (k > 0) {
                images[k - 1].assign(alpha.size(), 0);  // cleared by the piece's own thread
                into = images[k - 1].data();
            }
            Canvas c{width, height, into};
            for (; chunk < chunks; chunk = next.fetch_add(1)) pass.run(c, n * chunk / chunks, n * (chunk + 1) / chunks);
        },
        parts);
    for (const std::vector<std::uint8_t>& img : images)
        for (std::size_t i = 0; i < img.size(); ++i) alpha[i] = std::max(alpha[i], img[i]);
    job.next_ = n;
    return job.finish();
}

void raster_rgba_rows(const RasterCoverage& c, std::uint32_t color, int first_row, int rows,
                      std::vector<std::uint8_t>& out) {
    const int lo = std::clamp(first_row, 0, c.height), hi = std::clamp(first_row + std::max(rows, 0), lo, c.height);
    const std::size_t begin = std::size_t(lo) * std::size_t(c.width), end = std::size_t(hi) * std::size_t(c.width);
    out.resize((end - begin) * 4u);
    const std::uint8_t r = color & 0xff, g = (color >> 8) & 0xff, b = (color >> 16) & 0xff;
    const unsigned a = (color >> 24) & 0xff;
    std::uint8_t* o = out.data();
    for (std::size_t i = begin; i < end; ++i, o += 4) {
        o[0] = r;
        o[1] = g;
        o[2] = b;
        o[3] = std::uint8_t((c.alpha[i] * a + 127) / 255);
    }
}

std::vector<std::uint8_t> raster_rgba(const RasterCoverage& c, std::uint32_t color) {
    std::vector<std::uint8_t> out;
    raster_rgba_rows(c, color, 0, c.height, out);
    return out;
}

}  // namespace lum
