/*
 * Turns coordinates into ground heights by asking a web service in batches of at most 100 points
 * and checking each answer before it is used. Both fetch functions format coordinates as text,
 * build a URL and hand it to http_get_elevation, which retries, waits and passes the body to
 * parse_elevation_answer. Batches run one after another with a pause between them, and the first
 * failure or a cancel drops the whole result. The track version first folds samples into distinct
 * cells, then spreads the cell heights back over the samples and smooths them in time with
 * knot_curve_at.
 */
#include "scene3d/elevation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "gnss/wgs84.h"
#include "persistence/json_reader.h"

namespace lum {

namespace {

using gnss::kEarthRadius;
constexpr double kDegPerRad = 57.29577951308232;

std::string join(std::span<const std::string> parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// The URL formats add their own "/v1" after the base, so a configured base ending in one or more
// slashes would otherwise give a double slash.
std::string trim_slash(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string cancelled_text() { return tr("annulé", "cancelled"); }

std::string incomplete_text() { return tr("Réponse d'élévation incomplète.", "Incomplete elevation response."); }

}  // namespace

// A variable that is set but empty counts as unset, so it cannot replace a default host with an
// empty one.
ElevationEndpoints elevation_endpoints_from_environment() {
    ElevationEndpoints e;
    if (const char* v = std::getenv("LUMORANT_OPEN_METEO_URL"); v && *v) e.open_meteo = v;
    if (const char* v = std::getenv("LUMORANT_OPENTOPODATA_URL"); v && *v) e.opentopodata = v;
    return e;
}

// A null flag means the call cannot be cancelled. Relaxed order is enough because the flag alone
// is read; no other data is handed over with it.
bool ElevationClient::cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

// An injected sleep runs to its end and the flag is read afterwards, so a cancel during it is
// still reported.
bool ElevationClient::pause(double seconds) const {
    if (sleep) {
        sleep(seconds);
        return !cancelled();
    }
    return platform::sleep_unless_cancelled(seconds, cancel);
}

// Source 0 takes two parallel lists, while the others take "lat,lon" pairs. The texts go into the
// query unescaped, so callers pass plain decimal numbers.
std::string build_elevation_url(const ElevationEndpoints& endpoints, ElevationSource source,
                                std::span<const std::string> latitudes, std::span<const std::string> longitudes) {
    if (source == 0)
        return fmt::format("{}/v1/elevation?latitude={}&longitude={}", trim_slash(endpoints.open_meteo),
                           join(latitudes, ","), join(longitudes, ","));
    std::string locations;
    // Pairs stop at the shorter list, so a coordinate without its partner is left out.
    const std::size_t n = std::min(latitudes.size(), longitudes.size());
    for (std::size_t k = 0; k < n; ++k) {
        // "%7C" is the percent-encoded "|" between pairs, as in 48.1,2.3%7C48.2,2.4.
        if (k) locations += "%7C";
        locations += latitudes[k];
        locations += ',';
        locations += longitudes[k];
    }
    return fmt::format("{}/v1/{}?locations={}&interpolation=bilinear", trim_slash(endpoints.opentopodata),
                       source == 1 ? "srtm30m" : "eudem25m", locations);
}

// Fills heights in the order the array is read, since callers match them to positions by index
// alone. Checks run from the outside in: readable JSON first, then the service's own status, then
// the range of each height.
Result<std::vector<double>> parse_elevation_answer(ElevationSource source, std::string_view body) {
    std::vector<double> heights;
    std::optional<std::string> status;
    Status st;
    if (source == 0) {
        static constexpr std::string_view kKeys[] = {"elevation"};
        static constexpr RecordShape kShape{"struct OpenMeteoResp", kKeys, 0b1};
        st = parse_json_document(body, [&](JsonReader& r) {
            return read_record(r, kShape, [&](std::size_t) {
                return read_array(r, [&] {
                    double v = 0.0;
                    if (!r.read_f64(v)) return false;
                    heights.push_back(v);
                    return true;
                });
            });
        });
    } else {
        static constexpr std::string_view kKeys[] = {"results", "status"};
        static constexpr RecordShape kShape{"struct TopoResp", kKeys, 0b01};
        static constexpr std::string_view kResultKeys[] = {"elevation"};
        static constexpr RecordShape kResultShape{"struct TopoResult", kResultKeys, 0};
        st = parse_json_document(body, [&](JsonReader& r) {
            return read_record(r, kShape, [&](std::size_t field) {
                if (field == 1) {
                    std::string s;
                    if (!r.read_string(s)) return false;
                    status = std::move(s);
                    return true;
                }
                return read_array(r, [&] {
                    // Starting from NaN lets a null elevation be consumed without a value and
                    // still take its place in the list, which keeps later heights aligned with
                    // their positions.
                    double v = NAN;
                    if (!read_record(r, kResultShape, [&](std::size_t) {
                            if (r.peek() == JsonReader::Kind::Null) return r.read_null();
                            return r.read_f64(v);
                        }))
                        return false;
                    heights.push_back(v);
                    return true;
                });
            });
        });
    }
    if (!st) return fail(trf("Réponse illisible : {}", "Unreadable response: {}", st.error()));
    // Status is filled in only by the OpenTopoData branch; when it is unset this check is skipped.
    if (status && *status != "OK") return fail(trf("API élévation : {}", "Elevation API: {}", *status));
    // A null height is NaN and means "no data"; any other height must be one of this planet.
    for (double h : heights)
        if (!std::isnan(h) && !(h >= kLowestGround && h <= kHighestGround))
            return fail(trf("Hauteur refusée : {} m (hors de −500 … 9 000 m)",
                            "Height refused: {} m (outside −500 … 9 000 m)", h));
    return heights;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view h) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!h.empty() && space(h.front())) h.remove_prefix(1);
    while (!h.empty() && space(h.back())) h.remove_suffix(1);
    // The sign is removed after the outer white space, so "+5" is read as 5 while "+ 5" fails on
    // the inner space and a lone "+" ends up empty.
    if (!h.empty() && h.front() == '+') h.remove_prefix(1);
    if (h.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : h) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = std::uint64_t(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. The largest
        // value, 18446744073709551615, still passes; with a last digit of 6 the limit drops to
        // 1844674407370955160 and the value is rejected.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A usable header wins and is held between 1 and 60 seconds, so "0" waits 1 and "120" waits 60.
// Without one the wait doubles with each attempt: 1, 2, 4, 8, then 16 seconds for attempts 0 to 4.
double retry_wait_seconds(std::string_view retry_after, int attempt) {
    if (const std::optional<std::uint64_t> v = parse_retry_after(retry_after)) {
        if (*v == 0) return 1.0;
        return double(std::min<std::uint64_t>(*v, 60));
    }
    return std::min(std::ldexp(1.0, attempt), 60.0);
}

// Makes at most six requests: the first and five retries. Only 429 and 5xx are retried; a
// transport failure, another 4xx or an answer that does not parse ends the call at once.
Result<std::vector<double>> http_get_elevation(const ElevationClient& client, ElevationSource source,
                                               const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.connect_timeout_ms = client.endpoints.connect_timeout_ms;
    request.timeout_ms = client.endpoints.timeout_ms;
    request.cancel = client.cancel;
    // At most 100 heights: a few KB.
    request.max_body_bytes = kMaxElevationAnswerBytes;
    const auto cancelled = [] { return fail(cancelled_text()); };
    for (int attempt = 0;; ++attempt) {
        if (client.cancelled()) return cancelled();
        const platform::HttpResponse r = client.fetch(request);
        // Tested before r.answered so that a request stopped by the user is reported as cancelled
        // and not as a network error.
        if (client.cancelled()) return cancelled();
        if (!r.answered) return fail(fmt::format("Réseau : {}", r.error));
        if (r.status < 400) return parse_elevation_answer(source, r.body);
        if ((r.status == 429 || r.status >= 500) && attempt < 5) {
            const double wait = retry_wait_seconds(r.header("retry-after"), attempt);
            if (client.on_wait) client.on_wait(wait);
            const bool went_on = client.pause(wait);
            // Sent before the result of the pause is looked at, so a listener is told the wait is
            // over even when it was cut short.
            if (client.on_wait) client.on_wait(0.0);
            if (!went_on) return cancelled();
            continue;
        }
        return fail(fmt::format("API élévation : HTTP {} (limite de débit ? réessayez plus tard)", r.status));
    }
}

// Lays out the points row by row, longitude varying fastest, and appends the batches in the same
// order, so the height of row r and column c is at r * side + c.
Result<std::vector<double>> fetch_elevation_grid(const ElevationClient& client, double centre_lat,
                                                 double centre_lon, double half_extent_m, std::size_t n) {
    const std::size_t side = n >= 3 ? n : 2;
    const double h = half_extent_m;
    // The points include both edges, so there is one step fewer than points: 500 m with 11 points
    // a side gives a step of 100 m, from -500 to +500.
    const double s = 2.0 * h / double(side - 1);
    // Radius of the parallel through the centre, which turns metres east into an angle of
    // longitude. The same value serves every row, so the columns share their longitudes.
    const double k = std::cos(centre_lat / kDegPerRad) * kEarthRadius;
    std::vector<std::string> lats, lons;
    lats.reserve(side * side);
    lons.reserve(side * side);
    for (std::size_t r = 0; r < side; ++r)
        for (std::size_t c = 0; c < side; ++c) {
            lats.push_back(fmt::format("{:.6f}", centre_lat + (double(r) * s - h) / kEarthRadius * kDegPerRad));
            lons.push_back(fmt::format("{:.6f}", centre_lon + kDegPerRad * ((double(c) * s - h) / k)));
        }
    std::vector<double> out;
    out.reserve(lats.size());
    for (std::size_t start = 0; start < lats.size(); start += 100) {
        // No pause before the first batch. A grid of 11 by 11 has 121 points, hence batches of 100
        // and 21 with one pause between.
        if (start > 0 && !client.pause(0.4)) return fail(cancelled_text());
        const std::size_t count = std::min<std::size_t>(100, lats.size() - start);
        const std::string url = build_elevation_url(client.endpoints, 0, std::span(lats).subspan(start, count),
                                                    std::span(lons).subspan(start, count));
        Result<std::vector<double>> batch = http_get_elevation(client, 0, url);
        if (!batch) return std::move(batch).take_error();
        // A short or long answer would shift every later height to the wrong point, so it fails
        // the whole grid.
        if (batch->size() != count) return fail(incomplete_text());
        out.insert(out.end(), batch->begin(), batch->end());
    }
    return out;
}

// Linear between neighbouring knots and flat beyond both ends. Needs at least one knot and times
// in ascending order. With knots (10 s, 100 m) and (20 s, 120 m), t = 15 gives 110 and t = 25
// gives 120.
double knot_curve_at(std::span<const ElevationKnot> knots, double t) {
    if (t <= knots.front().time) return knots.front().height;
    if (t >= knots.back().time) return knots.back().height;
    const auto it = std::lower_bound(knots.begin(), knots.end(), t,
                                     [](const ElevationKnot& k, double v) { return k.time < v; });
    // A NaN t passes both end tests and lower_bound then returns the first knot; the floor of 1
    // keeps knots[q - 1] inside the span.
    const std::size_t q = std::max<std::size_t>(1, std::size_t(it - knots.begin()));
    const ElevationKnot& a = knots[q - 1];
    const ElevationKnot& b = knots[q];
    // Two knots at the same time would make the slope below divide by zero.
    if (b.time == a.time) return a.height;
    return a.height + (t - a.time) * (b.height - a.height) / (b.time - a.time);
}

// Works in four passes: give each valid sample a cell, ask for the height of each distinct cell,
// copy those heights back to the samples, then replace the resulting steps with a curve through
// one knot per stay in a cell.
Result<std::vector<double>> fetch_track_elevation(const ElevationClient& client, ElevationSource source,
                                                  std::span<const double> times, std::span<const double> latitudes,
                                                  std::span<const double> longitudes, std::span<const bool> valid) {
    const std::size_t n = latitudes.size();
    // Cell size in degrees, and below it the seconds between batches; both depend on the service
    // asked.
    const double cell = source == 0 ? 0.001 : source == 1 ? 0.0003 : 0.00025;
    const double pause = source == 0 ? 0.4 : 1.1;
    // Rounds to the nearest cell centre: 48.8566 with a cell of 0.001 gives 48857, later asked as
    // 48.857. Converting a double outside the int32 range is undefined, hence the clamp, and NaN
    // is caught first because clamp would let it through.
    auto index_of = [cell](double deg) -> std::int32_t {
        const double q = std::round(deg / cell);
        if (std::isnan(q)) return 0;
        return static_cast<std::int32_t>(std::clamp(q, -2147483648.0, 2147483647.0));
    };
    // Going through uint32 keeps a negative second index from sign-extending over the first one in
    // the upper half.
    auto key_of = [](std::int32_t a, std::int32_t b) {
        return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b);
    };

    // Per sample: the index of its cell among the distinct cells, or none.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> cell_of(n, kNone);
    std::vector<std::pair<std::int32_t, std::int32_t>> cells;
    std::unordered_map<std::uint64_t, std::size_t> table;
    for (std::size_t i = 0; i < n; ++i) {
        // The spans may be shorter than the latitudes; a sample missing its flag or longitude is
        // treated as invalid.
        if (i >= valid.size() || !valid[i] || i >= longitudes.size()) continue;
        const double la = latitudes[i], lo = longitudes[i];
        if (!std::isfinite(la) || !std::isfinite(lo) || (la == 0.0 && lo == 0.0)) continue;
        const std::int32_t a = index_of(la), b = index_of(lo);
        // cells.size() is the index a new cell is about to get. For a known cell try_emplace
        // changes nothing and returns the index stored earlier.
        const auto [it, fresh] = table.try_emplace(key_of(a, b), cells.size());
        if (fresh) cells.push_back({a, b});
        cell_of[i] = it->second;
    }
    if (cells.empty())
        return fail(tr("Aucune position GPS valide pour interroger l'altitude.",
                       "No valid GPS position to query elevation for."));

    std::vector<double> cell_height(cells.size(), NAN);
    for (std::size_t start = 0; start < cells.size(); start += 100) {
        if (start > 0 && !client.pause(pause)) return fail(cancelled_text());
        const std::size_t count = std::min<std::size_t>(100, cells.size() - start);
        std::vector<std::string> lats, lons;
        for (std::size_t k = start; k < start + count; ++k) {
            lats.push_back(fmt::format("{:.5f}", double(cells[k].first) * cell));
            lons.push_back(fmt::format("{:.5f}", double(cells[k].second) * cell));
        }
        Result<std::vector<double>> batch =
            http_get_elevation(client, source, build_elevation_url(client.endpoints, source, lats, lons));
        if (!batch) return std::move(batch).take_error();
        // Also guards the copy below, which would run past the end of cell_height if the last
        // batch were too long.
        if (batch->size() != count) return fail(incomplete_text());
        std::copy(batch->begin(), batch->end(), cell_height.begin() + std::ptrdiff_t(start));
    }

    std::vector<double> raw(n, NAN);
    for (std::size_t i = 0; i < n; ++i)
        if (cell_of[i] != kNone) raw[i] = cell_height[cell_of[i]];

    // A knot per run of consecutive valid samples in one cell with a height.
    std::vector<ElevationKnot> knots;
    // A sample can have a cell and still no height, when the service had no data there.
    auto usable = [&](std::size_t i) { return cell_of[i] != kNone && std::isfinite(raw[i]); };
    auto time_at = [&](std::size_t i) { return i < times.size() ? times[i] : NAN; };
    for (std::size_t i = 0; i < n;) {
        if (!usable(i)) {
            ++i;
            continue;
        }
        // The run ends at another cell or at an unusable sample, so a cell visited twice, or
        // interrupted by a gap, gives two knots.
        std::size_t j = i + 1;
        while (j < n && usable(j) && cell_of[j] == cell_of[i]) ++j;
        // The knot stands midway between the first and last sample of the run: samples from 10 s
        // to 14 s give a knot at 12 s.
        knots.push_back({(time_at(i) + time_at(j - 1)) / 2.0, raw[i]});
        i = j;
    }
    // With no knot or a single one there is nothing to interpolate, so the cell heights are
    // returned as they are.
    if (knots.size() < 2) return raw;
    std::vector<double> out(n, NAN);
    // Samples without a height of their own stay NaN; the curve is not used to fill gaps.
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(raw[i])) out[i] = knot_curve_at(knots, time_at(i));
    return out;
}

}  // namespace lum
