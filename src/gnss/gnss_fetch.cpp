/*
 * Fetches files over HTTP with a limited number of retries and keeps gzip archives in one
 * directory on disk. rinex_cache_fetch answers from a cached file when it can and otherwise calls
 * http_get_retry, which turns the response into a Body, Absent or Error outcome. Limits, the
 * cancel flag and the replaceable clock and sleep come from the GnssServices passed in; between
 * calls only the files on disk remain. A cache hit is checked for its size alone, so a caller
 * whose archive does not decode has to call drop_cache_entry before fetching it again.
 */
#include "gnss/gnss_fetch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "platform/http_client.h"

namespace lum::gnss {
namespace {

std::string env_or(const char* name, std::string fallback) {
    // A variable set to an empty string counts as unset, so the built-in address stays.
    if (const char* v = std::getenv(name); v && *v) return v;
    return fallback;
}

std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Digits with at most one leading "+", fitting 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying: v * 10 + d fits exactly when v <= (UINT64_MAX - d) / 10. So
        // 18446744073709551615 is accepted, and 18446744073709551616 is refused instead of
        // wrapping to 0.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

FetchOutcome error_outcome(std::string text) {
    FetchOutcome o;
    o.kind = FetchOutcome::Kind::Error;
    o.error = std::move(text);
    return o;
}

bool has_gzip_signature(const std::vector<std::uint8_t>& b) { return b.size() >= 2 && b[0] == 0x1f && b[1] == 0x8b; }

}  // namespace

GnssEndpoints gnss_endpoints_from_environment() {
    GnssEndpoints e;
    e.epn = env_or("LUMORANT_GNSS_EPN", e.epn);
    e.arcgis = env_or("LUMORANT_GNSS_ARCGIS", e.arcgis);
    e.ntrip = env_or("LUMORANT_GNSS_NTRIP", e.ntrip);
    e.ngs = env_or("LUMORANT_GNSS_NGS", e.ngs);
    e.euref = env_or("LUMORANT_GNSS_EUREF", e.euref);
    e.cors = env_or("LUMORANT_GNSS_CORS", e.cors);
    return e;
}

bool GnssServices::cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

bool GnssServices::pause(double seconds) const {
    // A replaced sleep reports nothing back, so the flag is read once it returns.
    if (sleep) {
        sleep(seconds);
        return !cancelled();
    }
    return platform::sleep_unless_cancelled(seconds, cancel.get());
}

std::string cancelled_text() { return tr("annulé", "cancelled"); }

std::chrono::steady_clock::time_point catalogue_deadline(const GnssServices& services) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(services.catalogue_total_ms);
}

double GnssServices::clock() const {
    if (now) return now();
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before 1970 gives 0, not a negative time.
    return std::max(0.0, std::chrono::duration<double>(t).count());
}

double retry_wait_seconds(std::string_view retry_after, unsigned i) {
    // "120" waits 30 s and "0" waits 1 s. An empty value or an HTTP date is not plain digits and
    // falls through to the doubling wait: 1, 2, 4 s for i = 0, 1, 2.
    if (auto v = unsigned_decimal(trim_ws(retry_after))) return static_cast<double>(std::clamp<std::uint64_t>(*v, 1, 30));
    // The cap on i keeps the shift below the width of a 32-bit unsigned, beyond which it would be
    // undefined.
    return static_cast<double>(1u << std::min(i, 30u));
}

