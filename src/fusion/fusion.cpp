#include "fusion/fusion.h"
#include "fusion/fusion_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analysis/dsp.h"

namespace lum {

using fusion_detail::read;

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kTwoPi = 6.283185307179586;

const Channel* exact_channel(const Dataset& ds, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    for (const Channel& c : ds.channels)
        if (c.name == *name) return &c;
    return nullptr;
}

InputRef named(const Dataset& ds, std::string_view name, double mult) {
    for (const Channel& c : ds.channels)
        if (c.name == name) return InputRef{c.name, mult};
    return InputRef{std::nullopt, mult};
}

std::vector<double> scaled(const std::vector<double>& values, double mult) {
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] * mult;
    return out;
}

// The channel's samples on `target`: its values against its own times (the shared axis when it has
// none; values past the end of their times are left out). Inertial series read 0 outside the
// channel's span, where they are absent; the others are NaN there.
std::vector<double> on_axis(const Dataset& ds, const Channel& c, double mult, const std::vector<double>& target,
                            bool zero_outside) {
    const std::vector<double>& t = channel_times(ds, c);
    const std::size_t n = std::min(t.size(), c.values.size());
    std::vector<double> v = scaled(c.values, mult);
    v.resize(n);
    std::vector<double> out = resample_to_times(std::span(t.data(), n), v, target);
    if (zero_outside) {
        const double lo = n ? t.front() : INFINITY, hi = n ? t[n - 1] : -INFINITY;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (!(target[i] >= lo && target[i] <= hi)) out[i] = 0.0;
    }
    return out;
}

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void mark_gnss_fixes(FusionInputs& in) {
    const std::size_t n = in.time().size();
    in.gnss_fix.assign(n, 0);
    if (n == 0) return;
    const std::optional<FusionSeries>* cells[] = {&in.lat, &in.lon, &in.alt, &in.speed, &in.course, &in.valid};
    auto at = [](const std::optional<FusionSeries>& s, std::size_t k) {
        return s && k < s->size() ? (*s)[k] : std::numeric_limits<double>::quiet_NaN();
    };
    in.gnss_fix[0] = 1;
    for (std::size_t k = 1; k < n; ++k)
        for (const std::optional<FusionSeries>* c : cells)
            if (!same_value(at(*c, k), at(*c, k - 1))) {
                in.gnss_fix[k] = 1;
                break;
            }
}

}  // namespace

FusionConfig fusion_defaults_from_channels(const Dataset& ds) {
    FusionConfig c;
    c.ax = named(ds, "acc_x", 1.0);
    c.ay = named(ds, "acc_y", 1.0);
    c.az = named(ds, "acc_z", 1.0);
    c.wx = named(ds, "gyr_x", kDegToRad);
    c.wy = named(ds, "gyr_y", kDegToRad);
    c.wz = named(ds, "gyr_z", kDegToRad);
    c.mx = named(ds, "mag_x", 1.0);
    c.my = named(ds, "mag_y", 1.0);
    c.mz = named(ds, "mag_z", 1.0);
    c.gps_lat = named(ds, "gps_lat", kDegToRad);
    c.gps_lon = named(ds, "gps_lng", kDegToRad);
    c.gps_alt = named(ds, "gps_alt", 1.0);
    c.gps_speed = named(ds, "gps_speed_kmh", kKmhToMs);
    c.gps_course = named(ds, "gps_course", 1.0);
    return c;
}

std::optional<std::vector<double>> fusion_input_series(const InputRef& input, const Dataset& ds) {
    const Channel* c = exact_channel(ds, input.channel);
    if (!c) return std::nullopt;
    return scaled(c->values, input.mult);
}

std::optional<std::vector<double>> fusion_prefilter_series(const Dataset& ds, const InputRef& input,
                                                           const Filter& filter) {
    std::optional<std::vector<double>> s = fusion_input_series(input, ds);
    if (!s || filter.is_none() || s->size() != ds.time.size()) return s;
    return apply_channel_filter(filter, ds.time, *s);
}

