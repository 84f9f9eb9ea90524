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
// motion leaves out): metres apart, or for a speed over `zupt_speed`, is motion; within twice
// that noise and under half of `zupt_speed`, rest. A receiver in static hold repeats its position
// with new speeds or courses: no displacement, over the baseline.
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
    const double moved = 6.0 * noise;
    for (std::size_t j = 0; j < sols.size(); ++j) {
        const Sol& s = sols[j];
        // A speed over the threshold is motion when the solution before said so too: a receiver's
        // noise at rest passes it now and then.
        const double speed = cell(in.speed, s.k), speed_before = j > 0 ? cell(in.speed, sols[j - 1].k) : kNan;
        bool moves = std::isfinite(speed) && std::fabs(speed) >= zupt_speed && std::fabs(speed_before) >= zupt_speed;
        bool rests = std::isfinite(speed) && std::fabs(speed) < zupt_speed;
        std::size_t from = s.k;
        if (const std::size_t b = before(j, s.t - kBaseline); b != j) {
            const double d = std::hypot(s.north - sols[b].north, s.east - sols[b].east), span = s.t - sols[b].t;
            if (d > std::fmax(moved, zupt_speed * span)) {
                moves = true;
                rests = false;
                // Across a gap (a frozen receiver) the motion may have begun at its end: the
                // inertial data place it.
                if (span <= 1.25 * kBaseline) from = sols[b].k;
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

std::vector<unsigned char> fusion_detail::vehicle_stands(const FusionInputs& in, const std::vector<double>& t,
                                                         double zupt_speed) {
    // How far the means may move from the stand's reference (0.03 g, 1°/s), and the gates of its
    // start: a steady second (half those steps between its halves), 1 g within 5 %, under 5°/s (any
    // gyroscope's turn-on bias).
    constexpr double kAccelStep = 0.3, kGyroStep = 0.017453292519943295, kGyroCalm = 0.08726646259971647;
    constexpr double kGravity = 9.80665, kGravityBand = 0.5;
    // The integrated speed is taken over the last 5 s against the stand's mean before them; where
    // a stand ended, the motion began where that speed left a 16th of `zupt_speed`.
    constexpr double kDrift = 5.0;
    const std::size_t n = t.size();
    std::vector<unsigned char> still(n, 0);
    if (n < 2 || (!in.ax && !in.ay && !in.az)) return still;
    const double span = t[n - 1] - t[0];
    if (!(span > 0.0)) return still;
    const double window = std::max(0.5, 5.0 * span / double(n - 1));  // or five samples of a slow axis
    // Prefix sums of the six axes, and of the specific force times the step to the next sample
    // (and of those steps); a sample that is not finite adds nothing and is counted.
    const std::optional<FusionSeries>* axes[6] = {&in.ax, &in.ay, &in.az, &in.wx, &in.wy, &in.wz};
    using Six = std::array<double, 6>;
    using Three = std::array<double, 3>;
    std::vector<Six> sum(n + 1, Six{});
    std::vector<Three> fdt(n + 1, Three{});
    std::vector<double> sdt(n + 1, 0.0);
    std::vector<std::size_t> bad(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        sum[k + 1] = sum[k];
        fdt[k + 1] = fdt[k];
        sdt[k + 1] = sdt[k];
        bool ok = std::isfinite(t[k]);
        for (int i = 0; i < 6; ++i) {
            const double v = read(*axes[i], k, 0.0);
            if (std::isfinite(v))
                sum[k + 1][std::size_t(i)] += v;
            else
                ok = false;
        }
        bad[k + 1] = bad[k] + (ok ? 0 : 1);
        const double dt = k + 1 < n ? t[k + 1] - t[k] : 0.0;
        if (ok && std::isfinite(dt) && dt > 0.0 && dt <= 1.0) {
            for (std::size_t i = 0; i < 3; ++i) fdt[k + 1][i] += (sum[k + 1][i] - sum[k][i]) * dt;
            sdt[k + 1] += dt;
        }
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
    const std::vector<GnssEvidence> evidence = gnss_evidence(in, t, zupt_speed);
    std::size_t next = 0;
    const Six zero{};
    bool on = false, rested = true;  // a car is taken to have come to rest at the start
    Six ref{};
    std::size_t start = 0;  // the stand's first sample
    std::size_t clear = 0;  // no stand begins before this sample again
    std::size_t lo_last = 0, lo_before = 0, lo_drift = 0;  // the last half second (t − w, t], the one before it
    // The speed gained from sample a to b against a reference acceleration.
    const auto gained = [&](std::size_t a, std::size_t b, const Three& r) {
        double s2 = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            const double v = (fdt[b][i] - fdt[a][i]) - r[i] * (sdt[b] - sdt[a]);
            s2 += v * v;
        }
        return std::sqrt(s2);
    };
    // The stand's acceleration before sample b: its mean from its start, or its first second's.
    const auto reference = [&](std::size_t b) {
        Three r{ref[0], ref[1], ref[2]};
        if (b > start && sdt[b] - sdt[start] > 1.0)
            for (std::size_t i = 0; i < 3; ++i) r[i] = (fdt[b][i] - fdt[start][i]) / (sdt[b] - sdt[start]);
        return r;
    };
    // Ends the stand at k, back to where its motion began (not before `from`).
    const auto end = [&](std::size_t k, std::size_t from) {
        std::size_t onset = k;
        if (on) {
            const std::size_t a = std::max(start, lo_drift);
            const Three r = reference(a);
            onset = a;
            while (onset < k && gained(a, onset + 1, r) < zupt_speed / 16) ++onset;
        }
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
        Six last{}, before{};
        if (!std::isfinite(tk) || !mean(lo_last, k + 1, last)) {
            if (on) end(k, k);
            continue;
        }
        if (on) {
            const std::size_t a = std::max(start, lo_drift);
            if (!(apart(last, ref, 0) < kAccelStep && apart(last, ref, 3) < kGyroStep) ||
                gained(a, k + 1, reference(a)) > zupt_speed)
                end(k, k);
        }
        for (; next < evidence.size() && evidence[next].at <= k; ++next) {
            if (evidence[next].moves) {
                end(k, evidence[next].from);
            } else if (evidence[next].from >= clear) {
                rested = true;
            }
        }
        if (!on && rested && lo_before >= clear && t[0] <= tk - 2 * window && mean(lo_before, lo_last, before) &&
            apart(last, before, 0) < kAccelStep / 2 && apart(last, before, 3) < kGyroStep / 2 &&
            std::fabs(apart(last, zero, 0) - kGravity) < kGravityBand && apart(last, zero, 3) < kGyroCalm) {
            on = mean(lo_before, k + 1, ref);
            start = lo_before;
            // The steady second that began it stood too.
            for (std::size_t j = lo_before; j < k && on; ++j) still[j] = 1;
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
