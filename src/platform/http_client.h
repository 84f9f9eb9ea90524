#pragma once
// Blocking HTTP GET on libcurl, for worker threads: map tiles, the 3D view's web services and the
// GNSS downloads. Every limit is set by the request; nothing here logs or keeps a URL.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lum::platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;
    // Sent as given. Without an entry no User-Agent is sent; "Accept: */*" is sent unless replaced.
    std::vector<HttpHeader> headers;
    long connect_timeout_ms = 10'000;
    // The whole exchange, redirects included.
    long timeout_ms = 30'000;
    // With both set, a transfer slower than `low_speed_bytes` a second for `low_speed_seconds` is abandoned.
    long low_speed_bytes = 0;
    long low_speed_seconds = 0;
    // A longer body ends the exchange as a transport failure. The body's room grows in steps as
    // it arrives and never past this; nothing is set aside before.
    std::size_t max_body_bytes = std::size_t{32} << 20;
    // Plain http to a loopback host is always allowed; elsewhere only with this set. Redirects obey
    // the same rule, and a chain that starts on a loopback host never leaves it.
    bool allow_plain_http = false;
    int max_redirects = 5;
    // Accept an answer without an HTTP/1.x status line. An NTRIP 1 caster's "SOURCETABLE 200 OK"
    // then counts as status 200, its header lines are dropped and the rest is the body.
    bool allow_http09 = false;
    // Set from another thread to abandon the exchange.
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
    // False when no HTTP answer came (refused address, name, connection, TLS, timeout, cap, cancel).
    bool answered = false;
    long status = 0;
    std::string body;
    // Of the final answer, names in lower case.
    std::vector<HttpHeader> headers;
    // Why no answer came, in the interface language. Names host and path at most, never the query
    // or user information; a redirect to another host that is refused is named by its scheme,
    // host and port alone.
    std::string error;
    // No answer because the connection could not be made (refused, nothing listening).
    bool refused = false;
    // The most room the body took while it arrived, in bytes: at most the request's cap.
    std::size_t body_room = 0;

    // The first header of that name (any case), empty when absent.
    std::string header(std::string_view name) const;
};

HttpResponse http_get(const HttpRequest& request);

// Why a transfer that libcurl ended with `curl_code` got no answer, in the interface language:
// libcurl's own text (`detail`) after a lead in French, as it is in English.
std::string http_failure_text(long curl_code, std::string_view detail);

// Called by a program before it exits, while its workers may still ask for a request: a start of
// the client under way is waited for, and none begins afterwards (such a request then fails).
void close_http_client();

// The wait between two requests of a worker (a retry, a rate limit), in short steps so that
// `cancel` (which may be null) ends it at once. False when it was cancelled.
bool sleep_unless_cancelled(double seconds, const std::atomic<bool>* cancel);

// "scheme://host[:port]/path" of an address: what errors and logs may show of it.
std::string url_for_log(std::string_view url);

// The host of an address ("127.0.0.1", "tile.example.org"), empty when it has none.
std::string url_host(std::string_view url);

// 127.0.0.1 (any 127/8 address), ::1 or localhost.
bool is_loopback_host(std::string_view host);

}  // namespace lum::platform