FusionInputs fusion_inputs(const Dataset& ds, const FusionConfig& cfg) {
    FusionInputs in;
    const InputRef* inertial[] = {&cfg.ax, &cfg.ay, &cfg.az, &cfg.wx, &cfg.wy, &cfg.wz};
    const InputRef* others[] = {&cfg.mx, &cfg.my, &cfg.mz, &cfg.gps_lat, &cfg.gps_lon,
                                &cfg.gps_alt, &cfg.gps_speed, &cfg.gps_course};
    std::optional<FusionSeries>* inertial_out[] = {&in.ax, &in.ay, &in.az, &in.wx, &in.wy, &in.wz};
    std::optional<FusionSeries>* others_out[] = {&in.mx, &in.my, &in.mz, &in.lat, &in.lon,
                                                 &in.alt, &in.speed, &in.course};
    const std::optional<std::string> valid_name = std::string("gps_valid");
    const Channel* valid = exact_channel(ds, valid_name);

    // The acceleration channel's axis, else the first mapped input's.
    const Channel* base = nullptr;
    for (const InputRef* r : inertial)
        if (!base) base = exact_channel(ds, r->channel);
    for (const InputRef* r : others)
        if (!base) base = exact_channel(ds, r->channel);

    // Without any mapped input there is no axis of the inputs to walk: the shared axis is walked,
    // with the validity channel resampled onto it when it has its own.
    bool foreign = base && valid && valid->time;
    for (const InputRef* r : inertial)
        if (const Channel* c = exact_channel(ds, r->channel); c && c->time) foreign = true;
    for (const InputRef* r : others)
        if (const Channel* c = exact_channel(ds, r->channel); c && c->time) foreign = true;

    if (!foreign) {
        in.shared_time = &ds.time;
        for (int i = 0; i < 6; ++i) {
            const Channel* c = exact_channel(ds, inertial[i]->channel);
            if (!c) continue;
            const Filter& f = i < 3 ? cfg.accel_filter : cfg.gyro_filter;
            if (f.is_none() || c->values.size() != ds.time.size())
                inertial_out[i]->emplace(c->values, inertial[i]->mult);
            else
                inertial_out[i]->emplace(*fusion_prefilter_series(ds, *inertial[i], f));
        }
        for (int i = 0; i < 8; ++i)
            if (const Channel* c = exact_channel(ds, others[i]->channel)) others_out[i]->emplace(c->values, others[i]->mult);
        if (valid && valid->time)
            in.valid.emplace(on_axis(ds, *valid, 1.0, ds.time, false));
        else if (valid)
            in.valid.emplace(valid->values, 1.0);
        mark_gnss_fixes(in);
        return in;
    }

    in.own_axis = true;
    in.own_time = channel_times(ds, *base);
    in.own_time.resize(std::min(in.own_time.size(), base->values.size()));
    const std::vector<double>& axis = in.own_time;
    for (int i = 0; i < 6; ++i) {
        const Channel* c = exact_channel(ds, inertial[i]->channel);
        if (!c) continue;
        std::vector<double> s = on_axis(ds, *c, inertial[i]->mult, axis, true);
        const Filter& f = i < 3 ? cfg.accel_filter : cfg.gyro_filter;
        if (!f.is_none()) s = apply_channel_filter(f, axis, s);
        inertial_out[i]->emplace(std::move(s));
    }
    for (int i = 0; i < 8; ++i)
        if (const Channel* c = exact_channel(ds, others[i]->channel))
            others_out[i]->emplace(on_axis(ds, *c, others[i]->mult, axis, false));
    if (valid) in.valid.emplace(on_axis(ds, *valid, 1.0, axis, false));
    mark_gnss_fixes(in);
    return in;
}


// The vehicle's own motion at every sample, from the GNSS speed taken at its fixes only: a logger
// holds the last fix's cells, so a derivative over each sample is zero then one spike, and a held
// speed lags by up to a fix interval. Each fix gets the least-squares slope of the speeds of the
// fixes within ±0.5 s of it, which averages the speed noise of single fixes without a lag (the run
// sees the whole recording); the slope runs linearly from fix to fix between them. That slope is an
// average over a second: a brake applied in a tenth of a second would come out spread over the
// window, and its error taken for a tilt. So the forward accelerometer, integrated and given the
// very same slope, adds back what the window averaged away: its own sample minus its averaged slope.
// What is left for the gravity update is the tilt averaged over the window, not the brake.
fusion_detail::Kinematics fusion_detail::vehicle_kinematics(const FusionInputs& in, const std::vector<double>& t) {
    constexpr double kHalfWindow = 0.5;
    const std::size_t n = t.size();
    // The forward accelerometer integrated along the axis (trapezoids; a gap or a NaN adds nothing).
    std::vector<double> integral(n, 0.0);
    const bool has_ax = in.ax.has_value();
    for (std::size_t k = 1; k < n && has_ax; ++k) {
        const double dt = t[k] - t[k - 1], a0 = read(in.ax, k - 1, 0.0), a1 = read(in.ax, k, 0.0);
        const double step = 0.5 * (a0 + a1) * dt;
        integral[k] = integral[k - 1] + (std::isfinite(step) ? step : 0.0);
    }
    std::vector<double> ft, fv, fa;
    for (std::size_t k = 0; k < n; ++k) {
        const double v = read(in.speed, k, 0.0);
        if (in.gnss_fix[k] && std::isfinite(v) && std::isfinite(t[k]) && (ft.empty() || t[k] > ft.back())) {
            ft.push_back(t[k]);
            fv.push_back(v);
            fa.push_back(integral[k]);
        }
    }
    const std::size_t m = ft.size();
    std::vector<double> slope(m, 0.0), slope_acc(m, 0.0);
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < m; ++i) {
        while (ft[i] - ft[lo] > kHalfWindow) ++lo;
        while (hi + 1 < m && ft[hi + 1] - ft[i] <= kHalfWindow) ++hi;
        if (hi == lo) continue;
        double st = 0, sv = 0, sa = 0;
        for (std::size_t j = lo; j <= hi; ++j) st += ft[j], sv += fv[j], sa += fa[j];
        const double c = double(hi - lo + 1), mt = st / c, mv = sv / c, ma = sa / c;
        double stt = 0, stv = 0, sta = 0;
        for (std::size_t j = lo; j <= hi; ++j) {
            stt += (ft[j] - mt) * (ft[j] - mt);
            stv += (ft[j] - mt) * (fv[j] - mv);
            sta += (ft[j] - mt) * (fa[j] - ma);
        }
        if (stt > 0) {
            slope[i] = stv / stt;
            slope_acc[i] = sta / stt;
        }
    }
    Kinematics out;
    out.a_long.assign(n, 0.0);
    out.speed.assign(n, std::numeric_limits<double>::quiet_NaN());
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && m > 0; ++k) {
        while (i + 1 < m && ft[i + 1] <= t[k]) ++i;
        double a, a_acc, v;
        if (t[k] <= ft[0] || i + 1 == m) {
            const std::size_t j = t[k] <= ft[0] ? 0 : i;
            a = slope[j];
            a_acc = slope_acc[j];
            v = fv[j];
        } else {
            const double u = std::clamp((t[k] - ft[i]) / (ft[i + 1] - ft[i]), 0.0, 1.0);
            a = slope[i] + (slope[i + 1] - slope[i]) * u;
            a_acc = slope_acc[i] + (slope_acc[i + 1] - slope_acc[i]) * u;
            v = fv[i] + (fv[i + 1] - fv[i]) * u;
        }
        const double ax = read(in.ax, k, std::numeric_limits<double>::quiet_NaN());
        out.a_long[k] = has_ax && std::isfinite(ax) ? a + (ax - a_acc) : a;
        out.speed[k] = v;
    }
    return out;
}