FetchOutcome http_get_retry(const GnssServices& services, const std::string& url, FetchOptions options) {
    platform::HttpRequest req;
    req.url = url;
    req.headers = {{"Accept", "*/*"}};
    req.connect_timeout_ms = services.connect_timeout_ms;
    req.low_speed_bytes = services.low_speed_bytes;
    req.low_speed_seconds = services.low_speed_seconds;
    req.timeout_ms = services.timeout_ms;
    req.max_body_bytes = options.max_body_bytes != 0 ? options.max_body_bytes : services.max_body_bytes;
    req.allow_plain_http = options.plain_http;
    req.allow_http09 = options.caster;
    // A borrowed pointer: `services` holds the shared flag for the whole of this blocking call.
    req.cancel = services.cancel.get();
    const auto& deadline = options.catalogue_deadline;
    if (deadline) {
        req.connect_timeout_ms = std::min(req.connect_timeout_ms, services.catalogue_connect_timeout_ms);
        req.low_speed_bytes = 1;
        req.low_speed_seconds = services.catalogue_stall_seconds;
    }
    const auto cancelled = [] { return error_outcome(cancelled_text()); };
    // What the catalogue's time has left, in ms; at least 1 so that a request is well formed.
    const auto left_ms = [&] {
        const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        return static_cast<long>(d.count());
    };
    const auto out_of_time = [&] {
        return error_outcome(trf("délai dépassé ({} s) — {}", "timed out ({} s) — {}",
                                 services.catalogue_total_ms / 1000, platform::url_for_log(url)));
    };
    // A catalogue's waits end with its time.
    const auto pause = [&](double seconds) {
        // With 0.7 s left, a 2 s wait is cut to about 0.7 s, and the next pass then returns the
        // time-out instead of sending another request.
        if (deadline) seconds = std::min(seconds, std::max(0.0, static_cast<double>(left_ms()) / 1000.0));
        return services.pause(seconds);
    };
    for (unsigned i = 0;; ++i) {
        if (services.cancelled()) return cancelled();
        if (deadline) {
            if (left_ms() <= 0) return out_of_time();
            // Worked out anew on each pass, because the deadline is fixed while the time left
            // shrinks: the retries share one budget instead of getting a full timeout each.
            req.timeout_ms = std::min(services.timeout_ms, left_ms());
            req.connect_timeout_ms = std::min(req.connect_timeout_ms, std::max(1L, left_ms()));
        }
        platform::HttpResponse r = platform::http_get(req);
        // Read again before the response is judged, so that a request broken off by the cancel is
        // reported as cancelled and neither retried nor shown as a network failure.
        if (services.cancelled()) return cancelled();
        if (!r.answered) {
            // Nobody listens there: asking again soon changes nothing for a catalogue.
            const bool give_up = deadline && r.refused;
            // Passes 0, 1 and 2 may retry, so at most four requests are sent. The 429 and 5xx
            // branch below uses the same counter: two transport failures leave it a single retry.
            if (i < 3 && !give_up) {
                if (!pause(0.5 * static_cast<double>(1u << i))) return cancelled();
                continue;
            }
            return error_outcome(trf("réseau : pas de réponse — {} ({})", "network: no answer — {} ({})",
                                     platform::url_for_log(url), r.error));
        }
        if (r.status < 400) {
            FetchOutcome o;
            o.kind = FetchOutcome::Kind::Body;
            o.body.assign(r.body.begin(), r.body.end());
            return o;
        }
        if (r.status == 403 || r.status == 404) {
            FetchOutcome o;
            o.kind = FetchOutcome::Kind::Absent;
            return o;
        }
        // On the last pass a 429 or 5xx falls through to the error below, where other statuses
        // such as 401 arrive at once.
        if ((r.status == 429 || r.status >= 500) && i < 3) {
            if (!pause(retry_wait_seconds(r.header("retry-after"), i))) return cancelled();
            continue;
        }
        return error_outcome(fmt::format("HTTP {} — {}", r.status, platform::url_for_log(url)));
    }
}

std::filesystem::path rinex_cache_dir() {
    std::filesystem::path root = ".";
    if (const char* p = std::getenv("USERPROFILE"); p && *p)
        root = p;
    else if (const char* h = std::getenv("HOME"); h && *h)
        root = h;
    return root / ".corvex_rinex_cache";
}

bool cache_name_ok(std::string_view name) {
    // Refusing a leading dot rules out "." and "..", and the allowed characters include no slash,
    // backslash or colon, so the name stays a single path component.
    if (name.empty() || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

FetchOutcome rinex_cache_fetch(const GnssServices& services, bool use_cache, const std::string& url,
                               const std::string& file_name) {
    // A name taken from a remote catalogue must not reach outside the cache.
    if (!cache_name_ok(file_name)) use_cache = false;
    // Built even for a refused name, but the file is read, removed or written only while
    // `use_cache` is still true.
    const std::filesystem::path path = rinex_cache_dir() / file_name;
    std::optional<std::string> note;
    if (use_cache) {
        // No download could have left a file past the download's own limit: it is not read.
        std::error_code ec;
        // A size equal to the limit is still accepted. When the size cannot be read, `ec` is set
        // and the read below decides; an empty file counts as a miss and is downloaded again.
        if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > services.max_body_bytes) {
            std::filesystem::remove(path, ec);
            note = trf("Archive en cache {} de plus de {} Mo : retirée, nouveau téléchargement.",
                       "Cached archive {} over {} MB: removed, downloading it again.", file_name,
                       services.max_body_bytes >> 20);
        } else if (auto cached = read_file_bytes(path, services.max_body_bytes); cached.ok() && !cached->empty()) {
            FetchOutcome o;
            o.kind = FetchOutcome::Kind::Body;
            o.body = std::move(*cached);
            o.from_cache = true;
            return o;
        }
    }
    FetchOutcome o = http_get_retry(services, url);
    o.cache_note = std::move(note);
    // Errors, absent files and bodies without the gzip signature are handed back but not stored.
    // An HTML page sent with status 200 would otherwise be served as the archive on every later
    // call.
    if (!o.has_body() || !use_cache || !has_gzip_signature(o.body)) return o;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The body goes to a temporary file renamed into place: a write cut short leaves no partial archive.
    (void)write_file_atomic(path, o.body);
    return o;
}

void drop_cache_entry(const std::string& file_name) {
    if (!cache_name_ok(file_name)) return;
    // With an error code the removal does not throw, and a file that is already gone is no error.
    std::error_code ec;
    std::filesystem::remove(rinex_cache_dir() / file_name, ec);
}

}  // namespace lum::gnss
