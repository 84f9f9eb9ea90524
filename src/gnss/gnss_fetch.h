#pragma once
// Every web request of the GNSS correction: a blocking GET with a fixed retry policy that tells a
// missing file from a failure, and a flat on-disk cache of archives in front of it. Called from
// worker threads only; the waits are plain sleeps of the calling thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lum::gnss {

// Base addresses of the six services; each can be replaced by an environment variable
// (LUMORANT_GNSS_EPN, _ARCGIS, _NTRIP, _NGS, _EUREF, _CORS), which the tests point at 127.0.0.1.
struct GnssEndpoints {
    std::string epn = "https://epncb.oma.be";
    std::string arcgis = "https://services.arcgis.com";
    std::string ntrip = "http://caster.centipede.fr:2101";
    std::string ngs = "https://geodesy.noaa.gov";
    std::string euref = "https://igs.bkg.bund.de";
    std::string cors = "https://noaa-cors-pds.s3.amazonaws.com";
};

GnssEndpoints gnss_endpoints_from_environment();

// What a job needs from the outside world; every part can be replaced by the tests.
struct GnssServices {
    GnssEndpoints endpoints = gnss_endpoints_from_environment();
    std::function<void(double seconds)> sleep;  // empty: the thread sleeps
    std::function<double()> now;                // Unix seconds; empty: the system clock
    // A stalled or endless transfer must not hold a worker for ever.
    long connect_timeout_ms = 15'000;
    long low_speed_bytes = 1;
    long low_speed_seconds = 30;
    long timeout_ms = 600'000;
    std::size_t max_body_bytes = std::size_t{256} << 20;
    // The cap of an answer that lists stations or files (a source table, a catalogue, a directory
    // listing): a few hundred KB in real life.
    std::size_t catalogue_max_body_bytes = std::size_t{16} << 20;
    // A catalogue query is a small answer the user waits for: shorter limits, the whole
    // catalogue (its pages and retries) within `catalogue_total_ms`.
    long catalogue_connect_timeout_ms = 5'000;
    long catalogue_stall_seconds = 10;
    long catalogue_total_ms = 30'000;
    // Set (from the UI thread) to stop the job's requests and waits; shared by the copies.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

    // False when the wait was cut short by `cancel`.
    bool pause(double seconds) const;
    bool cancelled() const;
    double clock() const;
};

struct FetchOutcome {
    enum class Kind : std::uint8_t { Body, Absent, Error };
    Kind kind = Kind::Error;
    std::vector<std::uint8_t> body;
    std::string error;
    // The body is the cache's copy.
    bool from_cache = false;
    // Said when the cache held a file that could not be the archive (past the download limit):
    // it was removed and the archive downloaded again.
    std::optional<std::string> cache_note;

    bool has_body() const { return kind == Kind::Body; }
    bool absent() const { return kind == Kind::Absent; }
    bool failed() const { return kind == Kind::Error; }
};

struct FetchOptions {
    bool plain_http = false;  // the caster is plain http on port 2101
    bool caster = false;      // accept its "SOURCETABLE 200 OK" answer
    // A catalogue query ending by this steady-clock instant: the catalogue limits of the
    // services, and a refused connection is not retried.
    std::optional<std::chrono::steady_clock::time_point> catalogue_deadline{};
    // The body's cap when not 0, else the services' `max_body_bytes`.
    std::size_t max_body_bytes = 0;
};

// "cancelled", the error of a job the user stopped.
std::string cancelled_text();

// The end of a catalogue query begun now.
std::chrono::steady_clock::time_point catalogue_deadline(const GnssServices& services);

// GET with up to three retries: transport failures wait 0.5, 1, 2 s; 429 and 5xx wait as
// `retry_wait_seconds` says; 403 and 404 are Absent; another status of 400 and above an error.
// A cancel ends it at once with the cancelled error.
FetchOutcome http_get_retry(const GnssServices& services, const std::string& url, FetchOptions options = {});

// The wait before retry `i` (0-based) after a 429 or 5xx answer with that "retry-after" value.
double retry_wait_seconds(std::string_view retry_after, unsigned i);

// USERPROFILE, else HOME, else "."; joined with ".corvex_rinex_cache".
std::filesystem::path rinex_cache_dir();

// Whether `name` can be a file of the flat cache: [A-Za-z0-9._-] only, not starting with ".".
bool cache_name_ok(std::string_view name);

// The same fetch through the cache. A file name that could leave the directory bypasses the
// cache; only gzip bodies are kept, written to a temporary file and renamed into place. A cached
// file is read with the limit of a download (`max_body_bytes`): a larger one is removed and the
// archive downloaded again.
FetchOutcome rinex_cache_fetch(const GnssServices& services, bool use_cache, const std::string& url,
                               const std::string& file_name);

// Removes the cache's copy of `file_name` (one that did not decode), so that the next fetch
// downloads it again. A name that could leave the directory touches nothing.
void drop_cache_entry(const std::string& file_name);

}  // namespace lum::gnss