namespace {

// What the GNSS solutions say of the vehicle's motion: at sample `at`, that it has moved since
// sample `from` (the stands between them were none), or that it has come to rest.
struct GnssEvidence {
    std::size_t at, from;
    bool moves;
};

// The evidence of the new solutions (a sample whose position, altitude, speed or course differs
// from the sample before: a logger holds the cells between them, a frozen receiver repeats them
// all). A speed says it directly. Positions say it over a baseline of at least 2 s, against the
// noise of the fixes from one to the next (estimated from their second differences, which a steady
// motion leaves out): metres apart, or for a speed over `zupt_speed`, over this baseline and the one
// before it in about the same direction, is motion (a fix that jumps and comes back is not);
// within twice that noise and under half of `zupt_speed`, rest. A receiver in static hold repeats
// its position with new speeds or courses: no displacement, over the baseline.
std::vector<GnssEvidence> gnss_evidence(const FusionInputs& in, const std::vector<double>& t, double zupt_speed) {
    constexpr double kBaseline = 2.0, kRestBaseline = 8.0, kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kEarth = 6371000.0;
    std::vector<GnssEvidence> out;
    const std::size_t n = t.size();
    if (!in.lat || !in.lon) return out;
    const auto cell = [&](const std::optional<FusionSeries>& s, std::size_t k) { return read(s, k, kNan); };
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    // The new solutions: sample, time, local north and east (metres).
    struct Sol {
        std::size_t k;
        double t, north, east;
    };
    std::vector<Sol> sols;
    double lat0 = kNan, lon0 = 0.0, coslat = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double la = cell(in.lat, k), lo = cell(in.lon, k);
        if (!(std::isfinite(la) && la != 0.0 && std::isfinite(lo) && read(in.valid, k, 1.0) != 0.0 &&
              std::isfinite(t[k])))
            continue;
        if (k > 0 && same(la, cell(in.lat, k - 1)) && same(lo, cell(in.lon, k - 1)) &&
            same(cell(in.alt, k), cell(in.alt, k - 1)) && same(cell(in.speed, k), cell(in.speed, k - 1)) &&
            same(cell(in.course, k), cell(in.course, k - 1)) && read(in.valid, k - 1, 1.0) != 0.0)
            continue;
        if (!sols.empty() && !(t[k] > sols.back().t)) continue;
        if (std::isnan(lat0)) {
            lat0 = la;
            lon0 = lo;
            coslat = std::cos(la);
        }
        sols.push_back({k, t[k], (la - lat0) * kEarth, std::remainder(lo - lon0, 2 * 3.141592653589793) * kEarth * coslat});
    }
    // The noise of a displacement over the baseline: the median second difference over it (a steady
    // motion leaves it out, the slow wander of a receiver's error stays in) of distinct positions;
    // without enough of them, no position says anything.
    const auto before = [&](std::size_t j, double at) {  // the latest solution at or before `at`, or j
        std::size_t lo = 0, hi = j;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (sols[mid].t <= at) lo = mid + 1; else hi = mid;
        }
        return lo == 0 ? j : lo - 1;
    };
    std::vector<double> second;
    for (std::size_t j = 0; j < sols.size(); ++j) {
        const std::size_t b1 = before(j, sols[j].t - kBaseline);
        if (b1 == j) continue;
        const std::size_t b2 = before(b1, sols[b1].t - kBaseline);
        if (b2 == b1) continue;
        const Sol &s0 = sols[b2], &s1 = sols[b1], &s2 = sols[j];
        if (s2.t - s1.t > 1.25 * kBaseline || s1.t - s0.t > 1.25 * kBaseline) continue;
        if ((s2.north == s1.north && s2.east == s1.east) || (s1.north == s0.north && s1.east == s0.east)) continue;
        second.push_back(std::fabs(s2.north - 2 * s1.north + s0.north));
        second.push_back(std::fabs(s2.east - 2 * s1.east + s0.east));
    }
    double noise = std::numeric_limits<double>::infinity();
    if (second.size() >= 20) {
        auto mid = second.begin() + std::ptrdiff_t(second.size() / 2);
        std::nth_element(second.begin(), mid, second.end());
        noise = std::fmax(0.02, *mid / 0.6745 / std::sqrt(2.0));
    }
    // Before the noise is known, a displacement faster than `zupt_speed` over two baselines on end
    // is motion (a recording that starts on the move).
    const double moved = std::isfinite(noise) ? 6.0 * noise : 0.0;
    // Solution j's sample, or the recording's first when j is its first solution: what moved from
    // there moved from the start.
    const auto since = [&](std::size_t j) { return j == 0 ? std::size_t(0) : sols[j].k; };
    for (std::size_t j = 0; j < sols.size(); ++j) {
        const Sol& s = sols[j];
        // A speed over the threshold is motion when the solution before said so too: a receiver's
        // noise at rest passes it now and then.
        const double speed = cell(in.speed, s.k), speed_before = j > 0 ? cell(in.speed, sols[j - 1].k) : kNan;
        bool moves = std::isfinite(speed) && std::fabs(speed) >= zupt_speed && std::fabs(speed_before) >= zupt_speed;
        bool rests = std::isfinite(speed) && std::fabs(speed) < zupt_speed;
        // Both said so: it moved from the one before, unless a gap (a frozen receiver) lies between.
        std::size_t from = moves && s.t - sols[j - 1].t <= 1.25 * kBaseline ? since(j - 1) : s.k;
        if (const std::size_t b = before(j, s.t - kBaseline); b != j) {
            const double d = std::hypot(s.north - sols[b].north, s.east - sols[b].east), span = s.t - sols[b].t;
            const double limit = std::fmax(moved, zupt_speed * span);
            // Positions say the car moves when they go on over the baseline before too, the same way:
            // a fix that jumps (multipath) and comes back moved nothing.
            const std::size_t b2 = before(b, sols[b].t - kBaseline);
            bool on_and_on = false;
            if (d > limit && b2 != b) {
                const double n1 = sols[b].north - sols[b2].north, e1 = sols[b].east - sols[b2].east;
                const double d1 = std::hypot(n1, e1), span1 = sols[b].t - sols[b2].t;
                on_and_on = d1 > std::fmax(moved, zupt_speed * span1) &&
                            n1 * (s.north - sols[b].north) + e1 * (s.east - sols[b].east) > 0.5 * d * d1;
            }
            if (on_and_on) {
                moves = true;
                rests = false;
                // Across a gap (a frozen receiver) the motion may have begun at its end: the
                // inertial data place it.
                if (span <= 1.25 * kBaseline && sols[b].t - sols[b2].t <= 1.25 * kBaseline) from = since(b2);
            } else if (!std::isfinite(speed) && d == 0.0) {
                rests = true;  // a receiver in static hold
                from = sols[b].k;
            }
        }
        // Without a speed a position says the car has come to rest over a longer baseline, where a
        // creep has moved well beyond the noise: it has kept under half of `zupt_speed`.
        if (!moves && !rests && !std::isfinite(speed))
            if (const std::size_t b = before(j, s.t - kRestBaseline); b != j) {
                const double d = std::hypot(s.north - sols[b].north, s.east - sols[b].east), span = s.t - sols[b].t;
                const double limit = 0.5 * zupt_speed * span;
                if (d < limit && 2.0 * noise * std::sqrt(span / kBaseline) < limit) {
                    rests = true;
                    from = sols[b].k;
                }
            }
        if (moves || rests) out.push_back({s.k, from, moves});
    }
    return out;
}

}  // namespace

