/*
 * Computes how far a base station's own satellite solutions stray from a reference position, as a
 * smoothed east/north/up series over time. base_error_series drives the work: it settles the
 * reference, solves the epochs, rotates the differences into local axes, screens out bad epochs,
 * then smooths and summarises the rest. The errors are absolute when official coordinates are
 * used, and otherwise relative to the median solution, which shows drift only. median_upper_of
 * stands apart from that path: it takes the median of a scaled channel without copying it whole.
 */
#include "gnss/base_error.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "gnss/rinex_text.h"

namespace lum::gnss {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::array<double, 3> at_epoch(const StationReference& r, double m) {
    return {r.x + r.vx * (m - r.epoch), r.y + r.vy * (m - r.epoch), r.z + r.vz * (m - r.epoch)};
}

double mean(const std::vector<double>& v) {
    if (v.empty()) return kNaN;
    double s = 0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

}  // namespace

// Works in whole days, so the time of day is ignored. The first of July 2024 is 182 days after the
// first of January and gives 2024 + 182 / 365.25, about 2024.498.
double decimal_year(double t) {
    const auto days = static_cast<std::int64_t>(std::floor(t / 86400.0));
    const std::int64_t year = gnss::civil_year(days);
    const double jan1 = static_cast<double>(gnss::days_from_civil(year, 1, 1));
    return static_cast<double>(year) + (static_cast<double>(days) - jan1) / 365.25;
}

// Takes a copy because the selection reorders it. An even count gives the upper of the two middle
// values, not their average: {1, 2, 3, 4} gives 3. An empty input gives NaN.
double median_upper(std::vector<double> values) {
    if (values.empty()) return kNaN;
    const std::size_t k = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end(),
                     [](double a, double b) { return std::strong_order(a, b) < 0; });
    return values[k];
}

namespace {

// Keys that sort as integers in the order std::strong_order gives the doubles.
std::uint64_t order_key(std::uint64_t bits) {
    // A non-negative number gets its sign bit set, a negative one has all its bits flipped, which
    // reverses the order of the negatives and puts them below the rest. So -0.0 becomes
    // 0x7fff'ffff'ffff'ffff, just under the 0x8000'0000'0000'0000 of +0.0.
    return bits ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63) | (std::uint64_t{1} << 63));
}

double from_order_key(std::uint64_t k) {
    // Undoes order_key: a set top bit marks a non-negative number and is cleared; otherwise all
    // bits are flipped back.
    return std::bit_cast<double>(k >> 63 ? k & ~(std::uint64_t{1} << 63) : ~k);
}

// The values a median counts, as keys with a flag, without branches: the passes below read a
// whole channel several times.
template <bool AsIs, bool SkipZero>
struct KeptKeys {
    std::span<const double> raw;
    double scale, offset;
    std::uint64_t key(std::size_t i, bool& kept) const {
        const double x = AsIs ? raw[i] : raw[i] * scale + offset;
        const auto b = std::bit_cast<std::uint64_t>(x);
        constexpr std::uint64_t kExp = 0x7ff0000000000000;
        // An exponent of all ones means infinity or NaN, which is left out. Shifting out the sign
        // bit makes both zeros compare as zero; the test sees the value after scale and offset,
        // not the raw sample.
        kept = (b & kExp) != kExp && (!SkipZero || (b << 1) != 0);
        return order_key(b);
    }
};

