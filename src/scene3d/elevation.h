#pragma once
// Ground heights from the two digital-elevation-model web services (Open-Meteo, OpenTopoData):
// request URLs, the GET with retries and rate-limit waits, the answers, the local terrain grid,
// and the elevation under a recorded GPS track. Every call blocks: worker threads only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/http_client.h"

namespace lum {

// 0 Open-Meteo (Copernicus 90 m), 1 OpenTopoData SRTM 30 m, 2 (and any other) OpenTopoData EU-DEM 25 m.
using ElevationSource = std::uint8_t;

// Where the services live and how long a request may take. The hosts are settings so that a
// mirror (or a test server) can stand in: LUMORANT_OPEN_METEO_URL and LUMORANT_OPENTOPODATA_URL.
struct ElevationEndpoints {
    std::string open_meteo = "https://api.open-meteo.com";
    std::string opentopodata = "https://api.opentopodata.org";
    long connect_timeout_ms = 10'000;
    long timeout_ms = 30'000;
};
// The defaults with the environment's overrides.
ElevationEndpoints elevation_endpoints_from_environment();

// The network and the clock of the calls, injectable for tests.
struct ElevationClient {
    ElevationEndpoints endpoints;
    std::function<platform::HttpResponse(const platform::HttpRequest&)> fetch = platform::http_get;
    std::function<void(double seconds)> sleep;  // empty: the thread sleeps
    // Told the length of each wait the server asked for before it starts, and 0 when it ends.
    std::function<void(double seconds)> on_wait;
    // Set from another thread to stop the requests and the waits.
    const std::atomic<bool>* cancel = nullptr;
    // False when the wait was cut short by `cancel`.
    bool pause(double seconds) const;
    bool cancelled() const;
};

// The lowest and highest ground heights believed (metres): outside them an answer is refused.
inline constexpr double kLowestGround = -500.0;
inline constexpr double kHighestGround = 9000.0;

std::string build_elevation_url(const ElevationEndpoints& endpoints, ElevationSource source,
                                std::span<const std::string> latitudes, std::span<const std::string> longitudes);

// The answer body read as the source's record: the heights in request order (NaN for a null
// OpenTopoData elevation), or the failure text; a height outside the believed range fails it.
Result<std::vector<double>> parse_elevation_answer(ElevationSource source, std::string_view body);

// A usable Retry-After value in seconds: an unsigned decimal integer, optionally after one '+',
// white space around it allowed; none otherwise (HTTP dates included).
std::optional<std::uint64_t> parse_retry_after(std::string_view header);
// Seconds to wait before the retry after attempt `attempt` (0-based) answered `retry_after`.
double retry_wait_seconds(std::string_view retry_after, int attempt);

// The body of one elevation answer (at most 100 heights, a few KB).
inline constexpr std::size_t kMaxElevationAnswerBytes = std::size_t{1} << 20;

// GET with up to five retries on 429 and 5xx; a body over kMaxElevationAnswerBytes is no answer.
Result<std::vector<double>> http_get_elevation(const ElevationClient& client, ElevationSource source,
                                               const std::string& url);

// n × n heights (n at least 2) over ±half_extent_m around the centre, rows south to north.
Result<std::vector<double>> fetch_elevation_grid(const ElevationClient& client, double centre_lat,
                                                 double centre_lon, double half_extent_m, std::size_t n);

// One height per latitude sample: each distinct grid cell the track visits is asked once and the
// heights between the cells' knots are interpolated in time. NaN where a sample got none.
Result<std::vector<double>> fetch_track_elevation(const ElevationClient& client, ElevationSource source,
                                                  std::span<const double> times, std::span<const double> latitudes,
                                                  std::span<const double> longitudes, std::span<const bool> valid);

// The knot curve of the track elevation (exposed for tests): raw per-sample heights and cells in,
// heights out.
struct ElevationKnot {
    double time;
    double height;
};
double knot_curve_at(std::span<const ElevationKnot> knots, double t);

}  // namespace lum