namespace {

using fusion_detail::qexp;
using fusion_detail::qmul;
using fusion_detail::Quat;
using fusion_detail::quat_from_euler;
using fusion_detail::V3;

// The vector v of the body frame in the frame of attitude q.
V3 rotate(const Quat& q, const V3& v) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return {(w * w + x * x - y * y - z * z) * v[0] + 2 * (x * y - w * z) * v[1] + 2 * (x * z + w * y) * v[2],
            2 * (x * y + w * z) * v[0] + (w * w - x * x + y * y - z * z) * v[1] + 2 * (y * z - w * x) * v[2],
            2 * (x * z - w * y) * v[0] + 2 * (y * z + w * x) * v[1] + (w * w - x * x - y * y + z * z) * v[2]};
}

// The noise of the inertial sensors at rest in this recording, per sample (m/s² and rad/s): the
// spread of the samples about their mean within each second, averaged over the three axes, in the
// quietest quarter of the seconds that look like a stand (1 g within 5 %, under 5°/s). The
// vibration of a parked car is its rest noise: what its stands look like to the detector.
struct RestNoise {
    double accel = 0.0, gyro = 0.0;
};

RestNoise rest_noise(const FusionInputs& in, const std::vector<double>& t, double gravity, double band, double calm) {
    const std::optional<FusionSeries>* axes[6] = {&in.ax, &in.ay, &in.az, &in.wx, &in.wy, &in.wz};
    std::vector<double> acc_quiet, gyro_quiet, acc_all, gyro_all;
    const std::size_t n = t.size();
    std::size_t a = 0;
    while (a < n) {
        std::size_t b = a;
        while (b < n && std::isfinite(t[b]) && t[b] - t[a] < 1.0) ++b;
        if (b == a) {
            ++a;
            continue;
        }
        std::array<double, 6> m{}, m2{};
        bool ok = b - a >= 5;
        for (std::size_t k = a; k < b && ok; ++k)
            for (std::size_t i = 0; i < 6; ++i) {
                const double v = read(*axes[i], k, 0.0);
                if (!std::isfinite(v)) ok = false;
                m[i] += v;
                m2[i] += v * v;
            }
        if (ok) {
            const double c = double(b - a);
            double va = 0.0, vg = 0.0, f2 = 0.0, w2 = 0.0;
            for (std::size_t i = 0; i < 6; ++i) {
                const double mean = m[i] / c, var = std::fmax(0.0, m2[i] / c - mean * mean) * c / (c - 1);
                (i < 3 ? va : vg) += var / 3;
                (i < 3 ? f2 : w2) += mean * mean;
            }
            acc_all.push_back(va);
            gyro_all.push_back(vg);
            if (std::fabs(std::sqrt(f2) - gravity) < band && std::sqrt(w2) < calm) {
                acc_quiet.push_back(va);
                gyro_quiet.push_back(vg);
            }
        }
        a = b;
    }
    if (acc_quiet.empty()) {
        acc_quiet = std::move(acc_all);
        gyro_quiet = std::move(gyro_all);
    }
    const auto quarter = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        auto q = v.begin() + std::ptrdiff_t(v.size() / 4);
        std::nth_element(v.begin(), q, v.end());
        return std::sqrt(*q);
    };
    return {quarter(acc_quiet), quarter(gyro_quiet)};
}

}  // namespace