// Finds the key of the upper median by fixing its bits from the top down, rereading the samples on
// each pass. Returns nothing when no sample is kept.
template <class Keys>
std::optional<double> radix_median(const Keys& keys) {
    const std::size_t size = keys.raw.size();
    std::size_t n = 0;
    std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
    for (std::size_t i = 0; i < size; ++i) {
        bool kept;
        const std::uint64_t k = keys.key(i, kept);
        n += kept;
        lo = kept && k < lo ? k : lo;
        hi = kept && k > hi ? k : hi;
    }
    if (n == 0) return std::nullopt;
    // Besides being a shortcut, this guarantees that lo ^ hi is not zero below. Otherwise `common`
    // would be 64, and shifting a 64-bit value by 64 is undefined.
    if (lo == hi) return from_order_key(lo);
    // The bits above the first one where the extremes differ are every key's. Below them, most
    // significant digit first: each pass counts the digit among the keys that share the digits
    // already chosen, and keeps the digit whose bucket holds the sought rank.
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    constexpr std::uint64_t kDigit = kBuckets - 1;
    constexpr std::size_t kGather = 4096;
    const int common = std::countl_zero(lo ^ hi);
    std::uint64_t mask = ~(~std::uint64_t{0} >> common);
    std::uint64_t prefix = lo & mask;
    // The same rank as in median_upper: of four kept values, index 2, the third smallest.
    std::size_t rank = n / 2;
    // Two tables, even and odd samples, so that neighbours in one bucket do not wait on each
    // other; the last entry takes the keys that do not match.
    std::vector<std::uint32_t> count(2 * (kBuckets + 1));
    // The last digit may overlap bits already chosen, which only the matching buckets can hold.
    for (int shift = 64 - common - kBits;; shift -= kBits) {
        // The last shift can fall below zero. With 50 common bits the shifts are 3 and then -8,
        // which becomes 0, so the second digit covers the 3 remaining bits and 8 that are already
        // fixed.
        const int s = std::max(shift, 0);
        std::fill(count.begin(), count.end(), 0u);
        for (std::size_t i = 0; i < size; ++i) {
            bool kept;
            const std::uint64_t k = keys.key(i, kept);
            const std::size_t bucket = kept && (k & mask) == prefix ? (k >> s) & kDigit : kBuckets;
            ++count[(i & 1) * (kBuckets + 1) + bucket];
        }
        // Folds the odd table into the even one; the extra entry for keys that do not match is
        // left out.
        for (std::size_t d = 0; d < kBuckets; ++d) count[d] += count[kBuckets + 1 + d];
        // Walks the buckets in order and leaves `rank` as the position inside the chosen one: with
        // counts 3, 5, 4 and rank 6, it stops at bucket 1 with rank 3.
        std::size_t d = 0;
        while (rank >= count[d]) rank -= count[d++];
        prefix |= std::uint64_t(d) << s;
        mask |= kDigit << s;
        if (s == 0) break;  // one key left: the bucket holds copies of it
        // Once few enough keys remain, one more pass copies them out and selects directly, which
        // replaces the remaining counting passes. `mask` and `prefix` already include the new
        // digit, so exactly this bucket is copied.
        if (count[d] <= kGather) {
            std::vector<std::uint64_t> in_bucket;
            in_bucket.reserve(count[d]);
            for (std::size_t i = 0; i < size; ++i) {
                bool kept;
                const std::uint64_t k = keys.key(i, kept);
                if (kept && (k & mask) == prefix) in_bucket.push_back(k);
            }
            std::nth_element(in_bucket.begin(), in_bucket.begin() + static_cast<std::ptrdiff_t>(rank), in_bucket.end());
            prefix = in_bucket[rank];
            break;
        }
    }
    return from_order_key(prefix);
}

}  // namespace

std::optional<double> median_upper_of(std::span<const double> raw, double scale, double offset, bool skip_zero) {
    // The choices are made once here, as template arguments, to keep them out of the loops over
    // the samples. Unlike median_upper, an input with nothing to count gives no value instead of
    // NaN.
    if (scale == 1.0 && offset == 0.0)
        return skip_zero ? radix_median(KeptKeys<true, true>{raw, scale, offset})
                         : radix_median(KeptKeys<true, false>{raw, scale, offset});
    return skip_zero ? radix_median(KeptKeys<false, true>{raw, scale, offset})
                     : radix_median(KeptKeys<false, false>{raw, scale, offset});
}

// Each axis is taken separately, so the result need not be one of the solutions, and a few wild
// ones hardly move it.
std::array<double, 3> median_position(const std::vector<SppSolution>& s) {
    std::vector<double> x, y, z;
    for (const auto& p : s) x.push_back(p.x), y.push_back(p.y), z.push_back(p.z);
    return {median_upper(std::move(x)), median_upper(std::move(y)), median_upper(std::move(z))};
}

// Divides by the count, not the count less one: {1, 3} has mean 2 and gives 1.
double rms_about_mean(const std::vector<double>& v) {
    if (v.empty()) return kNaN;
    const double m = mean(v);
    double s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return std::sqrt(s / static_cast<double>(v.size()));
}

// `d` is a difference of two ECEF positions, and the angles are in radians. At latitude and
// longitude 0, east is d[1], north is d[2] and up is d[0].
std::array<double, 3> ecef_to_enu(const std::array<double, 3>& d, double lat, double lon) {
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    return {-so * d[0] + co * d[1], -sl * co * d[0] - sl * so * d[1] + cl * d[2], cl * co * d[0] + cl * so * d[1] + sl * d[2]};
}

std::vector<bool> epoch_keep_mask(const std::vector<double>& e, const std::vector<double>& n, const std::vector<double>& u,
                                  const std::vector<SppSolution>& s) {
    // The four inputs must run in parallel, one entry per solution. A NaN fails its comparison and
    // drops the epoch. Four satellites only just determine position and clock and leave no
    // residual to judge, hence the minimum of five.
    std::vector<bool> keep(e.size());
    for (std::size_t i = 0; i < e.size(); ++i)
        keep[i] = std::fabs(e[i]) < 12.0 && std::fabs(n[i]) < 12.0 && std::fabs(u[i]) < 20.0 && s[i].rms < 8.0 &&
                  s[i].sats >= 5;
    return keep;
}

// Runs two passes: a median over ±s/2 removes spikes, then a mean over ±s/4 evens out the steps
// the median leaves. For s = 120 that is ±60 s and ±30 s. Times must be ascending, because the
// window ends only move forward.
std::vector<double> smooth_time_window(const std::vector<double>& t, const std::vector<double>& v, double s) {
    const std::size_t n = t.size();
    std::vector<double> med(n), out(n);
    const double h = s / 2;
    std::size_t lo = 0, hi = 0;
    std::vector<double> window;
    for (std::size_t i = 0; i < n; ++i) {
        while (lo < i && t[lo] < t[i] - h) ++lo;
        // After a gap longer than the window, `hi` may lag behind; bringing it up to `i` keeps the
        // sample itself inside, so no window is ever empty.
        if (hi < i) hi = i;
        while (hi + 1 < n && t[hi + 1] <= t[i] + h) ++hi;
        window.assign(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
        med[i] = median_upper(std::move(window));
        window = {};
    }
    const double q = s / 4;
    lo = 0, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (lo < i && t[lo] < t[i] - q) ++lo;
        if (hi < i) hi = i;
        while (hi + 1 < n && t[hi + 1] <= t[i] + q) ++hi;
        double sum = 0;
        for (std::size_t j = lo; j <= hi; ++j) sum += med[j];
        out[i] = sum / static_cast<double>(hi - lo + 1);
    }
    return out;
}

std::vector<double> gps_to_utc_times(std::vector<double> times) {
    // GPS time does not follow leap seconds and is ahead of UTC; 18 s is applied to every time
    // alike. The coverage check in base_error_series uses the same figure.
    for (double& t : times) t -= 18.0;
    return times;
}

std::string missing_approx_position_error() {
    return tr("Position approchée de la base introuvable.", "No approximate base position available.");
}

std::string mean_shift_text(const DgnssResult& r) {
    // The text shows the correction, which is the error with its sign reversed: an error of +1.20
    // m reads as -1.20. Zero is handled apart, since its negation would print as "-0.00".
    const auto applied = [](double error) { return error == 0.0 ? 0.0 : -error; };
    return fmt::format("{} E/N/U : {:.2f} / {:.2f} / {:.2f} m — σ {:.2f} / {:.2f} / {:.2f} m",
                       tr("Décalage moyen", "Mean shift"), applied(r.mean_e), applied(r.mean_n), applied(r.mean_u),
                       r.rms_e, r.rms_n, r.rms_u);
}