std::vector<unsigned char> fusion_detail::vehicle_stands(const FusionInputs& in, const std::vector<double>& t,
                                                         double zupt_speed) {
    // The gates of a stand's start: a steady second (its halves' means within 0.15 m/s² and 0.5°/s
    // of each other, or within the rest noise's spread of such means), 1 g within 5 %, under 5°/s
    // (any gyroscope's turn-on bias).
    constexpr double kAccelStep = 0.15, kGyroStep = 0.008726646259971648, kGyroCalm = 0.08726646259971647;
    constexpr double kGravity = 9.80665, kGravityBand = 0.5;
    // The speed gained over the last 5 s, in the level frame, says whether a standing car moves; a
    // stand's level frame follows the accelerometer's vertical with a time constant of 5 s, so that
    // a gyroscope's bias leaves a steady tilt (which the stand's mean acceleration removes) instead
    // of a growing one. Noise counts from 6 of its standard deviations.
    constexpr double kDrift = 5.0, kLevel = 5.0, kSettle = 2.0, kSpread = 6.0, kBiasStand = 5.0;
    // A speed integrated through a drive from the last fix's: the error a degree of tilt or an
    // accelerometer's bias adds to it a second.
    constexpr double kDriveDrift = 0.05;
    const std::size_t n = t.size();
    std::vector<unsigned char> still(n, 0);
    if (n < 2 || (!in.ax && !in.ay && !in.az)) return still;
    const double span = t[n - 1] - t[0];
    if (!(span > 0.0)) return still;
    const double step = span / double(n - 1);
    const double window = std::max(0.5, 5.0 * step);  // or five samples of a slow axis
    const RestNoise noise = rest_noise(in, t, kGravity, kGravityBand, kGyroCalm);
    // The spread of a speed integrated over `secs` from the rest noise (white accelerometer noise,
    // and gravity through the tilt that the gyroscope's noise walks).
    const auto speed_noise = [&](double secs) {
        const double g = kGravity * noise.gyro;
        return std::sqrt(noise.accel * noise.accel * step * secs + g * g * step * secs * secs * secs / 3);
    };
    const double moves_at = std::fmax(zupt_speed, kSpread * speed_noise(kDrift));
    const double half = std::fmax(1.0, std::floor(window / step));  // samples of a half second
    const double accel_step = std::fmax(kAccelStep, kSpread * noise.accel * std::sqrt(2.0 / half));
    const double gyro_step = std::fmax(kGyroStep, kSpread * noise.gyro * std::sqrt(2.0 / half));

    // Prefix sums of the six axes; a sample that is not finite adds nothing and is counted.
    const std::optional<FusionSeries>* axes[6] = {&in.ax, &in.ay, &in.az, &in.wx, &in.wy, &in.wz};
    using Six = std::array<double, 6>;
    std::vector<Six> sum(n + 1, Six{});
    std::vector<std::size_t> bad(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        sum[k + 1] = sum[k];
        bool ok = std::isfinite(t[k]);
        for (int i = 0; i < 6; ++i) {
            const double v = read(*axes[i], k, 0.0);
            if (std::isfinite(v))
                sum[k + 1][std::size_t(i)] += v;
            else
                ok = false;
        }
        bad[k + 1] = bad[k] + (ok ? 0 : 1);
    }
    // The mean over samples [a, b), when they are all finite.
    const auto mean = [&](std::size_t a, std::size_t b, Six& m) {
        if (b <= a || bad[b] != bad[a]) return false;
        for (std::size_t i = 0; i < 6; ++i) m[i] = (sum[b][i] - sum[a][i]) / double(b - a);
        return true;
    };
    const auto apart = [](const Six& a, const Six& b, std::size_t from) {
        return std::sqrt((a[from] - b[from]) * (a[from] - b[from]) + (a[from + 1] - b[from + 1]) * (a[from + 1] - b[from + 1]) +
                         (a[from + 2] - b[from + 2]) * (a[from + 2] - b[from + 2]));
    };
    // The horizontal acceleration in the level frame times the step from the sample before, summed
    // (and those steps).
    using Two = std::array<double, 2>;
    std::vector<Two> hsum(n + 1, Two{});
    std::vector<double> hdt(n + 1, 0.0);
    const auto gained = [&](std::size_t a, std::size_t b, const Two& r) {
        const double e = (hsum[b][0] - hsum[a][0]) - r[0] * (hdt[b] - hdt[a]);
        const double no = (hsum[b][1] - hsum[a][1]) - r[1] * (hdt[b] - hdt[a]);
        return std::hypot(e, no);
    };

    const std::vector<GnssEvidence> evidence = gnss_evidence(in, t, zupt_speed);
    std::size_t next = 0;
    const Six zero{};
    bool on = false, rested = true;  // a car is taken to have come to rest at the start
    std::size_t start = 0;           // the stand's first sample
    std::size_t level = 0;           // the sample from which its level frame holds
    std::size_t clear = 0;           // no stand begins before this sample again
    std::size_t lo_last = 0, lo_before = 0, lo_drift = 0;  // the last half second (t − w, t], the one before it
    Quat q{1, 0, 0, 0};              // body to a level frame (of no particular heading)
    V3 gyro_bias{0, 0, 0}, gyro_ref{0, 0, 0};  // the bias, and the stand's first second's mean
    bool leveled = false;            // once a stand has levelled the frame
    bool biased = false;             // once a stand has given the gyroscope's bias
    // The horizontal speed since the last known state (a fix's speed, or a stand), and its time;
    // the speed's norm and that time at every sample.
    Two v{0, 0};
    double known = t[0];
    std::vector<double> speeds(n, 0.0), knowns(n, t[0]);
    // The stand's mean horizontal acceleration before the window from sample a on, once that has
    // lasted a second, else before the last second: what the levelling has not yet taken out of
    // the frame's vertical is no motion.
    const auto reference = [&](std::size_t a) {
        const std::size_t b = hdt[a] - hdt[level] > 1.0 ? a : std::max(a, lo_before);
        Two r{0, 0};
        if (b > level && hdt[b] - hdt[level] > 1.0)
            for (std::size_t i = 0; i < 2; ++i) r[i] = (hsum[b][i] - hsum[level][i]) / (hdt[b] - hdt[level]);
        return r;
    };
    // Ends the stand at k, back to where its motion began (not after `from`); the speed since then
    // is known when the inertial data ended it.
    const auto end = [&](std::size_t k, std::size_t from, bool inertial) {
        std::size_t onset = k;
        if (on) {
            const std::size_t a = std::max(level, lo_drift);
            const Two r = reference(a);
            // The motion began where the speed gained up to k starts: a slow drift before it is
            // the noise's.
            const double all = gained(a, k + 1, r);
            onset = k;
            while (onset > a && gained(onset, k + 1, r) < all - zupt_speed / 16) --onset;
            const double e = (hsum[k + 1][0] - hsum[onset][0]) - r[0] * (hdt[k + 1] - hdt[onset]);
            const double no = (hsum[k + 1][1] - hsum[onset][1]) - r[1] * (hdt[k + 1] - hdt[onset]);
            v = {e, no};
            known = t[onset];
        }
        if (on && !inertial) known = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t j = std::min(onset, from); j <= k; ++j) still[j] = 0;
        on = false;
        rested = false;
        clear = k + 1;
    };
    for (std::size_t k = 0; k < n; ++k) {
        const double tk = t[k];
        while (lo_last < k && !(t[lo_last] > tk - window)) ++lo_last;
        while (lo_before < lo_last && !(t[lo_before] > tk - 2 * window)) ++lo_before;
        while (lo_drift < k && !(t[lo_drift] > tk - kDrift)) ++lo_drift;
        // The level frame and the speed, one sample on.
        double dt = k > 0 ? tk - t[k - 1] : 0.0;
        if (!(dt > 0.0 && dt <= 1.0)) dt = 0.0;
        const V3 f{read(in.ax, k, 0.0), read(in.ay, k, 0.0), read(in.az, k, 0.0)};
        const V3 w{read(in.wx, k, 0.0) - gyro_bias[0], read(in.wy, k, 0.0) - gyro_bias[1],
                   read(in.wz, k, 0.0) - gyro_bias[2]};
        const bool finite = bad[k + 1] == bad[k];
        hsum[k + 1] = hsum[k];
        hdt[k + 1] = hdt[k];
        if (finite && dt > 0.0) {
            q = qmul(q, qexp({w[0] * dt, w[1] * dt, w[2] * dt}));
            V3 fn = rotate(q, f);
            const double norm = std::sqrt(fn[0] * fn[0] + fn[1] * fn[1] + fn[2] * fn[2]);
            if (on && norm > 0.0) {
                // Turns the measured vertical a little towards the frame's: faster over the
                // stand's first seconds, whose levelling second may hold the end of a braking.
                const double g = dt / (hdt[k] - hdt[level] < kSettle ? kSettle / 2 : kLevel) / norm;
                q = qmul(qexp({-fn[1] * g, fn[0] * g, 0.0}), q);
                fn = rotate(q, f);
            }
            for (std::size_t i = 0; i < 2; ++i) {
                hsum[k + 1][i] += fn[i] * dt;
                v[i] += fn[i] * dt;
            }
            hdt[k + 1] += dt;
        }
        // A new fix with a speed is a known state: that speed along the car's heading.
        if (in.gnss_fix[k] && read(in.valid, k, 1.0) != 0.0) {
            const double s = read(in.speed, k, std::numeric_limits<double>::quiet_NaN());
            if (std::isfinite(s) && !on) {
                const V3 fwd = rotate(q, {1.0, 0.0, 0.0});
                const double h = std::hypot(fwd[0], fwd[1]);
                v = h > 0.0 ? Two{s * fwd[0] / h, s * fwd[1] / h} : Two{s, 0.0};
                known = tk;
            }
        }
        Six last{}, before{};
        if (!std::isfinite(tk) || !mean(lo_last, k + 1, last)) {
            if (on) end(k, k, false);
            continue;
        }
        if (on) {
            const std::size_t a = std::max(level, lo_drift);
            if (gained(a, k + 1, reference(a)) > moves_at) end(k, k, true);
        }
        for (; next < evidence.size() && evidence[next].at <= k; ++next) {
            if (evidence[next].moves) {
                end(k, evidence[next].from, false);
            } else if (evidence[next].from >= clear) {
                rested = true;
            }
        }
        // The inertial evidence of rest, at the start of the steady second: the speed since the
        // last known state under `zupt_speed` (what the settings call standing) by twice its noise.
        speeds[k] = std::hypot(v[0], v[1]);
        knowns[k] = known;
        const double since = t[lo_before] - knowns[lo_before];
        const double spread = speed_noise(since) + kDriveDrift * since;
        const bool halted = since >= 0.0 && speeds[lo_before] + 2.0 * spread < zupt_speed;
        // And no acceleration left over the steady second in the level frame: a car braking to a
        // halt is steady too.
        const double secs = hdt[k + 1] - hdt[lo_before];
        const bool level_now = !leveled || (secs > 0.0 && gained(lo_before, k + 1, Two{0, 0}) < accel_step * secs);
        if (!on && (rested || halted) && level_now && lo_before >= clear && t[0] <= tk - 2 * window &&
            mean(lo_before, lo_last, before) && apart(last, before, 0) < accel_step &&
            apart(last, before, 3) < gyro_step && std::fabs(apart(last, zero, 0) - kGravity) < kGravityBand &&
            apart(last, zero, 3) < kGyroCalm) {
            Six ref{};
            on = mean(lo_before, k + 1, ref);
            start = lo_before;
            level = k + 1;
            // Level on the steady second's mean.
            const double roll = std::atan2(-ref[1], -ref[2]), pitch = std::atan2(ref[0], std::hypot(ref[1], ref[2]));
            q = quat_from_euler(roll, pitch, 0.0);
            // The second's mean rotation is the gyroscope's bias until a longer stand says better
            // (its second may hold the pitching of a car coming to rest).
            gyro_ref = {ref[3], ref[4], ref[5]};
            if (!biased) gyro_bias = gyro_ref;
            leveled = true;
            v = {0, 0};
            // The steady second that began it stood too.
            for (std::size_t j = start; j < k && on; ++j) still[j] = 1;
        }
        if (on) {
            known = tk;
            v = {0, 0};
            // The mean rotation of a stand of some seconds is the gyroscope's bias, unless the car
            // turned on the spot.
            Six whole{};
            if (hdt[k + 1] - hdt[level] > kBiasStand && mean(level, k + 1, whole) &&
                std::hypot(std::hypot(whole[3] - gyro_ref[0], whole[4] - gyro_ref[1]), whole[5] - gyro_ref[2]) < gyro_step) {
                gyro_bias = {whole[3], whole[4], whole[5]};
                biased = true;
            }
        }
        still[k] = on ? 1 : 0;
    }
    return still;
}

std::vector<Channel> run_fusion(const Dataset& ds, const FusionConfig& config) {
    switch (config.mode) {
        case FusionMode::Orientation: return run_orientation_filter(ds, config, false);
        case FusionMode::OrientationMag: return run_orientation_filter(ds, config, true);
        case FusionMode::Navigation: return run_navigation_filter(ds, config);
        case FusionMode::MonoAntenna: return mono_rts_run(ds, config);
    }
    return {};
}

bool is_fusion_output(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "fused_lat",  "fused_lon",   "fused_alt", "fused_vn",       "fused_ve",     "fused_vd",    "fused_roll",
        "fused_pitch", "fused_yaw",  "fused_beta", "fused_yaw_rate", "fused_a_long", "fused_a_lat", "fused_speed"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

namespace {

// Rows [R0, R0 + LEN) of one result column, summed over j in order in registers.
template <int R0, int LEN>
inline void mat21_rows(double* out, const double* a, const double* bcol) {
    constexpr int N = 21;
    double acc[LEN] = {};
    for (int j = 0; j < N; ++j) {
        const double s = bcol[j];
        // Φ and Φᵀ are mostly zeros; a zero term adds nothing to a finite sum.
        if (s == 0.0) continue;
        const double* aj = a + j * N + R0;
#pragma GCC unroll 8
        for (int r = 0; r < LEN; ++r) acc[r] += s * aj[r];
    }
    for (int r = 0; r < LEN; ++r) out[R0 + r] = acc[r];
}

}  // namespace

void mat21_mul(double* dst, const double* a, const double* b) {
    constexpr int N = 21;
    double out[N * N];
    for (int i = 0; i < N; ++i) {
        mat21_rows<0, 8>(out + i * N, a, b + i * N);
        mat21_rows<8, 8>(out + i * N, a, b + i * N);
        mat21_rows<16, 5>(out + i * N, a, b + i * N);
    }
    std::copy(out, out + N * N, dst);
}

void mat6_mul(double* dst, const double* a, const double* b) {
    double out[36];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += a[i * 6 + k] * b[k * 6 + j];
            out[i * 6 + j] = s;
        }
    std::copy(out, out + 36, dst);
}