Result<DgnssResult> base_error_series(const GnssServices& services, const BaseStation& base,
                                      const std::vector<ObsEpoch>& epochs,
                                      const std::optional<std::array<double, 3>>& approx, const EphemerisTable& eph,
                                      const SessionParams& params, std::vector<std::string> warnings,
                                      const SessionSender& tx) {
    // 1. Official coordinates at the middle of the recording.
    const double m = decimal_year(params.start_utc + (params.t_first + params.t_last) / 2);
    // Stays empty when the station has no reference and is not a CORS site, or when the download
    // fails. The approximate position then starts the solver, and a failed download costs a
    // warning, not the result.
    std::optional<std::array<double, 3>> official;
    if (base.reference) {
        official = at_epoch(*base.reference, m);
    } else if (base.network == BaseNetwork::NoaaCors) {
        send_progress(tx, tr("Coordonnées officielles (NGS)…", "Official coordinates (NGS)…"));
        auto ref = ngs_coordinates(services, base.id);
        if (ref)
            official = at_epoch(*ref, m);
        else
            warnings.push_back(tr("Coordonnées officielles indisponibles :", "Official coordinates unavailable:") + " " +
                               ref.error());
    }
    send_progress(tx, fmt::format("{} ({} {})…", tr("Calcul SPP de la base", "Base SPP solve"), epochs.size(),
                                  tr("époques", "epochs")));
    // 3. A-priori position.
    const std::optional<std::array<double, 3>> apriori = official ? official : approx;
    if (!apriori) return fail(missing_approx_position_error());
    // 4. Solutions.
    const std::vector<SppSolution> sol = spp_solve(epochs, eph, *apriori);
    if (sol.size() < 10)
        return fail(fmt::format("{} ({}/{}).", tr("Trop peu de solutions SPP valides", "Too few valid SPP solutions"),
                                sol.size(), epochs.size()));
    // 5. Reference and errors.
    bool absolute = params.absolute && official.has_value();
    // Without usable official coordinates the median of the solutions serves as zero, so a
    // constant error of the base cannot be seen.
    const std::array<double, 3> ref = absolute ? *official : median_position(sol);
    const Geodetic g = ecef_to_geodetic(ref[0], ref[1], ref[2]);
    std::vector<double> T, E, N, U;
    T.reserve(sol.size()), E.reserve(sol.size()), N.reserve(sol.size()), U.reserve(sol.size());
    for (const auto& s : sol) {
        const auto enu = ecef_to_enu({s.x - ref[0], s.y - ref[1], s.z - ref[2]}, g.lat, g.lon);
        T.push_back(s.time), E.push_back(enu[0]), N.push_back(enu[1]), U.push_back(enu[2]);
    }
    if (!absolute) {
        if (params.absolute)
            warnings.push_back(tr("Pas de coordonnées officielles : correction relative (dérive seulement).",
                                  "No official coordinates: relative correction (drift only)."));
    } else {
        const double me = median_upper(E), mn = median_upper(N), mu = median_upper(U);
        // Compares the typical error with 15 m: medians of 9, 12 and 5 m give about 15.8 m and
        // switch to relative errors. Subtracting the medians before the screening matters, since
        // the constant offset could otherwise push every epoch past its limits.
        if (std::sqrt(me * me + mn * mn + mu * mu) > 15.0) {
            warnings.push_back(tr("Coordonnées officielles incohérentes avec les observations : correction relative.",
                                  "Official coordinates inconsistent with observations: relative correction."));
            for (double& x : E) x -= me;
            for (double& x : N) x -= mn;
            for (double& x : U) x -= mu;
            absolute = false;
        }
    }
    // 6. Screening.
    const std::vector<bool> keep = epoch_keep_mask(E, N, U, sol);
    std::vector<double> kt, ke, kn, ku;
    for (std::size_t i = 0; i < keep.size(); ++i)
        if (keep[i]) kt.push_back(T[i]), ke.push_back(E[i]), kn.push_back(N[i]), ku.push_back(U[i]);
    // Counted again after the screening, which also guarantees that front() and back() below have
    // an element.
    if (kt.size() < 10) return fail(tr("Erreur de base trop dispersée (aberrants).", "Base error too scattered (outliers)."));
    // 7. Statistics and smoothing.
    DgnssResult r;
    // The spread is measured on the screened values before smoothing, while the means further down
    // come from the smoothed series.
    r.rms_e = rms_about_mean(ke), r.rms_n = rms_about_mean(kn), r.rms_u = rms_about_mean(ku);
    // NaN is replaced first because std::clamp would pass it through, and the time windows would
    // then lose their bounds.
    const double s = std::isnan(params.smoothing_s) ? 10.0 : std::clamp(params.smoothing_s, 10.0, 900.0);
    r.de = smooth_time_window(kt, ke, s);
    r.dn = smooth_time_window(kt, kn, s);
    r.du = smooth_time_window(kt, ku, s);
    r.mean_e = mean(r.de), r.mean_n = mean(r.dn), r.mean_u = mean(r.du);
    // 8. Coverage.
    const double first = kt.front() - 18, last = kt.back() - 18;
    const double start = params.start_utc + params.t_first, end = params.start_utc + params.t_last;
    if (start + 60 < first || last < end - 60) {
        // Up to a minute may be missing at either end without a warning. A 3600 s session covered
        // for its last 2700 s reports 75 %. The outer limits give 0 when there is no overlap and
        // prevent a division by zero for an empty session.
        const double pct = std::max(std::min(last, end) - std::max(first, start), 0.0) / std::max(end - start, 1.0) * 100;
        warnings.push_back(fmt::format("{} ({:.0f} % ).",
                                       tr("La base ne couvre qu'une partie de la session", "The base only covers part of the session"),
                                       pct));
    }
    // 9. Result.
    r.times = gps_to_utc_times(std::move(kt));
    r.base_name = base.id;
    r.warnings = std::move(warnings);
    r.network = network_label(base.network);
    r.distance_km = base.distance_km;
    // Counts the epochs that survived the screening, not those recorded.
    r.epoch_count = r.times.size();
    // Holds what was really applied, which can be false although params.absolute asked for it.
    r.absolute = absolute;
    return r;
}

}  // namespace lum::gnss