EulerDeg euler_from_quat(double w, double x, double y, double z) {
    const double r20 = 2.0 * (x * z - w * y);
    const double r01 = 2.0 * (x * y - w * z), r02 = 2.0 * (x * z + w * y);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A diverged state must not look like a valid attitude at −90° pitch.
    if (std::isnan(r20)) return {nan, nan, nan};
    double roll, pitch, yaw;
    if (std::fabs(r20) < 1.0) {
        const double p = -std::asin(r20), cp = std::cos(p);
        const double r21 = 2.0 * (y * z + w * x), r22 = w * w - x * x - y * y + z * z;
        const double r10 = 2.0 * (x * y + w * z), r00 = w * w + x * x - y * y - z * z;
        roll = std::atan2(r21 / cp, r22 / cp) * kRadToDeg;
        pitch = p * kRadToDeg;
        yaw = std::atan2(r10 / cp, r00 / cp) * kRadToDeg;
    } else if (r20 <= -1.0) {
        pitch = 90.0;
        roll = std::atan2(r01, r02) * kRadToDeg;
        yaw = 0.0;
    } else {
        pitch = -90.0;
        roll = -std::atan2(r01, -r02) * kRadToDeg;
        yaw = 0.0;
    }
    if (yaw < 0.0) yaw += 360.0;
    return {roll, pitch, yaw};
}

double wrap_angle(double d) { return std::remainder(d, kTwoPi); }

double magnetometer_heading(double mx, double my, double mz, double roll, double pitch) {
    const double sr = std::sin(roll), cr = std::cos(roll), sp = std::sin(pitch), cp = std::cos(pitch);
    // The field rotated into the level frame by pitch and roll only.
    const double hx = mx * cp + my * sr * sp + mz * cr * sp;
    const double hy = my * cr - mz * sr;
    return std::atan2(-hy, hx);
}

}  // namespace lum
